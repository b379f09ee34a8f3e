# The floor of classify_map() through .Fortran on the map benchmark's job
# (map_data.R: 10 000 pixels, 229 dates, NDVI and EVI, three patterns, ten
# yearly intervals): the job's own alignment calls (fortran_twdtw(), the
# .Fortran call and its small wrapper), their arguments recorded from one
# run of classify_map(), replayed in a loop that does nothing else. What
# classify_map() takes beyond the replay is the rest of the job: the
# layout of the chains, the matches, the decision and the result.
#
#   Rscript bench/fortran_floor.R build/rlib [ROUNDS]
#
# Pin it to one core (taskset -c N). Rounds alternate between the replay
# and classify_map(); medians. Figures in bench/README.md.

args <- commandArgs(trailingOnly = TRUE)
if (length(args) > 0L) .libPaths(c(args[1L], .libPaths()))
rounds <- if (length(args) > 1L) as.integer(args[2L]) else 7L
suppressPackageStartupMessages(library(Zembrik))
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(normalizePath(script)), "map_data.R"))

pixels <- 10000L
data <- make_map_data(pixels)
classify <- map_job(data)
if (requireNamespace("future", quietly = TRUE)) future::plan(future::sequential)
invisible(classify())

# One run's calls, each with the arguments it was given. The initial
# matrices are the ones the run keeps from block to block (each block sets
# their leading row, which changes what a call finds but not the work it
# does), so the replay reads the same memory as the run.
recorded <- new.env()
recorded$calls <- list()
namespace <- asNamespace("Zembrik")
recorded$keep <- function(series, pattern, steps, weights, window, initial) {
  recorded$calls[[length(recorded$calls) + 1L]] <- list(
    series = series, pattern = pattern, steps = steps, weights = weights, window = window,
    initial = initial)
}
suppressMessages(trace("fortran_twdtw", where = namespace, print = FALSE, tracer = bquote({
  .(recorded)$keep(series, pattern, steps, weights, window, initial)
})))
invisible(classify())
suppressMessages(untrace("fortran_twdtw", where = namespace))
calls <- recorded$calls
twdtw <- get("fortran_twdtw", envir = namespace)
replay <- function() for (a in calls) do.call(twdtw, a)
invisible(replay())

times <- matrix(NA_real_, rounds, 2L, dimnames = list(NULL, c("replay", "classify_map")))
for (r in seq_len(rounds)) {
  times[r, "replay"] <- system.time(replay())[["elapsed"]]
  times[r, "classify_map"] <- system.time(classify())[["elapsed"]]
}
median_of <- apply(times, 2L, stats::median)
cat(sprintf("%s; Zembrik %s; %d pixels, %d calls of fortran_twdtw() a run, %d rounds, %s\n\n",
            R.version.string, packageVersion("Zembrik"), pixels, length(calls), rounds, format(Sys.Date())))
cat("| what | seconds | pixels per second | runs, s |\n|---|---|---|---|\n")
for (what in colnames(times)) {
  cat(sprintf("| %s | %.3f | %.0f | %s |\n", what, median_of[[what]], pixels / median_of[[what]],
              paste(sprintf("%.2f", times[, what]), collapse = " ")))
}
cat(sprintf("\nThe rest of the job (classify_map() less the replay): %.3f s, %.0f us a pixel.\n",
            median_of[["classify_map"]] - median_of[["replay"]],
            1e6 * (median_of[["classify_map"]] - median_of[["replay"]]) / pixels))
