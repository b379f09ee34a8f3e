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
  # Whoever classifies a tile opens the files again and reads its window.
  expect_false(Zembrik:::source_raster(stack, Zembrik:::classification_plan(patterns, years), NULL,
                                       "classify_map")$in_memory)
  output <- file.path(tempdir(), "zembrik-classes.tif")
  # The classes in the file named, the distances beside it.
  files <- c(output, file.path(tempdir(), "zembrik-classes_distance.tif"))
  unlink(files)
  expect_warning(out <- classify_map(stack, patterns, years, dates = crop_series$date,
                                     filename = output, block_size = 1),
                 "could not be classified")
  expect_identical(terra::sources(out), normalizePath(files))
  expect_raster_like(out, stack[[1L]], patterns, years)
  expect_identical(raster_result(out, names(patterns)), want)
  # The files hold the classes' labels and the distances as computed.
  back <- terra::rast(files)
  expect_identical(raster_result(back, names(patterns)), want)
  expect_identical(terra::is.factor(back), rep(c(TRUE, FALSE), each = 6))
  expect_error(classify_map(stack, patterns, years, filename = output), "exists")
  expect_no_error(suppressWarnings(classify_map(stack, patterns, years, filename = output,
                                                overwrite = TRUE)))
})

test_that("tiles of any shape give each pixel its own result", {
  # Uneven tiles, some narrower than the raster, one a single pixel: a tile
  # reads its window and the pieces are put together in place.
  local_mocked_bindings(raster_tiles = function(rows, columns, size) {
    tile_tasks(data.frame(row = c(1L, 1L, 6L, 6L, 7L), nrows = c(5L, 5L, 1L, 1L, 6L),
                          col = c(1L, 4L, 1L, 2L, 1L), ncols = c(3L, 7L, 1L, 9L, 10L)))
  }, .package = "Zembrik")
  output <- file.path(tempdir(), "zembrik-tiles.tif")
  for (stack in list(as_stack(values), as_file_stack(values))) {
    for (filename in c("", output)) {
      out <- suppressWarnings(classify_map(stack, patterns, years, block_size = 4, filename = filename,
                                           overwrite = TRUE))
      expect_identical(raster_result(out, names(patterns)), want)
    }
  }
})

test_that("a Sentinel-2 granule on 100 workers makes hundreds of tiles, whole rows each", {
  granule <- structure(list(count = 10980^2), class = c("zembrik_source_raster", "zembrik_source"))
  tiles <- Zembrik:::tile_frame(Zembrik:::raster_tiles(10980, 10980, Zembrik:::task_size(granule, 100L, 32L)))
  expect_gt(nrow(tiles), 100)
  expect_lt(nrow(tiles), 1000)
  expect_identical(sum(as.double(tiles$nrows) * tiles$ncols), 10980^2)
  expect_true(all(tiles$nrows * tiles$ncols <= 512^2))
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
  twice <- layer()
  terra::time(twice) <- crop_series$date[c(1:10, 10:19)]
  ndvi_patterns <- build_patterns(crop_samples, attributes = "ndvi")
  expect_snapshot(print_errors(alist(
    "one raster, two attributes" = classify_map(ndvi, patterns, years),
    "attribute missing" = classify_map(terra::sds(list(ndvi = ndvi, red = layer())), patterns, years),
    "other geometry" = classify_map(terra::sds(list(ndvi = ndvi, evi = shifted)), patterns, years),
    "other layer count" = classify_map(terra::sds(list(ndvi = ndvi, evi = layer()[[1:19]])), patterns, years),
    "no time" = classify_map(untimed, ndvi_patterns, years),
    "years" = classify_map(yearly, ndvi_patterns, years),
    "dates of another length" = classify_map(ndvi, ndvi_patterns, years, dates = crop_series$date),
    "dates repeated" = classify_map(ndvi, ndvi_patterns, years, dates = crop_series$date[c(1:19, 19)]),
    "layers on one date" = classify_map(twice, ndvi_patterns, years),
    "attribute named twice" = classify_map(terra::sds(list(ndvi = ndvi, ndvi = layer(), evi = layer())),
                                           patterns, years),
    "missing folder" = classify_map(ndvi, ndvi_patterns, years, filename = "/no/such/folder/x.tif"),
    "unknown extension" = classify_map(ndvi, ndvi_patterns, years, filename = "x.abc"),
    "unknown driver" = classify_map(ndvi, ndvi_patterns, years, filename = "x.abc",
                                    wopt = list(filetype = "NoSuchFormat")),
    "kinds not named" = classify_map(ndvi, ndvi_patterns, years, filename = c("a.tif", "b.tif")),
    "bad layers" = classify_map(ndvi, ndvi_patterns, years, layers = "distance"),
    "bad datatype" = classify_map(ndvi, ndvi_patterns, years, datatype = "INT2S"),
    "bad colours" = classify_map(ndvi, ndvi_patterns, years, colors = c(rice = "red")),
    "resume in memory" = classify_map(ndvi, ndvi_patterns, years, resume = TRUE),
    "bad filename" = classify_map(ndvi, ndvi_patterns, years, filename = NA),
    "bad overwrite" = classify_map(ndvi, ndvi_patterns, years, overwrite = "yes")
  )))
  infinite <- values[, 1:20, ]
  infinite[7, 3, 1] <- Inf
  # The error names the pixel by row and column, and the date, whether the
  # main process or a tile's reader read the value.
  infinite[27, 5, 2] <- 1e300
  for (stack in list(as_stack(infinite), as_file_stack(infinite))) {
    e <- expect_error(classify_map(stack, patterns, years), class = "zembrik_error_input")
    expect_identical(e$series, "pixel (row 1, column 7)")
    expect_identical(e$date, crop_series$date[3])
  }
  infinite[7, 3, 1] <- 0
  e <- expect_error(classify_map(as_file_stack(infinite), patterns, years), class = "zembrik_error_input")
  expect_identical(e$series, "pixel (row 3, column 7)")
  expect_identical(e$date, crop_series$date[5])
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
