# The scale check: series on another scale than the pattern, and values too
# large for single-precision local costs.

check_scale <- function(p, s, ...) Zembrik:::check_scale(p, s, "align_pattern", ...)
scale_mismatch <- function(p, s) Zembrik:::scale_mismatch(p, s)

scale_pattern <- function() {
  cbind(ndvi = c(0.21, 0.55, 0.83, 0.34), evi = c(0.12, 0.31, 0.52, 0.2))
}
scale_series <- function() {
  set.seed(11)
  cbind(ndvi = runif(40, 0.1, 0.9), evi = runif(40, 0.05, 0.6))
}

# The warnings a call gives, as messages.
warnings_of <- function(expr) {
  found <- character(0)
  withCallingHandlers(expr, warning = function(w) {
    found <<- c(found, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  found
}

test_that("scaled integers and percent warn once, naming the attributes and both medians", {
  p <- scale_pattern()
  s <- scale_series()
  modis <- round(s * 10000)
  expect_snapshot(check_scale(p, modis))
  found <- warnings_of(check_scale(p, modis))
  expect_length(found, 1L)
  for (name in colnames(p)) {
    expect_match(found, sprintf("`%s` has a median absolute value of %s in the pattern and %s", name,
                                format(median(p[, name]), digits = 3),
                                format(median(modis[, name]), digits = 3)), fixed = TRUE)
  }
  # Percent in one attribute: only that one is named.
  percent <- s
  percent[, "evi"] <- percent[, "evi"] * 100
  found <- warnings_of(mismatch <- check_scale(p, percent))
  expect_length(found, 1L)
  expect_match(found, "`evi`.*the series about 100 times larger")
  expect_no_match(found, "`ndvi`")
  expect_equal(mismatch, data.frame(attribute = "evi", pattern_median = median(p[, "evi"]),
                                    series_median = median(percent[, "evi"])))
  # A pattern built from scaled integers, against a series on 0 to 1.
  expect_match(warnings_of(check_scale(p * 10000, s)), "the pattern about 10,000 times larger")
})

test_that("series on the pattern's scale pass silently", {
  p <- scale_pattern()
  s <- scale_series()
  expect_silent(check_scale(p, s))
  expect_invisible(check_scale(p, s))
  none <- check_scale(p, s)
  expect_identical(nrow(none), 0L)
  expect_identical(names(none), c("attribute", "pattern_median", "series_median"))
  expect_identical(Zembrik:::scale_hint(none), "")
  # Attributes are matched by name, whatever their order in the series.
  expect_silent(check_scale(p, s[, c("evi", "ndvi")]))
})

test_that("a tenfold difference of medians either way is the threshold", {
  cases <- data.frame(
    factor = c(9.99, 10, 1000, 0.1001, 0.1, 1e-4, -10),
    warns = c(FALSE, TRUE, TRUE, FALSE, TRUE, TRUE, TRUE)
  )
  p <- cbind(ndvi = c(0.5, 0.5, 0.5))
  for (i in seq_len(nrow(cases))) {
    found <- scale_mismatch(p, p * cases$factor[i])
    expect_identical(nrow(found) == 1L, cases$warns[i], info = cases$factor[i])
  }
})

test_that("zeros and missing values neither hide nor invent a scale", {
  p <- scale_pattern()
  s <- scale_series()
  clouded <- round(s * 10000)
  clouded[c(1, 5, 9, 20:35), ] <- NA
  mostly_zero <- s
  mostly_zero[1:30, "ndvi"] <- 0
  water <- cbind(ndvi = c(-0.3, -0.1, 0.2, 0), evi = p[, "evi"])
  cases <- list(
    # Zeros carry no scale: medians of the values other than zero.
    "series mostly zero, same scale" = list(p, mostly_zero, character(0)),
    "series mostly zero, scaled" = list(p, mostly_zero * 10000, c("ndvi", "evi")),
    "pattern zero throughout" = list(replace(p, 1:4, 0), s * 10000, "evi"),
    "series zero throughout" = list(p, replace(s * 10000, 1:40, 0), "evi"),
    "clouded and scaled" = list(p, clouded, c("ndvi", "evi")),
    "series missing throughout" = list(p, replace(s * 10000, 1:40, NA), "evi"),
    "negative values, by magnitude" = list(water, cbind(ndvi = -0.6, evi = 0.3), character(0)),
    "negative and scaled" = list(water, cbind(ndvi = -600, evi = 0.3), "ndvi")
  )
  for (name in names(cases)) {
    found <- scale_mismatch(cases[[name]][[1]], cases[[name]][[2]])
    expect_identical(found$attribute, cases[[name]][[3]], info = name)
    expect_false(anyNA(found), info = name)
  }
  expect_equal(scale_mismatch(p, clouded)$series_median,
               c(median(clouded[, "ndvi"], na.rm = TRUE), median(clouded[, "evi"], na.rm = TRUE)))
})

test_that("values too large for single-precision costs are an error that says to rescale", {
  p <- scale_pattern()
  s <- scale_series()
  huge <- s
  huge[3, "evi"] <- 1e20
  # The error comes alone: no scale warning before it.
  expect_snapshot(error = TRUE, {
    check_scale(p, huge)
    check_scale(p * 1e20, s * 1e20)
    check_scale(replace(p, 1, -2e15), s)
  })
  expect_error(check_scale(p, replace(s, 1, 1.01e15)), "`ndvi` reaches 1.01e\\+15 in the series")
  expect_silent(check_scale(p * 1e15, s * 1e15))
  expect_silent(check_scale(p, s, heaviest = 1e6))
  # Heavy step weights lower the bound: the worst-case cumulative cost,
  # lengths times weight times the largest local cost, must stay below the
  # largest single-precision value.
  heaviest <- 1e33
  bound <- (3.4028234663852886e38 / ((nrow(p) + nrow(s)) * heaviest) - 1) / (2 * sqrt(2))
  expect_silent(check_scale(p * 1000, s * 1000, heaviest = heaviest))
  expect_error(check_scale(p * 1000, replace(s * 1000, 1, bound * 1.01), heaviest = heaviest),
               "`ndvi` reaches")
  expect_silent(check_scale(p * 1000, replace(s * 1000, 1, bound * 0.99), heaviest = heaviest))
})

# ---- The scale check of a classification -----------------------------------

test_that("series stored as integers stop a classification in every entry point, with the factor and the remedy", {
  patterns <- build_patterns(crop_samples)
  years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")
  stored <- transform(crop_series, ndvi = round(ndvi * 1e4), evi = round(evi * 1e4))
  array <- array(as.matrix(stored[c("ndvi", "evi")]), c(1, nrow(stored), 2),
                 dimnames = list(NULL, NULL, c("ndvi", "evi")))
  classifier <- train_classifier(crop_samples, classification_method())
  calls <- list(
    classify_series = list(quote(classify_series(stored, patterns, years)), "series"),
    classify_map = list(quote(classify_map(cbind(id = 1, stored), patterns, years)), "x"),
    "classify_map, array" = list(quote(classify_map(array, patterns, years, dates = stored$date)), "x"),
    predict = list(quote(predict(classifier, cbind(id = 1, stored), years)), "newdata")
  )
  for (name in names(calls)) {
    fn <- sub(",.*", "", name)
    # Not a map of one class with a warning: no map at all.
    e <- expect_error(eval(calls[[name]][[1]]), class = "zembrik_error_scale")
    expect_s3_class(e, "zembrik_error_input")
    expect_identical(e$argument, calls[[name]][[2]], info = name)
    expect_identical(e$mismatch$attribute, c("ndvi", "evi"), info = name)
    expect_identical(e$factor, c(1e4, 1e4), info = name)
    expect_match(conditionMessage(e), paste0("^", fn, "\\(\\): the series and the patterns are on different scales"),
                 info = name)
    for (part in c("the series about 10,000 times larger", sprintf("mask_quality(%s, scale = 1e-04)", e$argument),
                   "terra::scoff()", "dividing the values by 10,000", "scale_check = \"warn\"")) {
      expect_match(conditionMessage(e), part, fixed = TRUE, info = paste(name, part))
    }
  }
  expect_snapshot(classify_series(stored, patterns, years), error = TRUE)
  # Put on the patterns' scale as the message says, the series is the bundled one.
  expect_identical(classify_series(mask_quality(stored, scale = 1e-04), patterns, years)$intervals$class,
                   classify_series(crop_series, patterns, years)$intervals$class)
})

test_that("two orders of magnitude are an error, a nearer miss a warning, and scale_check says otherwise", {
  patterns <- list(crop = data.frame(date = as.Date("2001-01-01") + 16 * (0:22),
                                     v = 0.3 + 0.5 * sin(pi * (0:22) / 22)))
  breaks <- as.Date(c("2015-01-01", "2016-01-01"))
  series <- patterns$crop
  series$date <- series$date + 365 * 14 + 3
  # The ratio of the medians against the threshold of 10^1.5 (a scale
  # factor of 100 or more): just below and at it, and the near misses
  # around the tenfold warning.
  cases <- data.frame(
    ratio = c(10^1.5 * 1.001, 10^1.5 * 0.999, 100, 1e4, 1 / (10^1.5 * 1.001), 1 / (10^1.5 * 0.999), 10, 9.9, 1),
    error = c(TRUE, FALSE, TRUE, TRUE, TRUE, FALSE, FALSE, FALSE, FALSE),
    warning = c(FALSE, TRUE, FALSE, FALSE, FALSE, TRUE, TRUE, FALSE, FALSE)
  )
  outcome <- function(expr) {
    warned <- FALSE
    failed <- tryCatch(withCallingHandlers({
      expr
      FALSE
    }, zembrik_warning_scale = function(w) {
      warned <<- TRUE
      invokeRestart("muffleWarning")
    }, zembrik_warning = function(w) invokeRestart("muffleWarning")),
    zembrik_error_scale = function(e) TRUE)
    c(error = failed, warning = warned)
  }
  for (i in seq_len(nrow(cases))) {
    scaled <- transform(series, v = v * cases$ratio[i])
    info <- format(cases$ratio[i])
    for (mode in c("match", "interval")) {
      got <- outcome(classify_series(scaled, patterns, breaks, mode = mode))
      expect_identical(unname(got), c(cases$error[i], cases$warning[i]), info = paste(info, mode))
    }
    # "warn" only warns, "none" says nothing of the scale, and both classify.
    expect_identical(unname(outcome(classify_map(cbind(id = 1, scaled), patterns, breaks, scale_check = "warn"))),
                     c(FALSE, cases$error[i] || cases$warning[i]), info = info)
    expect_identical(unname(outcome(classify_map(cbind(id = 1, scaled), patterns, breaks, scale_check = "none"))),
                     c(FALSE, FALSE), info = info)
  }
  # The patterns off the series' scale: the remedy is theirs.
  e <- expect_error(classify_series(transform(series, v = v / 1000), patterns, breaks), class = "zembrik_error_scale")
  expect_match(conditionMessage(e), "(the patterns about 1,000 times larger)", fixed = TRUE)
  expect_match(conditionMessage(e), "build the patterns from samples on the series' scale", fixed = TRUE)
  expect_no_match(conditionMessage(e), "mask_quality")
  expect_error(classify_series(series, patterns, breaks, scale_check = "maybe"),
               "`scale_check` must be one of \"error\", \"warn\", \"none\"", class = "zembrik_error_argument")
})

test_that("a raster on another scale stops before any tile, and terra's scale puts it right", {
  skip_if_not_installed("terra")
  patterns <- build_patterns(crop_samples)
  years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")
  values <- stack_values()
  stack <- as_file_stack(values * 1e4)
  ran <- 0
  run_tasks <- Zembrik:::run_tasks
  counting <- function(count, ...) {
    ran <<- ran + count
    run_tasks(count, ...)
  }
  e <- with_mocked_bindings(expect_error(classify_map(stack, patterns, years), class = "zembrik_error_scale"),
                            run_tasks = counting, .package = "Zembrik")
  expect_identical(ran, 0)
  expect_match(conditionMessage(e), "mask_quality(x, scale = 1e-04)", fixed = TRUE)
  scaled <- lapply(stats::setNames(nm = names(stack)), function(a) {
    r <- stack[[a]]
    terra::scoff(r) <- cbind(rep(1e-4, terra::nlyr(r)), 0)
    r
  })
  map <- suppressWarnings(classify_map(terra::sds(scaled), patterns, years))
  want <- suppressWarnings(classify_map(as_stack(values), patterns, years))
  expect_equal(terra::values(map), terra::values(want))
})
