# From match ends to matches: trace every warping path back, find where
# each one starts, and drop the degenerate ones.

# A data frame from a list of columns of one length, without the checks
# and copies of data.frame(): this runs once or more per alignment.
new_frame <- function(columns) {
  rows <- length(columns[[1L]])
  attr(columns, "row.names") <- if (rows > 0L) c(NA_integer_, -rows) else integer(0)
  class(columns) <- "data.frame"
  columns
}

empty_matches <- function() {
  new_frame(list(match = integer(0), start = integer(0), end = integer(0), distance = double(0)))
}

empty_paths <- function() {
  new_frame(list(match = integer(0), pattern = integer(0), series = integer(0)))
}

# One match end per run of equal nonzero starts in the last row, at the
# cheapest column of the run (the earliest among equal costs): the scan that
# the native alignment does itself, for cost matrices accumulated from a
# local-cost matrix.
scan_match_ends <- function(start_last, cost_last) {
  ends <- integer(length(start_last))
  count <- 0L
  run <- 0L
  for (j in seq_along(start_last)) {
    s <- start_last[j]
    if (s == 0L) next
    if (count == 0L || s != run) {
      count <- count + 1L
      ends[count] <- j
      run <- s
    } else if (isTRUE(cost_last[ends[count]] > cost_last[j])) {
      ends[count] <- j
    }
  }
  ends[seq_len(count)]
}

# `direction`, `start` and `cost` are N x m; every path is walked from row N
# back to row 1. With `leading_row`, row 1 is an added row of zeros and
# pattern row p is matrix row p + 1; without it, row 1 is the pattern's first
# row, accumulated from column 1, so every path begins at (1, 1).
trace_matches <- function(direction, start, cost, steps, ends, leading_row, fn) {
  N <- nrow(direction)
  if (length(ends) == 0L) return(list(matches = empty_matches(), paths = empty_paths(), ends = 0L))
  path_starts <- start[N, ends]
  # Each step moves at least one row or one column.
  bound <- 1 + sum(as.double(N) + ends - path_starts)
  if (bound > .Machine$integer.max) {
    abort(sprintf(paste("%s(): the warping paths of %d matches need %.0f cells, more than an",
                       "integer vector can hold; align a shorter stretch of the series."),
                 fn, length(ends), bound), "zembrik_error_size")
  }
  p <- fortran_tracepath(direction, steps, ends, as.integer(bound), fn = fn)
  last <- p$path_ends[-1L]
  if (any(p$rows[last] != 1L)) {
    abort(sprintf("%s(): a warping path stopped before the first row of the cost matrix.", fn),
          "zembrik_error_native", routine = "tracepath")
  }
  # Every path's positions at once, reversed into time order.
  lengths <- diff(p$path_ends)
  positions <- rep(p$path_ends[-1L], lengths) - sequence(lengths) + 1L
  match_of <- rep(seq_along(ends), lengths)
  rows <- p$rows[positions]
  columns <- p$columns[positions]
  if (leading_row) {
    keep <- rows > 1L
    match_of <- match_of[keep]
    rows <- rows[keep] - 1L
    columns <- columns[keep]
  } else {
    # Row 1 holds running sums from column 1: each path came along it.
    lead <- columns[!duplicated(match_of)] - 1L
    lead_match <- rep(seq_along(ends), lead)
    lead_columns <- sequence(lead)
    order_in <- order(c(lead_match, match_of), c(rep(0L, length(lead_match)), seq_along(match_of)))
    match_of <- c(lead_match, match_of)[order_in]
    rows <- c(rep(1L, length(lead_match)), rows)[order_in]
    columns <- c(lead_columns, columns)[order_in]
  }
  first <- columns[!duplicated(match_of)]
  # A path that pairs the whole pattern with one observation is no match.
  real <- which(first < ends)
  matches <- new_frame(list(match = seq_along(real), start = first[real], end = ends[real],
                          distance = cost[N, ends[real]]))
  kept <- match_of %in% real
  path_table <- new_frame(list(match = match(match_of[kept], real), pattern = rows[kept],
                             series = columns[kept]))
  list(matches = matches, paths = path_table, ends = length(ends))
}
