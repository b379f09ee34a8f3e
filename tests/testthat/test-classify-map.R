# Many series at once must give, series by series, what the straightforward
# path of the tests' reference gives for that series alone, and so must
# classify_series().

map_fixture <- function(count = 200, seed = 7) {
  set.seed(seed)
  base <- as.matrix(crop_series[c("ndvi", "evi")])
  values <- array(NA_real_, c(count, nrow(base), 2), dimnames = list(NULL, NULL, c("ndvi", "evi")))
  for (i in seq_len(count)) {
    v <- base + stats::rnorm(length(base), sd = 0.04)
    v[sample(length(v), sample(0:60, 1))] <- NA          # clouds, in one or both attributes
    values[i, , ] <- v
  }
  values[3, , ] <- NA                                  # no data at all
  values[4, -c(10, 11), ] <- NA                        # two observations only
  values[5, 30:137, ] <- NA                            # data in the first two years only
  values
}

series_of <- function(values, i) {
  data.frame(date = crop_series$date, ndvi = values[i, , 1], evi = values[i, , 2])
}

# classify_map() on an array, classify_map() on the same series as a long
# table and classify_series() on each series, against the reference of
# helper-reference.R, series by series, bit for bit.
expect_same_as_one_by_one <- function(values, patterns, breaks, ..., info = "") {
  result <- suppressWarnings(classify_map(values, patterns, breaks, dates = crop_series$date, ...))
  expect_same_as_reference(result, values, crop_series$date, patterns, breaks, ..., info = info)
  for (i in seq_len(min(8, dim(values)[1L], reference_series_limit() / 2))) {
    if (all(is.na(values[i, , ]))) next
    one <- suppressWarnings(classify_series(series_of(values, i), patterns, breaks, ...))
    expect_identical(as.character(one$intervals$class), unname(result$class[i, ]), info = info)
    expect_identical(one$intervals$distance, unname(result$distance[i, ]), info = info)
    expect_identical(one$intervals$reason, unname(result$reason[i, ]), info = info)
    expect_identical(one$intervals$support, unname(result$support[i, ]), info = info)
    expect_identical(one$intervals$margin, unname(result$margin[i, ]), info = info)
  }
  result
}

test_that("each series is classified as it would be alone, whatever the settings", {
  values <- map_fixture()
  patterns <- build_patterns(crop_samples)
  years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")
  # A step pattern whose diagonal jumps two columns needs a wider separator.
  jump <- as_step_pattern(rbind(c(1, 1, 1, -1), c(1, 0, 0, 2), c(2, 0, 1, -1), c(2, 0, 0, 1),
                                c(3, 1, 0, -1), c(3, 0, 0, 1), c(4, 1, 2, -1), c(4, 0, 0, 3)))
  # Two patterns a class: each class's samples split in halves.
  halves <- split(crop_samples, paste(crop_samples$class, as.integer(factor(crop_samples$id)) %% 2))
  two_each <- unlist(lapply(halves, function(h) build_patterns(h)), recursive = FALSE)
  names(two_each) <- sub("\\..*$", "", names(two_each))
  settings <- list(
    "defaults" = list(),
    "symmetric1" = list(steps = symmetric1),
    "vertical weight 2" = list(steps = step_pattern(2, 1, 2)),
    "horizontal weight 0" = list(steps = step_pattern(1, 0, 1)),
    "two-column jump" = list(steps = jump),
    "window" = list(window = TRUE, midpoint = 40),
    "steep weight" = list(steepness = 0.5, midpoint = 20),
    "no time weight" = list(steepness = 0),
    "normalised, small overlap" = list(normalize = TRUE, overlap = 0.1),
    "whole overlap" = list(overlap = 1),
    "monthly breaks" = list(breaks = seq(as.Date("2015-01-01"), as.Date("2017-01-01"), by = "month")),
    "vote of three" = list(k = 3, patterns = two_each),
    "largest distance" = list(max_distance = 2.3),
    "whole intervals" = list(mode = "interval"),
    "whole intervals, window" = list(mode = "interval", window = TRUE, midpoint = 60),
    "whole intervals, vertical weight 2" = list(mode = "interval", steps = step_pattern(2, 1, 2)),
    "whole intervals, vote, largest distance" = list(mode = "interval", k = 3, patterns = two_each,
                                                     max_distance = 0.1),
    "whole months" = list(mode = "interval",
                          breaks = seq(as.Date("2015-01-01"), as.Date("2016-01-01"), by = "month")),
    # Months of one or two observations, below the default minimum: aligned all the same.
    "whole months, every observation" = list(mode = "interval", min_observations = 1,
                                             breaks = seq(as.Date("2015-01-01"), as.Date("2016-01-01"), by = "month")),
    "smallest interval of three" = list(mode = "interval", min_observations = 3),
    "monthly breaks, a minimum of two" = list(min_observations = 2,
                                              breaks = seq(as.Date("2015-01-01"), as.Date("2017-01-01"), by = "month"))
  )
  for (name in names(settings)) {
    args <- settings[[name]]
    breaks <- if (is.null(args$breaks)) years else args$breaks
    use <- if (is.null(args$patterns)) patterns else args$patterns
    args$breaks <- NULL
    args$patterns <- NULL
    # The reference aligns interval by interval in R: fewer series there.
    rows <- if (name == "defaults") seq_len(dim(values)[1L])
            else if (identical(args$mode, "interval")) c(1:8, 17:20) else 1:40
    rows <- utils::head(rows, reference_series_limit())
    do.call(expect_same_as_one_by_one,
            c(list(values[rows, , , drop = FALSE], use, breaks), args, info = name))
  }
})

test_that("unclassified intervals carry their reason, with one warning per call", {
  values <- map_fixture(6)
  patterns <- build_patterns(crop_samples)
  years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")
  expect_warning(result <- classify_map(values, patterns, years, dates = crop_series$date),
                 "could not be classified")
  expect_identical(unname(result$reason[3, ]), rep("no data", 6))
  expect_identical(unname(result$reason[5, 4:6]), rep("no observations", 3))
  expect_true(all(!is.na(result$class[c(1, 2, 6), ])))
  expect_true(all(is.na(result$reason[c(1, 2, 6), ])))
  # A single series, and a single date, keep their shape.
  one <- classify_map(values[1, , , drop = FALSE], patterns, years, dates = crop_series$date)
  expect_identical(one$class, result$class[1, , drop = FALSE])
  # Pixels without any data are no reason for a warning.
  expect_no_warning(classify_map(values[c(1, 3), , ], patterns, years, dates = crop_series$date))
})

test_that("a long table gives the same classes as the array, series by series", {
  values <- map_fixture(12)
  patterns <- build_patterns(crop_samples)
  years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")
  from_array <- suppressWarnings(classify_map(values, patterns, years, dates = crop_series$date))
  long <- do.call(rbind, lapply(1:12, function(i) cbind(id = sprintf("px%02d", i), series_of(values, i))))
  long <- long[sample(nrow(long)), ]                  # rows in any order
  from_table <- suppressWarnings(classify_map(long, patterns, years))
  expect_named(from_table, c("id", "interval", "start_date", "end_date", "class", "distance", "reason", "support",
                            "margin"))
  wide_class <- matrix(as.character(from_table$class), 12, byrow = TRUE)
  wide_distance <- matrix(from_table$distance, 12, byrow = TRUE)
  ids <- unique(long$id)
  order_ids <- match(sprintf("px%02d", 1:12), ids)
  expect_identical(wide_class[order_ids, ], unname(from_array$class))
  expect_identical(wide_distance[order_ids, ], unname(from_array$distance))
  for (kind in c("support", "margin")) {
    expect_identical(matrix(from_table[[kind]], 12, byrow = TRUE)[order_ids, ], unname(from_array[[kind]]))
  }
  # A series with a repeated date cannot be aligned; the others are kept.
  broken <- rbind(long, long[long$id == "px01", ][1, ])
  result <- suppressWarnings(classify_map(broken, patterns, years))
  expect_true(all(result$reason[result$id == "px01"] == "bad dates"))
  expect_identical(result$class[result$id == "px02"], from_table$class[from_table$id == "px02"])
})
