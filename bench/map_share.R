# One of the independent processes of the map benchmark's reference: loads
# the package, makes the benchmark's stack, classifies its share of the
# pixels (the i-th of n) with a sequential plan from a common moment on, and
# writes the seconds from that moment to its end, or NA if it was not ready
# by then.
#   Rscript bench/map_share.R LIBRARY PIXELS N I START OUTFILE
args <- commandArgs(trailingOnly = TRUE)
.libPaths(c(args[1L], .libPaths()))
pixels <- as.integer(args[2L])
n <- as.integer(args[3L])
i <- as.integer(args[4L])
start <- as.numeric(args[5L])
suppressPackageStartupMessages(library(Zembrik))
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(normalizePath(script)), "map_data.R"))
data <- make_map_data(pixels)
share <- data$values[ceiling(seq_len(pixels) * n / pixels) == i, , , drop = FALSE]
future::plan(future::sequential)
classify <- function(values) {
  suppressWarnings(classify_map(values, data$patterns, data$breaks, dates = data$dates))
}
invisible(classify(share[1:20, , , drop = FALSE]))
ready <- as.numeric(Sys.time()) < start
Sys.sleep(max(0, start - as.numeric(Sys.time())))
invisible(classify(share))
writeLines(if (ready) sprintf("%.4f", as.numeric(Sys.time()) - start) else "NA", args[6L])
