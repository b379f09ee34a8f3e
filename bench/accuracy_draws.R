# Design (c) of accuracy_bench.R, the synthetic crops whose season begins in
# August, over several draws of the data: the benchmark's own (seed 2024),
# ten further test draws (2025-2034) and the ten development draws
# (101-110) on which the package's defaults were tried before they were
# fixed. Each draw is split into training and test series as in the
# benchmark (seed 7). Prints the accuracy per draw of Zembrik's default
# path (train_classifier() as it comes, then classify_series()), of its
# former default path (build_patterns(), classify_series()), and of the
# random forest and the nearest centroid of accuracy_baselines.R at their
# defaults (the better variant of each in the benchmark's own draw), and
# the mean and least of each set of draws.
# Run from the package root:
#   Rscript bench/accuracy_draws.R [lib]
# Needs the packages of accuracy_bench.R; BENCH_CORES (default 3) draws at
# once.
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
cores <- suppressWarnings(as.integer(Sys.getenv("BENCH_CORES", "3")))
if (is.na(cores) || cores < 1L) cores <- 1L

synthetic_design <- function(seed) {
  data <- design_data("c", synthetic_crops(seed = seed), season_start = 213)
  s <- data$samples
  set.seed(7)
  in_train <- unlist(lapply(split(seq_len(nrow(s)), s$class), function(i) sample(i, length(i) %/% 2)))
  list(data = data, train = s$sample[sort(in_train)], test = s$sample[-in_train])
}

# The test series of a draw classified by a Zembrik classifier or patterns,
# each series over its own season.
zembrik_accuracy <- function(design, model) {
  windows <- design$data$samples[match(design$test, design$data$samples$sample), ]
  predicted <- vapply(seq_along(design$test), function(i) {
    series <- design$data$obs[design$data$split[[design$test[i]]], c("date", "ndvi", "evi")]
    iv <- Zembrik::classify_series(series, model, c(windows$start[i], windows$end[i]))$intervals
    as.character(iv$class[1L])
  }, "")
  mean(!is.na(predicted) & predicted == truth_of(design$data, design$test))
}

baseline_accuracy <- function(design, method) {
  set.seed(1)
  model <- method$fit(design$data, design$train, method$defaults)
  predicted <- method$predict(model, design$data, design$test)
  mean(predicted == truth_of(design$data, design$test))
}

draws <- data.frame(set = c("benchmark", rep("test", 10), rep("development", 10)),
                    seed = c(2024, 2025:2034, 101:110))
rows <- parallel::mclapply(seq_len(nrow(draws)), function(k) {
  d <- synthetic_design(draws$seed[k])
  samples <- zembrik_samples(d$data, d$train)
  classifier <- Zembrik::train_classifier(samples)
  data.frame(draws[k, ], defaults = zembrik_accuracy(d, classifier),
             chosen = zembrik_label(classifier$method),
             build_patterns = zembrik_accuracy(d, Zembrik::build_patterns(samples)),
             random_forest = baseline_accuracy(d, random_forest),
             nearest_centroid = baseline_accuracy(d, nearest_centroid))
}, mc.cores = cores, mc.preschedule = FALSE)
failed <- vapply(rows, inherits, logical(1), "try-error")
if (any(failed)) stop(attr(rows[[which(failed)[1L]]], "condition"))
result <- do.call(rbind, rows)
print(result, row.names = FALSE, digits = 3)
for (set in unique(result$set)) {
  r <- result[result$set == set, ]
  cat(sprintf("%-12s defaults: mean %.3f, least %.3f; build_patterns(): mean %.3f; random forest: mean %.3f, least %.3f; nearest centroid: mean %.3f\n",
              set, mean(r$defaults), min(r$defaults), mean(r$build_patterns), mean(r$random_forest),
              min(r$random_forest), mean(r$nearest_centroid)))
}
