# The result of classifying an array: matrices of series x intervals.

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

validate_stack_classification <- function(x, fn = "validate_stack_classification", arg = "x") {
  ok <- inherits(x, "zembrik_stack_classification") && is.list(x) &&
    all(c("class", "distance", "reason", "intervals", "classes") %in% names(x)) &&
    is.matrix(x$class) && identical(dim(x$class), dim(x$distance)) &&
    identical(dim(x$class), dim(x$reason)) && is.data.frame(x$intervals) &&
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
    reason = as.vector(t(x$reason))))
}
