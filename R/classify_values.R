# Classification of many series at once: the fixed work (patterns, step
# pattern, breaks, days of year) is done once per call in a plan; each block
# of series then costs one native alignment per pattern, one trace back per
# pattern and one best-match call per series.
#
# Series are laid end to end in one alignment, each followed by separator
# columns whose attributes are +Inf and whose leading-row cost is +Inf: no
# warping path can pass through them, so every series aligns exactly as it
# would alone. That holds when
# * the separator is at least as wide as the largest column offset of the
#   step pattern, so that no step reaches over it into the series before;
# * the vertical step is a plain running sum (step pattern 3 moving one row
#   up, its local cost weighed 1) and no other step pattern stays in its
#   column: a series' first column is then summed down exactly as the first
#   column of an alignment of its own;
# * the time window is off, since it may mask a series' first column, which
#   an alignment of its own never masks.
# Otherwise every series gets a native call of its own.

# Why an interval of a series has no class; NA where it has one.
reason_levels <- c("no data", "bad dates", "no observations", "no match",
                   "too little overlap", "too far")

classification_plan <- function(patterns, breaks, overlap, normalize, steps, steepness,
                                midpoint, window, fn, mode = "match", k = 1L,
                                max_distance = Inf) {
  check_pattern_list(patterns, fn)
  settings <- alignment_settings(steps, steepness, midpoint, window, fn)
  rule <- decision_rule(mode, k, max_distance, fn)
  mode <- rule$mode
  k <- rule$k
  max_distance <- rule$max_distance
  series <- lapply(seq_along(patterns), function(i) {
    as_pattern_series(patterns[[i]], fn, sprintf("patterns[[%d]]", i))
  })
  attributes <- colnames(series[[1L]]$values)
  for (i in seq_along(series)) {
    if (!setequal(colnames(series[[i]]$values), attributes)) {
      stop_arg(fn, "patterns", "patterns with the same attributes",
               sprintf("%s and %s", paste(attributes, collapse = ", "),
                       paste(colnames(series[[i]]$values), collapse = ", ")))
    }
  }
  if (inherits(breaks, "Date")) date_form <- "Date" else date_form <- "number"
  break_days <- check_breaks(breaks, fn)
  labels <- names(patterns)
  steps_matrix <- settings$native_steps
  plan <- list(
    labels = labels, classes = unique(labels), attributes = attributes,
    native_patterns = lapply(series, function(p) {
      native_series_matrix(p$day, p$values[, attributes, drop = FALSE])
    }),
    pattern_values = lapply(series, function(p) p$values[, attributes, drop = FALSE]),
    pattern_lengths = vapply(series, function(p) nrow(p$values), integer(1)),
    settings = settings, steps = steps_matrix,
    breaks = break_days, date_form = date_form,
    overlap = check_number(overlap, fn, "overlap", lower = 0, upper = 1),
    normalize = check_flag(normalize, fn, "normalize"),
    mode = mode, k = k, max_distance = max_distance,
    separator = max(1L, steps_matrix[, 3L]),
    chained = !settings$window && chains_exactly(steps_matrix))
  plan
}

# The modes of classification and their settings, checked once.
decision_rule <- function(mode, k, max_distance, fn) {
  if (!is.character(mode) || length(mode) != 1L || !mode %in% c("match", "interval")) {
    stop_arg(fn, "mode", "\"match\" or \"interval\"", describe(mode))
  }
  k <- check_whole(k, fn, "k", lower = 1)
  if (!is.numeric(max_distance) || length(max_distance) != 1L || is.na(max_distance) ||
      max_distance < 0) {
    stop_arg(fn, "max_distance", "a single number of at least 0 (Inf for no limit)",
             describe(max_distance))
  }
  list(mode = mode, k = k, max_distance = as.double(max_distance))
}

# Whether series laid end to end align as they would alone (see above).
chains_exactly <- function(steps) {
  vertical <- steps[steps[, 1L] == 3L, , drop = FALSE]
  others <- steps[steps[, 1L] != 3L & steps[, 4L] == -1L, , drop = FALSE]
  nrow(vertical) == 2L && all(vertical[1L, 2:4] == c(1L, 0L, -1L)) &&
    all(vertical[2L, 2:4] == c(0L, 0L, 1L)) && all(others[, 3L] >= 1L)
}

# Classifies a block of series. `values` is a list with one matrix per
# attribute of the plan, in its order, each of dates x series (one column
# per series, missing values as NA); `day` holds their day numbers: one
# vector shared by every series (ascending, distinct), or a matrix of dates
# x series with each series' own (NA where a series has fewer dates).
# Returns matrices of series x intervals: `class` (numbers of the plan's
# classes), `distance` and `reason` (numbers of `reason_levels`), and
# `degenerate`, the series whose every match paired the whole pattern with
# a single observation.
classify_values <- function(values, day, plan) {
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
  out$reason[counts == 0L, ] <- 1L
  present <- which(counts > 0L)
  if (length(present) == 0L) return(out)

  day_of <- function(cell, date) if (shared_days) day[date] else day[cell]
  if (plan$mode == "interval") {
    return(classify_whole_intervals(values, day_of, observed, present, plan, out))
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
  out$reason[present[per_series[present] == 0L], ] <- 4L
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
  unclassified <- which(is.na(out$class) & out$reason == 4L, arr.ind = TRUE)
  if (nrow(unclassified) > 0L) {
    empty <- no_observation_in_interval(observed, day, unclassified, plan$breaks)
    out$reason[unclassified[empty, , drop = FALSE]] <- 3L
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

# The best accepted match of every pattern in each interval, from one
# series' matches (rows of `spans`, `distance`, `pattern`, in the order of
# the patterns and of their ends), decided by the plan's rule. Intervals
# without an accepted match are told apart: with no overlapping match at
# all, or with matches that overlap too little.
decide_from_matches <- function(spans, distance, pattern, plan) {
  intervals <- length(plan$breaks) - 1L
  pattern_count <- length(plan$labels)
  if (length(distance) == 0L) {
    return(list(class = rep(NA_integer_, intervals), distance = rep(NA_real_, intervals),
                reason = rep(4L, intervals)))
  }
  best <- function(threshold) {
    fortran_bestmatches(spans = spans, distances = distance, breaks = plan$breaks,
                        classes = pattern, tags = seq_along(distance),
                        class_count = pattern_count, threshold = threshold)
  }
  r <- best(plan$overlap)
  decided <- decide_classes(r$class_distances, plan)
  none <- which(decided$reason == 4L)
  if (length(none) > 0L && plan$overlap > 0) {
    touching <- best(0)$class_distances[none, , drop = FALSE]
    decided$reason[none[rowSums(is.finite(touching)) > 0L]] <- 5L
  }
  decided
}

# Several series' matches go to one best-match call, each series' days
# moved to a span of the time axis of its own: its matches then overlap only
# its own intervals, whose overlap fractions are those of the series alone
# (differences of days do not move), and each interval sees the series'
# matches in the same order. `shift` is the distance between the spans of
# two series, `size` the number of series a call; NULL where a shift would
# leave the integer range of days, and every series takes a call of its own.
match_groups <- function(spans, breaks, series_count, largest = 8L) {
  if (series_count < 2L) return(NULL)
  low <- min(spans[, 1L], breaks[1L])
  high <- max(spans[, 2L], breaks[length(breaks)])
  shift <- as.double(high) - low + 2
  size <- min(largest, series_count, floor(.Machine$integer.max / shift))
  if (size < 2L) return(NULL)
  list(low = low, shift = as.integer(shift), size = as.integer(size))
}

# The decisions of the series `members` (rows of the result), whose matches
# are rows `first[s]:last[s]` of `spans`, `distance` and `pattern`, in
# calls of `groups$size` series; the same as decide_from_matches() gives for
# each series alone.
decide_grouped <- function(spans, distance, pattern, members, first, last, groups, plan) {
  intervals <- length(plan$breaks) - 1L
  parts <- split(seq_along(members), (seq_along(members) - 1L) %/% groups$size)
  class_distances <- function(part, threshold) {
    series <- members[part]
    rows <- first[series[1L]]:last[series[length(series)]]
    offset <- rep((seq_along(series) - 1L) * groups$shift, last[series] - first[series] + 1L)
    moved <- spans[rows, , drop = FALSE] - groups$low + offset
    breaks <- rep(plan$breaks - groups$low, length(series)) +
      rep((seq_along(series) - 1L) * groups$shift, each = length(plan$breaks))
    r <- fortran_bestmatches(spans = moved, distances = distance[rows], breaks = breaks,
                             classes = pattern[rows], tags = seq_along(rows),
                             class_count = length(plan$labels), threshold = threshold)
    # Rows between the breaks of two series belong to none.
    own <- rep((seq_along(series) - 1L) * length(plan$breaks), each = intervals) +
      rep(seq_len(intervals), length(series))
    r$class_distances[own, , drop = FALSE]
  }
  grid <- do.call(rbind, lapply(parts, class_distances, threshold = plan$overlap))
  decided <- if (plan$k == 1L) decide_nearest(grid, plan) else decide_classes(grid, plan)
  if (plan$overlap > 0) {
    for (part in parts) {
      at <- rep((part - 1L) * intervals, each = intervals) + rep(seq_len(intervals), length(part))
      none <- at[decided$reason[at] %in% 4L]
      if (length(none) == 0L) next
      touching <- class_distances(part, 0)[none - at[1L] + 1L, , drop = FALSE]
      decided$reason[none[rowSums(is.finite(touching)) > 0L]] <- 5L
    }
  }
  lapply(decided, function(v) matrix(v, length(members), intervals, byrow = TRUE))
}

# decide_classes() with k = 1, for many rows at once: the pattern of the
# smallest finite distance within the largest distance, the first among
# equals.
decide_nearest <- function(distances, plan) {
  rows <- nrow(distances)
  best <- rep(NA_integer_, rows)
  best_distance <- rep(Inf, rows)
  found <- logical(rows)
  for (p in seq_len(ncol(distances))) {
    d <- distances[, p]
    finite <- is.finite(d)
    found <- found | finite
    better <- finite & d <= plan$max_distance & (is.na(best) | d < best_distance)
    best[better] <- p
    best_distance[better] <- d[better]
  }
  class_of <- match(plan$labels, plan$classes)
  reason <- rep(NA_integer_, rows)
  reason[is.na(best)] <- 6L
  reason[!found] <- 4L
  best_distance[is.na(best)] <- NA_real_
  list(class = class_of[best], distance = best_distance, reason = reason)
}

# The class of each interval from the best distance of every pattern in it
# (intervals x patterns, Inf where a pattern has none): the vote of the k
# nearest patterns within the largest distance, ties between classes going
# to the class of the nearer pattern. With k = 1 this is the pattern of the
# smallest distance, the first among equals.
decide_classes <- function(distances, plan) {
  intervals <- nrow(distances)
  class_of <- match(plan$labels, plan$classes)
  out <- list(class = rep(NA_integer_, intervals), distance = rep(NA_real_, intervals),
              reason = rep(NA_integer_, intervals))
  for (v in seq_len(intervals)) {
    d <- distances[v, ]
    found <- which(is.finite(d))
    if (length(found) == 0L) {
      out$reason[v] <- 4L
      next
    }
    near <- found[d[found] <= plan$max_distance]
    if (length(near) == 0L) {
      out$reason[v] <- 6L
      next
    }
    nearest <- near[order(d[near], near)][seq_len(min(plan$k, length(near)))]
    votes <- tabulate(class_of[nearest], length(plan$classes))
    tied <- which(votes == max(votes))
    winner <- nearest[class_of[nearest] %in% tied][1L]
    out$class[v] <- class_of[winner]
    out$distance[v] <- d[winner]
  }
  out
}

# Whole-interval mode: each interval's observations aligned whole with each
# pattern, from the interval's first observation to its last, the distance
# divided by the lengths of both.
classify_whole_intervals <- function(values, day_of, observed, present, plan, out) {
  layout <- segment_layout(observed, present, day_of, plan)
  if (length(layout$cell) == 0L) {
    out$reason[present, ] <- 3L
    return(out)
  }
  native <- chain_matrix(values, layout, chain_days(layout, day_of))
  distances <- whole_segment_distances(native, layout, plan)
  # Intervals without observations keep their reason. A segment is one
  # series in one interval, and each interval is decided on its own row.
  out$reason[present, ] <- 3L
  decided <- if (plan$k == 1L) decide_nearest(distances, plan) else decide_classes(distances, plan)
  at <- cbind(layout$segment_series, layout$segment_interval)
  out$class[at] <- decided$class
  out$distance[at] <- decided$distance
  out$reason[at] <- decided$reason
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
       segment_length = tabulate(segment, max(c(0L, segment))), segment_last = last_of_segment,
       groups = if (plan$chained) list(seq_len(size)) else runs_of(laid$group))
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
whole_segment_distances <- function(native, layout, plan) {
  patterns <- plan$native_patterns
  pattern_rows <- vapply(patterns, nrow, integer(1))
  at_end <- matrix(0, length(layout$cell), length(patterns))
  whole <- length(layout$groups) == 1L
  for (columns in layout$groups) {
    series_matrix <- if (whole) native else native[columns, , drop = FALSE]
    initial <- native_initial_per_pattern(pattern_rows, length(columns), layout$leading[columns])
    for (p in seq_along(patterns)) {
      r <- fortran_twdtw(series = series_matrix, pattern = patterns[[p]], steps = plan$steps,
                         weights = plan$settings$weights, window = as.integer(plan$settings$window),
                         initial = initial[[p]])
      at_end[columns, p] <- r$cost[pattern_rows[p] + 1L, ]
    }
  }
  at_end[layout$segment_last, , drop = FALSE] / outer(layout$segment_length, pattern_rows, `+`)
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
    lapply(seq_along(patterns), function(p) {
      group_matches(series_matrix, columns, patterns[[p]], initial[[p]], plan)
    })
  })
  lapply(seq_along(patterns), function(p) {
    collect_matches(lapply(parts, `[[`, p), layout, plan, p)
  })
}

# One alignment of a pattern with the series of a group of columns, and
# its trace back.
group_matches <- function(series_matrix, columns, pattern, initial, plan) {
  n <- nrow(pattern)
  r <- fortran_twdtw(series = series_matrix, pattern = pattern, steps = plan$steps,
                     weights = plan$settings$weights, window = as.integer(plan$settings$window),
                     initial = initial)
  ends <- r$ends
  if (length(ends) == 0L) return(NULL)
  path_starts <- r$start[n + 1L, ends]
  bound <- 1 + sum(as.double(n + 1L) + ends - path_starts)
  traced <- fortran_tracepath(r$direction, plan$steps, ends, as.integer(bound))
  if (any(traced$rows[traced$path_ends[-1L]] != 1L)) {
    abort("a warping path stopped before the first row of the cost matrix.", "zembrik_error_native",
          routine = "tracepath")
  }
  first <- traced$columns[traced$path_ends[-1L] - 1L]
  list(columns = columns, first = first, ends = ends, distance = r$cost[n + 1L, ends])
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
