# The cost of one segment aligned whole, in R: the fallback of
# whole-interval mode where the native alignment cannot prove that a
# segment's cheapest path is whole, and the rule for two series compared
# whole where the native alignment does not prove its path whole.

# The cost of aligning a segment of a series whole with a pattern, for the
# segments where the native alignment's winning path does not begin at the
# segment's first observation (see whole_segment_distances()): the same
# cumulative cost, cell by cell and operation by operation, but with only
# the paths that pair the pattern's first observation with the segment's
# first, so that a path can neither enter the segment later nor begin in a
# cell that no path reaches. Cells are visited column by column, top to
# bottom, each updated through the step pattern as the native routine does
# it (the pattern sums formed in the order of the step elements, the first
# strictly cheapest candidate below the ceiling wins, NaN sums are skipped);
# the first column is the running sum of its local costs; cells that the
# time window masks hold the mask cost and no path passes them; a cell
# without a winner is unreached.
#
# `pattern` and `series` are native series matrices (day of year, then the
# attributes), `steps` the native step-pattern matrix, `weights` the native
# weight parameters. Returns the cumulative cost of the last cell, or Inf
# where no path reaches it.
whole_path_cost <- function(pattern, series, steps, weights, window) {
  n <- nrow(pattern)
  m <- nrow(series)
  local <- local_costs(pattern, series, weights)
  masked <- if (window) folded_days(pattern[, 1L], series[, 1L]) > weights[2L] else NULL
  cost <- matrix(Inf, n, m)
  sum <- 0
  for (i in seq_len(n)) {
    sum <- sum + local[i, 1L]
    cost[i, 1L] <- sum
  }
  if (m == 1L) return(if (is.finite(cost[n, 1L])) cost[n, 1L] else Inf)
  pattern_of <- steps[, 1L]
  row_offset <- steps[, 2L]
  column_offset <- steps[, 3L]
  weight <- as.double(steps[, 4L])
  opening <- steps[, 4L] == -1L
  count <- max(pattern_of)
  for (j in 2:m) {
    for (i in seq_len(n)) {
      if (!is.null(masked) && masked[i, j]) {
        cost[i, j] <- single_ceiling
        next
      }
      sums <- rep(NaN, count)
      for (e in seq_along(pattern_of)) {
        oi <- i - row_offset[e]
        oj <- j - column_offset[e]
        # Origins in the leading row (row 0) begin no path here.
        if (oj < 1L || oi < 0L) next
        v <- if (oi == 0L) Inf else if (oi == i && oj == j) local[i, j] else cost[oi, oj]
        p <- pattern_of[e]
        sums[p] <- if (opening[e]) v else weight[e] * v + sums[p]
      }
      best <- single_ceiling
      won <- FALSE
      for (e in seq_along(pattern_of)) {
        candidate <- sums[pattern_of[e]]
        if (!is.nan(candidate) && candidate < best) {
          best <- candidate
          won <- TRUE
        }
      }
      cost[i, j] <- if (won) best else Inf
    }
  }
  if (cost[n, m] < single_ceiling) cost[n, m] else Inf
}

# The local cost of every pattern row (rows) with every series row
# (columns): the Euclidean distance of their attributes plus the logistic
# weight of their folded elapsed days, summed in double and rounded once to
# single precision, in the order in which the native library forms them.
local_costs <- function(pattern, series, weights) {
  n <- nrow(pattern)
  m <- nrow(series)
  squares <- matrix(0, n, m)
  for (a in seq_len(ncol(pattern))[-1L]) {
    difference <- outer(pattern[, a], series[, a], `-`)
    squares <- squares + difference * difference
  }
  elapsed <- folded_days(pattern[, 1L], series[, 1L])
  z <- (elapsed - weights[2L]) * weights[1L]
  total <- 1 / (exp(z) + 1) + sqrt(squares)
  matrix(single_precision(total), n, m)
}

# The elapsed days of every pair of days of year, folded once into the
# 366-day cycle.
folded_days <- function(pattern_days, series_days) {
  elapsed <- outer(pattern_days, series_days, `-`)
  magnitude <- sqrt(elapsed * elapsed)
  far <- !is.na(magnitude) & magnitude > 183
  magnitude[far] <- abs(366 - magnitude[far])
  magnitude
}

# Doubles rounded to the nearest single-precision value (ties to even), and
# widened back.
single_precision <- function(x) {
  readBin(writeBin(as.double(x), raw(), size = 4L), "double", n = length(x), size = 4L)
}
