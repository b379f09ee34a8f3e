# Mapped areas of a classified raster: the area of each class in each
# class layer, and the area that no class covers (NA cells: outside the
# data, or intervals left unclassified) kept apart. terra tallies the
# cells and their areas by class code (terra::freq(), terra::expanse()),
# reading the raster block by block; this file turns codes into the
# classes of the layers' categories and keeps the tables.

# Square metres per unit of area.
area_units <- c(ha = 1e4, m2 = 1, km2 = 1e6, cells = NA)

#' Mapped area of each class
#'
#' Adds up the area of each class in the class layers of a classified
#' raster, such as [classify_map()] returns: one row per layer and class,
#' and a row of the area that no class covers (the cells that are `NA`,
#' outside the data or left unclassified), kept apart with the class `NA`.
#' The table is the mapped areas of an accuracy assessment: `areas[["2020"]]`
#' (a year, a start such as `"2020-01-01"` or a layer's name) is the table of
#' one layer, which [assess_accuracy()] takes as `areas` as it is, and
#' [interval_areas()] gives it as a named vector. Over several intervals it is
#' the change of land cover that a study reports next to its maps: `plot()`
#' draws a line per class over time.
#'
#' Class layers are read by their categories ([terra::levels()]): a cell's
#' value is a class code, and the layer's categories name the classes. A
#' class of the categories that no cell has is listed with area 0; a value
#' without a category is a class named by the value. Layers that are not
#' categorical have their values as classes.
#'
#' In projected coordinates the area of a cell is the product of the
#' resolution, in square metres by the linear unit of the coordinate
#' reference system; in geographic coordinates (longitude and latitude) it
#' is the area on the ellipsoid, [terra::cellSize()]. A raster without a
#' coordinate reference system has areas in `"cells"` only.
#'
#' @param x A classified raster, a `SpatRaster` with categorical class
#'   layers (terra).
#' @param layers The class layers to add up: names or numbers of layers of
#'   `x`. By default those named `class_*` (the class layers of
#'   [classify_map()]), or else every categorical layer, or else the only
#'   layer of `x`.
#' @param unit The unit of the areas: `"ha"` (hectares), `"m2"` (square
#'   metres), `"km2"` (square kilometres) or `"cells"` (cell counts).
#' @return An object of class `zembrik_areas`, a data frame with one row
#'   per layer and class, the classes of a layer in the order of its
#'   categories and then the area without a class: `layer` (the layer's
#'   name), `start` (the start of its interval, the date in a name
#'   `class_<date>`, or `NA`), `class` (`NA` for the cells without a class),
#'   `cells` and `area` (in `unit`, its attribute `"unit"`).
#' @seealso [interval_areas()] and `[[` for the areas of one interval as
#'   [assess_accuracy()] takes them, [land_transitions()] for the change
#'   between two intervals, [sample_design()] for a sample of the map.
#' @examples
#' if (requireNamespace("terra", quietly = TRUE)) {
#'   # Two years of a 4 x 4 map of 30 m pixels: 1 crop, 2 forest, 3 water.
#'   map <- terra::rast(nrows = 4, ncols = 4, nlyrs = 2, crs = "EPSG:32722",
#'                      xmin = 600000, xmax = 600120, ymin = 7400000, ymax = 7400120)
#'   terra::values(map) <- cbind(c(1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3, NA, 2),
#'                               c(1, 1, 1, 2, 1, 1, 1, 2, 3, 3, 2, 2, 3, 3, NA, 2))
#'   levels(map) <- rep(list(data.frame(value = 1:3, class = c("crop", "forest", "water"))), 2)
#'   names(map) <- c("class_2019-01-01", "class_2020-01-01")
#'   areas <- mapped_areas(map, unit = "ha")
#'   print(areas)
#'   as.data.frame(areas)
#'   print(interval_areas(areas, "2020-01-01"))
#'   areas[["2020"]]                  # the areas of one interval, as a table
#'   plot(areas)
#' }
#' @export
mapped_areas <- function(x, layers = NULL, unit = c("ha", "m2", "km2", "cells")) {
  fn <- "mapped_areas"
  need_terra(fn)
  unit <- check_choice(unit, names(area_units), fn, "unit")
  chosen <- class_layers(x, layers, fn)
  tallies <- tally_layers(x, chosen$index, unit, fn)
  rows <- lapply(seq_along(chosen$index), function(i) {
    t <- tallies[[i]]
    new_frame(list(layer = rep(chosen$names[i], length(t$class)),
                   start = rep(chosen$start[i], length(t$class)),
                   class = t$class, cells = t$cells, area = t$area))
  })
  validate_areas(new_areas(do.call(rbind, rows), unit), fn, "result")
}

#' Mapped areas of one interval, as an accuracy assessment takes them
#'
#' Picks one class layer of a table of mapped areas and returns the area of
#' each class as the named vector that [assess_accuracy()] takes as `areas`
#' (which takes a table of one layer as it is, too). `areas[["2020"]]`
#' picks one layer as such a table: by the year its interval starts, its
#' start (`"2020-01-01"`, or a Date) or the layer's name.
#'
#' @param x Mapped areas from [mapped_areas()].
#' @param interval The class layer: its number among the layers of `x`, its
#'   name, the start of its interval (a Date, or text such as
#'   `"2020-01-01"`) or the year it starts (text such as `"2020"`, where
#'   one layer starts in that year). May be left out when `x` has one
#'   layer.
#' @param unclassified Whether the area without a class is a stratum of the
#'   sample, named `"unclassified"` as [assess_accuracy()] names it: when
#'   the map's `NA` cells lie inside the study area and were sampled (an
#'   interval left unclassified), rather than outside it.
#' @return A numeric vector of the area of each class, named by class, the
#'   `areas` of [assess_accuracy()].
#' @seealso [mapped_areas()].
#' @examples
#' if (requireNamespace("terra", quietly = TRUE)) {
#'   map <- terra::rast(nrows = 2, ncols = 3, nlyrs = 2, crs = "EPSG:32722",
#'                      xmin = 0, xmax = 90, ymin = 0, ymax = 60)
#'   terra::values(map) <- cbind(c(1, 1, 2, 2, 2, NA), c(1, 2, 2, 2, 2, NA))
#'   levels(map) <- rep(list(data.frame(value = 1:2, class = c("crop", "forest"))), 2)
#'   names(map) <- c("class_2019-01-01", "class_2020-01-01")
#'   areas <- mapped_areas(map, unit = "m2")
#'   print(interval_areas(areas, 2))
#'   interval_areas(areas, "2019-01-01", unclassified = TRUE)
#'
#'   # The table of one interval, by its year, start or layer name.
#'   areas[["2020"]]
#'   areas[[as.Date("2019-01-01")]]
#'   areas[["class_2020-01-01"]]
#' }
#' @export
interval_areas <- function(x, interval = NULL, unclassified = FALSE) {
  fn <- "interval_areas"
  validate_areas(x, fn, "x")
  unclassified <- check_flag(unclassified, fn, "unclassified")
  rows <- x[x$layer == pick_interval(x, interval, fn), , drop = FALSE]
  classified <- !is.na(rows$class)
  areas <- stats::setNames(rows$area[classified], rows$class[classified])
  if (unclassified) areas[[unclassified_row]] <- sum(rows$area[!classified])
  areas
}

#' @rdname interval_areas
#' @param ... For `[[`: the class layer, by its name, the start of its
#'   interval (a Date, or text such as `"2020-01-01"`) or the year it starts
#'   (text such as `"2020"`). The names of the table's columns, and numbers,
#'   pick columns, as in any data frame.
#' @param exact As for a data frame's `[[`.
#' @return `[[`: the mapped areas of that layer, a [mapped_areas()] table of
#'   one layer, which [assess_accuracy()] and [sample_size()] take as
#'   `areas` as it is (with the stratum of unclassified samples from its
#'   area without a class).
#' @export
`[[.zembrik_areas` <- function(x, ..., exact = TRUE) {
  if (...length() != 1L || !isTRUE(exact)) return(NextMethod())
  i <- ..1
  if (!(inherits(i, "Date") || (is.character(i) && length(i) == 1L && !is.na(i) && !i %in% names(x)))) {
    return(NextMethod())
  }
  layer <- pick_interval(x, i, "[[", "i", numbers = FALSE)
  table <- as.data.frame(x)
  table <- table[table$layer == layer, , drop = FALSE]
  rownames(table) <- NULL
  new_areas(table, attr(x, "unit"))
}

# ---- Layers ---------------------------------------------------------------

# The class layers of `x`: their numbers, names and interval starts.
class_layers <- function(x, layers, fn) {
  if (!inherits(x, "SpatRaster")) stop_arg(fn, "x", "a classified raster (a terra SpatRaster)", describe(x))
  all_names <- names(x)
  if (is.null(layers)) {
    index <- grep("^class_", all_names)
    if (length(index) == 0L) index <- which(terra::is.factor(x))
    if (length(index) == 0L && terra::nlyr(x) == 1L) index <- 1L
    if (length(index) == 0L) {
      stop_arg(fn, "layers", "given, since `x` has no layer named class_* and no categorical layer")
    }
  } else if (is.character(layers) && !anyNA(layers) && length(layers) > 0L) {
    index <- match(layers, all_names)
    if (anyNA(index)) {
      stop_arg(fn, "layers", "names of layers of `x`", sprintf("%s", quote_names(layers[is.na(index)])))
    }
  } else if (is.numeric(layers) && length(layers) > 0L && !anyNA(layers) &&
             all(layers == trunc(layers)) && all(layers >= 1 & layers <= terra::nlyr(x))) {
    index <- as.integer(layers)
  } else {
    stop_arg(fn, "layers", sprintf("names or numbers (1 to %d) of layers of `x`", terra::nlyr(x)), describe(layers))
  }
  if (anyDuplicated(index)) stop_arg(fn, "layers", "distinct layers")
  # Layers of one name (terra names a categorical layer by its categories'
  # column) are told apart in the tables as name, name.1, ...
  names <- make.unique(all_names[index])
  list(index = index, names = names, start = layer_starts(names))
}

# The start of each layer's interval, from names `class_<date>`.
layer_starts <- function(names) {
  text <- sub("^class_", "", names)
  dated <- grepl("^class_[0-9]{4}-[0-9]{2}-[0-9]{2}$", names)
  start <- rep(as.Date(NA), length(names))
  start[dated] <- as.Date(text[dated], optional = TRUE)
  start
}

# The layer that `interval` names among the layers of a table of areas.
pick_interval <- function(x, interval, fn, arg = "interval", numbers = TRUE) {
  layers <- unique(x$layer)
  layers[pick_layer(layers, x$start[match(layers, x$layer)], interval, fn, arg, numbers)]
}

# The position among `layers` (with interval starts `starts`) of the one
# that `interval` names: a number (unless `numbers` is FALSE), a name, a
# start date, or the year of the only start in it.
pick_layer <- function(layers, starts, interval, fn, arg, numbers = TRUE) {
  if (is.null(interval)) {
    if (length(layers) == 1L) return(1L)
    stop_arg(fn, arg, sprintf("given, since there are %d layers (%s)", length(layers), quote_names(layers)))
  }
  found <- NA_integer_
  if (inherits(interval, "Date") && length(interval) == 1L) {
    found <- match(as.double(interval), as.double(starts))
  } else if (numbers && is.numeric(interval) && length(interval) == 1L && !is.na(interval) &&
             interval == trunc(interval) && interval >= 1 && interval <= length(layers)) {
    found <- as.integer(interval)
  } else if (is.character(interval) && length(interval) == 1L && !is.na(interval)) {
    found <- match(interval, layers)
    if (is.na(found)) found <- match(interval, format(starts))
    if (is.na(found) && grepl("^[0-9]{4}$", interval)) {
      in_year <- which(format(starts, "%Y") == interval)
      if (length(in_year) > 1L) {
        stop_arg(fn, arg, sprintf("one layer; %d layers start in %s (%s), so give the start date of one",
                                  length(in_year), interval, quote_names(layers[in_year])), describe(interval))
      }
      if (length(in_year) == 1L) found <- in_year
    }
  }
  if (is.na(found)) {
    ways <- if (numbers) sprintf("its number (1 to %d), its name, its start date or the year it starts", length(layers))
            else "its name, its start date or the year it starts"
    stop_arg(fn, arg, sprintf("one layer: %s, among %s", ways, quote_names(layers)), describe(interval))
  }
  found
}

# ---- Tallies --------------------------------------------------------------

# How a cell is measured in `unit`: `kind` "cells" (counted), "planar"
# (every cell of the area `cell`) or "lonlat" (each cell its area on the
# ellipsoid, `per_m2` square metres to the unit).
area_measure <- function(x, unit, fn) {
  if (unit == "cells") return(list(kind = "cells"))
  per_m2 <- area_units[[unit]]
  lonlat <- terra::is.lonlat(x)
  if (isTRUE(lonlat)) return(list(kind = "lonlat", per_m2 = per_m2))
  metres <- terra::linearUnits(x)
  if (is.na(lonlat) || !is.finite(metres) || metres <= 0) {
    stop_arg(fn, "unit", "\"cells\" for a raster without a coordinate reference system of known unit",
             describe(unit))
  }
  # The resolution in the units of the reference system, as the map is
  # drawn: terra::cellSize() would measure a projected cell on the
  # ellipsoid instead, which differs from cell to cell.
  list(kind = "planar", cell = terra::xres(x) * terra::yres(x) * metres^2 / per_m2)
}

# The class layers as codes: terra's tallies give the values of a
# categorical layer by their labels, and every code without one as NA.
# (terra's `levels<-` copies the raster once for all layers, where
# terra::categories() would copy it once a layer.)
without_categories <- function(layers) {
  if (any(terra::is.factor(layers))) levels(layers) <- NULL
  layers
}

# terra 1.7 warns of a recycled vector where it assembles the tally of a
# layer that has no value at all (an interval left unclassified
# everywhere); the tally itself is right, an empty one.
tally_quietly <- function(expr) {
  withCallingHandlers(expr, warning = function(w) {
    call <- conditionCall(w)
    if (is.call(call) && identical(call[[1L]], quote(cbind))) invokeRestart("muffleWarning")
  })
}

# The cells and areas of each value of the layers of `codes`, as a data
# frame of `layer` (numbers), `value`, `cells` and `area`, and the cells
# and area of NA per layer. terra counts the cells (terra::freq()) and, in
# geographic coordinates, adds up their areas (terra::expanse(), the area
# of each cell on the ellipsoid as terra::cellSize() gives it); both read
# the raster block by block, so it may be larger than memory.
tally_values <- function(codes, measure) {
  counts <- tally_quietly(terra::freq(codes, digits = NA))
  layers <- terra::nlyr(codes)
  found <- new_frame(list(layer = as.integer(counts$layer), value = as.double(counts$value),
                          cells = as.double(counts$count)))
  missing <- terra::ncell(codes) - vapply(seq_len(layers), function(i) sum(found$cells[found$layer == i]), double(1))
  if (measure$kind == "cells") {
    found$area <- found$cells
    return(list(found = found, missing_cells = missing, missing_area = missing))
  }
  if (measure$kind == "planar") {
    found$area <- found$cells * measure$cell
    return(list(found = found, missing_cells = missing, missing_area = missing * measure$cell))
  }
  areas <- tally_quietly(terra::expanse(codes, unit = "m", transform = FALSE, byValue = TRUE))
  found$area <- double(nrow(found))
  for (i in seq_len(layers)) {
    mine <- areas[areas[, 1L] == i, , drop = FALSE]
    here <- found$layer == i
    found$area[here] <- mine[match(found$value[here], mine[, 2L]), 3L] / measure$per_m2
  }
  missing_area <- double(layers)
  with_missing <- which(missing > 0)
  if (length(with_missing) > 0L) {
    # The cells of NA as a value of their own: 1 where a layer is NA.
    areas <- tally_quietly(terra::expanse(is.na(codes[[with_missing]]), unit = "m", transform = FALSE,
                                          byValue = TRUE))
    areas <- areas[areas[, 2L] == 1, , drop = FALSE]
    missing_area[with_missing[areas[, 1L]]] <- areas[, 3L] / measure$per_m2
  }
  list(found = found, missing_cells = missing, missing_area = missing_area)
}

# Cells and areas by class of the layers `index` of `x`: for each layer,
# `code` and `class` (the classes of its categories in their order, then
# codes found without one, then NA for the cells without a class),
# `cells` and `area` (in `unit`).
tally_layers <- function(x, index, unit, fn) {
  measure <- area_measure(x, unit, fn)
  layers <- x[[index]]
  tally <- tally_values(without_categories(layers), measure)
  categories <- terra::levels(layers)
  lapply(seq_along(index), function(i) {
    found <- tally$found[tally$found$layer == i, , drop = FALSE]
    classes <- layer_classes(categories[[i]], found$value)
    at <- match(classes$code, found$value)
    total <- function(sums, missing) c(ifelse(is.na(at), 0, sums[at]), missing)
    list(code = c(classes$code, NA), class = c(classes$class, NA),
         cells = total(found$cells, tally$missing_cells[i]), area = total(found$area, tally$missing_area[i]))
  })
}

# The classes of two layers `index` of `x` (`layers`, as tally_layers()
# gives them, without cells and areas) and the cells and areas of each
# pair of codes found (`pairs`: `from`, `to`, NA for the cells without a
# class, `cells`, `area`). The codes of each layer are numbered, 0 for NA
# (terra::classify()), and a pair is one number of a layer of their own,
# tallied as the values of one layer are. terra::crosstab() counts pairs
# as well, but cannot weigh a cell by its area in geographic coordinates,
# and took four times as long on a map of 16 million cells.
tally_pairs <- function(x, index, unit, fn) {
  measure <- area_measure(x, unit, fn)
  layers <- x[[index]]
  codes <- without_categories(layers)
  counts <- tally_quietly(terra::freq(codes, digits = NA))
  found <- lapply(1:2, function(i) as.double(counts$value[counts$layer == i]))
  shape <- lengths(found) + 1L
  if (prod(shape) > 1e7) {
    abort(sprintf("%s(): the two layers have too many classes to cross-tabulate.", fn), "zembrik_error_size")
  }
  numbered <- lapply(1:2, function(i) {
    terra::classify(codes[[i]], cbind(c(found[[i]], NA), c(seq_along(found[[i]]), 0)))
  })
  pair <- tally_values(numbered[[1L]] + shape[1L] * numbered[[2L]], measure)$found
  categories <- terra::levels(layers)
  list(layers = lapply(1:2, function(i) {
         classes <- layer_classes(categories[[i]], found[[i]])
         list(code = c(classes$code, NA), class = c(classes$class, NA))
       }),
       pairs = list(from = c(NA, found[[1L]])[pair$value %% shape[1L] + 1],
                    to = c(NA, found[[2L]])[pair$value %/% shape[1L] + 1],
                    cells = pair$cells, area = pair$area))
}

# The classes of a layer in the order of its categories, then codes found
# without a category, named by their value.
layer_classes <- function(categories, found) {
  if (is.data.frame(categories) && ncol(categories) >= 2L && nrow(categories) > 0L) {
    code <- as.double(categories[[1L]])
    class <- as.character(categories[[2L]])
  } else {
    code <- double(0)
    class <- character(0)
  }
  extra <- sort(setdiff(found, code))
  list(code = c(code, extra), class = c(class, format(extra, trim = TRUE)))
}

# ---- The class ------------------------------------------------------------

new_areas <- function(table, unit) {
  attr(table, "unit") <- unit
  class(table) <- c("zembrik_areas", "data.frame")
  table
}

validate_areas <- function(x, fn, arg) {
  if (!inherits(x, "zembrik_areas") || !is.data.frame(x)) {
    stop_arg(fn, arg, "mapped areas from mapped_areas()", describe(x))
  }
  ok <- all(c("layer", "start", "class", "cells", "area") %in% names(x)) &&
    is.character(x$layer) && !anyNA(x$layer) && inherits(x$start, "Date") && is.character(x$class) &&
    is.numeric(x$cells) && is.numeric(x$area) && !anyNA(x$area) && all(x$area >= 0) && nrow(x) > 0L
  if (!ok) {
    stop_arg(fn, arg, "mapped areas whose columns layer, start, class, cells and area hold names, dates, classes and areas of 0 or more")
  }
  if (!identical(attr(x, "unit"), names(area_units)[match(attr(x, "unit"), names(area_units))])) {
    stop_arg(fn, arg, sprintf("mapped areas whose attribute \"unit\" is one of %s", quote_names(names(area_units))))
  }
  if (anyDuplicated(paste(x$layer, x$class))) stop_arg(fn, arg, "mapped areas with one row per layer and class")
  x
}

# Classes (and the row without a class) down, layers across.
areas_matrix <- function(x, what = "area") {
  layers <- unique(x$layer)
  classes <- unique(x$class[!is.na(x$class)])
  rows <- c(classes, if (any(is.na(x$class))) NA)
  m <- matrix(0, length(rows), length(layers), dimnames = list(rows, layers))
  m[cbind(match(x$class, rows), match(x$layer, layers))] <- x[[what]]
  m
}

unit_label <- function(unit) {
  c(m2 = "square metres", ha = "hectares", km2 = "square kilometres", cells = "cells")[[unit]]
}

#' @export
print.zembrik_areas <- function(x, ...) {
  m <- areas_matrix(x)
  layers <- colnames(m)
  starts <- x$start[match(layers, x$layer)]
  colnames(m) <- ifelse(is.na(starts), layers, format(starts))
  rownames(m)[is.na(rownames(m))] <- not_mapped_label
  cat(sprintf("Mapped areas of %d class%s in %d layer%s, in %s:\n", sum(!is.na(unique(x$class))),
              if (sum(!is.na(unique(x$class))) == 1L) "" else "es", length(layers),
              if (length(layers) == 1L) "" else "s", unit_label(attr(x, "unit"))))
  shown <- matrix(format_amounts(m), nrow(m), dimnames = dimnames(m))
  print(noquote(shown), right = TRUE)
  invisible(x)
}

#' @export
as.data.frame.zembrik_areas <- function(x, ...) {
  attr(x, "unit") <- NULL
  class(x) <- "data.frame"
  x
}

#' Plot mapped areas over time
#'
#' Draws the area of each class over the intervals, one line per class,
#' at the starts of the intervals (or at the layers' numbers when their
#' names hold no date). The area without a class is drawn grey and dashed
#' when there is any.
#'
#' @param x Mapped areas from [mapped_areas()].
#' @param colours Colours of the classes, one per class (named by class or
#'   in their order); by default those of [plot.zembrik_classification()].
#' @param ... Further graphical parameters for [graphics::plot()].
#' @return `x`, invisibly.
#' @examples
#' if (requireNamespace("terra", quietly = TRUE)) {
#'   map <- terra::rast(nrows = 3, ncols = 3, nlyrs = 3, crs = "EPSG:32722",
#'                      xmin = 0, xmax = 90, ymin = 0, ymax = 90)
#'   terra::values(map) <- cbind(c(1, 1, 1, 2, 2, 2, 3, 3, 3),
#'                               c(1, 1, 2, 2, 2, 2, 3, 3, 3),
#'                               c(1, 2, 2, 2, 2, 2, 2, 3, 3))
#'   levels(map) <- rep(list(data.frame(value = 1:3, class = c("crop", "forest", "water"))), 3)
#'   names(map) <- paste0("class_", c("2018", "2019", "2020"), "-01-01")
#'   plot(mapped_areas(map))
#' }
#' @export
plot.zembrik_areas <- function(x, colours = NULL, ...) {
  validate_areas(x, "plot", "x")
  m <- areas_matrix(x)
  layers <- colnames(m)
  starts <- x$start[match(layers, x$layer)]
  at <- if (anyNA(starts)) seq_along(layers) else as.double(starts)
  classified <- !is.na(rownames(m))
  classes <- rownames(m)[classified]
  colours <- c(class_colours(colours, classes, "plot"), if (any(!classified)) unclassified_colour)
  style <- ifelse(classified, 1, 2)
  top <- max(m)
  graphics::plot(range(at), c(0, if (top > 0) top else 1), type = "n", xaxt = "n",
                 xlab = if (anyNA(starts)) "layer" else "interval start",
                 ylab = sprintf("area (%s)", unit_label(attr(x, "unit"))), main = "Mapped area by class", ...)
  graphics::axis(1, at = at, labels = if (anyNA(starts)) layers else format(starts))
  for (i in seq_len(nrow(m))) {
    graphics::lines(at, m[i, ], col = colours[i], lty = style[i], lwd = 2, type = "o", pch = 19, cex = 0.7)
  }
  graphics::legend("topright", bty = "n", cex = 0.8, lwd = 2, lty = style, col = colours,
                   legend = c(classes, if (any(!classified)) not_mapped_label))
  invisible(x)
}
