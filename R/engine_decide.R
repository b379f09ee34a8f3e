# The decider: from the distances of every pattern in every interval, the
# class, distance and reason of each interval. Every entry point decides
# here, classify_series() as classify_map() for every input form.

# Why an interval of a series has no class (NA where it has one), by
# number: the codes that the engine works with, the levels that results
# show.
reason_levels <- c("no data", "bad dates", "no observations", "no match",
                   "too little overlap", "too far", "no alignment")
reason_no_data <- 1L          # the series has no observation at all
reason_bad_dates <- 2L        # a table's series with missing or repeated dates
reason_no_observations <- 3L  # none inside the interval
reason_no_match <- 4L         # no match overlaps the interval
reason_little_overlap <- 5L   # matches overlap it, but none by `overlap`
reason_too_far <- 6L          # every match lies beyond `max_distance`
reason_no_alignment <- 7L     # interval mode: no pattern has a warping path
                              # from the interval's first observation to
                              # its last (the time window excludes them all)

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
                reason = rep(reason_no_match, intervals)))
  }
  best <- function(threshold) {
    fortran_bestmatches(spans = spans, distances = distance, breaks = plan$breaks,
                        classes = pattern, tags = seq_along(distance),
                        class_count = pattern_count, threshold = threshold)
  }
  r <- best(plan$overlap)
  decided <- decide_classes(r$class_distances, plan)
  none <- which(decided$reason == reason_no_match)
  if (length(none) > 0L && plan$overlap > 0) {
    touching <- best(0)$class_distances[none, , drop = FALSE]
    decided$reason[none[rowSums(is.finite(touching)) > 0L]] <- reason_little_overlap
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
      none <- at[decided$reason[at] %in% reason_no_match]
      if (length(none) == 0L) next
      touching <- class_distances(part, 0)[none - at[1L] + 1L, , drop = FALSE]
      decided$reason[none[rowSums(is.finite(touching)) > 0L]] <- reason_little_overlap
    }
  }
  lapply(decided, function(v) matrix(v, length(members), intervals, byrow = TRUE))
}

# What the deciders read of a plan: the class label of each pattern (of
# each column of the distances), the distinct classes in the order of first
# appearance, and the vote or the forest. Distances of a subset of a plan's patterns are
# decided with the rule of their labels alone.
decision_rule_of <- function(labels, k, max_distance, forest = NULL) {
  list(labels = labels, classes = unique(labels), k = k, max_distance = max_distance, forest = forest)
}

# The decisions of whole-interval segments (rows) from their distances to
# every pattern (columns). Every segment has observations: one without a
# finite distance has no whole alignment with any pattern. `values` holds
# the segments' values at the plan's fixed days, for a forest.
decide_segments <- function(distances, plan, values = NULL) {
  decided <- if (!is.null(plan$forest)) decide_forest(distances, plan, values)
             else if (plan$k == 1L) decide_nearest(distances, plan)
             else decide_classes(distances, plan)
  decided$reason[decided$reason %in% reason_no_match] <- reason_no_alignment
  decided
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
  reason[is.na(best)] <- reason_too_far
  reason[!found] <- reason_no_match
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
      out$reason[v] <- reason_no_match
      next
    }
    near <- found[d[found] <= plan$max_distance]
    if (length(near) == 0L) {
      out$reason[v] <- reason_too_far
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

