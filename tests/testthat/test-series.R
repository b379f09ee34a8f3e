# Dated series: the forms they come in, the errors they raise, sorting, and
# the calendar behind the day of year.

as_series <- function(x, ...) Zembrik:::as_dated_series(x, "align_pattern", "series", ...)

# Six monthly observations across a new year, dated on the first of the month.
monthly_dates <- function() seq(as.Date("2019-11-01"), by = "month", length.out = 6)
monthly_values <- function() {
  cbind(ndvi = c(0.21, 0.35, 0.62, 0.80, 0.55, 0.30), evi = c(0.1, 0.2, 0.4, 0.5, 0.3, 0.2))
}

expect_series <- function(s, day, values, dates, info) {
  expect_s3_class(s, "zembrik_dated_series")
  expect_identical(names(s), c("day", "values", "rows", "dates", "text"), info = info)
  expect_identical(s$day, day, info = info)
  expect_identical(s$values, values, info = info)
  expect_identical(s$rows, seq_along(day), info = info)
  expect_identical(s$dates, dates, info = info)
}

test_that("every input form gives the same day numbers and values", {
  dates <- monthly_dates()
  v <- monthly_values()
  frame <- data.frame(date = dates, v)
  with_others <- data.frame(id = letters[1:6], date = dates, v, class = factor("soy"),
                            cloudy = c(TRUE, FALSE, FALSE, TRUE, FALSE, FALSE))
  # Midnight in Auckland is the day before in UTC: dates come from the zone.
  auckland <- replace(frame, "date", list(as.POSIXct(format(dates), tz = "Pacific/Auckland")))
  as_lt <- frame
  as_lt$date <- as.POSIXlt(format(dates), tz = "America/Sao_Paulo")
  two_dates <- data.frame(sown = dates - 30, date = dates, v)
  day_matrix <- cbind(day = as.numeric(dates), v)
  forms <- list(
    "data frame" = list(frame, NULL, "Date"),
    "with id, label and flag columns" = list(with_others, NULL, "Date"),
    "POSIXct in its own zone" = list(auckland, NULL, "Date"),
    "POSIXlt" = list(as_lt, NULL, "Date"),
    "two Date columns, one chosen" = list(two_dates, "date", "Date"),
    "chosen among one" = list(frame, "date", "Date"),
    "matrix of day numbers" = list(day_matrix, NULL, "number"),
    "monthly ts" = list(ts(v, start = c(2019, 11), frequency = 12), NULL, "Date")
  )
  for (name in names(forms)) {
    f <- forms[[name]]
    expect_series(as_series(f[[1]], date_column = f[[2]]), as.numeric(dates), v, f[[3]],
                  info = name)
  }
  # Integers become doubles; unnamed matrix columns are V1, V2, ...
  s <- as_series(unname(cbind(as.integer(dates), 1:6, 6:1)))
  expect_true(is.double(s$day) && is.double(s$values))
  expect_identical(colnames(s$values), c("V1", "V2"))
})

test_that("zoo and xts series read like data frames", {
  skip_if_not_installed("zoo")
  dates <- monthly_dates()
  v <- monthly_values()
  forms <- list(
    "zoo by Date" = list(zoo::zoo(v, dates), "Date"),
    "zoo by day number" = list(zoo::zoo(v, as.numeric(dates)), "number"),
    "zoo by POSIXct" = list(zoo::zoo(v, as.POSIXct(format(dates), tz = "Asia/Tokyo")), "Date")
  )
  if (requireNamespace("xts", quietly = TRUE)) {
    forms[["xts by POSIXct"]] <- list(
      xts::xts(v, as.POSIXct(format(dates), tz = "America/Sao_Paulo")), "Date")
    forms[["xts by Date"]] <- list(xts::xts(v, dates), "Date")
  }
  for (name in names(forms)) {
    expect_series(as_series(forms[[name]][[1]]), as.numeric(dates), v, forms[[name]][[2]],
                  info = name)
  }
  # Unnamed univariate series are called "value"; zoo sorts its index itself.
  s <- as_series(zoo::zoo(c(3, 1, 2), dates[c(3, 1, 2)]))
  expect_identical(colnames(s$values), "value")
  expect_identical(s$values[, 1], c(1, 2, 3))
})

test_that("ts times become dates by period or by the fraction of their year", {
  at <- function(...) as_series(ts(...))$day
  days <- function(...) as.numeric(as.Date(c(...)))
  cases <- list(
    "quarterly" = list(at(1:4, start = c(2020, 2), frequency = 4),
                       days("2020-04-01", "2020-07-01", "2020-10-01", "2021-01-01")),
    "yearly" = list(at(1:3, start = 1999), days("1999-01-01", "2000-01-01", "2001-01-01")),
    "monthly in a leap year" = list(at(1:4, start = c(2024, 1), frequency = 12),
                                    days("2024-01-01", "2024-02-01", "2024-03-01", "2024-04-01")),
    # 1 December of year -1, 1 January and 1 February of year 0.
    "monthly before year 1" = list(at(1:3, start = c(-1, 12), frequency = 12),
                                   c(-719559, -719528, -719497)),
    "weekly" = list(at(1:3, start = c(2021, 1), frequency = 52),
                    days("2021-01-01", "2021-01-08", "2021-01-15")),
    "16-day composites" = list(at(1:3, start = c(2020, 1), frequency = 23),
                               days("2020-01-01", "2020-01-17", "2020-02-02")),
    "daily, 365.25 a year" = list(at(1:3, start = 2000, frequency = 365.25),
                                  days("2000-01-01", "2000-01-02", "2000-01-03")),
    "yearly from mid-year" = list(at(1:2, start = 2020.5), days("2020-07-02", "2021-07-02")),
    "daily over common years" = list(at(1:730, start = c(2021, 1), frequency = 365),
                                     days("2021-01-01") + 0:729)
  )
  for (name in names(cases)) expect_identical(cases[[name]][[1]], cases[[name]][[2]], info = name)

  # 365 a year in a leap year: one day of it is skipped, the year stays.
  leap <- at(1:366, start = c(2020, 1), frequency = 365)
  expect_identical(leap[c(1, 365, 366)], days("2020-01-01", "2020-12-31", "2021-01-01"))
  expect_length(setdiff(days("2020-01-01") + 0:365, leap), 1L)

  # Attribute names of ts.
  expect_identical(colnames(as_series(ts(1:3))$values), "value")
  expect_identical(colnames(as_series(ts(cbind(ndvi = 1:3)))$values), "ndvi")
  expect_identical(colnames(as_series(ts(matrix(1:6, 3)))$values), c("Series 1", "Series 2"))
})

test_that("unsorted observations are sorted, and rows lead back to the input as given", {
  set.seed(42)
  dates <- as.Date("2015-01-05") + 16 * (0:29)
  frame <- data.frame(date = dates, ndvi = seq(0.1, 0.9, length.out = 30))
  shuffle <- sample(30)
  given <- frame[shuffle, ]
  s <- as_series(given)
  expect_identical(s$day, as.numeric(dates))
  expect_identical(s$rows, order(shuffle))
  expect_identical(as.numeric(given$date)[s$rows], s$day)
  expect_identical(given$ndvi[s$rows], s$values[, "ndvi"])
  expect_identical(as_series(frame)$rows, 1:30)
  # Errors name rows of the input as given, not of the sorted series.
  expect_error(as_series(frame[c(3, 1, 2, 1), ]), "rows 2 and 4 both on 2015-01-05", fixed = TRUE)
  m <- cbind(c(5, 2, NA, 9), 1:4)
  expect_error(as_series(m), "NA in row 3", fixed = TRUE)
  expect_error(as_series(cbind(c(5, 2, 7), c(1, Inf, 3))), "Inf in `V1`, row 2", fixed = TRUE)
})

test_that("malformed series are refused, naming the argument and the rows", {
  dates <- monthly_dates()
  frame <- data.frame(date = dates, monthly_values())
  two <- data.frame(date = dates, sown = dates - 30, monthly_values())
  m <- cbind(day = as.numeric(dates), monthly_values())
  many <- m[c(1, 1, 2, 2, 3, 3, 4, 4, 5, 5), ]
  bad <- list(
    "a character vector" = quote(as_series(letters)),
    "a list" = quote(as_series(list(1))),
    "a logical matrix" = quote(as_series(matrix(TRUE, 2, 2))),
    "no Date column" = quote(as_series(frame[-1])),
    "two Date columns" = quote(as_series(two)),
    "chosen is not a Date" = quote(as_series(two, date_column = "ndvi")),
    "chosen is absent" = quote(as_series(two, date_column = "when")),
    "chosen, none there" = quote(as_series(frame[-1], date_column = "date")),
    "date_column a number" = quote(as_series(frame, date_column = 1)),
    "date_column, a matrix" = quote(as_series(m, date_column = "day")),
    "no numeric column" = quote(as_series(data.frame(date = dates, id = "a"))),
    "only logical columns" = quote(as_series(data.frame(date = dates, cloudy = TRUE))),
    "no rows" = quote(as_series(frame[0, ])),
    "matrix of one column" = quote(as_series(m[, 1, drop = FALSE])),
    "attribute named twice" = quote(as_series(cbind(m, ndvi = 1))),
    "NA date" = quote(as_series(replace(frame, "date", list(replace(dates, c(2, 5), NA))))),
    "infinite day" = quote(as_series(replace(m, 3, -Inf))),
    "beyond the calendar" = quote(as_series(replace(m, 6, 2e9))),
    "just beyond" = quote(as_series(replace(m, 1, -1e9 - 1))),
    "one date twice" = quote(as_series(frame[c(1:3, 2), ])),
    "three on one date" = quote(as_series(frame[c(2, 1, 2, 2), ])),
    "many dates twice" = quote(as_series(many)),
    "infinite value" = quote(as_series(replace(frame, "evi", list(replace(frame$evi, 4, -Inf))))),
    "ts of text" = quote(as_series(ts(letters))),
    "ts hourly" = quote(as_series(ts(1:3, frequency = 24 * 365))),
    "366 a year in 2021" = quote(as_series(ts(1:366, start = c(2021, 1), frequency = 366)))
  )
  expect_snapshot(print_errors(bad))
})

test_that("zoo series with an index other than dates or day numbers are refused", {
  skip_if_not_installed("zoo")
  dates <- monthly_dates()
  bad <- list(
    "yearmon index" = quote(as_series(zoo::zoo(1:6, zoo::as.yearmon(dates)))),
    "text index" = quote(as_series(zoo::zoo(1:3, c("a", "b", "c")))),
    "text values" = quote(as_series(zoo::zoo(letters[1:6], dates))),
    "dates twice" = quote(as_series(suppressWarnings(zoo::zoo(1:3, c(3, 1, 3)))))
  )
  expect_snapshot(print_errors(bad))
})

test_that("a dated series edited out of shape fails validation", {
  s <- as_series(data.frame(date = monthly_dates(), monthly_values()))
  validate <- function(x) Zembrik:::validate_dated_series(x, "align_pattern", "series")
  expect_identical(validate(s), s)
  expect_identical(as_series(s), s)
  edit <- function(field, value) {
    s[[field]] <- value
    s
  }
  bad <- list(
    "not a series" = quote(validate(unclass(s))),
    "rows repeated" = quote(validate(edit("rows", c(1L, 1L, 3:6)))),
    "rows beyond" = quote(validate(edit("rows", c(1:5, 9L)))),
    "rows double" = quote(validate(edit("rows", as.double(1:6)))),
    "days reversed" = quote(validate(edit("day", rev(s$day)))),
    "values short" = quote(validate(edit("values", s$values[-1, ]))),
    "values unnamed" = quote(validate(edit("values", unname(s$values)))),
    "dates unknown" = quote(validate(edit("dates", "POSIXct")))
  )
  expect_snapshot(print_errors(bad))
})

test_that("attributes are matched by name and keep the series a dated series", {
  s <- as_series(data.frame(date = monthly_dates(), monthly_values(), lai = 1))
  p <- as_series(data.frame(date = monthly_dates()[1:2], evi = 1, ndvi = 2))
  matched <- Zembrik:::match_attributes(p, s, "align_pattern")
  expect_s3_class(matched, "zembrik_dated_series")
  expect_identical(matched$values, s$values[, c("evi", "ndvi")])
  expect_identical(matched$rows, s$rows)
})

test_that("days of year follow the calendar of Date, leap years and limits included", {
  set.seed(3)
  as_date <- function(day) structure(day, class = "Date")
  posixlt_doy <- function(day) as.double(as.POSIXlt(as_date(day))$yday + 1)
  # A span of few years, looked up among their first days, and a wide one,
  # computed day by day; both up to the limits of a billion days.
  short <- c(-1, 0, 58, 59, 365, 10956, 11016, 11017, 11322, sample(-3000:30000, 300))
  wide <- c(-800000, -719468, 2932896, -1e9, -1e9 + 1:3, 1e9, 1e9 - 1:3,
            floor(runif(2000, -1e9, 1e9)))
  for (days in list(short, wide)) {
    expect_identical(day_of_year(days), posixlt_doy(days))
    expect_identical(day_of_year(as_date(days)), posixlt_doy(days))
  }
  # Fractions of a day are kept; NA and infinite days give NA.
  expect_identical(day_of_year(c(10957.25, -0.5, 0L)), c(1.25, 365.5, 1))
  expect_identical(day_of_year(c(0, NA, Inf)), c(1, NA, NA))
  expect_identical(day_of_year(numeric(0)), numeric(0))
  # A date-time is its calendar date in its own zone: 1 March, not 2 March in UTC.
  expect_identical(day_of_year(as.POSIXct("2021-03-01 23:30", tz = "America/Sao_Paulo")), 60)
  expect_identical(day_of_year(as.POSIXlt("2024-12-31 23:59", tz = "Asia/Tokyo")), 366)
  expect_snapshot(print_errors(list(
    "text" = quote(day_of_year("2021-01-01")),
    "beyond the limit" = quote(day_of_year(c(1, 1e9 + 1))),
    "beyond, with NA" = quote(day_of_year(c(NA, -2e9)))
  )))
})

test_that("the native series matrix is the day of year and the values, unnamed", {
  s <- as_series(data.frame(date = monthly_dates(), monthly_values()))
  m <- Zembrik:::native_series_matrix(s$day, s$values)
  expect_identical(m, unname(cbind(day_of_year(monthly_dates()), monthly_values())))
})
