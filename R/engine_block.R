# The work on a block of series: the fixed work (patterns, step pattern,
# breaks, rule) is in the plan; each block of series then costs one native
# alignment per pattern (laid end to end, engine_chain.R), in match mode
# one trace back per pattern where needed and one best-match call per few
# series (engine_match.R), in interval mode none (engine_whole.R), and one
# decision by the plan's rule for all of the block's intervals.

# The kinds of per-interval results, and those that callers get unless
# they ask for others: `support` is the rule's support of the class (the
# share of the vote, or of the forest's trees), `margin` that share less
# the next class's, `pattern` the pattern that won.
result_kinds <- c("class", "distance", "reason", "support", "margin", "pattern")
default_kinds <- c("class", "distance", "reason")

# What a caller wants besides the results: `segments`, each segment's
# distance to every pattern (interval mode; for the cross-validation's
# grid), with the segments' values read as `reading` says where given
# (see segment_values()); `alignments`,
# each pattern's native alignment of a lone series (match mode; for
# classify_series() to explain its decision).
no_details <- list(segments = FALSE, alignments = FALSE, reading = NULL)

# The results of `count` series in `intervals` intervals, nothing decided:
# matrices of series x intervals of the kinds asked for and always of class
# and reason (class numbers of the plan's classes, distances, reason
# numbers of reason_levels, support and margin, pattern numbers; of the
# kinds in `labels`, names, all NA), `degenerate`, the series whose every match
# paired the whole pattern with a single observation, and `off_scale`, those
# of them whose values lie off the patterns' scale (see off_scale_series()).
new_result <- function(count, intervals, kinds = default_kinds, labels = list()) {
  out <- list()
  # The engine decides by class and reason whatever else a caller takes.
  for (kind in union(c("class", "reason"), kinds)) {
    empty <- if (!is.null(labels[[kind]])) NA_character_ else if (kind %in% c("class", "reason", "pattern")) {
      NA_integer_
    } else {
      NA_real_
    }
    out[[kind]] <- matrix(empty, count, intervals)
  }
  out$degenerate <- integer(0)
  out$off_scale <- integer(0)
  out
}

# Puts a decision into a result: at the cells `at` (a matrix of series and
# interval), a vector for each kind; or at the rows `at` (a vector of
# series), a matrix of those series x intervals for each kind.
put_decided <- function(out, at, decided) {
  for (kind in intersect(names(out), result_kinds)) {
    if (is.matrix(at)) out[[kind]][at] <- decided[[kind]] else out[[kind]][at, ] <- decided[[kind]]
  }
  out
}

# A result of `count` series filled part by part, in place: `put(rows,
# part)` puts the results of a part (of the series `rows`, in order) and its
# details (segments of its series, those of a lone series) into it, and
# `value()` gives the result. A function that took the result and returned
# it changed would copy every matrix for every part. The kinds named in
# `labels` (a list of the names of their numbers) are collected as those
# names, so that no matrix of numbers is held beside its matrix of names.
# `take(kind)` hands
# over the matrix of one kind and forgets it, so that a caller that turns
# each into another form lets go of it before the next: the result of a
# large stack is the largest object beside the input, and the collector
# holding every matrix to the end would hold it twice.
result_collector <- function(count, intervals, kinds, labels = list()) {
  result <- new_result(count, intervals, kinds, labels)
  present <- intersect(names(result), result_kinds)
  segments <- list()
  details <- list()
  put <- function(rows, part) {
    for (kind in present) {
      result[[kind]][rows, ] <<- if (is.null(labels[[kind]])) part[[kind]] else labels[[kind]][part[[kind]]]
    }
    if (length(part$degenerate) > 0L) result$degenerate <<- c(result$degenerate, rows[part$degenerate])
    if (length(part$off_scale) > 0L) result$off_scale <<- c(result$off_scale, rows[part$off_scale])
    if (!is.null(part$segments)) {
      part$segments$series <- rows[part$segments$series]
      segments[[length(segments) + 1L]] <<- part$segments
    }
    for (name in intersect(names(part), series_details)) details[[name]] <<- part[[name]]
    invisible()
  }
  value <- function() {
    if (length(segments) > 0L) result$segments <- bind_segments(segments)
    c(result, details)
  }
  take <- function(kind) {
    matrix <- result[[kind]]
    result[kind] <<- list(NULL)
    matrix
  }
  list(put = put, value = value, take = take)
}

# What the engine keeps of a lone series for classify_series() to explain
# (see classify_matches()).
series_details <- c("alignments", "spans", "match_pattern", "best", "grid")

# Segments of several parts, in order.
bind_segments <- function(parts) {
  if (length(parts) == 1L) return(parts[[1L]])
  names <- names(parts[[1L]])
  out <- lapply(names, function(n) {
    pieces <- lapply(parts, `[[`, n)
    if (is.matrix(pieces[[1L]])) do.call(rbind, pieces) else unlist(pieces, use.names = FALSE)
  })
  names(out) <- names
  out
}

# Classifies a block of series. `values` is a list with one matrix per
# attribute of the plan, in its order, each of dates x series (one column
# per series, missing values as NA); `day` holds their day numbers: one
# vector shared by every series (ascending, distinct), or a matrix of dates
# x series with each series' own (NA where a series has fewer dates).
# Returns a result (new_result()) of the kinds asked for, with the details
# asked for. `scratch`, where given, is an environment that keeps the
# initial matrices of the native alignments from one block to the next
# (see scratch_initial()).
classify_values <- function(values, day, plan, kinds = default_kinds, details = no_details,
                            scratch = NULL) {
  series_count <- ncol(values[[1L]])
  intervals <- length(plan$breaks) - 1L
  out <- new_result(series_count, intervals, kinds)
  if (series_count == 0L) return(out)
  shared_days <- !is.matrix(day)
  # Each further attribute's gaps are cleared in place: no vector as large
  # as the block but one per attribute.
  observed <- !is.na(values[[1L]])
  for (v in values[-1L]) observed[is.na(v)] <- FALSE
  if (!shared_days) observed[is.na(day)] <- FALSE
  counts <- colSums(observed)
  out$reason[counts == 0L, ] <- reason_no_data
  present <- which(counts > 0L)
  if (length(present) == 0L) return(out)
  # The day number, and the day of year, of observations given by their
  # cell of the dates x series matrices and their date: where the series
  # share their dates, the days of year are worked out once per date.
  if (shared_days) {
    doy <- calendar_day_of_year(day)
    day_of <- function(cell, date) day[date]
    doy_of <- function(cell, date) doy[date]
  } else {
    day_of <- function(cell, date) day[cell]
    doy_of <- function(cell, date) calendar_day_of_year(day[cell])
  }
  if (plan$rule$mode == "interval") {
    # Intervals with too few observations are left out of the alignment:
    # the others align as they would with them, each on its own.
    sparse <- sparse_intervals(observed, present, day, day_of, plan, on_breaks = "opens")
    if (is.null(sparse)) {
      return(classify_whole_intervals(values, day_of, doy_of, observed, present, plan, out, details, scratch))
    }
    observed[sparse$cells] <- FALSE
    out <- classify_whole_intervals(values, day_of, doy_of, observed, present, plan, out, details, scratch)
    out$reason[sparse$intervals] <- reason_too_few
    return(out)
  }
  out <- classify_matches(values, day, day_of, doy_of, observed, present, plan, out, details, scratch)
  out$off_scale <- off_scale_series(values, observed, out$degenerate, plan)
  # Matches come from the whole series: the minimum can only take away the
  # class of an interval after the decision, which leaves every other
  # interval as it was.
  sparse <- sparse_intervals(observed, present, day, day_of, plan, on_breaks = "both")
  if (!is.null(sparse)) {
    for (kind in intersect(names(out), result_kinds)) {
      out[[kind]][sparse$intervals] <- if (kind == "reason") reason_too_few else NA
    }
  }
  out
}

# The intervals of the block's series (a matrix of series and interval)
# that hold observations, but fewer than the plan's `min_observations`, and
# the cells of those observations (an index of the dates x series
# matrices); NULL where there are none. An observation on a break lies in
# the interval that the break opens (`on_breaks` "opens", as interval
# mode's segments take it) or in both intervals beside it ("both", as match
# mode tells an interval without observations). Where the series share
# their days, each date's intervals are found once and the observations
# counted by rowsum().
sparse_intervals <- function(observed, present, day, day_of, plan, on_breaks) {
  if (plan$min_observations <= 1L) return(NULL)
  intervals <- length(plan$breaks) - 1L
  if (!is.matrix(day)) {
    opens <- findInterval(day, plan$breaks)
    counts <- interval_counts(observed, opens, intervals)
    if (on_breaks == "both") {
      closes <- findInterval(day, plan$breaks, left.open = TRUE)
      twice <- closes != opens
      if (any(twice)) counts <- counts + interval_counts(observed[twice, , drop = FALSE], closes[twice], intervals)
    }
    sparse <- counts > 0L & counts < plan$min_observations
    if (!any(sparse)) return(NULL)
    at <- which(sparse, arr.ind = TRUE)
    cells <- matrix(FALSE, nrow(observed), ncol(observed))
    inside <- opens >= 1L & opens <= intervals
    cells[inside, ] <- sparse[opens[inside], , drop = FALSE] & observed[inside, , drop = FALSE]
    return(list(cells = cells, intervals = cbind(at[, 2L], at[, 1L])))
  }
  rows <- nrow(observed)
  at <- which(observed[, present, drop = FALSE]) - 1L
  date <- at %% rows + 1L
  series <- present[at %/% rows + 1L]
  cell <- date + (series - 1L) * rows
  day <- day_of(cell, date)
  interval <- findInterval(day, plan$breaks)
  if (on_breaks == "both") {
    # An observation on a break counts for the interval that it closes too.
    closes <- findInterval(day, plan$breaks, left.open = TRUE)
    twice <- closes != interval
    cell <- c(cell, cell[twice])
    series <- c(series, series[twice])
    interval <- c(interval, closes[twice])
  }
  inside <- interval >= 1L & interval <= intervals
  cell <- cell[inside]
  key <- (series[inside] - 1) * intervals + interval[inside]
  counts <- tabulate(key, ncol(observed) * intervals)
  sparse <- counts > 0L & counts < plan$min_observations
  if (!any(sparse)) return(NULL)
  which_sparse <- which(sparse) - 1
  list(cells = cell[sparse[key]],
       intervals = cbind(which_sparse %/% intervals + 1, which_sparse %% intervals + 1))
}

# The observations of each series (columns of `observed`) in each of
# `intervals` intervals, given the interval of each date (row): a matrix
# of intervals x series.
interval_counts <- function(observed, interval, intervals) {
  counts <- matrix(0L, intervals, ncol(observed))
  inside <- interval >= 1L & interval <= intervals
  if (!any(inside)) return(counts)
  summed <- rowsum(observed[inside, , drop = FALSE] + 0L, interval[inside], reorder = TRUE)
  counts[as.integer(rownames(summed)), ] <- summed
  counts
}

# Match mode: the series among `series` (those whose every match was
# degenerate) whose observed values lie off the patterns' scale, as
# scale_mismatch() measures it, in any attribute: the unclassified warning
# blames the scale for those alone (a sparse series on the right scale has
# degenerate matches too).
off_scale_series <- function(values, observed, series, plan) {
  if (length(series) == 0L) return(integer(0))
  pattern <- typical_magnitudes(do.call(rbind, plan$pattern_values))
  off <- logical(length(series))
  seen <- observed[, series, drop = FALSE]
  for (a in seq_along(values)) {
    v <- values[[a]][, series, drop = FALSE]
    v[!seen] <- NA
    own <- typical_magnitudes(v)
    off <- off | (!is.na(own) & !is.na(pattern[a]) & scale_ratio(pattern[a], own) >= scale_warn_ratio)
  }
  series[off]
}
