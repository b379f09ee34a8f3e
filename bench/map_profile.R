# Where one pixel's time and memory go in classify_map() on one core, on
# the map benchmark's stack (map_data.R: 10 000 pixels, 229 dates, NDVI and
# EVI, three patterns, ten yearly intervals), with the arguments of
# map_bench.R:
# - an Rprof profile of `RUNS` runs: the functions of the package with the
#   most self time and their shares, the functions of R with the most, and
#   the time inside .Fortran by the wrapper that called it;
# - R's time in garbage collection (gc.time());
# - the bytes allocated per pixel (Rprofmem of one run): the vectors of
#   R's heap of more than 128 bytes by the function that allocated them
#   (.Fortran's copies of its arguments count to the wrapper that calls
#   it), and the pages of small vectors.
#
#   Rscript bench/map_profile.R build/rlib [RUNS]
#
# Pin it to one core (taskset -c N) on a shared machine. Figures in
# bench/README.md.

args <- commandArgs(trailingOnly = TRUE)
if (length(args) > 0L) .libPaths(c(args[1L], .libPaths()))
runs <- if (length(args) > 1L) as.integer(args[2L]) else 3L
suppressPackageStartupMessages(library(Zembrik))
if (!capabilities("profmem")) stop("this R was built without memory profiling (Rprofmem).")
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(normalizePath(script)), "map_data.R"))

pixels <- 10000L
data <- make_map_data(pixels)
classify <- map_job(data)
if (requireNamespace("future", quietly = TRUE)) future::plan(future::sequential)
package_functions <- ls(asNamespace("Zembrik"), all.names = TRUE)
cat(sprintf("%s; Zembrik %s; %d pixels, %d runs profiled, %s\n", R.version.string,
            packageVersion("Zembrik"), pixels, runs, format(Sys.Date())))
invisible(classify())

# Time.
profile_file <- tempfile()
gc_before <- gc.time(TRUE)
elapsed <- system.time({
  Rprof(profile_file, interval = 0.005, gc.profiling = TRUE)
  for (r in seq_len(runs)) invisible(classify())
  Rprof(NULL)
})[["elapsed"]]
gc_seconds <- (gc.time() - gc_before)[1L]
profile <- summaryRprof(profile_file)
total <- profile$sampling.time
self <- profile$by.self
self$name <- gsub("\"", "", rownames(self))
# The package's own functions: its namespace's, and the local and
# anonymous functions inside them (names that R's base packages do not
# have). "FUN" is whatever lapply() or vapply() called, the package's
# anonymous functions as well as R's; "<GC>" is R's garbage collector,
# wherever an allocation started it.
r_functions <- unique(unlist(lapply(c("base", "stats", "utils", "methods"), function(p) {
  ls(asNamespace(p), all.names = TRUE)
})))
self$package <- self$name %in% package_functions |
  !(self$name %in% r_functions | self$name %in% c("FUN", "<Anonymous>", "<GC>"))
cat(sprintf("\n%.2f s a run, %.0f us a pixel (elapsed, with the profiler on); %.0f%% of the samples in",
            elapsed / runs, 1e6 * elapsed / runs / pixels, 100 * sum(self$self.time[self$package]) / total),
    "the package's own functions, the rest in R's functions that they call.\n")
cat(sprintf("Garbage collection: %.2f s a run, %.0f%% of the time.\n", gc_seconds / runs,
            100 * gc_seconds / elapsed))

print_self <- function(rows, title) {
  cat(sprintf("\n%s\n\n| function | self time, s a run | share | us a pixel |\n|---|---|---|---|\n", title))
  for (i in seq_len(nrow(rows))) {
    cat(sprintf("| %s | %.3f | %.1f%% | %.1f |\n", rows$name[i], rows$self.time[i] / runs,
                100 * rows$self.time[i] / total, 1e6 * rows$self.time[i] / runs / pixels))
  }
}
print_self(head(self[self$package, ], 12L), "The package's functions with the most self time:")
print_self(head(self[!self$package, ], 12L),
           "R's functions with the most self time (called from the package's; FUN: what lapply() calls):")

# .Fortran's self time by the wrapper that called it: the frame below it.
stacks <- readLines(profile_file)[-1L]
stacks <- stacks[!grepl("^sample.interval", stacks)]
calls <- regmatches(stacks, regexpr("^(\"<GC>\" )?\"\\.Fortran\" \"[^\"]+\"", stacks))
by_wrapper <- sort(table(sub("^(\"<GC>\" )?\"\\.Fortran\" \"([^\"]+)\"", "\\2\\1", calls)),
                   decreasing = TRUE)
names(by_wrapper) <- sub("\"<GC>\" $", ", in garbage collections that its copies started", names(by_wrapper))
cat("\n.Fortran (the routine and the copies of its arguments), by the wrapper that called it:\n\n")
cat("| wrapper | share of the samples |\n|---|---|\n")
for (w in names(by_wrapper)) cat(sprintf("| %s | %.1f%% |\n", w, 100 * by_wrapper[[w]] / length(stacks)))

# Memory: every allocation of one run. Rprofmem writes one line per
# vector of more than 128 bytes ("BYTES :\"innermost\" \"caller\" ...", R
# functions only: the copies that the builtin .Fortran makes count to the
# wrapper that calls it) and "new page:" for each page that R takes for
# small vectors.
memory_file <- tempfile()
Rprofmem(memory_file, threshold = 0)
invisible(classify())
Rprofmem(NULL)
lines <- readLines(memory_file)
pages <- sum(grepl("^new page", lines))
large <- lines[grepl("^[0-9]+ :", lines)]
bytes <- as.numeric(sub(" :.*", "", large))
innermost <- sub("^\"([^\"]+)\".*", "\\1", sub("^[0-9]+ :", "", large))
innermost[!nzchar(innermost) | grepl("^[0-9]+ :", innermost)] <- "(top level)"
cat(sprintf(paste("\nAllocated in one run: %.0f bytes a pixel in %.1f vectors of more than 128 bytes",
                  "(%.0f MB in all), and %d pages of small vectors.\n"),
            sum(bytes) / pixels, length(bytes) / pixels, sum(bytes) / 2^20, pages))
by_function <- sort(tapply(bytes, innermost, sum), decreasing = TRUE)
cat("\nBy the R function that allocated them:\n\n")
cat("| function | bytes a pixel | vectors a pixel | share of the bytes |\n|---|---|---|---|\n")
for (f in names(head(by_function, 12L))) {
  cat(sprintf("| %s | %.0f | %.2f | %.1f%% |\n", f, by_function[[f]] / pixels,
              sum(innermost == f) / pixels, 100 * by_function[[f]] / sum(bytes)))
}
