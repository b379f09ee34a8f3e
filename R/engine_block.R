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
# grid), with the segments' values on `days` where given; `alignments`,
# each pattern's native alignment of a lone series (match mode; for
# classify_series() to explain its decision).
no_details <- list(segments = FALSE, alignments = FALSE, days = NULL)

# The results of `count` series in `intervals` intervals, nothing decided:
# matrices of series x intervals of the kinds asked for and always of class
# and reason (class numbers of
# the plan's classes, distances, reason numbers of reason_levels, support
# and margin, pattern numbers),
# and `degenerate`, the series whose every match paired the whole pattern
# with a single observation.
new_result <- function(count, intervals, kinds = default_kinds) {
  out <- list()
  # The engine decides by class and reason whatever else a caller takes.
  for (kind in union(c("class", "reason"), kinds)) {
    out[[kind]] <- matrix(if (kind %in% c("class", "reason", "pattern")) NA_integer_ else NA_real_, count,
                          intervals)
  }
  out$degenerate <- integer(0)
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
# it changed would copy every matrix for every part.
result_collector <- function(count, intervals, kinds) {
  result <- new_result(count, intervals, kinds)
  present <- intersect(names(result), result_kinds)
  segments <- list()
  details <- list()
  put <- function(rows, part) {
    for (kind in present) result[[kind]][rows, ] <<- part[[kind]]
    if (length(part$degenerate) > 0L) result$degenerate <<- c(result$degenerate, rows[part$degenerate])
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
  list(put = put, value = value)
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
  observed <- !is.na(values[[1L]])
  for (v in values[-1L]) observed <- observed & !is.na(v)
  if (!shared_days) observed <- observed & !is.na(day)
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
    return(classify_whole_intervals(values, day_of, doy_of, observed, present, plan, out, details, scratch))
  }
  classify_matches(values, day, day_of, doy_of, observed, present, plan, out, details, scratch)
}
