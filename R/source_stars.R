# stars data cubes (x, y and a time dimension, one attribute per
# attribute of the patterns) go through the raster path: each attribute as
# a terra SpatRaster with the cube's times, and the result back as a cube
# with a `class` attribute (a factor), a `distance` attribute and, where
# asked for, a `reason` attribute, over x, y and the intervals' starts.

raster_from_stars <- function(x, fn) {
  if (!requireNamespace("stars", quietly = TRUE)) {
    abort(sprintf("%s(): stars cubes need the stars package; install it with install.packages(\"stars\").", fn),
          "zembrik_error_dependency", package = "stars")
  }
  # A cube read lazily is read here: its files are not tiled.
  if (inherits(x, "stars_proxy")) x <- stars::st_as_stars(x)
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

stars_from_raster <- function(out, plan) {
  kinds <- raster_kinds[vapply(raster_kinds, function(k) any(startsWith(names(out), paste0(k, "_"))),
                               logical(1))]
  parts <- lapply(kinds, function(kind) {
    r <- out[[which(startsWith(names(out), paste0(kind, "_")))]]
    codes <- terra::rast(r)
    terra::values(codes) <- terra::values(r)
    terra::time(codes) <- terra::time(r)
    cube <- stars::st_as_stars(codes)
    labels <- switch(kind, class = plan$classes, reason = reason_levels, NULL)
    if (!is.null(labels)) {
      v <- cube[[1L]]
      cube[[1L]] <- structure(factor(labels[v], levels = labels), dim = dim(v))
    }
    names(cube) <- kind
    cube
  })
  do.call(c, parts)
}
