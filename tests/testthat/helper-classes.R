# Fixtures of the tests of mapped areas, transitions and sample designs:
# small classified rasters as classify_map() makes them, categorical class
# layers named class_<date>.

# A raster of `nrows` x `ncols` cells whose layers hold the columns of
# `values` (cells along rows), with the categories `classes` (codes 1, 2,
# ... unless named by their codes) on every layer.
class_raster <- function(values, nrows, ncols, classes = c("crop", "forest", "water"),
                         starts = NULL, crs = "EPSG:32722", extent = c(600000, 600000 + 30 * ncols,
                                                                        7400000, 7400000 + 30 * nrows)) {
  values <- as.matrix(values)
  r <- terra::rast(nrows = nrows, ncols = ncols, nlyrs = ncol(values), crs = crs,
                   xmin = extent[1], xmax = extent[2], ymin = extent[3], ymax = extent[4])
  terra::values(r) <- values
  codes <- if (is.null(names(classes))) seq_along(classes) else as.numeric(names(classes))
  levels(r) <- rep(list(data.frame(value = codes, class = unname(classes))), ncol(values))
  if (is.null(starts)) starts <- seq(as.Date("2019-01-01"), by = "year", length.out = ncol(values))
  names(r) <- paste0("class_", format(starts))
  r
}

# Blocks of `rows` raster rows, to run the block loops over several blocks.
row_blocks <- function(rows) {
  function(x) {
    starts <- seq(1L, terra::nrow(x), by = rows)
    list(row = starts, nrows = pmin(rows, terra::nrow(x) - starts + 1L), n = length(starts))
  }
}
