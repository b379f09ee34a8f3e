# The plan of a classification: what the caller asked for, checked once.
# Every entry point (classify_series(), classify_map() for each input form)
# makes its plan here and nowhere else checks patterns, step pattern,
# breaks, time weight or decision rule; the sources then read the series
# against the plan's attributes, and the engine works from the plan alone.
#
# Fields:
#   labels, classes      the class label of each pattern; the distinct ones
#   attributes           the patterns' attribute names, in their order
#   text_columns         names of the patterns' columns that are not numeric
#                        (a series attribute of such a name is an error)
#   native_patterns      each pattern as the native series matrix
#   pattern_values       each pattern's attribute values
#   pattern_lengths      rows of each pattern
#   settings             alignment settings (steps, weights, window)
#   steps                the native step-pattern matrix
#   breaks, date_form    breaks as day numbers; "Date" or "number"
#   mode, k, max_distance, overlap, normalize   the decision rule
#   separator, chained   how series are laid end to end in one alignment
#   forest               a forest on distances that decides in place of the
#                        vote (NULL for none)
#   resample_days        days of the year on which interval mode reads each
#                        segment's values (NULL for none)

classification_plan <- function(patterns, breaks, overlap = 0.5, normalize = FALSE,
                                steps = symmetric2, steepness = 0.1, midpoint = 50,
                                window = FALSE, fn = "classification_plan", mode = "match",
                                k = 1L, max_distance = Inf) {
  check_pattern_list(patterns, fn)
  settings <- alignment_settings(steps, steepness, midpoint, window, fn)
  rule <- decision_rule(mode, k, max_distance, fn)
  series <- lapply(seq_along(patterns), function(i) {
    as_pattern_series(patterns[[i]], fn, sprintf("patterns[[%d]]", i))
  })
  attributes <- colnames(series[[1L]]$values)
  text_columns <- unique(unlist(lapply(series, function(p) names(p$text)), use.names = FALSE))
  for (i in seq_along(series)) {
    have <- colnames(series[[i]]$values)
    as_text <- intersect(text_columns, c(attributes, have))
    if (length(as_text) > 0L) {
      stop_arg(fn, sprintf("patterns[[%d]]", i), "numeric in every attribute",
               sprintf("one whose attribute %s is text in another pattern",
                       paste0("`", as_text, "`", collapse = ", ")))
    }
    if (!setequal(have, attributes)) {
      stop_arg(fn, "patterns", "patterns with the same attributes",
               sprintf("%s and %s", paste(attributes, collapse = ", "), paste(have, collapse = ", ")))
    }
  }
  break_days <- check_breaks(breaks, fn)
  steps_matrix <- settings$native_steps
  plan <- new_classification_plan(list(
    labels = names(patterns), classes = unique(names(patterns)), attributes = attributes,
    text_columns = text_columns,
    native_patterns = lapply(series, function(p) {
      native_series_matrix(p$day, p$values[, attributes, drop = FALSE])
    }),
    pattern_values = lapply(series, function(p) p$values[, attributes, drop = FALSE]),
    pattern_series = lapply(series, function(p) {
      p$values <- p$values[, attributes, drop = FALSE]
      p
    }),
    pattern_lengths = vapply(series, function(p) nrow(p$values), integer(1)),
    settings = settings, steps = steps_matrix,
    breaks = break_days, date_form = if (is.numeric(breaks) && !is.object(breaks)) "number" else "Date",
    overlap = check_number(overlap, fn, "overlap", lower = 0, upper = 1),
    normalize = check_flag(normalize, fn, "normalize"),
    mode = rule$mode, k = rule$k, max_distance = rule$max_distance,
    separator = max(1L, steps_matrix[, 3L]),
    enters_vertically = identical(unname(steps_matrix), unname(check_step_pattern(symmetric2, fn, "steps"))),
    chained = !settings$window && chains_exactly(steps_matrix)))
  validate_classification_plan(plan, fn)
}

# A plan for other breaks, everything else as it was: the patterns are
# read and checked once for classifications of many sets of breaks.
plan_with_breaks <- function(plan, breaks, fn) {
  plan$breaks <- check_breaks(breaks, fn)
  plan$date_form <- if (is.numeric(breaks) && !is.object(breaks)) "number" else "Date"
  validate_classification_plan(plan, fn)
}

new_classification_plan <- function(fields) structure(fields, class = "zembrik_plan")

validate_classification_plan <- function(plan, fn) {
  needed <- c("labels", "classes", "attributes", "native_patterns", "pattern_lengths", "settings",
              "steps", "breaks", "mode", "k", "max_distance", "overlap", "normalize", "chained")
  if (!inherits(plan, "zembrik_plan") || !all(needed %in% names(plan)) ||
      length(plan$labels) != length(plan$native_patterns) ||
      !all(vapply(plan$native_patterns, ncol, integer(1)) == length(plan$attributes) + 1L)) {
    abort(sprintf("%s(): internal error: an incomplete classification plan.", fn), "zembrik_error_native",
          routine = NA_character_)
  }
  plan
}

check_pattern_list <- function(patterns, fn) {
  if (!is.list(patterns) || is.data.frame(patterns) || length(patterns) == 0L ||
      is.null(names(patterns)) || any(!nzchar(names(patterns))) || anyNA(names(patterns))) {
    stop_arg(fn, "patterns", "a non-empty named list of patterns (the names are the classes)",
             describe(patterns))
  }
}

# The modes of classification and their settings, checked once.
decision_rule <- function(mode, k, max_distance, fn) {
  if (!is.character(mode) || length(mode) != 1L || !mode %in% c("match", "interval")) {
    stop_arg(fn, "mode", "\"match\" or \"interval\"", describe(mode))
  }
  k <- check_whole(k, fn, "k", lower = 1)
  if (!is.numeric(max_distance) || length(max_distance) != 1L || is.na(max_distance) ||
      max_distance < 0) {
    stop_arg(fn, "max_distance", "a single number of at least 0 (Inf for no limit)",
             describe(max_distance))
  }
  list(mode = mode, k = k, max_distance = as.double(max_distance))
}

# Series laid end to end, each followed by separator columns whose
# attributes are +Inf and whose leading-row cost is +Inf, align exactly as
# each would alone when
# * the separator is at least as wide as the largest column offset of the
#   step pattern, so that no step reaches over it into the series before;
# * the vertical step is a plain running sum (step pattern 3 moving one row
#   up, its local cost weighed 1) and no other step pattern stays in its
#   column: a series' first column is then summed down exactly as the first
#   column of an alignment of its own;
# * the time window is off, since it may mask a series' first column, which
#   an alignment of its own never masks.
chains_exactly <- function(steps) {
  vertical <- steps[steps[, 1L] == 3L, , drop = FALSE]
  others <- steps[steps[, 1L] != 3L & steps[, 4L] == -1L, , drop = FALSE]
  nrow(vertical) == 2L && all(vertical[1L, 2:4] == c(1L, 0L, -1L)) &&
    all(vertical[2L, 2:4] == c(0L, 0L, 1L)) && all(others[, 3L] >= 1L)
}

# The arguments of classify_series() and classify_map() that make the
# rule of a plan.
rule_arguments <- c("overlap", "normalize", "mode", "k", "max_distance", "steps", "steepness",
                    "midpoint", "window")

# Plan and time weight from the arguments of classify_series() and
# classify_map(): a classifier's method fills in what the caller left out
# (`given` holds the arguments that the caller gave), and the time weight
# of patterns from build_patterns() fills in a NULL steepness or midpoint.
plan_from_arguments <- function(patterns, breaks, args, given, fn) {
  forest <- NULL
  if (inherits(patterns, "zembrik_classifier")) {
    validate_classifier(patterns, fn, "patterns")
    m <- patterns$method
    from_method <- list(overlap = m$overlap, normalize = m$normalize, mode = m$mode, k = m$k,
                        max_distance = m$max_distance, steps = m$steps, steepness = m$steepness,
                        midpoint = m$midpoint, window = m$window)
    args[setdiff(names(from_method), given)] <- from_method[setdiff(names(from_method), given)]
    forest <- if (uses_forest(m)) patterns$forest
    patterns <- patterns$patterns
  }
  args$mode <- check_choice(args$mode, c("match", "interval"), fn, "mode")
  weight <- resolve_time_weight(patterns, args$steepness, args$midpoint)
  plan <- classification_plan(patterns, breaks, overlap = args$overlap, normalize = args$normalize,
                              steps = args$steps, steepness = weight$steepness,
                              midpoint = weight$midpoint, window = args$window, fn = fn,
                              mode = args$mode, k = args$k, max_distance = args$max_distance)
  if (!is.null(forest)) {
    if (plan$mode != "interval") {
      stop_arg(fn, "mode", "\"interval\" with a classifier that decides by a forest", describe(plan$mode))
    }
    plan$forest <- forest
    plan$resample_days <- forest$days
  }
  plan
}

# The names of the arguments in `names` that the call of the frame `env`
# gave explicitly.
given_arguments <- function(names, env) {
  names[!vapply(names, function(n) eval(call("missing", as.name(n)), env), logical(1))]
}

# The intervals of a plan: number, start and end date.
plan_intervals <- function(plan) {
  b <- plan$breaks
  new_frame(list(interval = seq_len(length(b) - 1L),
                 start_date = as_caller_dates(b[-length(b)], plan$date_form),
                 end_date = as_caller_dates(b[-1L], plan$date_form)))
}
