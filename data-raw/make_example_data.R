# Makes the example data sets in data/: run from the package root with
#   Rscript data-raw/make_example_data.R
# A synthetic pixel: six years of a two-attribute vegetation index at a
# 16-day revisit, one crop a year, clouds in places; and labelled samples of
# the three crops from an earlier year.
set.seed(2015)

crops <- data.frame(
  class = c("soybean", "maize", "cotton"),
  peak = c(70, 160, 250),     # day of year of the greenest observation
  width = c(30, 40, 35),      # days from the peak to about 37% of its height
  top = c(0.85, 0.80, 0.75))  # NDVI at the peak

ndvi_curve <- function(doy, crop, shift = 0) {
  with(crop, 0.2 + (top - 0.2) * exp(-((doy - peak - shift) / width)^2))
}
evi_of <- function(ndvi) 0.08 + 0.62 * (ndvi - 0.15)
doy <- function(date) as.POSIXlt(date)$yday + 1

truth_classes <- c("soybean", "maize", "cotton", "soybean", "cotton", "maize")
years <- 2015:2020
dates <- seq(as.Date("2015-01-03"), as.Date("2020-12-31"), by = 16)
year_of <- as.integer(format(dates, "%Y"))
ndvi <- numeric(length(dates))
for (i in seq_along(years)) {
  in_year <- year_of == years[i]
  crop <- crops[crops$class == truth_classes[i], ]
  ndvi[in_year] <- ndvi_curve(doy(dates[in_year]), crop, shift = stats::rnorm(1, sd = 6))
}
ndvi <- ndvi + stats::rnorm(length(ndvi), sd = 0.025)
evi <- evi_of(ndvi) + stats::rnorm(length(ndvi), sd = 0.02)
clouded <- sample(seq_along(dates), round(0.1 * length(dates)))
ndvi[clouded] <- NA
evi[clouded[seq_len(length(clouded) %/% 2)]] <- NA
crop_series <- data.frame(date = dates, ndvi = round(ndvi, 4), evi = round(evi, 4))

crop_truth <- data.frame(
  start_date = as.Date(sprintf("%d-01-01", years)),
  end_date = as.Date(sprintf("%d-01-01", years + 1)),
  class = factor(truth_classes, levels = crops$class))

samples <- lapply(crops$class, function(label) {
  crop <- crops[crops$class == label, ]
  do.call(rbind, lapply(1:12, function(s) {
    d <- seq(as.Date("2014-01-01") + sample(0:15, 1), as.Date("2014-12-31"), by = 16)
    v <- ndvi_curve(doy(d), crop, shift = stats::rnorm(1, sd = 8)) + stats::rnorm(length(d), sd = 0.03)
    e <- evi_of(v) + stats::rnorm(length(d), sd = 0.02)
    gone <- sample(seq_along(d), 2)
    v[gone] <- NA
    e[gone] <- NA
    data.frame(id = sprintf("%s_%02d", label, s), class = label, date = d,
               ndvi = round(v, 4), evi = round(e, 4))
  }))
})
crop_samples <- do.call(rbind, samples)
rownames(crop_samples) <- NULL

save(crop_series, file = "data/crop_series.rda", compress = "xz")
save(crop_truth, file = "data/crop_truth.rda", compress = "xz")
save(crop_samples, file = "data/crop_samples.rda", compress = "xz")
