# Mapped areas: areas of small rasters computed by hand, in projected and
# geographic coordinates, with the cells without a class kept apart.

test_that("areas of a projected raster are cell counts times the cell area, in every unit", {
  skip_if_not_installed("terra")
  # 3 x 3 cells of 30 m: crop 3 cells, forest 4, water 1, one NA.
  map <- class_raster(c(1, 1, 2, 2, 2, 3, 1, 2, NA), 3, 3)
  cells <- c(crop = 3, forest = 4, water = 1)
  for (case in list(list("m2", 900), list("ha", 0.09), list("km2", 0.0009), list("cells", 1))) {
    areas <- mapped_areas(map, unit = case[[1]])
    expect_s3_class(areas, "zembrik_areas")
    expect_identical(attr(areas, "unit"), case[[1]])
    expect_identical(areas$class, c("crop", "forest", "water", NA))
    expect_equal(areas$cells, c(3, 4, 1, 1))
    expect_equal(areas$area, unname(c(cells, 1)) * case[[2]])
    expect_equal(interval_areas(areas), cells * case[[2]])
  }
  expect_identical(areas$layer, rep("class_2019-01-01", 4))
  expect_identical(areas$start, rep(as.Date("2019-01-01"), 4))
  expect_equal(interval_areas(areas, unclassified = TRUE), c(cells, unclassified = 1))
})

test_that("a linear unit other than the metre is converted", {
  skip_if_not_installed("terra")
  # EPSG:2227 is in US survey feet: a cell of 100 ft is 929.0341 m2.
  map <- class_raster(c(1, 2, 2, 2), 2, 2, crs = "EPSG:2227", extent = c(6e6, 6e6 + 200, 2e6, 2e6 + 200))
  foot <- 1200 / 3937
  expect_equal(mapped_areas(map, unit = "m2")$area, c(1, 3, 0, 0) * (100 * foot)^2)
})

test_that("areas in geographic coordinates weigh each row by the area of its cells", {
  skip_if_not_installed("terra")
  # Rows of 1 degree from 60 to 63 N, 2 columns of 1 degree; crop fills the
  # top row, water the bottom one, forest the middle. On the WGS 84
  # ellipsoid, the area from the equator to latitude p over 1 degree of
  # longitude is pi b^2 / 360 (s / (1 - e^2 s^2) + atanh(e s) / e), s = sin p.
  map <- class_raster(c(1, 1, 2, 2, 3, 3), 3, 2, crs = "EPSG:4326", extent = c(10, 12, 60, 63))
  a <- 6378137
  f <- 1 / 298.257223563
  b <- a * (1 - f)
  e <- sqrt(f * (2 - f))
  from_equator <- function(p) {
    s <- sin(p * pi / 180)
    pi * b^2 / 360 * (s / (1 - e^2 * s^2) + atanh(e * s) / e)
  }
  band <- function(lower, upper) from_equator(upper) - from_equator(lower)
  expected <- 2 * c(crop = band(62, 63), forest = band(61, 62), water = band(60, 61)) / 1e6
  areas <- mapped_areas(map, unit = "km2")
  # terra measures a cell as a polygon of geodesic edges, which differs from
  # the band between parallels by less than 1e-4 for cells of 1 degree.
  expect_equal(interval_areas(areas), expected, tolerance = 1e-4)
  # The bands differ by far more: equal weights per cell would fail.
  expect_gt(expected[["water"]] / expected[["crop"]], 1.05)
  expect_equal(areas$cells, c(2, 2, 2, 0))
})

test_that("areas are the same whatever the blocks the raster is read in", {
  skip_if_not_installed("terra")
  set.seed(5)
  values <- cbind(sample(c(1:3, NA), 7 * 5, TRUE), sample(c(1:3, NA), 7 * 5, TRUE))
  map <- class_raster(values, 7, 5, crs = "EPSG:4326", extent = c(0, 5, 40, 47))
  whole <- mapped_areas(map)
  in_blocks <- with_mocked_bindings(mapped_areas(map), class_blocks = row_blocks(2), .package = "Zembrik")
  expect_equal(in_blocks, whole)
  # Counted plainly: the cells of each class in each layer.
  expect_equal(whole$cells, c(tabulate(values[, 1], 3), sum(is.na(values[, 1])),
                              tabulate(values[, 2], 3), sum(is.na(values[, 2]))))
})

test_that("classes follow the categories; codes without one, and plain layers, are named by value", {
  skip_if_not_installed("terra")
  # Codes 10 and 20, category 30 unused, a cell of code 7 without a category.
  map <- class_raster(c(20, 10, 10, 7), 2, 2, classes = c("10" = "crop", "20" = "forest", "30" = "water"))
  areas <- mapped_areas(map, unit = "cells")
  expect_identical(areas$class, c("crop", "forest", "water", "7", NA))
  expect_equal(areas$area, c(2, 1, 0, 1, 0))
  plain <- terra::rast(nrows = 2, ncols = 2, vals = c(3, 3, 5, NA), crs = "EPSG:32722",
                       xmin = 0, xmax = 2, ymin = 0, ymax = 2)
  areas <- mapped_areas(plain, unit = "m2")
  expect_identical(areas$class, c("3", "5", NA))
  expect_equal(areas$area, c(2, 1, 1))
  expect_identical(areas$start, rep(as.Date(NA), 3))
})

test_that("layers are found by name, categories or choice, and intervals by number, name or date", {
  skip_if_not_installed("terra")
  map <- class_raster(cbind(c(1, 2, 3, 3), c(2, 2, 3, 3)), 2, 2)
  distance <- terra::rast(map[[1]])
  terra::values(distance) <- 1:4
  names(distance) <- "distance_2019-01-01"
  stack <- c(map, distance)
  areas <- mapped_areas(stack, unit = "cells")
  expect_identical(unique(areas$layer), c("class_2019-01-01", "class_2020-01-01"))
  expect_identical(unique(mapped_areas(stack, layers = 2, unit = "cells")$layer), "class_2020-01-01")
  second <- c(crop = 0, forest = 2, water = 2)
  for (interval in list(2, "class_2020-01-01", "2020-01-01", as.Date("2020-01-01"))) {
    expect_equal(interval_areas(areas, interval), second)
  }
  for (bad in list(NULL, 3, "2021-01-01", c(1, 2))) {
    expect_error(interval_areas(areas, bad), class = "zembrik_error_argument")
  }
  expect_error(mapped_areas(stack, layers = "class_2030-01-01"), class = "zembrik_error_argument")
  expect_error(mapped_areas(stack, layers = 9), class = "zembrik_error_argument")
  expect_error(mapped_areas(as.matrix(1:4)), class = "zembrik_error_argument")
  expect_error(mapped_areas(map, unit = "acres"), class = "zembrik_error_argument")
})

test_that("[[ picks the areas of one interval by its date, year or layer name, and columns as a data frame", {
  skip_if_not_installed("terra")
  map <- class_raster(cbind(c(1, 2, 3, NA), c(2, 2, 3, NA), c(2, 3, 3, 3)), 2, 2)
  areas <- mapped_areas(map, unit = "m2")
  second <- c(crop = 0, forest = 1800, water = 900)
  for (interval in list("2020-01-01", "2020", "class_2020-01-01", as.Date("2020-01-01"))) {
    one <- areas[[interval]]
    expect_s3_class(one, "zembrik_areas")
    expect_identical(attr(one, "unit"), "m2")
    expect_identical(one$layer, rep("class_2020-01-01", 4))
    expect_identical(one$class, c("crop", "forest", "water", NA))
    expect_equal(one$area, c(0, 1800, 900, 900))
    expect_identical(rownames(one), as.character(1:4))
    expect_equal(interval_areas(one), second)
    # interval_areas() knows intervals by their year too.
    expect_equal(interval_areas(areas, interval), second)
  }
  expect_output(print(areas[["2021"]]), "1 layer")
  # Columns by name or number, as in any data frame; `$` as ever.
  expect_identical(areas[["class"]], as.data.frame(areas)$class)
  expect_identical(areas[[5]], as.data.frame(areas)$area)
  expect_null(areas$nothing)
  for (bad in list("2030", "2030-01-01", "class_2030-01-01", as.Date("2019-06-01"))) {
    e <- expect_error(areas[[bad]], class = "zembrik_error_argument")
    expect_match(conditionMessage(e), "class_2019-01-01", fixed = TRUE)
  }
  # Two intervals that start in one year: the year does not tell them apart.
  halves <- class_raster(cbind(c(1, 2, 3, 3), c(2, 2, 3, 3)), 2, 2,
                         starts = as.Date(c("2020-01-01", "2020-07-01")))
  expect_error(mapped_areas(halves)[["2020"]], "2 layers start in 2020", class = "zembrik_error_argument")
  expect_equal(interval_areas(mapped_areas(halves, unit = "cells"), "2020-07-01"), c(crop = 0, forest = 2, water = 2))
})

test_that("a raster without a coordinate reference system has areas in cells only", {
  skip_if_not_installed("terra")
  map <- class_raster(c(1, 2, 2, 2), 2, 2, crs = "")
  expect_error(mapped_areas(map), class = "zembrik_error_argument")
  expect_equal(interval_areas(mapped_areas(map, unit = "cells")), c(crop = 1, forest = 3, water = 0))
})

test_that("mapped areas print as classes by interval and plot as a line per class", {
  skip_if_not_installed("terra")
  map <- class_raster(cbind(c(1, 2, 3, NA), c(2, 2, 3, NA), c(2, 2, 2, 1)), 2, 2)
  areas <- mapped_areas(map, unit = "m2")
  out <- capture.output(print(areas))
  expect_match(out[1], "3 classes in 3 layers, in square metres")
  expect_match(out[2], "2019-01-01 +2020-01-01 +2021-01-01")
  expect_match(out[6], "^not mapped +900 +900 +0$")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(areas), areas)
  expect_error(plot(areas, colours = "red"), class = "zembrik_error_argument")
})

test_that("the class layers of classify_map() are found and read by their categories", {
  skip_if_not_installed("terra")
  values <- stack_values()
  patterns <- build_patterns(crop_samples)
  years <- seq(as.Date("2015-01-01"), as.Date("2018-01-01"), by = "year")
  map <- suppressWarnings(classify_map(as_stack(values), patterns, years))
  areas <- mapped_areas(map, unit = "cells")
  starts <- years[-length(years)]
  expect_identical(unique(areas$layer), paste0("class_", starts))
  expect_identical(unique(areas$start), starts)
  # Counted plainly from the class codes: each class in order, then NA.
  codes <- terra::values(map[[grep("^class_", names(map))]])
  codes[is.nan(codes)] <- NA
  plain <- c(apply(codes, 2, function(v) c(tabulate(v, length(patterns)), sum(is.na(v)))))
  expect_equal(areas$cells, plain)
  expect_identical(areas$class, rep(c(names(patterns), NA), length(starts)))
  # 30 m pixels in the fixture: 0.09 ha each.
  expect_equal(mapped_areas(map)$area, plain * 0.09)
  expect_equal(sum(land_transitions(map, unit = "cells")$cells), terra::ncell(map))
})

test_that("areas and transitions of many classes are the plain sums of cells and cell areas, tallied by terra", {
  skip_if_not_installed("terra")
  set.seed(2)
  # 40 codes, 20 of them with a category, and NA; the first layer has codes
  # that the second has not.
  values <- cbind(sample(c(1:40, NA), 30 * 20, TRUE), sample(c(1:30, NA), 30 * 20, TRUE))
  classes <- stats::setNames(sprintf("c%02d", 1:20), 1:20)
  never <- function(x) stop("the class layers were read block by block in R")
  for (crs in c("EPSG:32722", "EPSG:4326")) {
    extent <- if (crs == "EPSG:4326") c(-50, -30, -20, 10) else c(600000, 600600, 7400000, 7400900)
    map <- class_raster(values, 30, 20, classes = classes, crs = crs, extent = extent)
    areas <- with_mocked_bindings(mapped_areas(map, unit = "km2"), class_blocks = never, .package = "Zembrik")
    change <- with_mocked_bindings(land_transitions(map, unit = "km2"), class_blocks = never,
                                   .package = "Zembrik")
    # Counted plainly: the cells of each code and the sum of their areas.
    cell <- terra::values(terra::cellSize(map[[1]], unit = "km", mask = FALSE, transform = FALSE))[, 1]
    for (i in 1:2) {
      codes <- if (i == 1) 1:40 else 1:30
      v <- factor(values[, i], codes)
      rows <- areas$layer == names(map)[i]
      expect_identical(areas$class[rows], c(classes, as.character(21:max(codes)), NA), ignore_attr = TRUE)
      expect_equal(areas$cells[rows], c(tabulate(v, length(codes)), sum(is.na(v))))
      expect_equal(areas$area[rows], c(vapply(codes, function(k) sum(cell[values[, i] %in% k]), double(1)),
                                       sum(cell[is.na(values[, i])])))
    }
    labels <- function(v, codes) {
      out <- c(classes, as.character(21:40))[match(v, codes)]
      ifelse(is.na(out), "not mapped", out)
    }
    from <- labels(values[, 1], 1:40)
    to <- labels(values[, 2], 1:40)
    expect_identical(rownames(change$cells), c(classes, as.character(21:40), "not mapped"), ignore_attr = TRUE)
    expect_identical(colnames(change$cells), c(classes, as.character(21:30), "not mapped"), ignore_attr = TRUE)
    plain_cells <- table(factor(from, rownames(change$cells)), factor(to, colnames(change$cells)))
    expect_equal(change$cells, unclass(plain_cells), ignore_attr = TRUE)
    plain_area <- tapply(cell, list(factor(from, rownames(change$cells)), factor(to, colnames(change$cells))), sum)
    plain_area[is.na(plain_area)] <- 0
    expect_equal(change$area, plain_area, ignore_attr = TRUE)
    # A layer left unclassified everywhere: all its area without a class.
    empty <- class_raster(cbind(c(1, 2, NA, 3), NA), 2, 2, crs = crs, extent = extent)
    cell <- terra::values(terra::cellSize(empty[[1]], unit = "km", mask = FALSE, transform = FALSE))[, 1]
    areas <- expect_silent(mapped_areas(empty, unit = "km2"))
    expect_equal(areas$area, c(cell[c(1, 2, 4)], cell[3], 0, 0, 0, sum(cell)))
    change <- expect_silent(land_transitions(empty, unit = "km2"))
    expect_equal(unname(change$area[, "not mapped"]), c(cell[c(1, 2, 4)], cell[3]))
  }
})
