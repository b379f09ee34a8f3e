# Series laid end to end: the columns of one native alignment for a block
# of series, and the native series matrix of those columns. Series are
# laid end to end in one alignment, each followed by separator columns
# whose attributes are +Inf and whose leading-row cost is +Inf: no warping
# path can pass through them, so every series aligns exactly as it would
# alone, where chains_exactly() says that this holds for the plan's step
# pattern and window. Otherwise every series is a group of columns of its
# own, with a native call each.

# The columns of the alignments of a block: for a chain, every present
# series' observed dates followed by separator columns; otherwise one group
# per series. `cell` indexes the dates x series matrices, `date` the dates.
chain_layout <- function(observed, present, plan) {
  width <- if (plan$chained) plan$separator else 0L
  date_count <- nrow(observed)
  # which() walks the mask series by series, dates in order within each.
  extended <- observed[, present, drop = FALSE]
  if (width > 0L) extended <- rbind(extended, matrix(TRUE, width, length(present)))
  at <- which(extended) - 1L
  date <- at %% (date_count + width) + 1L
  series_pos <- at %/% (date_count + width) + 1L
  separator <- date > date_count
  date[separator] <- 1L
  cell_series <- present[series_pos]
  list(cell_series = cell_series, date = date, separator = separator,
       cell = date + (cell_series - 1L) * date_count, leading = separator_leading_row(separator),
       groups = if (plan$chained) list(seq_along(at)) else runs_of(series_pos))
}

# The positions of each run of equal values of `x`, a vector in ascending
# order.
runs_of <- function(x) {
  if (length(x) == 0L) return(list())
  first <- which(c(TRUE, x[-1L] != x[-length(x)]))
  last <- c(first[-1L] - 1L, length(x))
  mapply(seq.int, first, last, SIMPLIFY = FALSE)
}

# The leading row of a chain: 0 where a path may begin, +Inf in separators.
separator_leading_row <- function(separator) {
  leading <- numeric(length(separator))
  leading[separator] <- Inf
  leading
}

# The native series matrix of a chain: days of year, then the attributes;
# separator columns hold infinite attributes, so infinite local costs.
# `doy_of(cell, date)` gives the day of year of observations.
chain_matrix <- function(values, layout, doy_of) {
  real <- which(!layout$separator)
  native <- matrix(Inf, length(layout$cell), length(values) + 1L)
  native[, 1L] <- 1
  cell <- layout$cell[real]
  native[real, 1L] <- doy_of(cell, layout$date[real])
  for (a in seq_along(values)) native[real, a + 1L] <- values[[a]][cell]
  native
}

# Positions of the elements of consecutive groups when `width` separator
# columns follow each group, and the group of every position.
lay_out_groups <- function(group, width) {
  rank <- cumsum(!duplicated(group))
  position <- seq_along(group) + width * (rank - 1L)
  count <- max(c(0L, rank))
  size <- length(group) + width * count
  owner <- integer(size)
  owner[position] <- rank
  # Separators belong to the group before them.
  if (width > 0L && size > 0L) owner <- cummax(owner)
  list(position = position, size = size, group = owner)
}

# The position of the last element of each of `count` consecutive runs
# numbered 1..count.
count_last <- function(group, count) {
  match(seq_len(count), group) + tabulate(group, count) - 1L
}
