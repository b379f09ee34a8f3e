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

bump <- function(day, peak, width = 30) exp(-((day - peak) / width)^2)

# NDVI over the days of a year: maize grown once (a peak at day 100) or
# twice (peaks at days 80 and 250), and the single seasons of wheat and
# cotton.
seasons <- list(
  single = function(day) 0.2 + 0.6 * bump(day, 100),
  double = function(day) 0.2 + 0.55 * bump(day, 80, 25) + 0.55 * bump(day, 250, 25),
  wheat = function(day) 0.2 + 0.6 * bump(day, 170, 35),
  cotton = function(day) 0.2 + 0.6 * bump(day, 250)
)

# Sample series of 2016, `per_season` of each season, the single- and the
# double-cropping ones labelled maize: 8-day revisits from a random first
# day, a few days' shift of the season, noise, and 15% clouded (NA).
cropping_samples <- function(per_season = 8) {
  set.seed(11)
  rows <- list()
  for (season in names(seasons)) {
    for (s in seq_len(per_season)) {
      date <- as.Date("2016-01-01") + sample(0:7, 1) + seq(0, 357, by = 8)
      day <- as.numeric(date - as.Date("2016-01-01")) + stats::rnorm(1, sd = 5)
      ndvi <- seasons[[season]](day) + stats::rnorm(length(day), sd = 0.03)
      ndvi[stats::runif(length(day)) < 0.15] <- NA
      rows[[length(rows) + 1L]] <- data.frame(
        id = sprintf("%s_%02d", season, s), class = switch(season, single = , double = "maize", season),
        date = date, ndvi = round(ndvi, 4))
    }
  }
  do.call(rbind, rows)
}

# The patterns of a set, without names, class or table of variants.
plain_list <- function(x) unname(lapply(x, identity))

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
  # Its days are those of the cycle from day of year 200, every 10 days,
  # from the samples' first observation in it.
  after_start <- as.numeric(later$date - (as.Date("2010-01-01") + 199))
  observed <- (day_of_year(soy$date[!is.na(soy$ndvi)]) - 200) %% 366
  expect_identical(after_start, seq(ceiling(min(observed) / 10) * 10, max(observed), by = 10))
  all <- build_patterns(crop_samples)
  expect_named(all, c("soybean", "maize", "cotton"))
  expect_identical(all$soybean, p)
})

test_that("a pattern covers the days of its cycle that its samples cover, no more", {
  # Sample series observed from November to April only: the pattern ends
  # with the last observation of April rather than running on to October.
  winter <- crop_samples
  winter$date <- winter$date + (as.Date("2014-11-01") - as.Date("2014-01-01"))
  winter <- winter[as.numeric(winter$date - as.Date("2014-11-01")) %% 366 <= 180, ]
  cases <- list(
    "one class" = build_pattern(winter[winter$class == "maize", ], step = 16),
    "per class" = build_patterns(winter, step = 16)$maize,
    "every 8 days" = build_patterns(winter, step = 8)$cotton
  )
  for (name in names(cases)) {
    p <- cases[[name]]
    days <- as.numeric(p$date - p$date[1])
    expect_lte(max(days), 180)
    expect_gt(max(days), 180 - 16)
    expect_true(all(p$ndvi >= min(winter$ndvi, na.rm = TRUE) - 0.05 &
                    p$ndvi <= max(winter$ndvi, na.rm = TRUE) + 0.05), info = name)
  }
  # Samples of a whole year keep the whole cycle. The span is that of the
  # whole table: a class observed over less of it has a pattern of the
  # same days as the others, so that their distances compare.
  expect_identical(nrow(build_patterns(crop_samples)$soybean), 23L)
  early_maize <- crop_samples[!(crop_samples$class == "maize" & crop_samples$date > as.Date("2014-09-30")), ]
  patterns <- build_patterns(early_maize)
  expect_identical(patterns$maize$date, patterns$cotton$date)
  # On its own, maize ends on the last step before October (day 273).
  expect_identical(nrow(build_pattern(early_maize[early_maize$class == "maize", ])), 18L)
  # Samples within less than a step are refused.
  short <- crop_samples[crop_samples$class == "soybean" & crop_samples$date < as.Date("2014-01-12"), ]
  short <- rbind(short, transform(short, date = date + 1), transform(short, date = date + 2),
                 transform(short, date = date + 3))
  expect_error(build_pattern(short, step = 16), class = "zembrik_error_argument")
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
    expect_identical(unname(lapply(got, identity)), unname(lapply(plain, identity)), info = name)
    # The time weight comes from the series, which a table without ids
    # does not tell apart.
    if (name == "no id column") expect_null(attr(got, "time_weight"), info = name)
    else expect_identical(attr(got, "time_weight"), attr(plain, "time_weight"), info = name)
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
    "by NA labels" = quote(build_patterns(replace(crop_samples, "class", list(NA)))),
    "variants 0" = quote(build_patterns(crop_samples, variants = 0)),
    "variants 1.5" = quote(build_patterns(crop_samples, variants = 1.5)),
    "variants NA" = quote(build_patterns(crop_samples, variants = NA_integer_)),
    "variants two" = quote(build_patterns(crop_samples, variants = c(1, 2)))
  )
  expect_snapshot(print_errors(bad))
  expect_all_fail_cleanly(bad, c("soy", "flags", "angles", "noted", "gaps"))
})

test_that("with variants = 1 the patterns are those of one pattern per class", {
  # Made by the build before variants existed, from the same calls.
  before <- readRDS(test_path("fixtures", "patterns-one-per-class.rds"))
  august <- season_samples(lag = 4)
  maize <- subset(crop_samples, class == "maize")
  cases <- list(
    crop = list(quote(build_patterns(crop_samples)), quote(build_patterns(crop_samples, variants = 1))),
    august = list(quote(build_patterns(august, step = 8)), quote(build_patterns(august, step = 8, variants = 1L))),
    ndvi = list(quote(build_patterns(crop_samples, step = 10, spar = 0.6, attributes = "ndvi")),
                quote(build_patterns(crop_samples, step = 10, spar = 0.6, attributes = "ndvi", variants = 1))),
    maize = list(quote(build_pattern(maize)))
  )
  for (name in names(cases)) {
    # The fixture is older than the record of the samples' time weight.
    for (call in cases[[name]]) {
      got <- eval(call)
      attr(got, "time_weight") <- NULL
      expect_identical(got, before[[name]], info = deparse(call))
    }
  }
  expect_null(attr(build_patterns(crop_samples), "variants"))
})

test_that("a class of two seasons gets a pattern for each, a class of one a single pattern", {
  samples <- cropping_samples()
  patterns <- build_patterns(samples, variants = 2)
  expect_s3_class(patterns, "zembrik_patterns")
  expect_named(patterns, c("maize", "maize", "wheat", "cotton"))
  table <- attr(patterns, "variants")
  expect_identical(table[c("class", "variant", "series")],
                   data.frame(class = names(patterns), variant = c(1L, 2L, 1L, 1L), series = rep(8L, 4)))
  # Maize is split clearly, the others not at all (too few series in one
  # group) or not clearly.
  expect_gt(table$silhouette[1], 0.5)
  expect_identical(table$silhouette[1], table$silhouette[2])
  expect_true(all(is.na(table$silhouette[3:4]) | table$silhouette[3:4] <= 0.5))
  # Each variant is the pattern of its group's samples alone: the groups are
  # the seasons exactly.
  of_season <- function(season) build_pattern(samples[startsWith(samples$id, season), ])
  expect_identical(patterns[[1]], of_season("single"))
  expect_identical(patterns[[2]], of_season("double"))
  expect_identical(plain_list(patterns[3:4]), plain_list(build_patterns(samples)[2:3]))
  # One peak in spring against two, in spring and late summer.
  day <- function(p) as.numeric(p$date - p$date[1])
  peaks <- function(p) {
    top <- which(diff(sign(diff(p$ndvi))) < 0) + 1L
    day(p)[top[p$ndvi[top] > 0.5]]
  }
  expect_equal(peaks(patterns[[1]]), 96, tolerance = 0.1)
  expect_equal(peaks(patterns[[2]]), c(80, 256), tolerance = 0.1)
  # A larger limit finds no third group: each would be too small or too close.
  expect_identical(build_patterns(samples, variants = 4), patterns)

  # Soybean and maize of the example data under one label are found apart;
  # each crop of the example data alone is one pattern.
  grain <- transform(crop_samples, class = ifelse(class == "cotton", "cotton", "grain"))
  split <- build_patterns(grain, variants = 3)
  plain <- build_patterns(crop_samples)
  expect_named(split, c("grain", "grain", "cotton"))
  expect_identical(plain_list(split), plain_list(plain))
  one_each <- build_patterns(crop_samples, variants = 3)
  expect_identical(attr(one_each, "variants")$series, rep(12L, 3))
  expect_true(all(attr(one_each, "variants")$silhouette <= 0.5))
  attr(one_each, "variants") <- NULL
  expect_identical(one_each, plain)
})

test_that("classes that cannot be divided keep one pattern", {
  samples <- cropping_samples()
  maize <- samples[samples$class == "maize", ]
  five <- maize[maize$id %in% unique(maize$id)[c(1:3, 9:10)], ]
  cases <- list(
    "fewer than six series" = five,
    "no id column" = maize[-1],
    "ids that join the seasons" = transform(maize, id = sub("^(single|double)", "field", id))
  )
  for (name in names(cases)) {
    got <- build_patterns(cases[[name]], variants = 3)
    expect_identical(names(got), "maize", info = name)
    expect_identical(got[[1]], build_pattern(cases[[name]]), info = name)
  }
  # The grouping on its own: two tight groups and a stray series, which
  # joins the nearer group unless it may have one of its own.
  d <- as.matrix(dist(c(0, 0.1, 0.2, 5, 5.1, 5.3, 7)))
  partition <- function(groups) match(groups, unique(groups))
  expect_identical(partition(Zembrik:::k_medoids(d, 2)), c(1L, 1L, 1L, 2L, 2L, 2L, 2L))
  expect_identical(partition(Zembrik:::k_medoids(d, 3)), c(1L, 1L, 1L, 2L, 2L, 2L, 3L))
  width <- Zembrik:::silhouette_widths(d, c(1L, 1L, 1L, 2L, 2L, 2L, 3L))
  expect_identical(width[7], 0)
  a <- mean(c(0.1, 0.2))
  b <- mean(c(5, 5.1, 5.3))
  expect_equal(width[1], (b - a) / b)
  a <- mean(c(0.1, 0.3))
  b <- min(mean(c(5, 4.9, 4.8)), 2)
  expect_equal(width[4], (b - a) / b)
})

test_that("the variants of a class print, subset and plot as such", {
  patterns <- build_patterns(cropping_samples(), variants = 2)
  expect_snapshot({
    patterns
    patterns["maize"]
    patterns[3:4]
  })
  expect_identical(unclass(patterns["maize"])[1:2], unclass(patterns)[1:2])
  expect_identical(attr(patterns[c("cotton", "maize")], "variants")$variant, c(1L, 1L, 2L))
  expect_identical(attr(patterns[2:3], "variants")$variant, c(2L, 1L))
  expect_identical(Zembrik:::pattern_labels(patterns), c("maize (1)", "maize (2)", "wheat", "cotton"))
  # Edited by hand, the list no longer matches its table: variants are
  # numbered by their order.
  edited <- patterns
  edited[[3]] <- NULL
  expect_null(Zembrik:::variant_table(edited))
  expect_identical(Zembrik:::pattern_labels(edited), c("maize (1)", "maize (2)", "cotton"))
  # The picture draws every variant, the legend tells them apart.
  grDevices::pdf(NULL)
  grDevices::dev.control("enable")
  plot(patterns)
  calls <- grDevices::recordPlot()[[1L]]
  grDevices::dev.off()
  drawn <- unlist(lapply(calls, function(call) {
    parts <- as.list(call[[2L]])
    if (identical(parts[[1L]]$name, "C_text")) as.character(parts[[3L]])
  }))
  expect_identical(drawn, Zembrik:::pattern_labels(patterns))
  curves <- Filter(function(call) {
    parts <- as.list(call[[2L]])
    identical(parts[[1L]]$name, "C_plotXY") && identical(parts[[3L]], "l")
  }, calls)
  expect_length(curves, 4)
  series <- Zembrik:::validate_patterns(patterns, "plot", "x")
  expect_false(identical(series[[1]]$values, series[[2]]$values))
})

test_that("the variant that fits wins the classification", {
  samples <- cropping_samples()
  one <- build_patterns(samples)
  variants <- build_patterns(samples, variants = 2)
  # A field with one crop in 2018, two in 2019 and wheat in 2020.
  set.seed(3)
  date <- seq(as.Date("2018-01-01"), as.Date("2020-12-31"), by = 8)
  day <- as.numeric(format(date, "%j"))
  season <- c("2018" = "single", "2019" = "double", "2020" = "wheat")[format(date, "%Y")]
  ndvi <- vapply(seq_along(day), function(i) seasons[[season[i]]](day[i]), numeric(1))
  field <- data.frame(date = date, ndvi = ndvi + stats::rnorm(length(day), sd = 0.02))
  years <- seq(as.Date("2018-01-01"), as.Date("2021-01-01"), by = "year")
  classify <- function(patterns) classify_intervals(lapply(patterns, align_pattern, series = field), years)
  before <- classify(one)
  after <- classify(variants)
  expect_identical(as.character(after$intervals$class), c("maize", "maize", "wheat"))
  # Each maize year is matched by its own variant, at less than two thirds
  # of the distance to the one maize pattern, the average of both seasons;
  # the double-cropping year lies far from cotton's single late season.
  expect_identical(after$intervals$pattern, c(1L, 2L, 3L))
  expect_lt(after$distances[2, "maize"], 2 / 3 * before$distances[2, "maize"])
  expect_lt(after$distances[1, "maize"], 2 / 3 * before$distances[1, "maize"])
  expect_identical(after$distances[, c("wheat", "cotton")], before$distances[, c("wheat", "cotton")])
  expect_lt(after$distances[2, "maize"], 0.5 * after$distances[2, "cotton"])
})
