test_that("every sample series becomes a pattern of its own, named by its class", {
  patterns <- sample_patterns(crop_samples)
  expect_s3_class(patterns, "zembrik_patterns")
  expect_identical(as.vector(table(names(patterns))[c("soybean", "maize", "cotton")]), c(12L, 12L, 12L))
  first <- crop_samples[crop_samples$id == crop_samples$id[1], ]
  first <- first[stats::complete.cases(first[c("ndvi", "evi")]), ]
  expect_identical(patterns[[1]]$date, first$date)
  expect_identical(patterns[[1]]$ndvi, first$ndvi)
  few <- sample_patterns(crop_samples, representatives = 2)
  expect_identical(as.vector(table(names(few))), c(2L, 2L, 2L))
  expect_true(all(vapply(few, function(p) any(vapply(patterns, identical, NA, p)), NA)))
})

test_that("a classifier classifies as its patterns do with its method's settings", {
  method <- classification_method("samples", mode = "interval", k = 3, steepness = 0.2)
  classifier <- train_classifier(crop_samples, method)
  years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")
  direct <- classify_series(crop_series, sample_patterns(crop_samples), years, mode = "interval",
                            k = 3, steepness = 0.2)
  expect_identical(classify_series(crop_series, classifier, years)$intervals, direct$intervals)
  # An argument given explicitly wins over the method's.
  one_vote <- classify_series(crop_series, classifier, years, k = 1)
  expect_identical(one_vote$intervals,
                   classify_series(crop_series, sample_patterns(crop_samples), years,
                                   mode = "interval", steepness = 0.2)$intervals)
  expect_identical(classify_series(crop_series, classifier, years)$intervals$class, crop_truth$class)
})

test_that("cross-validation holds out whole sample series, by folds or by groups", {
  samples <- crop_samples
  samples$site <- paste0("site", as.integer(factor(samples$id)) %% 4)
  set.seed(99)
  seed_before <- .Random.seed
  cv <- cross_validate(samples, folds = 3, seed = 5)
  expect_identical(.Random.seed, seed_before)
  p <- cv$predictions
  expect_identical(sort(p$id), sort(unique(samples$id)))
  expect_true(all(table(p$fold) >= 11))
  # The pooled table is the assessment of all held-out predictions at once.
  expect_identical(cv$accuracy$counts, assess_accuracy(p$predicted, p$reference)$counts)
  expect_identical(cv$accuracy$overall$estimate, 1)
  by_site <- cross_validate(samples, group = "site")
  site_of <- samples$site[match(by_site$predictions$id, samples$id)]
  expect_true(all(tapply(by_site$predictions$fold, site_of, function(f) length(unique(f))) == 1))
  expect_identical(length(by_site$folds), 4L)
  expect_identical(cross_validate(samples, folds = 3, seed = 5)$predictions, p)
})

test_that("the method chosen is the one of highest cross-validated accuracy", {
  useless <- classification_method(max_distance = 0)
  chosen <- select_method(crop_samples, list(useless, classification_method("samples", "interval")),
                          folds = 3)
  expect_identical(chosen$candidates$chosen, c(FALSE, TRUE))
  expect_identical(chosen$candidates$accuracy[1], 0)
  classifier <- train_classifier(crop_samples, list(useless, classification_method()), folds = 3)
  expect_identical(classifier$method$max_distance, Inf)
  expect_false(is.null(classifier$selection))
})

test_that("methods and cross-validations refuse bad arguments", {
  bad <- list(
    "unknown source" = quote(classification_method("pixels")),
    "unknown mode" = quote(classification_method(mode = "nearest")),
    "k of 0" = quote(classification_method(k = 0)),
    "negative largest distance" = quote(classification_method(max_distance = -1)),
    "method not a method" = quote(cross_validate(crop_samples, method = list())),
    "one fold" = quote(cross_validate(crop_samples, folds = 1)),
    "more folds than series" = quote(cross_validate(crop_samples, folds = 100)),
    "unknown group" = quote(cross_validate(crop_samples, group = "site")),
    "one group" = quote(cross_validate(cbind(crop_samples, site = "a"), group = "site")),
    "no candidates" = quote(select_method(crop_samples, list()))
  )
  expect_snapshot(print_errors(bad))
})
