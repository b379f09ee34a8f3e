#' Classify many series at once: arrays, tables and image stacks
#'
#' Classifies every series of a stack into the intervals between `breaks`,
#' as [classify_series()] does for one series, and gives for each series and
#' interval the same class and distance that [classify_series()] gives for
#' that series alone. The fixed work is done once per call: patterns, step
#' pattern, breaks and the days of year of the stack's dates; the series are
#' then aligned in blocks of `block_size`, many series to one native call.
#'
#' Input forms:
#' * a numeric array of series x dates x attributes, with `dates` (Dates or
#'   day numbers, one per date) and the attribute names as its third
#'   dimnames (or a matrix of series x dates for a single attribute, named
#'   by `attribute`);
#' * a long data frame with a series id column (`id`), a Date column and the
#'   attribute columns; each series may have dates of its own;
#' * a `terra` SpatRaster whose layers are the dates of one attribute, or a
#'   SpatRasterDataset with one SpatRaster per attribute (named by the
#'   attributes); dates from `terra::time()` unless `dates` gives them.
#'   [extract_samples()] reads the series of labelled points from such a
#'   stack, for patterns made from the same images.
#'
#' Missing values (clouds) are left out of each series' alignment. An
#' interval that cannot be classified gets NA and a reason: `"no data"` (the
#' series has no observation at all; such series, the pixels outside an
#' image, say, become NA without a warning), `"bad dates"` (a series of a
#' table with missing or repeated dates), `"no observations"` (none inside
#' the interval), `"no match"`, `"too little overlap"` (matches overlap the
#' interval, but none by `overlap` of it), `"too far"` (every match lies
#' beyond `max_distance`). One warning per call counts the intervals left
#' unclassified for a reason other than `"no data"`.
#'
#' Work runs in blocks through the future framework when `future.apply` is
#' installed: sequentially unless you set a plan, such as
#' `future::plan("multisession", workers = 4)`, or a cluster plan; results
#' are the same whatever the plan. Progress is reported through `progressr`
#' when you ask for it, e.g. with `progressr::with_progress()`.
#'
#' A raster is read and written in blocks of rows, so it may be larger than
#' memory. A raster held in files is read by the workers themselves, each
#' the rows of its chunk (with a cluster plan, the workers must reach the
#' files under the same paths); one held in memory is sent to them chunk by
#' chunk. The main session writes the result.
#'
#' @param x The series: an array, a long data frame or a terra raster, see
#'   above.
#' @param patterns A named list of patterns, as [build_patterns()] makes
#'   them; the names are the classes. Or a classifier from
#'   [train_classifier()], whose method's settings apply where arguments are
#'   not given.
#' @param breaks Dates, or day numbers, in strictly ascending order.
#' @param dates The dates of the array's second dimension, or of the
#'   raster's layers.
#' @param id,date_column For a data frame: the column that identifies each
#'   series, and the Date column (needed only when it has several).
#' @param attribute For a matrix of series x dates: its attribute's name.
#' @param overlap,normalize,k,max_distance As for [classify_intervals()].
#' @param mode `"match"` or `"interval"`, as for [classify_series()].
#' @param steps,window As for [align_pattern()].
#' @param steepness,midpoint The time weight, as for [classify_series()]:
#'   `NULL` takes it from patterns made by [build_patterns()].
#' @param block_size The number of series aligned together.
#' @param filename,overwrite For rasters: a file to write the result to,
#'   and whether to replace an existing one; otherwise the result stays in
#'   memory where it fits.
#' @return For an array, an object of class `zembrik_stack_classification`:
#'   a list with `class` (a character matrix of series x intervals, NA
#'   where unclassified), `distance` and `reason` (matrices of the same
#'   shape) and `intervals` (a data frame of `interval`, `start_date` and
#'   `end_date`). For a data frame, a data frame with one row per series and
#'   interval: the id column, `interval`, `start_date`, `end_date`, `class`,
#'   `distance` and `reason`. For a raster, a SpatRaster with the input's
#'   extent, resolution and CRS: first a class layer per interval, named
#'   `class_` and the interval's start date, categorical (the values are the
#'   numbers of the classes, the levels their names, NA where unclassified),
#'   then a distance layer per interval, named `distance_` and the start
#'   date. A file holds them as doubles. The reasons of unclassified
#'   intervals are not kept; the warning counts them.
#' @examples
#' patterns <- build_patterns(crop_samples)
#' years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")
#' # Three pixels: the example pixel, a copy with more clouds, and no data.
#' values <- array(NA_real_, c(3, nrow(crop_series), 2),
#'                 dimnames = list(NULL, NULL, c("ndvi", "evi")))
#' values[1, , ] <- as.matrix(crop_series[c("ndvi", "evi")])
#' values[2, , ] <- values[1, , ]
#' values[2, seq(1, nrow(crop_series), by = 3), ] <- NA
#' result <- classify_map(values, patterns, years, dates = crop_series$date)
#' result$class
#' @export
classify_map <- function(x, patterns, breaks, dates = NULL, id = "id", date_column = NULL,
                         attribute = NULL, overlap = 0.5, normalize = FALSE,
                         mode = c("match", "interval"), k = 1L, max_distance = Inf,
                         steps = symmetric2, steepness = NULL, midpoint = NULL, window = FALSE,
                         block_size = 32L, filename = "", overwrite = FALSE) {
  fn <- "classify_map"
  check_supplied(fn, c(x = "the image stack or series table to classify",
                       patterns = "the patterns from build_patterns(), or a classifier from train_classifier()",
                       breaks = breaks_needed))
  if (inherits(patterns, "zembrik_classifier")) {
    args <- classifier_arguments(patterns, environment(),
                                 c("overlap", "normalize", "mode", "k", "max_distance", "steps",
                                   "steepness", "midpoint", "window"), list())
    call_args <- list(x, patterns$patterns, breaks, dates = dates, id = id, date_column = date_column,
                      attribute = attribute, block_size = block_size, filename = filename,
                      overwrite = overwrite)
    return(do.call(classify_map, c(call_args, args)))
  }
  mode <- check_choice(mode, c("match", "interval"), fn, "mode")
  weight <- resolve_time_weight(patterns, steepness, midpoint)
  steepness <- weight$steepness
  midpoint <- weight$midpoint
  plan <- classification_plan(patterns, breaks, overlap, normalize, steps, steepness,
                              midpoint, window, fn, mode = mode, k = k, max_distance = max_distance)
  block_size <- check_whole(block_size, fn, "block_size", lower = 1)
  if (inherits(x, c("SpatRaster", "SpatRasterDataset"))) {
    return(classify_raster(x, plan, dates, block_size, filename, overwrite, fn))
  }
  if (is.data.frame(x)) return(classify_table(x, plan, id, date_column, block_size, fn))
  if (is.numeric(x) && (is.array(x) || is.matrix(x))) {
    return(classify_array(x, plan, dates, attribute, block_size, fn))
  }
  stop_arg(fn, "x", "a numeric array, a data frame or a terra SpatRaster", describe(x))
}

classify_array <- function(x, plan, dates, attribute, block_size, fn) {
  if (length(dim(x)) == 2L) {
    if (length(plan$attributes) != 1L && is.null(attribute)) {
      stop_arg(fn, "x", sprintf("an array of series x dates x attributes (%s)",
                                paste(plan$attributes, collapse = ", ")), "a matrix")
    }
    name <- if (is.null(attribute)) plan$attributes else check_label(attribute, fn, "attribute")
    x <- array(x, c(dim(x), 1L), dimnames = list(rownames(x), NULL, name))
  }
  if (length(dim(x)) != 3L) stop_arg(fn, "x", "an array of series x dates x attributes", describe(x))
  if (is.null(dates)) stop_arg(fn, "dates", "the dates of the array's second dimension")
  day <- check_stack_dates(dates, dim(x)[2L], fn)
  x <- stack_attributes(x, plan, fn)
  check_stack_scale(plan, x, fn)
  # Each block's series are cut out of the stack as they are; turning them
  # into dates x series and the check for infinite values are the work of
  # whoever classifies the block.
  blocks <- split_blocks(dim(x)[1L], block_size)
  series_names <- dimnames(x)[[1L]]
  chunks <- lapply(blocks, function(rows) list(values = x[rows, , , drop = FALSE]))
  rm(x)
  results <- run_blocks(chunks, stack_block_classifier(day, plan, fn))
  combined <- combine_blocks(results, blocks, length(unlist(blocks)), plan)
  warn_unclassified(combined, plan, fn)
  new_stack_classification(combined, plan, series_names = series_names)
}

# The array's attributes in the patterns' order, by name; a single
# unnamed attribute is taken for the patterns' only one.
stack_attributes <- function(x, plan, fn) {
  have <- dimnames(x)[[3L]]
  if (is.null(have)) {
    if (dim(x)[3L] != 1L || length(plan$attributes) != 1L) {
      stop_arg(fn, "x", sprintf("an array whose third dimension names the attributes %s",
                                paste(plan$attributes, collapse = ", ")))
    }
    have <- plan$attributes
    dimnames(x)[[3L]] <- have
  }
  missing <- setdiff(plan$attributes, have)
  if (length(missing) > 0L) {
    stop_arg(fn, "x", sprintf("a stack with the patterns' attributes (missing: %s)",
                              paste(missing, collapse = ", ")))
  }
  if (!identical(have, plan$attributes)) x <- x[, , plan$attributes, drop = FALSE]
  if (!is.double(x)) storage.mode(x) <- "double"
  x
}

# Dates of a stack, checked once for all its series.
check_stack_dates <- function(dates, count, fn) {
  got <- describe(dates)
  if (inherits(dates, "POSIXt")) dates <- as.Date(dates)
  if (inherits(dates, "Date")) dates <- unclass(dates)
  if (!is.numeric(dates) || length(dates) != count) {
    stop_arg(fn, "dates", sprintf("%d Dates or day numbers, one per date of the stack", count), got)
  }
  dates <- as.double(dates)
  if (anyNA(dates) || any(!is.finite(dates))) stop_arg(fn, "dates", "free of NA and infinite values")
  check_day_range(dates, fn, "dates")
  if (anyDuplicated(dates)) {
    stop_arg(fn, "dates", "distinct", sprintf("with %s repeated", describe(dates[anyDuplicated(dates)])))
  }
  if (is.unsorted(dates)) stop_arg(fn, "dates", "in ascending order, as the stack's layers are")
  dates
}

# The scale check, once per call on a sample of the stack's values. An
# infinite value in the sample is refused first, as it is in any other
# block of the stack.
check_stack_scale <- function(plan, x, fn) {
  sample_rows <- seq_len(min(dim(x)[1L], 1000L))
  values <- matrix(x[sample_rows, , , drop = FALSE], ncol = dim(x)[3L],
                   dimnames = list(NULL, plan$attributes))
  if (any(is.infinite(values))) stop_arg(fn, "x", "free of infinite values")
  values <- values[stats::complete.cases(values), , drop = FALSE]
  if (nrow(values) == 0L) return(invisible())
  check_scale(do.call(rbind, plan$pattern_values), values, fn,
              heaviest = max(1L, plan$steps[, 4L]))
}

check_day_range <- function(day, fn, arg) {
  if (any(abs(day) > day_limit)) {
    stop_arg(fn, arg, "dated within a billion days (about 2.7 million years) of 1970-01-01")
  }
}

# The values of each block, cut out of the stack: a future carries its own
# blocks and nothing else of the stack.
value_chunks <- function(blocks, by_attribute, day = NULL) {
  lapply(blocks, function(rows) {
    list(values = lapply(by_attribute, function(v) v[, rows, drop = FALSE]),
         day = if (is.null(day)) NULL else day[, rows, drop = FALSE])
  })
}

# The work of a block, in an environment that holds only the shared days
# and the plan.
block_classifier <- function(day, plan) {
  force(day)
  force(plan)
  function(chunk) classify_values(chunk$values, if (is.null(chunk$day)) day else chunk$day, plan)
}

# The work of a block of an array: its series x dates x attributes, checked
# for infinite values and turned into one matrix of dates x series per
# attribute.
stack_block_classifier <- function(day, plan, fn) {
  force(day)
  force(plan)
  force(fn)
  function(chunk) {
    v <- chunk$values
    if (any(is.infinite(v))) stop_arg(fn, "x", "free of infinite values")
    by_attribute <- lapply(seq_len(dim(v)[3L]), function(a) {
      slice <- v[, , a]
      dim(slice) <- dim(v)[1:2]
      t(slice)
    })
    classify_values(by_attribute, day, plan)
  }
}

split_blocks <- function(count, block_size) {
  if (count == 0L) return(list())
  split(seq_len(count), (seq_len(count) - 1L) %/% block_size)
}

# Runs `work` on each block, through future.apply when it is installed (the
# user's plan decides where), with progress signalled through progressr: one
# step per block, or `amount(block)` steps where a block counts for several.
# A caller that runs its blocks in several rounds passes one `progress` for
# all of them.
#
# Each block travels together with the work, so that a future sends its
# worker a single object, its elements: every object that a future exports
# on its own is one more round trip to the worker, and over a socket a
# message of a few kilobytes can wait some 40 ms for the acknowledgement of
# the one before. The work's environment is written once per future, the
# blocks after the first refer to it.
run_blocks <- function(blocks, work, progress = NULL, amount = NULL) {
  if (length(blocks) == 0L) return(list())
  if (is.null(progress)) progress <- block_progress(length(blocks), environment())
  step <- block_step(work, progress, amount)
  if (requireNamespace("future.apply", quietly = TRUE)) {
    tasks <- lapply(blocks, function(block) list(block = block, step = step))
    future.apply::future_lapply(tasks, run_task, future.seed = NULL, future.packages = "Zembrik",
                                future.globals = FALSE,
                                future.chunk.size = future_chunk_size(blocks, amount))
  } else {
    lapply(blocks, step)
  }
}

run_task <- function(task) task$step(task$block)

# The number of elements a future carries: one future per worker, in as
# many rounds as it takes to keep each future within `largest` blocks of
# series (so that a worker holds a bounded part of the stack, whatever its
# size). The main process sends the futures one after the other, each
# costing it some tens of milliseconds: more and smaller futures would
# start the last worker later than they gain in balance at the end.
future_chunk_size <- function(blocks, amount, largest = 64) {
  steps <- if (is.null(amount)) length(blocks) else sum(vapply(blocks, amount, numeric(1)))
  workers <- future::nbrOfWorkers()
  if (!is.finite(workers) || workers < 1) workers <- 1
  futures <- workers * ceiling(steps / (largest * workers))
  max(1, ceiling(length(blocks) / futures))
}

# A progress signal of `steps` steps that ends when the call of `envir`
# returns; it shows only when the user asks for progress.
block_progress <- function(steps, envir) {
  if (!requireNamespace("progressr", quietly = TRUE)) return(function(...) invisible())
  progressr::progressor(steps = steps, envir = envir)
}

# `work` and then its progress, as a function whose environment holds just
# these: a future sends that environment along, and it must not carry the
# blocks of every other future.
block_step <- function(work, progress, amount) {
  force(work)
  force(progress)
  force(amount)
  function(block) {
    r <- work(block)
    if (is.null(amount)) progress() else progress(amount = amount(block))
    r
  }
}

combine_blocks <- function(results, blocks, count, plan) {
  intervals <- length(plan$breaks) - 1L
  out <- list(class = matrix(NA_integer_, count, intervals),
              distance = matrix(NA_real_, count, intervals),
              reason = matrix(NA_integer_, count, intervals), degenerate = integer(0))
  for (i in seq_along(blocks)) {
    rows <- blocks[[i]]
    out$class[rows, ] <- results[[i]]$class
    out$distance[rows, ] <- results[[i]]$distance
    out$reason[rows, ] <- results[[i]]$reason
    out$degenerate <- c(out$degenerate, rows[results[[i]]$degenerate])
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
  warn(text, "zembrik_warning_unclassified", reasons = counts, series = tally$series)
}

# What a classification left unclassified, but for series without any
# data: the intervals per reason, the series they belong to, and the number
# of series whose every match was degenerate. Tallies of blocks add up.
tally_unclassified <- function(result) {
  failed <- !is.na(result$reason) & result$reason != 1L
  list(reasons = tabulate(result$reason[failed], length(reason_levels)),
       series = sum(rowSums(failed) > 0L), degenerate = length(result$degenerate))
}

new_stack_classification <- function(result, plan, series_names = NULL) {
  class <- matrix(plan$classes[result$class], nrow(result$class), ncol(result$class),
                  dimnames = list(series_names, NULL))
  reason <- matrix(reason_levels[result$reason], nrow(result$reason), ncol(result$reason),
                   dimnames = list(series_names, NULL))
  distance <- result$distance
  dimnames(distance) <- list(series_names, NULL)
  structure(list(class = class, distance = distance, reason = reason,
                 intervals = plan_intervals(plan), classes = plan$classes),
            class = "zembrik_stack_classification")
}

plan_intervals <- function(plan) {
  b <- plan$breaks
  new_frame(list(interval = seq_len(length(b) - 1L),
                 start_date = as_caller_dates(b[-length(b)], plan$date_form),
                 end_date = as_caller_dates(b[-1L], plan$date_form)))
}

#' @rdname classify_map
#' @param ... Not used.
#' @export
print.zembrik_stack_classification <- function(x, ...) {
  cat(sprintf("Classification of %d series in %d intervals by %d classes\n",
              nrow(x$class), ncol(x$class), length(x$classes)))
  counts <- table(factor(x$class, levels = x$classes), useNA = "no")
  cat("Intervals per class:\n")
  print(counts)
  unclassified <- table(x$reason[is.na(x$class)])
  if (length(unclassified) > 0L) {
    cat("Unclassified intervals:\n")
    print(unclassified)
  }
  invisible(x)
}

classify_table <- function(x, plan, id, date_column, block_size, fn) {
  id <- check_label(id, fn, "id")
  if (!id %in% names(x)) stop_arg(fn, "id", "the name of the column that identifies each series", describe(id))
  s <- as_dated_table(x, fn, date_column)
  missing <- setdiff(plan$attributes, names(x))
  if (length(missing) > 0L) {
    stop_arg(fn, "x", sprintf("a table with the patterns' attributes (missing: %s)",
                              paste(missing, collapse = ", ")))
  }
  ids <- x[[id]]
  if (anyNA(ids)) stop_arg(fn, "x", sprintf("a table whose `%s` column has no missing value", id))
  keys <- unique(ids)
  series <- match(ids, keys)
  values <- as.matrix(x[plan$attributes])
  storage.mode(values) <- "double"
  if (any(is.infinite(values))) stop_arg(fn, "x", "free of infinite attribute values")
  # Series with missing or repeated dates cannot be aligned.
  bad <- unique(series[is.na(s$day)])
  order_in <- order(series, s$day)
  repeated <- series[order_in][c(FALSE, diff(s$day[order_in]) == 0 & diff(series[order_in]) == 0)]
  bad <- unique(c(bad, repeated))
  check_scale(do.call(rbind, plan$pattern_values),
              values[stats::complete.cases(values), , drop = FALSE], fn,
              heaviest = max(1L, plan$steps[, 4L]))
  # Each series as a row of a padded series x dates array.
  keep <- !(series %in% bad) & !is.na(s$day)
  order_in <- order(series[keep], s$day[keep])
  rows <- which(keep)[order_in]
  position <- sequence(tabulate(series[rows], length(keys)))
  width <- max(c(1L, position))
  at <- cbind(position, series[rows])
  day <- matrix(NA_real_, width, length(keys))
  day[at] <- s$day[rows]
  by_attribute <- lapply(seq_along(plan$attributes), function(a) {
    v <- matrix(NA_real_, width, length(keys))
    v[at] <- values[rows, a]
    v
  })
  blocks <- split_blocks(length(keys), block_size)
  results <- run_blocks(value_chunks(blocks, by_attribute, day), block_classifier(NULL, plan))
  combined <- combine_blocks(results, blocks, length(keys), plan)
  combined$reason[bad, ] <- 2L
  combined$class[bad, ] <- NA_integer_
  combined$distance[bad, ] <- NA_real_
  warn_unclassified(combined, plan, fn)
  intervals <- plan_intervals(plan)
  count <- length(keys)
  columns <- list(rep(keys, each = nrow(intervals)))
  names(columns) <- id
  new_frame(c(columns, list(
    interval = rep(intervals$interval, count),
    start_date = rep(intervals$start_date, count),
    end_date = rep(intervals$end_date, count),
    class = factor(plan$classes[t(combined$class)], levels = plan$classes),
    distance = as.vector(t(combined$distance)),
    reason = reason_levels[t(combined$reason)])))
}

# Day numbers of a table's Date column, one per row, NA kept (a series with
# a missing date is reported, not refused).
as_dated_table <- function(x, fn, date_column) {
  is_date <- vapply(x, function(col) inherits(col, c("Date", "POSIXt")), logical(1))
  if (!is.null(date_column)) {
    date_column <- check_label(date_column, fn, "date_column")
    if (!date_column %in% names(x) || !is_date[[date_column]]) {
      stop_arg(fn, "date_column", "the name of a Date column of `x`", describe(date_column))
    }
    column <- date_column
  } else if (sum(is_date) == 1L) {
    column <- names(x)[is_date]
  } else {
    stop_arg(fn, "x", if (sum(is_date) == 0L) "a table with a Date column"
                      else sprintf("a table with one Date column, or `date_column` naming one of %s",
                                   paste(names(x)[is_date], collapse = ", ")))
  }
  dates <- x[[column]]
  day <- as.double(if (inherits(dates, "Date")) unclass(dates) else unclass(as.Date(dates)))
  check_day_range(day[!is.na(day)], fn, "x")
  list(day = day)
}
