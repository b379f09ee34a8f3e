# The source of a long table: one row per observation, a column that
# identifies the series, a date column and the attribute columns; each
# series may have dates of its own. The series are laid out as the columns
# of padded dates x series matrices, in the order in which their ids first
# appear; a series with a missing or repeated date cannot be aligned and is
# reported as "bad dates".
source_table <- function(x, plan, id, date_column, fn) {
  id <- check_label(id, fn, "id")
  if (!id %in% names(x)) {
    stop_arg(fn, "id", sprintf(paste0("the name of the table's column that identifies each series (its columns: %s; ",
                                      "a table of one series is classified by classify_series())"),
                               paste(names(x), collapse = ", ")), describe(id))
  }
  repeated <- unique(names(x)[duplicated(names(x))])
  if (length(repeated) > 0L) {
    stop_arg(fn, "x", "a table whose columns have distinct names",
             sprintf("one with %s more than once", paste0("`", repeated, "`", collapse = ", ")))
  }
  day <- table_days(x, fn, date_column)
  numeric <- names(x)[vapply(x, function(col) is.numeric(col) && !is.object(col), logical(1))]
  text <- vapply(unclass(x)[setdiff(names(x), numeric)], function(col) class(col)[1L], character(1))
  check_attribute_types(plan$attributes, setdiff(numeric, id), plan$text_columns, text, fn, "x",
                        "the patterns")
  ids <- x[[id]]
  if (anyNA(ids)) stop_arg(fn, "x", sprintf("a table whose `%s` column has no missing value", id))
  keys <- unique(ids)
  series <- match(ids, keys)
  # Series with missing or repeated dates cannot be aligned.
  bad <- unique(series[is.na(day)])
  order_in <- order(series, day)
  repeated_day <- series[order_in][c(FALSE, diff(day[order_in]) == 0 & diff(series[order_in]) == 0)]
  bad <- sort(unique(c(bad, repeated_day)))
  keep <- !(series %in% bad) & !is.na(day)
  order_in <- order(series[keep], day[keep])
  rows <- which(keep)[order_in]
  position <- sequence(tabulate(series[rows], length(keys)))
  width <- max(c(1L, position))
  at <- cbind(position, series[rows])
  days <- matrix(NA_real_, width, length(keys))
  days[at] <- day[rows]
  # Each attribute straight from its own column, as doubles.
  by_attribute <- lapply(plan$attributes, function(a) {
    v <- matrix(NA_real_, width, length(keys))
    v[at] <- as.double(x[[a]][rows])
    v
  })
  cut <- function(task, block_size) {
    s <- series_task_rows(task)
    blocks <- value_blocks(length(s), block_size, function(at) {
      value_block(lapply(by_attribute, function(v) v[, s[at], drop = FALSE]), days[, s[at], drop = FALSE])
    })
    values_job(task, blocks, list(kind = "table", id = id, keys = keys[s]), bad = which(s %in% bad))
  }
  sample <- function() {
    s <- seq_len(min(length(keys), 1000L))
    do.call(cbind, lapply(by_attribute, function(v) as.vector(v[, s, drop = FALSE])))
  }
  count <- length(keys)
  new_source("table", count, tasks = function(size) series_tasks(count, size), task_rows = series_task_rows,
             cut = cut, sample = sample, bad = bad, fields = list(keys = keys, id = id))
}

# Day numbers of a table's date column, one per row, NA kept (a series with
# a missing date is reported, not refused); date-times count as their
# calendar date in their own time zone.
table_days <- function(x, fn, date_column) {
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
  day <- date_days(x[[column]])
  check_day_range(day[!is.na(day)], fn, "x")
  day
}
