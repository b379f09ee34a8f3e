# The maps of a new user, call after call without hand work between them:
# labelled points with their seasons, a forest trained on their samples, a
# map with a support layer in files, its areas and an area-adjusted
# accuracy from a sample drawn on the map.

skip_if_not_installed("terra")

test_that("points with seasons lead to a map with support, its areas and its accuracy", {
  values <- stack_values()
  stack <- as_stack(values)
  years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")
  # Every pixel holds the example pixel's crops; twelve of them labelled in
  # 2016 and 2017, one field per row of the image.
  cells <- c(12, 15, 18, 33, 36, 39, 64, 67, 73, 95, 98, 104)
  xy <- terra::xyFromCell(stack[["ndvi"]], cells)
  points <- do.call(rbind, lapply(2:3, function(year) {
    data.frame(xy, class = as.character(crop_truth$class[year]), field = (cells - 1) %/% 10,
               start = crop_truth$start_date[year], end = crop_truth$end_date[year] - 1)
  }))
  samples <- extract_samples(stack, points, season = c("start", "end"))
  expect_setequal(format(samples$date, "%Y"), c("2016", "2017"))
  forest <- train_classifier(samples, classification_method("samples", "interval", decision = "forest"),
                             group = "field")
  folder <- file.path(tempdir(), "zembrik-workflow")
  unlink(folder, recursive = TRUE)
  dir.create(folder)
  map <- suppressWarnings(classify_map(stack, forest, years, filename = file.path(folder, "crops.tif"),
                                       layers = c("class", "distance", "support")),
                          classes = "zembrik_warning_unclassified")
  expect_identical(basename(terra::sources(map)), c("crops.tif", "crops_distance.tif", "crops_support.tif"))
  # The support is the forest's, as for the same series in an array.
  from_array <- suppressWarnings(classify_map(values, forest, years, dates = crop_series$date))
  support <- terra::values(map[[grep("^support_", names(map))]])
  support[is.nan(support)] <- NA
  expect_equal(unname(support), unname(from_array$support), tolerance = 1e-7)
  expect_true(all(support > 1 / 3 & support <= 1, na.rm = TRUE))
  areas <- mapped_areas(map)
  expect_identical(sum(areas[["2019"]]$cells), terra::ncell(map))
  design <- sample_design(map, layer = "2019", n = 30, minimum = 5, seed = 1)
  expect_equal(nrow(design$points), 30)
  # The checked labels: the example pixel's crop of 2019.
  reference <- rep(as.character(crop_truth$class[5]), nrow(design$points))
  accuracy <- assess_accuracy(design$points$predicted, reference, areas = areas[["2019"]])
  expect_identical(accuracy$design, "stratified")
  expect_equal(sum(accuracy$area$estimate), sum(areas[["2019"]]$area[!is.na(areas[["2019"]]$class)]))
})
