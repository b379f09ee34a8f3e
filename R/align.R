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
#' given, also when its dates were not in order. A match whose warping path
#' pairs the whole pattern with a single observation is degenerate and is
#' left out of the matches; when every match is degenerate, a warning says
#' so, most often because series and pattern are on different scales.
#'
#' The attributes of pattern and series must be on one scale: when the
#' typical magnitudes of an attribute differ tenfold or more (values stored
#' as integers, percent against fractions), a warning names it.
#'
#' @param pattern,series Dated series: data frames with a Date column and
#'   numeric attribute columns, numeric matrices whose first column is a day
#'   number counted from 1970-01-01 (`as.numeric()` of a Date) and whose
#'   further columns are attributes, `ts` objects, or `zoo`/`xts` objects.
#'   The series must have every attribute of the pattern (matched by name;
#'   further columns are ignored). Dates must be distinct. The pattern needs
#'   at least two observations and no missing value.
#' @param steps A step pattern, see [step_pattern()]; by default
#'   `symmetric2`: diagonal steps weigh 2, horizontal and vertical steps 1.
#' @param steepness,midpoint The time weight: how steeply it rises (per day,
#'   at least 0) and the number of days at which it reaches 0.5 (at least 0).
#' @param window `TRUE` to forbid pairs more than `midpoint` days apart.
#' @param keep `TRUE` to keep the cost, direction and start matrices in the
#'   result (needed for `plot(x, type = "cost")`).
#' @param label An optional class label of the pattern, used by
#'   [classify_intervals()].
#' @param date_column For data frames with several Date columns, the name of
#'   the one that dates the observations.
#' @return An object of class `zembrik_series_alignment` (a kind of
#'   `zembrik_alignment`), a list with
#'   * `matches`: a data frame with one row per match: `match` (its number),
#'     `start` and `end` (rows of `series`), `start_date` and `end_date`
#'     (Dates, or day numbers if `series` came as a matrix) and `distance`
#'     (the cumulative cost at the end; the smaller, the better);
#'   * `paths`: the warping paths, see [warping_paths()];
#'   * `label`, `pattern` (the pattern's dates and values), `settings`;
#'   * `series_length`, `observed` (the rows of `series` that were aligned)
#'     and `day` (the day number of every row of `series`): the series'
#'     values are not kept, so the result stays small;
#'   * `cost`, `direction`, `start` with `keep = TRUE`: the matrices, one
#'     column per observation left in the series and one row more than the
#'     pattern has (the leading row).
#' @seealso [print.zembrik_alignment()] for printing and summaries,
#'   [plot.zembrik_alignment()] for pictures.
#' @examples
#' patterns <- build_patterns(crop_samples)
#' x <- align_pattern(patterns$soybean, crop_series, label = "soybean")
#' x
#' plot(x, series = crop_series)
#' @export
align_pattern <- function(pattern, series, steps = symmetric2, steepness = 0.1,
                          midpoint = 50, window = FALSE, keep = FALSE, label = NULL,
                          date_column = NULL) {
  fn <- "align_pattern"
  p <- as_pattern_series(pattern, fn)
  s <- as_dated_series(series, fn, "series", date_column = date_column)
  settings <- alignment_settings(steps, steepness, midpoint, window, fn)
  keep <- check_flag(keep, fn, "keep")
  if (!is.null(label)) label <- check_label(label, fn, "label")
  s <- match_attributes(p, s, fn)
  observed <- observed_rows(s, fn)
  check_scale(p$values, s$values[observed, , drop = FALSE], fn,
              heaviest = max(1L, settings$native_steps[, 4L]))
  x <- align_dated(p, s, observed, settings, keep, label, fn)
  if (x$degenerate > 0L) warn_degenerate(x$degenerate, p$values, s$values[observed, , drop = FALSE], fn)
  x$degenerate <- NULL
  x
}

# The rows of a series without missing values: the ones that are aligned.
observed_rows <- function(s, fn) {
  observed <- which(stats::complete.cases(s$values))
  if (length(observed) == 0L) {
    stop_arg(fn, "series", "a series with at least one observation without missing values")
  }
  observed
}

# The alignment of a checked pattern with a checked series (its attributes
# in the pattern's order, `observed` its rows without missing values). The
# result's `degenerate` counts the match ends when every one of them was
# degenerate, 0 otherwise.
align_dated <- function(p, s, observed, settings, keep, label, fn) {
  check_cost_matrix_size(nrow(p$values), length(observed), fn)
  r <- fortran_twdtw(
    series = native_series_matrix(s$day[observed], s$values[observed, , drop = FALSE]),
    pattern = native_series_matrix(p$day, p$values),
    steps = settings$native_steps, weights = settings$weights, window = settings$window, fn = fn)
  alignment_from_native(r, p, s, observed, settings, keep, label, fn)
}

# The alignment object of a native alignment `r` (its cost, direction and
# start matrices and its match ends) of the pattern `p` with the rows
# `observed` of the series `s`: every match traced back to its path.
alignment_from_native <- function(r, p, s, observed, settings, keep, label, fn) {
  traced <- trace_matches(r$direction, r$start, r$cost, settings$native_steps, r$ends,
                          leading_row = TRUE, fn = fn)
  # Positions in the sorted, cloud-free series back to rows of the input.
  input_row <- s$rows[observed]
  day <- numeric(length(s$rows))
  day[s$rows] <- s$day
  matches <- traced$matches
  matches$start <- input_row[matches$start]
  matches$end <- input_row[matches$end]
  paths <- traced$paths
  paths$series <- input_row[paths$series]
  new_series_alignment(
    matches = dated_matches(matches, day, s$dates), paths = paths, label = label,
    pattern = p, day = day, date_form = s$dates, observed = input_row,
    settings = settings[c("steps", "steepness", "midpoint", "window")],
    internals = c(if (keep) r[c("cost", "direction", "start")],
                  list(degenerate = if (nrow(matches) == 0L) traced$ends else 0L)))
}

# The checked settings of a time-weighted alignment, with what the native
# call takes: the integer step matrix, the weight parameters and the window
# flag. The native weight falls with the days for a positive steepness, so
# its negative is passed to make the cost grow with them.
alignment_settings <- function(steps, steepness, midpoint, window, fn) {
  step_matrix <- check_step_pattern(steps, fn, "steps")
  steepness <- check_number(steepness, fn, "steepness", lower = 0)
  midpoint <- check_number(midpoint, fn, "midpoint", lower = 0)
  window <- check_flag(window, fn, "window")
  list(steps = new_step_pattern(step_matrix), steepness = steepness, midpoint = midpoint,
       window = window, native_steps = step_matrix, weights = c(-steepness, midpoint))
}

# A pattern: a dated series of at least two observations without gaps.
as_pattern_series <- function(pattern, fn, arg = "pattern") {
  p <- as_dated_series(pattern, fn, arg)
  if (nrow(p$values) < 2L) stop_arg(fn, arg, "a series of at least two observations")
  if (anyNA(p$values)) stop_arg(fn, arg, "free of missing attribute values")
  p
}

check_cost_matrix_size <- function(n, m, fn) {
  if ((n + 1) * m > .Machine$integer.max) {
    abort(sprintf(paste("%s(): a pattern of %d and a series of %d observations need a cost",
                       "matrix of %.0f cells, more than R can pass to native code; split the series."),
                 fn, n, m, (n + 1) * m), "zembrik_error_size")
  }
}

# When the series has match ends but every one of them pairs the whole
# pattern with a single observation, the alignment found nothing real: say
# so, with the likely cause.
warn_degenerate <- function(ends, pattern_values, series_values, fn, which = NULL) {
  hint <- scale_hint(scale_mismatch(pattern_values, series_values))
  what <- if (is.null(which)) sprintf("all %d matches", ends)
          else sprintf("all matches of the patterns %s", paste(which, collapse = ", "))
  warn(sprintf(paste("%s(): %s paired the whole pattern with a single observation",
                     "and were dropped, so no match was found. %s"),
               fn, what,
               if (!nzchar(hint)) paste("The series may be far from the pattern everywhere;",
                                        "check that both hold the same attributes on the same scale.")
               else paste0("Likely cause: ", hint)),
       "zembrik_warning_degenerate")
}

# Start and end dates of matches, from the day numbers of the series' rows.
dated_matches <- function(matches, day, date_form) {
  new_frame(list(match = matches$match, start = matches$start, end = matches$end,
                 start_date = as_caller_dates(day[matches$start], date_form),
                 end_date = as_caller_dates(day[matches$end], date_form),
                 distance = matches$distance))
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
#' @return An object of class `zembrik_cost_alignment` (a kind of
#'   `zembrik_alignment`), with `matches` and `paths` as [align_pattern()]
#'   returns them, positions being column numbers of `cost`, and no dates.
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
  step_matrix <- check_step_pattern(steps, fn, "steps")
  open_begin <- check_flag(open_begin, fn, "open_begin")
  keep <- check_flag(keep, fn, "keep")
  if (!is.null(label)) label <- check_label(label, fn, "label")
  heaviest <- max(1, step_matrix[, 4])
  if (sum(cost) * heaviest >= 2^31) {
    abort(sprintf(paste("%s(): the local costs sum to %g, which times the largest step weight %d",
                       "reaches 2^31, where cells stop accumulating; rescale `cost`."),
                 fn, sum(cost), heaviest), "zembrik_error_argument", fn = fn, argument = "cost")
  }
  rows <- nrow(cost) + as.integer(open_begin)
  if (as.double(rows) * ncol(cost) > .Machine$integer.max) {
    stop_arg(fn, "cost", "a matrix small enough to pass to native code")
  }
  local <- if (open_begin) rbind(0, cost) else cost
  storage.mode(local) <- "double"
  dimnames(local) <- NULL
  r <- fortran_computecost(local, step_matrix, fn = fn)
  ends <- scan_match_ends(r$start[rows, ], r$cost[rows, ])
  traced <- trace_matches(r$direction, r$start, r$cost, step_matrix, ends,
                          leading_row = open_begin, fn = fn)
  new_cost_alignment(
    matches = traced$matches, paths = traced$paths, label = label,
    pattern_length = nrow(cost), series_length = ncol(cost),
    settings = list(steps = new_step_pattern(step_matrix), open_begin = open_begin),
    internals = if (keep) r)
}
