# Sample size and design of a validation sample: the formula on the
# published example and on a small map by hand, the stated allocations, and
# the drawn points checked against the raster.

olofsson_pixels <- c("deforestation" = 200000, "forest gain" = 150000,
                     "stable forest" = 3200000, "stable non-forest" = 6450000)

test_that("the sample size of the example of Olofsson et al. (2014) is 641", {
  # U = 0.7, 0.6, 0.9, 0.95: S = 0.458258, 0.489898, 0.3, 0.217945;
  # W = 0.02, 0.015, 0.32, 0.645; sum W S = 0.253088, sum W S^2 = 0.067238.
  # n = 0.253088^2 / (0.01^2 + 0.067238 / 10^7) = 640.49 -> 641.
  size <- sample_size(olofsson_pixels, users = c(0.7, 0.6, 0.9, 0.95), target_se = 0.01,
                      units = 1e7, minimum = 75)
  expect_s3_class(size, "zembrik_sample_size")
  expect_equal(size$n_formula, 0.253088^2 / (0.01^2 + 0.067238 / 1e7), tolerance = 1e-5)
  expect_equal(size$strata$weight, c(0.02, 0.015, 0.32, 0.645))
  expect_equal(size$strata$sd, c(0.458258, 0.489898, 0.3, 0.217945), tolerance = 1e-6)
  # 75 to each change class, the other 491 in proportion 0.32 : 0.645:
  # 162.8 and 328.2.
  expect_identical(size$strata$size, c(75L, 75L, 163L, 328L))
  expect_identical(size$n, 641L)
  out <- capture.output(print(size))
  expect_match(out[3], "= 0.2531\\^2 / \\(0.01\\^2 \\+ 0.06724 / 10,000,000\\) = 640.49, rounded up to 641")
  expect_match(out[4], "proportional to mapped area, at least 75 per class; 641 units in all")
})

test_that("the finite population term, the allocations and the minimum are as computed by hand", {
  # W = 0.5, 0.5, U = 0.8: S = 0.4, sum W S = 0.4, sum W S^2 = 0.16.
  # n = 0.16 / 0.05^2 = 64 for a large map; 0.16 / (0.0025 + 0.16 / 100) = 39.02 -> 40 of 100 units.
  two <- c(a = 3, b = 3)
  expect_identical(sample_size(two, 0.8, 0.05, minimum = 0)$n, 64L)
  expect_identical(sample_size(two, 0.8, 0.05, units = 100, minimum = 0)$n, 40L)
  cases <- list(
    # proportional, no minimum: 641 * W = 12.82, 9.615, 205.12, 413.445 -> largest remainders
    list(allocation = "proportional", minimum = 0, size = c(13L, 10L, 205L, 413L)),
    # equal: 160.25 each -> the first gets the one left over
    list(allocation = "equal", minimum = 0, size = c(161L, 160L, 160L, 160L)),
    # minima above the shares of all, 4 x 200 = 800 > 641: the minima
    list(allocation = "proportional", minimum = 200, size = c(200L, 200L, 200L, 200L)),
    # 100 to each change class, 441 in proportion 0.32 : 0.645: 146.3, 294.7
    list(allocation = "proportional", minimum = 100, size = c(100L, 100L, 146L, 295L)),
    list(allocation = c("deforestation" = 100, "stable forest" = 10), minimum = 50,
         size = c(100L, 0L, 10L, 0L)))
  for (case in cases) {
    size <- sample_size(olofsson_pixels, users = c(0.7, 0.6, 0.9, 0.95), minimum = case$minimum,
                        allocation = case$allocation)
    expect_identical(size$strata$size, case$size)
    expect_identical(size$n, sum(case$size))
  }
  # Minima that exceed n: every class its minimum.
  expect_identical(sample_size(olofsson_pixels, n = 100, minimum = 50)$strata$size, rep(50L, 4))
  # A class of area 0 gets nothing, however large the minimum.
  expect_identical(sample_size(c(a = 1, b = 0, c = 1), n = 10, minimum = 3)$strata$size, c(5L, 0L, 5L))
  # Named accuracies, in any order; a class of area 0 needs none.
  expect_equal(sample_size(c(a = 1, b = 0, c = 3), users = c(c = 0.9, a = 0.7))$strata$users, c(0.7, NA, 0.9))
})

test_that("sample sizes refuse inputs that give no sample", {
  cases <- list(
    list(areas = olofsson_pixels),                                           # no users, no n
    list(areas = olofsson_pixels, users = 1.2),
    list(areas = olofsson_pixels, users = c(0.7, 0.8)),
    list(areas = olofsson_pixels, users = c("deforestation" = 0.7)),
    list(areas = olofsson_pixels, users = 0.8, target_se = 0),
    list(areas = olofsson_pixels, users = 0.8, units = 0),
    list(areas = olofsson_pixels, n = 0),
    list(areas = olofsson_pixels, n = 10, minimum = -1),
    list(areas = olofsson_pixels, n = 10, allocation = "optimal"),
    list(areas = olofsson_pixels, allocation = c(deforestation = 1.5)),
    list(areas = olofsson_pixels, allocation = c(cloud = 5)),
    list(areas = c(a = 1, b = 0), allocation = c(b = 5)),
    list(areas = c(1, 2), n = 10),
    list(areas = c(a = -1, b = 2), n = 10),
    list(areas = c(a = 0, b = 0), n = 10))
  for (case in cases) expect_error(do.call(sample_size, case), class = "zembrik_error_argument")
})

test_that("a sample design draws its allocation from the cells of each class, reproducibly", {
  skip_if_not_installed("terra")
  set.seed(8)
  # 20 x 15 cells: mostly forest, a rare water class of 6 cells, some NA.
  values <- sample(c(1, 2, 2, 2, 2, NA), 300, TRUE)
  values[sample(which(!is.na(values)), 6)] <- 3
  map <- class_raster(values, 20, 15)
  state <- .Random.seed
  design <- sample_design(map, users = c(crop = 0.8, forest = 0.9, water = 0.7), target_se = 0.03,
                          minimum = 20, seed = 42)
  expect_identical(.Random.seed, state)
  expect_s3_class(design, "zembrik_sample_design")
  expect_s4_class(design$points, "SpatVector")
  points <- as.data.frame(design$points)
  expect_identical(names(points), c("id", "stratum", "predicted", "cell"))
  expect_identical(points$id, seq_len(nrow(points)))
  strata <- design$size$strata
  cells <- c(crop = sum(values == 1, na.rm = TRUE), forest = sum(values == 2, na.rm = TRUE), water = 6)
  expect_equal(strata$cells, unname(cells))
  # Water has fewer cells than the minimum: all of them.
  expect_identical(strata$size[3], 6L)
  expect_true(all(strata$size[1:2] >= 20))
  expect_equal(as.vector(table(factor(points$stratum, strata$class))), strata$size)
  # Each point lies on a cell of its class, no cell twice, none NA.
  expect_false(anyDuplicated(points$cell) > 0)
  expect_identical(c("crop", "forest", "water")[values[points$cell]], points$predicted)
  xy <- terra::geom(design$points)[, c("x", "y")]
  expect_equal(terra::cellFromXY(map, xy), points$cell)
  expect_identical(terra::crs(design$points), terra::crs(map))
  # The same seed, the same points, read in blocks or not; another seed, others.
  again <- with_mocked_bindings(sample_design(map, users = c(crop = 0.8, forest = 0.9, water = 0.7),
                                             target_se = 0.03, minimum = 20, seed = 42),
                                class_blocks = row_blocks(3), .package = "Zembrik")
  expect_identical(as.data.frame(again$points), points)
  other <- sample_design(map, users = c(crop = 0.8, forest = 0.9, water = 0.7), target_se = 0.03,
                         minimum = 20, seed = 43)
  expect_false(identical(as.data.frame(other$points)$cell, points$cell))
  # The design's areas are the layer's, in its unit, as assess_accuracy() takes them.
  expect_equal(interval_areas(design$areas), cells * 0.09)
  out <- capture.output(print(design))
  expect_match(out[1], sprintf("sample of %d cells of \"class_2019-01-01\", by mapped class \\(seed 42\\)",
                               sum(strata$size)))
})

test_that("the cells drawn are the ranked cells of their class, read in blocks or at once", {
  skip_if_not_installed("terra")
  # The draw ranks the cells of each class in cell order and picks ranks at
  # random; the plain form of the pick is which(values == code)[ranks].
  set.seed(3)
  values <- sample(c(1, 2, 3, NA), 11 * 7, TRUE, prob = c(0.5, 0.3, 0.1, 0.1))
  map <- class_raster(values, 11, 7)
  pick_cells <- getFromNamespace("pick_cells", "Zembrik")
  for (trial in 1:5) {
    ranks <- lapply(1:3, function(code) sort(sample.int(sum(values == code, na.rm = TRUE), 3)))
    plain <- lapply(1:3, function(code) which(values == code)[ranks[[code]]])
    for (rows in c(1, 4, 11)) {
      picked <- with_mocked_bindings(pick_cells(map[[1]], 1:3, ranks), class_blocks = row_blocks(rows),
                                     .package = "Zembrik")
      expect_equal(picked, plain)
    }
  }
})

test_that("points come as sf on request, and the choices are checked", {
  skip_if_not_installed("terra")
  map <- class_raster(cbind(c(1, 2, 3, 3), c(2, 2, 3, 3)), 2, 2)
  expect_error(sample_design(map, n = 2, minimum = 1), class = "zembrik_error_argument")  # two layers
  second <- sample_design(map, n = 2, minimum = 1, layer = "2020-01-01", seed = 1)
  expect_setequal(as.data.frame(second$points)$predicted, c("forest", "water"))
  expect_error(sample_design(map, layer = 1), class = "zembrik_error_argument")            # no users
  expect_error(sample_design(map, n = 2, layer = 1, as = "sp"), class = "zembrik_error_argument")
  expect_error(sample_design(map, n = 2, layer = 1, seed = 1.5), class = "zembrik_error_argument")
  expect_error(sample_design(map, layer = 1, allocation = c(crop = 5)), class = "zembrik_error_argument")
  skip_if_not_installed("sf")
  design <- sample_design(map, n = 3, minimum = 1, layer = 1, seed = 1, as = "sf")
  expect_s3_class(design$points, "sf")
  expect_identical(names(design$points)[1:4], c("id", "stratum", "predicted", "cell"))
  expect_true(sf::st_crs(design$points) == sf::st_crs(terra::crs(map)))
})
