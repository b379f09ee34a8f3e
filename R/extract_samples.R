#' Samples from labelled points of an image stack
#'
#' Reads the series of labelled points (field-checked pixels, say) from an
#' image stack and returns them as the table of samples that
#' [build_patterns()] reads, so that the patterns come from the same images
#' as the map that [classify_map()] makes of the stack.
#'
#' Each point gives the series of the pixel it lies in; a point outside the
#' raster is left out, with a warning that counts such points. Points given
#' as a SpatVector or an sf object in another coordinate reference system than the raster's
#' are projected to the raster's first.
#'
#' @param x The stack: a terra SpatRaster whose layers are the dates of one
#'   attribute (named by `attribute`), or a SpatRasterDataset with one
#'   SpatRaster per attribute, named by the attributes.
#' @param points The labelled points: a terra SpatVector of points, an sf
#'   object of points, or a data frame with coordinate columns (named by
#'   `coords`) in the raster's coordinate reference system; each with a
#'   column of class labels. (An sfc of points is read too, but holds no
#'   labels.)
#' @param dates The dates of the layers, Dates or day numbers; `NULL` takes
#'   them from `terra::time()`.
#' @param id The column of `points` that identifies each point, and the
#'   name of the samples' id column. Without such a column (under the
#'   default name), the points are numbered in the order given.
#' @param class The column of `points` that holds the class labels, and the
#'   name of the samples' class column.
#' @param attribute For a SpatRaster: the name of its attribute, by
#'   default its variable name (`terra::varnames()`, the file's name for a
#'   raster read from a file). For a
#'   SpatRasterDataset: `NULL` for all its rasters, or the names of those to
#'   read.
#' @param coords For a data frame of points: the names of its x and y
#'   coordinate columns.
#' @return A data frame with one row per point inside the raster and date,
#'   points in the order given and dates in ascending order: the id column,
#'   the class column, `date` (Dates) and one column per attribute, NA where
#'   a layer has no value at the point.
#' @examples
#' if (requireNamespace("terra", quietly = TRUE)) {
#'   # A stack of 4 x 5 pixels: the example pixel with some noise.
#'   set.seed(1)
#'   image <- function(index) {
#'     v <- rep(crop_series[[index]], each = 20) + stats::rnorm(20 * nrow(crop_series), sd = 0.02)
#'     r <- terra::rast(nrows = 4, ncols = 5, nlyrs = nrow(crop_series),
#'                      xmin = 0, xmax = 50, ymin = 0, ymax = 40, crs = "EPSG:32722")
#'     terra::values(r) <- matrix(v, 20)
#'     terra::time(r) <- crop_series$date
#'     r
#'   }
#'   stack <- terra::sds(list(ndvi = image("ndvi"), evi = image("evi")))
#'   points <- data.frame(x = c(5, 25, 45, 80), y = c(5, 15, 35, 10),
#'                        class = c("crop", "crop", "crop", "crop"))
#'   samples <- extract_samples(stack, points)  # the last point lies outside
#'   head(samples)
#'   patterns <- build_patterns(samples)
#'   map <- classify_map(stack, patterns, as.Date(c("2016-01-01", "2017-01-01")))
#'   map
#' }
#' @export
extract_samples <- function(x, points, dates = NULL, id = "id", class = "class",
                            attribute = NULL, coords = c("x", "y")) {
  fn <- "extract_samples"
  id_given <- !missing(id)
  need_terra(fn)
  if (inherits(x, "SpatRaster")) {
    if (is.null(attribute)) {
      # terra names a raster read from a file by the file (or the
      # variable of a multi-variable file).
      known <- unique(terra::varnames(x))
      if (length(known) != 1L || is.na(known) || !nzchar(known)) {
        stop_arg(fn, "attribute", "the name of the raster's attribute, since it has no variable name (terra::varnames())", "NULL")
      }
      attribute <- known
    }
    attributes <- check_label(attribute, fn, "attribute")
  } else if (inherits(x, "SpatRasterDataset")) {
    attributes <- if (is.null(attribute)) names(x) else attribute
    if (!is.character(attributes) || anyNA(attributes) || any(!nzchar(attributes)) ||
        anyDuplicated(attributes)) {
      stop_arg(fn, if (is.null(attribute)) "x" else "attribute",
               if (is.null(attribute)) "a SpatRasterDataset whose rasters are named by distinct attributes"
               else "distinct names of rasters of `x`", describe(attributes))
    }
  } else {
    stop_arg(fn, "x", "a SpatRaster or a SpatRasterDataset", describe(x))
  }
  layers <- raster_attributes(x, attributes, fn)
  layer_days <- raster_layer_days(layers, dates, fn)
  day <- layer_days$day
  id <- check_label(id, fn, "id")
  class <- check_label(class, fn, "class")
  taken <- c(id, class, "date", attributes)
  if (anyDuplicated(taken)) {
    stop_arg(fn, "x", "a stack whose attributes are named other than the id, class and date columns",
             sprintf("one in which %s would name two columns", describe(taken[anyDuplicated(taken)])))
  }

  located <- point_locations(points, layers[[1L]], coords, fn)
  table <- located$table
  if (!class %in% names(table)) {
    stop_arg(fn, "class", "the name of the points' column of class labels", describe(class))
  }
  labels <- table[[class]]
  if (anyNA(labels)) stop_arg(fn, "points", sprintf("labelled in `%s` everywhere", class))
  if (id %in% names(table)) {
    ids <- table[[id]]
    if (anyNA(ids)) stop_arg(fn, "points", sprintf("free of missing ids in `%s`", id))
  } else if (id_given) {
    stop_arg(fn, "id", "the name of a column of `points`", describe(id))
  } else {
    ids <- seq_len(nrow(table))
  }

  cells <- terra::cellFromXY(layers[[1L]], located$xy)
  outside <- is.na(cells)
  if (all(outside)) stop_arg(fn, "points", "points of which some lie on the raster")
  if (any(outside)) {
    warn(sprintf("%s(): %d of %d points lie outside the raster and are left out.", fn,
                 sum(outside), length(cells)), "zembrik_warning_dropped", count = sum(outside))
  }
  inside <- which(!outside)
  dates_count <- length(day)
  columns <- list(rep(ids[inside], each = dates_count), rep(labels[inside], each = dates_count),
                  rep(day_to_date(day), length(inside)))
  names(columns) <- c(id, class, "date")
  for (a in attributes) {
    values <- as.matrix(terra::extract(layers[[a]], cells[inside]))[, layer_days$order, drop = FALSE]
    values[is.nan(values)] <- NA
    columns[[a]] <- as.vector(t(unname(values)))
  }
  new_frame(columns)
}

# The points' attribute table and their coordinates in the raster's
# reference system.
point_locations <- function(points, raster, coords, fn) {
  if (inherits(points, c("sf", "sfc"))) {
    if (!requireNamespace("sf", quietly = TRUE)) {
      abort(sprintf("%s(): points of the sf package need it installed; install it with install.packages(\"sf\").", fn),
            "zembrik_error_dependency", package = "sf")
    }
    if (inherits(points, "sfc")) points <- sf::st_sf(geometry = points)
    points <- terra::vect(points)
  }
  if (inherits(points, "SpatVector")) {
    if (terra::geomtype(points) != "points") {
      stop_arg(fn, "points", "a SpatVector of points", sprintf("one of %s", terra::geomtype(points)))
    }
    if (nzchar(terra::crs(points)) && nzchar(terra::crs(raster)) &&
        terra::crs(points) != terra::crs(raster)) {
      points <- terra::project(points, terra::crs(raster))
    }
    xy <- terra::crds(points)
    if (nrow(xy) != nrow(points)) stop_arg(fn, "points", "a SpatVector of single points, not multipoints")
    return(list(table = as.data.frame(points), xy = xy))
  }
  if (!is.data.frame(points)) {
    stop_arg(fn, "points", "a SpatVector of points or a data frame of coordinates", describe(points))
  }
  if (!is.character(coords) || length(coords) != 2L || anyNA(coords)) {
    stop_arg(fn, "coords", "the names of two coordinate columns, x and y", describe(coords))
  }
  for (name in coords) {
    if (!name %in% names(points) || !is.numeric(points[[name]])) {
      stop_arg(fn, "points", sprintf("a data frame with numeric coordinate columns %s",
                                     paste(sprintf("`%s`", coords), collapse = " and ")),
               sprintf("one without a numeric column `%s`", name))
    }
  }
  xy <- cbind(as.double(points[[coords[1L]]]), as.double(points[[coords[2L]]]))
  if (anyNA(xy)) stop_arg(fn, "points", "free of missing coordinates")
  list(table = points, xy = xy)
}
