# An image stack classified pixel by pixel must give each pixel what
# classify_series() gives for that pixel's series alone, in a raster with
# the input's geometry.

skip_if_not_installed("terra")

# Each pixel alone, as classify_series() classifies it.
one_by_one <- function(values, patterns, breaks, attributes = c("ndvi", "evi")) {
  intervals <- length(breaks) - 1L
  want <- list(class = matrix(NA_character_, dim(values)[1L], intervals),
               distance = matrix(NA_real_, dim(values)[1L], intervals))
  for (i in seq_len(dim(values)[1L])) {
    if (all(is.na(values[i, , attributes]))) next
    s <- data.frame(date = crop_series$date, values[i, , attributes, drop = FALSE][1L, , ])
    names(s)[-1L] <- attributes
    one <- suppressWarnings(classify_series(s, patterns, breaks))
    want$class[i, ] <- as.character(one$intervals$class)
    want$distance[i, ] <- one$intervals$distance
  }
  want
}

expect_raster_like <- function(out, x, patterns, breaks) {
  starts <- format(breaks[-length(breaks)])
  classes <- unique(names(patterns))
  expect_s4_class(out, "SpatRaster")
  expect_identical(as.vector(terra::ext(out)), as.vector(terra::ext(x)))
  expect_identical(terra::res(out), terra::res(x))
  expect_identical(terra::crs(out), terra::crs(x))
  expect_identical(names(out), c(paste0("class_", starts), paste0("distance_", starts)))
  expect_identical(terra::is.factor(out), rep(c(TRUE, FALSE), each = length(starts)))
  for (level in terra::levels(out)[seq_along(starts)]) {
    expect_identical(level[[1L]], seq_along(classes))
    expect_identical(as.character(level[[2L]]), classes)
  }
}

values <- stack_values()
patterns <- build_patterns(crop_samples)
years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")
want <- one_by_one(values, patterns, years)

test_that("each pixel of a stack in memory is classified as its series alone", {
  stack <- as_stack(values)
  expect_warning(out <- classify_map(stack, patterns, years), "could not be classified")
  expect_raster_like(out, stack[[1L]], patterns, years)
  expect_identical(raster_result(out, names(patterns)), want)
  # The same as the array of the same series, whatever the block size
  # (blocks of one pixel make chunks of seven rows).
  from_array <- suppressWarnings(classify_map(values, patterns, years, dates = crop_series$date))
  expect_identical(raster_result(out, names(patterns))$class, unname(from_array$class))
  expect_identical(raster_result(out, names(patterns))$distance, unname(from_array$distance))
  small_blocks <- suppressWarnings(classify_map(stack, patterns, years, block_size = 1))
  expect_identical(raster_result(small_blocks, names(patterns)), want)
})

test_that("a stack on disk is read in blocks and the result written to a file", {
  stack <- as_file_stack(values)
  # Whoever classifies a chunk opens the files again and reads its rows.
  expect_false(is.null(Zembrik:::raster_files(list(ndvi = stack[["ndvi"]], evi = stack[["evi"]]))))
  output <- file.path(tempdir(), "zembrik-classes.tif")
  unlink(output)
  expect_warning(out <- classify_map(stack, patterns, years, dates = crop_series$date,
                                     filename = output, block_size = 1),
                 "could not be classified")
  expect_identical(terra::sources(out), normalizePath(output))
  expect_raster_like(out, stack[[1L]], patterns, years)
  expect_identical(raster_result(out, names(patterns)), want)
  # The file holds the classes' labels and the distances as computed.
  back <- terra::rast(output)
  expect_identical(raster_result(back, names(patterns)), want)
  expect_identical(terra::is.factor(back), rep(c(TRUE, FALSE), each = 6))
  expect_error(classify_map(stack, patterns, years, filename = output), "exists")
  expect_no_error(suppressWarnings(classify_map(stack, patterns, years, filename = output,
                                                overwrite = TRUE)))
})

test_that("a stack larger than memory is classified in rounds of rows", {
  # terra gives rounds of a few rows when the stack does not fit in memory;
  # three uneven rounds here, written one after another.
  rounds <- function(template, attributes) list(row = c(1, 6, 7), nrows = c(5, 1, 6), n = 3)
  for (stack in list(as_stack(values), as_file_stack(values))) {
    out <- with_package_function("raster_rounds", rounds,
                                 suppressWarnings(classify_map(stack, patterns, years, block_size = 4)))
    expect_identical(raster_result(out, names(patterns)), want)
  }
})

test_that("a SpatRaster is the stack of the patterns' only attribute", {
  ndvi_patterns <- build_patterns(crop_samples, attributes = "ndvi")
  x <- stack_layer(values, "ndvi")
  out <- suppressWarnings(classify_map(x, ndvi_patterns, years))
  expect_raster_like(out, x, ndvi_patterns, years)
  expect_identical(raster_result(out, names(ndvi_patterns)),
                   one_by_one(values, ndvi_patterns, years, attributes = "ndvi"))
  # Dates given instead of the layers' times, as day numbers.
  terra::time(x) <- NULL
  from_days <- suppressWarnings(classify_map(x, ndvi_patterns, years, dates = as.numeric(crop_series$date)))
  expect_identical(terra::values(from_days), terra::values(out))
})

test_that("pixels without any data are NA without a warning", {
  classified <- which(rowSums(is.na(want$class)) == 0L)
  rows <- c(classified[1L], 1, 120, rep_len(classified[-1L], 117))
  expect_no_warning(out <- classify_map(as_stack(values[rows, , ]), patterns, years))
  result <- raster_result(out, names(patterns))
  expect_true(all(is.na(result$class[2:3, ])) && all(is.na(result$distance[2:3, ])))
  expect_identical(result$class[-(2:3), ], want$class[rows[-(2:3)], ])
})

test_that("bad stacks are refused", {
  # terra's replacement functions change a raster in place: each case gets
  # its own.
  layer <- function() stack_layer(values[, 1:20, ], "ndvi")
  ndvi <- layer()
  untimed <- layer()
  terra::time(untimed) <- NULL
  yearly <- layer()
  terra::time(yearly, tstep = "years") <- 1991:2010
  shifted <- layer()
  terra::ext(shifted) <- terra::ext(ndvi) + 30
  ndvi_patterns <- build_patterns(crop_samples, attributes = "ndvi")
  expect_snapshot(print_errors(alist(
    "one raster, two attributes" = classify_map(ndvi, patterns, years),
    "attribute missing" = classify_map(terra::sds(list(ndvi = ndvi, red = layer())), patterns, years),
    "other geometry" = classify_map(terra::sds(list(ndvi = ndvi, evi = shifted)), patterns, years),
    "other layer count" = classify_map(terra::sds(list(ndvi = ndvi, evi = layer()[[1:19]])), patterns, years),
    "no time" = classify_map(untimed, ndvi_patterns, years),
    "years" = classify_map(yearly, ndvi_patterns, years),
    "dates of another length" = classify_map(ndvi, ndvi_patterns, years, dates = crop_series$date),
    "dates descending" = classify_map(ndvi, ndvi_patterns, years, dates = rev(crop_series$date[1:20])),
    "bad filename" = classify_map(ndvi, ndvi_patterns, years, filename = NA),
    "bad overwrite" = classify_map(ndvi, ndvi_patterns, years, overwrite = "yes")
  )))
  infinite <- values[, 1:20, ]
  infinite[7, 3, 1] <- Inf
  expect_error(classify_map(as_stack(infinite), patterns, years), "free of infinite values")
})

test_that("extract_samples() reads the labelled pixels' series for build_patterns()", {
  stack <- as_stack(values)
  centre <- terra::xyFromCell(stack[[1L]], c(2, 15, 64))
  points <- data.frame(x = c(centre[, 1L], 400000), y = c(centre[, 2L], 7000100),
                       class = c("maize", "soybean", "maize", "maize"), site = c("a", "b", "c", "d"))
  expect_warning(samples <- extract_samples(stack, points, id = "site"),
                 "1 of 4 points lie outside the raster")
  expect_named(samples, c("site", "class", "date", "ndvi", "evi"))
  expect_identical(samples$site, rep(c("a", "b", "c"), each = 137))
  expect_identical(samples$class, rep(c("maize", "soybean", "maize"), each = 137))
  expect_identical(samples$date, rep(crop_series$date, 3))
  expect_identical(samples$ndvi, as.vector(t(values[c(2, 15, 64), , "ndvi"])))
  expect_identical(samples$evi, as.vector(t(values[c(2, 15, 64), , "evi"])))
  expect_named(build_patterns(samples, id = "site"), c("maize", "soybean"))

  # Points as a SpatVector in longitude and latitude, numbered in order;
  # a SpatRaster of one attribute; dates given.
  vector <- terra::project(terra::vect(centre, crs = terra::crs(stack[[1L]]),
                                       atts = data.frame(crop = c("a", "b", "c"))), "EPSG:4326")
  ndvi <- stack_layer(values, "ndvi")
  terra::time(ndvi) <- NULL
  samples <- extract_samples(ndvi, vector, dates = crop_series$date, class = "crop", attribute = "ndvi")
  expect_named(samples, c("id", "crop", "date", "ndvi"))
  expect_identical(samples$id, rep(1:3, each = 137))
  expect_identical(samples$ndvi, as.vector(t(values[c(2, 15, 64), , "ndvi"])))

  expect_snapshot(print_errors(alist(
    "no attribute name" = extract_samples(ndvi, points, dates = crop_series$date),
    "no class column" = extract_samples(stack, points, class = "crop"),
    "no id column" = extract_samples(stack, points, id = "pixel"),
    "no coordinates" = extract_samples(stack, points, coords = c("lon", "lat")),
    "all outside" = extract_samples(stack, points[4, ]),
    "unlabelled" = extract_samples(stack, transform(points, class = NA)),
    "not points" = extract_samples(stack, terra::as.polygons(ndvi[[1L]] > 0)),
    "clashing names" = extract_samples(stack, points, class = "ndvi")
  )))
})
