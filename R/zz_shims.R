check_scale <- function(p, s, fn) invisible()
scale_hint <- function(p, s) NULL
check_day_range <- function(day, fn, arg) invisible()
classify_raster <- function(...) stop("rasters are not supported yet")
