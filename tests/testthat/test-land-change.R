# Land transitions: a 3 x 3 raster whose transitions are counted by hand.

test_that("the transitions of a 3 x 3 raster are those counted by hand", {
  skip_if_not_installed("terra")
  # 2019:      2020:
  #  c c f      c f f
  #  f f w      f c w
  #  w w .      w . w
  # (c crop, f forest, w water, . NA), cells of 30 m (0.09 ha).
  values <- cbind(c(1, 1, 2, 2, 2, 3, 3, 3, NA),
                  c(1, 2, 2, 2, 1, 3, 3, NA, 3))
  map <- class_raster(values, 3, 3)
  change <- land_transitions(map, unit = "cells")
  expect_s3_class(change, "zembrik_transitions")
  classes <- c("crop", "forest", "water", "not mapped")
  expected <- matrix(c(1, 1, 0, 0,     # to crop: from crop, forest
                       1, 2, 0, 0,     # to forest
                       0, 0, 2, 1,     # to water: from water twice, from NA
                       0, 0, 1, 0),    # to NA: from water
                     4, dimnames = list(from = classes, to = classes))
  expect_equal(change$cells, expected)
  expect_equal(change$classes$from, c(2, 3, 3))
  expect_equal(change$classes$to, c(2, 3, 3))
  expect_equal(change$classes$loss, c(1, 1, 1))   # water to no class
  expect_equal(change$classes$gain, c(1, 1, 1))   # water from no class
  expect_equal(change$classes$net, c(0, 0, 0))
  in_ha <- land_transitions(map, "2019-01-01", "class_2020-01-01")
  expect_equal(in_ha$area, expected * 0.09)
  expect_identical(in_ha$unit, "ha")
  expect_identical(c(in_ha$from, in_ha$to), c("class_2019-01-01", "class_2020-01-01"))
  # Reversed, the matrix turns over.
  expect_equal(land_transitions(map, 2, 1, unit = "cells")$cells, t(expected), ignore_attr = TRUE)
  # Read in blocks of one row, the same.
  expect_equal(with_mocked_bindings(land_transitions(map, unit = "cells"), class_blocks = row_blocks(1),
                                    .package = "Zembrik"),
               change)
  long <- as.data.frame(change)
  expect_equal(sum(long$cells), 9)
  expect_equal(long$cells[is.na(long$from) & long$to %in% "water"], 1)
})

test_that("classes are matched by name across layers of different codes", {
  skip_if_not_installed("terra")
  first <- class_raster(c(1, 2, 2, 1), 2, 2, classes = c("crop", "forest"))
  second <- class_raster(c(1, 1, 2, 2), 2, 2, classes = c("forest", "crop"), starts = as.Date("2020-01-01"))
  change <- land_transitions(c(first, second), unit = "cells")
  # Cells: crop -> forest, forest -> forest, forest -> crop, crop -> crop.
  expect_equal(change$cells, matrix(c(1, 1, 1, 1), 2, dimnames = list(from = c("crop", "forest"),
                                                                          to = c("forest", "crop"))))
  expect_equal(change$classes$loss, c(1, 1))
  expect_false("not mapped" %in% rownames(change$cells))
})

test_that("transitions in geographic coordinates add the areas of their cells", {
  skip_if_not_installed("terra")
  values <- cbind(c(1, 1, 2, 2, 2, 3, 3, 3, NA), c(1, 2, 2, 2, 1, 3, 3, NA, 3))
  map <- class_raster(values, 3, 3, crs = "EPSG:4326", extent = c(0, 3, 50, 53))
  change <- land_transitions(map, unit = "km2")
  areas <- mapped_areas(map, unit = "km2")
  first <- areas[areas$layer == "class_2019-01-01", ]
  expect_equal(unname(rowSums(change$area)), first$area)
  cell_area <- terra::values(terra::cellSize(map[[1]], unit = "km", mask = FALSE))[, 1]
  expect_equal(change$area["forest", "crop"], cell_area[5])
})

test_that("transitions need two distinct layers and print and plot", {
  skip_if_not_installed("terra")
  map <- class_raster(cbind(c(1, 2, 3, 3), c(2, 2, 3, 3)), 2, 2)
  expect_error(land_transitions(map, 1, 1), class = "zembrik_error_argument")
  expect_error(land_transitions(map, 1, 3), class = "zembrik_error_argument")
  expect_error(land_transitions(map[[1]]), class = "zembrik_error_argument")
  change <- land_transitions(map, unit = "m2")
  out <- capture.output(print(change))
  expect_match(out[1], "from 2019-01-01 \\(rows\\) to 2020-01-01 \\(columns\\), in square metres")
  expect_true(any(grepl("^Changed class: 900 of the 3,600 mapped in both \\(25.0%\\)", out)))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(change), change)
})
