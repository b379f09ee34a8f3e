# Mapped areas, transitions and sample designs of a large classified map:
# seconds per call and cells per second, against terra::freq() of the same
# layers (a count of cells by value, without areas) as a floor.
#
#   Rscript bench/areas_bench.R [library] [size] [layers]
#
# The map is size x size cells (4000 by default) of 30 m in `layers` class
# layers (6 by default) of four classes and NA, written to a GeoTIFF of
# bytes and read back, so that it is read from disk block by block. The
# same map in longitude and latitude times the areas of cells on the
# ellipsoid. Run it once with the library of the code before a change and
# once after: the figures compare.

args <- commandArgs(trailingOnly = TRUE)
if (length(args) >= 1L) .libPaths(c(args[1L], .libPaths()))
size <- if (length(args) >= 2L) as.integer(args[2L]) else 4000L
count <- if (length(args) >= 3L) as.integer(args[3L]) else 6L
suppressPackageStartupMessages(library(Zembrik))

set.seed(1)
map <- terra::rast(nrows = size, ncols = size, nlyrs = count, crs = "EPSG:32722",
                   xmin = 0, xmax = 30 * size, ymin = 0, ymax = 30 * size)
terra::values(map) <- sample(c(1:4, NA), count * size * size, TRUE)
levels(map) <- rep(list(data.frame(value = 1:4, class = c("a", "b", "c", "d"))), count)
names(map) <- paste0("class_", seq(2021 - count, by = 1, length.out = count), "-01-01")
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
  list(sprintf("terra::freq(), %d layers", count), quote(terra::freq(map)), count),
  list(sprintf("mapped_areas(), %d layers, projected", count), quote(mapped_areas(map)), count),
  list(sprintf("mapped_areas(), %d layers, geographic", count), quote(mapped_areas(lonlat)), count),
  list("land_transitions(), 2 layers, projected", quote(land_transitions(map, 1, count)), 2),
  list("land_transitions(), 2 layers, geographic", quote(land_transitions(lonlat, 1, count)), 2),
  # One pass counts and measures the classes, one picks the points.
  list("sample_design(), 1 layer, n = 400", quote(sample_design(map, users = 0.8, target_se = 0.02,
                                                                layer = count, seed = 1)), 2))
cat(sprintf("Map of %d x %d cells (%s cells a layer), %d class layers, best of 3 runs\n", size, size,
            format(terra::ncell(map), big.mark = ",", scientific = FALSE), count))
for (run in runs) {
  seconds <- best(eval(run[[2L]]))
  cat(sprintf("  %-44s %6.2f s  %6.1f million cells/s\n", run[[1L]], seconds,
              run[[3L]] * terra::ncell(map) / seconds / 1e6))
}
