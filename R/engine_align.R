# The alignment of a block of series: the fixed work (patterns, step
# pattern, breaks) is in the plan; each block of series then costs one
# native alignment per pattern, one trace back per pattern and one
# best-match call per few series.
#
# Series are laid end to end in one alignment, each followed by separator
# columns whose attributes are +Inf and whose leading-row cost is +Inf: no
# warping path can pass through them, so every series aligns exactly as it
# would alone, where chains_exactly() says that this holds for the plan's
# step pattern and window. Otherwise every series gets a native call of
# its own.

# Classifies a block of series. `values` is a list with one matrix per
# attribute of the plan, in its order, each of dates x series (one column
# per series, missing values as NA); `day` holds their day numbers: one
# vector shared by every series (ascending, distinct), or a matrix of dates
# x series with each series' own (NA where a series has fewer dates).
# Returns matrices of series x intervals: `class` (numbers of the plan's
# classes), `distance` and `reason` (numbers of `reason_levels`), and
# `degenerate`, the series whose every match paired the whole pattern with
# a single observation.
classify_values <- function(values, day, plan, details = FALSE) {
  series_count <- ncol(values[[1L]])
  intervals <- length(plan$breaks) - 1L
  out <- list(class = matrix(NA_integer_, series_count, intervals),
              distance = matrix(NA_real_, series_count, intervals),
              reason = matrix(NA_integer_, series_count, intervals),
              degenerate = integer(0))
  if (series_count == 0L) return(out)
  shared_days <- !is.matrix(day)
  observed <- !is.na(values[[1L]])
  for (v in values[-1L]) observed <- observed & !is.na(v)
  if (!shared_days) observed <- observed & !is.na(day)
  counts <- colSums(observed)
  out$reason[counts == 0L, ] <- reason_no_data
  present <- which(counts > 0L)
  if (length(present) == 0L) return(out)

  day_of <- function(cell, date) if (shared_days) day[date] else day[cell]
  if (plan$mode == "interval") {
    return(classify_whole_intervals(values, day_of, observed, present, plan, out, details))
  }
  layout <- chain_layout(observed, present, plan)
  day_of_cell <- chain_days(layout, day_of)
  native <- chain_matrix(values, layout, day_of_cell)
  found <- chain_matches(native, layout, plan)
  sizes <- vapply(found, function(f) length(f$series), integer(1))
  column <- function(name) unlist(lapply(found, `[[`, name), use.names = FALSE)
  matches <- list(series = column("series"), pattern = rep(seq_along(found), sizes),
                  start = column("start"), end = column("end"), distance = column("distance"))
  degenerate <- unique(column("degenerate"))
  start_day <- floor(day_of_cell[matches$start])
  end_day <- ceiling(day_of_cell[matches$end])
  if (any(abs(c(start_day, end_day)) > .Machine$integer.max %/% 2L)) {
    abort("the dates of the series lie beyond the integer range of days.", "zembrik_error_input")
  }
  # Per series, matches stay in the order of the patterns and, within a
  # pattern, of their ends, as a classification of the series alone has them.
  order_in <- order(matches$series, method = "radix")
  spans <- cbind(as.integer(start_day), as.integer(end_day))[order_in, , drop = FALSE]
  distance <- matches$distance[order_in]
  pattern <- matches$pattern[order_in]
  per_series <- tabulate(matches$series, series_count)
  last <- cumsum(per_series)
  first <- last - per_series + 1L
  # A present series without matches has none in any interval.
  out$reason[present[per_series[present] == 0L], ] <- reason_no_match
  with_matches <- which(per_series > 0L)
  groups <- match_groups(spans, plan$breaks, length(with_matches))
  if (is.null(groups)) {
    for (s in with_matches) {
      rows <- first[s]:last[s]
      decided <- decide_from_matches(spans[rows, , drop = FALSE], distance[rows], pattern[rows], plan)
      out$class[s, ] <- decided$class
      out$distance[s, ] <- decided$distance
      out$reason[s, ] <- decided$reason
    }
  } else {
    decided <- decide_grouped(spans, distance, pattern, with_matches, first, last, groups, plan)
    out$class[with_matches, ] <- decided$class
    out$distance[with_matches, ] <- decided$distance
    out$reason[with_matches, ] <- decided$reason
  }
  out$degenerate <- setdiff(degenerate, matches$series)
  unclassified <- which(is.na(out$class) & out$reason == reason_no_match, arr.ind = TRUE)
  if (nrow(unclassified) > 0L) {
    empty <- no_observation_in_interval(observed, day, unclassified, plan$breaks)
    out$reason[unclassified[empty, , drop = FALSE]] <- reason_no_observations
  }
  out
}

# The day number of every column of a chain, NA in separators.
chain_days <- function(layout, day_of) {
  real <- !layout$separator
  day_of_cell <- rep(NA_real_, length(layout$cell))
  day_of_cell[real] <- day_of(layout$cell[real], layout$date[real])
  day_of_cell
}

# The native series matrix of a chain: days of year, then the attributes;
# separator columns hold infinite attributes, so infinite local costs.
chain_matrix <- function(values, layout, day_of_cell) {
  real <- !layout$separator
  native <- matrix(Inf, length(layout$cell), length(values) + 1L)
  native[, 1L] <- 1
  native[real, 1L] <- calendar_day_of_year(day_of_cell[real])
  cell <- layout$cell[real]
  for (a in seq_along(values)) native[real, a + 1L] <- values[[a]][cell]
  native
}

# Whole-interval mode: each interval's observations aligned whole with each
# pattern, from the interval's first observation to its last, the distance
# divided by the lengths of both.
# With `details`, the result's `segments` holds each segment's series,
# interval, first and last date (rows of `values`) and its distance to
# every pattern (a matrix of segments x patterns).
classify_whole_intervals <- function(values, day_of, observed, present, plan, out, details = FALSE) {
  layout <- segment_layout(observed, present, day_of, plan)
  if (length(layout$cell) == 0L) {
    out$reason[present, ] <- reason_no_observations
    if (details) {
      out$segments <- list(series = integer(0), interval = integer(0), first = integer(0),
                           last = integer(0), distances = matrix(Inf, 0L, length(plan$labels)))
    }
    return(out)
  }
  native <- chain_matrix(values, layout, chain_days(layout, day_of))
  distances <- whole_segment_distances(native, layout, plan)
  # Intervals without observations keep their reason. A segment is one
  # series in one interval, and each interval is decided on its own row.
  out$reason[present, ] <- reason_no_observations
  resampled <- if (!is.null(plan$resample_days)) {
    segment_values(values, day_of, layout, plan, plan$resample_days)
  }
  decided <- decide_segments(distances, plan, resampled)
  at <- cbind(layout$segment_series, layout$segment_interval)
  out$class[at] <- decided$class
  out$distance[at] <- decided$distance
  out$reason[at] <- decided$reason
  if (details) {
    out$segments <- list(series = layout$segment_series, interval = layout$segment_interval,
                         first = layout$date[layout$segment_first],
                         last = layout$date[layout$segment_last], distances = distances,
                         values = resampled)
  }
  out
}

# Segments of whole-interval mode: the observations of each series in each
# interval (from its break to the next, the next one excluded), laid end to
# end with separators where a chain aligns each exactly as alone.
segment_layout <- function(observed, present, day_of, plan) {
  cells <- which(observed[, present, drop = FALSE]) - 1L
  date <- cells %% nrow(observed) + 1L
  cell_series <- present[cells %/% nrow(observed) + 1L]
  cell <- date + (cell_series - 1L) * nrow(observed)
  interval <- findInterval(day_of(cell, date), plan$breaks)
  inside <- interval >= 1L & interval < length(plan$breaks)
  cell <- cell[inside]
  date <- date[inside]
  cell_series <- cell_series[inside]
  interval <- interval[inside]
  segment <- cumsum(c(TRUE, diff(cell_series) != 0L | diff(interval) != 0L))
  if (length(cell) == 0L) segment <- integer(0)
  first_of_segment <- !duplicated(segment)
  laid <- lay_out_groups(segment, if (plan$chained) plan$separator else 0L)
  size <- laid$size
  full_cell <- integer(size)
  full_date <- rep(1L, size)
  separator <- rep(TRUE, size)
  leading <- rep(Inf, size)
  full_cell[laid$position] <- cell
  full_date[laid$position] <- date
  separator[laid$position] <- FALSE
  leading[laid$position[first_of_segment]] <- 0
  last_of_segment <- laid$position[!duplicated(segment, fromLast = TRUE)]
  list(cell = full_cell, date = full_date, separator = separator, leading = leading,
       segment_series = cell_series[first_of_segment], segment_interval = interval[first_of_segment],
       segment_length = tabulate(segment, max(c(0L, segment))),
       segment_first = laid$position[first_of_segment], segment_last = last_of_segment,
       observation_cell = cell, observation_date = date, observation_segment = segment,
       groups = if (plan$chained) list(seq_len(size)) else runs_of(laid$group))
}

# The values of every segment (rows) on fixed days of the year
# (`days_of_year`), each on the first day of the interval that falls on
# it, for each attribute in turn (columns: the days of the first
# attribute, then of the next): linear between the observations around
# each day, the nearest observation's value before the first and after the
# last. Days of the year, not of the interval, so that one season reads
# alike in intervals that begin on other days.
segment_values <- function(values, day_of, layout, plan, days_of_year) {
  segment <- layout$observation_segment
  count <- length(layout$segment_interval)
  start <- plan$breaks[layout$segment_interval]
  after <- day_of(layout$observation_cell, layout$observation_date) - start[segment]
  offsets <- outer(calendar_day_of_year(start), days_of_year, function(from, to) (to - from) %% 365)
  # One sorted key for all segments: a segment's days lie in a band of
  # their own.
  width <- max(c(after, offsets)) - min(c(0, after)) + 2
  key <- segment * width + after
  query_segment <- rep(seq_len(count), each = length(days_of_year))
  query <- query_segment * width + as.vector(t(offsets))
  first <- match(seq_len(count), segment)
  last <- count_last(segment, count)
  left <- pmax(findInterval(query, key), first[query_segment])
  right <- pmin(left + 1L, last[query_segment])
  before <- query < key[first[query_segment]]
  left[before] <- right[before] <- first[query_segment][before]
  span <- key[right] - key[left]
  share <- ifelse(span > 0, (query - key[left]) / span, 0)
  out <- lapply(values, function(v) {
    observed <- v[layout$observation_cell]
    at <- observed[left] + (observed[right] - observed[left]) * share
    matrix(at, count, length(days_of_year), byrow = TRUE)
  })
  do.call(cbind, out)
}

# The position of the last element of each of `count` consecutive runs
# numbered 1..count.
count_last <- function(group, count) {
  match(seq_len(count), group) + tabulate(group, count) - 1L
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

# The whole-interval distances of every segment (rows) to every pattern
# (columns); the patterns of one length aligned from the same initial
# matrices.
#
# A segment's distance is that of its cheapest warping path from its first
# observation (paired with the pattern's first) to its last (with the
# pattern's last), divided by the lengths of both: Inf where no such path
# exists. The native alignment with a leading row of 0 above the segment's
# first column and +Inf elsewhere finds it wherever the path that wins the
# segment's last cell starts there and enters the segment in that column:
# then that path is the cheapest of those that do. Where the winner entered
# by a step from the leading row into a later column, began in a cell that
# no path reached (which keeps its local cost), or the last cell is masked
# by the time window, the segment is aligned again by whole_path_cost(),
# which admits only paths from the first observation.
whole_segment_distances <- function(native, layout, plan) {
  if (plan$chained) return(whole_chain_distances(native, layout, plan))
  patterns <- plan$native_patterns
  pattern_rows <- vapply(patterns, nrow, integer(1))
  distances <- matrix(Inf, length(layout$segment_last), length(patterns))
  whole <- length(layout$groups) == 1L
  for (columns in layout$groups) {
    series_matrix <- if (whole) native else native[columns, , drop = FALSE]
    in_group <- if (whole) seq_along(layout$segment_last)
                else which(layout$segment_last %in% columns)
    first <- match(layout$segment_first[in_group], columns)
    last <- match(layout$segment_last[in_group], columns)
    initial <- native_initial_per_pattern(pattern_rows, length(columns), layout$leading[columns])
    for (p in seq_along(patterns)) {
      n <- pattern_rows[p]
      r <- fortran_twdtw(series = series_matrix, pattern = patterns[[p]], steps = plan$steps,
                         weights = plan$settings$weights, window = as.integer(plan$settings$window),
                         initial = initial[[p]])
      found <- whole_path_found(r, n, first, last, plan$steps)
      distances[in_group[found], p] <- r$cost[n + 1L, last[found]] /
        (n + layout$segment_length[in_group[found]])
      for (s in which(!found)) {
        rows <- first[s]:last[s]
        cost <- whole_path_cost(patterns[[p]], series_matrix[rows, , drop = FALSE], plan$steps,
                                plan$settings$weights, plan$settings$window)
        distances[in_group[s], p] <- cost / (n + length(rows))
      }
    }
  }
  distances
}

# whole_segment_distances() for a chain, where every path of the native
# alignment is a whole path unless it says otherwise. The leading row is
# +Inf throughout, and one separator column goes before the chain, so that
# no segment begins in the first column: the first cell of a segment
# (first pattern row, its first observation) then has no candidate below
# the ceiling and keeps its local cost, which is the cost of a path that
# begins there, and its start, which the initial start matrix sets to its
# own column. Every other path of the segment must grow out of that cell:
# no step leaves the leading row, none reaches over the separators, and a
# cell that no path reaches keeps the start 0 of the initial matrix, as
# does a path that grows out of it. With a chain's step pattern the
# segment's first column is the running sum of its local costs, as in
# whole_path_cost(). So where the last cell's start is the segment's first
# column, its cost is that of the cheapest whole path: the native
# alignment's winner at each cell of that path is the cheapest candidate,
# and it grew from the segment's first cell. Elsewhere (a last cell whose
# winner grew from an unreached cell, or that no path reached),
# whole_path_cost() aligns the segment again.
whole_chain_distances <- function(native, layout, plan) {
  patterns <- plan$native_patterns
  pattern_rows <- vapply(patterns, nrow, integer(1))
  series_matrix <- rbind(c(1, rep(Inf, ncol(native) - 1L)), native)
  m <- nrow(series_matrix)
  first <- layout$segment_first + 1L
  last <- layout$segment_last + 1L
  lengths <- unique(pattern_rows)
  shared <- lapply(lengths, function(n) {
    initial <- native_initial(n, m, leading = rep(Inf, m))
    initial$start <- initial$zero
    initial$start[cbind(2L, first)] <- first
    initial
  })
  initial <- shared[match(pattern_rows, lengths)]
  distances <- matrix(Inf, length(last), length(patterns))
  for (p in seq_along(patterns)) {
    n <- pattern_rows[p]
    r <- fortran_twdtw(series = series_matrix, pattern = patterns[[p]], steps = plan$steps,
                       weights = plan$settings$weights, window = 0L, initial = initial[[p]])
    found <- r$start[cbind(n + 1L, last)] == first
    distances[found, p] <- r$cost[cbind(n + 1L, last[found])] / (n + layout$segment_length[found])
    for (s in which(!found)) {
      rows <- first[s]:last[s]
      cost <- whole_path_cost(patterns[[p]], series_matrix[rows, , drop = FALSE], plan$steps,
                              plan$settings$weights, FALSE)
      distances[s, p] <- cost / (n + length(rows))
    }
  }
  distances
}

# Which segments (columns `first` to `last` of the alignment `r` of a
# pattern of `n` rows) the native alignment aligned whole: the path that
# won the last cell started in the leading row above `first` and entered
# the segment at (first pattern row, `first`).
whole_path_found <- function(r, n, first, last, steps) {
  found <- r$start[n + 1L, last] == first
  candidates <- which(found)
  if (length(candidates) == 0L) return(found)
  ends <- last[candidates]
  bound <- 1 + sum(as.double(n + 1L) + ends - first[candidates])
  traced <- fortran_tracepath(r$direction, steps, ends, as.integer(bound))
  # Each path is walked from its end to the leading row: its last position
  # lies in the leading row, the one before is where it entered.
  entered <- traced$path_ends[-1L] - 1L
  found[candidates] <- traced$rows[entered] == 2L & traced$columns[entered] == first[candidates]
  found
}

# Which unclassified (series, interval) pairs have no observation inside
# the interval at all.
no_observation_in_interval <- function(observed, day, cells, breaks) {
  vapply(seq_len(nrow(cells)), function(i) {
    s <- cells[i, 1L]
    v <- cells[i, 2L]
    d <- if (is.matrix(day)) day[, s] else day
    !any(observed[, s] & d >= breaks[v] & d <= breaks[v + 1L], na.rm = TRUE)
  }, logical(1))
}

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

# The matches of every pattern in every series of the block, a list with
# one element per pattern: for each group of columns, one alignment and one
# trace back per pattern, the patterns of one length aligned from the same
# initial matrices; each match's first column is the last cell of its path
# before the leading row.
chain_matches <- function(native, layout, plan) {
  patterns <- plan$native_patterns
  pattern_rows <- vapply(patterns, nrow, integer(1))
  whole <- length(layout$groups) == 1L
  parts <- lapply(layout$groups, function(columns) {
    series_matrix <- if (whole) native else native[columns, , drop = FALSE]
    leading <- if (whole) layout$leading else layout$leading[columns]
    initial <- native_initial_per_pattern(pattern_rows, length(columns), leading)
    entries <- if (plan$enters_vertically) columns_after_leading(series_matrix) else NULL
    lapply(seq_along(patterns), function(p) {
      group_matches(series_matrix, columns, patterns[[p]], initial[[p]], plan, entries)
    })
  })
  lapply(seq_along(patterns), function(p) {
    collect_matches(lapply(parts, `[[`, p), layout, plan, p)
  })
}

# One alignment of a pattern with the series of a group of columns, and
# its trace back.
group_matches <- function(series_matrix, columns, pattern, initial, plan, entries = NULL) {
  n <- nrow(pattern)
  r <- fortran_twdtw(series = series_matrix, pattern = pattern, steps = plan$steps,
                     weights = plan$settings$weights, window = as.integer(plan$settings$window),
                     initial = initial)
  ends <- r$ends
  if (length(ends) == 0L) return(NULL)
  path_starts <- r$start[n + 1L, ends]
  if (!is.null(entries) && all(r$cost[2L, entries] > 0)) {
    return(list(columns = columns, first = path_starts, ends = ends, distance = r$cost[n + 1L, ends]))
  }
  bound <- 1 + sum(as.double(n + 1L) + ends - path_starts)
  traced <- fortran_tracepath(r$direction, plan$steps, ends, as.integer(bound))
  if (any(traced$rows[traced$path_ends[-1L]] != 1L)) {
    abort("a warping path stopped before the first row of the cost matrix.", "zembrik_error_native",
          routine = "tracepath")
  }
  first <- traced$columns[traced$path_ends[-1L] - 1L]
  list(columns = columns, first = first, ends = ends, distance = r$cost[n + 1L, ends])
}

# Where every path enters the first pattern row from the leading row by the
# vertical step, its first column is its start, and no trace is needed to
# find it. With the steps of symmetric2 (a diagonal step weighing 2, a
# vertical one weighing 1, no other step leaving the leading row) and a
# leading row of 0 (+Inf in separators), a cell of the first pattern row is
# entered diagonally only when the diagonal candidate, twice its local
# cost, is not above the vertical one, its local cost: only when that local
# cost is 0. The cell's cumulative cost is then 0 too (no candidate is
# below the vertical one), so a first pattern row whose costs are all
# positive proves that every path entered vertically. Columns of separators
# and the first column, which no diagonal step reaches, are left out of the
# test.
columns_after_leading <- function(series_matrix) {
  real <- is.finite(series_matrix[, 2L])
  real[1L] <- FALSE
  which(real)
}

# The matches of pattern `p` from the groups' alignments, in the order of
# the columns.
collect_matches <- function(parts, layout, plan, p) {
  parts <- parts[!vapply(parts, is.null, logical(1))]
  first <- unlist(lapply(parts, function(x) x$columns[x$first]), use.names = FALSE)
  end <- unlist(lapply(parts, function(x) x$columns[x$ends]), use.names = FALSE)
  distance <- unlist(lapply(parts, `[[`, "distance"), use.names = FALSE)
  if (is.null(first)) first <- end <- distance <- integer(0)
  real <- first < end
  if (plan$normalize) distance <- distance / plan$pattern_lengths[p]
  list(series = layout$cell_series[end[real]], start = first[real], end = end[real],
       distance = distance[real], degenerate = unique(layout$cell_series[end[!real]]))
}
