# Sources: what the engine reads. Each input form (one series, an array,
# a long table, a raster) has one implementation of the same small
# contract, a list of class c("zembrik_source_<form>", "zembrik_source"):
#   count        the number of series
#   read(s)      the task of the series `s` (consecutive numbers): a list of
#                `values` (one double matrix of dates x series per attribute
#                of the plan, in its order, NA where not observed), `day` (a
#                vector of day numbers shared by the series, ascending, or a
#                matrix of dates x series of each series' own, NA where it
#                has fewer) and `labels` (how an error names each series)
#   sample()     attribute values (observations x attributes) of the first
#                thousand series or so, for the scale check
#   bad          series that cannot be aligned at all (a table's series
#                with missing or repeated dates), NULL where none
# The rules that every form shares live here: the one date rule, the check
# of every value that is aligned and the scale check.

new_source <- function(form, count, read, sample, labels = NULL, bad = NULL, fields = list()) {
  structure(c(list(count = as.integer(count), read = read, sample = sample, bad = bad), fields),
            class = c(paste0("zembrik_source_", form), "zembrik_source"))
}

# Day numbers of the dates of a stack's layers, one per layer: Dates,
# date-times (each its calendar date in its own time zone, the one rule for
# every input form) or day numbers; distinct and ascending. `arg` names
# where they came from for the error.
stack_days <- function(dates, count, fn, arg = "dates", what = "the stack's layers") {
  got <- describe(dates)
  if (inherits(dates, c("Date", "POSIXt"))) {
    day <- date_days(dates)
    shown <- format(day_to_date(day))
  } else if (is.numeric(dates) && !is.object(dates)) {
    day <- as.double(dates)
    shown <- format(day)
  } else {
    stop_arg(fn, arg, sprintf("%d Dates or day numbers, one per date of %s", count, what), got)
  }
  if (length(day) != count) {
    stop_arg(fn, arg, sprintf("%d Dates or day numbers, one per date of %s", count, what), got)
  }
  if (anyNA(day) || any(!is.finite(day))) stop_arg(fn, arg, "free of NA and infinite values")
  check_day_range(day, fn, arg)
  repeated <- unique(shown[duplicated(day)])
  if (length(repeated) > 0L) {
    stop_arg(fn, arg, sprintf("distinct, one date per layer of %s", what),
             sprintf("with %s more than once", and_list(utils::head(repeated, 3L))))
  }
  if (is.unsorted(day)) stop_arg(fn, arg, sprintf("in ascending order, as %s are", what))
  day
}

check_day_range <- function(day, fn, arg) {
  if (any(abs(day) > day_limit)) {
    stop_arg(fn, arg, "dated within a billion days (about 2.7 million years) of 1970-01-01")
  }
}

# Every value of a task that is aligned must be finite and small enough
# that local costs keep the time weight in single precision and cumulative
# costs stay below the ceiling of the cell update (see value_limit()); the
# error names the series and the date of the first that is not.
check_task_values <- function(task, plan, fn, arg = "x") {
  dates <- nrow(task$values[[1L]])
  limit <- value_limit(length(plan$attributes), max(plan$pattern_lengths) + dates,
                       max(1L, plan$steps[, 4L]))
  for (a in seq_along(task$values)) {
    v <- task$values[[a]]
    # One pass in C for the common case of a block within the limit.
    # One pass in C for the common case of a block within the limit (or
    # without any value: its range is then Inf to -Inf).
    extremes <- suppressWarnings(range(v, na.rm = TRUE))
    if (extremes[1L] > extremes[2L] || (extremes[1L] >= -limit && extremes[2L] <= limit)) next
    bad <- which(v > limit | v < -limit)
    if (length(bad) == 0L) next
    at <- bad[1L]
    date <- (at - 1L) %% dates + 1L
    series <- (at - 1L) %/% dates + 1L
    day <- if (is.matrix(task$day)) task$day[date, series] else task$day[date]
    where <- sprintf("`%s` of %s on %s", plan$attributes[a], task$labels[series],
                     format(day_to_date(day)))
    if (is.infinite(v[at])) {
      stop_input(fn, arg, "free of infinite values", sprintf("%s in %s", format(v[at]), where),
                 series = task$labels[series], date = day_to_date(day))
    }
    stop_input(fn, arg, sprintf(paste("free of attribute values beyond %s, where local costs in single",
                                      "precision lose the time weight and cumulative costs can",
                                      "overflow; rescale them (divide values stored as scaled",
                                      "integers by their scale factor)"), format(limit, digits = 3)),
               sprintf("%s in %s", format(v[at], digits = 3), where),
               series = task$labels[series], date = day_to_date(day))
  }
  invisible(task)
}

# The scale check of a classification, once per call on a sample of the
# source's values: a warning when patterns and series seem to be on
# different scales.
warn_source_scale <- function(source, plan, fn) {
  values <- source$sample()
  values <- values[stats::complete.cases(values), , drop = FALSE]
  if (nrow(values) == 0L) return(invisible())
  colnames(values) <- plan$attributes
  warn_scale_mismatch(do.call(rbind, plan$pattern_values), values, fn)
}

# The work on one task, in a function whose environment holds only the plan
# and the caller's name: a future sends that environment to its worker.
# With `details`, the result of an interval-mode plan also holds the
# distance of every segment to every pattern.
block_work <- function(plan, fn, details = FALSE) {
  force(plan)
  force(fn)
  force(details)
  function(task) {
    check_task_values(task, plan, fn)
    classify_values(task$values, task$day, plan, details = details)
  }
}

# Classifies every series of a source in blocks of `block_size`: the
# class (numbers of the plan's classes), distance and reason (numbers of
# reason_levels) of each series and interval, and the series whose every
# match was degenerate.
# `names`, where given, name the rows, so that the results need no copy to
# carry them. With `segments` (interval mode), the result's `segments`
# holds the series, interval and distance to every pattern (a matrix of
# segments x patterns) of each segment, a series' observations in an
# interval, but for series with bad dates; where the plan resamples, also
# the segments' values at its days (`values`). `progress`, where given, takes
# a step per block, for a caller that reports progress over several calls.
classify_source <- function(source, plan, block_size, fn, names = NULL, segments = FALSE,
                            progress = NULL) {
  warn_source_scale(source, plan, fn)
  count <- source$count
  intervals <- length(plan$breaks) - 1L
  dimnames <- if (is.null(names)) NULL else list(names, NULL)
  out <- list(class = matrix(NA_integer_, count, intervals),
              distance = matrix(NA_real_, count, intervals, dimnames = dimnames),
              reason = matrix(NA_integer_, count, intervals), degenerate = integer(0))
  details <- segments && plan$mode == "interval"
  blocks <- split_blocks(count, block_size)
  found <- vector("list", length(blocks))
  collect <- function(i, r) {
    rows <- blocks[[i]]
    out$class[rows, ] <<- r$class
    out$distance[rows, ] <<- r$distance
    out$reason[rows, ] <<- r$reason
    out$degenerate <<- c(out$degenerate, rows[r$degenerate])
    if (details) {
      found[[i]] <<- list(series = rows[r$segments$series], interval = r$segments$interval,
                          distances = r$segments$distances, values = r$segments$values)
    }
  }
  run_blocks(length(blocks), function(i) source$read(blocks[[i]]), block_work(plan, fn, details),
             collect, fn, progress = progress)
  if (length(source$bad) > 0L) {
    out$reason[source$bad, ] <- reason_bad_dates
    out$class[source$bad, ] <- NA_integer_
    out$distance[source$bad, ] <- NA_real_
  }
  if (details) {
    series <- unlist(lapply(found, `[[`, "series"), use.names = FALSE)
    kept <- !series %in% source$bad
    out$segments <- list(series = series[kept],
                         interval = unlist(lapply(found, `[[`, "interval"), use.names = FALSE)[kept],
                         distances = do.call(rbind, c(list(matrix(Inf, 0L, length(plan$labels))),
                                                      lapply(found, `[[`, "distances")))[kept, , drop = FALSE])
    if (!is.null(plan$resample_days)) {
      width <- length(plan$resample_days) * length(plan$attributes)
      out$segments$values <- do.call(rbind, c(list(matrix(0, 0L, width)),
                                              lapply(found, `[[`, "values")))[kept, , drop = FALSE]
    }
  }
  out
}

# One warning per call for everything left unclassified, but for series
# without any data. A caller that never holds all reasons at once passes
# the sum of the tallies of its blocks.
warn_unclassified <- function(result, plan, fn, tally = tally_unclassified(result)) {
  if (sum(tally$reasons) == 0L) return(invisible())
  counts <- stats::setNames(tally$reasons, reason_levels)[tally$reasons > 0L]
  text <- sprintf("%s(): %d intervals of %d series could not be classified (%s).", fn,
                  sum(tally$reasons), tally$series,
                  paste(sprintf("%s: %d", names(counts), counts), collapse = ", "))
  if (tally$degenerate > 0L) {
    text <- paste(text, sprintf(paste("In %d series every match paired the whole pattern with a single",
                                      "observation: check that the series hold the patterns' attributes",
                                      "on the patterns' scale."), tally$degenerate))
  }
  if (tally$reasons[reason_little_overlap] > 0L && plan$mode == "match") {
    text <- paste(text, sprintf(paste("\"too little overlap\": matches overlap these intervals by less than",
                                      "`overlap` (%s) of their length; where the series cover only part",
                                      "of an interval (one season of images in a longer interval), give",
                                      "breaks that span the observed season or a smaller `overlap`."),
                                format(plan$overlap)))
  }
  if (tally$reasons[reason_no_alignment] > 0L) {
    text <- paste(text, sprintf(paste("\"no alignment\": the time window excludes every path from these",
                                      "intervals' first observation to their last (pairs more than",
                                      "`midpoint` = %s days apart); widen `midpoint` or set",
                                      "`window = FALSE`."), format(plan$settings$midpoint)))
  }
  warn(text, "zembrik_warning_unclassified", reasons = counts, series = tally$series)
}

# What a classification left unclassified, but for series without any
# data: the intervals per reason, the series they belong to, and the number
# of series whose every match was degenerate. Tallies of blocks add up.
tally_unclassified <- function(result) {
  failed <- !is.na(result$reason) & result$reason != reason_no_data
  list(reasons = tabulate(result$reason[failed], length(reason_levels)),
       series = sum(rowSums(failed) > 0L), degenerate = length(result$degenerate))
}
