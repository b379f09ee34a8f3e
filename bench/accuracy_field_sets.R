# The default path on sets like the held-back sets of the accuracy issue,
# half of their groups held out: crop fields (`fields`, the default; one
# season of eight cloud-free images, NDVI and NDWI, four crops, pixels of
# one field alike; accuracy_fields.R) or long series (`long`; one value a
# year for thirty years, NDVI and NBR, five land classes, blocks of pixels
# alike; accuracy_long.R). The development seeds 101-103 (which chose the
# default candidates) and test seeds 201-205 (never used to choose
# anything). Methods: train_classifier() of the training pixels as it comes
# (random folds of pixels), the same given the group (field or block), and
# a random forest (randomForest, 500 trees, its defaults) on each pixel's
# values of each index in date order. A test pixel is classified over the
# whole span of its set (the season, or the thirty years).
# Run from the package root:
#   Rscript bench/accuracy_field_sets.R [lib] [fields|long]
# BENCH_CORES sets the cores (default 3), one set per core.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) >= 1L) .libPaths(c(args[1L], .libPaths()))
kind <- if (length(args) >= 2L) args[2L] else "fields"
bench_dir <- local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(file) == 1L) dirname(normalizePath(file)) else "bench"
})
source(file.path(bench_dir, "accuracy_fields.R"))
source(file.path(bench_dir, "accuracy_long.R"))
cores <- suppressWarnings(as.integer(Sys.getenv("BENCH_CORES", "3")))
if (is.na(cores) || cores < 1L) cores <- 1L

held_out_set <- function(seed) {
  f <- switch(kind, fields = field_samples(fields = 120, pixels = 5, seed = seed),
              long = long_samples(seed = seed), stop("the kind of set is fields or long"))
  group <- if (kind == "fields") "field" else "block"
  groups <- unique(f[[group]])
  set.seed(seed)
  held <- sample(groups, length(groups) / 2)
  list(seed = seed, train = f[!f[[group]] %in% held, ], test = f[f[[group]] %in% held, ], group = group,
       attributes = setdiff(names(f), c("id", "class", "date", group)),
       span = c(min(f$date), max(f$date) + 1))
}

# The class of every test pixel over the set's span, in one classify_map()
# call.
default_path <- function(set, grouped) {
  train <- set$train
  if (!grouped) train[[set$group]] <- NULL
  started <- proc.time()[["elapsed"]]
  classifier <- Zembrik::train_classifier(train, group = if (grouped) set$group)
  seconds <- proc.time()[["elapsed"]] - started
  test <- set$test[c("id", "date", set$attributes)]
  result <- suppressWarnings(Zembrik::classify_map(test, classifier, set$span))
  truth <- set$test$class[match(result$id, set$test$id)]
  list(accuracy = mean(!is.na(result$class) & as.character(result$class) == truth),
       method = classifier$selection$candidates$method[classifier$selection$candidates$chosen],
       seconds = seconds)
}

# Each pixel's values in date order, one row per pixel.
wide <- function(f, attributes) {
  f <- f[order(f$id, f$date), ]
  ids <- unique(f$id)
  values <- do.call(rbind, lapply(split(f[attributes], factor(f$id, levels = ids)), unlist, use.names = FALSE))
  list(x = as.data.frame(values), y = factor(f$class[match(ids, f$id)]))
}

random_forest <- function(set) {
  train <- wide(set$train, set$attributes)
  test <- wide(set$test, set$attributes)
  set.seed(1)
  model <- randomForest::randomForest(train$x, train$y)
  mean(as.character(stats::predict(model, test$x)) == as.character(test$y))
}

seeds <- data.frame(set = c(rep("development", 3), rep("test", 5)), seed = c(101:103, 201:205))
rows <- parallel::mclapply(seq_len(nrow(seeds)), function(k) {
  set <- held_out_set(seeds$seed[k])
  plain <- default_path(set, FALSE)
  grouped <- default_path(set, TRUE)
  data.frame(seeds[k, ], defaults = plain$accuracy, defaults_method = plain$method,
             by_group = grouped$accuracy, by_group_method = grouped$method,
             by_group_seconds = grouped$seconds, random_forest = random_forest(set))
}, mc.cores = cores, mc.preschedule = FALSE)
failed <- vapply(rows, inherits, logical(1), "try-error")
if (any(failed)) stop(attr(rows[[which(failed)[1L]]], "condition"))
result <- do.call(rbind, rows)
print(result, row.names = FALSE, digits = 3)
for (set in unique(result$set)) {
  r <- result[result$set == set, ]
  cat(sprintf("%-12s defaults: mean %.3f; by group: mean %.3f; random forest: mean %.3f\n", set,
              mean(r$defaults), mean(r$by_group), mean(r$random_forest)))
}
