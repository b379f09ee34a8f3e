# The source of one dated series (any form of ?dated_series), as
# classify_series() reads it: one series of the plan's attributes, its
# observations sorted by date.
source_series <- function(series, plan, date_column, fn) {
  s <- as_dated_series(series, fn, "series", date_column = date_column)
  check_attribute_types(plan$attributes, colnames(s$values), plan$text_columns, s$text, fn, "series",
                        "the patterns")
  values <- s$values[, plan$attributes, drop = FALSE]
  if (!any(stats::complete.cases(values))) {
    stop_arg(fn, "series", "a series with at least one observation without missing values")
  }
  cut <- function(task, block_size) {
    block <- value_block(lapply(seq_along(plan$attributes), function(a) matrix(values[, a], ncol = 1L)), s$day)
    values_job(task, list(block), list(kind = "one"))
  }
  new_source("series", 1L, tasks = function(size) series_tasks(1L, 1L), task_rows = series_task_rows, cut = cut,
             sample = function() values, fields = list(series = s))
}
