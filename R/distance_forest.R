# A random forest that learns the class from distances: each segment's
# time-weighted distances to the sample patterns of every class, reduced to
# the distance of the nearest sample of each class and the mean distance of
# its three nearest, beside its values on fixed days of the year
# (`forest_days`), are the features of a forest (the ranger package)
# trained on the sample series themselves. Where the vote of the nearest
# samples weighs every class alike, the forest learns which distances tell
# the classes apart: a class whose samples are all far from each other, or
# one that is near another everywhere.
#
# A sample's features never include its own pattern: a series is at
# distance 0 from itself. With groups (fields, sites), none of its group's
# patterns either, so that the forest learns from distances like those of
# series it has not seen.

# The number of nearest samples of a class whose mean distance is a feature.
forest_nearest <- 3L

# A distance without a whole alignment stands as a large finite value: the
# forest splits on order alone.
forest_cap <- 1e10

# The days of the year on which a segment's values are read: every 16
# days, as a satellite revisit.
forest_days <- seq(1, 353, by = 16)

# The features of segments (rows) from their distances to patterns
# (columns) labelled `labels`: per class of `classes`, the nearest
# distance and the mean of the `forest_nearest` nearest (of as many as the
# class has).
forest_features <- function(distances, labels, classes, values) {
  distances[!is.finite(distances)] <- forest_cap
  columns <- lapply(classes, function(cl) {
    own <- distances[, labels == cl, drop = FALSE]
    if (ncol(own) == 0L) return(cbind(rep(forest_cap, nrow(own)), rep(forest_cap, nrow(own))))
    nearest <- nearest_in_rows(own, min(forest_nearest, ncol(own)))
    cbind(nearest[, 1L], rowMeans(nearest))
  })
  features <- do.call(cbind, columns)
  colnames(features) <- paste0(rep(c("nearest_", "mean_"), length(classes)),
                               rep(make.names(classes), each = 2L))
  colnames(values) <- paste0("value_", seq_len(ncol(values)))
  as.data.frame(cbind(features, values))
}

# The `count` smallest values of each row of `x` (finite), in ascending
# order: the smallest of each row taken out `count` times in turn.
nearest_in_rows <- function(x, count) {
  rows <- seq_len(nrow(x))
  out <- matrix(0, nrow(x), count)
  for (i in seq_len(count)) {
    at <- cbind(rows, max.col(-x, ties.method = "first"))
    out[, i] <- x[at]
    x[at] <- Inf
  }
  out
}

# Trains the forest on the distances of the training series (rows) to
# their patterns (columns labelled `labels`). `own` is a logical matrix of
# the same shape: TRUE where a pattern is the series' own or of its group,
# left out of its features. `label` is the class of each series, `values`
# its values at `forest_days`.
train_distance_forest <- function(distances, labels, own, label, values, fn) {
  need_ranger(fn)
  distances[own] <- Inf
  classes <- unique(labels)
  # A series of a class without patterns teaches the forest nothing.
  known <- label %in% classes
  distances <- distances[known, , drop = FALSE]
  label <- label[known]
  features <- forest_features(distances, labels, classes, values[known, , drop = FALSE])
  model <- ranger::ranger(x = features, y = factor(label, levels = classes), num.trees = forest_trees,
                          seed = forest_seed, num.threads = 1L, verbose = FALSE)
  new_distance_forest(model, classes, forest_days)
}

# The trees of a forest and its seed, fixed so that a forest is the same
# on every plan and in every run.
forest_trees <- 300L
forest_seed <- 1L

new_distance_forest <- function(model, classes, days) {
  structure(list(model = model, classes = classes, days = days), class = "zembrik_distance_forest")
}

validate_distance_forest <- function(x, fn, arg) {
  ok <- inherits(x, "zembrik_distance_forest") && is.list(x) && inherits(x$model, "ranger") &&
    is.character(x$classes) && length(x$classes) > 0L && is.numeric(x$days) && length(x$days) > 0L
  if (!ok) stop_arg(fn, arg, "a classifier whose forest came from train_classifier()", describe(x))
  x
}

# The class of each segment by the forest (numbers of `rule$classes`),
# from its distances to the patterns of `rule$labels`; a segment
# without a finite distance within the largest distance has no class,
# as with the vote. `values` holds the segments' values at the forest's
# days.
decide_forest <- function(distances, rule, values) {
  rows <- nrow(distances)
  out <- list(class = rep(NA_integer_, rows), distance = rep(NA_real_, rows),
              reason = rep(NA_integer_, rows))
  if (rows == 0L) return(out)
  finite <- is.finite(distances)
  found <- rowSums(finite) > 0L
  near <- rowSums(finite & distances <= rule$max_distance) > 0L
  out$reason[!found] <- reason_no_match
  out$reason[found & !near] <- reason_too_far
  decided <- which(near)
  if (length(decided) == 0L) return(out)
  need_ranger("classify_map")
  forest <- rule$forest
  features <- forest_features(distances[decided, , drop = FALSE], rule$labels, forest$classes,
                              values[decided, , drop = FALSE])
  predicted <- as.character(stats::predict(forest$model, features, num.threads = 1L)$predictions)
  out$class[decided] <- match(predicted, rule$classes)
  # The distance shown is that of the nearest pattern of the class chosen
  # (none where no pattern of it aligns).
  for (cl in unique(predicted)) {
    rows <- decided[predicted == cl]
    d <- distances[rows, rule$labels == cl, drop = FALSE]
    d[!is.finite(d)] <- Inf
    nearest <- if (ncol(d) == 0L) rep(Inf, length(rows)) else nearest_in_rows(d, 1L)[, 1L]
    nearest[!is.finite(nearest)] <- NA_real_
    out$distance[rows] <- nearest
  }
  out
}

need_ranger <- function(fn) {
  if (!requireNamespace("ranger", quietly = TRUE)) {
    abort(sprintf("%s(): a classifier with a forest needs the ranger package; install it with install.packages(\"ranger\").",
                  fn), "zembrik_error_dependency", package = "ranger")
  }
}

# The forest of a method trained on all sample series of a design: their
# distances to every sample pattern, each without its own group's.
design_forest <- function(design, method, fn) {
  found <- sample_pattern_set(design$samples, design$columns, fn)
  found$patterns <- pattern_matrices(found$patterns)
  chunks <- held_out_chunks(design$samples, seq_along(design$ids), design)
  grid <- sample_distance_grid(design, found, method, chunks)
  rows <- which(grid$segment)
  if (length(rows) < 2L) {
    stop_input(fn, "samples", "at least two sample series that align whole with the sample patterns",
               sprintf("%d", length(rows)))
  }
  forest_from_grid(grid, design, rows, seq_along(found$series), fn)
}

# The forest of the series `rows` of a grid, from their distances to the
# patterns `kept`, each series without the patterns of its own group.
forest_from_grid <- function(grid, design, rows, kept, fn) {
  own <- outer(design$group_of[rows], design$group_of[grid$pattern_series[kept]], "==")
  train_distance_forest(grid$distances[rows, kept, drop = FALSE], grid$plan$labels[kept], own,
                        design$label[rows], grid$values[rows, , drop = FALSE], fn)
}
