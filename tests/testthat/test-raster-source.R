# What a raster's pixels are classified from: what terra returns for the
# caller's object, whatever its settings, layer order or dates.

skip_if_not_installed("terra")

values <- stack_values()
patterns <- build_patterns(crop_samples)
years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")
from_array <- function(v, ...) {
  suppressWarnings(classify_map(v, patterns, years, dates = crop_series$date, ...))
}
expect_like_array <- function(out, v) {
  want <- from_array(v)
  got <- raster_result(out, names(patterns))
  expect_identical(got$class, unname(want$class))
  expect_identical(got$distance, unname(want$distance))
}

# The stack stored as integers, 10000 times the indices, in files with
# zeros where a value is missing (a cloud, say), opened again.
stored_stack <- function(v) {
  files <- c(ndvi = tempfile("ndvi-", fileext = ".tif"), evi = tempfile("evi-", fileext = ".tif"))
  stored <- round(v * 10000)
  stored[is.na(stored)] <- 0
  for (a in names(files)) {
    r <- stack_layer(stored, a)
    terra::writeRaster(r, files[[a]], datatype = "INT2S", NAflag = -32768)
  }
  lapply(files, terra::rast)
}

test_that("scale, offset, no-data flag and window set on the object are what is read, in every tile", {
  v <- values
  v[v <= 0] <- NA
  scaled <- round(v * 10000) * 1e-4
  for (plan in c("sequential", "multisession")) {
    if (plan == "multisession") {
      skip_on_cran()
      skip_if_not_installed("future")
      old <- future::plan(future::multisession, workers = 2)
      on.exit(future::plan(old), add = TRUE)
    }
    layers <- stored_stack(v)
    for (a in names(layers)) {
      terra::scoff(layers[[a]]) <- cbind(1e-4, 0)
      terra::NAflag(layers[[a]]) <- 0
    }
    stack <- terra::sds(layers)
    # The workers read the files with the same settings, not the main
    # process for them.
    expect_false(Zembrik:::source_raster(stack, Zembrik:::classification_plan(patterns, years), NULL,
                                         "classify_map")$in_memory)
    expect_like_array(suppressWarnings(classify_map(stack, patterns, years, block_size = 4)), scaled)
    # A window: the rows and columns inside it only.
    for (a in names(layers)) terra::window(layers[[a]]) <- terra::ext(500060, 500270, 7000030, 7000300)
    windowed <- terra::sds(layers)
    inside <- as.vector(t(matrix(seq_len(120), 12, 10, byrow = TRUE)[3:11, 3:9]))
    out <- suppressWarnings(classify_map(windowed, patterns, years, block_size = 4))
    expect_identical(dim(out)[1:2], c(9, 7))
    expect_like_array(out, scaled[inside, , ])
  }
  # One file per date, the settings made on the stack of them, one layer
  # of another scale; and the layers of one file out of order.
  layers <- stored_stack(v)
  per_date <- lapply(layers, function(r) {
    files <- vapply(seq_len(terra::nlyr(r)), function(d) {
      f <- tempfile(fileext = ".tif")
      terra::writeRaster(r[[d]], f, datatype = "INT2S")
      f
    }, character(1))
    dated <- terra::rast(files)
    terra::NAflag(dated) <- 0
    terra::scoff(dated) <- cbind(c(2e-4, rep(1e-4, terra::nlyr(r) - 1L)), 0)
    terra::time(dated) <- crop_series$date
    dated
  })
  doubled <- scaled
  doubled[, 1, ] <- scaled[, 1, ] * 2
  expect_like_array(suppressWarnings(classify_map(terra::sds(per_date), patterns, years, block_size = 4)),
                    doubled)
  order_in <- c(2:137, 1)
  mixed <- lapply(layers, function(r) {
    r <- r[[order_in]]
    terra::scoff(r) <- cbind(1e-4, 0)
    terra::NAflag(r) <- 0
    terra::time(r) <- crop_series$date[order_in]
    r
  })
  expect_like_array(suppressWarnings(classify_map(terra::sds(mixed), patterns, years)), scaled)
  # The issue's case: 2 x 2 pixels, one row without data, a scale of 2 on
  # the object; the same values in memory give the same result.
  small <- values[c(2, 3, 1, 120), , ] / 2
  file <- tempfile(fileext = ".tif")
  r <- terra::rast(nrows = 2, ncols = 2, nlyrs = 137, vals = small[, , "ndvi"])
  terra::time(r) <- crop_series$date
  terra::writeRaster(r, file, datatype = "FLT8S")
  a <- terra::rast(file)
  terra::scoff(a) <- cbind(2, 0)
  ndvi_patterns <- build_patterns(crop_samples, attributes = "ndvi")
  got <- suppressWarnings(classify_map(a, ndvi_patterns, years))
  in_memory <- suppressWarnings(classify_map(small[, , "ndvi"] * 2, ndvi_patterns, years,
                                             dates = crop_series$date, attribute = "ndvi"))
  expect_identical(raster_result(got, names(ndvi_patterns))$distance, unname(in_memory$distance))
})

test_that("layers in any order are classified in date order", {
  shuffle <- sample(137)
  layers <- lapply(c(ndvi = "ndvi", evi = "evi"), function(a) stack_layer(values, a)[[shuffle]])
  for (stack in list(terra::sds(layers), {
    files <- vapply(names(layers), function(a) {
      f <- tempfile(fileext = ".tif")
      terra::writeRaster(layers[[a]], f, datatype = "FLT8S")
      f
    }, character(1))
    terra::sds(lapply(files, terra::rast))
  })) {
    expect_like_array(suppressWarnings(classify_map(stack, patterns, years)), values)
  }
  # Dates given in the layers' order.
  plain <- terra::sds(lapply(layers, function(r) {
    terra::time(r) <- NULL
    r
  }))
  expect_like_array(suppressWarnings(classify_map(plain, patterns, years, dates = crop_series$date[shuffle])),
                    values)
})

test_that("dates come from date-times in their own zone, or from layer names that are dates", {
  ndvi_patterns <- build_patterns(crop_samples, attributes = "ndvi")
  want <- suppressWarnings(classify_map(values[, , "ndvi"], ndvi_patterns, years, dates = crop_series$date,
                                       attribute = "ndvi"))
  check <- function(out) {
    expect_identical(raster_result(out, names(ndvi_patterns))$class, unname(want$class))
  }
  x <- stack_layer(values, "ndvi")
  # 23:30 in Sao Paulo is the next day in UTC; the calendar date is the
  # local one.
  terra::time(x) <- as.POSIXct(paste(crop_series$date, "23:30"), tz = "America/Sao_Paulo")
  check(suppressWarnings(classify_map(x, ndvi_patterns, years)))
  terra::time(x) <- NULL
  names(x) <- format(crop_series$date, "X%Y.%m.%d")
  expect_warning(out <- suppressWarnings(classify_map(x, ndvi_patterns, years),
                                         classes = "zembrik_warning_unclassified"),
                 class = "zembrik_warning_read")
  check(out)
  # Names that are not all dates are not read.
  names(x)[5] <- "X2015.13.01"
  expect_error(classify_map(x, ndvi_patterns, years), class = "zembrik_error_argument")
})

test_that("extract_samples() takes sf points and a raster's own variable name", {
  stack <- as_stack(values)
  centre <- terra::xyFromCell(stack[[1L]], c(2, 15, 64))
  points <- data.frame(x = centre[, 1L], y = centre[, 2L], class = c("maize", "soybean", "maize"))
  want <- extract_samples(stack, points)
  skip_if_not_installed("sf")
  sf_points <- sf::st_as_sf(points, coords = c("x", "y"), crs = terra::crs(stack[[1L]]))
  expect_identical(extract_samples(stack, sf_points), want)
  # In longitude and latitude, projected to the raster's.
  expect_equal(extract_samples(stack, sf::st_transform(sf_points, 4326)), want)
  # An sfc holds no labels.
  expect_error(extract_samples(stack, sf::st_geometry(sf_points)), class = "zembrik_error_argument")
  # A raster read from a file is named by it.
  file <- file.path(tempdir(), "ndvi.tif")
  terra::writeRaster(stack_layer(values, "ndvi"), file, overwrite = TRUE, datatype = "FLT8S")
  samples <- extract_samples(terra::rast(file), points, dates = crop_series$date)
  expect_identical(samples$ndvi, want$ndvi)
  # Layers out of order are read in date order.
  shuffle <- sample(137)
  shuffled <- terra::sds(lapply(c(ndvi = "ndvi", evi = "evi"), function(a) stack[[a]][[shuffle]]))
  expect_identical(extract_samples(shuffled, points), want)
})

test_that("a stars cube is classified as its rasters are, and comes back as a cube", {
  skip_if_not_installed("stars")
  stack <- as_stack(values)
  cube <- do.call(c, lapply(c("ndvi", "evi"), function(a) {
    s <- stars::st_as_stars(stack[[a]])
    names(s) <- a
    s
  }))
  want <- raster_result(suppressWarnings(classify_map(stack, patterns, years)), names(patterns))
  got <- suppressWarnings(classify_map(cube, patterns, years))
  expect_s3_class(got, "stars")
  expect_named(got, c("class", "distance"))
  expect_identical(stars::st_get_dimension_values(got, 3), years[-length(years)])
  # Cells of a cube run along x first, as terra's along rows.
  expect_identical(matrix(as.character(got$class), 120), want$class)
  expect_identical(matrix(as.vector(got$distance), 120), want$distance)
})

test_that("a stars cube read lazily from files is tiled from its files, windowed as the proxy is", {
  skip_if_not_installed("stars")
  stack <- as_file_stack(values)
  files <- vapply(c("ndvi", "evi"), function(a) terra::sources(stack[[a]]), character(1))
  proxy <- do.call(c, lapply(c("ndvi", "evi"), function(a) {
    s <- stars::read_stars(files[[a]], proxy = TRUE)
    names(s) <- a
    stars::st_set_dimensions(s, 3, values = crop_series$date, names = "time")
  }))
  expect_s3_class(proxy, "stars_proxy")
  # Rasters over the same files, not values in memory.
  rasters <- Zembrik:::raster_from_stars(proxy, "classify_map")
  expect_identical(unname(vapply(c("ndvi", "evi"), function(a) terra::sources(rasters[[a]]), character(1))),
                   unname(normalizePath(files)))
  whole <- stars::st_as_stars(proxy)
  for (cut in list(identity, function(s) s[, 2:9, 3:11])) {
    got <- suppressWarnings(classify_map(cut(proxy), patterns, years))
    want <- suppressWarnings(classify_map(cut(whole), patterns, years))
    expect_identical(dim(got), dim(want))
    expect_identical(as.vector(got$class), as.vector(want$class))
    expect_identical(as.vector(got$distance), as.vector(want$distance))
    expect_equal(sf::st_bbox(got), sf::st_bbox(want))
  }
})
