# The default path on sets like the held-back crop fields of the accuracy
# issue (one season of eight cloud-free images, NDVI and NDWI, four crops,
# pixels of one field alike, half of the fields held out), drawn by
# accuracy_fields.R: the development seeds 101-103 (which chose the default
# candidates) and test seeds 201-205 (never used to choose anything).
# Methods: train_classifier() of the training pixels as it comes (random
# folds of pixels), the same given the field as group, and a random forest
# (randomForest, 500 trees, its defaults) on each pixel's eight values of
# each index in date order. A test pixel is classified over the season.
# Run from the package root:
#   Rscript bench/accuracy_field_sets.R [lib]
# BENCH_CORES sets the cores (default 3), one set per core.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) >= 1L) .libPaths(c(args[1L], .libPaths()))
bench_dir <- local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(file) == 1L) dirname(normalizePath(file)) else "bench"
})
source(file.path(bench_dir, "accuracy_fields.R"))
cores <- suppressWarnings(as.integer(Sys.getenv("BENCH_CORES", "3")))
if (is.na(cores) || cores < 1L) cores <- 1L

field_set <- function(seed) {
  f <- field_samples(fields = 120, pixels = 5, seed = seed)
  fields <- unique(f$field)
  set.seed(seed)
  held <- sample(fields, length(fields) / 2)
  list(seed = seed, train = f[!f$field %in% held, ], test = f[f$field %in% held, ],
       season = c(min(f$date), max(f$date) + 1))
}

# The class of every test pixel over the season, in one classify_map() call.
default_path <- function(set, group) {
  train <- set$train
  if (is.null(group)) train$field <- NULL
  started <- proc.time()[["elapsed"]]
  classifier <- Zembrik::train_classifier(train, group = group)
  seconds <- proc.time()[["elapsed"]] - started
  test <- set$test[c("id", "date", "ndvi", "ndwi")]
  result <- suppressWarnings(Zembrik::classify_map(test, classifier, set$season))
  truth <- set$test$class[match(result$id, set$test$id)]
  list(accuracy = mean(!is.na(result$class) & as.character(result$class) == truth),
       method = classifier$selection$candidates$method[classifier$selection$candidates$chosen],
       seconds = seconds)
}

# Each pixel's values in date order, one row per pixel.
wide <- function(f) {
  f <- f[order(f$id, f$date), ]
  ids <- unique(f$id)
  values <- do.call(rbind, lapply(split(f[c("ndvi", "ndwi")], factor(f$id, levels = ids)), function(p) {
    c(p$ndvi, p$ndwi)
  }))
  list(x = as.data.frame(values), y = factor(f$class[match(ids, f$id)]))
}

random_forest <- function(set) {
  train <- wide(set$train)
  test <- wide(set$test)
  set.seed(1)
  model <- randomForest::randomForest(train$x, train$y)
  mean(as.character(stats::predict(model, test$x)) == as.character(test$y))
}

seeds <- data.frame(set = c(rep("development", 3), rep("test", 5)), seed = c(101:103, 201:205))
rows <- parallel::mclapply(seq_len(nrow(seeds)), function(k) {
  set <- field_set(seeds$seed[k])
  plain <- default_path(set, NULL)
  grouped <- default_path(set, "field")
  data.frame(seeds[k, ], defaults = plain$accuracy, defaults_method = plain$method,
             by_field = grouped$accuracy, by_field_method = grouped$method,
             by_field_seconds = grouped$seconds, random_forest = random_forest(set))
}, mc.cores = cores, mc.preschedule = FALSE)
failed <- vapply(rows, inherits, logical(1), "try-error")
if (any(failed)) stop(attr(rows[[which(failed)[1L]]], "condition"))
result <- do.call(rbind, rows)
print(result, row.names = FALSE, digits = 3)
for (set in unique(result$set)) {
  r <- result[result$set == set, ]
  cat(sprintf("%-12s defaults: mean %.3f; by field: mean %.3f; random forest: mean %.3f\n", set,
              mean(r$defaults), mean(r$by_field), mean(r$random_forest)))
}
