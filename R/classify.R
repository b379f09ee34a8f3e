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
#' @return An object of class `zembrik_classification`, a list with
#'   * `intervals`: a data frame with one row per interval: `from`, `to`,
#'     `class` (a factor; NA where no match counts), `distance` and `match`
#'     (the row of `matches` that won);
#'   * `distances`: a matrix of the best distance per interval (rows) and
#'     class (columns), `Inf` where a class has no match;
#'   * `matches`: all matches, with their `class`.
#' @examples
#' patterns <- build_patterns(crop_samples)
#' alignments <- lapply(patterns, align_pattern, series = crop_series)
#' years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")
#' result <- classify_intervals(alignments, years)
#' result
#' plot(result)
#' @export
classify_intervals <- function(alignments, breaks, overlap = 0.5, normalize = FALSE) {
  fn <- "classify_intervals"
  if (inherits(alignments, "zembrik_alignment")) alignments <- list(alignments)
  if (!is.list(alignments) || length(alignments) == 0L ||
      !all(vapply(alignments, inherits, logical(1), "zembrik_alignment"))) {
    stop_arg(fn, "alignments", "a non-empty list of alignments from align_pattern()", describe(alignments))
  }
  labels <- alignment_labels(alignments, fn)
  dated <- vapply(alignments, function(a) !identical(a$series$dates, "none"), logical(1))
  if (!all(dated)) stop_arg(fn, "alignments", "alignments of dated series (from align_pattern())")
  days <- alignments[[1L]]$series$day
  same <- vapply(alignments, function(a) identical(a$series$day, days), logical(1))
  if (!all(same)) stop_arg(fn, "alignments", "alignments of one and the same series")
  date_form <- alignments[[1L]]$series$dates
  if (inherits(breaks, "Date")) date_form <- "Date"
  break_days <- check_breaks(breaks, fn)
  overlap <- check_number(overlap, fn, "overlap", lower = 0, upper = 1)
  normalize <- check_flag(normalize, fn, "normalize")

  classes <- unique(labels)
  # All matches in one table, alignment by alignment.
  column <- function(f) unlist(lapply(alignments, f), use.names = FALSE)
  counts <- vapply(alignments, function(a) nrow(a$matches), integer(1))
  start <- floor(days[column(function(a) a$matches$start)])
  end <- ceiling(days[column(function(a) a$matches$end)])
  distance <- column(function(a) {
    if (normalize) a$matches$distance / pattern_length(a) else a$matches$distance
  })
  if (is.null(start)) start <- end <- distance <- double(0)
  class <- rep(labels, counts)
  if (any(abs(c(start, end)) > .Machine$integer.max %/% 2L)) {
    stop_arg(fn, "alignments", "alignments with dates within the integer range of days")
  }
  r <- fortran_bestmatches(
    spans = cbind(as.integer(start), as.integer(end)),
    distances = as.double(distance), breaks = break_days,
    classes = match(class, classes), tags = seq_along(distance),
    class_count = length(classes), threshold = overlap)

  intervals <- new_frame(list(
    from = as_caller_dates(break_days[-length(break_days)], date_form),
    to = as_caller_dates(break_days[-1L], date_form),
    class = factor(classes[r$results[, 1L]], levels = classes),
    distance = r$best,
    match = r$results[, 2L]))
  distances <- r$class_distances
  dimnames(distances) <- list(NULL, classes)
  matches <- new_frame(list(
    pattern = rep(seq_along(alignments), counts),
    match = as.integer(column(function(a) a$matches$match)),
    class = factor(class, levels = classes),
    start = as_caller_dates(start, date_form),
    end = as_caller_dates(end, date_form),
    distance = as.double(distance)))
  structure(list(intervals = intervals, distances = distances, matches = matches,
                 overlap = overlap, normalize = normalize),
            class = "zembrik_classification")
}

#' Classify a series by several patterns at once
#'
#' Aligns each pattern with `series` ([align_pattern()]) and classifies the
#' intervals between `breaks` by their best match ([classify_intervals()]).
#'
#' @param series A dated series, as for [align_pattern()].
#' @param patterns A named list of patterns; the names are the class labels.
#' @param breaks,overlap,normalize As for [classify_intervals()].
#' @param ... Further arguments of [align_pattern()]: `steps`, `steepness`,
#'   `midpoint`, `window`.
#' @return A `zembrik_classification`, whose `alignments` element holds the
#'   alignments.
#' @examples
#' patterns <- build_patterns(crop_samples)
#' years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")
#' classify_series(crop_series, patterns, years)
#' @export
classify_series <- function(series, patterns, breaks, overlap = 0.5, normalize = FALSE, ...) {
  fn <- "classify_series"
  if (!is.list(patterns) || is.data.frame(patterns) || length(patterns) == 0L ||
      is.null(names(patterns)) || any(!nzchar(names(patterns))) || anyNA(names(patterns))) {
    stop_arg(fn, "patterns", "a non-empty named list of patterns (the names are the classes)",
             describe(patterns))
  }
  alignments <- lapply(names(patterns), function(label) {
    align_pattern(patterns[[label]], series, label = label, ...)
  })
  names(alignments) <- names(patterns)
  result <- classify_intervals(alignments, breaks, overlap = overlap, normalize = normalize)
  result$alignments <- alignments
  result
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

#' @export
print.zembrik_classification <- function(x, ...) {
  iv <- x$intervals
  cat(sprintf("Classification of %d intervals by %d classes (overlap %s%s)\n",
              nrow(iv), ncol(x$distances), format(x$overlap),
              if (x$normalize) ", distances per pattern observation" else ""))
  shown <- iv
  shown$class <- as.character(shown$class)
  shown$class[is.na(shown$class)] <- "(no match)"
  print(shown, row.names = FALSE)
  invisible(x)
}

#' @export
summary.zembrik_classification <- function(object, ...) {
  counts <- table(object$intervals$class, useNA = "ifany")
  structure(list(counts = counts, intervals = nrow(object$intervals),
                 distance = summary(object$intervals$distance)),
            class = "summary.zembrik_classification")
}

#' @export
print.summary.zembrik_classification <- function(x, ...) {
  cat(sprintf("%d intervals; intervals per class:\n", x$intervals))
  print(x$counts)
  cat("Distances of the winning matches:\n")
  print(x$distance)
  invisible(x)
}
