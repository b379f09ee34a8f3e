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

  classify_alignments(alignments, labels, break_days, date_form, overlap, normalize, rule, fn)
}

# The classification of a list of checked alignments of one series.
classify_alignments <- function(alignments, labels, break_days, date_form, overlap, normalize,
                                rule, fn) {
  days <- alignments[[1L]]$day
  column <- function(f) unlist(lapply(alignments, f), use.names = FALSE)
  counts <- vapply(alignments, function(a) nrow(a$matches), integer(1))
  matches <- new_frame(list(
    pattern = rep(seq_along(alignments), counts),
    match = as.integer(column(function(a) a$matches$match)),
    class = rep(labels, counts),
    start = as.integer(column(function(a) a$matches$start)),
    end = as.integer(column(function(a) a$matches$end)),
    distance = as.double(column(function(a) {
      if (normalize) a$matches$distance / a$pattern_length else a$matches$distance
    }))))
  classified <- best_match_per_interval(matches, days, break_days, labels, overlap, rule, fn)
  # Intervals without any observation of the series say so.
  # An interval [b_v, b_v+1] holds an observation when fewer observations lie
  # before b_v than at or before b_v+1: two binary searches per interval.
  seen <- sort(days[alignments[[1L]]$observed])
  intervals <- seq_len(length(break_days) - 1L)
  unseen <- findInterval(break_days[intervals + 1L], seen) ==
    findInterval(break_days[intervals], seen, left.open = TRUE)
  no_match <- classified$intervals$reason %in% "no match"
  classified$intervals$reason[no_match & unseen] <- "no observations"
  classified$intervals$start_date <- as_caller_dates(classified$intervals$start_date, date_form)
  classified$intervals$end_date <- as_caller_dates(classified$intervals$end_date, date_form)
  classified$matches$start_date <- as_caller_dates(classified$matches$start_date, date_form)
  classified$matches$end_date <- as_caller_dates(classified$matches$end_date, date_form)
  new_classification(classified$intervals, classified$distances, classified$matches,
                     settings = list(mode = "match", overlap = overlap, normalize = normalize,
                                     k = rule$k, max_distance = rule$max_distance))
}

# The classification of one series from its table of matches (`pattern`,
# `match`, `class` labels, `start`, `end` rows, `distance`): each match spans
# the whole days from its first to its last observation; the native routine
# finds each pattern's best accepted match in each interval, and the rule of
# the vote decides. Dates come back as day numbers.
best_match_per_interval <- function(matches, days, break_days, labels, overlap, rule, fn) {
  start <- floor(days[matches$start])
  end <- ceiling(days[matches$end])
  if (any(abs(c(start, end)) > .Machine$integer.max %/% 2L)) {
    stop_arg(fn, "alignments", "alignments with dates within the integer range of days")
  }
  classes <- unique(labels)
  plan <- c(list(labels = labels, classes = classes, breaks = break_days, overlap = overlap), rule)
  spans <- cbind(as.integer(start), as.integer(end))
  decided <- decide_from_matches(spans, matches$distance, matches$pattern, plan)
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
#'   observations whole: the warping path begins at the interval's first
#'   observation and ends at its last (an observation on a break belongs to
#'   the interval that it opens), and the distance is divided by the lengths
#'   of both, pattern and interval. This suits intervals that hold one
#'   season each, such as calendar years of a crop calendar, and patterns
#'   made from single samples ([sample_patterns()]).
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
  if (inherits(patterns, "zembrik_classifier")) {
    args <- classifier_arguments(patterns, environment(),
                                 c("overlap", "normalize", "mode", "k", "max_distance", "steps",
                                   "steepness", "midpoint", "window"), list(date_column = date_column))
    return(do.call(classify_series, c(list(series, patterns$patterns, breaks), args)))
  }
  check_pattern_list(patterns, fn)
  weight <- resolve_time_weight(patterns, steepness, midpoint)
  steepness <- weight$steepness
  midpoint <- weight$midpoint
  mode <- check_choice(mode, c("match", "interval"), fn, "mode")
  rule <- decision_rule(mode, k, max_distance, fn)
  if (rule$mode == "interval") {
    return(classify_whole_series(series, patterns, breaks, rule, fn, steps = steps,
                                 steepness = steepness, midpoint = midpoint, window = window,
                                 date_column = date_column))
  }
  date_form <- if (inherits(breaks, "Date")) "Date" else NULL
  break_days <- check_breaks(breaks, fn)
  overlap <- check_number(overlap, fn, "overlap", lower = 0, upper = 1)
  normalize <- check_flag(normalize, fn, "normalize")
  settings <- alignment_settings(steps, steepness, midpoint, window, fn)
  s <- as_dated_series(series, fn, "series", date_column = date_column)
  pattern_series <- lapply(seq_along(patterns), function(i) {
    as_pattern_series(patterns[[i]], fn, sprintf("patterns[[%d]]", i))
  })
  s <- match_attributes(pattern_series[[1L]], s, fn)
  observed <- observed_rows(s, fn)
  seen <- s$values[observed, , drop = FALSE]
  all_patterns <- do.call(rbind, lapply(pattern_series, function(p) p$values[, colnames(seen), drop = FALSE]))
  check_scale(all_patterns, seen, fn, heaviest = max(1L, settings$native_steps[, 4L]))
  labels <- names(patterns)
  alignments <- lapply(seq_along(patterns), function(i) {
    one <- match_attributes(pattern_series[[i]], s, fn)
    align_dated(pattern_series[[i]], one, observed, settings, FALSE, labels[i], fn)
  })
  degenerate <- vapply(alignments, function(a) a$degenerate, integer(1))
  for (i in seq_along(alignments)) alignments[[i]]$degenerate <- NULL
  if (any(degenerate > 0L)) {
    warn_degenerate(sum(degenerate), all_patterns, seen, fn,
                    which = sprintf("%d (%s)", which(degenerate > 0L), labels[degenerate > 0L]))
  }
  names(alignments) <- labels
  result <- classify_alignments(alignments, labels, break_days, date_form %||% s$dates, overlap,
                                normalize, rule, fn)
  result$alignments <- alignments
  result
}

`%||%` <- function(a, b) if (is.null(a)) b else a

check_pattern_list <- function(patterns, fn) {
  if (!is.list(patterns) || is.data.frame(patterns) || length(patterns) == 0L ||
      is.null(names(patterns)) || any(!nzchar(names(patterns))) || anyNA(names(patterns))) {
    stop_arg(fn, "patterns", "a non-empty named list of patterns (the names are the classes)",
             describe(patterns))
  }
}

# Interval mode for one series: each interval's observations aligned whole
# with each pattern, one native alignment per interval and pattern, the
# path held to the interval's first column by a leading row of 0 there and
# +Inf elsewhere.
classify_whole_series <- function(series, patterns, breaks, rule, fn, steps = symmetric2,
                                  steepness = 0.1, midpoint = 50, window = FALSE,
                                  date_column = NULL) {
  settings <- alignment_settings(steps, steepness, midpoint, window, fn)
  s <- as_dated_series(series, fn, "series", date_column = date_column)
  pattern_series <- lapply(seq_along(patterns), function(i) {
    as_pattern_series(patterns[[i]], fn, sprintf("patterns[[%d]]", i))
  })
  attributes <- colnames(pattern_series[[1L]]$values)
  s <- match_attributes(pattern_series[[1L]], s, fn)
  observed <- which(stats::complete.cases(s$values))
  if (length(observed) == 0L) {
    stop_arg(fn, "series", "a series with at least one observation without missing values")
  }
  check_scale(do.call(rbind, lapply(pattern_series, function(p) p$values[, attributes, drop = FALSE])),
              s$values[observed, , drop = FALSE], fn, heaviest = max(1L, settings$native_steps[, 4L]))
  date_form <- if (inherits(breaks, "Date")) "Date" else s$dates
  break_days <- check_breaks(breaks, fn)
  labels <- names(patterns)
  classes <- unique(labels)
  intervals <- length(break_days) - 1L
  where <- findInterval(s$day[observed], break_days)
  distances <- matrix(Inf, intervals, length(patterns))
  rows <- list()
  for (v in seq_len(intervals)) {
    inside <- observed[where == v]
    if (length(inside) == 0L) next
    native <- native_series_matrix(s$day[inside], s$values[inside, , drop = FALSE])
    m <- length(inside)
    for (p in seq_along(pattern_series)) {
      pattern <- native_series_matrix(pattern_series[[p]]$day,
                                      pattern_series[[p]]$values[, attributes, drop = FALSE])
      n <- nrow(pattern)
      r <- fortran_twdtw(native, pattern, settings$native_steps, settings$weights,
                         as.integer(settings$window), leading = c(0, rep(Inf, m - 1L)), fn = fn)
      distances[v, p] <- r$cost[n + 1L, m] / (n + m)
      rows[[length(rows) + 1L]] <- list(pattern = p, match = v, start = s$rows[inside[1L]],
                                        end = s$rows[inside[m]], distance = distances[v, p])
    }
  }
  plan <- c(list(labels = labels, classes = classes), rule)
  decided <- decide_classes(distances, plan)
  decided$reason[!seq_len(intervals) %in% where] <- 3L
  day <- numeric(length(s$rows))
  day[s$rows] <- s$day
  column <- function(name) vapply(rows, function(r) as.double(r[[name]]), numeric(1))
  matches <- new_frame(list(
    pattern = as.integer(column("pattern")), match = as.integer(column("match")),
    class = factor(labels[column("pattern")], levels = classes),
    start = as.integer(column("start")), end = as.integer(column("end")),
    start_date = as_caller_dates(day[column("start")], date_form),
    end_date = as_caller_dates(day[column("end")], date_form),
    distance = column("distance")))
  won <- vapply(seq_len(intervals), function(v) {
    if (is.na(decided$class[v])) return(NA_integer_)
    which(distances[v, ] == decided$distance[v] & match(labels, classes) == decided$class[v])[1L]
  }, integer(1))
  intervals_frame <- new_frame(list(
    interval = seq_len(intervals),
    start_date = as_caller_dates(break_days[-length(break_days)], date_form),
    end_date = as_caller_dates(break_days[-1L], date_form),
    class = factor(classes[decided$class], levels = classes),
    distance = decided$distance, pattern = won,
    match = ifelse(is.na(won), NA_integer_, seq_len(intervals)),
    reason = reason_levels[decided$reason]))
  class_distances <- vapply(classes, function(c) {
    apply(distances[, labels == c, drop = FALSE], 1L, min)
  }, numeric(intervals))
  new_classification(intervals_frame,
                     matrix(class_distances, ncol = length(classes), dimnames = list(NULL, classes)),
                     matches,
                     settings = list(mode = "interval", k = rule$k, max_distance = rule$max_distance))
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
