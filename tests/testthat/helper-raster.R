# Fixtures of the raster tests: a small image stack in memory or on disk.

# 12 x 10 pixels on the dates of crop_series: its indices with noise and
# clouds, three pixels without any data, one with two observations, one
# with data in the first two years only.
stack_values <- function(seed = 11) {
  set.seed(seed)
  count <- 120
  base <- as.matrix(crop_series[c("ndvi", "evi")])
  values <- array(NA_real_, c(count, nrow(base), 2), dimnames = list(NULL, NULL, c("ndvi", "evi")))
  for (i in seq_len(count)) {
    v <- base + stats::rnorm(length(base), sd = 0.04)
    v[sample(length(v), sample(0:60, 1))] <- NA
    values[i, , ] <- v
  }
  values[c(1, 57, 120), , ] <- NA
  values[30, -c(10, 11), ] <- NA
  values[40, 30:137, ] <- NA
  values
}

# Series i of the array is cell i of the raster (cells run along rows).
stack_layer <- function(values, attribute) {
  r <- terra::rast(nrows = 12, ncols = 10, nlyrs = dim(values)[2L], xmin = 500000, xmax = 500300,
                   ymin = 7000000, ymax = 7000360, crs = "EPSG:32722")
  terra::values(r) <- values[, , attribute]
  terra::time(r) <- crop_series$date[seq_len(dim(values)[2L])]
  r
}

as_stack <- function(values) {
  terra::sds(lapply(c(ndvi = "ndvi", evi = "evi"), function(a) stack_layer(values, a)))
}

# The stack written to GeoTIFF files and opened again, so that it is read
# from disk in blocks.
as_file_stack <- function(values) {
  files <- c(ndvi = file.path(tempdir(), "zembrik-ndvi.tif"), evi = file.path(tempdir(), "zembrik-evi.tif"))
  for (a in names(files)) {
    terra::writeRaster(stack_layer(values, a), files[[a]], overwrite = TRUE, datatype = "FLT8S")
  }
  terra::sds(lapply(files, terra::rast))
}

# The raster's class and distance layers as matrices of pixels x intervals,
# classes as labels, terra's NaN of an empty cell read as NA.
raster_result <- function(out, classes) {
  v <- terra::values(out)
  v[is.nan(v)] <- NA
  intervals <- ncol(v) / 2L
  list(class = matrix(classes[v[, seq_len(intervals)]], nrow(v)),
       distance = unname(v[, intervals + seq_len(intervals)]))
}

# Tiles given as a data frame of row, nrows, col and ncols, as the tasks
# that the raster source cuts (for a replacement of raster_tiles()).
tile_tasks <- function(tiles) {
  lapply(seq_len(nrow(tiles)), function(i) {
    list(index = i, tile = list(row = as.integer(tiles$row[i]), nrows = as.integer(tiles$nrows[i]),
                                col = as.integer(tiles$col[i]), ncols = as.integer(tiles$ncols[i])))
  })
}
