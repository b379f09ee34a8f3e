# The development data on which default_candidates() and the order of its
# methods were chosen: never the accuracy benchmark's test data. For each
# development set, every method of a wider list is cross-validated on the
# training samples (as train_classifier() does) and, for information,
# trained on all of them and tested on the held-out series. Prints, per
# set, the cross-validated and the test accuracy of every method, and the
# test accuracy that the choice among a list of candidates reaches.
# Run from the package root:
#   Rscript bench/accuracy_candidates.R [lib]
# BENCH_CORES sets the number of development sets run at once (default 3).
#
# The development sets:
#   - the synthetic crops of accuracy_bench.R (design (c)) drawn with the
#     development seeds 101-110, half of each crop for training (seed 7),
#     cross-validated in 5 random folds of sample series;
#   - synthetic crop fields (accuracy_fields.R), seeds 101-103: 120 fields
#     of 5 pixels, one season of 8 images, half the fields held out,
#     cross-validated by field.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) >= 1L) .libPaths(c(args[1L], .libPaths()))
bench_dir <- local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(file) == 1L) dirname(normalizePath(file)) else "bench"
})
source(file.path(bench_dir, "accuracy_dev_sets.R"))
cores <- suppressWarnings(as.integer(Sys.getenv("BENCH_CORES", "3")))
if (is.na(cores) || cores < 1L) cores <- 1L

methods <- function() list(
  "per class, match" = Zembrik::classification_method("classes", "match"),
  "per class, interval" = Zembrik::classification_method("classes", "interval"),
  "every sample, interval, k 1" = Zembrik::classification_method("samples", "interval", k = 1),
  "every sample, interval, k 3" = Zembrik::classification_method("samples", "interval", k = 3),
  "every sample, interval, k 5" = Zembrik::classification_method("samples", "interval", k = 5),
  "per class, match, variants 2" = Zembrik::classification_method("classes", "match", variants = 2),
  "every sample, interval, forest" = Zembrik::classification_method("samples", "interval",
                                                                   decision = "forest"))

run_set <- function(set) {
  started <- proc.time()[["elapsed"]]
  candidates <- methods()
  train <- set$train
  if (is.null(set$group)) train$field <- NULL
  chosen <- Zembrik::select_method(train, unname(candidates), group = set$group)
  cv_seconds <- proc.time()[["elapsed"]] - started
  test_accuracy <- vapply(candidates, function(m) {
    classifier <- Zembrik::train_classifier(if (is.null(set$group)) train else train[names(train) != set$group], m)
    predicted <- classify_windows(classifier, set$test, set$windows)
    mean(!is.na(predicted) & predicted == set$windows$class)
  }, numeric(1))
  data.frame(set = set$name, method = names(candidates), cv = chosen$candidates$accuracy,
             test = test_accuracy, cv_seconds = cv_seconds, row.names = NULL)
}

sets <- c(lapply(101:110, crops_set), lapply(101:103, fields_set))
results <- do.call(rbind, parallel::mclapply(sets, run_set, mc.cores = cores, mc.preschedule = FALSE))
print(results, row.names = FALSE, digits = 3)

# The test accuracy reached by choosing among a list of candidates (the
# first among equals), per set and on average.
reached <- function(members) {
  vapply(split(results, results$set)[unique(results$set)], function(r) {
    r <- r[match(members, r$method), ]
    r$test[which.max(r$cv)]
  }, numeric(1))
}
lists <- list(
  "default 4 (per class first)" = names(methods())[1:4],
  "default 4 (samples first)" = names(methods())[c(4, 3, 1, 2)],
  "default 4 + k 5" = names(methods())[1:5],
  "default 4 + variants 2" = names(methods())[c(1:4, 6)],
  "all 6" = names(methods())[1:6],
  "default 5 + forest" = names(methods())[c(1:5, 7)],
  "default 5, forest first" = names(methods())[c(7, 1:5)],
  "forest alone" = names(methods())[7])
summary <- do.call(rbind, lapply(names(lists), function(l) {
  r <- reached(lists[[l]])
  data.frame(candidates = l, crops_mean = mean(r[grepl("^crops", names(r))]),
             crops_least = min(r[grepl("^crops", names(r))]),
             fields_mean = mean(r[grepl("^fields", names(r))]))
}))
print(summary, row.names = FALSE, digits = 3)
best_single <- aggregate(test ~ method, data = results[grepl("^crops", results$set), ], FUN = mean)
print(best_single, row.names = FALSE, digits = 3)
