#' Look at a classifier: its choice, its accuracy, its cost and its patterns
#'
#' `print()` shows what a classifier from [train_classifier()] holds: its
#' classes and patterns, its method and, where it was chosen by
#' cross-validation, every candidate's cross-validated accuracy with its
#' standard error over the folds and its speed. `summary()` adds the
#' cross-validated accuracy of each class and, given the size of a map,
#' the time that classifying it would take. `plot()` draws the patterns,
#' one panel per class (with the samples behind them, where given), or the
#' choice among the candidates.
#'
#' The speed is measured when the classifier is trained, on some of its
#' sample series, one interval each, on one core of the machine that
#' trained it: a map of `pixels` pixels and `intervals` intervals takes
#' about `pixels * intervals / speed` seconds on one core, and nearly that
#' divided by the number of workers on several ([classify_map()]).
#'
#' @param x,object A classifier from [train_classifier()], or its summary.
#' @param pixels,intervals For `summary()`: the size of a map to classify,
#'   its pixels (or series) and intervals, for the time it would take.
#' @param workers For `summary()`: the workers that would share the map.
#' @param type For `plot()`: `"patterns"` (one panel per class) or
#'   `"choice"` (the candidates' accuracies, with their standard errors,
#'   and their speeds).
#' @param samples For `plot(type = "patterns")`: the samples table the
#'   classifier was trained on, drawn behind the patterns (optional).
#' @param attribute For `plot(type = "patterns")`: the attribute to draw,
#'   by name or number; the first by default.
#' @param ... Graphical parameters for `plot()` (`main`, `col`, ...); not
#'   used by `print()` and `summary()`.
#' @return `print()` and `plot()` return `x` invisibly; `summary()` an
#'   object of class `summary.zembrik_classifier`.
#' @examples
#' classifier <- train_classifier(crop_samples)
#' classifier
#' summary(classifier, pixels = 1e6, intervals = 6)
#' plot(classifier, samples = crop_samples)
#' plot(classifier, type = "choice")
#' @name zembrik_classifier
NULL

#' @rdname zembrik_classifier
#' @export
print.zembrik_classifier <- function(x, ...) {
  validate_classifier(x, "print", "x")
  labels <- names(x$patterns)
  cat(sprintf("Classifier of %d classes from %d patterns\n", length(unique(labels)), length(labels)))
  cat("Method: ", method_label(x$method), "\n", sep = "")
  if (!is.null(x$selection)) {
    cat(sprintf("Chosen by cross-validation of %d sample series among %d methods:\n",
                x$selection$design$series, nrow(x$selection$candidates)))
    print_candidates(x$selection)
  }
  invisible(x)
}

#' @rdname zembrik_classifier
#' @export
summary.zembrik_classifier <- function(object, pixels = NULL, intervals = 1, workers = 1, ...) {
  fn <- "summary"
  validate_classifier(object, fn, "object")
  if (!is.null(pixels)) pixels <- check_number(pixels, fn, "pixels", lower = 1)
  intervals <- check_number(intervals, fn, "intervals", lower = 1)
  workers <- check_number(workers, fn, "workers", lower = 1)
  labels <- names(object$patterns)
  chosen <- NULL
  speed <- NA_real_
  if (!is.null(object$selection)) {
    row <- which(object$selection$candidates$chosen)
    chosen <- object$selection$candidates[row, , drop = FALSE]
    speed <- chosen$speed %||% NA_real_
    validation <- object$selection$validations[[row]]
  }
  per_class <- if (!is.null(chosen)) {
    a <- validation$accuracy
    data.frame(class = a$classes, user = a$user$estimate, producer = a$producer$estimate,
               stringsAsFactors = FALSE)
  }
  seconds <- if (!is.null(pixels) && is.finite(speed)) pixels * intervals / speed / workers
  structure(list(classes = unique(labels), patterns = table(factor(labels, levels = unique(labels))),
                 method = method_label(object$method), chosen = chosen, per_class = per_class,
                 speed = speed, pixels = pixels, intervals = intervals, workers = workers, seconds = seconds),
            class = "summary.zembrik_classifier")
}

#' @rdname zembrik_classifier
#' @export
print.summary.zembrik_classifier <- function(x, ...) {
  cat(sprintf("Classifier of %d classes: %s\n", length(x$classes),
              paste(sprintf("%s (%d pattern%s)", names(x$patterns), x$patterns,
                            ifelse(x$patterns == 1L, "", "s")), collapse = ", ")))
  cat("Method: ", x$method, "\n", sep = "")
  if (!is.null(x$chosen)) {
    cat(sprintf("Cross-validated accuracy %.3f +/- %.3f (standard error over the folds)\n",
                x$chosen$accuracy, x$chosen$spread %||% 0))
    cat("Cross-validated accuracy of each class (user's: of what is mapped as the class; producer's: of the class):\n")
    shown <- x$per_class
    shown$user <- sprintf("%.3f", shown$user)
    shown$producer <- sprintf("%.3f", shown$producer)
    print(shown, row.names = FALSE, right = FALSE)
  }
  if (is.finite(x$speed)) {
    cat(sprintf("Speed: %s intervals per second on one core (measured on the sample series)\n",
                format(signif(x$speed, 3), big.mark = ",")))
  }
  if (!is.null(x$seconds)) {
    cat(sprintf("A map of %s pixels and %s interval%s on %s worker%s: about %s\n",
                format(x$pixels, big.mark = ",", scientific = FALSE), format(x$intervals),
                if (x$intervals == 1) "" else "s", format(x$workers), if (x$workers == 1) "" else "s",
                format_duration(x$seconds)))
  } else if (!is.null(x$pixels)) {
    cat("The time of a map is not known: the classifier was not timed (it was not chosen by cross-validation).\n")
  }
  invisible(x)
}

# A duration in words: seconds, minutes, hours or days.
format_duration <- function(seconds) {
  if (seconds < 120) return(sprintf("%.0f seconds", seconds))
  if (seconds < 7200) return(sprintf("%.0f minutes", seconds / 60))
  if (seconds < 2 * 86400) return(sprintf("%.1f hours", seconds / 3600))
  sprintf("%.1f days", seconds / 86400)
}

#' @rdname zembrik_classifier
#' @export
plot.zembrik_classifier <- function(x, type = c("patterns", "choice"), samples = NULL, attribute = NULL, ...) {
  fn <- "plot"
  validate_classifier(x, fn, "x")
  type <- check_choice(type, c("patterns", "choice"), fn, "type")
  if (type == "choice") return(invisible(plot_choice(x, fn, ...)))
  plot_class_patterns(x, samples, attribute, fn, ...)
  invisible(x)
}

# One panel per class: the class's patterns on the days of their cycle, in
# the class's colour, with the class's samples behind them in grey.
plot_class_patterns <- function(x, samples, attribute, fn, ...) {
  series <- validate_patterns(x$patterns, fn, "x")
  known <- unique(unlist(lapply(series, function(p) colnames(p$values)), use.names = FALSE))
  name <- known[if (is.null(attribute)) 1L else attribute_index(attribute, known, fn)]
  labels <- names(x$patterns)
  classes <- unique(labels)
  colours <- class_colours(NULL, classes, fn)
  # Days of the cycle from the earliest day of the year on which a pattern
  # begins, as plot() of patterns counts them.
  first_day <- min(vapply(series, function(p) day_of_year(p$day[1L]), numeric(1)))
  cycle_day <- function(day) (day_of_year(day) - first_day) %% 366
  behind <- NULL
  if (!is.null(samples)) {
    s <- samples_table(samples, name, "id", "class", fn)
    behind <- list(label = s$label, id = s$id, day = cycle_day(s$day), value = s$values[, 1L])
  }
  values <- unlist(c(lapply(series, function(p) p$values[, name]), behind$value), use.names = FALSE)
  dots <- list(...)
  old <- graphics::par(mfrow = grDevices::n2mfrow(length(classes)), mar = c(4.1, 4.1, 2.1, 1),
                       oma = c(0, 0, if (is.null(dots$main)) 0 else 2, 0))
  on.exit(graphics::par(old))
  for (cl in classes) {
    graphics::plot(c(0, 365), range(values, na.rm = TRUE), type = "n", xlab = "day of the cycle", ylab = name,
                   main = cl)
    if (!is.null(behind)) {
      mine <- behind$label == cl
      for (id in unique(behind$id[mine])) {
        at <- mine & behind$id == id
        o <- order(behind$day[at])
        graphics::lines(behind$day[at][o], behind$value[at][o], col = "grey80")
      }
    }
    for (p in series[labels == cl]) {
      d <- cycle_day(p$day)
      o <- order(d)
      graphics::lines(d[o], p$values[o, name], col = colours[[cl]], lwd = 2)
    }
  }
  if (!is.null(dots$main)) graphics::title(dots$main, outer = TRUE)
}

# The candidates of the choice: each one's cross-validated accuracy with its
# standard error over the folds, the choice marked, and its speed.
plot_choice <- function(x, fn, ...) {
  table <- x$selection$candidates
  if (is.null(table)) {
    stop_arg(fn, "x", "a classifier chosen by cross-validation for type = \"choice\"",
             "one trained with a single method")
  }
  k <- nrow(table)
  spread <- table$spread %||% rep(0, k)
  accuracy <- table$accuracy
  shown <- is.finite(accuracy)
  low <- min(accuracy - spread, na.rm = TRUE)
  dots <- list(...)
  old <- graphics::par(mar = c(4.1, 1, if (is.null(dots$main)) 1 else 3, 1))
  on.exit(graphics::par(old))
  graphics::plot(c(max(0, low - 0.05), 1), c(0.5, k + 0.5), type = "n", yaxt = "n",
                 xlab = "cross-validated accuracy (+/- standard error over the folds)", ylab = "",
                 main = dots$main)
  y <- rev(seq_len(k))
  graphics::segments(pmax(0, accuracy - spread)[shown], y[shown], pmin(1, accuracy + spread)[shown], y[shown],
                     col = "grey50")
  graphics::points(accuracy[shown], y[shown], pch = ifelse(table$chosen[shown], 19, 1), cex = 1.3)
  speed <- if (is.null(table$speed)) "" else ifelse(is.finite(table$speed),
                                                     sprintf(" (%s/s)", format(signif(table$speed, 2), big.mark = ",", trim = TRUE)),
                                                     "")
  text <- paste0(ifelse(table$chosen, "* ", ""), table$method, speed, ifelse(shown, "", " (could not be built)"))
  graphics::text(max(0, low - 0.05), y + 0.3, text, adj = c(0, 0.5), cex = 0.7)
  invisible(x)
}
