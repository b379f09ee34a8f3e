# Mapped areas of a classified raster: the area of each class in each
# class layer, and the area that no class covers (NA cells: outside the
# data, or intervals left unclassified) kept apart. One block-wise pass
# over the raster tallies cells and areas by class code; in geographic
# coordinates a cell's area depends on its row only, so each row is
# weighted by the area of its cells as terra::cellSize() gives it.

# Square metres per unit of area.
area_units <- c(ha = 1e4, m2 = 1, km2 = 1e6, cells = NA)

#' Mapped area of each class
#'
#' Adds up the area of each class in the class layers of a classified
#' raster, such as [classify_map()] returns: one row per layer and class,
#' and a row of the area that no class covers (the cells that are `NA`,
#' outside the data or left unclassified), kept apart with the class `NA`.
#' The table is the mapped areas of an accuracy assessment
#' ([interval_areas()] gives the vector that [assess_accuracy()] takes as
#' `areas`, and `assess_accuracy()` takes a table of one layer as it is),
#' and, over several intervals, the change of land cover that a study
#' reports next to its maps: `plot()` draws a line per class over time.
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
#' @seealso [interval_areas()] for the areas of one interval as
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
#'   plot(areas)
#' }
#' @export
mapped_areas <- function(x, layers = NULL, unit = c("ha", "m2", "km2", "cells")) {
  fn <- "mapped_areas"
  need_terra(fn)
  unit <- check_choice(unit, names(area_units), fn, "unit")
  chosen <- class_layers(x, layers, fn)
  tallies <- tally_raster(x, chosen$index, cell_area_of(x, unit, fn))
  rows <- lapply(seq_along(chosen$index), function(i) {
    t <- tallies$layers[[i]]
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
#' (which takes a table of one layer as it is, too).
#'
#' @param x Mapped areas from [mapped_areas()].
#' @param interval The class layer: its number among the layers of `x`, its
#'   name, or the start of its interval (a Date, or text such as
#'   `"2020-01-01"`). May be left out when `x` has one layer.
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
pick_interval <- function(x, interval, fn, arg = "interval") {
  layers <- unique(x$layer)
  layers[pick_layer(layers, x$start[match(layers, x$layer)], interval, fn, arg)]
}

# The position among `layers` (with interval starts `starts`) of the one
# that `interval` names: a number, a name, or a start date.
pick_layer <- function(layers, starts, interval, fn, arg) {
  if (is.null(interval)) {
    if (length(layers) == 1L) return(1L)
    stop_arg(fn, arg, sprintf("given, since there are %d layers (%s)", length(layers), quote_names(layers)))
  }
  found <- NA_integer_
  if (inherits(interval, "Date") && length(interval) == 1L) {
    found <- match(as.double(interval), as.double(starts))
  } else if (is.numeric(interval) && length(interval) == 1L && !is.na(interval) &&
             interval == trunc(interval) && interval >= 1 && interval <= length(layers)) {
    found <- as.integer(interval)
  } else if (is.character(interval) && length(interval) == 1L && !is.na(interval)) {
    found <- match(interval, layers)
    if (is.na(found)) found <- match(interval, format(starts))
  }
  if (is.na(found)) {
    stop_arg(fn, arg, sprintf("one layer: its number (1 to %d), its name or its start date, among %s",
                              length(layers), quote_names(layers)), describe(interval))
  }
  found
}

# ---- Tallies --------------------------------------------------------------

# The area of a cell in `unit`: a single number, or for geographic
# coordinates a vector of the area of the cells of each row.
cell_area_of <- function(x, unit, fn) {
  if (unit == "cells") return(1)
  per_m2 <- area_units[[unit]]
  lonlat <- terra::is.lonlat(x)
  if (isTRUE(lonlat)) {
    # One column of the raster's rows: the cells of a row share their area.
    column <- terra::rast(nrows = terra::nrow(x), ncols = 1L, crs = terra::crs(x),
                          xmin = terra::xmin(x), xmax = terra::xmin(x) + terra::xres(x),
                          ymin = terra::ymin(x), ymax = terra::ymax(x))
    return(as.vector(terra::values(terra::cellSize(column, unit = "m", mask = FALSE))) / per_m2)
  }
  metres <- terra::linearUnits(x)
  if (is.na(lonlat) || !is.finite(metres) || metres <= 0) {
    stop_arg(fn, "unit", "\"cells\" for a raster without a coordinate reference system of known unit",
             describe(unit))
  }
  terra::xres(x) * terra::yres(x) * metres^2 / per_m2
}

# Cells and areas by class code of the layers `index` of `x`, and of pairs
# of codes of two of them (`pair`, positions in `index`), in one pass over
# the raster's blocks of rows. `cell_area` is one area for every cell or
# one per row. Codes are numbered as they are found, 0 standing for NA, so
# that the numbers of the codes already found stay as new ones come.
tally_raster <- function(x, index, cell_area, pair = NULL) {
  layers <- x[[index]]
  columns <- terra::ncol(x)
  row_area <- rep_len(as.double(cell_area), terra::nrow(x))
  codes <- rep(list(double(0)), length(index))
  cells <- areas <- rep(list(double(0)), length(index))
  pair_cells <- pair_areas <- matrix(0, 0, 0)
  terra::readStart(layers)
  on.exit(terra::readStop(layers))
  blocks <- class_blocks(layers)
  for (b in seq_len(blocks$n)) {
    v <- terra::readValues(layers, row = blocks$row[b], nrows = blocks$nrows[b], mat = TRUE)
    rows <- blocks$nrows[b]
    here <- row_area[blocks$row[b] - 1L + seq_len(rows)]
    row_of <- rep(seq_len(rows) - 1L, each = columns)
    position <- vector("list", length(index))
    for (i in seq_along(index)) {
      value <- v[, i]
      at <- match(value, codes[[i]], nomatch = 0L)
      new <- value[at == 0L & !is.na(value)]
      if (length(new) > 0L) {
        codes[[i]] <- c(codes[[i]], unique(new))
        at <- match(value, codes[[i]], nomatch = 0L)
      }
      if (!is.null(pair)) position[[i]] <- at
      k <- length(codes[[i]]) + 1L
      tally <- tally_positions(at, k, row_of, rows, here)
      cells[[i]] <- grow(cells[[i]], k) + tally$cells
      areas[[i]] <- grow(areas[[i]], k) + tally$area
    }
    if (!is.null(pair)) {
      shape <- c(length(codes[[pair[1L]]]), length(codes[[pair[2L]]])) + 1L
      if (prod(shape) > 1e7) {
        abort("land_transitions(): the two layers have too many classes to cross-tabulate.", "zembrik_error_size")
      }
      key <- position[[pair[1L]]] + shape[1L] * position[[pair[2L]]]
      tally <- tally_positions(key, prod(shape), row_of, rows, here)
      pair_cells <- grow(pair_cells, shape) + tally$cells
      pair_areas <- grow(pair_areas, shape) + tally$area
    }
  }
  categories <- terra::levels(layers)
  result <- lapply(seq_along(index), function(i) {
    classes <- layer_classes(categories[[i]], codes[[i]])
    at <- match(classes$code, codes[[i]]) + 1L
    total <- function(sums) c(ifelse(is.na(at), 0, sums[pmax(at, 1L, na.rm = TRUE)]), sums[1L])
    list(code = c(classes$code, NA), class = c(classes$class, NA),
         cells = total(cells[[i]]), area = total(areas[[i]]))
  })
  out <- list(layers = result)
  if (!is.null(pair)) {
    nonzero <- which(pair_cells > 0, arr.ind = TRUE)
    code_of <- function(i, layer) c(NA, codes[[layer]])[i]
    out$pairs <- list(from = code_of(nonzero[, 1L], pair[1L]), to = code_of(nonzero[, 2L], pair[2L]),
                      cells = pair_cells[nonzero], area = pair_areas[nonzero])
  }
  out
}

# The cells and the area of each position 0 to k - 1 among the cells of a
# block of `rows` rows; `row_of` is each cell's row (from 0), `here` the
# area of a cell of each row. Beyond `limit` positions times rows, a table
# of them all would be too large, and the cells are grouped instead.
tally_positions <- function(position, k, row_of, rows, here, limit = 1e7) {
  if (as.double(k) * rows <= limit) {
    counts <- matrix(tabulate(position + 1L + row_of * k, k * rows), k, rows)
    return(list(cells = rowSums(counts), area = drop(counts %*% here)))
  }
  sums <- rowsum(cbind(1, here[row_of + 1L]), position + 1L)
  at <- as.integer(rownames(sums))
  cells <- area <- double(k)
  cells[at] <- sums[, 1L]
  area[at] <- sums[, 2L]
  list(cells = cells, area = area)
}

# Running sums grown to `shape` (a length, or the dimensions of a matrix)
# as new codes are found, the old ones in place.
grow <- function(sums, shape) {
  if (length(shape) == 1L) return(c(sums, double(shape - length(sums))))
  grown <- matrix(0, shape[1L], shape[2L])
  grown[seq_len(nrow(sums)), seq_len(ncol(sums))] <- sums
  grown
}

# The rounds of rows in which class layers are read, as terra reckons
# them for a few copies of the values in memory.
class_blocks <- function(x) terra::blocks(x, n = 4L)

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
