# Zembrik at its defaults on design (c) of accuracy_bench.R, the synthetic
# crops whose season begins in August, over several draws of the data:
# the benchmark's own (seed 2024), ten further test draws (2025-2034) and
# the ten development draws (101-110) on which the time weight from the
# samples was tried before it became the default. Each draw is split into
# training and test series as in the benchmark (seed 7). Prints the
# accuracy per draw with the defaults and with the former fixed time
# weight (steepness 0.1, midpoint 50), and the mean and least of each set.
# Run from the package root:
#   Rscript bench/accuracy_draws.R [lib]
# Needs the packages of accuracy_bench.R; about a minute on one core.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) >= 1L) .libPaths(c(args[1L], .libPaths()))
bench_dir <- local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(file) == 1L) dirname(normalizePath(file)) else "bench"
})
# The benchmark's functions, without running it: everything before it
# makes its designs.
exprs <- parse(file.path(bench_dir, "accuracy_bench.R"))
first_run <- which(vapply(exprs, function(e) identical(deparse(e)[1L], "designs <- make_designs()"),
                          logical(1)))
for (e in exprs[seq_len(first_run - 1L)]) {
  if (grepl("^(started|args|bench_dir) <- |^if \\(length\\(args\\)", deparse(e)[1L])) next
  eval(e, globalenv())
}

synthetic_design <- function(seed) {
  data <- design_data("c", synthetic_crops(seed = seed), season_start = 213)
  s <- data$samples
  set.seed(7)
  in_train <- unlist(lapply(split(seq_len(nrow(s)), s$class), function(i) sample(i, length(i) %/% 2)))
  list(data = data, train = s$sample[sort(in_train)], test = s$sample[-in_train])
}

accuracy_of <- function(design, ...) {
  patterns <- Zembrik::build_patterns(zembrik_samples(design$data, design$train))
  windows <- design$data$samples[match(design$test, design$data$samples$sample), ]
  predicted <- vapply(seq_along(design$test), function(i) {
    series <- design$data$obs[design$data$split[[design$test[i]]], c("date", "ndvi", "evi")]
    iv <- Zembrik::classify_series(series, patterns, c(windows$start[i], windows$end[i]), ...)$intervals
    as.character(iv$class[1L])
  }, "")
  c(accuracy = mean(!is.na(predicted) & predicted == truth_of(design$data, design$test)),
    midpoint = attr(patterns, "time_weight")$midpoint,
    steepness = attr(patterns, "time_weight")$steepness)
}

draws <- data.frame(set = c("benchmark", rep("test", 10), rep("development", 10)),
                    seed = c(2024, 2025:2034, 101:110))
rows <- lapply(seq_len(nrow(draws)), function(k) {
  d <- synthetic_design(draws$seed[k])
  now <- accuracy_of(d)
  before <- accuracy_of(d, steepness = 0.1, midpoint = 50)
  data.frame(draws[k, ], defaults = now[["accuracy"]], fixed_0.1_50 = before[["accuracy"]],
             steepness = round(now[["steepness"]], 3), midpoint = round(now[["midpoint"]], 1))
})
result <- do.call(rbind, rows)
print(result, row.names = FALSE, digits = 3)
for (set in unique(result$set)) {
  r <- result[result$set == set, ]
  cat(sprintf("%-12s defaults: mean %.3f, least %.3f; fixed 0.1/50: mean %.3f, least %.3f\n", set,
              mean(r$defaults), min(r$defaults), mean(r$fixed_0.1_50), min(r$fixed_0.1_50)))
}
