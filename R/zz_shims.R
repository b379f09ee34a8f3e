classify_raster <- function(...) stop("rasters are not supported yet")
