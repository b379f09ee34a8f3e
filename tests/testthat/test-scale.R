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
