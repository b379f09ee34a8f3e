#' How to classify: a classification method
#'
#' A classification method says how patterns come from labelled samples and
#' how intervals are classified by them. [train_classifier()] applies it to
#' a samples table, and [classify_series()], [classify_map()] and
#' [predict()][predict.zembrik_classifier] take the resulting classifier in
#' place of a list of patterns, with its settings.
#'
#' The two families:
#' * `patterns = "classes"`: one smoothed pattern per class (or per
#'   seasonal variant) from [build_patterns()], usually with
#'   `mode = "match"`: matches found anywhere in the series, which tolerates
#'   seasons that shift between places;
#' * `patterns = "samples"`: every sample its own pattern
#'   ([sample_patterns()]), or `representatives` of each class, usually
#'   with `mode = "interval"` and a vote of `k`: nearest samples, strong
#'   where the test data resemble the samples (later years of the same
#'   fields).
#' Neither wins everywhere, so `train_classifier(samples)` without a
#' method chooses among [default_candidates()] by cross-validation on the
#' samples ([select_method()]). [cross_validate()] measures one method on
#' your own samples.
#'
#' @section A forest on distances:
#' With `decision = "forest"` (sample patterns, whole intervals), the class
#' is not the vote of the nearest samples but that of a random forest (the
#' ranger package) whose features are, for each class, the distance of the
#' nearest pattern and the mean distance of the three nearest, and the
#' interval's values read on days of the year that fit the samples (from
#' the interval's first observation on, in every year that it spans). It is
#' trained on the samples themselves, each sample's features taken without
#' its own pattern (and, with `group` in [train_classifier()], without its
#' group's), so that it learns from distances like those of series it has
#' not seen. With `representatives`, the forest needs the distances to a
#' few samples of each class only (their medoids), and a map aligns that
#' many patterns instead of every sample. The forest's trees and seed are
#' fixed, and a tie of its trees goes to the class of the nearer pattern:
#' the same samples give the same forest and the same classes on every plan
#' and whatever R's random state. [classify_map()] and [classify_series()]
#' use it like any other classifier; the distance they report is that of
#' the nearest pattern of the class chosen.
#'
#' @param patterns `"classes"` or `"samples"`, see above.
#' @param mode,k,max_distance As for [classify_series()].
#' @param overlap,normalize As for [classify_intervals()].
#' @param steps,window As for [align_pattern()].
#' @param steepness,midpoint The time weight, as for [classify_series()]:
#'   `NULL` (the default) takes it from the training samples' spread in
#'   time for `patterns = "classes"`, and means 0.1 and 50 for
#'   `patterns = "samples"`.
#' @param step,from,variants For `patterns = "classes"`: as for
#'   [build_patterns()].
#' @param representatives For `patterns = "samples"`: `NULL` for every
#'   sample, or the number of samples of each class to keep: those nearest
#'   to the other samples of their class (their medoids).
#' @param decision `"vote"` (the default): the vote of the `k` nearest
#'   patterns; `"forest"`: a random forest on the distances and values (see
#'   below), for `patterns = "samples"` and `mode = "interval"`.
#' @return An object of class `zembrik_method`.
#' @examples
#' nearest <- classification_method("samples", mode = "interval", k = 3)
#' nearest
#' classifier <- train_classifier(crop_samples, nearest)
#' years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")
#' classify_series(crop_series, classifier, years)
#' # A forest on five representatives of each class.
#' classification_method("samples", "interval", decision = "forest", representatives = 5)
#' @export
classification_method <- function(patterns = c("classes", "samples"), mode = c("match", "interval"),
                                  k = 1L, max_distance = Inf, overlap = 0.5, normalize = FALSE,
                                  steps = symmetric2, steepness = NULL, midpoint = NULL,
                                  window = FALSE, step = 16, from = NULL, variants = 1L,
                                  representatives = NULL, decision = c("vote", "forest")) {
  fn <- "classification_method"
  patterns <- check_choice(patterns, c("classes", "samples"), fn, "patterns")
  decision <- check_choice(decision, c("vote", "forest"), fn, "decision")
  # Settings that the method would ignore are refused where given.
  given <- names(given_arguments(c("step", "from", "variants", "representatives", "overlap", "normalize"),
                                 environment()))
  ignored <- c(if (patterns == "samples") intersect(given, c("step", "from", "variants")),
               if (patterns == "classes") intersect(given, "representatives"),
               if (decision == "vote" && identical(check_choice(mode, rule_modes, fn, "mode"), "interval")) {
                 intersect(given, c("overlap", "normalize"))
               })
  if (length(ignored) > 0L) {
    why <- if (ignored[1L] %in% c("overlap", "normalize")) "mode = \"interval\", which aligns each interval whole"
           else sprintf("patterns = \"%s\"", patterns)
    stop_arg(fn, ignored[1L], sprintf("left out with %s, which has no use for it", why),
             describe(get(ignored[1L])))
  }
  rule <- if (decision == "vote") {
    vote_rule(mode, k, max_distance, overlap, normalize, fn)
  } else {
    mode <- check_choice(mode, rule_modes, fn, "mode")
    if (patterns != "samples" || mode != "interval") {
      stop_arg(fn, "decision", "\"forest\" only with patterns = \"samples\" and mode = \"interval\"",
               describe(decision))
    }
    given <- names(given_arguments(c("k", "overlap", "normalize"), environment()))
    if (length(given) > 0L) {
      stop_arg(fn, given[1L], "left out with decision = \"forest\", which has no such setting",
               describe(get(given[1L])))
    }
    forest_rule(max_distance, fn = fn)
  }
  settings <- alignment_settings(steps, steepness %||% 0.1, midpoint %||% 50, window, fn)
  method <- new_method(list(
    patterns = patterns, rule = rule,
    steps = settings$steps,
    steepness = if (is.null(steepness)) NULL else settings$steepness,
    midpoint = if (is.null(midpoint)) NULL else settings$midpoint,
    window = settings$window, step = check_step(step, fn),
    from = check_from(from, fn),
    variants = check_whole(variants, fn, "variants", lower = 1),
    representatives = if (is.null(representatives)) NULL
                      else check_whole(representatives, fn, "representatives", lower = 1)))
  validate_method(method, fn, "method")
}

new_method <- function(fields) structure(fields, class = "zembrik_method")

# The pattern step of a method and of build_patterns(): 1 to 183 days.
check_step <- function(step, fn) {
  step <- check_whole(step, fn, "step", lower = 1)
  if (step > 183L) stop_arg(fn, "step", "a whole number from 1 to 183", describe(step))
  step
}

# The start of a pattern's cycle: NULL (from the samples) or a day of year.
check_from <- function(from, fn) {
  if (is.null(from)) return(NULL)
  from <- check_whole(from, fn, "from", lower = 1)
  if (from > 366L) stop_arg(fn, "from", "a day of year from 1 to 366", describe(from))
  from
}

validate_method <- function(x, fn, arg) {
  fields <- c("patterns", "rule", "steps", "steepness", "midpoint", "window", "step", "from", "variants",
              "representatives")
  if (!inherits(x, "zembrik_method") || !is.list(x) || !all(fields %in% names(x))) {
    stop_arg(fn, arg, "a method from classification_method()", describe(x))
  }
  choice <- function(v, of) is.character(v) && length(v) == 1L && !is.na(v) && v %in% of
  whole <- function(v, lower, upper = Inf) {
    is.numeric(v) && length(v) == 1L && !is.na(v) && v == trunc(v) && v >= lower && v <= upper
  }
  ok <- choice(x$patterns, c("classes", "samples")) && inherits(x$rule, "zembrik_rule") &&
    whole(x$step, 1, 183) && (is.null(x$from) || whole(x$from, 1, 366)) &&
    whole(x$variants, 1) && (is.null(x$representatives) || whole(x$representatives, 1))
  if (!ok) stop_arg(fn, arg, "a method from classification_method()", "one with unknown or invalid choices")
  validate_rule(x$rule, fn, arg)
  x
}

#' @rdname classification_method
#' @param x A method, to print.
#' @param ... Not used.
#' @export
print.zembrik_method <- function(x, ...) {
  cat(method_label(x), "\n", sep = "")
  invisible(x)
}

# A one-line description of a method, for prints and tables.
method_label <- function(x) {
  source <- if (x$patterns == "classes") {
    sprintf("patterns per class%s", if (x$variants > 1L) sprintf(" (up to %d variants)", x$variants) else "")
  } else {
    sprintf("every sample a pattern%s",
            if (is.null(x$representatives)) "" else sprintf(" (%d per class)", x$representatives))
  }
  rule <- rule_label(x$rule)
  paste0(source, "; ", rule[1L], "; ", paste(c(rule[-1L], time_weight_label(x), if (x$window) "window"),
                                            collapse = "; "))
}

#' Train a classifier on labelled samples
#'
#' `train_classifier(samples)` chooses how to classify by cross-validation
#' on the samples among [default_candidates()] ([select_method()]: folds of
#' whole sample series, or one fold per `group`), trains the choice on all
#' samples, and returns a classifier that [classify_series()],
#' [classify_map()] and [predict()][predict.zembrik_classifier] take in
#' place of a list of patterns, with its settings. Given a method of your
#' own ([classification_method()]), it trains that one; given a list of
#' methods, it chooses among them.
#'
#' Where samples come in groups (pixels of one field, years of one site),
#' name the group, `train_classifier(samples, group = "field")`, so that
#' whole fields are held out and the estimate is that for fields the
#' samples do not hold; without it, the printed classifier says that it
#' takes the samples as independent. Look at the result with `print()`,
#' [summary()][zembrik_classifier] (the accuracy of each class and the
#' time a map would take) and [plot()][zembrik_classifier].
#'
#' @param samples A samples table, as for [build_patterns()].
#' @param method `NULL` (the default) to choose among
#'   [default_candidates()] by cross-validation; a method from
#'   `classification_method()`; or a list of methods to choose from by
#'   cross-validation ([select_method()]).
#' @param by,id,attributes,date_column As for [build_patterns()].
#' @param folds,group,seed How the choice cross-validates (see
#'   [cross_validate()]): `folds` random folds of whole sample series, or
#'   with `group` (a column of `samples`, such as the field or the site)
#'   one fold per group, which is what makes the estimate honest where
#'   sample series of one group resemble each other.
#' @param choose How the choice weighs the candidates: `"cost"` (the
#'   cheapest of those as accurate as the best within the folds' noise) or
#'   `"accuracy"` (the most accurate), see [select_method()].
#' @return An object of class `zembrik_classifier`, a list with `patterns`,
#'   `method`, `rule` (the method's decision rule as trained: a forest holds
#'   its model) and `selection`: the choice among the candidates (a
#'   `zembrik_selection`, see [select_method()]), or `NULL` when a single
#'   method was given.
#' @examples
#' classifier <- train_classifier(crop_samples)
#' classifier
#' summary(classifier, pixels = 1e6, intervals = 6)
#' years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")
#' predict(classifier, cbind(id = "pixel", crop_series), years)
#' # One method of your own.
#' train_classifier(crop_samples, classification_method("samples", mode = "interval", k = 3))
#' @export
train_classifier <- function(samples, method = NULL, by = "class", id = "id",
                             attributes = NULL, folds = NULL, group = NULL, seed = 1L,
                             date_column = NULL, choose = c("cost", "accuracy")) {
  fn <- "train_classifier"
  selection <- NULL
  design <- NULL
  by <- check_label(by, fn, "by")
  id <- check_label(id, fn, "id")
  choose <- check_choice(choose, c("cost", "accuracy"), fn, "choose")
  if (is.null(method)) method <- default_candidates()
  if (is.list(method) && !inherits(method, "zembrik_method")) {
    candidates <- check_candidates(method, fn)
    design <- validation_design(samples, folds, group, by, id, attributes, seed, date_column, fn)
    selection <- choose_method(design, candidates, choose)
    method <- selection$method
    # The chosen method is trained on the attributes that the folds used.
    attributes <- design$columns$attributes
  }
  method <- validate_method(method, fn, "method")
  # What a rule learns from the samples (a forest: their distances to each
  # other), made only when the rule asks for it, from the choice's folds
  # and grids where it made them; the choice trained its method on all
  # samples already, to time it.
  context <- training_context(samples, design, selection, method, folds, group, by, id, attributes, seed,
                              date_column, fn)
  if (!is.null(selection$trained)) {
    rule <- selection$trained$rule
    context$kept <- selection$trained$kept
  } else {
    if (decided_on_grid(method) && !is.null(method$representatives)) {
      # The representatives as the cross-validation chooses them in each
      # fold: by the method's own distances, from all samples.
      grid <- context$grid()
      context$kept <- medoid_columns(grid, seq_along(grid$pattern_series), method$representatives)
    }
    rule <- train_rule(method$rule, context, fn)
  }
  if (!is.null(context$made$design)) attributes <- context$made$design$columns$attributes
  # The group column is never an attribute.
  if (!is.null(group)) {
    group <- check_label(group, fn, "group")
    if (!is.data.frame(samples) || !group %in% names(samples)) {
      stop_arg(fn, "group", "the name of a column of `samples`", describe(group))
    }
    if (group %in% c(by, id)) {
      stop_arg(fn, "group", "a column other than the class and id columns", describe(group))
    }
    samples <- samples[setdiff(names(samples), group)]
  }
  columns <- sample_columns(samples, attributes, id, by, fn, id_given = !missing(id), by_given = TRUE,
                            date_column = date_column)
  if (!is.null(selection)) selection$grids <- selection$trained <- NULL
  new_classifier(train_patterns(samples, method, columns, fn, keep = context$kept), method, selection, rule)
}

# What training a rule may read of the samples, each made once when first
# asked for: `design()`, the samples as the cross-validation reads them
# (that of the choice where there was one; otherwise two random folds, or
# one per group), and `grid()`, the distances of every sample series to
# every sample pattern as the method aligns them (the choice's, where it
# computed one for the method's alignment).
training_context <- function(samples, design, selection, method, folds, group, by, id, attributes, seed,
                             date_column, fn) {
  context <- new.env(parent = emptyenv())
  context$made <- list(design = design)
  context$design <- function() {
    if (is.null(context$made$design)) {
      context$made$design <- validation_design(samples, if (is.null(group)) 2L else NULL, group, by, id,
                                               attributes, seed, date_column, fn)
    }
    context$made$design
  }
  context$grid <- function() {
    key <- alignment_key(method)
    grid <- selection$grids[[key]]
    if (is.null(grid)) {
      d <- context$design()
      found <- sample_pattern_set(d$samples, d$columns, fn)
      found$patterns <- pattern_matrices(found$patterns)
      grid <- sample_distance_grid(d, found, method, held_out_chunks(d$samples, seq_along(d$ids), d))
    }
    grid
  }
  context
}

# The patterns of a method from a samples table whose column roles are
# known; `keep`, where given, the positions of the sample patterns to keep
# (the representatives chosen by the method's own distances).
train_patterns <- function(samples, method, columns, fn = "train_classifier", keep = NULL) {
  if (method$patterns == "classes") {
    args <- list(samples, by = columns$by, step = method$step, from = method$from,
                 attributes = columns$attributes, id = columns$id, date_column = columns$date)
    if (method$variants > 1L) args$variants <- method$variants
    do.call(build_patterns, args)
  } else {
    patterns <- sample_patterns(samples, by = columns$by, id = columns$id, attributes = columns$attributes,
                                representatives = if (is.null(keep)) method$representatives,
                                date_column = columns$date)
    if (is.null(keep)) patterns else patterns[keep]
  }
}

new_classifier <- function(patterns, method, selection = NULL, rule = method$rule) {
  structure(list(patterns = patterns, method = method, selection = selection, rule = rule),
            class = "zembrik_classifier")
}

# What the classification functions read of a classifier: a non-empty
# named list of patterns (checked in depth where they are aligned), a
# method, its rule as trained (a forest that knows the classes of the
# patterns), and a selection or none.
validate_classifier <- function(x, fn, arg) {
  ok <- inherits(x, "zembrik_classifier") && is.list(x) &&
    all(c("patterns", "method", "rule") %in% names(x)) &&
    is.list(x$patterns) && !is.data.frame(x$patterns) && length(x$patterns) > 0L &&
    !is.null(names(x$patterns))
  if (!ok) stop_arg(fn, arg, "a classifier from train_classifier()", describe(x))
  validate_method(x$method, fn, arg)
  validate_rule(x$rule, fn, arg)
  if (!identical(class(x$rule), class(x$method$rule))) {
    stop_arg(fn, arg, "a classifier whose rule is that of its method", "one whose rule and method disagree")
  }
  if (inherits(x$rule, "zembrik_rule_forest")) {
    if (is.null(x$rule$forest)) {
      stop_arg(fn, arg, "a classifier whose forest came from train_classifier()", "one without its forest")
    }
    if (!setequal(x$rule$forest$classes, names(x$patterns))) {
      stop_arg(fn, arg, "a classifier whose forest knows the classes of its patterns",
               "one whose forest and patterns disagree")
    }
  }
  if (!is.null(x$selection)) validate_selection(x$selection, fn, arg)
  x
}

# The time weight of a method: as given, or taken from the samples where
# its patterns come from build_patterns(); sample patterns carry no spread
# of their own and keep 0.1 and 50.
time_weight_label <- function(x) {
  from_samples <- x$patterns == "classes"
  part <- function(value, default) {
    if (!is.null(value)) format(value) else if (from_samples) "from the samples" else format(default)
  }
  steepness <- part(x$steepness, 0.1)
  midpoint <- part(x$midpoint, 50)
  if (is.null(x$steepness) && is.null(x$midpoint) && from_samples) return("time weight from the samples")
  sprintf("steepness %s, midpoint %s", steepness, midpoint)
}

