# Results held in memory: matrices of series x intervals, filled with each
# task's rows as it arrives. The sinks of arrays, tables and rasters held
# in memory collect their results so, and differ only in what they make of
# them at the end: `finish(collector)` takes the result whole
# (`collector$value()`) or kind by kind (`collector$take(kind)`), of the
# kinds in `labels` their names (see result_collector()).

memory_sink <- function(form, source, plan, finish, kinds = default_kinds, details = no_details, labels = list()) {
  collector <- NULL
  new_sink(form, kinds = kinds, details = details,
           start = function(tasks) {
             collector <<- result_collector(source$count, length(plan$breaks) - 1L, kinds, labels)
             list(todo = seq_along(tasks), tally = no_tally())
           },
           put = function(task, back) collector$put(source$task_rows(task), back),
           finish = function() {
             held <- collector
             collector <<- NULL
             finish(held)
           })
}
