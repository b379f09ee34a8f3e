# A random forest that learns the class from distances: each interval's
# time-weighted distances to the sample patterns of every class, reduced to
# the distance of the nearest sample of each class and the mean distance of
# its three nearest, beside its values read through the interval, are the
# features of a forest (the ranger package) trained on the sample series
# themselves. Where the vote of the nearest samples weighs every class
# alike, the forest learns which distances tell the classes apart: a class
# whose samples are all far from each other, or one that is near another
# everywhere.
#
# A sample's features never include its own pattern: a series is at
# distance 0 from itself. With groups (fields, sites), none of its group's
# patterns either, so that the forest learns from distances like those of
# series it has not seen. Whole intervals only.

new_forest_rule <- function(max_distance, forest = NULL) {
  structure(list(mode = "interval", max_distance = max_distance, forest = forest),
            class = c("zembrik_rule_forest", "zembrik_rule"))
}

# A forest on distances, untrained unless `forest` (from
# train_distance_forest()) is given.
forest_rule <- function(max_distance = Inf, forest = NULL, fn = "forest_rule") {
  validate_rule(new_forest_rule(check_max_distance(max_distance, fn), forest), fn)
}

#' @export
rule_fields_valid.zembrik_rule_forest <- function(rule) {
  identical(rule$mode, "interval") && (is.null(rule$forest) || is_distance_forest(rule$forest))
}

# The number of nearest samples of a class whose mean distance is a feature.
forest_nearest <- 3L

# A distance without a whole alignment stands as a large finite value: the
# forest splits on order alone.
forest_cap <- 1e10

# How a forest reads an interval's values (see segment_values()): from its
# first observation on, on days of the year that fit the training samples'
# observations (every median gap between two of a sample's observations,
# from the day of the year on which they fall most often), in as many years
# as nine in ten samples span, at most `reading_most` readings an
# attribute. The same in training and in classification whatever the
# breaks, and over the whole interval however long: a season observed
# every 16 days is read on those 23 days, thirty years of yearly values on
# the day of each year.
forest_reading <- function(design) {
  samples <- design$samples
  values <- as.matrix(samples[design$columns$attributes])
  complete <- stats::complete.cases(values)
  series <- samples[[design$columns$id]][complete]
  day <- date_days(samples[[design$columns$date]][complete])
  days <- split(day, series)
  gaps <- unlist(lapply(days, function(d) diff(sort(unique(d)))), use.names = FALSE)
  step <- if (length(gaps) == 0L) 16 else min(365, max(1, round(stats::median(gaps))))
  phase <- as.integer(names(which.max(table(floor(calendar_day_of_year(day)) %% step))))
  on <- seq(phase, 365, by = step)
  on <- on[on >= 1]
  spans <- vapply(days, function(d) diff(range(d)), numeric(1))
  cycles <- max(1, ceiling(stats::quantile(spans, 0.9, names = FALSE) / 365))
  list(days = on, cycles = as.integer(min(cycles, max(1, floor(reading_most / length(on))))))
}

reading_most <- 64L

# The trees of a forest and its seed, fixed so that a forest is the same
# on every plan and in every run. A hundred trees classify the development
# sets as three hundred do (crops 0.983 against 0.982, fields 0.924 and
# 0.924, long series 0.998 and 0.996), and a map's intervals in a third of
# the time. A fold of a cross-validation trains a forest of fewer trees: it
# only estimates a forest's accuracy, which fifty trees estimate as three
# hundred do (on the development fields, seeds 101 and 102: 0.958 and
# 0.952 against 0.958 and 0.957); a fold per field makes two hundred of
# them.
forest_trees <- 100L
fold_trees <- 50L
forest_seed <- 1L

new_distance_forest <- function(model, classes, reading) {
  structure(list(model = model, classes = classes, reading = reading), class = "zembrik_distance_forest")
}

is_distance_forest <- function(x) {
  inherits(x, "zembrik_distance_forest") && is.list(x) && inherits(x$model, "ranger") &&
    is.character(x$classes) && length(x$classes) > 0L && is.list(x$reading) &&
    is.numeric(x$reading$days) && length(x$reading$days) > 0L && is_number_within(x$reading$cycles, 1)
}

#' @export
rule_needs.zembrik_rule_forest <- function(rule) {
  list(nearest = 0L, per_class = forest_nearest, reading = rule$forest$reading)
}

#' @export
with_arguments.zembrik_rule_forest <- function(rule, args, fn) {
  ignored <- setdiff(intersect(names(args), rule_argument_names), c("mode", "max_distance"))
  if (length(ignored) > 0L) {
    stop_arg(fn, ignored[1L], "left out with a classifier that decides by a forest, which has no such setting",
             describe(args[[ignored[1L]]]))
  }
  if (!is.null(args$mode) && !identical(check_choice(args$mode, rule_modes, fn, "mode"), "interval")) {
    stop_arg(fn, "mode", "\"interval\" with a classifier that decides by a forest", describe(args$mode))
  }
  forest_rule(args$max_distance %||% rule$max_distance, rule$forest, fn)
}

#' @export
rule_label.zembrik_rule_forest <- function(rule) {
  c("whole intervals", "forest on distances",
    if (is.finite(rule$max_distance)) sprintf("largest distance %s", format(rule$max_distance)))
}

# The class of the most trees among the classes of the patterns, for every
# row with a finite distance within the largest distance; a tie of trees
# goes to the class whose nearest pattern is nearer, then to the first
# class, never to chance. The distance is that of the nearest pattern of
# the class chosen (NA where none of that class aligns), the support the
# share of the trees, the margin that share less the next class's.
#' @export
decide.zembrik_rule_forest <- function(rule, distances, labels, values = NULL) {
  rows <- nrow(distances)
  out <- undecided(rows)
  if (rows == 0L) return(out)
  if (is.null(rule$forest)) {
    abort("internal error: a forest rule decides only once it is trained.", "zembrik_error_native",
          routine = NA_character_)
  }
  near <- rowSums(is.finite(distances) & distances <= rule$max_distance) > 0L
  out$reason[!near] <- no_distance_reason(distances[!near, , drop = FALSE])
  decided <- which(near)
  if (length(decided) == 0L) return(out)
  forest <- rule$forest
  d <- distances[decided, , drop = FALSE]
  votes <- forest_votes(forest, d, labels, values[decided, , drop = FALSE])
  class_nearest <- vapply(forest$classes, function(cl) {
    own <- d[, labels == cl, drop = FALSE]
    own[!is.finite(own)] <- Inf
    if (ncol(own) == 0L) rep(Inf, nrow(own)) else row_min(own)
  }, numeric(length(decided)))
  class_nearest <- matrix(class_nearest, length(decided))
  most <- row_max(votes)
  tied <- votes == most
  tied_nearest <- class_nearest
  tied_nearest[!tied] <- Inf
  nearest_tie <- row_min(tied_nearest)
  pick <- max.col(tied & (tied_nearest == nearest_tie | is.infinite(nearest_tie)), ties.method = "first")
  at <- cbind(seq_along(decided), pick)
  chosen <- forest$classes[pick]
  chosen_distance <- class_nearest[at]
  out$class[decided] <- match(chosen, unique(labels))
  out$distance[decided] <- ifelse(is.finite(chosen_distance), chosen_distance, NA_real_)
  out$pattern[decided] <- first_pattern_at(d, labels, chosen, chosen_distance)
  share <- votes / rowSums(votes)
  out$support[decided] <- share[at]
  share[at] <- -Inf
  out$margin[decided] <- out$support[decided] - if (ncol(share) > 1L) row_max(share) else 0
  out
}

# The first pattern of class `chosen[i]` at distance `at[i]` in row i, NA
# where that distance is not finite.
first_pattern_at <- function(distances, labels, chosen, at) {
  hit <- distances == at & outer(chosen, labels, "==") & is.finite(at)
  hit[is.na(hit)] <- FALSE
  pattern <- max.col(hit, ties.method = "first")
  pattern[rowSums(hit) == 0L] <- NA_integer_
  pattern
}

# The features of rows from their distances to patterns (columns) labelled
# `labels`: per class of `classes`, the nearest distance and the mean of
# the `forest_nearest` nearest (of as many as the class has), then the
# values.
forest_features <- function(distances, labels, classes, values) {
  distances[!is.finite(distances)] <- forest_cap
  columns <- lapply(classes, function(cl) {
    own <- distances[, labels == cl, drop = FALSE]
    if (ncol(own) == 0L) return(cbind(rep(forest_cap, nrow(own)), rep(forest_cap, nrow(own))))
    nearest <- nearest_in_rows(own, min(forest_nearest, ncol(own)))
    cbind(nearest[, 1L], rowMeans(nearest))
  })
  name_features(do.call(cbind, columns), classes, values)
}

# The features as a forest reads them: per class the nearest distance and
# the mean of the nearest, then the values, named.
name_features <- function(distance_features, classes, values) {
  colnames(distance_features) <- paste0(rep(c("nearest_", "mean_"), length(classes)),
                                        rep(make.names(classes), each = 2L))
  colnames(values) <- paste0("value_", seq_len(ncol(values)))
  cbind(distance_features, values)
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

# The trees' votes for each class of the forest (rows x forest$classes).
# ranger's namespace is loaded only for a forest: it holds over a million
# objects, which every garbage collection of the session would walk.
forest_votes <- function(forest, distances, labels, values) {
  loadNamespace("ranger")
  features <- forest_features(distances, labels, forest$classes, values)
  trees <- stats::predict(forest$model, features, predict.all = TRUE, num.threads = 1L)$predictions
  trees <- matrix(trees, nrow(features))
  levels <- forest$model$forest$levels %||% forest$classes
  code <- match(forest$classes, levels)
  counts <- matrix(tabulate((seq_len(nrow(trees)) - 1L) * length(levels) + trees, nrow(trees) * length(levels)),
                   length(levels))
  matrix(t(counts)[, code, drop = FALSE], nrow(trees))
}

# Trains a forest on the features of the training series (rows of
# `features`, from forest_features() or grid_features()), of the classes
# `label`, among the classes `classes` of their patterns.
train_distance_forest <- function(features, label, classes, reading, trees = forest_trees) {
  # A series of a class without patterns teaches the forest nothing.
  known <- label %in% classes
  # No out-of-bag error: nothing reads it.
  model <- ranger::ranger(x = features[known, , drop = FALSE], y = factor(label[known], levels = classes),
                          num.trees = trees, seed = forest_seed, num.threads = 1L, verbose = FALSE,
                          oob.error = FALSE)
  new_distance_forest(model, classes, reading)
}

# The forest of the series `rows` of a grid of distances
# (sample_distance_grid()), from their distances to the patterns `kept`,
# each series without the patterns of its own group.
forest_from_grid <- function(grid, design, rows, kept, trees = forest_trees) {
  train_distance_forest(grid_features(grid, design, rows, kept), design$label[rows],
                        unique(grid$plan$labels[kept]), grid$reading, trees)
}

# forest_features() of the series `rows` of a grid from their distances to
# the patterns `kept` (columns), each series without the patterns of its
# own group, from the grid's rows of patterns sorted by distance
# (grid_orders()): a fold reads the few nearest of each class instead of
# copying the rows x patterns distances. The same features, value for
# value, as forest_features() of those distances with a series' own
# patterns at infinity.
grid_features <- function(grid, design, rows, kept) {
  labels <- grid$plan$labels
  classes <- unique(labels[kept])
  if (length(kept) < length(labels) / 2) {
    # A few patterns (the representatives of each class): their distances
    # are few, and the sorted rows would be walked far to find them.
    d <- grid$distances[rows, kept, drop = FALSE]
    d[outer(design$group_of[rows], design$group_of[grid$pattern_series[kept]], "==")] <- Inf
    return(forest_features(d, labels[kept], classes, grid$values[rows, , drop = FALSE]))
  }
  keep <- logical(length(labels))
  keep[kept] <- TRUE
  pattern_group <- design$group_of[grid$pattern_series]
  row_group <- design$group_of[rows]
  columns <- lapply(classes, function(cl) {
    sorted <- grid$orders[[cl]][rows, , drop = FALSE]
    count <- min(forest_nearest, sum(keep & labels == cl))
    nearest <- matrix(forest_cap, length(rows), count)
    taken <- integer(length(rows))
    for (j in seq_len(ncol(sorted))) {
      open <- taken < count
      if (!any(open)) break
      column <- sorted[, j]
      at <- which(open & keep[column] & pattern_group[column] != row_group)
      if (length(at) == 0L) next
      d <- grid$distances[cbind(rows[at], column[at])]
      d[!is.finite(d)] <- forest_cap
      taken[at] <- taken[at] + 1L
      nearest[cbind(at, taken[at])] <- d
    }
    cbind(nearest[, 1L], rowMeans(nearest))
  })
  name_features(do.call(cbind, columns), classes, grid$values[rows, , drop = FALSE])
}

# The columns of a grid's patterns of each class, sorted in each row by the
# row's distance to them, the first column among equals: a list of rows x
# patterns matrices named by class.
grid_orders <- function(distances, labels) {
  orders <- lapply(unique(labels), function(cl) {
    columns <- which(labels == cl)
    d <- distances[, columns, drop = FALSE]
    rows <- row(d)
    sorted <- order(rows, d, col(d), method = "radix")
    matrix(columns[col(d)[sorted]], nrow(d), byrow = TRUE)
  })
  names(orders) <- unique(labels)
  orders
}

# The forest of a method trained on sample series of a design (all, or a
# fold's training series): their distances to the sample patterns (all, or
# the fold's), each without its own group's; `context$trees` trees (a
# fold's), or forest_trees.
#' @export
train_rule.zembrik_rule_forest <- function(rule, context, fn) {
  design <- context$design()
  grid <- context$grid()
  rows <- context$rows %||% which(grid$segment)
  if (length(rows) < 2L) {
    stop_input(fn, "samples", "at least two sample series that align whole with the sample patterns",
               sprintf("%d", length(rows)))
  }
  kept <- context$kept %||% seq_along(grid$pattern_series)
  forest_rule(rule$max_distance, forest_from_grid(grid, design, rows, kept, context$trees %||% forest_trees), fn)
}

#' @export
rule_learns.zembrik_rule_forest <- function(rule) TRUE
