# The time of the choice of a method by cross-validation (select_method()
# with default_candidates(), which train_classifier() without a method
# runs), on the bundled samples, on modis_series and on 1 000 synthetic
# field pixels, on one core and with workers. Run from the package root:
#   Rscript bench/accuracy_speed.R [lib] [old_lib]
# where lib holds Zembrik (such as build/rlib) and old_lib, if given, an
# earlier build to time beside it (in a separate R process, on the smaller
# sets only). BENCH_WORKERS sets the workers of the parallel runs
# (default 3). Prints one row per set and run.
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1L) args[1L] else "build/rlib"
old_lib <- if (length(args) >= 2L) args[2L] else NULL
workers <- suppressWarnings(as.integer(Sys.getenv("BENCH_WORKERS", "3")))
if (is.na(workers) || workers < 1L) workers <- 3L
bench_dir <- local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(file) == 1L) dirname(normalizePath(file)) else "bench"
})

# The sets, made in the process that times them: the bundled samples; the
# training site-years of modis_series (2000-2009 of its ten sites, values
# masked and scaled as in accuracy_bench.R), grouped by year; 1 000 field
# pixels (200 fields of 5 pixels, 8 images), grouped by field, in ten folds
# of whole fields and in one fold per field.
set_code <- sprintf('
source(file.path("%s", "accuracy_fields.R"))
modis_training <- function() {
  env <- new.env()
  utils::data("modis_series", package = "Zembrik", envir = env)
  m <- env$modis_series
  poor <- is.na(m$qa) | m$qa >= 2L
  year <- as.integer(format(m$date, "%%Y"))
  keep <- year <= 2009
  data.frame(id = paste(m$id, year)[keep], class = as.character(m$class)[keep], date = m$date[keep],
             year = as.character(year[keep]), ndvi = ifelse(poor, NA, m$ndvi / 1e4)[keep],
             evi = ifelse(poor, NA, m$evi / 1e4)[keep])
}
sets <- list(
  list(name = "crop_samples (36 series), 5 random folds", samples = Zembrik::crop_samples, group = NULL,
       folds = NULL, old = TRUE),
  list(name = "modis_series 2000-2009 (100 site-years), one fold per year", samples = modis_training(),
       group = "year", folds = NULL, old = TRUE),
  list(name = "1 000 field pixels (200 fields), 10 folds of whole fields", samples = field_samples(),
       group = "field", folds = 10L, old = FALSE),
  list(name = "1 000 field pixels (200 fields), one fold per field", samples = field_samples(),
       group = "field", folds = 200L, old = FALSE))
', bench_dir)

run <- function(library, plan_workers, only_old = FALSE) {
  script <- tempfile(fileext = ".R")
  writeLines(c(sprintf('.libPaths(c("%s", .libPaths()))', library), set_code, sprintf('
if (%d > 1L) future::plan("multisession", workers = %d)
for (s in sets) {
  if (%s && !s$old) next
  args <- list(s$samples, group = s$group)
  if (!is.null(s$folds)) args$folds <- s$folds
  seconds <- system.time(chosen <- do.call(Zembrik::select_method, args))[["elapsed"]]
  best <- if (is.data.frame(chosen$candidates)) max(chosen$candidates$accuracy) else NA
  cat(sprintf("%%s\\t%%.1f\\t%%.3f\\n", s$name, seconds, best))
}', plan_workers, plan_workers, if (only_old) "TRUE" else "FALSE")), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE, stderr = FALSE)
  rows <- strsplit(grep("\t", out, value = TRUE), "\t")
  data.frame(set = vapply(rows, `[`, "", 1L), seconds = as.numeric(vapply(rows, `[`, "", 2L)),
             best_cv = as.numeric(vapply(rows, `[`, "", 3L)))
}

results <- list(cbind(run = "one core", run(lib, 1L)),
                cbind(run = sprintf("%d workers (multisession)", workers), run(lib, workers)))
if (!is.null(old_lib)) {
  results <- c(results, list(cbind(run = "earlier build, one core", run(old_lib, 1L, only_old = TRUE))))
}
results <- do.call(rbind, results)
print(results, row.names = FALSE, right = FALSE)
