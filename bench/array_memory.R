# The peak memory of classify_map() on an array held in memory: 1 000 x
# 1 000 pixels (series) x 46 dates x 2 attributes (736 MB of doubles, a
# tenth of the observations missing), classified by three patterns in 2 and
# in 10 intervals on one core, each in an R process of its own. Prints the
# process's resident memory with the array made (VmRSS) and its peak over
# the classification (VmHWM), and their ratio: the peak as a multiple of
# what holding the input takes (the peak is reset once the array is made,
# through /proc/self/clear_refs). Run from the package root:
#   Rscript bench/array_memory.R [lib] [pixels]
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1L) args[1L] else "build/rlib"
pixels <- if (length(args) >= 2L) as.integer(args[2L]) else 1000000L
one <- function(intervals) {
  code <- sprintf('
    .libPaths(c("%s", .libPaths())); suppressPackageStartupMessages(library(Zembrik))
    status <- function(field) as.numeric(sub("[^0-9]*([0-9]+).*", "\\\\1", grep(paste0("^", field), readLines("/proc/self/status"), value = TRUE))) / 1024
    set.seed(1)
    pixels <- %d
    dates <- as.Date("2020-01-01") + 8 * (0:45)
    doy <- as.POSIXlt(dates)$yday + 1
    peaks <- c(soybean = 70, maize = 160, cotton = 250)
    crop <- sample(3, pixels, replace = TRUE)
    values <- array(NA_real_, c(pixels, length(dates), 2), dimnames = list(NULL, NULL, c("ndvi", "evi")))
    for (c in 1:3) {
      px <- which(crop == c)
      values[px, , 1] <- 0.2 + 0.6 * exp(-outer(rnorm(length(px), sd = 8), doy, function(s, d) (d - peaks[c] - s) / 35)^2)
    }
    values[, , 2] <- 0.08 + 0.62 * (values[, , 1] - 0.15)
    values[sample(length(values), length(values) %%/%% 10)] <- NA
    patterns <- lapply(peaks, function(p) data.frame(date = as.Date("2000-01-01") + 16 * (0:22),
      ndvi = 0.2 + 0.6 * exp(-((16 * (0:22) + 1 - p) / 35)^2), evi = 0.1))
    breaks <- as.Date("2020-01-01") + round(seq(0, 366, length.out = %d + 1))
    invisible(gc())
    held <- status("VmRSS")
    # The peak from here on: making the array peaked higher than holding it.
    writeLines("5", "/proc/self/clear_refs")
    input <- as.numeric(object.size(values)) / 2^20
    started <- proc.time()[["elapsed"]]
    result <- suppressWarnings(classify_map(values, patterns, breaks, dates = dates))
    seconds <- proc.time()[["elapsed"]] - started
    peak <- status("VmHWM")
    cat(sprintf("%%d intervals: input %%.0f MB, resident with the input %%.0f MB, peak %%.0f MB: %%.2f times; %%.0f s\\n",
                %d, input, held, peak, peak / held, seconds))
  ', lib, pixels, intervals, intervals)
  system2("Rscript", c("-e", shQuote(code)))
}
for (intervals in c(2L, 10L)) one(intervals)
