# Writes a synthetic file-backed stack for the raster benchmark: SIZE x SIZE
# pixels, DATES dates every 16 days from 2015, two attributes (ndvi, evi)
# stored as integers 10000 times the index (INT2S) with a scale of 1e-4
# set on the R object when read; as multi-band files (one per attribute)
# and as one file per date and attribute.
# Usage: Rscript bench/raster_data.R FOLDER SIZE DATES [LIB]
args <- commandArgs(trailingOnly = TRUE)
folder <- args[1]
size <- as.integer(args[2])
dates_count <- as.integer(args[3])
if (length(args) >= 4) .libPaths(c(args[4], .libPaths()))
library(Zembrik)
dir.create(file.path(folder, "dates"), recursive = TRUE, showWarnings = FALSE)
dates <- seq(as.Date("2015-01-01"), by = 16, length.out = dates_count)
doy <- as.numeric(format(dates, "%j"))
set.seed(1)
for (attribute in c("ndvi", "evi")) {
  base <- if (attribute == "ndvi") 0.5 + 0.3 * sin(2 * pi * doy / 365) else 0.3 + 0.2 * sin(2 * pi * doy / 365)
  r <- terra::rast(nrows = size, ncols = size, nlyrs = dates_count, xmin = 0, xmax = 30 * size,
                   ymin = 0, ymax = 30 * size, crs = "EPSG:32722")
  file <- file.path(folder, paste0(attribute, ".tif"))
  # Written block by block, so that the generator holds a few rows only.
  b <- terra::writeStart(r, file, overwrite = TRUE, datatype = "INT2S", names = format(dates))
  for (i in seq_len(b$n)) {
    cells <- b$nrows[i] * size
    v <- matrix(rep(base, each = cells) + stats::rnorm(cells * dates_count, sd = 0.05), cells)
    v[sample(length(v), length(v) %/% 10)] <- NA
    terra::writeValues(r, round(v * 10000), b$row[i], b$nrows[i])
  }
  terra::writeStop(r)
  whole <- terra::rast(file)
  for (d in seq_len(dates_count)) {
    terra::writeRaster(whole[[d]], file.path(folder, "dates", sprintf("%s_%s.tif", attribute, dates[d])),
                       overwrite = TRUE, datatype = "INT2S")
  }
}
saveRDS(dates, file.path(folder, "dates.rds"))
