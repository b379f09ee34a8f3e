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
# per series. `cell` indexes the dates x series matrices, `date` the dates;
# `separator_at` gives the positions of the separator columns, and
# `date_count` the dates of the matrices. `date` and `cell` are the only
# vectors as long as the columns that the layout keeps: the series of a
# column is worked out where it is asked for (layout_series()), at match
# ends.
chain_layout <- function(observed, present, plan) {
  width <- if (plan$chained) plan$separator else 0L
  date_count <- nrow(observed)
  mask <- if (length(present) == ncol(observed)) observed else observed[, present, drop = FALSE]
  # which() walks the mask series by series, dates in order within each.
  extended <- if (width > 0L) rbind(mask, matrix(TRUE, width, length(present))) else mask
  rows <- date_count + width
  at <- which(extended) - 1L
  date <- at %% rows + 1L
  series_pos <- at %/% rows + 1L
  # Each series' separators close its run of columns.
  ends <- cumsum(colSums(mask) + width)
  separator_at <- as.vector(t(outer(ends - width, seq_len(width), "+")))
  date[separator_at] <- 1L
  cell <- date + (present[series_pos] - 1L) * date_count
  # A separator's cell is the chain's first observation, whose day is known
  # however the series are dated: chain_matrix() reads it and then sets the
  # separator.
  cell[separator_at] <- cell[1L]
  list(date = date, separator_at = separator_at, cell = cell, date_count = date_count,
       groups = if (plan$chained) list(seq_along(at)) else runs_of(series_pos))
}

# The series (column of the dates x series matrices) of the layout's
# columns `positions`.
layout_series <- function(layout, positions) {
  (layout$cell[positions] - 1L) %/% layout$date_count + 1L
}

# The positions of each run of equal values of `x`, a vector in ascending
# order.
runs_of <- function(x) {
  if (length(x) == 0L) return(list())
  first <- which(c(TRUE, x[-1L] != x[-length(x)]))
  last <- c(first[-1L] - 1L, length(x))
  mapply(seq.int, first, last, SIMPLIFY = FALSE)
}

# The native series matrix of a chain: days of year, then the attributes;
# separator columns hold infinite attributes, so infinite local costs.
# `doy_of(cell, date)` gives the day of year of observations. Every column
# is read from its cell (a separator's is an observation's) and the
# separators then set; the columns are joined in one allocation, as
# assignments to a matrix's columns would each make an index of its rows.
chain_matrix <- function(values, layout, doy_of) {
  separators <- layout$separator_at
  doy <- doy_of(layout$cell, layout$date)
  doy[separators] <- 1
  columns <- lapply(values, function(v) {
    x <- v[layout$cell]
    x[separators] <- Inf
    x
  })
  native <- do.call(c, c(list(doy), columns))
  dim(native) <- c(length(layout$cell), length(values) + 1L)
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
