#' Plot an alignment
#'
#' `type = "matches"` draws the series (one attribute) with each match's
#' stretch shaded and the pattern's values drawn at the series dates that
#' its warping path pairs them with. `type = "cost"` draws the cumulative
#' cost matrix as an image, series observations across and pattern
#' observations up, with the warping paths over it; it needs an alignment
#' made with `keep = TRUE`.
#'
#' @param x An alignment from [align_pattern()] (or, for `type = "cost"`,
#'   from [align_local_cost()]).
#' @param type `"matches"` or `"cost"`.
#' @param attribute The attribute to draw, by name or number.
#' @param matches Numbers of the matches to draw; by default the best five.
#' @param ... Further graphical parameters for [graphics::plot()].
#' @return `x`, invisibly.
#' @examples
#' patterns <- build_patterns(crop_samples)
#' x <- align_pattern(patterns$cotton, crop_series, keep = TRUE)
#' plot(x)
#' plot(x, type = "cost")
#' @export
plot.zembrik_alignment <- function(x, type = c("matches", "cost"), series = NULL, attribute = 1,
                                   matches = NULL, ...) {
  fn <- "plot"
  type <- match.arg(type)
  if (is.null(matches)) {
    matches <- utils::head(x$matches$match[order(x$matches$distance)], 5L)
  } else if (!is.numeric(matches) || any(!matches %in% x$matches$match)) {
    stop_arg(fn, "matches", "numbers of matches of `x`")
  }
  shown <- x$matches[match(matches, x$matches$match), , drop = FALSE]
  colours <- grDevices::hcl.colors(max(3L, nrow(shown)), "Dark 3")
  if (type == "cost") {
    plot_cost(x, shown, colours, ...)
  } else {
    plot_matches(x, series, shown, attribute, colours, ...)
  }
  invisible(x)
}

plot_matches <- function(x, series, shown, attribute, colours, ...) {
  if (!inherits(x, "zembrik_series_alignment")) {
    stop("plot(): an alignment of local costs has no dated series; use type = \"cost\".", call. = FALSE)
  }
  if (is.null(series)) stop_arg("plot", "series", "the series that was aligned, to draw the matches over it")
  s <- as_dated_series(series, "plot", "series")
  values_by_row <- matrix(NA_real_, length(x$day), ncol(s$values), dimnames = list(NULL, colnames(s$values)))
  values_by_row[s$rows, ] <- s$values
  x$series <- list(values = values_by_row, day = x$day, dates = x$date_form)
  names_known <- colnames(x$series$values)
  if (!(is.numeric(attribute) && length(attribute) == 1L && attribute %in% seq_along(names_known)) &&
      !(is.character(attribute) && length(attribute) == 1L && attribute %in% names_known)) {
    stop_arg("plot", "attribute", sprintf("one of the attributes (%s) or its number",
                                          paste(names_known, collapse = ", ")))
  }
  dates <- as_caller_dates(x$series$day, x$series$dates)
  values <- x$series$values[, attribute]
  pattern_values <- x$pattern$values[, attribute]
  label <- if (is.character(attribute)) attribute else names_known[attribute]
  observed <- x$observed
  graphics::plot(dates[observed], values[observed], type = "n",
                 ylim = range(c(values[observed], pattern_values), na.rm = TRUE),
                 xlab = "date", ylab = label,
                 main = if (is.null(x$label)) "Matches of the pattern" else sprintf("Matches of %s", x$label),
                 ...)
  top <- graphics::par("usr")[4]
  bottom <- graphics::par("usr")[3]
  for (i in seq_len(nrow(shown))) {
    graphics::rect(dates[shown$start[i]], bottom, dates[shown$end[i]], top,
                   col = grDevices::adjustcolor(colours[i], alpha.f = 0.15), border = NA)
  }
  graphics::lines(dates[observed], values[observed], col = "grey40")
  graphics::points(dates[observed], values[observed], pch = 20, cex = 0.6, col = "grey40")
  for (i in seq_len(nrow(shown))) {
    path <- x$paths[x$paths$match == shown$match[i], ]
    graphics::lines(dates[path$series], pattern_values[path$pattern], col = colours[i], lwd = 2)
    graphics::text(dates[shown$end[i]], top, sprintf("%.2f", shown$distance[i]),
                   col = colours[i], adj = c(1.05, 1.3), cex = 0.8)
  }
  graphics::legend("bottomright", bty = "n", cex = 0.8,
                   legend = c("series", "pattern along its warping path"),
                   col = c("grey40", colours[1L]), lwd = c(1, 2))
}

plot_cost <- function(x, shown, colours, ...) {
  if (is.null(x$cost)) {
    stop("plot(): the cost matrix was not kept; align with keep = TRUE.", call. = FALSE)
  }
  cost <- x$cost
  cost[cost >= 3.4e38] <- NA          # cells that the time window masked
  leading <- !identical(x$settings$open_begin, FALSE)
  rows <- seq_len(nrow(cost)) - as.integer(leading)
  graphics::image(seq_len(ncol(cost)), rows, t(cost),
                  col = grDevices::hcl.colors(64, "YlOrRd", rev = TRUE),
                  xlab = "series observation (cloud-free)", ylab = "pattern observation",
                  main = "Cumulative cost and warping paths", useRaster = TRUE, ...)
  for (i in seq_len(nrow(shown))) {
    path <- x$paths[x$paths$match == shown$match[i], ]
    graphics::lines(match(path$series, x$observed), path$pattern, col = colours[i], lwd = 2)
  }
}

#' Plot a classification
#'
#' Draws the classified intervals as a timeline of coloured bars, labelled
#' by class; with `series`, the series is drawn above it.
#'
#' @param x A classification from [classify_intervals()] or
#'   [classify_series()].
#' @param series Optionally, the dated series that was classified (a data
#'   frame with a Date column), drawn above the timeline.
#' @param attribute The attribute of `series` to draw, by name or number.
#' @param colours Colours of the classes, one per class.
#' @param ... Further graphical parameters for [graphics::plot()].
#' @return `x`, invisibly.
#' @examples
#' patterns <- build_patterns(crop_samples)
#' years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")
#' result <- classify_series(crop_series, patterns, years)
#' plot(result, series = crop_series)
#' @export
plot.zembrik_classification <- function(x, series = NULL, attribute = 1, colours = NULL, ...) {
  iv <- x$intervals
  classes <- colnames(x$distances)
  if (is.null(colours)) colours <- grDevices::hcl.colors(max(3L, length(classes)), "Dark 3")[seq_along(classes)]
  if (length(colours) != length(classes)) {
    stop_arg("plot", "colours", sprintf("%d colours, one per class", length(classes)))
  }
  if (!is.null(series)) {
    s <- as_dated_series(series, "plot", "series")
    iv$from <- iv$start_date
    iv$to <- iv$end_date
    old <- graphics::par(mfrow = c(2, 1), mar = c(2, 4, 2, 1))
    on.exit(graphics::par(old))
    graphics::plot(as.Date(s$day, origin = "1970-01-01"), s$values[, attribute], type = "l",
                   xlim = as.Date(range(unclass(iv$from), unclass(iv$to)), origin = "1970-01-01"),
                   xlab = "", ylab = colnames(s$values)[attribute], main = "Series", ...)
    graphics::abline(v = unique(c(iv$from, iv$to)), col = "grey80", lty = 3)
  }
  from <- unclass(iv$start_date)
  to <- unclass(iv$end_date)
  graphics::plot(range(from, to), c(0, 1), type = "n", yaxt = "n", xaxt = "n", xlab = "", ylab = "",
                 main = "Classification", ...)
  if (inherits(iv$start_date, "Date")) {
    ticks <- pretty(as.Date(range(from, to), origin = "1970-01-01"))
    graphics::axis(1, at = unclass(ticks), labels = format(ticks))
  } else {
    graphics::axis(1)
  }
  fill <- ifelse(is.na(iv$class), "grey90", colours[as.integer(iv$class)])
  graphics::rect(from, 0.2, to, 0.8, col = fill, border = "white")
  graphics::text((from + to) / 2, 0.5, ifelse(is.na(iv$class), "no match", as.character(iv$class)),
                 cex = 0.8, col = "white")
  graphics::legend("top", horiz = TRUE, bty = "n", legend = classes, fill = colours, cex = 0.8)
  invisible(x)
}
