# The result of classifying a long table: one row per series and interval,
# the series in the order in which their ids first appear.

sink_table <- function(source, plan) {
  memory_sink("table", source, plan, kinds = confidence_kinds,
              function(collector) table_classification(collector$value(), plan, source$keys, source$id))
}

# The kinds of the results held in memory (tables, arrays, a lone series):
# the rule's support and margin beside class, distance and reason.
confidence_kinds <- c(default_kinds, "support", "margin")

table_classification <- function(result, plan, keys, id) {
  intervals <- plan_intervals(plan)
  count <- length(keys)
  columns <- list(rep(keys, each = nrow(intervals)))
  names(columns) <- id
  new_frame(c(columns, list(
    interval = rep(intervals$interval, count),
    start_date = rep(intervals$start_date, count),
    end_date = rep(intervals$end_date, count),
    class = factor(plan$classes[t(result$class)], levels = plan$classes),
    distance = as.vector(t(result$distance)),
    reason = reason_levels[t(result$reason)],
    support = as.vector(t(result$support)),
    margin = as.vector(t(result$margin)))))
}
