# Whole-interval mode: each interval's observations of a series (a
# segment) aligned whole with each pattern, from the interval's first
# observation to its last, the distance divided by the lengths of both.
# Segments are laid end to end as series are (engine_chain.R), so that one
# native alignment per pattern gives the distances of every segment of a
# block; where the native alignment cannot prove that its path is whole,
# whole_path_cost() (engine_whole_path.R) aligns the segment again in R.

# The whole-interval decisions of a block (see classify_values()): every
# interval with observations is a segment, decided on its own row from its
# distances to every pattern. Intervals without observations keep their
# reason. With `details$segments`, the result's `segments` holds each
# segment's series, interval, first and last date (rows of `values`), its
# distance to every pattern (a matrix of segments x patterns) and, with
# `details$reading`, its values read so (see segment_values()).
classify_whole_intervals <- function(values, day_of, doy_of, observed, present, plan, out, details = no_details,
                                     scratch = NULL) {
  out$reason[present, ] <- reason_no_observations
  layout <- segment_layout(observed, present, day_of, plan)
  if (length(layout$cell) == 0L) {
    if (details$segments) {
      out$segments <- list(series = integer(0), interval = integer(0), first = integer(0),
                           last = integer(0), distances = matrix(Inf, 0L, length(plan$labels)),
                           values = matrix(0, 0L, reading_width(details$reading) * length(values)))
    }
    return(out)
  }
  native <- chain_matrix(values, layout, doy_of)
  distances <- whole_segment_distances(native, layout, plan, scratch)
  reading <- rule_needs(plan$rule)$reading
  read <- function(reading) if (!is.null(reading)) segment_values(values, day_of, layout, plan, reading)
  resampled <- read(reading)
  decided <- decide(plan$rule, distances, plan$labels, resampled)
  # No pattern has a whole path through the interval.
  decided$reason[decided$reason %in% reason_no_match] <- reason_no_alignment
  out <- put_decided(out, cbind(layout$segment_series, layout$segment_interval), decided)
  if (details$segments) {
    out$segments <- list(series = layout$segment_series, interval = layout$segment_interval,
                         first = layout$date[layout$segment_first],
                         last = layout$date[layout$segment_last], distances = distances,
                         values = if (identical(details$reading, reading)) resampled else read(details$reading))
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
  # A separator's cell is the first observation, whose day is known however
  # the series are dated: chain_matrix() reads it and then sets the
  # separator.
  full_cell <- rep(cell[1L], size)
  full_date <- rep(1L, size)
  separator <- rep(TRUE, size)
  leading <- rep(Inf, size)
  full_cell[laid$position] <- cell
  full_date[laid$position] <- date
  separator[laid$position] <- FALSE
  leading[laid$position[first_of_segment]] <- 0
  last_of_segment <- laid$position[!duplicated(segment, fromLast = TRUE)]
  list(cell = full_cell, date = full_date, separator = separator, separator_at = which(separator), leading = leading,
       segment_series = cell_series[first_of_segment], segment_interval = interval[first_of_segment],
       segment_length = tabulate(segment, max(c(0L, segment))),
       segment_first = laid$position[first_of_segment], segment_last = last_of_segment,
       observation_cell = cell, observation_date = date, observation_segment = segment,
       groups = if (plan$chained) list(seq_len(size)) else runs_of(laid$group))
}

# The number of values of an attribute that a reading gives a segment.
reading_width <- function(reading) {
  if (is.null(reading)) 0L else as.integer(length(reading$days) * reading$cycles)
}

# The values of every segment (rows) as a forest reads them (`reading`,
# see forest_reading()): from the segment's first observation on, on each
# day of the year of `days`, in each of `cycles` years; for each attribute
# in turn (columns: the readings of the first attribute, then of the next,
# each the days of a year after those of the year before), linear between
# the observations around each day, the last observation's value after the
# last. The same observations read alike whatever the interval's breaks.
segment_values <- function(values, day_of, layout, plan, reading) {
  segment <- layout$observation_segment
  count <- length(layout$segment_interval)
  observed_day <- day_of(layout$observation_cell, layout$observation_date)
  first <- match(seq_len(count), segment)
  start <- observed_day[first]
  year <- outer(calendar_day_of_year(start), reading$days, function(from, to) (to - from) %% 365)
  offsets <- do.call(cbind, lapply(seq_len(reading$cycles) - 1, function(k) year + 365 * k))
  days <- seq_len(ncol(offsets))
  after <- observed_day - start[segment]
  # One sorted key for all segments: a segment's days lie in a band of
  # their own.
  width <- max(c(after, offsets)) - min(c(0, after)) + 2
  key <- segment * width + after
  query_segment <- rep(seq_len(count), each = length(days))
  query <- query_segment * width + as.vector(t(offsets))
  last <- count_last(segment, count)
  # Every reading lies at or after the segment's first observation.
  left <- pmax(findInterval(query, key), first[query_segment])
  right <- pmin(left + 1L, last[query_segment])
  span <- key[right] - key[left]
  share <- ifelse(span > 0, (query - key[left]) / span, 0)
  out <- lapply(values, function(v) {
    v <- v[layout$observation_cell]
    at <- v[left] + (v[right] - v[left]) * share
    matrix(at, count, length(days), byrow = TRUE)
  })
  do.call(cbind, out)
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
whole_segment_distances <- function(native, layout, plan, scratch = NULL) {
  if (plan$chained) return(whole_chain_distances(native, layout, plan, scratch))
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
whole_chain_distances <- function(native, layout, plan, scratch = NULL) {
  patterns <- plan$native_patterns
  pattern_rows <- plan$pattern_lengths
  series_matrix <- rbind(c(1, rep(Inf, ncol(native) - 1L)), native)
  m <- nrow(series_matrix)
  first <- layout$segment_first + 1L
  last <- layout$segment_last + 1L
  distances <- matrix(Inf, length(last), length(patterns))
  initial <- NULL
  for (p in order(pattern_rows)) {
    n <- pattern_rows[p]
    # The patterns of one length start from the same initial matrices.
    if (is.null(initial) || nrow(initial$cost) != n + 1L) {
      initial <- scratch_initial(scratch, n, m, Inf, starts = first)
    }
    r <- fortran_twdtw(series = series_matrix, pattern = patterns[[p]], steps = plan$steps,
                       weights = plan$settings$weights, window = 0L, initial = initial)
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
