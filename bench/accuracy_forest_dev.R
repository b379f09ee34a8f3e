# Development of the forest on distances (never on the accuracy benchmark's
# test data): how it reads an interval's values, and how many
# representatives of each class it needs. For each development set, each
# variant is trained on the training samples (train_classifier() with that
# one method) and tested on the held-out series; printed per set and on
# average, beside a random forest on the held-out series' values (the
# baseline a user would otherwise write).
# Run from the package root:
#   Rscript bench/accuracy_forest_dev.R [lib]
# BENCH_CORES sets the number of sets run at once (default 4).
#
# The development sets: the synthetic crops of accuracy_bench.R drawn with
# the development seeds 101-105; synthetic crop fields (accuracy_fields.R,
# seeds 101-103, one season on 8 images about a month apart, half the
# fields held out); synthetic long series (accuracy_long.R, seeds 101-103,
# thirty yearly values, half the blocks held out).
args <- commandArgs(trailingOnly = TRUE)
if (length(args) >= 1L) .libPaths(c(args[1L], .libPaths()))
bench_dir <- local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(file) == 1L) dirname(normalizePath(file)) else "bench"
})
source(file.path(bench_dir, "accuracy_dev_sets.R"))
`%||%` <- function(a, b) if (is.null(a)) b else a
cores <- suppressWarnings(as.integer(Sys.getenv("BENCH_CORES", "4")))
if (is.na(cores) || cores < 1L) cores <- 1L

# (The forest's reading of an interval was chosen with this script too:
# days of the year from each segment's first observation on, fitted to the
# training samples' dates, against days of the year from the interval's
# break and against days counted from the first observation; bench/README.md
# has the figures.)
variants <- list(
  "forest, every sample" = list(representatives = NULL),
  "forest, 3 per class" = list(representatives = 3L),
  "forest, 5 per class" = list(representatives = 5L),
  "forest, 10 per class" = list(representatives = 10L),
  "forest, 5 per class, 100 trees" = list(representatives = 5L, trees = 100L),
  "forest, every sample, 100 trees" = list(representatives = NULL, trees = 100L),
  "vote of the nearest sample" = list(representatives = NULL, vote = TRUE))


# The baseline: ranger on each series' values on its own dates relative to
# its first observation (as the long and field sets share their dates) or,
# for the crops, interpolated to 23 days a year.
baseline <- function(set) {
  features <- function(obs) {
    attributes <- setdiff(names(obs), c("id", "date", "class", "field", "block"))
    rows <- lapply(split(obs, obs$id), function(o) {
      o <- o[order(o$date), ]
      t <- as.numeric(o$date - min(o$date))
      at <- seq(0, 360, by = 16)
      if (diff(range(t)) > 400) at <- seq(0, max(t), by = 365)
      unlist(lapply(attributes, function(a) {
        ok <- !is.na(o[[a]])
        if (sum(ok) < 2) return(rep(NA, length(at)))
        stats::approx(t[ok], o[[a]][ok], xout = at, rule = 2)$y
      }))
    })
    m <- do.call(rbind, rows)
    m[is.na(m)] <- 0
    list(x = as.data.frame(m), id = names(rows))
  }
  train <- features(set$train)
  label <- set$train$class[match(train$id, set$train$id)]
  model <- ranger::ranger(x = train$x, y = factor(label), num.trees = 500, seed = 1, num.threads = 1)
  test <- features(set$test)
  predicted <- as.character(predict(model, test$x, num.threads = 1)$predictions)
  mean(predicted[match(set$windows$id, test$id)] == set$windows$class)
}

run_set <- function(set) {
  train <- set$train
  for (g in c("field", "block")) if (!identical(set$group, g)) train[[g]] <- NULL
  out <- lapply(names(variants), function(name) {
    v <- variants[[name]]
    z <- asNamespace("Zembrik")
    unlockBinding("forest_trees", z)
    assign("forest_trees", v$trees %||% 300L, envir = z)
    method <- if (isTRUE(v$vote)) Zembrik::classification_method("samples", "interval")
              else Zembrik::classification_method("samples", "interval", decision = "forest",
                                                  representatives = v$representatives)
    started <- proc.time()[["elapsed"]]
    table <- if (is.null(set$group)) train else train[names(train) != set$group]
    classifier <- Zembrik::train_classifier(table, method, group = NULL)
    if (!is.null(set$group)) {
      classifier <- Zembrik::train_classifier(train, method, group = set$group)
    }
    predicted <- classify_windows(classifier, set$test, set$windows)
    data.frame(set = set$name, variant = name, test = mean(!is.na(predicted) & predicted == set$windows$class),
               seconds = proc.time()[["elapsed"]] - started)
  })
  rbind(do.call(rbind, out), data.frame(set = set$name, variant = "ranger on values (baseline)",
                                       test = baseline(set), seconds = NA))
}

sets <- c(lapply(101:105, crops_set), lapply(101:103, fields_set), lapply(101:103, long_set))
results <- do.call(rbind, parallel::mclapply(sets, run_set, mc.cores = cores, mc.preschedule = FALSE))
print(results, row.names = FALSE, digits = 3)
kind <- sub(" [0-9]+$", "", results$set)
cat("\nMean test accuracy by kind of set:\n")
print(round(tapply(results$test, list(results$variant, kind), mean), 3))
