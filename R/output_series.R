# The result of classifying one series (classify_series()): the engine's
# decision of every interval, explained by what the engine found on the
# way. In match mode, the alignments of every pattern with the series (the
# engine's own native alignments, traced back to their paths) and the match
# that won each interval; in interval mode, each interval's distance to
# every pattern.

sink_series <- function(source, plan, fn) {
  s <- source$series
  interval <- plan$rule$mode == "interval"
  details <- list(segments = interval, alignments = !interval, reading = NULL)
  memory_sink("series", source, plan, kinds = c(confidence_kinds, "pattern"), details = details,
              function(collector) {
                result <- collector$value()
                if (interval) interval_classification(result, s, plan) else match_classification(result, s, plan, fn)
              })
}

new_classification <- function(intervals, distances, matches, settings, alignments = NULL) {
  structure(list(intervals = intervals, distances = distances, matches = matches,
                 settings = settings, alignments = alignments),
            class = "zembrik_classification")
}

# The classification of one series in match mode: the engine's decision,
# explained by its alignments of every pattern with the series (their
# matches, and the match that won each interval).
match_classification <- function(result, s, plan, fn) {
  observed <- which(stats::complete.cases(s$values[, plan$attributes, drop = FALSE]))
  one <- s
  one$values <- s$values[, plan$attributes, drop = FALSE]
  intervals <- length(plan$breaks) - 1L
  alignments <- lapply(seq_along(plan$labels), function(i) {
    native <- result$alignments[[i]]
    if (is.null(native)) {
      # No alignment at all: a series whose observations all lie in
      # intervals without a pattern's match.
      return(align_dated(plan$pattern_series[[i]], one, observed, plan$settings, FALSE, plan$labels[i], fn))
    }
    alignment_from_native(native, plan$pattern_series[[i]], one, observed, plan$settings, FALSE,
                          plan$labels[i], fn)
  })
  degenerate <- vapply(alignments, function(a) a$degenerate, integer(1))
  for (i in seq_along(alignments)) alignments[[i]]$degenerate <- NULL
  if (any(degenerate > 0L)) {
    warn_degenerate(sum(degenerate), do.call(rbind, plan$pattern_values),
                    one$values[observed, , drop = FALSE], fn,
                    which = sprintf("%d (%s)", which(degenerate > 0L), plan$labels[degenerate > 0L]))
  }
  names(alignments) <- plan$labels
  column <- function(f) unlist(lapply(alignments, f), use.names = FALSE)
  counts <- vapply(alignments, function(a) nrow(a$matches), integer(1))
  matches <- new_frame(list(
    pattern = rep(seq_along(alignments), counts),
    match = as.integer(column(function(a) a$matches$match)),
    start = as.integer(column(function(a) a$matches$start)),
    end = as.integer(column(function(a) a$matches$end)),
    distance = as.double(column(function(a) {
      if (plan$rule$normalize) a$matches$distance / a$pattern_length else a$matches$distance
    }))))
  decided <- list(class = result$class[1L, ], distance = result$distance[1L, ], reason = result$reason[1L, ],
                  support = result$support[1L, ], margin = result$margin[1L, ], pattern = result$pattern[1L, ],
                  best = result$best %||% rep(NA_integer_, intervals),
                  grid = result$grid %||% matrix(Inf, intervals, length(plan$labels)))
  explained <- explain_matches(matches, match_spans(matches, alignments[[1L]]$day, fn), alignments[[1L]]$day,
                               decided, plan)
  explained$alignments <- alignments
  explained
}

# Matches as spans of whole days, from the floor of their first day to the
# ceiling of their last, for the best-match routine.
match_spans <- function(matches, days, fn) {
  start <- floor(days[matches$start])
  end <- ceiling(days[matches$end])
  if (any(abs(c(start, end)) > .Machine$integer.max %/% 2L)) {
    stop_arg(fn, "alignments", "alignments with dates within the integer range of days")
  }
  cbind(as.integer(start), as.integer(end))
}

# The classification of one series from its table of matches (`pattern`,
# `match`, `start` and `end` rows, `distance`; in the order of the patterns
# and, within each, of their ends, as the engine has them) and the decision
# of each interval (`class`, `distance`, `support`, `margin`, `reason`, the
# winning `pattern`,
# the `best` match of all and the `grid` of each pattern's best accepted
# distance): each interval with the match that won it, the pattern's best
# accepted match in the interval.
explain_matches <- function(matches, spans, days, decided, plan) {
  classes <- plan$classes
  labels <- plan$labels
  break_days <- plan$breaks
  intervals <- length(break_days) - 1L
  winner <- rep(NA_integer_, intervals)
  for (v in which(!is.na(decided$class))) {
    p <- decided$pattern[v]
    w <- decided$best[v]
    if (is.na(w) || matches$pattern[w] != p) {
      # The vote went to a pattern other than that of the best match.
      own <- which(matches$pattern == p)
      w <- fortran_bestmatches(spans = spans[own, , drop = FALSE], distances = matches$distance[own],
                               breaks = break_days[v + 0:1], classes = rep(1L, length(own)), tags = own,
                               class_count = 1L, threshold = plan$rule$overlap)$results[1L, 3L]
    }
    winner[v] <- w
  }
  date_form <- plan$date_form
  interval_table <- new_frame(list(
    interval = seq_len(intervals),
    start_date = as_caller_dates(break_days[-length(break_days)], date_form),
    end_date = as_caller_dates(break_days[-1L], date_form),
    class = factor(classes[decided$class], levels = classes),
    distance = decided$distance,
    pattern = decided$pattern,
    match = matches$match[winner],
    reason = reason_levels[decided$reason],
    support = decided$support %||% rep(NA_real_, intervals),
    margin = decided$margin %||% rep(NA_real_, intervals)))
  match_table <- new_frame(list(
    pattern = matches$pattern, match = matches$match,
    class = factor(labels[matches$pattern], levels = classes),
    start = matches$start, end = matches$end,
    start_date = as_caller_dates(days[matches$start], date_form),
    end_date = as_caller_dates(days[matches$end], date_form),
    distance = matches$distance))
  new_classification(interval_table, class_distances(decided$grid, plan), match_table,
                     settings = list(mode = "match", overlap = plan$rule$overlap, normalize = plan$rule$normalize,
                                     k = plan$rule$k, max_distance = plan$rule$max_distance))
}

# The classification of one series in interval mode, from the engine's
# decision and the distances of its segments (one per interval with
# observations) to every pattern.
interval_classification <- function(result, s, plan) {
  segments <- result$segments
  labels <- plan$labels
  classes <- plan$classes
  intervals <- length(plan$breaks) - 1L
  distances <- matrix(Inf, intervals, length(labels))
  distances[segments$interval, ] <- segments$distances
  day <- numeric(length(s$rows))
  day[s$rows] <- s$day
  count <- length(segments$interval)
  start <- s$rows[segments$first]
  end <- s$rows[segments$last]
  matches <- new_frame(list(
    pattern = rep(seq_along(labels), each = count), match = rep(segments$interval, length(labels)),
    class = factor(rep(labels, each = count), levels = classes),
    start = rep(start, length(labels)), end = rep(end, length(labels)),
    start_date = as_caller_dates(rep(day[start], length(labels)), plan$date_form),
    end_date = as_caller_dates(rep(day[end], length(labels)), plan$date_form),
    distance = as.vector(segments$distances)))
  won <- result$pattern[1L, ]
  b <- plan$breaks
  interval_table <- new_frame(list(
    interval = seq_len(intervals),
    start_date = as_caller_dates(b[-length(b)], plan$date_form),
    end_date = as_caller_dates(b[-1L], plan$date_form),
    class = factor(classes[result$class[1L, ]], levels = classes),
    distance = result$distance[1L, ], pattern = won,
    match = ifelse(is.na(won), NA_integer_, seq_len(intervals)),
    reason = reason_levels[result$reason[1L, ]],
    support = result$support[1L, ], margin = result$margin[1L, ]))
  settings <- list(mode = "interval", k = plan$rule$k %||% NA_integer_, max_distance = plan$rule$max_distance)
  new_classification(interval_table, class_distances(distances, plan), matches, settings = settings)
}

# The best distance of every class (columns) in every interval (rows).
class_distances <- function(distances, plan) {
  per_class <- vapply(plan$classes, function(c) {
    apply(distances[, plan$labels == c, drop = FALSE], 1L, min)
  }, numeric(nrow(distances)))
  matrix(per_class, ncol = length(plan$classes), dimnames = list(NULL, plan$classes))
}
