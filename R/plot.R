#' Plot an alignment
#'
#' `type = "matches"` draws the series (one attribute) with each match's
#' stretch shaded, its rank and distance at the top, and the pattern's
#' values drawn at the series dates that its warping path pairs them with.
#' An alignment does not carry the series' values, so this picture needs the
#' series that was aligned as `series`.
#'
#' `type = "cost"` draws the cumulative cost matrix as an image with its
#' colour scale beside it, the series' observations across (dated, for an
#' alignment from [align_pattern()]; the columns of the matrix, for one from
#' [align_local_cost()]) and the pattern's observations up, with the warping
#' paths over it, each numbered at its end by its rank. It needs the
#' matrices: an alignment made with `keep = TRUE`, or one from
#' [align_pattern()] (or a classification's `alignments`) with the series
#' that was aligned as `series`, from which the alignment is made again with
#' its own pattern and settings (steps, time weight, window), keeping them.
#' Observations with missing values were left out of the alignment and have
#' no column.
#'
#' Both pictures number the matches by their rank, 1 the best (the `rank`
#' column of `x$matches`, which the printed alignment and
#' [warping_paths()] show too), and a note under the picture says what the
#' numbers are and which matches it leaves out: those not chosen, those that
#' end outside the plotted range, and, where the matrices are at hand, the
#' match ends whose warping path pairs the whole pattern with one
#' observation (no matches, and not in `x$matches`).
#'
#' The defaults of the picture (`main`, `xlab`, `ylab`, limits, and for
#' `type = "matches"` the style of the series: `col`, `pch`, `cex`, `lty`,
#' `lwd`; for `type = "cost"` the palette `col` and `zlim`) give way to the
#' graphical parameters given in `...`. The cost picture widens the right
#' margin for its colour scale and puts the margins back when it is done.
#'
#' @param x An alignment from [align_pattern()] or [align_local_cost()].
#' @param type `"matches"` or `"cost"`.
#' @param series The series that was aligned, in any form that
#'   [align_pattern()] takes: needed for `type = "matches"`, and for
#'   `type = "cost"` when `x` was made without `keep = TRUE`.
#' @param attribute The attribute to draw, by name or by number among the
#'   pattern's attributes.
#' @param matches Numbers of the matches to draw (the `match` column of
#'   `x$matches`); by default the best five.
#' @param ranks Instead of `matches`, the ranks of the matches to draw (the
#'   numbers that the pictures show).
#' @param ... Graphical parameters that replace the defaults, see Details.
#' @return `x`, invisibly.
#' @examples
#' patterns <- build_patterns(crop_samples)
#' x <- align_pattern(patterns$cotton, crop_series, label = "cotton", keep = TRUE)
#' plot(x, series = crop_series)
#' plot(x, series = crop_series, attribute = "evi", ranks = 1:2,
#'      main = "The two best cotton matches")
#' plot(x, type = "cost")
#'
#' # The cost picture of an alignment of a classification, with its settings.
#' years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")
#' result <- classify_series(crop_series, patterns, years)
#' plot(result$alignments$maize, type = "cost", series = crop_series)
#'
#' set.seed(1)
#' cost <- matrix(runif(5 * 40), 5, 40)
#' cost[cbind(1:5, 11:15)] <- 0.01    # a cheap diagonal
#' plot(align_local_cost(cost, keep = TRUE), type = "cost")
#' @export
plot.zembrik_alignment <- function(x, type = c("matches", "cost"), series = NULL, attribute = 1,
                                   matches = NULL, ranks = NULL, ...) {
  fn <- "plot"
  x <- validate_alignment(x, fn, "x")
  if (missing(type)) type <- "matches"
  if (!is.character(type) || length(type) != 1L || !type %in% c("matches", "cost")) {
    stop_arg(fn, "type", "\"matches\" or \"cost\"", describe(type))
  }
  chosen <- !is.null(matches) || !is.null(ranks)
  matches <- if (chosen) chosen_matches(x, matches, ranks, fn) else x$matches$match[x$matches$rank <= 5L]
  shown <- x$matches[match(matches, x$matches$match), , drop = FALSE]
  if (!chosen) shown <- shown[order(shown$rank), , drop = FALSE]
  colours <- match_colours(nrow(shown))
  if (type == "cost") {
    kept <- if (is.null(x$cost) && !is.null(series)) with_matrices(x, series, fn) else x
    plot_cost(kept, shown, colours, chosen, list(...))
  } else {
    plot_matches(x, series, attribute, shown, colours, chosen, list(...))
  }
  invisible(x)
}

match_colours <- function(n) grDevices::hcl.colors(max(3L, n), "Dark 3")[seq_len(n)]

# The alignment `x` made again from the series it aligned, with its own
# pattern and settings, keeping its matrices; an error where `series` is
# not the series that gave `x` its matches.
with_matrices <- function(x, series, fn) UseMethod("with_matrices")

with_matrices.zembrik_cost_alignment <- function(x, series, fn) x

with_matrices.zembrik_series_alignment <- function(x, series, fn) {
  s <- as_dated_series(series, fn, "series")
  day <- numeric(length(s$rows))
  day[s$rows] <- s$day
  must <- sprintf("the series that was aligned (%s), to make its cost matrix again",
                  describe_days(x$day, x$date_form))
  if (length(day) != length(x$day) || any(day != x$day)) {
    stop_arg(fn, "series", must, sprintf("one of %s", describe_days(day, s$dates)))
  }
  s <- match_attributes(x$pattern, s, fn)
  observed <- which(stats::complete.cases(s$values))
  settings <- x$settings
  again <- if (length(observed) > 0L) {
    align_dated(x$pattern, s, observed,
                alignment_settings(settings$steps, settings$steepness, settings$midpoint, settings$window, fn),
                keep = TRUE, x$label, fn)
  }
  if (is.null(again) || !identical(again$matches, x$matches) || !identical(again$paths, x$paths)) {
    stop_arg(fn, "series", must, "one whose values give other matches")
  }
  again$degenerate <- NULL
  again
}

# The note under a picture of matches: what the numbers are, and which
# matches the picture leaves out. `outside` holds the ranks of drawn
# matches that end outside the plotted range, `degenerate` the number of
# match ends whose path pairs the whole pattern with one observation (NA
# where unknown).
match_note <- function(what, shown, total, chosen, outside = integer(0), degenerate = NA) {
  count <- nrow(shown)
  plural <- function(n, word, words = paste0(word, "es")) if (n == 1L) word else words
  drawn <- if (total == 0L) "the alignment has no match"
           else if (total == 1L && count == 1L) "the only match"
           else if (count == total) sprintf("all %d matches", total)
           else if (!chosen) sprintf("the best %d of %d matches", count, total)
           else sprintf("%d chosen of %d matches", count, total)
  parts <- c(sprintf("%s numbered by rank of distance, 1 the best: %s", what, drawn),
             if (length(outside) > 0L) {
               sprintf("%s %s %s outside the plotted range", plural(length(outside), "rank", "ranks"),
                       paste(sort(outside), collapse = ", "), plural(length(outside), "ends", "end"))
             },
             if (!is.na(degenerate) && degenerate > 0L) {
               sprintf("%d match %s left out, pairing the whole pattern with one observation", degenerate,
                       plural(degenerate, "end", "ends"))
             })
  paste(parts, collapse = "; ")
}

# The note, small, in the bottom margin where a subtitle would go.
draw_note <- function(note) {
  graphics::mtext(note, side = 1, line = graphics::par("mgp")[1L] + 1, cex = 0.8, col = "grey30")
}

# The number of match ends in the last row of a kept cost matrix that are
# not among the matches: those whose path pairs the whole pattern with one
# observation. NA without the matrices.
degenerate_ends <- function(x) {
  if (is.null(x$cost) || is.null(x$start)) return(NA_integer_)
  last <- nrow(x$cost)
  max(0L, length(scan_match_ends(x$start[last, ], x$cost[last, ])) - nrow(x$matches))
}

# Ranks of the matches of `shown` whose ends (x positions) lie outside the
# plot region's x range.
ranks_outside <- function(shown, ends) {
  usr <- graphics::par("usr")
  shown$rank[ends < min(usr[1:2]) | ends > max(usr[1:2])]
}

plot_matches <- function(x, series, attribute, shown, colours, chosen, dots) UseMethod("plot_matches")

plot_matches.zembrik_cost_alignment <- function(x, series, attribute, shown, colours, chosen, dots) {
  stop_arg("plot", "type",
           "\"cost\" for an alignment of local costs, which has no series to draw matches over", "\"matches\"")
}

plot_matches.zembrik_series_alignment <- function(x, series, attribute, shown, colours, chosen, dots) {
  fn <- "plot"
  known <- colnames(x$pattern$values)
  index <- attribute_index(attribute, known, fn)
  name <- known[index]
  values <- aligned_series_values(x, series, name, fn)
  dates <- as_caller_dates(x$day, x$date_form)
  drawn <- !is.na(values)
  pattern_values <- x$pattern$values[, index]
  defaults <- list(
    x = dates[drawn], y = values[drawn], type = "o", pch = 20, cex = 0.6, col = "grey40", lty = 1,
    lwd = 1, xlab = if (identical(x$date_form, "Date")) "date" else "day number",
    ylab = name, main = if (is.null(x$label)) "Matches of the pattern" else sprintf("Matches of %s", x$label),
    ylim = range(values[drawn], pattern_values[x$paths$pattern[x$paths$match %in% shown$match]],
                 finite = TRUE))
  args <- utils::modifyList(defaults, dots)
  plot_over_background(args, function() {
    if (nrow(shown) == 0L) return()
    usr <- graphics::par("usr")
    graphics::rect(dates[shown$start], usr[3], dates[shown$end], usr[4],
                   col = grDevices::adjustcolor(colours, alpha.f = 0.15), border = NA)
  })
  ends <- as.double(unclass(dates[shown$end]))
  outside <- ranks_outside(shown, ends)
  for (i in seq_len(nrow(shown))) {
    path <- x$paths[x$paths$match == shown$match[i], , drop = FALSE]
    graphics::lines(dates[path$series], pattern_values[path$pattern], col = colours[i], lwd = 2)
    if (shown$rank[i] %in% outside) next
    graphics::text(dates[shown$end[i]], graphics::par("usr")[4],
                   sprintf("%d: %s", shown$rank[i],
                           formatC(shown$distance[i], digits = 3, format = "fg", flag = "#")),
                   col = colours[i], adj = c(1.1, 1.4), cex = 0.8)
  }
  key <- match_colours(1L)
  series_pch <- if (args$type %in% c("p", "o", "b")) args$pch[1L] else NA
  legend_above(legend = c("series", "pattern along its warping path", "a match, rank: distance at the top"),
               col = c(args$col[1L], key, NA), lwd = c(args$lwd[1L], 2, NA),
               lty = c(args$lty[1L], 1, NA), pch = c(series_pch, NA, NA),
               fill = c(NA, NA, grDevices::adjustcolor(key, alpha.f = 0.3)),
               border = c(NA, NA, NA))
  draw_note(match_note("matches", shown, nrow(x$matches), chosen, outside, degenerate_ends(x)))
}

# The values of one attribute of `series`, by row as given, after checking
# that it is the series that `x` aligned.
aligned_series_values <- function(x, series, name, fn) {
  if (is.null(series)) {
    stop_arg(fn, "series",
             "the series that was aligned, to draw the matches over it (an alignment keeps no values)")
  }
  s <- as_dated_series(series, fn, "series")
  day <- numeric(length(s$rows))
  day[s$rows] <- s$day
  if (length(day) != length(x$day) || any(day != x$day)) {
    stop_arg(fn, "series", sprintf("the series that was aligned (%s)", describe_days(x$day, x$date_form)),
             sprintf("one of %s", describe_days(day, s$dates)))
  }
  if (!name %in% colnames(s$values)) {
    stop_arg(fn, "series", sprintf("the series that was aligned, with its attribute `%s`", name))
  }
  values <- numeric(length(day))
  values[s$rows] <- s$values[, name]
  values
}

describe_days <- function(day, date_form) {
  span <- format(as_caller_dates(range(day), date_form))
  sprintf("%d observation%s from %s to %s", length(day), if (length(day) == 1L) "" else "s",
          span[1L], span[2L])
}

plot_cost <- function(x, shown, colours, chosen, dots) {
  if (is.null(x$cost)) {
    stop_arg("plot", "x", paste("an alignment made with `keep = TRUE` to draw its cost matrix, or one",
                                "from align_pattern() with the series that was aligned as `series`"),
             "one whose matrices were not kept")
  }
  cost <- x$cost
  cost[cost >= 3.4e38] <- NA          # cells that the time window masked
  leading <- cost_has_leading_row(x)
  rows <- seq_len(nrow(cost)) - as.integer(leading)
  columns <- seq_len(ncol(cost))
  axes <- cost_axes(x)
  zlim <- range(cost, finite = TRUE)
  if (zlim[1L] == zlim[2L]) zlim <- zlim + c(-0.5, 0.5)
  defaults <- list(x = columns, y = rows, z = t(cost),
                   col = grDevices::hcl.colors(64, "YlOrRd", rev = TRUE),
                   zlim = zlim, xlab = axes$xlab, ylab = axes$ylab,
                   main = if (is.null(x$label)) "Cumulative cost and warping paths"
                          else sprintf("Cumulative cost and warping paths of %s", x$label),
                   useRaster = TRUE, xaxt = if (is.null(axes$at)) "s" else "n")
  args <- utils::modifyList(defaults, dots)
  old <- graphics::par(mar = pmax(graphics::par("mar"), c(0, 0, 0, 6.1)))
  on.exit(graphics::par(old))
  do.call(graphics::image, args)
  if (!is.null(axes$at) && is.null(dots$xaxt) && !identical(dots$axes, FALSE)) {
    ticks <- axes$at()
    graphics::axis(1, at = ticks$at, labels = ticks$labels)
  }
  # The labels stand above the plot region, where nothing clips them: a
  # path that ends beyond the plotted columns gets none, and the note says so.
  outside <- ranks_outside(shown, match(shown$end, x$observed))
  for (i in seq_len(nrow(shown))) {
    path <- x$paths[x$paths$match == shown$match[i], , drop = FALSE]
    column <- match(path$series, x$observed)
    graphics::lines(column, path$pattern, col = colours[i], lwd = 2)
    if (shown$rank[i] %in% outside) next
    graphics::text(column[nrow(path)], graphics::par("usr")[4], shown$rank[i], col = colours[i],
                   pos = 3, offset = 0.2, cex = 0.8, font = 2, xpd = NA)
  }
  colour_scale(args$col, args$zlim, args$breaks)
  draw_note(match_note("paths", shown, nrow(x$matches), chosen, outside, degenerate_ends(x)))
}

cost_has_leading_row <- function(x) UseMethod("cost_has_leading_row")
cost_has_leading_row.zembrik_series_alignment <- function(x) TRUE
cost_has_leading_row.zembrik_cost_alignment <- function(x) isTRUE(x$settings$open_begin)

# Axis titles of the cost picture, and for a dated series the date ticks
# over the matrix columns (the observations that were aligned).
cost_axes <- function(x) UseMethod("cost_axes")

cost_axes.zembrik_series_alignment <- function(x) {
  day <- x$day[x$observed]
  dated <- identical(x$date_form, "Date")
  list(xlab = sprintf("series observations by %s (those with missing values left out)",
                      if (dated) "date" else "day number"),
       ylab = "pattern observation",
       at = function() {
         ticks <- date_ticks(range(day), dated)
         n <- length(day)
         if (n == 1L) return(list(at = 1, labels = format(as_caller_dates(day, x$date_form))))
         # Columns of the ticks' dates; half a column beyond either end at
         # the spacing of the first or last two observations.
         at <- stats::approx(day, seq_len(n), xout = ticks$at, rule = 2)$y
         below <- ticks$at < day[1L]
         above <- ticks$at > day[n]
         at[below] <- 1 - (day[1L] - ticks$at[below]) / (day[2L] - day[1L])
         at[above] <- n + (ticks$at[above] - day[n]) / (day[n] - day[n - 1L])
         keep <- at >= 0.5 & at <= n + 0.5
         list(at = at[keep], labels = ticks$labels[keep])
       })
}

cost_axes.zembrik_cost_alignment <- function(x) {
  list(xlab = "column of the local-cost matrix",
       ylab = if (cost_has_leading_row(x)) "row of the local-cost matrix (0: the row of zeros on top)"
              else "row of the local-cost matrix",
       at = NULL)
}

# Tick positions (day numbers) and labels of a time axis over `range`.
date_ticks <- function(range, dated) {
  if (dated) {
    ticks <- pretty(day_to_date(range))
    list(at = as.double(unclass(ticks)), labels = attr(ticks, "labels"))
  } else {
    ticks <- pretty(range)
    list(at = ticks, labels = format(ticks))
  }
}

# A colour bar in the right margin: the palette from zlim[1] up to zlim[2].
colour_scale <- function(col, zlim, breaks = NULL) {
  if (is.null(breaks)) breaks <- seq(zlim[1L], zlim[2L], length.out = length(col) + 1L)
  usr <- graphics::par("usr")
  line <- line_width_user()
  left <- usr[2L] + 0.8 * line
  right <- left + 0.8 * line
  to_y <- function(z) usr[3L] + (z - min(breaks)) / diff(range(breaks)) * (usr[4L] - usr[3L])
  n <- length(breaks) - 1L
  graphics::rect(left, to_y(breaks[-(n + 1L)]), right, to_y(breaks[-1L]), col = col[seq_len(n)],
                 border = NA, xpd = NA)
  graphics::rect(left, usr[3L], right, usr[4L], border = "grey30", xpd = NA)
  ticks <- pretty(range(breaks))
  ticks <- ticks[ticks >= min(breaks) & ticks <= max(breaks)]
  graphics::segments(right, to_y(ticks), right + 0.25 * line, to_y(ticks), col = "grey30", xpd = NA)
  graphics::text(right + 0.35 * line, to_y(ticks), format(ticks), adj = c(0, 0.5), cex = 0.8, xpd = NA)
  graphics::text((left + right) / 2, usr[4L], "cost", pos = 3, cex = 0.8, xpd = NA)
}

#' Plot a classification
#'
#' Draws the classified intervals as a timeline of coloured bars, each run of
#' intervals of one class labelled with it where the label fits (smaller, or
#' left out, where it does not), in black or white as reads best on the
#' colour. Intervals that no match covers enough are grey. The legend sits
#' beside the timeline, in the right margin. With `series`, the series (one
#' attribute) is drawn above the timeline on the same time axis, over the
#' intervals lightly shaded in their classes' colours.
#'
#' `main` (the title on top), `xlab` (under the timeline) and `xlim` (both
#' panels) can be given in `...`; further graphical parameters replace the
#' defaults of the series panel (`ylab`, `ylim`, the series' `col`, `type`,
#' `lwd`, ...), or of the timeline when there is no series. The picture
#' sets the margins, and with `series` divides the device in two; both are
#' put back when it is done.
#'
#' @param x A classification from [classify_intervals()] or
#'   [classify_series()].
#' @param series Optionally, the dated series that was classified, in any
#'   form that [align_pattern()] takes, drawn above the timeline.
#' @param attribute The attribute of `series` to draw, by name or number.
#' @param colours Colours of the classes: named by class, replacing those
#'   classes' own colours (names of classes that `x` lacks are passed over,
#'   so one set of colours serves every picture of a workflow), or one per
#'   class in the order of `levels(x$intervals$class)`. By default each class
#'   has a colour of its own from its name, whatever other classes are
#'   present: the same in every picture of the package and in the colour
#'   tables of [classify_map()]'s class layers.
#' @param ... Graphical parameters that replace the defaults, see Details.
#' @return `x`, invisibly.
#' @examples
#' patterns <- build_patterns(crop_samples)
#' years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")
#' result <- classify_series(crop_series, patterns, years)
#' plot(result, series = crop_series)
#' plot(result, colours = c(soybean = "gold", maize = "darkgreen", cotton = "white"),
#'      main = "Crops of the example pixel")
#' @export
plot.zembrik_classification <- function(x, series = NULL, attribute = 1, colours = NULL, ...) {
  fn <- "plot"
  iv <- x$intervals
  if (!is.data.frame(iv) || !all(c("start_date", "end_date", "class") %in% names(iv)) ||
      !is.factor(iv$class)) {
    stop_arg(fn, "x", "a classification from classify_intervals() or classify_series()",
             "one without its table of intervals")
  }
  classes <- levels(iv$class)
  colours <- class_colours(colours, classes, fn)
  dots <- list(...)
  dated <- inherits(iv$start_date, "Date")
  xlim <- if (is.null(dots$xlim)) range(iv$start_date, iv$end_date) else dots$xlim
  xlab <- if ("xlab" %in% names(dots)) dots$xlab else if (dated) "date" else "day number"
  main <- if ("main" %in% names(dots)) dots$main else "Classification"
  dots[c("xlim", "xlab", "main")] <- NULL
  ticks <- date_ticks(as.double(unclass(xlim)), dated)

  fill <- colours[as.integer(iv$class)]
  fill[is.na(iv$class)] <- unclassified_colour
  entries <- c(classes, if (anyNA(iv$class)) "no match")
  entry_fill <- c(colours, if (anyNA(iv$class)) unclassified_colour)
  right <- 1.5 + legend_width_lines(entries)

  if (is.null(series)) {
    old <- graphics::par(mar = c(4.1, 1, if (is.null(main)) 1 else 4.1, right))
    on.exit(graphics::par(old))
    do.call(graphics::plot, utils::modifyList(
      list(x = xlim, y = c(0, 1), type = "n", xlim = xlim, ylim = c(0, 1), axes = FALSE,
           xlab = xlab, ylab = "", main = main), dots))
  } else {
    s <- classified_series(x, series, attribute, dated, fn)
    old <- graphics::par(mar = c(1, 4.1, if (is.null(main)) 1 else 4.1, right))
    on.exit({
      graphics::par(old)
      graphics::layout(1)
    })
    graphics::layout(matrix(1:2, 2L), heights = c(2.6, 1))
    defaults <- list(x = s$dates, y = s$values, type = "l", col = "grey20", lwd = 1.5, xlim = xlim,
                     xaxt = "n", xlab = "", ylab = s$name, main = main)
    plot_over_background(utils::modifyList(defaults, dots), function() {
      usr <- graphics::par("usr")
      graphics::rect(iv$start_date, usr[3], iv$end_date, usr[4],
                     col = grDevices::adjustcolor(fill, alpha.f = 0.2), border = NA)
      graphics::abline(v = unique(c(iv$start_date, iv$end_date)), col = "white", lwd = 0.5)
    })
    graphics::axis(1, at = ticks$at, labels = FALSE)
    graphics::par(mar = c(4.1, 4.1, 0.5, right))
    graphics::plot(xlim, c(0, 1), type = "n", xlim = xlim, ylim = c(0, 1), axes = FALSE,
                   xlab = xlab, ylab = "")
  }
  graphics::axis(1, at = ticks$at, labels = ticks$labels)
  draw_timeline(iv, fill)
  graphics::legend(grid_x(1) + 0.5 * line_width_user(), 0.5, legend = entries, fill = entry_fill,
                   border = "grey40", bty = "n", cex = 0.8, xjust = 0, yjust = 0.5, xpd = NA)
  invisible(x)
}

unclassified_colour <- "grey85"

# The series attribute over which a classification is drawn, with dates in
# the form of the intervals.
classified_series <- function(x, series, attribute, dated, fn) {
  s <- as_dated_series(series, fn, "series")
  index <- attribute_index(attribute, colnames(s$values), fn)
  aligned <- x$alignments
  if (length(aligned) > 0L && !is.null(aligned[[1L]]$day)) {
    day <- numeric(length(s$rows))
    day[s$rows] <- s$day
    known <- aligned[[1L]]$day
    if (length(day) != length(known) || any(day != known)) {
      stop_arg(fn, "series", sprintf("the series that was classified (%s)",
                                     describe_days(known, aligned[[1L]]$date_form)),
               sprintf("one of %s", describe_days(day, s$dates)))
    }
  }
  values <- s$values[, index]
  drawn <- !is.na(values)
  list(dates = as_caller_dates(s$day[drawn], if (dated) "Date" else "number"), values = values[drawn],
       name = colnames(s$values)[index])
}

# The bars of the intervals, and over each run of intervals of one class
# its label where it fits.
draw_timeline <- function(iv, fill) {
  start <- as.double(unclass(iv$start_date))
  end <- as.double(unclass(iv$end_date))
  label <- ifelse(is.na(iv$class), "no match", as.character(iv$class))
  run <- cumsum(c(TRUE, label[-1L] != label[-length(label)] | start[-1L] != end[-length(end)]))
  first <- !duplicated(run)
  last <- !duplicated(run, fromLast = TRUE)
  from <- start[first]
  to <- end[last]
  graphics::rect(start, 0.2, end, 0.8, col = fill, border = NA)
  # The breaks within a run, faintly, where there is room to see them.
  inner <- !first
  if (any(inner) && min(end - start) / line_width_user() > 0.15) {
    graphics::segments(start[inner], 0.2, start[inner], 0.8,
                       col = grDevices::adjustcolor(readable_text_colour(fill[inner]), alpha.f = 0.3))
  }
  graphics::rect(from, 0.2, to, 0.8, border = "grey40")
  cex <- fitting_cex(label[first], to - from, 0.6)
  shown <- !is.na(cex)
  graphics::text(((from + to) / 2)[shown], 0.5, label[first][shown], cex = cex[shown],
                 col = readable_text_colour(fill[first][shown]))
}

# The text size, at most `cex` and at least `smallest`, at which each label
# fits its width and height (user coordinates) with a little room; NA where
# it does not fit even at `smallest`.
fitting_cex <- function(labels, widths, height, cex = 0.8, smallest = 0.5) {
  if (length(labels) == 0L) return(numeric(0))
  full_width <- graphics::strwidth(labels, cex = cex)
  full_height <- graphics::strheight(labels, cex = cex)
  size <- cex * pmin(1, 0.9 * widths / full_width, 0.9 * height / full_height)
  size[size < smallest] <- NA
  size
}

# Black or white, whichever contrasts more with each fill (relative
# luminance of sRGB colours).
readable_text_colour <- function(fill) {
  channel <- grDevices::col2rgb(fill) / 255
  linear <- ifelse(channel <= 0.04045, channel / 12.92, ((channel + 0.055) / 1.055)^2.4)
  luminance <- colSums(linear * c(0.2126, 0.7152, 0.0722))
  ifelse((luminance + 0.05) / 0.05 >= 1.05 / (luminance + 0.05), "black", "white")
}

# Draws a plot frame from `args`, the background, and then the points or
# lines of `args$x`, `args$y` in the style that `args` gives.
plot_over_background <- function(args, background) {
  frame <- args
  frame$type <- "n"
  do.call(graphics::plot, frame)
  background()
  style <- args[intersect(names(args), c("type", "col", "pch", "cex", "lty", "lwd", "bg"))]
  do.call(graphics::lines, c(list(args$x, args$y), style))
}

# The number of an attribute given by name or number (several with
# `several = TRUE`) among the attributes `known`.
attribute_index <- function(attribute, known, fn, arg = "attribute", several = FALSE) {
  n <- length(known)
  index <- NA
  if (is.character(attribute)) {
    index <- match(attribute, known)
  } else if (is.numeric(attribute)) {
    index <- ifelse(!is.na(attribute) & attribute == trunc(attribute) & attribute >= 1 & attribute <= n,
                    attribute, NA)
  }
  if (length(attribute) == 0L || (!several && length(attribute) != 1L) || anyNA(index)) {
    numbers <- if (n == 1L) "1" else sprintf("1 to %d", n)
    must <- sprintf("%s by name (%s) or number (%s)", if (several) "attributes" else "one attribute",
                    paste(known, collapse = ", "), numbers)
    unknown <- attribute[is.na(index)]
    stop_arg(fn, arg, must, describe(if (several && length(unknown) > 0L) unknown else attribute))
  }
  unique(as.integer(index))
}

# The width of one line of text, in user x coordinates of the current plot.
line_width_user <- function() {
  diff(graphics::par("usr")[1:2]) / graphics::par("pin")[1L] * graphics::par("csi")
}

# A user x coordinate from a fraction of the plot region's width.
grid_x <- function(fraction) graphics::grconvertX(fraction, "npc", "user")

# Lines of margin that a legend of `entries` (at cex 0.8, with a key) needs.
legend_width_lines <- function(entries, cex = 0.8) {
  max(graphics::strwidth(entries, units = "inches", cex = cex)) / graphics::par("csi") + 2.5 * cex
}

# A horizontal legend between the top of the plot region and the title.
legend_above <- function(...) {
  graphics::legend(grid_x(0.5), graphics::grconvertY(1, "npc", "user"), horiz = TRUE, bty = "n",
                   cex = 0.8, xjust = 0.5, yjust = 0, xpd = NA, text.width = NA, ...)
}

# Which elements name a colour that col2rgb() reads: a colour name, a hex
# colour (#RGB, #RGBA, #RRGGBB or #RRGGBBAA), "transparent", or a number
# of the palette.
is_colour <- function(x) {
  x <- as.character(x)
  !is.na(x) & (tolower(gsub(" ", "", x)) %in% c(grDevices::colors(), "transparent") |
                 grepl("^#([[:xdigit:]]{3,4}|[[:xdigit:]]{6}|[[:xdigit:]]{8})$", x) |
                 grepl("^[0-9]+$", x))
}
