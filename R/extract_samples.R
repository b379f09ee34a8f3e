#' Samples from labelled points of an image stack
#'
#' Reads the series of labelled points (field-checked pixels, say) from an
#' image stack and returns them as the table of samples that
#' [build_patterns()] and [train_classifier()] read, so that the patterns
#' come from the same images as the map that [classify_map()] makes of the
#' stack.
#'
#' Each point gives the series of the pixel it lies in; a point outside the
#' raster is left out, with a warning that counts such points. Points given
#' as a SpatVector or an sf object in another coordinate reference system than the raster's
#' are projected to the raster's first.
#'
#' A label holds for one season: the crop of one year, say. With `season`,
#' or Date columns `start` and `end` of the points, each point gives only
#' the dates of its season, from its first to its last day (both
#' included): from columns of the points, one season per point, so that
#' one pixel may be labelled in several years (a point per year), or one
#' season for all of them. A point whose season holds no
#' date of the layers is left out, with a warning that counts such points.
#'
#' The points' other columns (a field, a year, a site) come along, repeated
#' on every row of the point, so that the samples are ready for
#' `train_classifier(samples, group = "field")`. The coordinate columns of a
#' data frame of points and the columns of the season are not among them:
#' the rows' dates show the season, and a second Date column would leave
#' [build_patterns()] to ask which is the date. A column named as one of
#' the samples' own (the id, the class, `date` or an attribute) is an error.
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
#' @param season The season for which the labels hold: the names of two
#'   Date columns of `points`, the first and the last day of each point's
#'   season (such as `c("start", "end")`); or two Dates, the first and the
#'   last day of one season for every point (such as
#'   `as.Date(c("2016-08-01", "2017-07-31"))`). `NULL` (the default) takes
#'   the points' Date columns `start` and `end` where they have both, and
#'   every date of the layers otherwise.
#' @return A data frame with one row per point kept and date of its season,
#'   points in the order given and dates in ascending order: the id column,
#'   the class column, `date` (Dates), one column per attribute, NA where a
#'   layer has no value at the point, and then the points' other columns.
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
#'
#'   # Labels of one season each: a pixel in two years, a field per point.
#'   seasons <- data.frame(x = c(5, 5, 25), y = c(5, 5, 15), class = c("soybean", "maize", "soybean"),
#'                         field = c("a", "a", "b"),
#'                         start = as.Date(c("2015-01-01", "2016-01-01", "2015-01-01")),
#'                         end = as.Date(c("2015-12-31", "2016-12-31", "2015-12-31")))
#'   by_season <- extract_samples(stack, seasons)  # the seasons of `start` and `end`
#'   table(by_season$id, format(by_season$date, "%Y"))
#'   head(by_season, 3)
#'   map <- classify_map(stack, patterns, as.Date(c("2016-01-01", "2017-01-01")))
#'   map
#' }
#' @export
extract_samples <- function(x, points, dates = NULL, id = "id", class = "class",
                            attribute = NULL, coords = c("x", "y"), season = NULL) {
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

  seasons <- point_seasons(season, table, fn)
  carried <- setdiff(names(table), c(id, class, located$coords, seasons$columns))
  clash <- intersect(carried, taken)
  if (length(clash) > 0L) {
    stop_arg(fn, "points", sprintf("points whose other columns are named apart from the samples' own columns %s (rename them)",
                                   quote_names(taken)),
             sprintf("ones with a column %s", quote_names(clash)))
  }

  cells <- terra::cellFromXY(layers[[1L]], located$xy)
  outside <- is.na(cells)
  if (all(outside)) stop_arg(fn, "points", "points of which some lie on the raster")
  if (any(outside)) {
    warn(sprintf("%s(): %d of %d points lie outside the raster and are left out.", fn,
                 sum(outside), length(cells)), "zembrik_warning_dropped", count = sum(outside))
  }
  inside <- which(!outside)
  # Points down, the layers' dates in ascending order across: TRUE where a
  # date lies in the point's season.
  in_season <- if (is.null(seasons)) matrix(TRUE, length(inside), length(day))
               else outer(seasons$start[inside], day, "<=") & outer(seasons$end[inside], day, ">=")
  dated <- rowSums(in_season) > 0L
  if (!any(dated)) {
    stop_arg(fn, "points", sprintf("points of which some have a season that holds a date of the layers (%s to %s)",
                                   format(day_to_date(day[1L])), format(day_to_date(day[length(day)]))))
  }
  if (any(!dated)) {
    warn(sprintf("%s(): %d of %d points have a season that holds no date of the layers and are left out.", fn,
                 sum(!dated), length(dated)), "zembrik_warning_dropped", count = sum(!dated))
  }
  kept <- inside[dated]
  # Rows point by point, dates ascending within each.
  chosen <- which(t(in_season[dated, , drop = FALSE])) - 1L
  point_at <- chosen %/% length(day) + 1L
  date_at <- chosen %% length(day) + 1L
  row_of <- kept[point_at]
  columns <- list(ids[row_of], labels[row_of], day_to_date(day[date_at]))
  names(columns) <- c(id, class, "date")
  for (a in attributes) {
    values <- as.matrix(terra::extract(layers[[a]], cells[kept]))[, layer_days$order, drop = FALSE]
    values[is.nan(values)] <- NA
    columns[[a]] <- unname(values)[cbind(point_at, date_at)]
  }
  for (name in carried) columns[[name]] <- table[[name]][row_of]
  new_frame(columns)
}

# The first and last day of each point's season, as day numbers, and the
# columns of `points` that held them; NULL for every date. Without
# `season`, Date columns `start` and `end` of the points are the seasons.
point_seasons <- function(season, table, fn) {
  if (is.null(season)) {
    dated <- function(name) name %in% names(table) && inherits(table[[name]], c("Date", "POSIXt"))
    if (!(dated("start") && dated("end"))) return(NULL)
    season <- c("start", "end")
  }
  must <- paste("the names of the points' two Date columns of the first and the last day of each point's season,",
                "or two Dates, the season of every point (e.g. as.Date(c(\"2016-08-01\", \"2017-07-31\")))")
  if (inherits(season, c("Date", "POSIXt"))) {
    days <- date_days(season)
    if (length(days) != 2L || anyNA(days)) stop_arg(fn, "season", must, describe(season))
    if (days[2L] < days[1L]) {
      stop_arg(fn, "season", "two Dates, the first day of the season and then the last",
               sprintf("%s to %s", format(day_to_date(days[1L])), format(day_to_date(days[2L]))))
    }
    return(list(columns = character(0), start = rep(days[1L], nrow(table)), end = rep(days[2L], nrow(table))))
  }
  if (!is.character(season) || length(season) != 2L || anyNA(season)) stop_arg(fn, "season", must, describe(season))
  unknown <- setdiff(season, names(table))
  if (length(unknown) > 0L) stop_arg(fn, "season", must, paste(quote_names(unknown), "(no such column)"))
  bounds <- lapply(1:2, function(i) {
    name <- season[i]
    column <- table[[name]]
    if (!inherits(column, c("Date", "POSIXt"))) {
      stop_arg(fn, "points", sprintf("points whose column `%s` holds Dates, the %s day of each point's season (as.Date() reads text)",
                                     name, c("first", "last")[i]),
               sprintf("ones whose `%s` is %s", name, column_kind(column)))
    }
    days <- date_days(column)
    if (anyNA(days)) {
      stop_arg(fn, "points", sprintf("points that each have a season, free of missing dates in `%s`", name),
               sprintf("ones with %d missing", sum(is.na(days))))
    }
    days
  })
  reversed <- which(bounds[[2L]] < bounds[[1L]])
  if (length(reversed) > 0L) {
    stop_arg(fn, "points", sprintf("points whose season ends (`%s`) on or after the day it starts (`%s`)",
                                   season[2L], season[1L]),
             sprintf("ones of which point %s ends before it starts", and_list(utils::head(reversed, 3L))))
  }
  list(columns = season, start = bounds[[1L]], end = bounds[[2L]])
}

# The points' attribute table and their coordinates in the raster's
# reference system; `coords`, the columns of the table that held them.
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
    return(list(table = as.data.frame(points), xy = xy, coords = NULL))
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
  list(table = points, xy = xy, coords = coords)
}
