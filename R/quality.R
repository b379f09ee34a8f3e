#' Mask observations by their quality flags
#'
#' Sets to NA every observation whose quality flag is not among the accepted
#' ones, and puts the values on the patterns' scale, before the series are
#' aligned or patterns are built from them. For MODIS vegetation indices the
#' default keeps the flags 0 (good) and 1 (marginal) and drops 2 (snow or
#' ice) and 3 (cloudy); `scale = 1e-4` turns the stored integers 0 to 10000
#' into indices. Masked observations are then left out of alignments, as
#' any missing value is.
#'
#' Input forms:
#' * a data frame: one series, a table of samples, or a long table of many
#'   series. `quality` names its numeric quality column. The attributes
#'   masked are those named in `attributes`, or by default every numeric
#'   column other than the quality column and the `id` and `class` columns
#'   (Date and date-time columns are not numeric and are never touched).
#'   Since masking or scaling a coordinate, a day of year or a second flag
#'   would go unnoticed, the default stops, listing the columns, if one of
#'   them is named like something other than a measurement (with one of the
#'   words qa, qc, flag, quality, mask, cloud, angle, zenith, doy, day,
#'   year, time, pixel, row, col, x, y, lon, lat, id and the like, as
#'   [build_patterns()] reads names): name `attributes` then. Every other
#'   column is returned as it was, the quality column included, and the
#'   rows stay in their order.
#' * a numeric array of series x dates x attributes (or a matrix of series
#'   x dates for one attribute), as [classify_map()] takes, with `quality` a
#'   numeric matrix of series x dates: one flag per series and date, for
#'   all attributes. `attributes` may name some of the third dimension's
#'   names; the others are returned as they were.
#' * a `terra` SpatRaster whose layers are the dates of one attribute, or a
#'   SpatRasterDataset with one SpatRaster per attribute, with `quality` a
#'   SpatRaster of the same geometry with one layer per date. `attributes`
#'   may name some of the dataset's SpatRasters; the others are returned as
#'   they were. Layer names, variable and long names (`terra::varnames()`,
#'   `terra::longnames()`, which [extract_samples()] reads the attribute
#'   from) and times are kept, and a dataset's names. Rasters are processed
#'   by `terra` block by block.
#'
#' A missing flag is not accepted, unless `keep` holds NA or its function
#' returns TRUE for NA. Masked values become NA; values already missing stay
#' so. With `scale = 1` a column or array keeps its type; otherwise its
#' values become doubles.
#'
#' The scale itself is not checked here: alignments and classifications
#' compare the scales of patterns and series: series about a hundredfold or
#' more off the patterns' scale (stored integers) stop a classification
#' with this remedy, a tenfold miss warns (see `scale_check` of
#' [classify_series()]).
#'
#' @param x The series: a data frame, a numeric array or matrix, or a terra
#'   SpatRaster or SpatRasterDataset, see above.
#' @param quality For a data frame, the name of its quality column; for an
#'   array, a numeric matrix of series x dates; for a raster, a SpatRaster
#'   of the same geometry with one layer per date. `NULL` (the default)
#'   for none: then the values are only scaled by `scale`.
#' @param keep The accepted quality values: a vector of them, or a function
#'   that takes a vector of quality values and returns a logical vector of
#'   the same length, TRUE for those accepted (NA counts as FALSE). A
#'   function suits bit-packed flags, e.g. `function(q) bitwAnd(q, 3L) <=
#'   1L` for the two lowest bits.
#' @param attributes The names of the attributes to mask (columns of a data
#'   frame, names of an array's third dimension or of a dataset's
#'   SpatRasters), or `NULL` for all of them, see above.
#' @param scale A positive number by which the attribute values are
#'   multiplied: 1e-4 for values stored as integers 0 to 10000, 0.01 for
#'   percent.
#' @return The same kind of object as `x`, with the attribute values
#'   scaled and NA where the quality is not accepted.
#' @examples
#' masked <- mask_quality(modis_series, "qa", scale = 1e-4)
#' head(masked)
#' # NDVI of the flags 2 and 3 are gone, the rest are indices.
#' tapply(masked$ndvi, modis_series$qa, mean, na.rm = TRUE)
#'
#' # Scaling alone, without quality flags.
#' head(mask_quality(modis_series[c("date", "ndvi", "evi")], scale = 1e-4))
#'
#' # Only good observations, by a function of the flag.
#' good <- mask_quality(modis_series, "qa", keep = function(q) q == 0, scale = 1e-4)
#' sum(!is.na(good$ndvi))
#'
#' # Patterns of site-years from 2000 to 2009, on the scale of the indices.
#' year <- as.integer(format(masked$date, "%Y"))
#' samples <- masked[year <= 2009, c("id", "class", "date", "ndvi", "evi")]
#' samples$id <- paste(samples$id, year[year <= 2009])
#' patterns <- build_patterns(samples, attributes = c("ndvi", "evi"))
#' names(patterns)
#' @export
mask_quality <- function(x, quality = NULL, keep = c(0, 1), attributes = NULL, scale = 1) {
  fn <- "mask_quality"
  keep <- check_keep(keep, fn)
  if (!is.numeric(scale) || length(scale) != 1L || is.na(scale) || !is.finite(scale) || scale <= 0) {
    stop_arg(fn, "scale", "a positive number", describe(scale))
  }
  if (is.null(quality) && scale == 1) {
    stop_arg(fn, "quality", "given, or `scale`: without either there is nothing to do", "NULL")
  }
  if (inherits(x, c("SpatRaster", "SpatRasterDataset"))) {
    return(mask_raster(x, quality, keep, attributes, scale, fn))
  }
  if (is.data.frame(x)) return(mask_table(x, quality, keep, attributes, scale, fn))
  if (is.numeric(x) && is.array(x)) return(mask_array(x, quality, keep, attributes, scale, fn))
  stop_arg(fn, "x", "a data frame, a numeric array or a terra SpatRaster", describe_any(x))
}

check_keep <- function(keep, fn) {
  if (is.function(keep)) return(keep)
  if (!(is.numeric(keep) || (is.logical(keep) && all(is.na(keep)))) || length(keep) == 0L) {
    stop_arg(fn, "keep", "the accepted quality values, or a function that tells them",
             describe(keep))
  }
  keep
}

# TRUE where the quality flag is accepted, never NA.
accepted_flags <- function(q, keep, fn) {
  if (!is.function(keep)) return(q %in% keep)
  accepted <- keep(q)
  if (!is.logical(accepted) || length(accepted) != length(q)) {
    stop_arg(fn, "keep", sprintf(paste("a function that returns TRUE or FALSE for each quality value",
                                       "(a logical vector of length %d here)"), length(q)),
             paste("one that returned", describe(accepted)))
  }
  !is.na(accepted) & accepted
}

# describe() for S4 objects too (rasters), whose length means cells.
describe_any <- function(x) {
  if (isS4(x)) return(paste("a", class(x)[1L]))
  describe(x)
}

mask_table <- function(x, quality, keep, attributes, scale, fn) {
  if (!is.null(quality)) {
    quality <- check_label(quality, fn, "quality")
    if (!quality %in% names(x)) {
      stop_arg(fn, "quality", "the name of a column of `x`", describe(quality))
    }
  }
  flags <- if (is.null(quality)) numeric(0) else x[[quality]]
  if (!is.numeric(flags)) {
    stop_arg(fn, "quality", "the name of a numeric column of `x`",
             sprintf("\"%s\", %s", quality, column_kind(flags)))
  }
  roles <- c(quality, "id", "class")
  if (is.null(attributes)) {
    attributes <- names(x)[vapply(x, is.numeric, logical(1)) & !names(x) %in% roles]
    if (length(attributes) == 0L) {
      stop_arg(fn, "x", "a data frame with numeric columns to mask besides the quality column")
    }
    doubtful <- attributes[vapply(attributes, function(name) {
      any(name_words(name) %in% not_attribute_words)
    }, logical(1))]
    if (length(doubtful) > 0L) {
      stop_arg(fn, "attributes", paste0(
        "given, since `x` has numeric columns that may not be attributes (named like a flag, ",
        "angle, position, time or id): ", paste(doubtful, collapse = ", "),
        "; name the columns to mask"))
    }
  } else {
    check_table_attributes(x, attributes, quality, fn)
  }
  twice <- intersect(c(quality, attributes), names(x)[duplicated(names(x))])
  if (length(twice) > 0L) {
    stop_arg(fn, "x", "a data frame whose columns in use have distinct names",
             sprintf("one with two columns named %s", paste(sprintf("\"%s\"", twice), collapse = ", ")))
  }
  masked <- if (is.null(quality)) logical(0) else !accepted_flags(flags, keep, fn)
  for (name in attributes) {
    values <- x[[name]]
    if (scale != 1) values <- values * scale
    values[masked] <- NA
    x[[name]] <- values
  }
  x
}

check_table_attributes <- function(x, attributes, quality, fn) {
  check_attribute_names(attributes, names(x), "`x`", fn)
  if (!is.null(quality) && quality %in% attributes) {
    stop_arg(fn, "attributes", "names of columns other than the quality column",
             sprintf("\"%s\", the quality column (`quality`)", quality))
  }
  for (name in attributes) {
    if (!is.numeric(x[[name]])) {
      stop_arg(fn, "attributes", "names of numeric columns",
               sprintf("\"%s\", %s", name, column_kind(x[[name]])))
    }
  }
}

mask_array <- function(x, quality, keep, attributes, scale, fn) {
  shape <- dim(x)
  if (!length(shape) %in% c(2L, 3L)) {
    stop_arg(fn, "x", "an array of series x dates x attributes, or a matrix of series x dates",
             sprintf("an array of %d dimensions", length(shape)))
  }
  wanted <- sprintf("a numeric matrix of %d series x %d dates, as `x` has", shape[1L], shape[2L])
  if (!is.null(quality) && (!is.numeric(quality) || !identical(dim(quality), shape[1:2]))) {
    got <- if (is.array(quality)) {
      kind <- if (is.matrix(quality)) describe(quality) else "an array"
      sprintf("%s of %s", kind, paste(dim(quality), collapse = " x "))
    } else {
      describe_any(quality)
    }
    stop_arg(fn, "quality", wanted, got)
  }
  layers <- if (length(shape) == 3L) seq_len(shape[3L]) else 1L
  if (!is.null(attributes)) {
    if (length(shape) == 2L) {
      stop_arg(fn, "attributes", "NULL for a matrix of one attribute", describe(attributes))
    }
    have <- dimnames(x)[[3L]]
    if (is.null(have)) {
      stop_arg(fn, "attributes", "NULL for an array without attribute names (third dimnames)",
               describe(attributes))
    }
    if (!is.character(attributes) || length(attributes) == 0L || anyNA(attributes) ||
        !all(attributes %in% have)) {
      stop_arg(fn, "attributes", sprintf("NULL or names of the array's attributes (%s)",
                                         paste(have, collapse = ", ")), describe(attributes))
    }
    layers <- which(have %in% attributes)
  }
  masked <- if (is.null(quality)) integer(0) else which(!accepted_flags(as.vector(quality), keep, fn))
  # Series vary fastest, then dates, then attributes: the cells of one
  # attribute are a run, and the flags index each run alike.
  cells <- shape[1L] * shape[2L]
  run <- function(a) (a - 1) * cells
  if (scale != 1) {
    if (length(shape) == 2L || length(layers) == shape[3L]) {
      x <- x * scale
    } else {
      storage.mode(x) <- "double"
      for (a in layers) x[run(a) + seq_len(cells)] <- x[run(a) + seq_len(cells)] * scale
    }
  }
  for (a in layers) x[run(a) + masked] <- NA
  x
}

mask_raster <- function(x, quality, keep, attributes, scale, fn) {
  if (!requireNamespace("terra", quietly = TRUE)) {
    abort(sprintf("%s(): masking rasters needs the package terra; install it first.", fn),
          "zembrik_error_dependency", package = "terra")
  }
  dataset <- inherits(x, "SpatRasterDataset")
  rasters <- if (dataset) lapply(seq_len(length(x)), function(i) x[[i]]) else list(x)
  names(rasters) <- if (dataset) names(x) else NULL
  dates <- terra::nlyr(rasters[[1L]])
  wanted <- sprintf("a SpatRaster of the geometry of `x` with one layer per date (%d)", dates)
  if (!is.null(quality) && !inherits(quality, "SpatRaster")) {
    stop_arg(fn, "quality", wanted, describe_any(quality))
  }
  shape <- function(r) c(terra::nrow(r), terra::ncol(r), terra::nlyr(r))
  for (r in if (is.null(quality)) list() else rasters) {
    if (!identical(shape(r), shape(quality))) {
      stop_arg(fn, "quality", wanted,
               do.call(sprintf, c("one of %d rows, %d columns and %d layers (`x` has %d, %d and %d)",
                                  as.list(c(shape(quality), shape(r))))))
    }
    if (!isTRUE(terra::compareGeom(r, quality, stopOnError = FALSE))) {
      stop_arg(fn, "quality", wanted, "one of another extent, resolution or crs")
    }
  }
  chosen <- seq_along(rasters)
  if (!is.null(attributes)) {
    if (!dataset) {
      stop_arg(fn, "attributes", "NULL for a SpatRaster of one attribute", describe(attributes))
    }
    if (!is.character(attributes) || length(attributes) == 0L || anyNA(attributes) ||
        !all(attributes %in% names(rasters))) {
      stop_arg(fn, "attributes", sprintf("NULL or names of the dataset's SpatRasters (%s)",
                                         paste(names(rasters), collapse = ", ")), describe(attributes))
    }
    chosen <- which(names(rasters) %in% attributes)
  }
  accepted <- if (is.null(quality)) NULL else accepted_layers(quality, keep, fn)
  for (i in chosen) {
    r <- rasters[[i]]
    if (scale != 1) r <- r * scale
    if (!is.null(accepted)) r <- terra::mask(r, accepted, maskvalues = 0)
    rasters[[i]] <- with_names_of(r, rasters[[i]])
  }
  if (!dataset) return(rasters[[1L]])
  out <- terra::sds(unname(rasters))
  names(out) <- names(x)
  terra::varnames(out) <- terra::varnames(x)
  terra::longnames(out) <- terra::longnames(x)
  out
}

# `r` with the names of `like`: terra's arithmetic and masks drop the
# variable name (the attribute that extract_samples() reads, and that GIS
# tools show) and the long name. Layer names and times, which
# classify_map() reads the dates from, are set again too, so that the
# result does not rest on what terra happens to carry over.
with_names_of <- function(r, like) {
  names(r) <- names(like)
  terra::varnames(r) <- terra::varnames(like)
  terra::longnames(r) <- terra::longnames(like)
  info <- terra::timeInfo(like)
  if (isTRUE(info$time) && !identical(terra::time(r), terra::time(like))) {
    # terra takes date-times without a step, and tells them by their class.
    terra::time(r, tstep = if (identical(info$step, "seconds")) "" else info$step) <- terra::time(like)
  }
  r
}

# A SpatRaster of 1 where the flag is accepted and 0 elsewhere.
accepted_layers <- function(quality, keep, fn) {
  if (!is.function(keep)) return(terra::`%in%`(quality, keep))
  # terra reports a failing function with its own words; try it on the
  # first row of cells so that a bad `keep` gets this package's message.
  first <- terra::values(quality, mat = TRUE, row = 1, nrows = 1)
  accepted_flags(as.vector(first), keep, fn)
  terra::lapp(quality, function(...) {
    flags <- cbind(...)
    matrix(as.integer(accepted_flags(as.vector(flags), keep, fn)), nrow(flags))
  })
}
