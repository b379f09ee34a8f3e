# The synthetic stack of the map benchmarks: `pixels` series of 229 dates
# at 16 days over ten years, NDVI and EVI, one of three crops a year, 10% of
# the observations clouded; three 23-date patterns and ten yearly breaks.
make_map_data <- function(pixels, seed = 1) {
  set.seed(seed)
  dates <- as.Date("2010-01-01") + 16 * (0:228)
  doy <- as.POSIXlt(dates)$yday + 1
  year <- as.integer(format(dates, "%Y"))
  peaks <- c(soybean = 70, maize = 160, cotton = 250)
  curve <- function(d, peak, shift = 0) 0.2 + 0.6 * exp(-((d - peak - shift) / 35)^2)
  years <- sort(unique(year))
  crop <- matrix(sample(3, pixels * length(years), replace = TRUE), pixels)
  values <- array(NA_real_, c(pixels, length(dates), 2),
                  dimnames = list(NULL, NULL, c("ndvi", "evi")))
  for (k in seq_along(years)) {
    at <- which(year == years[k])
    for (c in 1:3) {
      px <- which(crop[, k] == c)
      if (length(px) == 0) next
      shift <- rnorm(length(px), sd = 8)
      ndvi <- outer(shift, doy[at], function(s, d) curve(d, peaks[c], s))
      values[px, at, 1] <- ndvi
    }
  }
  values[, , 1] <- values[, , 1] + rnorm(length(values[, , 1]), sd = 0.03)
  values[, , 2] <- 0.08 + 0.62 * (values[, , 1] - 0.15) + rnorm(length(values[, , 1]), sd = 0.02)
  clouded <- sample(length(values[, , 1]), round(0.1 * length(values[, , 1])))
  for (a in 1:2) {
    layer <- values[, , a]
    layer[clouded] <- NA
    values[, , a] <- layer
  }
  pattern_dates <- as.Date("2000-01-01") + 16 * (0:22)
  pdoy <- as.POSIXlt(pattern_dates)$yday + 1
  patterns <- lapply(peaks, function(p) {
    ndvi <- curve(pdoy, p)
    data.frame(date = pattern_dates, ndvi = ndvi, evi = 0.08 + 0.62 * (ndvi - 0.15))
  })
  breaks <- seq(as.Date("2010-01-01"), as.Date("2020-01-01"), by = "year")
  list(values = values, dates = dates, patterns = patterns, breaks = breaks,
       truth = matrix(names(peaks)[crop], pixels))
}

# The job that the map profiles time: classify_map() of `data` (from
# make_map_data()) on the current plan, its unclassified warning muffled.
map_job <- function(data) {
  function() suppressWarnings(Zembrik::classify_map(data$values, data$patterns, data$breaks, dates = data$dates))
}
