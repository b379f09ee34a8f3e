# A block of series is decided in few native calls where the days of its
# series allow it, and one by one where they do not; either way each series
# gets what it gets alone. The checks that the work on a block makes are
# those of the whole stack.

crop_values <- function(count, seed = 3) {
  set.seed(seed)
  base <- as.matrix(crop_series[c("ndvi", "evi")])
  values <- array(NA_real_, c(count, nrow(base), 2), dimnames = list(NULL, NULL, c("ndvi", "evi")))
  for (i in seq_len(count)) {
    v <- base + stats::rnorm(length(base), sd = 0.04)
    v[sample(length(v), 20)] <- NA
    values[i, , ] <- v
  }
  values
}

test_that("series whose days span most of the integer range are decided as alone", {
  # 6160 cycles of 400 years keep every day of year: the first two years lie
  # that far before their dates, the others that far after.
  cycles <- 6160 * 146097
  dates <- crop_series$date
  early <- dates < as.Date("2017-01-01")
  dates[early] <- dates[early] - cycles
  dates[!early] <- dates[!early] + cycles
  breaks <- c(seq(as.Date("2015-01-01"), as.Date("2017-01-01"), by = "year") - cycles,
              seq(as.Date("2018-01-01"), as.Date("2021-01-01"), by = "year") + cycles)
  values <- crop_values(12)
  values[4, , ] <- NA
  patterns <- build_patterns(crop_samples)
  result <- suppressWarnings(classify_map(values, patterns, breaks, dates = dates, block_size = 6))
  for (i in seq_len(dim(values)[1L])[-4L]) {
    series <- data.frame(date = dates, ndvi = values[i, , 1], evi = values[i, , 2])
    want <- reference_classify(series, patterns, breaks)
    expect_identical(unname(result$class[i, ]), want$class, info = i)
    expect_identical(unname(result$distance[i, ]), want$distance, info = i)
    expect_identical(unname(result$reason[i, ]), want$reason, info = i)
  }
  expect_identical(unname(result$reason[4, ]), rep("no data", length(breaks) - 1L))
  expect_true(sum(!is.na(result$class)) > 0L)
})

test_that("an infinite value is refused wherever it lies in the stack", {
  # The scale check reads the first thousand series; the rest are checked
  # block by block.
  values <- array(NA_real_, c(1010, nrow(crop_series), 2), dimnames = list(NULL, NULL, c("ndvi", "evi")))
  values[1:3, , ] <- crop_values(3)
  patterns <- build_patterns(crop_samples)
  years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")
  cases <- list(c(2, 5, 1), c(2, 5, 2), c(1008, 9, 1), c(1010, 137, 2))
  for (at in cases) {
    for (value in c(Inf, -Inf)) {
      v <- values
      v[at[1], at[2], at[3]] <- value
      expect_error(classify_map(v, patterns, years, dates = crop_series$date, block_size = 16),
                   "classify_map(): `x` must be free of infinite values", fixed = TRUE,
                   info = paste(c(at, value), collapse = " "))
    }
  }
  expect_no_error(suppressWarnings(classify_map(values, patterns, years, dates = crop_series$date)))
})
