# Match mode: each pattern aligned with the whole series, its matches found
# wherever they lie (the native alignment's match ends and the paths that
# lead to them), and each interval decided by the best accepted match of
# every pattern in it (the best-match routine).

# The match-mode decisions of a block (see classify_values()). With
# `details$alignments` (a block of one series), the result's `alignments`
# holds each pattern's native alignment of the series (its cost, direction
# and start matrices without the separator columns, and its match ends),
# and `best` the match (row of `matches`, also returned) that is the best
# of each interval.
classify_matches <- function(values, day, day_of, doy_of, observed, present, plan, out, details = no_details,
                             scratch = NULL) {
  series_count <- ncol(observed)
  layout <- chain_layout(observed, present, plan)
  native <- chain_matrix(values, layout, doy_of)
  found <- chain_matches(native, layout, plan, keep = details$alignments, scratch = scratch)
  sizes <- vapply(found, function(f) length(f$series), integer(1))
  column <- function(name) unlist(lapply(found, `[[`, name), use.names = FALSE)
  matches <- list(series = column("series"), pattern = rep(seq_along(found), sizes),
                  start = column("start"), end = column("end"), distance = column("distance"))
  degenerate <- unique(column("degenerate"))
  start_day <- floor(day_of(layout$cell[matches$start], layout$date[matches$start]))
  end_day <- ceiling(day_of(layout$cell[matches$end], layout$date[matches$end]))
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
  if (length(with_matches) > 0L) {
    decided <- decide_matches(spans, distance, pattern, with_matches, first, last, plan,
                              grid = details$alignments)
    out <- put_decided(out, with_matches, decided)
    if (details$alignments) {
      out$best <- decided$best[1L, ]
      out$grid <- decided$grid
    }
  }
  out$degenerate <- setdiff(degenerate, matches$series)
  unclassified <- which(is.na(out$class) & out$reason == reason_no_match, arr.ind = TRUE)
  if (nrow(unclassified) > 0L) {
    empty <- no_observation_in_interval(observed, day, unclassified, plan$breaks)
    out$reason[unclassified[empty, , drop = FALSE]] <- reason_no_observations
  }
  if (details$alignments) {
    out$alignments <- lapply(found, `[[`, "kept")
    out$spans <- spans
    out$match_pattern <- pattern
  }
  out
}

# The decisions of the series `members`, whose matches are rows
# `first[s]:last[s]` of `spans`, `distance` and `pattern`: each pattern's
# best accepted match in each interval, decided by the rule; an interval
# without an accepted match is told apart: with no overlapping match at
# all, or with matches that overlap too little. Matrices of members x
# intervals of each element of the decision, and `best`, the match that
# is the best of each interval (NA where none is accepted); with `grid`,
# also the distances that were decided (`grid`, rows: each member's
# intervals in turn; columns: patterns).
decide_matches <- function(spans, distance, pattern, members, first, last, plan, grid = FALSE) {
  intervals <- length(plan$breaks) - 1L
  rule <- plan$rule
  groups <- match_groups(spans, plan$breaks, length(members))
  accepted <- interval_distances(spans, distance, pattern, members, first, last, groups, plan, rule$overlap)
  decided <- decide(rule, accepted$distances, plan$labels)
  decided$best <- accepted$best
  none <- which(decided$reason %in% reason_no_match)
  if (length(none) > 0L && rule$overlap > 0) {
    part <- unique((none - 1L) %/% intervals + 1L)
    touching <- interval_distances(spans, distance, pattern, members[part], first, last, groups, plan,
                                   0)$distances
    row <- (match((none - 1L) %/% intervals + 1L, part) - 1L) * intervals + (none - 1L) %% intervals + 1L
    decided$reason[none[rowSums(is.finite(touching[row, , drop = FALSE])) > 0L]] <- reason_little_overlap
  }
  out <- lapply(decided, function(v) matrix(v, length(members), intervals, byrow = TRUE))
  if (grid) out$grid <- accepted$distances
  out
}

# Each pattern's best distance among the matches that overlap each interval
# by `threshold` of it, for the series `members` (rows: each member's
# intervals in turn; columns: patterns; Inf where a pattern has none), and
# the match (row of the tables) that is the best of each interval. With
# `groups` (match_groups()), several series' matches go to one best-match
# call; otherwise each series takes a call of its own.
interval_distances <- function(spans, distance, pattern, members, first, last, groups, plan, threshold) {
  intervals <- length(plan$breaks) - 1L
  size <- if (is.null(groups)) 1L else groups$size
  parts <- split(seq_along(members), (seq_along(members) - 1L) %/% size)
  found <- lapply(parts, function(part) {
    series <- members[part]
    rows <- sequence(last[series] - first[series] + 1L, first[series])
    if (is.null(groups)) {
      r <- fortran_bestmatches(spans = spans[rows, , drop = FALSE], distances = distance[rows],
                               breaks = plan$breaks, classes = pattern[rows], tags = rows,
                               class_count = length(plan$labels), threshold = threshold)
      return(list(distances = r$class_distances, best = r$results[, 3L]))
    }
    offset <- rep((seq_along(series) - 1L) * groups$shift, last[series] - first[series] + 1L)
    moved <- spans[rows, , drop = FALSE] - groups$low + offset
    breaks <- rep(plan$breaks - groups$low, length(series)) +
      rep((seq_along(series) - 1L) * groups$shift, each = length(plan$breaks))
    r <- fortran_bestmatches(spans = moved, distances = distance[rows], breaks = breaks,
                             classes = pattern[rows], tags = rows,
                             class_count = length(plan$labels), threshold = threshold)
    # Rows between the breaks of two series belong to none.
    own <- rep((seq_along(series) - 1L) * length(plan$breaks), each = intervals) +
      rep(seq_len(intervals), length(series))
    list(distances = r$class_distances[own, , drop = FALSE], best = r$results[own, 3L])
  })
  list(distances = do.call(rbind, lapply(found, `[[`, "distances")),
       best = unlist(lapply(found, `[[`, "best"), use.names = FALSE))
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

# The matches of every pattern in every series of the block, a list with
# one element per pattern: for each group of columns, one alignment and one
# trace back per pattern, the patterns of one length aligned from the same
# initial matrices; each match's first column is the last cell of its path
# before the leading row. With `keep` (a block of one series), each
# element's `kept` holds the pattern's alignment of the series alone.
chain_matches <- function(native, layout, plan, keep = FALSE, scratch = NULL) {
  patterns <- plan$native_patterns
  pattern_rows <- plan$pattern_lengths
  whole <- length(layout$groups) == 1L
  parts <- lapply(layout$groups, function(columns) {
    series_matrix <- if (whole) native else native[columns, , drop = FALSE]
    # Where the plan proves the first row's costs positive, no column needs
    # a look (TRUE); otherwise those that the test reads.
    entries <- if (!plan$enters_vertically) NULL else if (isTRUE(plan$costs_positive)) TRUE else {
      columns_after_leading(series_matrix)
    }
    found <- vector("list", length(patterns))
    # The patterns of one length start from the same initial matrices.
    for (n in unique(pattern_rows)) {
      # Groups of their own columns are series without separators.
      initial <- if (whole) scratch_initial(scratch, n, length(columns), 0, infinite = layout$separator_at)
                 else scratch_initial(NULL, n, length(columns), 0)
      for (p in which(pattern_rows == n)) {
        found[[p]] <- group_matches(series_matrix, columns, patterns[[p]], initial, plan, entries, keep)
      }
    }
    found
  })
  lapply(seq_along(patterns), function(p) {
    collected <- collect_matches(lapply(parts, `[[`, p), layout, plan, p)
    if (keep) collected$kept <- parts[[1L]][[p]]$kept
    collected
  })
}

# One alignment of a pattern with the series of a group of columns, and
# its trace back where the start matrix does not prove where the paths
# begin: `entries` is NULL where paths are traced, TRUE where the plan
# proves it for every column, and otherwise the columns whose first-row
# costs must be positive (see columns_after_leading()). With `keep`, also
# the alignment itself (`kept`: its matrices without separator columns,
# and its match ends).
group_matches <- function(series_matrix, columns, pattern, initial, plan, entries = NULL, keep = FALSE) {
  n <- nrow(pattern)
  r <- fortran_twdtw(series = series_matrix, pattern = pattern, steps = plan$steps,
                     weights = plan$settings$weights, window = as.integer(plan$settings$window),
                     initial = initial)
  kept <- if (keep) {
    # The series' own columns: the separators after it change none of them.
    real <- which(!is.infinite(series_matrix[, 2L]))
    list(cost = r$cost[, real, drop = FALSE], direction = r$direction[, real, drop = FALSE],
         start = r$start[, real, drop = FALSE], ends = r$ends)
  }
  ends <- r$ends
  if (length(ends) == 0L) return(if (keep) list(kept = kept))
  path_starts <- r$start[n + 1L, ends]
  if (!is.null(entries) && (isTRUE(entries) || all(r$cost[2L, entries] > 0))) {
    return(list(columns = columns, first = path_starts, ends = ends, distance = r$cost[n + 1L, ends],
                kept = kept))
  }
  bound <- 1 + sum(as.double(n + 1L) + ends - path_starts)
  traced <- fortran_tracepath(r$direction, plan$steps, ends, as.integer(bound))
  if (any(traced$rows[traced$path_ends[-1L]] != 1L)) {
    abort("a warping path stopped before the first row of the cost matrix.", "zembrik_error_native",
          routine = "tracepath")
  }
  first <- traced$columns[traced$path_ends[-1L] - 1L]
  list(columns = columns, first = first, ends = ends, distance = r$cost[n + 1L, ends], kept = kept)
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
  parts <- parts[!vapply(parts, function(x) is.null(x$ends), logical(1))]
  first <- unlist(lapply(parts, function(x) x$columns[x$first]), use.names = FALSE)
  end <- unlist(lapply(parts, function(x) x$columns[x$ends]), use.names = FALSE)
  distance <- unlist(lapply(parts, `[[`, "distance"), use.names = FALSE)
  if (is.null(first)) first <- end <- distance <- integer(0)
  real <- first < end
  if (plan$rule$normalize) distance <- distance / plan$pattern_lengths[p]
  list(series = layout_series(layout, end[real]), start = first[real], end = end[real],
       distance = distance[real], degenerate = unique(layout_series(layout, end[!real])))
}

# Which unclassified (series, interval) pairs (rows of `cells`) have no
# observation inside the interval at all, both breaks included: an
# observation on a break lies in the intervals on both sides of it.
no_observation_in_interval <- function(observed, day, cells, breaks) {
  series <- unique(cells[, 1L])
  at <- which(observed[, series, drop = FALSE], arr.ind = TRUE)
  d <- if (is.matrix(day)) day[cbind(at[, 1L], series[at[, 2L]])] else day[at[, 1L]]
  intervals <- length(breaks) - 1L
  # The intervals v with breaks[v] <= d <= breaks[v + 1]: from the number
  # of breaks below d to the number at or below it.
  has <- matrix(FALSE, length(series), intervals)
  for (v in list(findInterval(d, breaks, left.open = TRUE), findInterval(d, breaks))) {
    inside <- v >= 1L & v <= intervals
    has[cbind(at[inside, 2L], v[inside])] <- TRUE
  }
  !has[cbind(match(cells[, 1L], series), cells[, 2L])]
}
