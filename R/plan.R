# The plan of a classification: what the caller asked for, checked once.
# Every entry point (classify_series(), classify_map() and predict() for
# each input form, the cross-validation) makes its plan here and nowhere
# else checks patterns, step pattern, breaks, time weight or decision rule;
# the sources then read the series against the plan's attributes, and the
# engine works from the plan alone.
#
# Fields:
#   labels, classes      the class label of each pattern; the distinct ones
#   attributes           the patterns' attribute names, in their order
#   text_columns         names of the patterns' columns that are not numeric
#                        (a series attribute of such a name is an error)
#   native_patterns      each pattern as the native series matrix
#   pattern_values       each pattern's attribute values
#   pattern_series       each pattern as a dated series of the attributes
#   pattern_lengths      rows of each pattern
#   settings             alignment settings (steps, weights, window)
#   steps                the native step-pattern matrix
#   breaks, date_form    breaks as day numbers; "Date" or "number"
#   rule                 the decision rule (rule.R): the vote of the k
#                        nearest or a forest, with its mode
#   separator, chained   how series are laid end to end in one alignment
#   min_observations     the fewest observations of an interval that gets a
#                        class (see check_min_observations())
#   scale_check          what a scale mismatch of series and patterns does:
#                        "error", "warn" or "none" (see warn_source_scale())

classification_plan <- function(patterns, breaks, rule = vote_rule(fn = fn), steps = symmetric2,
                                steepness = 0.1, midpoint = 50, window = FALSE, min_observations = NULL,
                                scale_check = "error", fn = "classification_plan") {
  check_pattern_list(patterns, fn)
  settings <- alignment_settings(steps, steepness, midpoint, window, fn)
  rule <- validate_rule(rule, fn)
  min_observations <- check_min_observations(min_observations, rule, fn)
  scale_check <- check_choice(scale_check, scale_checks, fn, "scale_check")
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
  steps_matrix <- settings$native_steps
  series <- lapply(series, function(p) {
    p$values <- p$values[, attributes, drop = FALSE]
    p
  })
  plan <- new_classification_plan(list(
    labels = names(patterns), classes = unique(names(patterns)), attributes = attributes,
    text_columns = text_columns,
    native_patterns = lapply(series, function(p) native_series_matrix(p$day, p$values)),
    pattern_values = lapply(series, `[[`, "values"),
    pattern_series = series,
    pattern_lengths = vapply(series, function(p) nrow(p$values), integer(1)),
    settings = settings, steps = steps_matrix,
    breaks = check_breaks(breaks, fn), date_form = breaks_form(breaks),
    rule = rule,
    separator = max(1L, steps_matrix[, 3L]),
    enters_vertically = identical(unname(steps_matrix), unname(check_step_pattern(symmetric2, fn, "steps"))),
    # Every local cost is positive where the time weight of observations on
    # the same day of the year (the smallest weight) is positive in single
    # precision, as the native cost rounds it: then no first pattern row
    # holds a cost of 0 (see columns_after_leading()).
    costs_positive = single_precision(1 / (exp(settings$steepness * settings$midpoint) + 1)) > 0,
    chained = !settings$window && chains_exactly(steps_matrix),
    min_observations = min_observations, scale_check = scale_check))
  validate_classification_plan(plan, fn)
}

# The fewest observations of an interval that is classified: aligned
# whole, one observation (or three) pairs every row of a pattern with
# almost nothing and still gets a distance, and a class that says nothing
# of the interval. NULL is the default of the rule's mode. In interval mode
# 4, which keeps every interval of the bundled series and of the
# benchmarks' (at least 10 a year). Match mode classifies an interval by the
# matches that overlap it, found in the whole series, whose observations lie
# wherever the pattern's season lies: breaks of a month hold one or two
# observations each and are classified by the season's match, so there the
# default is 1, no minimum (a match of one observation is dropped anyway,
# see collect_matches()), and a minimum given counts the interval's own
# observations as in interval mode.
check_min_observations <- function(min_observations, rule, fn) {
  if (is.null(min_observations)) return(if (rule$mode == "match") 1L else default_min_observations)
  check_whole(min_observations, fn, "min_observations", lower = 1)
}

default_min_observations <- 4L

# What a scale mismatch of series and patterns does (warn_source_scale()).
scale_checks <- c("error", "warn", "none")

# How results show the breaks' dates: as Dates, or as day numbers where the
# breaks were numbers.
breaks_form <- function(breaks) if (is.numeric(breaks) && !is.object(breaks)) "number" else "Date"

# A plan for other breaks, everything else as it was: the patterns are
# read and checked once for classifications of many sets of breaks.
plan_with_breaks <- function(plan, breaks, fn) {
  plan$breaks <- check_breaks(breaks, fn)
  plan$date_form <- breaks_form(breaks)
  validate_classification_plan(plan, fn)
}

# A plan with another rule, everything else as it was.
plan_with_rule <- function(plan, rule, fn) {
  plan$rule <- validate_rule(rule, fn)
  validate_classification_plan(plan, fn)
}

new_classification_plan <- function(fields) structure(fields, class = "zembrik_plan")

validate_classification_plan <- function(plan, fn) {
  needed <- c("labels", "classes", "attributes", "native_patterns", "pattern_lengths", "settings",
              "steps", "breaks", "rule", "chained", "min_observations", "scale_check")
  if (!inherits(plan, "zembrik_plan") || !all(needed %in% names(plan)) ||
      length(plan$labels) != length(plan$native_patterns) ||
      !all(vapply(plan$native_patterns, ncol, integer(1)) == length(plan$attributes) + 1L) ||
      !inherits(plan$rule, "zembrik_rule")) {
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

# The arguments of classify_series(), classify_map() and predict() that
# make a plan: the rule's and the alignment's.
alignment_argument_names <- c("steps", "steepness", "midpoint", "window")
# And those that say how the series are read: the fewest observations of
# an interval, and what a scale mismatch does.
input_argument_names <- c("min_observations", "scale_check")
plan_argument_names <- function() c(rule_argument_names, alignment_argument_names, input_argument_names)

# The plan from the arguments of classify_series(), classify_map() and
# predict(). `args` holds the arguments that the caller gave explicitly: a
# classifier's method and rule fill in the others (and a rule refuses
# settings that it would ignore); for a list of patterns, the defaults do,
# and the time weight of patterns from build_patterns() fills in a
# steepness or midpoint left out.
plan_from_arguments <- function(patterns, breaks, args, fn) {
  args <- args[!vapply(args, is.null, logical(1))]
  if (inherits(patterns, "zembrik_classifier")) {
    validate_classifier(patterns, fn, "patterns")
    m <- patterns$method
    rule <- with_arguments(patterns$rule, args, fn)
    alignment <- utils::modifyList(list(steps = m$steps, steepness = m$steepness, midpoint = m$midpoint,
                                        window = m$window), args[intersect(names(args), alignment_argument_names)])
    patterns <- patterns$patterns
  } else {
    rule <- with_arguments(new_vote_rule("match", 1L, Inf, 0.5, FALSE), args, fn)
    alignment <- utils::modifyList(list(steps = symmetric2, window = FALSE),
                                   args[intersect(names(args), alignment_argument_names)])
  }
  weight <- resolve_time_weight(patterns, alignment$steepness, alignment$midpoint)
  classification_plan(patterns, breaks, rule, steps = alignment$steps, steepness = weight$steepness,
                      midpoint = weight$midpoint, window = alignment$window,
                      min_observations = args$min_observations, scale_check = args$scale_check %||% "error",
                      fn = fn)
}

# The arguments among `names` that the call of the frame `env` gave
# explicitly, with their values.
given_arguments <- function(names, env) {
  given <- names[!vapply(names, function(n) eval(call("missing", as.name(n)), env), logical(1))]
  mget(given, envir = env)
}

# The intervals of a plan: number, start and end date.
plan_intervals <- function(plan) {
  b <- plan$breaks
  new_frame(list(interval = seq_len(length(b) - 1L),
                 start_date = as_caller_dates(b[-length(b)], plan$date_form),
                 end_date = as_caller_dates(b[-1L], plan$date_form)))
}
