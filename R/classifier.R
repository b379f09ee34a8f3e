#' How to classify: a method, and a classifier trained with it
#'
#' A classification method says how patterns come from labelled samples and
#' how intervals are classified by them: `classification_method()` holds
#' the choices, `train_classifier()` applies the first half to a samples
#' table, and [classify_series()] and [classify_map()] take the resulting
#' classifier in place of a list of patterns, with its settings.
#'
#' The two families:
#' * `patterns = "classes"`: one smoothed pattern per class (or per
#'   seasonal variant) from [build_patterns()], usually with
#'   `mode = "match"`: matches found anywhere in the series, which tolerates
#'   seasons that shift between places;
#' * `patterns = "samples"`: every sample its own pattern
#'   ([sample_patterns()]), usually with `mode = "interval"` and a vote of
#'   `k`: nearest samples, strong where the test data resemble the samples
#'   (later years of the same fields).
#' Neither wins everywhere: [cross_validate()] measures a method on your
#' own samples, and a list of methods given to `train_classifier()` is
#' decided by it.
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
#' @param representatives For `patterns = "samples"`: as for
#'   [sample_patterns()].
#' @return `classification_method()`: an object of class
#'   `zembrik_method`. `train_classifier()`: an object of class
#'   `zembrik_classifier`, a list with `patterns` and `method` (and, when
#'   several methods were given, `selection`, the cross-validation that
#'   chose among them, see [select_method()]).
#' @examples
#' nearest <- classification_method("samples", mode = "interval", k = 3)
#' nearest
#' classifier <- train_classifier(crop_samples, nearest)
#' years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")
#' classify_series(crop_series, classifier, years)
#' @export
classification_method <- function(patterns = c("classes", "samples"), mode = c("match", "interval"),
                                  k = 1L, max_distance = Inf, overlap = 0.5, normalize = FALSE,
                                  steps = symmetric2, steepness = NULL, midpoint = NULL,
                                  window = FALSE, step = 16, from = NULL, variants = 1L,
                                  representatives = NULL) {
  fn <- "classification_method"
  patterns <- check_choice(patterns, c("classes", "samples"), fn, "patterns")
  mode <- check_choice(mode, c("match", "interval"), fn, "mode")
  rule <- decision_rule(mode, k, max_distance, fn)
  settings <- alignment_settings(steps, steepness %||% 0.1, midpoint %||% 50, window, fn)
  method <- new_method(list(
    patterns = patterns, mode = rule$mode, k = rule$k, max_distance = rule$max_distance,
    overlap = check_number(overlap, fn, "overlap", lower = 0, upper = 1),
    normalize = check_flag(normalize, fn, "normalize"),
    steps = settings$steps,
    steepness = if (is.null(steepness)) NULL else settings$steepness,
    midpoint = if (is.null(midpoint)) NULL else settings$midpoint,
    window = settings$window, step = check_whole(step, fn, "step", lower = 1),
    from = if (is.null(from)) NULL else check_whole(from, fn, "from", lower = 1),
    variants = check_whole(variants, fn, "variants", lower = 1),
    representatives = if (is.null(representatives)) NULL
                      else check_whole(representatives, fn, "representatives", lower = 1)))
  validate_method(method, fn, "method")
}

new_method <- function(fields) structure(fields, class = "zembrik_method")

validate_method <- function(x, fn, arg) {
  if (!inherits(x, "zembrik_method") || !is.list(x) ||
      !all(c("patterns", "mode", "k", "max_distance", "overlap", "normalize", "steps",
             "steepness", "midpoint", "window", "step") %in% names(x))) {
    stop_arg(fn, arg, "a method from classification_method()", describe(x))
  }
  if (!x$patterns %in% c("classes", "samples") || !x$mode %in% c("match", "interval")) {
    stop_arg(fn, arg, "a method from classification_method()", "one with unknown choices")
  }
  x
}

#' @rdname classification_method
#' @param x A method or a classifier, to print.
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
  how <- if (x$mode == "match") sprintf("matches anywhere, overlap %s", format(x$overlap))
         else "whole intervals"
  extra <- c(if (x$k > 1L) sprintf("vote of %d", x$k),
             if (is.finite(x$max_distance)) sprintf("largest distance %s", format(x$max_distance)),
             time_weight_label(x),
             if (x$window) "window")
  paste0(source, "; ", how, "; ", paste(extra, collapse = "; "))
}

#' @rdname classification_method
#' @param samples A samples table, as for [build_patterns()].
#' @param method A method from `classification_method()`, or a list of
#'   them to choose from by [select_method()].
#' @param by,id,attributes,date_column As for [build_patterns()].
#' @param folds,group,seed How [select_method()] cross-validates, when
#'   `method` is a list.
#' @export
train_classifier <- function(samples, method = classification_method(), by = "class", id = "id",
                             attributes = NULL, folds = 5L, group = NULL, seed = 1L,
                             date_column = NULL) {
  fn <- "train_classifier"
  selection <- NULL
  if (is.list(method) && !inherits(method, "zembrik_method")) {
    selection <- select_method(samples, method, folds = folds, group = group, by = by, id = id,
                               attributes = attributes, seed = seed, date_column = date_column)
    method <- selection$method
  }
  method <- validate_method(method, fn, "method")
  patterns <- if (method$patterns == "classes") {
    args <- list(samples, by = by, step = method$step, from = method$from,
                 attributes = attributes, id = id, date_column = date_column)
    if (method$variants > 1L) args$variants <- method$variants
    do.call(build_patterns, args)
  } else {
    sample_patterns(samples, by = by, id = id, attributes = attributes,
                    representatives = method$representatives, date_column = date_column)
  }
  structure(list(patterns = patterns, method = method, selection = selection),
            class = "zembrik_classifier")
}

#' @rdname classification_method
#' @export
print.zembrik_classifier <- function(x, ...) {
  labels <- names(x$patterns)
  cat(sprintf("Classifier of %d classes from %d patterns\n", length(unique(labels)), length(labels)))
  cat("Method: ", method_label(x$method), "\n", sep = "")
  if (!is.null(x$selection)) {
    cat("Chosen by cross-validation among:\n")
    print(x$selection$candidates, row.names = FALSE)
  }
  invisible(x)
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

# The arguments of classify_series() and classify_map() that a classifier
# sets; those given explicitly by the caller (the formals named in
# `formals_given`, evaluated in `env`, and `dots`) win.
classifier_arguments <- function(classifier, env, formals_given, dots) {
  given <- dots
  for (name in formals_given) {
    if (!eval(call("missing", as.name(name)), env)) given[[name]] <- get(name, envir = env)
  }
  m <- classifier$method
  from_method <- list(overlap = m$overlap, normalize = m$normalize, mode = m$mode, k = m$k,
                      max_distance = m$max_distance, steps = m$steps, steepness = m$steepness,
                      midpoint = m$midpoint, window = m$window)
  utils::modifyList(from_method, given)
}
