test_that("patterns are the samples smoothed over one cycle", {
  soy <- crop_samples[crop_samples$class == "soybean", ]
  p <- build_pattern(soy, step = 16)
  expect_named(p, c("date", "ndvi", "evi"))
  expect_identical(nrow(p), length(seq(0, 365, by = 16)))
  expect_identical(p$date[1], as.Date("2000-01-01"))
  # The soybean curve peaks in March.
  expect_identical(format(p$date[which.max(p$ndvi)], "%m"), "03")
  later <- build_pattern(soy, step = 10, from = 200, year = 2010, attributes = "ndvi")
  expect_named(later, c("date", "ndvi"))
  expect_identical(later$date[1], as.Date("2010-01-01") + 199)
  all <- build_patterns(crop_samples)
  expect_named(all, c("soybean", "maize", "cotton"))
  expect_identical(all$soybean, p)
})

test_that("build_pattern and build_patterns refuse bad arguments", {
  soy <- crop_samples[crop_samples$class == "soybean", ]
  bad <- list(
    "not a frame" = quote(build_pattern(as.matrix(soy))),
    "no date" = quote(build_pattern(soy[c("ndvi", "evi")])),
    "too few days" = quote(build_pattern(soy[1:3, ])),
    "step 0" = quote(build_pattern(soy, step = 0)),
    "step 200" = quote(build_pattern(soy, step = 200)),
    "from 400" = quote(build_pattern(soy, from = 400)),
    "unknown attribute" = quote(build_pattern(soy, attributes = "lai")),
    "text attribute" = quote(build_pattern(soy, attributes = "class")),
    "by unknown" = quote(build_patterns(crop_samples, by = "crop")),
    "by NA labels" = quote(build_patterns(replace(crop_samples, "class", list(NA))))
  )
  expect_snapshot(print_errors(bad))
  expect_all_fail_cleanly(bad, "soy")
})
