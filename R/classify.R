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
  break_days <- check_breaks(breaks, fn)
  overlap <- check_number(overlap, fn, "overlap", lower = 0, upper = 1)
  normalize <- check_flag(normalize, fn, "normalize")
  rule <- decision_rule("match", k, max_distance, fn)
  plan <- c(list(labels = labels, classes = unique(labels), breaks = break_days, overlap = overlap,
                 normalize = normalize, date_form = date_form), rule)
  explain_alignments(alignments, NULL, plan, fn)
}

# The classification of a list of checked alignments of one series, with
# the match that won each interval: decided here from the alignments'
# matches, or, where the engine has decided (`decided`, matrices of one
# series x intervals), explained by them.
explain_alignments <- function(alignments, decided, plan, fn) {
  days <- alignments[[1L]]$day
  column <- function(f) unlist(lapply(alignments, f), use.names = FALSE)
  counts <- vapply(alignments, function(a) nrow(a$matches), integer(1))
  matches <- new_frame(list(
    pattern = rep(seq_along(alignments), counts),
    match = as.integer(column(function(a) a$matches$match)),
    class = rep(plan$labels, counts),
    start = as.integer(column(function(a) a$matches$start)),
    end = as.integer(column(function(a) a$matches$end)),
    distance = as.double(column(function(a) {
      if (plan$normalize) a$matches$distance / a$pattern_length else a$matches$distance
    }))))
  if (!is.null(decided)) {
    decided <- list(class = decided$class[1L, ], distance = decided$distance[1L, ],
                    reason = decided$reason[1L, ])
  }
  classified <- best_match_per_interval(matches, days, plan, fn, decided)
  if (is.null(decided)) {
    # Intervals without any observation of the series say so. An interval
    # [b_v, b_v+1] holds an observation when fewer observations lie before
    # b_v than at or before b_v+1: two binary searches per interval.
    seen <- sort(days[alignments[[1L]]$observed])
    break_days <- plan$breaks
    intervals <- seq_len(length(break_days) - 1L)
    unseen <- findInterval(break_days[intervals + 1L], seen) ==
      findInterval(break_days[intervals], seen, left.open = TRUE)
    no_match <- classified$intervals$reason %in% "no match"
    classified$intervals$reason[no_match & unseen] <- "no observations"
  }
  date_form <- plan$date_form
  classified$intervals$start_date <- as_caller_dates(classified$intervals$start_date, date_form)
  classified$intervals$end_date <- as_caller_dates(classified$intervals$end_date, date_form)
  classified$matches$start_date <- as_caller_dates(classified$matches$start_date, date_form)
  classified$matches$end_date <- as_caller_dates(classified$matches$end_date, date_form)
  new_classification(classified$intervals, classified$distances, classified$matches,
                     settings = list(mode = "match", overlap = plan$overlap, normalize = plan$normalize,
                                     k = plan$k, max_distance = plan$max_distance))
}

# The classification of one series from its table of matches (`pattern`,
# `match`, `class` labels, `start`, `end` rows, `distance`): each match spans
# the whole days from its first to its last observation; the native routine
# finds each pattern's best accepted match in each interval, and the rule of
# the vote decides. Dates come back as day numbers.
best_match_per_interval <- function(matches, days, plan, fn, decided = NULL) {
  start <- floor(days[matches$start])
  end <- ceiling(days[matches$end])
  if (any(abs(c(start, end)) > .Machine$integer.max %/% 2L)) {
    stop_arg(fn, "alignments", "alignments with dates within the integer range of days")
  }
  labels <- plan$labels
  classes <- plan$classes
  break_days <- plan$breaks
  overlap <- plan$overlap
  spans <- cbind(as.integer(start), as.integer(end))
  if (is.null(decided)) decided <- decide_from_matches(spans, matches$distance, matches$pattern, plan)
  # The winning match: the pattern's first match, in table order, of the
  # winning distance among those accepted in the interval.
  winner <- rep(NA_integer_, length(decided$class))
  pattern_won <- rep(NA_integer_, length(decided$class))
  if (length(matches$distance) > 0L) {
    r <- fortran_bestmatches(spans = spans, distances = matches$distance, breaks = break_days,
                             classes = matches$pattern, tags = seq_along(matches$distance),
                             class_count = length(labels), threshold = overlap)
    for (v in which(!is.na(decided$class))) {
      p <- which(r$class_distances[v, ] == decided$distance[v] &
                 match(labels, classes) == decided$class[v])[1L]
      own <- which(matches$pattern == p)
      one <- fortran_bestmatches(spans = spans[own, , drop = FALSE], distances = matches$distance[own],
                                 breaks = break_days[v + 0:1], classes = rep(1L, length(own)),
                                 tags = own, class_count = 1L, threshold = overlap)
      winner[v] <- one$results[1L, 3L]
      pattern_won[v] <- p
    }
    class_distances <- vapply(seq_along(classes), function(c) {
      apply(r$class_distances[, labels == classes[c], drop = FALSE], 1L, min)
    }, numeric(length(break_days) - 1L))
  } else {
    class_distances <- matrix(Inf, length(break_days) - 1L, length(classes))
  }
  intervals <- new_frame(list(
    interval = seq_len(length(break_days) - 1L),
    start_date = break_days[-length(break_days)],
    end_date = break_days[-1L],
    class = factor(classes[decided$class], levels = classes),
    distance = decided$distance,
    pattern = pattern_won,
    match = matches$match[winner],
    reason = reason_levels[decided$reason]))
  distances <- matrix(class_distances, ncol = length(classes), dimnames = list(NULL, classes))
  matches$class <- factor(matches$class, levels = classes)
  matches <- new_frame(c(unclass(matches)[c("pattern", "match", "class", "start", "end")],
                         list(start_date = days[matches$start], end_date = days[matches$end],
                              distance = matches$distance)))
  list(intervals = intervals, distances = distances, matches = matches)
}

new_classification <- function(intervals, distances, matches, settings, alignments = NULL) {
  structure(list(intervals = intervals, distances = distances, matches = matches,
                 settings = settings, alignments = alignments),
            class = "zembrik_classification")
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
#' @return A `zembrik_classification`. In match mode its `alignments`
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
                            date_column = NULL) {
  fn <- "classify_series"
  check_supplied(fn, c(series = "the time series to classify",
                       patterns = "the patterns from build_patterns(), or a classifier from train_classifier()",
                       breaks = breaks_needed))
  plan <- plan_from_arguments(patterns, breaks, mget(rule_arguments),
                              given_arguments(rule_arguments, environment()), fn)
  source <- source_series(series, plan, date_column, fn)
  s <- source$series
  if (!inherits(breaks, c("Date", "POSIXt"))) plan$date_form <- s$dates
  warn_source_scale(source, plan, fn)
  task <- source$read(1L)
  check_task_values(task, plan, fn, "series")
  decided <- classify_values(task$values, task$day, plan, details = plan$mode == "interval")
  if (plan$mode == "interval") return(interval_classification(decided, s, plan))
  match_classification(decided, s, plan, fn)
}

# The classification of one series in match mode: the engine's decision,
# explained by the alignments of every pattern with the series (their
# matches, and the match that won each interval).
match_classification <- function(decided, s, plan, fn) {
  settings <- plan$settings
  observed <- which(stats::complete.cases(s$values[, plan$attributes, drop = FALSE]))
  one <- s
  one$values <- s$values[, plan$attributes, drop = FALSE]
  alignments <- lapply(seq_along(plan$labels), function(i) {
    align_dated(plan$pattern_series[[i]], one, observed, settings, FALSE, plan$labels[i], fn)
  })
  degenerate <- vapply(alignments, function(a) a$degenerate, integer(1))
  for (i in seq_along(alignments)) alignments[[i]]$degenerate <- NULL
  if (any(degenerate > 0L)) {
    warn_degenerate(sum(degenerate), do.call(rbind, plan$pattern_values),
                    one$values[observed, , drop = FALSE], fn,
                    which = sprintf("%d (%s)", which(degenerate > 0L), plan$labels[degenerate > 0L]))
  }
  names(alignments) <- plan$labels
  result <- explain_alignments(alignments, decided, plan, fn)
  result$alignments <- alignments
  result
}

# The classification of one series in interval mode, from the engine's
# decision and the distances of its segments (one per interval with
# observations) to every pattern.
interval_classification <- function(decided, s, plan) {
  segments <- decided$segments
  labels <- plan$labels
  classes <- plan$classes
  intervals <- length(plan$breaks) - 1L
  distances <- matrix(Inf, intervals, length(labels))
  distances[segments$interval, ] <- segments$distances
  day <- numeric(length(s$rows))
  day[s$rows] <- s$day
  count <- length(segments$interval)
  start <- s$rows[segments$first]
  end <- s$rows[segments$last]
  matches <- new_frame(list(
    pattern = rep(seq_along(labels), each = count), match = rep(segments$interval, length(labels)),
    class = factor(rep(labels, each = count), levels = classes),
    start = rep(start, length(labels)), end = rep(end, length(labels)),
    start_date = as_caller_dates(rep(day[start], length(labels)), plan$date_form),
    end_date = as_caller_dates(rep(day[end], length(labels)), plan$date_form),
    distance = as.vector(segments$distances)))
  won <- winning_pattern(distances, decided, plan)
  intervals_frame <- interval_frame(decided, plan, won, ifelse(is.na(won), NA_integer_, seq_len(intervals)))
  new_classification(intervals_frame, class_distances(distances, plan), matches,
                     settings = list(mode = "interval", k = plan$k, max_distance = plan$max_distance))
}

# The pattern that won each interval: the first pattern of the winning
# class whose distance is the winning one.
winning_pattern <- function(distances, decided, plan) {
  class_of <- match(plan$labels, plan$classes)
  vapply(seq_len(nrow(distances)), function(v) {
    if (is.na(decided$class[1L, v])) return(NA_integer_)
    which(distances[v, ] == decided$distance[1L, v] & class_of == decided$class[1L, v])[1L]
  }, integer(1))
}

# The best distance of every class (columns) in every interval (rows).
class_distances <- function(distances, plan) {
  per_class <- vapply(plan$classes, function(c) {
    apply(distances[, plan$labels == c, drop = FALSE], 1L, min)
  }, numeric(nrow(distances)))
  matrix(per_class, ncol = length(plan$classes), dimnames = list(NULL, plan$classes))
}

# The table of intervals of one series' classification.
interval_frame <- function(decided, plan, pattern, match) {
  b <- plan$breaks
  new_frame(list(
    interval = seq_len(length(b) - 1L),
    start_date = as_caller_dates(b[-length(b)], plan$date_form),
    end_date = as_caller_dates(b[-1L], plan$date_form),
    class = factor(plan$classes[decided$class[1L, ]], levels = plan$classes),
    distance = decided$distance[1L, ], pattern = pattern, match = match,
    reason = reason_levels[decided$reason[1L, ]]))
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
