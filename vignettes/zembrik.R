## ----include = FALSE----------------------------------------------------------
knitr::opts_chunk$set(collapse = TRUE, comment = "#>", fig.width = 7, fig.height = 4)

## -----------------------------------------------------------------------------
library(Zembrik)

## -----------------------------------------------------------------------------
head(crop_series)
sum(!complete.cases(crop_series))
table(crop_samples$class)
crop_truth

## -----------------------------------------------------------------------------
patterns <- build_patterns(crop_samples, step = 16)
names(patterns)
head(patterns$maize)

## ----fig.height = 3.5---------------------------------------------------------
plot(patterns$soybean$date, patterns$soybean$ndvi, type = "l", ylim = c(0.1, 0.9),
     xlab = "day of the cycle", ylab = "NDVI", col = 1, lwd = 2)
lines(patterns$maize$date, patterns$maize$ndvi, col = 2, lwd = 2)
lines(patterns$cotton$date, patterns$cotton$ndvi, col = 3, lwd = 2)
legend("topright", names(patterns), col = 1:3, lwd = 2, bty = "n")

## -----------------------------------------------------------------------------
soybean <- align_pattern(patterns$soybean, crop_series, label = "soybean", keep = TRUE)
soybean

## -----------------------------------------------------------------------------
plot(soybean)

## -----------------------------------------------------------------------------
plot(soybean, type = "cost")

## -----------------------------------------------------------------------------
head(warping_paths(soybean, matches = 1))

## -----------------------------------------------------------------------------
years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")
result <- classify_series(crop_series, patterns, breaks = years, overlap = 0.5)
result
mean(result$intervals$class == crop_truth$class)

## ----fig.height = 5-----------------------------------------------------------
plot(result, series = crop_series)

## -----------------------------------------------------------------------------
round(result$distances, 2)

## -----------------------------------------------------------------------------
p <- patterns$cotton
s <- crop_series[complete.cases(crop_series), ]
days <- fold_cycle(abs(outer(as.numeric(p$date) %% 366, as.numeric(s$date) %% 366, "-")))
local <- abs(outer(p$ndvi, s$ndvi, "-")) + days / 366
cotton <- align_local_cost(local)
head(cotton$matches[order(cotton$matches$distance), ], 3)

