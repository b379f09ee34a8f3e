# A scheduler's plan, as users who outgrow one machine run it: the
# batchtools back end of future, here with its local scheduler.

test_that("future.batchtools gives what the sequential plan gives", {
  skip_on_cran()
  skip_if_not_installed("terra")
  skip_if_not_installed("future.batchtools")
  values <- stack_values()
  patterns <- build_patterns(crop_samples)
  years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")
  stack <- as_file_stack(values)
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  sequential <- suppressWarnings(classify_map(stack, patterns, years, layers = c("class", "distance", "reason")))
  # The jobs run in R processes of their own, which find the package
  # through R_LIBS.
  libs <- Sys.getenv("R_LIBS")
  Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
  on.exit(Sys.setenv(R_LIBS = libs), add = TRUE)
  # batchtools keeps its registries in the folder of future.cache.path.
  cache <- options(future.cache.path = file.path(tempdir(), "zembrik-batchtools"))
  on.exit(options(cache), add = TRUE)
  future::plan(future.batchtools::batchtools_local)
  output <- file.path(tempdir(), "zembrik-batchtools.tif")
  batch <- suppressWarnings(classify_map(stack, patterns, years, filename = output, overwrite = TRUE,
                                         layers = c("class", "distance", "reason")))
  expect_identical(terra::values(batch), terra::values(sequential))
  expect_identical(terra::levels(batch), terra::levels(sequential))
})
