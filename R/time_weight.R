# The time weight that the samples of a set of patterns call for. The
# logistic time weight tells how many days apart a pattern's observation
# and a series' observation may lie before the pairing costs much. A fixed
# 50 days lets a narrow season be warped onto a broad one, or an early
# season of one crop onto the late season of another, almost for free when
# the crops' seasons lie a few weeks apart. The samples say how far the
# seasons of one class wander: each sample series is moved in time to
# where it fits its class's pattern best, and the spread of these shifts
# sets the weight.

# The largest shift, in days either way, tried for a sample series: seasons
# of one crop move by weeks; a class whose series lie months apart holds
# several seasons and wants variants (see season_groups()).
timing_max_shift <- 60L

# The share of the series whose shift the spread covers.
timing_quantile <- 0.9

# The weight at the spread: a season shifted as far as the samples' own
# seasons are costs little; at twice the spread the weight is 0.5.
timing_weight_at_spread <- 0.05

# The shift, in whole days, by which each sample series of `s` (a read
# samples table of one pattern, with ids) fits best the smoothed curves
# `curves` (one column per attribute, one row per day 0 to 365 of the
# cycle that begins on day of year `from`): the shift whose mean squared
# difference of the series' values from the curves is least, the smallest
# shift among equals, and minus the median of them all, so that the shifts
# measure how the series spread rather than where the pattern lies. NA for
# a series without a value.
sample_shifts <- function(s, curves, from) {
  ids <- unique(s$id)
  series <- match(s$id, ids)
  offset <- round((day_of_year(s$day) - from) %% 366)
  shifts <- c(0L, rbind(-seq_len(timing_max_shift), seq_len(timing_max_shift)))
  # The curves laid out over the cycle's days from -timing_max_shift to
  # 365 + timing_max_shift, so that a shifted day needs no modulo: row k
  # holds day (k - timing_max_shift - 1) of the cycle, wrapped.
  wrap <- (seq_len(366L + 2L * timing_max_shift) - timing_max_shift - 1L) %% 366L + 1L
  extended <- curves[wrap, , drop = FALSE]
  # The squared differences of every observation from the curves at every
  # shift, summed per series: a series x shifts matrix of sums, in chunks
  # of whole series that keep the rows x shifts matrices small. The curves
  # cover every day, so the observations that count are a series' values
  # whatever the shift.
  sums <- matrix(0, length(ids), length(shifts))
  counts <- as.vector(rowsum(as.double(rowSums(!is.na(s$values))), series, reorder = TRUE))
  chunk <- (series - 1L) %/% max(1L, shift_chunk_rows %/% max(1L, max(tabulate(series))))
  for (rows in split(seq_along(series), chunk)) {
    at <- outer(offset[rows] + timing_max_shift + 1, shifts, `+`)
    mine <- sort(unique(series[rows]))
    for (a in seq_len(ncol(s$values))) {
      squared <- (s$values[rows, a] - extended[at, a])^2
      sums[mine, ] <- sums[mine, ] + rowsum(matrix(squared, length(rows)), series[rows], reorder = TRUE,
                                            na.rm = TRUE)
    }
  }
  cost <- sums / counts
  found <- as.double(shifts[max.col(-cost, ties.method = "first")])
  found[counts == 0] <- NA_real_
  found - stats::median(found, na.rm = TRUE)
}

# The number of observation rows whose shifts sample_shifts() weighs at
# once.
shift_chunk_rows <- 20000L

# The time weight of a set of shifts (of every pattern's series, pooled):
# the spread is the 90th percentile of their sizes, at least half the
# patterns' step (timing finer than that the patterns cannot show); the
# weight is 0.05 at the spread and 0.5 at twice the spread. NULL without
# shifts.
timing_time_weight <- function(shifts, step) {
  shifts <- shifts[!is.na(shifts)]
  if (length(shifts) == 0L) return(NULL)
  spread <- max(step / 2, unname(stats::quantile(abs(shifts), timing_quantile)))
  list(spread = spread,
       steepness = log(1 / timing_weight_at_spread - 1) / spread,
       midpoint = 2 * spread)
}

# The time weight for a classification: `steepness` and `midpoint` as
# given, each one that is NULL taken from the patterns' samples (the
# attribute "time_weight" that build_patterns() sets) or, for patterns
# without one, 0.1 and 50.
resolve_time_weight <- function(patterns, steepness, midpoint) {
  own <- attr(patterns, "time_weight", exact = TRUE)
  ok <- is.list(own) && is.numeric(own$steepness) && is.numeric(own$midpoint) &&
    length(own$steepness) == 1L && length(own$midpoint) == 1L
  list(steepness = steepness %||% (if (ok) own$steepness else 0.1),
       midpoint = midpoint %||% (if (ok) own$midpoint else 50))
}
