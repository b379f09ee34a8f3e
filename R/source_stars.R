# stars data cubes (x, y and a time dimension, one attribute per
# attribute of the patterns) are read as rasters are: each attribute as a
# terra SpatRaster with the cube's times (output_stars.R makes the result
# a cube again).
#
# A cube read lazily from files (a stars_proxy) becomes SpatRasters over
# the same files, windowed and subset as the proxy is, so that it is tiled
# and read by the workers as a raster in files is; one with operations
# still pending on it, or whose files terra would read otherwise (another
# no-data value, another geometry), is read whole here.

raster_from_stars <- function(x, fn) {
  need_package("stars", fn, "stars cubes")
  if (inherits(x, "stars_proxy")) {
    lazy <- raster_from_stars_proxy(x, fn)
    if (!is.null(lazy)) return(lazy)
    x <- stars::st_as_stars(x)
  }
  dims <- stars::st_dimensions(x)
  spatial <- attr(dims, "raster")$dimensions
  other <- setdiff(names(dims), spatial)
  if (length(other) != 1L || !identical(names(dims)[1:2], spatial)) {
    stop_arg(fn, "x", "a stars cube of x, y and one dimension of dates",
             sprintf("one of the dimensions %s", paste(names(dims), collapse = ", ")))
  }
  times <- stars::st_get_dimension_values(x, other)
  layers <- lapply(names(x), function(a) {
    r <- terra::rast(x[a])
    if (inherits(times, c("Date", "POSIXt"))) terra::time(r) <- times
    r
  })
  names(layers) <- names(x)
  if (length(layers) == 1L) return(layers[[1L]])
  terra::sds(layers)
}

# The SpatRasters over the files of a stars_proxy, or NULL where they
# would not read what stars reads.
raster_from_stars_proxy <- function(x, fn) {
  if (length(attr(x, "call_list")) > 0L || !all(is.na(attr(x, "NA_value")))) return(NULL)
  dims <- stars::st_dimensions(x)
  spatial <- attr(dims, "raster")$dimensions
  other <- setdiff(names(dims), spatial)
  if (length(other) != 1L || !identical(names(dims)[1:3], c(spatial, other))) return(NULL)
  xd <- dims[[spatial[1L]]]
  yd <- dims[[spatial[2L]]]
  td <- dims[[other]]
  if (!is.null(attr(dims, "raster")$affine) && any(attr(dims, "raster")$affine != 0)) return(NULL)
  if (anyNA(c(xd$offset, xd$delta, yd$offset, yd$delta)) || yd$delta >= 0) return(NULL)
  times <- stars::st_get_dimension_values(x, other)
  if (length(times) != td$to - td$from + 1L) return(NULL)
  layers <- lapply(names(x), function(a) {
    files <- unname(unlist(x[[a]]))
    if (!is.character(files) || !all(file.exists(files))) return(NULL)
    r <- open_proxy_files(files)
    if (is.null(r) || terra::ncol(r) < xd$to || terra::nrow(r) < yd$to || terra::nlyr(r) < td$to) return(NULL)
    r <- r[[seq(td$from, td$to)]]
    e <- terra::ext(r)
    res <- terra::res(r)
    # The proxy's cells, which must be the files' own.
    if (abs(xd$offset - e[1L]) > 1e-6 * res[1L] || abs(yd$offset - e[4L]) > 1e-6 * res[2L] ||
        abs(xd$delta - res[1L]) > 1e-9 * res[1L] || abs(-yd$delta - res[2L]) > 1e-9 * res[2L]) return(NULL)
    if (xd$from != 1L || yd$from != 1L || xd$to != terra::ncol(r) || yd$to != terra::nrow(r)) {
      terra::window(r) <- terra::ext(e[1L] + (xd$from - 1) * res[1L], e[1L] + xd$to * res[1L],
                                     e[4L] - yd$to * res[2L], e[4L] - (yd$from - 1) * res[2L])
    }
    if (inherits(times, c("Date", "POSIXt"))) terra::time(r) <- times
    r
  })
  if (any(vapply(layers, is.null, logical(1)))) return(NULL)
  names(layers) <- names(x)
  if (length(layers) == 1L) return(layers[[1L]])
  terra::sds(layers)
}

# The files of a proxy as one SpatRaster, or NULL where terra cannot open
# them together (other extents or resolutions, a format it does not read):
# then the cube is read whole. terra marks its own failures "[rast]";
# any other error stops the call with its message.
open_proxy_files <- function(files) {
  tryCatch(terra::rast(files), error = function(e) {
    if (startsWith(conditionMessage(e), "[rast]")) NULL else stop(e)
  })
}
