# Sample series of one bell-shaped season each, without noise, every 4
# days of a year from `start`, each moved by a known number of days.
shifted_samples <- function(shifts, peak = 150, width = 30, label = "crop",
                            start = as.Date("2015-08-01")) {
  date <- seq(start, start + 364, by = 4)
  t <- as.numeric(date - start)
  do.call(rbind, lapply(seq_along(shifts), function(i) {
    data.frame(id = sprintf("%s_%02d", label, i), class = label, date = date,
               ndvi = 0.2 + 0.6 * exp(-((t - peak - shifts[i]) / width)^2))
  }))
}

test_that("each sample series is moved to where it fits its pattern best", {
  cases <- list(
    "even spread" = c(-12, -6, 0, 6, 12),
    "one side" = c(0, 0, 0, 10, 20),
    "all together" = c(5, 5, 5, 5)
  )
  for (name in names(cases)) {
    shifts <- cases[[name]]
    # Within one calendar year, so that days of the cycle are days of the year.
    s <- Zembrik:::samples_table(shifted_samples(shifts, start = as.Date("2015-01-01")), NULL,
                                 "id", "class", "test")
    curves <- matrix(0.2 + 0.6 * exp(-((0:365 - 150) / 30)^2), ncol = 1)
    # A series moved later by d days fits the curves moved back by d; the
    # shifts are counted from their median.
    expected <- -(shifts - stats::median(shifts))
    expect_equal(Zembrik:::sample_shifts(s, curves, from = 1), expected, info = name)
  }
})

test_that("the shifts of many series at once are those of one series and one shift at a time", {
  # The plain way: each series, each shift, the mean squared difference.
  plain_shifts <- function(s, curves, from) {
    ids <- unique(s$id)
    series <- match(s$id, ids)
    offset <- round((day_of_year(s$day) - from) %% 366)
    shifts <- c(0L, rbind(-seq_len(60), seq_len(60)))
    found <- vapply(seq_along(ids), function(i) {
      rows <- which(series == i)
      values <- s$values[rows, , drop = FALSE]
      cost <- vapply(shifts, function(shift) {
        at <- (offset[rows] + shift) %% 366 + 1
        mean((values - curves[at, , drop = FALSE])^2, na.rm = TRUE)
      }, numeric(1))
      if (all(is.nan(cost))) NA_real_ else shifts[which.min(cost)]
    }, numeric(1))
    found - stats::median(found, na.rm = TRUE)
  }
  set.seed(3)
  for (trial in 1:60) {
    count <- sample(1:30, 1)
    attributes <- sample(1:3, 1)
    id <- sample(rep(sprintf("s%d", seq_len(count)), each = sample(1:12, 1)))
    day <- 16000 + sample(0:800, length(id), replace = TRUE)
    values <- matrix(stats::runif(length(id) * attributes), ncol = attributes)
    values[stats::runif(length(values)) < 0.3] <- NA
    # A series without any value, and curves of rounded values, whose
    # costs tie exactly at several shifts.
    if (trial %% 5 == 0) values[id == "s1", ] <- NA
    curves <- matrix(sin(outer(0:365, seq_len(attributes)) / 40) + stats::rnorm(366 * attributes, sd = 0.01),
                     366, attributes)
    if (trial %% 3 == 0) curves[] <- round(curves, 1)
    s <- list(id = id, day = day, values = values)
    from <- sample(1:366, 1)
    expect_identical(Zembrik:::sample_shifts(s, curves, from), plain_shifts(s, curves, from),
                     info = sprintf("trial %d", trial))
  }
})

test_that("the time weight is 0.05 at the samples' spread and 0.5 at twice the spread", {
  cases <- data.frame(
    name = c("spread of 20 days", "one series far off", "spread below half the step"),
    spread = c(20, 30, 8))
  shifts <- list(c(-20, -10, 0, 10, 20, -20, -10, 0, 10, 20),
                 c(rep(0, 9), 30, 30),
                 c(-2, 0, 2))
  for (i in seq_len(nrow(cases))) {
    w <- Zembrik:::timing_time_weight(shifts[[i]], step = 16)
    spread <- if (cases$name[i] == "one series far off") unname(stats::quantile(abs(shifts[[i]]), 0.9))
              else cases$spread[i]
    expect_equal(w$spread, spread, info = cases$name[i])
    expect_equal(w$midpoint, 2 * spread, info = cases$name[i])
    weight <- function(days) 1 / (1 + exp(-w$steepness * (days - w$midpoint)))
    expect_equal(weight(spread), 0.05, info = cases$name[i])
  }
  expect_null(Zembrik:::timing_time_weight(c(NA, NA), step = 16))
})

test_that("build_patterns() records the time weight of its samples, and the classification takes it", {
  samples <- rbind(shifted_samples(c(-10, -5, 0, 5, 10), peak = 120, label = "early"),
                   shifted_samples(c(-10, -5, 0, 5, 10), peak = 200, label = "late"))
  patterns <- build_patterns(samples, step = 8)
  w <- attr(patterns, "time_weight")
  # Each class's series shifted by 10 days at most: the 90th percentile of
  # the sizes of -10, -5, 0, 5, 10 twice over is 10.
  expect_equal(w$spread, 10, tolerance = 0.5)
  expect_equal(w$midpoint, 2 * w$spread)
  # Kept by `[`; a table without ids has no spread to show.
  expect_identical(attr(patterns["late"], "time_weight"), w)
  expect_null(attr(build_patterns(samples[-1], step = 8), "time_weight"))

  series <- shifted_samples(c(8, -30), peak = 120)
  series <- data.frame(date = c(series$date[series$id == "crop_01"],
                                series$date[series$id == "crop_02"] + 365),
                       ndvi = series$ndvi)
  breaks <- as.Date(c("2015-08-01", "2016-08-01", "2017-08-01"))
  for (mode in c("match", "interval")) {
    derived <- classify_series(series, patterns, breaks, mode = mode)
    explicit <- classify_series(series, patterns, breaks, mode = mode,
                                steepness = w$steepness, midpoint = w$midpoint)
    expect_identical(derived$intervals, explicit$intervals, info = mode)
    # Given values win; patterns without a record take 0.1 and 50.
    fixed <- classify_series(series, patterns, breaks, mode = mode, steepness = 0.1, midpoint = 50)
    plain <- classify_series(series, lapply(patterns, identity), breaks, mode = mode)
    expect_identical(plain$intervals, fixed$intervals, info = mode)
    expect_false(identical(fixed$intervals$distance, derived$intervals$distance), info = mode)
    half <- classify_series(series, patterns, breaks, mode = mode, midpoint = 50)
    expect_identical(half$intervals,
                     classify_series(series, patterns, breaks, mode = mode, steepness = w$steepness,
                                     midpoint = 50)$intervals, info = mode)
  }
  # The same through a classifier and through classify_map().
  classifier <- train_classifier(samples, classification_method(step = 8))
  expect_identical(classify_series(series, classifier, breaks)$intervals,
                   classify_series(series, patterns, breaks)$intervals)
  values <- array(series$ndvi, c(1, nrow(series), 1), dimnames = list(NULL, NULL, "ndvi"))
  expect_identical(classify_map(values, patterns, breaks, dates = series$date)$distance,
                   classify_map(values, patterns, breaks, dates = series$date,
                                steepness = w$steepness, midpoint = w$midpoint)$distance)
})

test_that("a method says where its time weight comes from", {
  cases <- list(
    list(classification_method(), "time weight from the samples"),
    list(classification_method(steepness = 0.2), "steepness 0.2, midpoint from the samples"),
    list(classification_method(midpoint = 30, steepness = 0.1), "steepness 0.1, midpoint 30"),
    list(classification_method("samples", "interval"), "steepness 0.1, midpoint 50")
  )
  for (case in cases) expect_match(Zembrik:::method_label(case[[1]]), case[[2]], fixed = TRUE)
  expect_null(classification_method()$steepness)
  expect_snapshot(error = TRUE, classification_method(midpoint = -1))
})
