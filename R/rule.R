# The decision rule: how a class is decided from the distances of a series'
# intervals to every pattern. One class per rule, each in a file of its own
# (rule_vote.R, rule_forest.R) with its constructor and its methods of the
# generics below; every entry point (classify_series(), classify_map() and
# predict() for every input form, the cross-validation's folds) decides
# through decide().
#
# decide(rule, distances, labels, values) takes a matrix of rows (intervals
# of series) x patterns, Inf where a pattern has no distance, the class
# label of each pattern (column), and the rows' values on the days that the
# rule reads (rule_needs()); it returns per row the `class` (numbers of
# unique(labels)), `distance`, `reason` (numbers of reason_levels, NA where
# classified), the winning `pattern` (column), and the `support` of the
# class (the share of the vote, or the forest's probability) with its
# `margin` over the second class.
#
# Every rule has a `mode` ("match": matches anywhere in the series;
# "interval": each interval aligned whole) and a `max_distance`.

rule_modes <- c("match", "interval")

decide <- function(rule, distances, labels, values = NULL) UseMethod("decide")

# What a rule needs from the engine: the `nearest` patterns overall, the
# `per_class` nearest of each class, and how each interval's values are read
# (`reading`, see segment_values(); NULL for none).
rule_needs <- function(rule) UseMethod("rule_needs")

# A rule changed by the arguments of classify_series(), classify_map() or
# predict() that the caller gave (a named list); a rule refuses settings
# that it would ignore.
with_arguments <- function(rule, args, fn) UseMethod("with_arguments")

# The rule of a classifier trained on its samples: `context` (see
# training_context()) gives what a rule may learn from, made when asked
# for: `design()` and `grid()`, and `rows` and `kept`, the sample series and
# the patterns (columns of the grid) to learn from, all where not given, and
# `trees`, the size of a forest where it is not the default (a fold's).
train_rule <- function(rule, context, fn) UseMethod("train_rule")

# Whether a rule learns from its training samples (a forest), and so must
# be trained again in each fold of a cross-validation.
rule_learns <- function(rule) UseMethod("rule_learns")

# Whether a rule's own fields are what its methods read.
rule_fields_valid <- function(rule) UseMethod("rule_fields_valid")

# A few words on a rule, for the labels of methods.
rule_label <- function(rule) UseMethod("rule_label")

# The arguments of classify_series(), classify_map() and predict() that
# belong to the rule.
rule_argument_names <- c("mode", "k", "max_distance", "overlap", "normalize")

check_max_distance <- function(max_distance, fn) {
  if (!is.numeric(max_distance) || length(max_distance) != 1L || is.na(max_distance) ||
      max_distance < 0) {
    stop_arg(fn, "max_distance", "a single number of at least 0 (Inf for no limit)",
             describe(max_distance))
  }
  as.double(max_distance)
}

# What the engine and the deciders read of a rule, checked wherever a rule
# comes from an object that a caller may have edited.
validate_rule <- function(rule, fn, arg = "rule") {
  ok <- inherits(rule, "zembrik_rule") && is.list(rule) && is.character(rule$mode) &&
    length(rule$mode) == 1L && !is.na(rule$mode) && rule$mode %in% rule_modes &&
    is_number_within(rule$max_distance, 0) && isTRUE(rule_fields_valid(rule))
  if (!ok) stop_arg(fn, arg, "a decision rule of a classification method", describe(rule))
  rule
}

is_number_within <- function(v, lower, upper = Inf) {
  is.numeric(v) && length(v) == 1L && !is.na(v) && v >= lower && v <= upper
}

#' @export
rule_fields_valid.default <- function(rule) FALSE

# A decision of `rows` rows with nothing decided yet.
undecided <- function(rows) {
  list(class = rep(NA_integer_, rows), distance = rep(NA_real_, rows), reason = rep(NA_integer_, rows),
       pattern = rep(NA_integer_, rows), support = rep(NA_real_, rows), margin = rep(NA_real_, rows))
}

# Why rows without a usable distance have no class: no finite distance at
# all, or every one beyond the largest distance.
no_distance_reason <- function(distances) {
  ifelse(rowSums(is.finite(distances)) > 0L, reason_too_far, reason_no_match)
}

# The `count` nearest columns of each row of `distances` among its finite
# distances within `limit`, nearer first, the first column among equals
# (a matrix of rows x count, NA where a row has fewer).
nearest_columns <- function(distances, count, limit = Inf) {
  rows <- nrow(distances)
  masked <- distances
  masked[!(is.finite(masked) & masked <= limit)] <- Inf
  nearest <- matrix(NA_integer_, rows, count)
  open <- seq_len(rows)
  for (j in seq_len(count)) {
    if (length(open) == 0L) break
    pick <- max.col(-masked[open, , drop = FALSE], ties.method = "first")
    at <- cbind(open, pick)
    found <- is.finite(masked[at])
    open <- open[found]
    nearest[open, j] <- pick[found]
    masked[at[found, , drop = FALSE]] <- Inf
  }
  nearest
}

# The row-wise maximum and minimum of the columns of a matrix.
row_max <- function(x) {
  if (ncol(x) == 1L) return(x[, 1L])
  do.call(pmax, c(lapply(seq_len(ncol(x)), function(j) x[, j]), na.rm = TRUE))
}

row_min <- function(x) {
  if (ncol(x) == 1L) return(x[, 1L])
  do.call(pmin, c(lapply(seq_len(ncol(x)), function(j) x[, j]), na.rm = TRUE))
}
