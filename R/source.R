# Sources: what the engine reads. Each input form (one series, an array,
# a long table, a raster, a stars cube) has one implementation of the same
# small contract, a list of class c("zembrik_source_<form>",
# "zembrik_source"):
#   count        the number of series
#   tasks(size)  the pieces of work, each of about `size` series: a list of
#                tasks, each with its `index` and what the source needs to
#                cut it (consecutive series for series in memory, a tile
#                of a raster)
#   task_rows(task)  the numbers of a task's series, in the order of its
#                results
#   cut(task, block_size)  the job of a task, what travels to the worker
#                that runs it: the task's values themselves, cut in blocks of
#                `block_size` series where they are held in memory (a values
#                job, below), or for a raster in files only where to read
#                them (source_raster.R)
#   sample()     attribute values (observations x attributes) of the first
#                thousand series or so, for the scale check
#   bad          series that cannot be aligned at all (a table's series
#                with missing or repeated dates), NULL where none
# In-memory and tiled forms differ only in how tasks are cut and jobs read;
# every form runs through the one driver (engine_run.R). The rules that
# every form shares live here: the one date rule, the check of every value
# that is aligned and the scale check.

new_source <- function(form, count, tasks, task_rows, cut, sample, bad = NULL, fields = list()) {
  structure(c(list(count = as.integer(count), tasks = tasks, task_rows = task_rows, cut = cut, sample = sample,
                   bad = bad), fields),
            class = c(paste0("zembrik_source_", form), "zembrik_source"))
}

# Tasks of consecutive series, about `size` each: the tasks of every form
# held in memory.
series_tasks <- function(count, size) {
  blocks <- split_blocks(count, max(1L, as.integer(size)))
  lapply(seq_along(blocks), function(i) list(index = i, first = blocks[[i]][1L],
                                             count = length(blocks[[i]])))
}

series_task_rows <- function(task) task$first + seq_len(task$count) - 1L

# A job that carries its series' values, in consecutive blocks (from
# value_block()); `labels`, how an error names the job's series (see
# series_labels()); `bad`, the positions of series that cannot be aligned
# at all. A source in memory cuts its blocks of the run's block size from
# its own values, so that no block is cut again from a copy of the task.
values_job <- function(task, blocks, labels, bad = integer(0)) {
  structure(list(task = task, blocks = blocks, labels = labels, bad = bad),
            class = c("zembrik_job_values", "zembrik_job"))
}

# A block of series' values: per attribute of the plan a double matrix of
# dates x series (NA where not observed); `day`, a vector of day numbers
# shared by the series (ascending) or a matrix of dates x series of each
# series' own (NA where it has fewer).
value_block <- function(values, day) list(values = values, day = day)

# The blocks of the `count` series of a task, `block_size` each: `block(at)`
# gives the value_block() of the task's series at positions `at`.
value_blocks <- function(count, block_size, block) lapply(split_blocks(count, block_size), block)

# How an error names series: `kind` "series" (by `names`, or by number),
# "table" (by the `id` column's `keys`), "one" (the one series of a call)
# or "pixel" (by the row and column of `cells` in a raster of `columns`
# columns).
series_labels <- function(labels, at) {
  switch(labels$kind,
    series = if (is.null(labels$names)) paste("series", labels$numbers[at])
             else sprintf("series \"%s\"", labels$names[at]),
    table = sprintf("series `%s` = \"%s\"", labels$id, format(labels$keys[at])),
    one = rep("the series", length(at)),
    pixel = pixel_labels(labels$cells[at], labels$columns))
}

# How an error names a pixel: by its row and column.
pixel_labels <- function(cells, columns) {
  sprintf("pixel (row %d, column %d)", (cells - 1L) %/% columns + 1L, (cells - 1L) %% columns + 1L)
}

# The series of a job in blocks of at most `block_size`, in order: calls
# `visit(block, at)` for each, `block` a list of `values` and `day` as in
# values_job() and `labels` (a function of positions in the block that
# names those series, see job_labels()), `at`
# the block's positions among the job's series.
read_job <- function(job, block_size, visit) UseMethod("read_job")

#' @export
read_job.zembrik_job_values <- function(job, block_size, visit) {
  offset <- 0L
  for (values in job$blocks) {
    count <- ncol(values$values[[1L]])
    # A block larger than the run's (a strip of a raster) is cut here.
    for (at in split_blocks(count, block_size)) {
      block <- if (count <= block_size) values else {
        value_block(lapply(values$values, function(v) v[, at, drop = FALSE]),
                    if (is.matrix(values$day)) values$day[, at, drop = FALSE] else values$day)
      }
      rows <- offset + at
      block$labels <- job_labels(job$labels, rows)
      visit(block, rows)
    }
    offset <- offset + count
  }
  invisible()
}

# The number of a job's series.
job_size <- function(job) UseMethod("job_size")

#' @export
job_size.zembrik_job_values <- function(job) {
  sum(vapply(job$blocks, function(b) ncol(b$values[[1L]]), integer(1)))
}

# How an error names the `i`th series of a block, the series `at` of a job:
# a function, so that labels are made only where an error needs them.
job_labels <- function(labels, at) {
  force(labels)
  force(at)
  function(i) series_labels(labels, at[i])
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
    # Two passes in C for the common case of a block within the limit (the
    # bounds make a block without values pass, where range() would warn).
    if (min(v, Inf, na.rm = TRUE) >= -limit && max(v, -Inf, na.rm = TRUE) <= limit) next
    bad <- which(v > limit | v < -limit)
    if (length(bad) == 0L) next
    at <- bad[1L]
    date <- (at - 1L) %% dates + 1L
    series <- (at - 1L) %/% dates + 1L
    day <- if (is.matrix(task$day)) task$day[date, series] else task$day[date]
    where <- sprintf("`%s` of %s on %s", plan$attributes[a], task$labels(series),
                     format(day_to_date(day)))
    if (is.infinite(v[at])) {
      stop_input(fn, arg, "free of infinite values", sprintf("%s in %s", format(v[at]), where),
                 series = task$labels(series), date = day_to_date(day))
    }
    stop_input(fn, arg, sprintf(paste("free of attribute values beyond %s, where local costs in single",
                                      "precision lose the time weight and cumulative costs can",
                                      "overflow; rescale them (divide values stored as scaled",
                                      "integers by their scale factor)"), format(limit, digits = 3)),
               sprintf("%s in %s", format(v[at], digits = 3), where),
               series = task$labels(series), date = day_to_date(day))
  }
  invisible(task)
}

# The scale check of a classification, once per call on a sample of the
# source's values, as the plan's `scale_check` says: patterns and series
# whose typical magnitudes lie two orders of magnitude apart or more in an
# attribute (scale_error_ratio) stop the call with "error" (the default),
# since their map would be complete and wrong; a nearer miss, or any miss
# with "warn", warns; "none" reads no sample. Returns the mismatch,
# invisibly.
warn_source_scale <- function(source, plan, fn) {
  if (identical(plan$scale_check, "none")) return(invisible(NULL))
  values <- read_sample(source, fn)
  values <- values[stats::complete.cases(values), , drop = FALSE]
  if (nrow(values) == 0L) return(invisible(NULL))
  colnames(values) <- plan$attributes
  patterns <- do.call(rbind, plan$pattern_values)
  mismatch <- scale_mismatch(patterns, values)
  if (!identical(plan$scale_check, "warn") && any(orders_apart(mismatch))) {
    stop_scale(mismatch, fn, series_argument(fn))
  }
  warn_scale_mismatch(patterns, values, fn, mismatch)
}

# The argument that holds the series in each entry point.
series_argument <- function(fn) {
  switch(fn, classify_series = "series", predict = "newdata", cross_validate = , select_method = ,
         train_classifier = "samples", "x")
}

# The source's sample of values; a raster whose files cannot be read (a
# file deleted or moved since the raster was opened) is an error that names
# them.
read_sample <- function(source, fn) {
  tryCatch(source$sample(), error = function(e) {
    if (inherits(e, "zembrik_error") || is.null(source$layers)) stop(e)
    stop_read(fn, raster_files(source$layers), e)
  })
}

# The files of rasters (a list of SpatRasters), "" for those in memory
# left out.
raster_files <- function(layers) {
  files <- unlist(lapply(layers, function(layer) terra::sources(layer)), use.names = FALSE)
  unique(files[nzchar(files)])
}
