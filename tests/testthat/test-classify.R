test_that("the example series is classified as it truly is", {
  patterns <- build_patterns(crop_samples)
  years <- c(crop_truth$start_date, crop_truth$end_date[nrow(crop_truth)])
  result <- classify_series(crop_series, patterns, years)
  expect_identical(result$intervals$class, crop_truth$class)
  expect_identical(levels(result$intervals$class), names(patterns))
  # The winner's distance is the smallest of its row.
  expect_identical(result$intervals$distance, apply(result$distances, 1, min))
  won <- match(paste(result$intervals$pattern, result$intervals$match),
               paste(result$matches$pattern, result$matches$match))
  expect_identical(result$matches$class[won], result$intervals$class)
  expect_identical(result$matches$distance[won], result$intervals$distance)
  expect_snapshot({
    result
    summary(result)
  })
})

test_that("an interval that no match covers enough has no class", {
  x <- align_pattern(small_pattern(), small_series(), label = "bump")
  breaks <- as.Date(c("2015-01-01", "2015-06-01", "2015-06-05", "2016-01-01"))
  result <- classify_intervals(list(x), breaks, overlap = 1)
  expect_true(anyNA(result$intervals$class))
  gap <- which(is.na(result$intervals$class))
  expect_true(all(is.infinite(result$distances[gap, ])))
  # Breaks as day numbers give the same classes, intervals as numbers.
  numeric <- classify_intervals(list(bump = x), as.numeric(breaks), overlap = 1)
  expect_identical(numeric$intervals$class, result$intervals$class)
})

test_that("normalising divides each distance by its pattern's length", {
  x <- align_pattern(small_pattern(), small_series())
  breaks <- as.Date(c("2015-01-01", "2016-01-01"))
  raw <- classify_intervals(list(a = x), breaks)
  per_row <- classify_intervals(list(a = x), breaks, normalize = TRUE)
  expect_identical(per_row$intervals$distance, raw$intervals$distance / 4)
})

test_that("classify_intervals and classify_series refuse bad arguments", {
  x <- align_pattern(small_pattern(), small_series(), label = "bump")
  unlabelled <- align_pattern(small_pattern(), small_series())
  other <- align_pattern(small_pattern(), small_series()[1:30, ], label = "b")
  local <- align_local_cost(matrix(1, 3, 5), label = "l")
  years <- as.Date(c("2015-01-01", "2016-01-01", "2017-01-01"))
  bad <- list(
    "not alignments" = quote(classify_intervals(list(1), years)),
    "empty list" = quote(classify_intervals(list(), years)),
    "no label" = quote(classify_intervals(list(unlabelled), years)),
    "different series" = quote(classify_intervals(list(x, other), years)),
    "local costs" = quote(classify_intervals(list(local), years)),
    "one break" = quote(classify_intervals(list(x), years[1])),
    "breaks descending" = quote(classify_intervals(list(x), rev(years))),
    "breaks repeated" = quote(classify_intervals(list(x), years[c(1, 1, 2)])),
    "breaks NA" = quote(classify_intervals(list(x), c(years, NA))),
    "breaks fractional" = quote(classify_intervals(list(x), c(1.5, 3))),
    "breaks text" = quote(classify_intervals(list(x), c("2015", "2016"))),
    "overlap above 1" = quote(classify_intervals(list(x), years, overlap = 1.5)),
    "overlap NA" = quote(classify_intervals(list(x), years, overlap = NA_real_)),
    "normalize text" = quote(classify_intervals(list(x), years, normalize = "yes")),
    "patterns unnamed" = quote(classify_series(small_series(), list(small_pattern()), years)),
    "patterns a frame" = quote(classify_series(small_series(), small_pattern(), years))
  )
  expect_snapshot(print_errors(bad))
  expect_all_fail_cleanly(bad, c("x", "years"))
})

test_that("a left-out argument is named with what to give, before anything else runs", {
  x <- align_pattern(small_pattern(), small_series(), label = "bump")
  patterns <- list(bump = small_pattern())
  cases <- list(
    list(quote(classify_intervals(list(x))), "classify_intervals\\(\\): `breaks` is missing; give the boundaries"),
    list(quote(classify_intervals()), "`alignments` is missing; give the alignments from align_pattern"),
    list(quote(classify_series(small_series(), patterns)), "classify_series\\(\\): `breaks` is missing.*seq\\(as.Date"),
    list(quote(classify_series(small_series())), "`patterns` is missing; give the patterns from build_patterns"),
    list(quote(classify_map(small_series(), patterns)), "classify_map\\(\\): `breaks` is missing")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]])
})

test_that("classify_series() warns once per cause, in its own name, and checks breaks first", {
  patterns <- build_patterns(crop_samples)
  years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")
  stored <- transform(crop_series, ndvi = ndvi * 1e4, evi = evi * 1e4)
  # Classified although off the patterns' scale, as asked.
  said <- character(0)
  result <- withCallingHandlers(classify_series(stored, patterns, years, scale_check = "warn"),
                                warning = function(w) {
                                  said <<- c(said, conditionMessage(w))
                                  invokeRestart("muffleWarning")
                                })
  expect_length(said, 2L)
  expect_true(all(startsWith(said, "classify_series(): ")))
  expect_match(said[1], "different scales")
  expect_match(said[2], "single observation")
  expect_true(all(result$intervals$reason == "no match"))
  expect_error(classify_series(list(), patterns, "2015"), "classify_series\\(\\): `breaks`")
})
