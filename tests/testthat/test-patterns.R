# Sample series that each run from `start` for a year, `per_class` of each
# class, a bump of NDVI at `peak` days after the start.
season_samples <- function(start = as.Date("2015-08-01"), per_class = 10, lag = 0,
                           peaks = c(wheat = 120, soy = 220)) {
  set.seed(7)
  rows <- list()
  for (label in names(peaks)) {
    for (s in seq_len(per_class)) {
      first <- start + sample(0:lag, 1)
      date <- seq(first, first + 364, by = 8)
      bump <- exp(-((as.numeric(date - start) - peaks[[label]]) / 30)^2)
      rows[[length(rows) + 1L]] <- data.frame(
        id = sprintf("%s_%02d", label, s), class = label, date = date,
        ndvi = round(0.2 + 0.6 * bump + stats::rnorm(length(date), sd = 0.02), 4))
    }
  }
  do.call(rbind, rows)
}

test_that("patterns are the samples smoothed over one cycle", {
  soy <- crop_samples[crop_samples$class == "soybean", ]
  p <- build_pattern(soy, step = 16)
  expect_named(p, c("date", "ndvi", "evi"))
  expect_identical(nrow(p), length(seq(0, 365, by = 16)))
  # The series all begin on the first days of 2014: the cycle begins on 1 January.
  expect_identical(p$date[1], as.Date("2000-01-01"))
  expect_identical(build_pattern(soy, step = 16, from = 1), p)
  # The soybean curve peaks in March.
  expect_identical(format(p$date[which.max(p$ndvi)], "%m"), "03")
  later <- build_pattern(soy, step = 10, from = 200, year = 2010, attributes = "ndvi")
  expect_named(later, c("date", "ndvi"))
  expect_identical(later$date[1], as.Date("2010-01-01") + 199)
  all <- build_patterns(crop_samples)
  expect_named(all, c("soybean", "maize", "cotton"))
  expect_identical(all$soybean, p)
})

test_that("the id and class columns are never attributes, whatever their type", {
  plain <- build_patterns(crop_samples)
  numbered <- transform(crop_samples, id = match(id, unique(id)))
  coded <- transform(numbered, code = match(class, unique(class)))
  coded$class <- NULL
  renamed <- setNames(crop_samples, c("plot", "class", "date", "ndvi", "evi"))
  flagged <- transform(crop_samples, qa = 0L, sun_zenith = 30 + seq_along(id) / 7)
  cases <- list(
    "numeric ids" = quote(build_patterns(numbered)),
    "numeric ids and classes" = quote(build_patterns(coded, by = "code")),
    "ids in another column" = quote(build_patterns(renamed, id = "plot")),
    "flags left out by name" = quote(build_patterns(flagged, attributes = c("ndvi", "evi"))),
    "no id column" = quote(build_patterns(crop_samples[-1]))
  )
  for (name in names(cases)) {
    got <- eval(cases[[name]])
    expect_identical(unname(got), unname(plain), info = name)
  }
  expect_named(build_patterns(coded, by = "code"), c("1", "2", "3"))
  # build_pattern() reads the table the same way.
  soy <- numbered[numbered$class == "soybean", ]
  expect_identical(build_pattern(soy), plain$soybean)
  expect_identical(build_pattern(soy[-2], attributes = "evi"), plain$soybean[c("date", "evi")])
})

test_that("with from = NULL the cycle begins when the sample series begin", {
  august <- season_samples(lag = 4)
  patterns <- build_patterns(august, step = 8)
  for (p in patterns) {
    expect_identical(as.POSIXlt(p$date[1])$yday + 1L, 213L)  # 1 August of 2015
  }
  expect_identical(patterns, build_patterns(august, step = 8, from = 213))
  # The wheat bump, 120 days after the start, lies inside the cycle.
  wheat <- patterns$wheat
  expect_equal(as.numeric(wheat$date[which.max(wheat$ndvi)] - wheat$date[1]), 120, tolerance = 0.1)
  # An explicit start is kept.
  january <- build_patterns(august, step = 8, from = 1)
  expect_identical(january$wheat$date[1], as.Date("2000-01-01"))
  expect_false(identical(january$wheat$ndvi, wheat$ndvi))

  # The start of single series: first days of year, a day number each.
  day <- function(x) as.numeric(as.Date(x))
  starts <- list(
    "calendar years" = list(c("2014-01-01", "2015-01-01", "2016-01-01"), 1),
    "1-5 August" = list(sprintf("2015-08-%02d", 1:5), 213),
    "over the new year" = list(c("2015-12-25", "2015-12-29", "2016-01-05"), 359),
    "a stray early series" = list(c("2015-03-01", sprintf("2015-08-%02d", 1:4)), 213),
    "spread in steps of a month" = list(c("2015-06-01", "2015-06-30", "2015-07-25", "2015-08-20"), 152)
  )
  for (name in names(starts)) {
    first <- day(starts[[name]][[1]])
    expect_identical(Zembrik:::season_start(first, seq_along(first)), as.integer(starts[[name]][[2]]),
                     info = name)
  }
  # Without ids, the whole table is one series, which begins on its earliest day.
  expect_identical(Zembrik:::season_start(day(c("2015-08-03", "2015-03-01", "2015-08-01"))), 60L)
})

test_that("build_pattern and build_patterns refuse bad arguments", {
  soy <- crop_samples[crop_samples$class == "soybean", ]
  flags <- transform(soy, qa = 1L)
  angles <- transform(soy, sunZenith = 30 + seq_along(id) / 7, QA60 = 0.5)
  noted <- transform(soy, note = "ok", crop = factor(class))
  noted$extra <- I(as.list(seq_len(nrow(soy))))
  unnamed_id <- transform(soy, plot_id = 4.5)
  gaps <- replace(soy, "id", list(replace(soy$id, 3, NA)))
  bad <- list(
    "not a frame" = quote(build_pattern(as.matrix(soy))),
    "no date" = quote(build_pattern(soy[c("ndvi", "evi")])),
    "too few days" = quote(build_pattern(soy[1:3, ])),
    "too few days, a class" = quote(build_patterns(crop_samples[c(1:3, which(crop_samples$class == "maize")), ])),
    "step 0" = quote(build_pattern(soy, step = 0)),
    "step 200" = quote(build_pattern(soy, step = 200)),
    "from 400" = quote(build_pattern(soy, from = 400)),
    "from in patterns" = quote(build_patterns(crop_samples, from = 0)),
    "integer flag" = quote(build_pattern(flags)),
    "whole-number column" = quote(build_patterns(transform(crop_samples, clear = 3))),
    "angle and flag names" = quote(build_pattern(angles)),
    "an id by its name" = quote(build_pattern(unnamed_id)),
    "unknown attribute" = quote(build_pattern(soy, attributes = "lai")),
    "empty attributes" = quote(build_pattern(soy, attributes = character())),
    "character attribute" = quote(build_pattern(noted, attributes = c("ndvi", "note"))),
    "factor attribute" = quote(build_pattern(noted, attributes = "crop")),
    "list attribute" = quote(build_pattern(noted, attributes = "extra")),
    "date attribute" = quote(build_pattern(soy, attributes = "date")),
    "repeated attribute" = quote(build_pattern(soy, attributes = c("ndvi", "evi", "ndvi"))),
    "id attribute" = quote(build_patterns(transform(crop_samples, id = 1), attributes = c("id", "ndvi"))),
    "class attribute" = quote(build_pattern(soy, attributes = "class")),
    "two ndvi columns" = quote(build_pattern(cbind(soy, ndvi = 1))),
    "id unknown" = quote(build_pattern(soy, id = "plot")),
    "id the date" = quote(build_pattern(soy, id = "date")),
    "id the class" = quote(build_patterns(crop_samples, id = "class")),
    "id missing" = quote(build_pattern(gaps)),
    "mixed classes" = quote(build_pattern(crop_samples)),
    "by unknown" = quote(build_patterns(crop_samples, by = "crop")),
    "by unknown, one class" = quote(build_pattern(soy, by = "crop")),
    "by NA labels" = quote(build_patterns(replace(crop_samples, "class", list(NA))))
  )
  expect_snapshot(print_errors(bad))
  expect_all_fail_cleanly(bad, c("soy", "flags", "angles", "noted", "gaps"))
})
