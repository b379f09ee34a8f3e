#' Align a pattern with a time series
#'
#' Finds every stretch of `series` where `pattern` matches, by time-weighted
#' dynamic time warping: the local cost of pairing a pattern observation with
#' a series observation is the Euclidean distance of their attributes plus
#' the logistic time weight `1 / (1 + exp(-steepness * (days - midpoint)))`
#' of the days between them, folded into the yearly cycle. A match may begin
#' and end at any observation of the series; each run of paths that share a
#' beginning yields one match, at its cheapest end.
#'
#' Dates are compared by their day of year, so a pattern dated in any year
#' matches a season in every year of the series; the dates returned are
#' those of the series.
#'
#' Observations of `series` with a missing attribute value (clouds, say) are
#' left out of the alignment; the positions returned are rows of `series` as
#' given. A match whose warping path pairs the whole pattern with a single
#' observation is degenerate and is left out of the matches.
#'
#' @param pattern,series Dated series: data frames with one Date column and
#'   numeric attribute columns, or numeric matrices whose first column is a
#'   day number counted from 1970-01-01 (`as.numeric()` of a Date) and whose
#'   further columns are attributes. The series must have every attribute of
#'   the pattern (matched by name; further columns are ignored). Dates must
#'   ascend strictly. The pattern needs at least two observations and no
#'   missing value.
#' @param steps A step pattern, see [step_pattern()]; by default
#'   `symmetric2`: diagonal steps weigh 2, horizontal and vertical steps 1.
#' @param steepness,midpoint The time weight: how steeply it rises (per day,
#'   at least 0) and the number of days at which it reaches 0.5 (at least 0).
#' @param window `TRUE` to forbid pairs more than `midpoint` days apart.
#' @param keep `TRUE` to keep the cost, direction and start matrices in the
#'   result (needed for `plot(x, type = "cost")`).
#' @param label An optional class label of the pattern, used by
#'   [classify_intervals()].
#' @return An object of class `zembrik_alignment`, a list with
#'   * `matches`: a data frame with one row per match: `match` (its number),
#'     `start` and `end` (rows of `series`), `start_date` and `end_date`
#'     (Dates, or day numbers if `series` came as a matrix) and `distance`
#'     (the cumulative cost at the end; the smaller, the better);
#'   * `paths`: the warping paths, see [warping_paths()];
#'   * `label`, `pattern`, `series` and `settings`: what went in;
#'   * `cost`, `direction`, `start` with `keep = TRUE`: the matrices, one
#'     column per observation left in the series and one row more than the
#'     pattern has (the leading row).
#' @examples
#' patterns <- build_patterns(crop_samples)
#' x <- align_pattern(patterns$soybean, crop_series, label = "soybean")
#' x
#' plot(x)
#' @export
align_pattern <- function(pattern, series, steps = symmetric2, steepness = 0.1,
                          midpoint = 50, window = FALSE, keep = FALSE, label = NULL) {
  fn <- "align_pattern"
  p <- as_dated_series(pattern, fn, "pattern")
  s <- as_dated_series(series, fn, "series")
  s <- match_attributes(p, s, fn)
  steps <- validate_step_pattern(steps, fn, "steps")
  steepness <- check_number(steepness, fn, "steepness", lower = 0)
  midpoint <- check_number(midpoint, fn, "midpoint", lower = 0)
  window <- check_flag(window, fn, "window")
  keep <- check_flag(keep, fn, "keep")
  if (!is.null(label)) label <- check_label(label, fn, "label")
  if (nrow(p$values) < 2L) stop_arg(fn, "pattern", "a series of at least two observations")
  if (anyNA(p$values)) stop_arg(fn, "pattern", "free of missing attribute values")

  observed <- which(stats::complete.cases(s$values))
  if (length(observed) == 0L) {
    stop_arg(fn, "series", "a series with at least one observation without missing values")
  }
  n <- nrow(p$values)
  m <- length(observed)
  if ((n + 1) * m > .Machine$integer.max) {
    stop(sprintf(paste("%s(): a pattern of %d and a series of %d observations need a cost",
                       "matrix of %.0f cells, more than R can pass to native code; split the series."),
                 fn, n, m, (n + 1) * m), call. = FALSE)
  }

  # The native weight falls with the days for a positive steepness: pass
  # its negative so that the cost grows with them.
  r <- fortran_twdtw(
    series = native_series_matrix(s$day[observed], s$values[observed, , drop = FALSE]),
    pattern = native_series_matrix(p$day, p$values),
    steps = unclass(steps), weights = c(-steepness, midpoint),
    window = as.integer(window))
  traced <- trace_matches(r$direction, r$start, r$cost, unclass(steps), r$ends,
                          leading_row = TRUE, fn = fn)
  new_alignment(traced, observed, s, p, label,
                settings = list(steps = steps, steepness = steepness, midpoint = midpoint,
                                window = window),
                internals = if (keep) r[c("cost", "direction", "start")])
}

#' Align from a local-cost matrix
#'
#' For local costs computed in any other way: accumulates a matrix of local
#' costs, one row per pattern observation and one column per series
#' observation, through a step pattern, and finds the matches and their
#' warping paths as [align_pattern()] does.
#'
#' @param cost A numeric matrix of local costs, finite and at least 0, with
#'   at least two rows. Their sum times the largest step weight must stay
#'   below 2^31, the ceiling above which cells stop accumulating: rescale
#'   larger costs.
#' @param steps A step pattern, see [step_pattern()].
#' @param open_begin `TRUE` (the default) to put a row of zeros on top, so
#'   that a match may begin at any column; `FALSE` to align the matrix as it
#'   is: row 1 is then the pattern's first row, accumulated from column 1, and
#'   every warping path begins at cell (1, 1).
#' @param keep `TRUE` to keep the cost, direction and start matrices.
#' @param label An optional class label.
#' @return An object of class `zembrik_alignment`, as [align_pattern()]
#'   returns, with positions as column numbers of `cost` and no dates.
#' @examples
#' set.seed(1)
#' cost <- matrix(runif(5 * 40), 5, 40)
#' cost[, 11:15] <- cost[, 11:15] / 10    # a cheap stretch
#' x <- align_local_cost(cost)
#' x$matches[which.min(x$matches$distance), ]
#' @export
align_local_cost <- function(cost, steps = symmetric2, open_begin = TRUE, keep = FALSE,
                             label = NULL) {
  fn <- "align_local_cost"
  if (!is.matrix(cost) || !is.numeric(cost)) stop_arg(fn, "cost", "a numeric matrix", describe(cost))
  if (nrow(cost) < 2L || ncol(cost) < 1L) {
    stop_arg(fn, "cost", "a matrix of at least two rows and one column",
             sprintf("%d x %d", nrow(cost), ncol(cost)))
  }
  if (anyNA(cost) || any(!is.finite(cost)) || any(cost < 0)) {
    stop_arg(fn, "cost", "finite and at least 0 everywhere")
  }
  steps <- validate_step_pattern(steps, fn, "steps")
  open_begin <- check_flag(open_begin, fn, "open_begin")
  keep <- check_flag(keep, fn, "keep")
  if (!is.null(label)) label <- check_label(label, fn, "label")
  heaviest <- max(1, unclass(steps)[, 4])
  if (sum(cost) * heaviest >= 2^31) {
    stop(sprintf(paste("%s(): the local costs sum to %g, which times the largest step weight %d",
                       "reaches 2^31, where cells stop accumulating; rescale `cost`."),
                 fn, sum(cost), heaviest), call. = FALSE)
  }
  rows <- nrow(cost) + as.integer(open_begin)
  if (as.double(rows) * ncol(cost) > .Machine$integer.max) {
    stop_arg(fn, "cost", "a matrix small enough to pass to native code")
  }
  local <- if (open_begin) rbind(0, cost) else cost
  storage.mode(local) <- "double"
  dimnames(local) <- NULL
  r <- fortran_computecost(local, unclass(steps))
  ends <- scan_match_ends(r$start[rows, ], r$cost[rows, ])
  traced <- trace_matches(r$direction, r$start, r$cost, unclass(steps), ends,
                          leading_row = open_begin, fn = fn)
  positions <- seq_len(ncol(cost))
  series <- list(day = NULL, values = NULL, dates = "none")
  new_alignment(traced, positions, series, pattern = list(values = NULL, rows = nrow(cost)),
                label, settings = list(steps = steps, open_begin = open_begin),
                internals = if (keep) r)
}

new_alignment <- function(traced, observed, series, pattern, label, settings, internals) {
  m <- unclass(traced$matches)
  start <- observed[m$start]
  end <- observed[m$end]
  columns <- list(match = m$match, start = start, end = end)
  if (!identical(series$dates, "none")) {
    columns$start_date <- as_caller_dates(series$day[start], series$dates)
    columns$end_date <- as_caller_dates(series$day[end], series$dates)
  }
  columns$distance <- m$distance
  matches <- new_frame(columns)
  p <- unclass(traced$paths)
  paths <- new_frame(list(match = p$match, pattern = p$pattern, series = observed[p$series]))
  structure(c(list(matches = matches, paths = paths, label = label,
                   pattern = pattern, series = series, observed = observed,
                   settings = settings),
              internals),
            class = "zembrik_alignment")
}

pattern_length <- function(x) {
  if (is.null(x$pattern$values)) x$pattern$rows else nrow(x$pattern$values)
}

#' Warping paths of matches
#'
#' @param x An alignment from [align_pattern()] or [align_local_cost()].
#' @param matches Numbers of the matches whose paths to return (the `match`
#'   column of `x$matches`); all by default.
#' @return A data frame with one row per cell of each warping path, in time
#'   order: `match`, `pattern` (the pattern's observation) and `series` (the
#'   series row it is paired with). The leading row of the cost matrix is
#'   not part of a path.
#' @examples
#' patterns <- build_patterns(crop_samples)
#' x <- align_pattern(patterns$maize, crop_series)
#' head(warping_paths(x, matches = 1))
#' @export
warping_paths <- function(x, matches = NULL) {
  fn <- "warping_paths"
  if (!inherits(x, "zembrik_alignment")) stop_arg(fn, "x", "an alignment from align_pattern()", describe(x))
  if (is.null(matches)) return(x$paths)
  known <- x$matches$match
  if (!is.numeric(matches) || anyNA(matches) || any(!matches %in% known)) {
    stop_arg(fn, "matches", sprintf("numbers of matches of `x` (1 to %d)", length(known)))
  }
  paths <- x$paths[x$paths$match %in% matches, , drop = FALSE]
  rownames(paths) <- NULL
  paths
}

#' @export
print.zembrik_alignment <- function(x, ...) {
  what <- if (is.null(x$label)) "a pattern" else sprintf("pattern \"%s\"", x$label)
  if (identical(x$series$dates, "none")) {
    cat(sprintf("Alignment of %s of %d rows with %d columns of local costs\n",
                what, pattern_length(x), length(x$observed)))
  } else {
    left_out <- nrow(x$series$values) - length(x$observed)
    cat(sprintf("Time-weighted alignment of %s of %d observations with a series of %d%s\n",
                what, pattern_length(x), nrow(x$series$values),
                if (left_out > 0) sprintf(" (%d with missing values left out)", left_out) else ""))
  }
  cat(sprintf("%d match%s", nrow(x$matches), if (nrow(x$matches) == 1L) "" else "es"))
  if (nrow(x$matches) > 0L) {
    cat(sprintf(", best distance %s\n", format(min(x$matches$distance), digits = 4)))
    shown <- x$matches[order(x$matches$distance), , drop = FALSE]
    print(utils::head(shown, 6L), row.names = FALSE)
    if (nrow(shown) > 6L) cat(sprintf("... and %d more\n", nrow(shown) - 6L))
  } else {
    cat("\n")
  }
  invisible(x)
}

#' @export
summary.zembrik_alignment <- function(object, ...) {
  structure(list(label = object$label, matches = nrow(object$matches),
                 pattern_length = pattern_length(object),
                 series_length = length(object$observed),
                 distance = if (nrow(object$matches) > 0L) summary(object$matches$distance),
                 path_length = if (nrow(object$paths) > 0L) summary(as.vector(table(object$paths$match)))),
            class = "summary.zembrik_alignment")
}

#' @export
print.summary.zembrik_alignment <- function(x, ...) {
  cat(sprintf("Alignment%s: pattern of %d, series of %d, %d matches\n",
              if (is.null(x$label)) "" else sprintf(" of \"%s\"", x$label),
              x$pattern_length, x$series_length, x$matches))
  if (!is.null(x$distance)) {
    cat("Distances:\n")
    print(x$distance)
    cat("Warping path lengths:\n")
    print(x$path_length)
  }
  invisible(x)
}
