# Mapped areas, transitions and sample designs of a large classified map:
# seconds per call and cells per second, against terra::freq() of the same
# layers (a count of cells by value, without areas) as a floor.
#
#   Rscript bench/areas_bench.R [library] [size]
#
# The map is size x size cells (3000 by default) of 30 m in three class
# layers of four classes and NA, written to a GeoTIFF of bytes and read
# back, so that it is read from disk block by block.

args <- commandArgs(trailingOnly = TRUE)
if (length(args) >= 1L) .libPaths(c(args[1L], .libPaths()))
size <- if (length(args) >= 2L) as.integer(args[2L]) else 3000L
suppressPackageStartupMessages(library(Zembrik))

set.seed(1)
map <- terra::rast(nrows = size, ncols = size, nlyrs = 3, crs = "EPSG:32722",
                   xmin = 0, xmax = 30 * size, ymin = 0, ymax = 30 * size)
terra::values(map) <- sample(c(1:4, NA), 3 * size * size, TRUE)
levels(map) <- rep(list(data.frame(value = 1:4, class = c("a", "b", "c", "d"))), 3)
names(map) <- paste0("class_", 2018:2020, "-01-01")
file <- tempfile(fileext = ".tif")
terra::writeRaster(map, file, datatype = "INT1U")
rm(map)
invisible(gc())
map <- terra::rast(file)
lonlat <- terra::rast(file)
terra::crs(lonlat) <- "EPSG:4326"
terra::ext(lonlat) <- c(0, 30, 0, 30)

best <- function(expr, times = 3L) {
  expr <- substitute(expr)
  min(vapply(seq_len(times), function(i) system.time(eval(expr, parent.frame(3L)))[["elapsed"]], double(1)))
}
runs <- list(
  "terra::freq(), 3 layers" = quote(terra::freq(map)),
  "mapped_areas(), 3 layers, projected" = quote(mapped_areas(map)),
  "mapped_areas(), 3 layers, geographic" = quote(mapped_areas(lonlat)),
  "land_transitions(), 2 layers" = quote(land_transitions(map, 1, 3)),
  "sample_design(), 1 layer, n = 400" = quote(sample_design(map, users = 0.8, target_se = 0.02, layer = 3, seed = 1)))
cells <- c(3, 3, 3, 2, 2) * terra::ncell(map)
cat(sprintf("Map of %d x %d cells (%s cells a layer), best of 3 runs\n", size, size,
            format(terra::ncell(map), big.mark = ",")))
for (i in seq_along(runs)) {
  seconds <- best(eval(runs[[i]]))
  cat(sprintf("  %-40s %6.2f s  %6.1f million cells/s\n", names(runs)[i], seconds, cells[i] / seconds / 1e6))
}
