# Change between two intervals of a classified raster: the area that went
# from each class of one class layer to each class of another, cell by
# cell, with the area without a class (NA) as a class of its own.

#' Transitions of land cover between two intervals
#'
#' Cross-tabulates two class layers of a classified raster, such as
#' [classify_map()] returns: the area of the cells that have class `i` in
#' the `from` layer and class `j` in the `to` layer, for every pair of
#' classes. The cells without a class (`NA`: outside the data, or left
#' unclassified) in either layer form a row and a column `"not mapped"`
#' where there are any. Classes are matched by name, so the two layers may
#' have their categories in different orders or codes.
#'
#' Areas are measured as by [mapped_areas()]: cell counts times the area of
#' a cell in projected coordinates, the area of each cell on the ellipsoid
#' ([terra::cellSize()]) in geographic ones.
#'
#' @inheritParams mapped_areas
#' @param from,to The two class layers: their numbers among the class
#'   layers (those of `layers`), their names, or the starts of their
#'   intervals (Dates, or text such as `"2020-01-01"`).
#' @param layers The class layers of `x` among which `from` and `to` are
#'   found, as for [mapped_areas()].
#' @return An object of class `zembrik_transitions`, a list with
#'   * `from`, `to`: the names of the two layers, and `start`: the starts
#'     of their intervals (`NA` where a name holds no date);
#'   * `unit`: the unit of the areas;
#'   * `area`, `cells`: matrices of the area and the number of cells of
#'     each transition, classes of `from` as rows and of `to` as columns;
#'   * `classes`: a data frame of each class's change: `class`, `from` and
#'     `to` (its areas in the two layers), `loss` (the area it lost to other
#'     classes or to no class), `gain` (the area it gained from them) and
#'     `net` (`to - from`).
#' @seealso [mapped_areas()] for the area of each class in every interval.
#' @examples
#' if (requireNamespace("terra", quietly = TRUE)) {
#'   map <- terra::rast(nrows = 3, ncols = 3, nlyrs = 2, crs = "EPSG:32722",
#'                      xmin = 0, xmax = 90, ymin = 0, ymax = 90)
#'   terra::values(map) <- cbind(c(1, 1, 1, 2, 2, 2, 3, 3, 3),
#'                               c(1, 2, 2, 2, 2, 1, 3, 3, NA))
#'   levels(map) <- rep(list(data.frame(value = 1:3, class = c("crop", "forest", "water"))), 2)
#'   names(map) <- c("class_2019-01-01", "class_2020-01-01")
#'   change <- land_transitions(map, "2019-01-01", "2020-01-01", unit = "m2")
#'   print(change)
#'   print(change$area)
#'   plot(change)
#' }
#' @export
land_transitions <- function(x, from = 1, to = 2, layers = NULL, unit = c("ha", "m2", "km2", "cells")) {
  fn <- "land_transitions"
  need_terra(fn)
  unit <- check_choice(unit, names(area_units), fn, "unit")
  chosen <- class_layers(x, layers, fn)
  first <- pick_layer(chosen$names, chosen$start, from, fn, "from")
  second <- pick_layer(chosen$names, chosen$start, to, fn, "to")
  if (first == second) stop_arg(fn, "to", "another layer than `from`", describe(to))
  index <- chosen$index[c(first, second)]
  tally <- tally_pairs(x, index, unit, fn)
  # The classes of each layer by its categories; codes become class names.
  name_of <- function(code, layer) layer$class[match(code, layer$code)]
  pairs <- tally$pairs
  from_class <- name_of(pairs$from, tally$layers[[1L]])
  to_class <- name_of(pairs$to, tally$layers[[2L]])
  any_missing <- anyNA(from_class) || anyNA(to_class)
  rows <- c(stats::na.omit(tally$layers[[1L]]$class), if (any_missing) not_mapped_label)
  columns <- c(stats::na.omit(tally$layers[[2L]]$class), if (any_missing) not_mapped_label)
  rows <- as.character(rows)
  columns <- as.character(columns)
  from_class[is.na(from_class)] <- not_mapped_label
  to_class[is.na(to_class)] <- not_mapped_label
  at <- cbind(match(from_class, rows), match(to_class, columns))
  area <- cells <- matrix(0, length(rows), length(columns), dimnames = list(from = rows, to = columns))
  area[at] <- pairs$area
  cells[at] <- pairs$cells
  fields <- list(from = chosen$names[first], to = chosen$names[second],
                 start = chosen$start[c(first, second)], unit = unit, area = area, cells = cells)
  fields$classes <- class_change(area)
  validate_transitions(new_transitions(fields), fn, "result")
}

# The name of the row and column of cells without a class.
not_mapped_label <- "not mapped"

class_change <- function(area) {
  classes <- union(rownames(area), colnames(area))
  classes <- classes[classes != not_mapped_label]
  lookup <- function(m, i, j) if (i %in% rownames(m) && j %in% colnames(m)) m[i, j] else 0
  before <- vapply(classes, function(k) if (k %in% rownames(area)) sum(area[k, ]) else 0, double(1))
  after <- vapply(classes, function(k) if (k %in% colnames(area)) sum(area[, k]) else 0, double(1))
  stay <- vapply(classes, function(k) lookup(area, k, k), double(1))
  new_frame(list(class = unname(classes), from = unname(before), to = unname(after),
                 loss = unname(before - stay), gain = unname(after - stay), net = unname(after - before)))
}

# ---- The class ------------------------------------------------------------

new_transitions <- function(fields) structure(fields, class = "zembrik_transitions")

validate_transitions <- function(x, fn, arg) {
  if (!inherits(x, "zembrik_transitions") || !is.list(x)) {
    stop_arg(fn, arg, "transitions from land_transitions()", describe(x))
  }
  ok <- is.matrix(x$area) && is.numeric(x$area) && !anyNA(x$area) && all(x$area >= 0) &&
    !is.null(rownames(x$area)) && !is.null(colnames(x$area)) &&
    is.matrix(x$cells) && identical(dim(x$cells), dim(x$area))
  if (!ok) stop_arg(fn, arg, "transitions whose `area` and `cells` are named matrices of one shape, 0 or more")
  if (!is.character(x$from) || !is.character(x$to) || length(x$from) != 1L || length(x$to) != 1L) {
    stop_arg(fn, arg, "transitions whose `from` and `to` name one layer each")
  }
  if (!isTRUE(x$unit %in% names(area_units))) {
    stop_arg(fn, arg, sprintf("transitions whose `unit` is one of %s", quote_names(names(area_units))))
  }
  x
}

interval_label <- function(layer, start) if (is.na(start)) layer else format(start)

#' @export
print.zembrik_transitions <- function(x, ...) {
  from <- interval_label(x$from, x$start[1L])
  to <- interval_label(x$to, x$start[2L])
  cat(sprintf("Land cover transitions from %s (rows) to %s (columns), in %s:\n", from, to, unit_label(x$unit)))
  m <- with_totals(x$area)
  names(dimnames(m)) <- c(from, to)
  same <- outer(rownames(x$area), colnames(x$area), `==`) & rownames(x$area)[row(x$area)] != not_mapped_label
  both <- rownames(x$area) != not_mapped_label
  mapped <- sum(x$area[both, colnames(x$area) != not_mapped_label, drop = FALSE])
  changed <- mapped - sum(x$area[same])
  amounts <- c("from", "to", "loss", "gain", "net")
  # One number of decimals for every area shown.
  text <- format_amounts(c(m, changed, mapped, unlist(x$classes[amounts])))
  print(noquote(matrix(text[seq_along(m)], nrow(m), dimnames = dimnames(m))), right = TRUE)
  text <- text[-seq_along(m)]
  cat(sprintf("Changed class: %s of the %s mapped in both (%s)\n", text[1L], text[2L],
              if (mapped > 0) sprintf("%.1f%%", 100 * changed / mapped) else "NA"))
  shown <- x$classes
  shown[amounts] <- matrix(text[-(1:2)], nrow(shown))
  print(shown, row.names = FALSE, right = TRUE)
  invisible(x)
}

#' @export
as.data.frame.zembrik_transitions <- function(x, ...) {
  at <- which(x$area >= 0, arr.ind = TRUE)
  unmapped <- function(k) ifelse(k == not_mapped_label, NA_character_, k)
  new_frame(list(from = unmapped(rownames(x$area)[at[, 1L]]), to = unmapped(colnames(x$area)[at[, 2L]]),
                 cells = unname(x$cells[at]), area = unname(x$area[at])))
}

#' Plot land cover transitions
#'
#' Draws the transition matrix as an image, classes of the earlier layer
#' down and of the later one across, each cell shaded by the share of its
#' row's area that went there and labelled with its area; the cells of
#' classes that stayed are outlined.
#'
#' @param x Transitions from [land_transitions()].
#' @param ... Further graphical parameters for [graphics::image()].
#' @return `x`, invisibly.
#' @examples
#' if (requireNamespace("terra", quietly = TRUE)) {
#'   map <- terra::rast(nrows = 3, ncols = 3, nlyrs = 2, crs = "EPSG:32722",
#'                      xmin = 0, xmax = 90, ymin = 0, ymax = 90)
#'   terra::values(map) <- cbind(c(1, 1, 1, 2, 2, 2, 3, 3, 3), c(1, 2, 2, 2, 2, 1, 3, 3, 3))
#'   levels(map) <- rep(list(data.frame(value = 1:3, class = c("crop", "forest", "water"))), 2)
#'   plot(land_transitions(map, layers = 1:2))
#' }
#' @export
plot.zembrik_transitions <- function(x, ...) {
  validate_transitions(x, "plot", "x")
  area <- x$area
  from <- rownames(area)
  stay <- which(outer(from, colnames(area), `==`) & from[row(area)] != not_mapped_label, arr.ind = TRUE)
  plot_share_matrix(area, format_amounts, sprintf("Transitions (%s)", unit_label(x$unit)),
                    interval_label(x$to, x$start[2L]), interval_label(x$from, x$start[1L]), stay, ...)
  invisible(x)
}
