# The result of classifying an array: matrices of series x intervals.

sink_stack <- function(source, plan) {
  memory_sink("stack", source, plan, kinds = confidence_kinds,
              labels = list(class = plan$classes, reason = reason_levels), function(collector) {
                new_stack_classification(collector$take, plan, series_names = source$names)
              })
}

# The result is the largest object beside the input of a large stack: the
# classes and reasons are collected as names already, and every matrix is
# taken from the collector (`take(kind)`) as it is, named by series.
new_stack_classification <- function(take, plan, series_names = NULL) {
  named <- function(kind) {
    m <- take(kind)
    if (!is.null(series_names)) dimnames(m) <- list(series_names, NULL)
    m
  }
  structure(list(class = named("class"), distance = named("distance"), reason = named("reason"),
                 support = named("support"), margin = named("margin"), intervals = plan_intervals(plan),
                 classes = plan$classes),
            class = "zembrik_stack_classification")
}

validate_stack_classification <- function(x, fn = "validate_stack_classification", arg = "x") {
  ok <- inherits(x, "zembrik_stack_classification") && is.list(x) &&
    all(c("class", "distance", "support", "margin", "reason", "intervals", "classes") %in% names(x)) &&
    is.matrix(x$class) && all(vapply(x[c("distance", "support", "margin", "reason")], function(m) {
      identical(dim(m), dim(x$class))
    }, logical(1))) && is.data.frame(x$intervals) &&
    nrow(x$intervals) == ncol(x$class)
  if (!ok) stop_arg(fn, arg, "a classification from classify_map() of an array", describe(x))
  x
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

#' @rdname classify_map
#' @param object A classification of an array, to summarise.
#' @export
summary.zembrik_stack_classification <- function(object, ...) {
  object <- validate_stack_classification(object, "summary", "object")
  per_interval <- vapply(seq_len(ncol(object$class)), function(v) {
    tabulate(match(object$class[, v], object$classes), length(object$classes))
  }, integer(length(object$classes)))
  counts <- matrix(per_interval, nrow = length(object$classes),
                   dimnames = list(class = object$classes,
                                   interval = format(object$intervals$start_date)))
  reasons <- table(factor(object$reason[is.na(object$class)], levels = reason_levels), useNA = "no")
  structure(list(counts = counts, unclassified = reasons[reasons > 0L],
                 series = nrow(object$class), distance = summary(as.vector(object$distance))),
            class = "summary.zembrik_stack_classification")
}

#' @rdname classify_map
#' @export
print.summary.zembrik_stack_classification <- function(x, ...) {
  cat(sprintf("%d series; series per class and interval:\n", x$series))
  print(x$counts)
  if (length(x$unclassified) > 0L) {
    cat("Unclassified intervals:\n")
    print(x$unclassified)
  }
  cat("Distances of the classified intervals:\n")
  print(x$distance)
  invisible(x)
}

#' @rdname classify_map
#' @param row.names,optional Not used.
#' @export
as.data.frame.zembrik_stack_classification <- function(x, row.names = NULL, optional = FALSE, ...) {
  x <- validate_stack_classification(x, "as.data.frame", "x")
  count <- nrow(x$class)
  intervals <- nrow(x$intervals)
  series <- rownames(x$class) %||% seq_len(count)
  new_frame(list(
    series = rep(series, each = intervals),
    interval = rep(x$intervals$interval, count),
    start_date = rep(x$intervals$start_date, count),
    end_date = rep(x$intervals$end_date, count),
    class = factor(as.vector(t(x$class)), levels = x$classes),
    distance = as.vector(t(x$distance)),
    reason = as.vector(t(x$reason)),
    support = as.vector(t(x$support)),
    margin = as.vector(t(x$margin))))
}
