#' Classify intervals of time by their best match
#'
#' Splits time at `breaks` and gives each interval the class of its best
#' match among the matches of several patterns: a match counts for an
#' interval when it overlaps the interval by at least `overlap` of the
#' interval's length, and the best is the one with the smallest distance
#' (the earliest in the table among equals).
#'
#' @param alignments A list of alignments from [align_pattern()] of one and
#'   the same series, one per pattern. Their class labels are the names of
#'   the list or, where it has none, the `label` that each alignment was
#'   given. Several alignments may share a label.
#' @param breaks Dates, or day numbers counted from 1970-01-01, in strictly
#'   ascending order: interval i runs from `breaks[i]` to `breaks[i + 1]`.
#' @param overlap The share of an interval, from 0 to 1, that a match must
#'   cover to count for it.
#' @param normalize `TRUE` to divide each distance by its pattern's number of
#'   observations, so that patterns of different lengths compare fairly. The
#'   default, `FALSE`, compares the distances as they are, which is fair
#'   when all patterns have the same length (as [build_patterns()] makes
#'   them).
#' @param k The number of nearest patterns that vote for an interval's
#'   class: each pattern counts with its best accepted match, and a tie
#'   between classes goes to the class of the nearer pattern. With `k = 1`
#'   (the default) the interval gets the class of its best match.
#' @param max_distance The largest distance that may classify an interval:
#'   matches beyond it do not count, and an interval whose every match lies
#'   beyond it is left unclassified (reason `"too far"`).
#' @return An object of class `zembrik_classification`, a list with
#'   * `intervals`: a data frame with one row per interval: `interval` (its
#'     number), `start_date` and `end_date` (its breaks), `class` (a factor;
#'     NA where no match counts), `distance`, `pattern` and `match`, which
#'     name the winning match (the number of its alignment in `alignments`
#'     and its match number there), and `reason`, why an interval has no
#'     class: `"no match"` (no match overlaps it), `"too little overlap"`
#'     (matches overlap it, but none by `overlap` of its length) or `"too
#'     far"` (every match lies beyond `max_distance`); NA where it has one;
#'     then `support`, the share of the voting patterns (the `k` nearest
#'     with an accepted match within `max_distance`) that chose the class,
#'     and `margin`, that share less the next class's (both 1 with `k =
#'     1`, when a single pattern votes; see "Support and margin" in
#'     [classify_map()], which gives the same numbers);
#'   * `distances`: a matrix of the best distance per interval (rows) and
#'     class (columns), `Inf` where a class has no match;
#'   * `matches`: all matches: `pattern`, `match`, `class`, `start` and `end`
#'     (rows of the series), `start_date`, `end_date` and `distance` (divided
#'     by the pattern length with `normalize = TRUE`);
#'   * `settings`: `overlap` and `normalize`.
#' @examples
#' patterns <- build_patterns(crop_samples)
#' alignments <- lapply(patterns, align_pattern, series = crop_series)
#' years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")
#' result <- classify_intervals(alignments, years)
#' result
#' plot(result)
#' @export
classify_intervals <- function(alignments, breaks, overlap = 0.5, normalize = FALSE, k = 1L,
                               max_distance = Inf) {
  fn <- "classify_intervals"
  check_supplied(fn, c(alignments = "the alignments from align_pattern()", breaks = breaks_needed))
  if (inherits(alignments, "zembrik_alignment")) alignments <- list(alignments)
  if (!is.list(alignments) || length(alignments) == 0L ||
      !all(vapply(alignments, inherits, logical(1), "zembrik_alignment"))) {
    stop_arg(fn, "alignments", "a non-empty list of alignments from align_pattern()", describe(alignments))
  }
  for (a in alignments) validate_alignment(a, fn, "alignments")
  if (!all(vapply(alignments, inherits, logical(1), "zembrik_series_alignment"))) {
    stop_arg(fn, "alignments", "alignments of dated series (from align_pattern())",
             "alignments of local costs")
  }
  labels <- alignment_labels(alignments, fn)
  days <- alignments[[1L]]$day
  same <- vapply(alignments, function(a) identical(a$day, days), logical(1))
  if (!all(same)) stop_arg(fn, "alignments", "alignments of one and the same series")
  date_form <- alignments[[1L]]$date_form
  if (inherits(breaks, "Date")) date_form <- "Date"
  plan <- list(labels = labels, classes = unique(labels), breaks = check_breaks(breaks, fn),
               date_form = date_form, rule = vote_rule("match", k, max_distance, overlap, normalize, fn))
  column <- function(f) unlist(lapply(alignments, f), use.names = FALSE)
  counts <- vapply(alignments, function(a) nrow(a$matches), integer(1))
  matches <- new_frame(list(
    pattern = rep(seq_along(alignments), counts),
    match = as.integer(column(function(a) a$matches$match)),
    start = as.integer(column(function(a) a$matches$start)),
    end = as.integer(column(function(a) a$matches$end)),
    distance = as.double(column(function(a) {
      if (plan$rule$normalize) a$matches$distance / a$pattern_length else a$matches$distance
    }))))
  spans <- match_spans(matches, days, fn)
  intervals <- length(plan$breaks) - 1L
  decided <- if (nrow(matches) == 0L) {
    list(class = rep(NA_integer_, intervals), distance = rep(NA_real_, intervals),
         reason = rep(reason_no_match, intervals), pattern = rep(NA_integer_, intervals),
         best = rep(NA_integer_, intervals), grid = matrix(Inf, intervals, length(labels)))
  } else {
    found <- decide_matches(spans, matches$distance, matches$pattern, 1L, 1L, nrow(matches), plan,
                            grid = TRUE)
    c(lapply(found[setdiff(names(found), "grid")], function(v) v[1L, ]), list(grid = found$grid))
  }
  # Intervals without any observation of the series say so. An interval
  # [b_v, b_v+1] holds an observation when fewer observations lie before
  # b_v than at or before b_v+1: two binary searches per interval.
  seen <- sort(days[alignments[[1L]]$observed])
  iv <- seq_len(intervals)
  unseen <- findInterval(plan$breaks[iv + 1L], seen) == findInterval(plan$breaks[iv], seen, left.open = TRUE)
  decided$reason[decided$reason %in% reason_no_match & unseen] <- reason_no_observations
  explain_matches(matches, spans, days, decided, plan)
}

#' Classify a series by several patterns at once
#'
#' Gives each interval between `breaks` a class, in one of two modes:
#' * `mode = "match"` (the default) aligns each pattern with the whole
#'   `series` ([align_pattern()]), finding its matches wherever they lie,
#'   and classifies each interval by its best matches
#'   ([classify_intervals()]);
#' * `mode = "interval"` aligns each pattern with each interval's
#'   observations whole: the warping path begins by pairing the pattern's
#'   first observation with the interval's first observation and ends by
#'   pairing the last with the last (an observation on a break belongs to
#'   the interval that it opens); its cost is the cheapest of all such
#'   paths, and the distance is that cost divided by the lengths of both,
#'   pattern and interval. A path never passes a pair of observations that
#'   the time window (`window = TRUE`) excludes: where every path of a
#'   pattern would, the pattern has no distance in that interval (`Inf` in
#'   `distances`), and an interval where no pattern has one is left
#'   unclassified with the reason `"no alignment"`. This mode suits
#'   intervals that hold one season each, such as calendar years of a crop
#'   calendar, and patterns made from single samples ([sample_patterns()]).
#'
#' Both modes classify exactly as [classify_map()] classifies the same
#' series among many.
#'
#' In either mode the `k` nearest patterns vote (see [classify_intervals()]),
#' and `max_distance` leaves intervals unclassified whose every distance
#' lies beyond it.
#'
#' @param series A dated series, as for [align_pattern()].
#' @param patterns A named list of patterns, such as [build_patterns()] or
#'   [sample_patterns()] make; the names are the class labels, and several
#'   patterns may share one. Or a classifier from [train_classifier()],
#'   whose method's settings apply where arguments are not given.
#' @param breaks,overlap,normalize,k,max_distance As for
#'   [classify_intervals()]; `overlap` and `normalize` serve the match mode.
#' @param mode `"match"` or `"interval"`, see above.
#' @param steps,window,date_column As for [align_pattern()].
#' @param steepness,midpoint The time weight, as for [align_pattern()].
#'   `NULL` (the default) takes each from the patterns where
#'   [build_patterns()] made them: a weight of 0.05 at the spread in time of
#'   the samples' seasons and 0.5 at twice that spread (see the section on
#'   the time weight there); for other patterns `NULL` means 0.1 and 50.
#' @param min_observations The fewest observations of the series that an
#'   interval must hold to get a class: an interval with fewer (but some)
#'   gets no class and the reason `"too few observations"`, so that one
#'   observation, or three, do not decide a season. `NULL` (the default)
#'   means 4 in interval mode and no minimum in match mode, where an
#'   interval is classified by matches whose observations lie wherever the
#'   pattern's season lies (breaks of a month hold one or two observations
#'   each); a number given applies in either mode (in match mode an
#'   observation on a break counts for the intervals on both sides of it).
#'   Intervals that keep their class get the same class and distance
#'   whatever the minimum.
#' @param scale_check What series on another scale than the patterns do
#'   (medians of the absolute values of an attribute that differ tenfold or
#'   more): `"error"` (the default) stops the call with an error of class
#'   `zembrik_error_scale` where they lie two orders of magnitude apart or
#'   more (a factor nearer 100 than 10: values stored as integers, percent
#'   against shares), which says the factor and how to put the series on
#'   the patterns' scale ([mask_quality()] with `scale`, `terra::scoff()`),
#'   and warns for a nearer miss; `"warn"` only warns; `"none"` says
#'   nothing. The check reads the first thousand series or so.
#' @return A `zembrik_classification` (see [classify_intervals()]; with a
#'   classifier that decides by a forest, `support` is the share of its
#'   trees that chose the class). In match mode its `alignments`
#'   element holds the alignments; in interval mode its `matches` table has
#'   one row per pattern and interval with observations (`match` is the
#'   interval's number, `start` and `end` its first and last observation).
#' @examples
#' patterns <- build_patterns(crop_samples)
#' years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")
#' classify_series(crop_series, patterns, years)
#' classify_series(crop_series, patterns, years, mode = "interval")
#' @export
classify_series <- function(series, patterns, breaks, overlap = 0.5, normalize = FALSE,
                            mode = c("match", "interval"), k = 1L, max_distance = Inf,
                            steps = symmetric2, steepness = NULL, midpoint = NULL, window = FALSE,
                            date_column = NULL, min_observations = NULL, scale_check = c("error", "warn", "none")) {
  fn <- "classify_series"
  check_supplied(fn, c(series = "the time series to classify",
                       patterns = "the patterns from build_patterns(), or a classifier from train_classifier()",
                       breaks = breaks_needed))
  given <- given_arguments(plan_argument_names(), environment())
  plan <- plan_from_arguments(patterns, breaks, given, fn)
  refuse_ignored(given, plan, fn)
  source <- source_series(series, plan, date_column, fn)
  if (!inherits(breaks, c("Date", "POSIXt"))) plan$date_form <- source$series$dates
  run_classification(source, plan, sink_series(source, plan, fn), fn, local = TRUE, warn = FALSE)
}

alignment_labels <- function(alignments, fn) {
  given <- names(alignments)
  if (is.null(given)) given <- rep("", length(alignments))
  labels <- vapply(seq_along(alignments), function(i) {
    if (!is.na(given[i]) && nzchar(given[i])) return(given[i])
    own <- alignments[[i]]$label
    if (is.null(own)) NA_character_ else own
  }, character(1))
  if (anyNA(labels)) {
    stop_arg(fn, "alignments", "a list whose names, or the alignments' labels, give every class")
  }
  labels
}

#' Print and summarise classifications
#'
#' `print()` shows every interval with its class and distance; `summary()`
#' counts the intervals per class and summarises the winning distances.
#'
#' @param x,object A classification from [classify_intervals()] or
#'   [classify_series()], or its summary.
#' @param ... Not used.
#' @return `print()` returns `x` invisibly; `summary()` an object of class
#'   `summary.zembrik_classification` with `counts` (intervals per class,
#'   unclassified ones as NA), `intervals` (their number) and `distance`
#'   (the summary of the winning distances).
#' @examples
#' patterns <- build_patterns(crop_samples)
#' years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")
#' result <- classify_series(crop_series, patterns, years)
#' print(result)
#' summary(result)
#' @name print.zembrik_classification
#' @export
print.zembrik_classification <- function(x, ...) {
  iv <- x$intervals
  how <- if (identical(x$settings$mode, "interval")) "whole intervals"
         else sprintf("overlap %s%s", format(x$settings$overlap),
                      if (isTRUE(x$settings$normalize)) ", distances per pattern observation" else "")
  vote <- if (isTRUE(x$settings$k > 1L)) sprintf(", vote of %d", x$settings$k) else ""
  cat(sprintf("Classification of %d intervals by %d classes (%s%s)\n",
              nrow(iv), ncol(x$distances), how, vote))
  shown <- iv
  shown$class <- as.character(shown$class)
  shown$class[is.na(shown$class)] <- "(none)"
  shown$reason[is.na(shown$reason)] <- ""
  print(shown, row.names = FALSE)
  invisible(x)
}

#' @rdname print.zembrik_classification
#' @export
summary.zembrik_classification <- function(object, ...) {
  counts <- table(object$intervals$class, useNA = "ifany")
  structure(list(counts = counts, intervals = nrow(object$intervals),
                 distance = summary(object$intervals$distance)),
            class = "summary.zembrik_classification")
}

#' @rdname print.zembrik_classification
#' @export
print.summary.zembrik_classification <- function(x, ...) {
  cat(sprintf("%d intervals; intervals per class:\n", x$intervals))
  print(x$counts)
  cat("Distances of the winning matches:\n")
  print(x$distance)
  invisible(x)
}
