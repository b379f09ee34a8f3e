# The source of an array of series x dates x attributes (or a matrix of
# series x dates of one attribute), with the dates of its second
# dimension. Each task is cut out of the array when its block is sent, so
# that the array is never copied whole: a run holds the array and the
# tasks in flight.
source_array <- function(x, dates, attribute, plan, fn) {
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
  day <- stack_days(dates, dim(x)[2L], fn, "dates", "the array's second dimension")
  have <- dimnames(x)[[3L]]
  if (is.null(have)) {
    if (dim(x)[3L] != 1L || length(plan$attributes) != 1L) {
      stop_arg(fn, "x", sprintf("an array whose third dimension names the attributes %s",
                                paste(plan$attributes, collapse = ", ")))
    }
    have <- plan$attributes
  }
  repeated <- unique(have[duplicated(have)])
  if (length(repeated) > 0L) {
    stop_arg(fn, "x", "an array whose attributes have distinct names",
             sprintf("one with %s more than once", paste0("`", repeated, "`", collapse = ", ")))
  }
  check_attribute_types(plan$attributes, have, plan$text_columns, NULL, fn, "x", "the patterns")
  layer <- match(plan$attributes, have)
  names <- dimnames(x)[[1L]]
  count <- dim(x)[1L]
  dates_count <- dim(x)[2L]
  # The values of the series `series` (consecutive), per attribute a
  # matrix of dates x series.
  values_of <- function(series) {
    lapply(layer, function(a) {
      v <- x[series, , a]
      dim(v) <- c(length(series), dates_count)
      v <- t(v)
      if (!is.double(v)) storage.mode(v) <- "double"
      v
    })
  }
  cut <- function(task, block_size) {
    series <- series_task_rows(task)
    blocks <- value_blocks(length(series), block_size, function(at) value_block(values_of(series[at]), day))
    values_job(task, blocks, list(kind = "series", names = names[series], numbers = series))
  }
  sample <- function() do.call(cbind, lapply(values_of(seq_len(min(count, 1000L))), as.vector))
  new_source("array", count, tasks = function(size) series_tasks(count, size), task_rows = series_task_rows,
             cut = cut, sample = sample, fields = list(names = names))
}
