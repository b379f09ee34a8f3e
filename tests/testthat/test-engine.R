# One engine for every input form: the rules that each form once applied
# in its own way, each shown where it used to go wrong.

patterns <- build_patterns(crop_samples)
years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")

season <- function(n) 0.3 + 0.5 * sin(pi * (0:(n - 1)) / (n - 1))^2

test_that("a date-time counts as its calendar date in its own zone, in every input form", {
  crop <- list(crop = data.frame(date = as.Date("2020-01-01") + 16 * (0:22), ndvi = season(23)))
  breaks <- as.Date(c("2020-01-01", "2021-01-01", "2022-01-01"))
  for (zone in c("America/Sao_Paulo", "Australia/Sydney", "UTC")) {
    clock <- if (zone == "Australia/Sydney") "2020-01-01 00:00" else "2020-01-01 22:30"
    times <- as.POSIXct(clock, tz = zone) + 86400 * 16 * (0:45)
    dates <- as.Date(format(times, "%Y-%m-%d"))
    ndvi <- season(46)
    want <- classify_series(data.frame(date = dates, ndvi = ndvi), crop, breaks)$intervals
    one <- classify_series(data.frame(date = times, ndvi = ndvi), crop, breaks)$intervals
    table <- classify_map(data.frame(id = "a", date = times, ndvi = ndvi), crop, breaks)
    array <- classify_map(matrix(ndvi, 1L), crop, breaks, dates = times)
    for (got in list(one$distance, table$distance, as.vector(array$distance))) {
      expect_identical(got, want$distance, info = zone)
    }
    # Breaks as date-times follow the same rule.
    at_breaks <- classify_series(data.frame(date = dates, ndvi = ndvi), crop,
                                 as.POSIXct(format(breaks), tz = zone) + 3600 * 23)
    expect_identical(at_breaks$intervals$distance, want$distance, info = zone)
  }
})

test_that("interval mode counts only paths from an interval's first observation to its last", {
  doy <- function(y, d) as.Date(sprintf("%d-01-01", y)) + d - 1
  series <- data.frame(date = doy(2015, c(10, 200, 300)), v = 0.5)
  two <- list(far = data.frame(date = doy(2001, c(100, 110, 300)), v = 0.9),
              near = data.frame(date = doy(2001, c(10, 200, 300)), v = 0.7))
  year <- as.Date(c("2015-01-01", "2016-01-01"))
  # Every way to the last cell of "far" is masked by the window. (Three
  # observations are too few by default: this is about the paths.)
  result <- classify_series(series, two, year, mode = "interval", window = TRUE, midpoint = 40,
                            min_observations = 1)
  expect_identical(as.character(result$intervals$class), "near")
  expect_identical(unname(result$distances[1L, "far"]), Inf)
  alone <- suppressWarnings(classify_series(series, two["far"], year, mode = "interval",
                                            window = TRUE, midpoint = 40, min_observations = 1))
  expect_identical(alone$intervals$reason, "no alignment")
  expect_warning(classify_map(data.frame(id = 1, series), two["far"], year, mode = "interval",
                              window = TRUE, midpoint = 40, min_observations = 1),
                 class = "zembrik_warning_unclassified")

  # An outlier first observation: the cheapest path would skip it by a step
  # from the leading row, which pairs nothing with it.
  values <- as.matrix(crop_series[c("ndvi", "evi")])
  values[1L, ] <- c(0.95, 0.05)
  outlier <- data.frame(date = crop_series$date, values)
  for (steepness in c(0, 0.1)) {
    got <- classify_series(outlier, patterns, years, mode = "interval", steepness = steepness,
                           midpoint = 50)$intervals
    want <- reference_classify(outlier, patterns, years, mode = "interval", steepness = steepness,
                               midpoint = 50)
    expect_identical(got$distance, want$distance, info = steepness)
    expect_identical(as.character(got$class), want$class, info = steepness)
  }
})

test_that("random small cases in interval mode, with and without the time window, agree with the reference", {
  set.seed(11)
  breaks <- as.Date(c("2015-01-01", "2016-01-01", "2017-01-01"))
  for (case in seq_len(min(40L, 4 * reference_series_limit()))) {
    n <- sample(2:5, 1)
    # Values of one decimal make ties between paths and between patterns.
    digits <- if (case %% 3 == 0) 1 else 2
    two <- lapply(1:2, function(i) data.frame(date = as.Date("2001-01-01") + sort(sample(0:364, n)),
                                               v = round(stats::runif(n), digits)))
    names(two) <- c("a", "b")
    # Several series in one call: without the window they align in one
    # chain, each segment whole.
    series <- lapply(1:3, function(i) {
      m <- sample(1:8, 1)
      data.frame(id = i, date = as.Date("2015-01-01") + sort(sample(0:729, m)),
                 v = round(stats::runif(m), digits))
    })
    window <- case %% 4 < 2
    midpoint <- sample(c(20, 60, 120), 1)
    steps <- if (case %% 2 == 0) symmetric1 else symmetric2
    # Segments of one to eight observations, every one aligned (every
    # third case with the default minimum, which leaves out those of fewer
    # than four).
    least <- if (case %% 3 == 1) NULL else 1L
    got <- suppressWarnings(classify_map(do.call(rbind, series), two, breaks, mode = "interval",
                                         window = window, midpoint = midpoint, steepness = 0.1,
                                         steps = steps, min_observations = least))
    for (i in seq_along(series)) {
      want <- reference_classify(series[[i]][c("date", "v")], two, breaks, mode = "interval",
                                 window = window, midpoint = midpoint, steepness = 0.1, steps = steps,
                                 min_observations = least)
      mine <- got$id == i
      expect_identical(as.character(got$class[mine]), want$class, info = c(case, i))
      expect_identical(got$distance[mine], want$distance, info = c(case, i))
      expect_identical(got$reason[mine], want$reason, info = c(case, i))
    }
  }
})

test_that("an attribute held as text is an error, never a column left out", {
  soy <- patterns$soybean
  long <- cbind(id = "a", crop_series)
  cases <- list(
    "pattern" = quote(align_pattern(transform(soy, ndvi = as.character(ndvi)), crop_series)),
    "series" = quote(align_pattern(soy, transform(crop_series, ndvi = as.character(ndvi)))),
    "patterns" = quote(classify_series(crop_series, list(a = soy, b = transform(soy, ndvi = as.character(ndvi))),
                                       years)),
    "table, text" = quote(classify_map(transform(long, evi = as.character(evi)), patterns, years)),
    "table, factor" = quote(classify_map(transform(long, evi = factor(evi)), patterns, years))
  )
  for (name in names(cases)) {
    expect_error(eval(cases[[name]]), class = "zembrik_error_argument", info = name)
  }
  e <- tryCatch(eval(cases[["series"]]), error = identity)
  expect_match(conditionMessage(e), "`ndvi` is character", fixed = TRUE)
})

test_that("patterns with different attributes are refused alike by every entry point", {
  mixed <- list(a = patterns$soybean, b = patterns$maize[c("date", "ndvi")])
  values <- array(as.matrix(crop_series[c("ndvi", "evi")]), c(1, nrow(crop_series), 2),
                  dimnames = list(NULL, NULL, c("ndvi", "evi")))
  calls <- list(
    quote(classify_series(crop_series, mixed, years)),
    quote(classify_series(crop_series, mixed, years, mode = "interval")),
    quote(classify_map(values, mixed, years, dates = crop_series$date)),
    quote(classify_map(cbind(id = 1, crop_series), mixed, years)))
  for (call in calls) {
    e <- tryCatch(eval(call), error = identity)
    expect_s3_class(e, "zembrik_error_argument")
    expect_identical(e$argument, "patterns")
  }
})

test_that("breaks: years are an error that shows the fix, date-times are dates", {
  e <- tryCatch(classify_series(crop_series, patterns, 2001:2012), error = identity)
  expect_s3_class(e, "zembrik_error_argument")
  expect_match(conditionMessage(e), "as.Date(paste0(2001:2012, \"-01-01\"))", fixed = TRUE)
  values <- array(1, c(1, 3, 1), dimnames = list(NULL, NULL, "ndvi"))
  expect_error(classify_map(values, patterns["soybean"][1], c(2015, 2016), dates = 1:3),
               class = "zembrik_error_argument")
  # Day numbers that are no years stay day numbers.
  expect_no_error(suppressWarnings(classify_series(crop_series, patterns, as.numeric(years))))
})

test_that("an attribute named twice is an error, in arrays and tables", {
  values <- array(as.matrix(crop_series[c("ndvi", "evi", "ndvi")]), c(1, nrow(crop_series), 3),
                  dimnames = list(NULL, NULL, c("ndvi", "evi", "ndvi")))
  expect_error(classify_map(values, patterns, years, dates = crop_series$date),
               class = "zembrik_error_argument")
  long <- cbind(id = 1, crop_series, crop_series["ndvi"])
  expect_error(classify_map(long, patterns, years), class = "zembrik_error_argument")
})

test_that("every value that is aligned is checked, and the error names the series and the date", {
  set.seed(5)
  base <- as.matrix(crop_series[c("ndvi", "evi")])
  values <- array(rep(base, each = 1200) + stats::rnorm(1200 * length(base), sd = 0.02),
                  c(1200, nrow(base), 2), dimnames = list(NULL, NULL, c("ndvi", "evi")))
  values[1100, 30, 2] <- 1e30
  e <- tryCatch(classify_map(values, patterns, years, dates = crop_series$date), error = identity)
  expect_s3_class(e, "zembrik_error_input")
  expect_identical(e$series, "series 1100")
  expect_identical(e$date, crop_series$date[30])
  one <- data.frame(date = crop_series$date, ndvi = values[1100, , 1], evi = values[1100, , 2])
  expect_error(classify_series(one, patterns, years), class = "zembrik_error_input")
  long <- data.frame(id = "px", one)
  e <- tryCatch(classify_map(long, patterns, years), error = identity)
  expect_match(e$series, "px", fixed = TRUE)
})

test_that("repeated dates of a stack are shown as dates", {
  values <- array(1, c(1, 3, 1), dimnames = list(NULL, NULL, "ndvi"))
  dates <- as.Date(c("2015-01-01", "2015-01-01", "2015-02-01"))
  e <- tryCatch(classify_map(values, patterns, years, dates = dates), error = identity)
  expect_s3_class(e, "zembrik_error_argument")
  expect_match(conditionMessage(e), "2015-01-01 more than once", fixed = TRUE)
})

test_that("matches found without a trace begin where a traced path begins, ties included", {
  # With symmetric2, a path's first column is read from the start matrix
  # wherever the first pattern row proves that every path entered it
  # vertically; local costs of 0 (equal values, a weight that rounds to 0
  # in single precision) make diagonal entries tie, and the trace decides.
  set.seed(21)
  dates <- as.Date("2015-01-01") + 16 * (0:40)
  for (case in seq_len(min(30L, 4 * reference_series_limit()))) {
    pattern_rows <- sample(3:6, 1)
    two <- lapply(1:2, function(i) {
      data.frame(date = as.Date("2001-01-01") + 16 * sort(sample(0:22, pattern_rows)),
                 v = sample(c(0, 0.5, 1), pattern_rows, replace = TRUE))
    })
    names(two) <- c("a", "b")
    values <- array(sample(c(0, 0.5, 1, NA), 4 * 41, replace = TRUE, prob = c(3, 3, 3, 1)),
                    c(4, 41, 1), dimnames = list(NULL, NULL, "v"))
    weight <- if (case %% 2 == 0) list(steepness = 1, midpoint = 300) else list(steepness = 0.1, midpoint = 50)
    breaks <- as.Date(c("2015-01-01", "2015-07-01", "2016-01-01", "2016-10-01"))
    result <- suppressWarnings(classify_map(values, two, breaks, dates = dates, overlap = 0.2,
                                            steepness = weight$steepness, midpoint = weight$midpoint))
    expect_same_as_reference(result, values, dates, two, breaks, overlap = 0.2,
                             steepness = weight$steepness, midpoint = weight$midpoint,
                             info = paste("case", case))
  }
})

test_that("segments' values are read between their observations, on days of the year from the first", {
  set.seed(5)
  # Day numbers from 1970-01-01: the second interval begins on day 131 of
  # its year, the third in the next year.
  breaks <- c(0, 130, 400, 1200)
  day <- sort(sample(0:1199, 40))
  values <- list(a = matrix(stats::runif(80), 40, 2), b = matrix(stats::runif(80), 40, 2))
  values$a[c(3, 17), 1] <- NA
  observed <- !is.na(values$a) & !is.na(values$b)
  plan <- list(breaks = breaks, chained = TRUE, separator = 1L)
  day_of <- function(cell, date) day[date]
  layout <- segment_layout(observed, 1:2, day_of, plan)
  for (cycles in 1:2) {
    reading <- list(days = c(1, 8, 41, 200, 365), cycles = cycles)
    got <- segment_values(values, day_of, layout, plan, reading)
    for (s in seq_along(layout$segment_series)) {
      series <- layout$segment_series[s]
      inside <- observed[, series] & findInterval(day, breaks) == layout$segment_interval[s]
      start <- min(day[inside])
      start_of_year <- as.numeric(as.Date(format(as.Date(start, origin = "1970-01-01"), "%Y-01-01")))
      year <- (reading$days - (start - start_of_year + 1)) %% 365
      at <- unlist(lapply(seq_len(cycles) - 1, function(k) year + 365 * k))
      want <- unlist(lapply(values, function(v) {
        stats::approx(day[inside] - start, v[inside, series], xout = at, rule = 2)$y
      }), use.names = FALSE)
      expect_equal(got[s, ], want, info = paste(cycles, s))
    }
  }
})

# ---- Too few observations --------------------------------------------------

# crop_series with the observations of one year cut down to `kept`.
thinned <- function(kept, year = "2017") {
  s <- crop_series
  inside <- which(format(s$date, "%Y") == year)
  s[inside[-seq_len(kept)], c("ndvi", "evi")] <- NA
  s
}

test_that("an interval of one or three observations gets no class in interval mode, every other keeps its own", {
  for (kept in c(1L, 3L)) {
    s <- thinned(kept)
    long <- cbind(id = "px", s)
    array <- array(as.matrix(s[c("ndvi", "evi")]), c(1, nrow(s), 2), dimnames = list(NULL, NULL, c("ndvi", "evi")))
    # What every interval got before there was a minimum.
    all <- classify_series(s, patterns, years, mode = "interval", min_observations = 1)$intervals
    expect_false(is.na(all$class[3L]))
    got <- classify_series(s, patterns, years, mode = "interval")
    info <- sprintf("%d kept", kept)
    expect_identical(got$intervals$reason[3L], "too few observations", info = info)
    expect_identical(got$intervals$distance[3L], NA_real_, info = info)
    expect_identical(unname(got$distances[3L, ]), rep(Inf, 3), info = info)
    for (column in c("class", "distance", "pattern", "reason")) {
      expect_identical(got$intervals[[column]][-3L], all[[column]][-3L], info = paste(info, column))
    }
    # The same in every form, and with the warning that says why.
    expect_warning(table <- classify_map(long, patterns, years, mode = "interval"),
                   "too few observations: 1.*fewer than `min_observations` \\(4\\)", class = "zembrik_warning_unclassified")
    from_array <- suppressWarnings(classify_map(array, patterns, years, dates = s$date, mode = "interval"))
    for (reason in list(table$reason, as.vector(from_array$reason))) expect_identical(reason, got$intervals$reason)
    expect_identical(as.vector(from_array$distance), got$intervals$distance)
  }
  # A smaller minimum classifies the three; one of 4 observations is kept by default.
  expect_false(is.na(classify_series(thinned(3), patterns, years, mode = "interval",
                                     min_observations = 3)$intervals$class[3L]))
  expect_false(is.na(classify_series(thinned(4), patterns, years, mode = "interval")$intervals$class[3L]))
})

test_that("in match mode a minimum is taken only where given, after the decision", {
  # Every twelfth observation: one or two a year, 2016 and 2020 one each.
  s <- crop_series[seq(1, nrow(crop_series), by = 12), ]
  default <- classify_series(s, patterns, years)$intervals
  expect_identical(classify_series(s, patterns, years, min_observations = 1)$intervals, default)
  # The one observation of 2016 and matches of the years beside it: a class.
  expect_false(is.na(default$class[2L]))
  got <- classify_series(s, patterns, years, min_observations = 2)$intervals
  expect_identical(got$reason[c(2L, 6L)], rep("too few observations", 2))
  expect_true(all(is.na(unlist(got[c(2L, 6L), c("class", "distance", "pattern", "match")]))))
  for (column in c("class", "distance", "pattern", "match", "reason")) {
    expect_identical(got[[column]][-c(2L, 6L)], default[[column]][-c(2L, 6L)], info = column)
  }
  table <- suppressWarnings(classify_map(cbind(id = 1, s), patterns, years, min_observations = 2))
  expect_identical(table$reason, got$reason)
  expect_identical(table$distance, got$distance)
  # An observation on a break counts for the intervals on both sides of it,
  # as match mode's "no observations" does.
  on_break <- data.frame(date = as.Date(c("2014-06-01", "2015-01-01", "2015-07-01")), v = 0.5)
  crop <- list(crop = data.frame(date = as.Date("2001-01-01") + 16 * (0:22), v = 0.5))
  reasons <- suppressWarnings(classify_series(on_break, crop, as.Date(c("2014-01-01", "2015-01-01", "2016-01-01")),
                                              min_observations = 3)$intervals$reason)
  expect_identical(reasons, rep("too few observations", 2))
  expect_error(classify_series(s, patterns, years, min_observations = 0), "`min_observations` must be",
               class = "zembrik_error_argument")
  expect_error(classify_map(cbind(id = 1, s), patterns, years, min_observations = 2.5), class = "zembrik_error_argument")
})

test_that("the default minimum keeps every interval of the bundled series", {
  for (mode in c("match", "interval")) {
    expect_identical(classify_series(crop_series, patterns, years, mode = mode)$intervals,
                     classify_series(crop_series, patterns, years, mode = mode, min_observations = 1)$intervals,
                     info = mode)
  }
  # MODIS site-years, snow and clouds masked: patterns of 2000-2009, the
  # years 2010-2017 of every site.
  masked <- mask_quality(modis_series, "qa", keep = c(0, 1), scale = 1e-4)
  year <- as.integer(format(masked$date, "%Y"))
  training <- transform(masked[year <= 2009, ], id = paste(id, year[year <= 2009]))
  modis_patterns <- build_patterns(training[c("id", "class", "date", "ndvi", "evi")], attributes = c("ndvi", "evi"))
  test <- masked[year >= 2010 & year <= 2017, c("id", "date", "ndvi", "evi")]
  breaks <- seq(as.Date("2010-01-01"), as.Date("2018-01-01"), by = "year")
  expect_identical(suppressWarnings(classify_map(test, modis_patterns, breaks, mode = "interval")),
                   suppressWarnings(classify_map(test, modis_patterns, breaks, mode = "interval", min_observations = 1)))
})

test_that("the unclassified warning blames the scale only for series off the patterns' scale", {
  # One observation: every match is degenerate, on the right scale.
  one <- data.frame(id = 3, crop_series[50, ])
  w <- expect_warning(classify_map(one, patterns, years), class = "zembrik_warning_unclassified")
  expect_match(conditionMessage(w), "every match paired the whole pattern with a single observation: they hold too few")
  expect_no_match(conditionMessage(w), "scale")
  # Stored integers classified as asked: every match degenerate, the scale named.
  stored <- rbind(cbind(id = 1, crop_series), cbind(id = 2, crop_series))
  stored[c("ndvi", "evi")] <- stored[c("ndvi", "evi")] * 1e4
  found <- character(0)
  withCallingHandlers(classify_map(rbind(stored, one), patterns, years, scale_check = "warn"),
                      zembrik_warning_unclassified = function(w) {
                        found <<- conditionMessage(w)
                        invokeRestart("muffleWarning")
                      }, zembrik_warning_scale = function(w) invokeRestart("muffleWarning"))
  expect_match(found, "In 2 series every match paired the whole pattern with a single observation, and their values lie tenfold or more off the patterns' scale")
  expect_match(found, "In 1 series every match paired the whole pattern with a single observation: they hold too few")
})
