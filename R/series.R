#' Dated series
#'
#' Patterns and series are dated series: a table of observations in time,
#' each with a date and the values of one or more numeric attributes (a
#' vegetation index, a band). Zembrik reads them in any of these forms:
#'
#' * a **data frame** with a Date column (`Date`, `POSIXct` or `POSIXlt`)
#'   and numeric attribute columns. Columns of other types (a text id, a
#'   class label, a logical flag such as a cloud mask) are ignored; every
#'   numeric column is an attribute, so a numeric id belongs in a series (which
#'   is matched to the pattern by attribute name) but not in a pattern. With
#'   several Date columns, `date_column` names the one that dates the
#'   observations.
#' * a **numeric matrix** whose first column is a day number counted from
#'   1970-01-01 (`as.numeric()` of a Date) and whose further columns are
#'   the attributes (named `V1`, `V2`, ... when the matrix has no column
#'   names). Results then give dates as day numbers too.
#' * a **`ts`** object, univariate or multivariate. Monthly (frequency 12),
#'   quarterly (4) and yearly (1) series are dated on the first day of each
#'   month, quarter or year. Any other frequency, up to 366 observations a
#'   year (365 or 365.25 for daily series, 52 for weekly ones, 23 for the
#'   16-day composites of MODIS), dates each observation by the fraction of
#'   its year that [stats::time()] gives: `time` 2021.5 is the day half-way
#'   through 2021's 365 days, rounded to a whole day. Attributes are named by
#'   the column names, and an unnamed univariate series is called `value`.
#' * a **`zoo`** or **`xts`** object (the zoo package must be installed),
#'   indexed by Dates, date-times or day numbers. An unnamed univariate
#'   series is called `value`.
#'
#' A date-time (`POSIXct`) counts as its calendar date in its own time
#' zone. Observations need not come in date order: they are sorted, and
#' positions reported in results (the `start` and `end` of a match, say) are
#' rows of the series as given. Two observations on the same date, missing
#' or infinite dates, dates more than a billion days (about 2.7 million
#' years) from 1970, and infinite attribute values are errors; missing
#' attribute values are allowed in a series (clouds) and leave those
#' observations out of an alignment.
#'
#' @name dated_series
#' @examples
#' # One season of a vegetation index in three forms.
#' dates <- as.Date("2020-01-01") + 16 * (0:22)
#' ndvi <- 0.3 + 0.5 * sin(pi * (0:22) / 22)
#' as_table <- data.frame(date = dates, ndvi = ndvi)
#' as_matrix <- cbind(day = as.numeric(dates), ndvi = ndvi)
#' as_ts <- ts(ndvi, start = c(2020, 1), frequency = 23)
#' head(day_of_year(dates))
NULL

# Internally every form becomes an object of class zembrik_dated_series:
#   day     double day numbers, strictly ascending;
#   values  double matrix of attributes, rows in the order of `day`;
#   rows    integer, the row of the input as given for each element of `day`;
#   dates   "Date" or "number": the form in which the caller gave dates,
#           which results repeat.

new_dated_series <- function(day, values, rows, dates, text = NULL) {
  structure(list(day = day, values = values, rows = rows, dates = dates, text = text),
            class = "zembrik_dated_series")
}

# Day numbers further from 1970 than this are refused: well inside the
# range where day numbers, the calendar arithmetic below and R's own
# POSIXlt agree exactly (years about -2,736,000 to 2,739,000).
day_limit <- 1e9

validate_dated_series <- function(x, fn = "validate_dated_series", arg = "x") {
  fields <- c("day", "values", "rows", "dates")
  if (!inherits(x, "zembrik_dated_series") || !is.list(x) || !all(fields %in% names(x))) {
    stop_arg(fn, arg, "a dated series with fields day, values, rows and dates", describe(x))
  }
  day <- x$day
  values <- x$values
  rows <- x$rows
  n <- length(day)
  if (!is.double(day) || !is.null(dim(day)) || !is.matrix(values) || !is.double(values) ||
      nrow(values) != n || !is.integer(rows) || length(rows) != n ||
      !(identical(x$dates, "Date") || identical(x$dates, "number"))) {
    stop_arg(fn, arg, paste("a dated series of double `day`, a double `values` matrix of one",
                            "row per day, integer `rows` of one per day and `dates` \"Date\" or \"number\""))
  }
  if (n < 1L) stop_arg(fn, arg, "a series of at least one observation")
  if (anyDuplicated(rows) || min(rows) < 1L || max(rows) > n) {
    stop_arg(fn, arg, "a dated series whose `rows` number the rows of its input, each once")
  }
  names <- colnames(values)
  if (ncol(values) < 1L || is.null(names) || anyNA(names) || any(!nzchar(names)) ||
      anyDuplicated(names)) {
    stop_arg(fn, arg, "a series of named attributes, each name once",
             if (is.null(names) || ncol(values) < 1L) "one without attribute names"
             else sprintf("one of attributes %s", paste0("`", names, "`", collapse = ", ")))
  }
  bad <- !is.finite(day)
  if (any(bad)) {
    stop_arg(fn, arg, "free of NA and infinite dates",
             sprintf("%s in %s", paste(unique(format(day[bad])), collapse = " or "),
                     row_list(rows[bad])))
  }
  far <- abs(day) > day_limit
  if (any(far)) {
    stop_arg(fn, arg, "dated within a billion days (about 2.7 million years) of 1970-01-01",
             sprintf("dated %s days from it in %s", format_days(max(abs(day[far]))),
                     row_list(rows[far])))
  }
  step <- diff(day)
  if (any(step == 0)) {
    shared <- unique(day[which(step == 0)])
    shown <- utils::head(shared, 3L)
    each <- vapply(shown, function(d) {
      together <- sort(rows[day == d])
      sprintf("rows %s %s %s", and_list(together), if (length(together) > 2L) "all" else "both",
              format_day(d, x$dates))
    }, character(1))
    more <- length(shared) - length(shown)
    stop_arg(fn, arg, "free of duplicated dates",
             paste0(paste(each, collapse = ", "),
                    if (more > 0L) sprintf(" and %d more date%s", more, if (more > 1L) "s" else "")))
  }
  if (any(step < 0)) stop_arg(fn, arg, "a dated series in ascending date order")
  if (any(is.infinite(values))) {
    at <- which(is.infinite(values), arr.ind = TRUE)[1L, ]
    stop_input(fn, arg, "free of infinite attribute values",
               sprintf("%s in `%s`, row %d", format(values[at[1L], at[2L]]), names[at[2L]],
                       rows[at[1L]]),
               series = arg, date = if (identical(x$dates, "Date")) day_to_date(day[at[1L]]) else day[at[1L]])
  }
  x
}

# A dated series from any of the forms described in ?dated_series. `fn`
# and `arg` name the caller and its argument in error messages.
as_dated_series <- function(x, fn, arg, date_column = NULL) {
  if (!is.null(date_column)) {
    date_column <- check_label(date_column, fn, "date_column")
    if (!is.data.frame(x)) {
      stop_arg(fn, "date_column", sprintf("NULL when `%s` is not a data frame", arg),
               describe(date_column))
    }
  }
  if (inherits(x, "zembrik_dated_series")) return(validate_dated_series(x, fn, arg))
  parts <- if (inherits(x, "zoo")) {
    zoo_parts(x, fn, arg)
  } else if (inherits(x, "ts")) {
    ts_parts(x, fn, arg)
  } else if (is.data.frame(x)) {
    frame_parts(x, fn, arg, date_column)
  } else if (is.matrix(x) && is.numeric(x)) {
    matrix_parts(x, fn, arg)
  } else {
    stop_arg(fn, arg, "a data frame with a Date column, a numeric matrix, a ts or a zoo series",
             describe(x))
  }
  day <- parts$day
  values <- parts$values
  if (length(day) < 1L) stop_arg(fn, arg, "a series of at least one observation")
  if (is.unsorted(day, na.rm = TRUE)) {
    rows <- order(day)
    day <- day[rows]
    values <- values[rows, , drop = FALSE]
  } else {
    rows <- seq_along(day)
  }
  validate_dated_series(new_dated_series(day, values, rows, parts$dates, parts$text), fn, arg)
}

frame_parts <- function(x, fn, arg, date_column) {
  is_date <- vapply(x, function(col) inherits(col, c("Date", "POSIXt")), logical(1))
  if (!is.null(date_column)) {
    if (!isTRUE(is_date[date_column])) {
      stop_arg(fn, "date_column", sprintf("the name of a Date column of `%s` (%s)", arg,
                                          date_column_names(is_date)),
               describe(date_column))
    }
    chosen <- match(date_column, names(x))
  } else if (sum(is_date) == 1L) {
    chosen <- which(is_date)
  } else if (sum(is_date) == 0L) {
    stop_arg(fn, arg, "a data frame with a Date column", "one without")
  } else {
    stop_arg(fn, "date_column", sprintf("the name of the Date column of `%s` to use (%s)", arg,
                                        date_column_names(is_date)),
             "NULL")
  }
  attribute <- vapply(x, is.numeric, logical(1))
  attribute[chosen] <- FALSE
  if (!any(attribute)) stop_arg(fn, arg, "a data frame with at least one numeric attribute column")
  repeated <- unique(names(x)[attribute][duplicated(names(x)[attribute])])
  if (length(repeated) > 0L) {
    stop_arg(fn, arg, "a data frame whose attribute columns have distinct names",
             sprintf("one with %s more than once", paste0("`", repeated, "`", collapse = ", ")))
  }
  columns <- unclass(x)[attribute]
  values <- matrix(as.double(unlist(columns, use.names = FALSE)), ncol = length(columns),
                   dimnames = list(NULL, names(columns)))
  # Columns that are neither the date nor numbers: kept by name and type, so
  # that an attribute held as text is named as such where the other side of
  # an alignment has it as numbers.
  other <- !attribute & !is_date & nzchar(names(x))
  other[chosen] <- FALSE
  text <- vapply(unclass(x)[other], function(col) class(col)[1L], character(1))
  list(day = date_days(x[[chosen]]), values = values, dates = "Date", text = text)
}

date_column_names <- function(is_date) {
  if (!any(is_date)) return("it has none")
  paste0("\"", names(is_date)[is_date], "\"", collapse = ", ")
}

matrix_parts <- function(x, fn, arg) {
  if (ncol(x) < 2L) {
    stop_arg(fn, arg, "a matrix of a day-number column and at least one attribute column",
             sprintf("a matrix of %d column", ncol(x)))
  }
  values <- x[, -1L, drop = FALSE]
  storage.mode(values) <- "double"
  if (is.null(colnames(values))) colnames(values) <- paste0("V", seq_len(ncol(values)))
  rownames(values) <- NULL
  list(day = as.double(x[, 1L]), values = values, dates = "number")
}

ts_parts <- function(x, fn, arg) {
  if (!is.numeric(x)) stop_arg(fn, arg, "a ts of numbers", sprintf("one of %s", typeof(x)))
  frequency <- stats::frequency(x)
  if (frequency > 366) {
    stop_arg(fn, arg, "a ts of at most 366 observations a year (daily or coarser)",
             sprintf("one of frequency %s", format(frequency)))
  }
  list(day = ts_days(as.double(stats::time(x)), frequency),
       values = attribute_matrix(x), dates = "Date")
}

# Day numbers of the times of a ts (decimal years).
ts_days <- function(time, frequency) {
  periods <- time * frequency
  if (frequency %in% c(1, 4, 12) && all(abs(periods - round(periods)) < 1e-6)) {
    # Whole months, quarters or years: their first day.
    periods <- round(periods)
    year <- periods %/% frequency
    month <- (periods %% frequency) * (12 / frequency)
    days_before <- c(0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334)[month + 1]
    first <- january_first(year)
    leap <- january_first(year + 1) - first == 366
    return(first + days_before + (leap & month >= 2))
  }
  year <- floor(time)
  first <- january_first(year)
  first + round((time - year) * (january_first(year + 1) - first))
}

zoo_parts <- function(x, fn, arg) {
  if (!requireNamespace("zoo", quietly = TRUE)) {
    abort(sprintf("%s(): reading `%s`, a zoo or xts series, needs the zoo package; install it.",
                  fn, arg), "zembrik_error_dependency", package = "zoo")
  }
  index <- zoo::index(x)
  if (inherits(index, c("Date", "POSIXt"))) {
    day <- date_days(index)
    dates <- "Date"
  } else if (is.numeric(index) && !is.object(index)) {
    day <- as.double(index)
    dates <- "number"
  } else {
    stop_arg(fn, arg, "a zoo series indexed by Dates, date-times (POSIXct) or day numbers",
             sprintf("one indexed by %s; convert its index with as.Date()", class(index)[1L]))
  }
  core <- zoo::coredata(x)
  if (!is.numeric(core)) stop_arg(fn, arg, "a zoo series of numbers", sprintf("one of %s", typeof(core)))
  list(day = day, values = attribute_matrix(core), dates = dates)
}

# The attribute matrix of a univariate or multivariate ts or zoo core.
attribute_matrix <- function(x) {
  names <- colnames(x)
  columns <- NCOL(x)
  if (is.null(names)) names <- if (columns == 1L) "value" else paste0("V", seq_len(columns))
  matrix(as.double(x), ncol = columns, dimnames = list(NULL, names))
}

# Day numbers of Dates and date-times. A date-time counts as its calendar
# date in its own time zone, the date it prints with.
date_days <- function(x) {
  if (inherits(x, "POSIXct")) {
    zone <- attr(x, "tzone")[1L]
    if (is.null(zone) || is.na(zone)) zone <- ""
    x <- as.Date(x, tz = zone)
  } else if (inherits(x, "POSIXlt")) {
    x <- as.Date(x)
  }
  as.double(unclass(x))
}

# "3", "3 and 7", "3, 7 and 9".
and_list <- function(x) {
  if (length(x) < 2L) return(as.character(x))
  paste(paste(x[-length(x)], collapse = ", "), "and", x[length(x)])
}

# "row 3", "rows 3, 7 and 9", "rows 3, 7, 9, 12, 15 and 4 more".
row_list <- function(rows, shown = 5L) {
  if (length(rows) == 1L) return(paste("row", rows))
  if (length(rows) <= shown) return(paste("rows", and_list(rows)))
  sprintf("rows %s and %d more", paste(rows[seq_len(shown)], collapse = ", "),
          length(rows) - shown)
}

format_days <- function(days) format(days, big.mark = ",", scientific = FALSE)

format_day <- function(day, dates) {
  if (identical(dates, "Date")) paste("on", format(day_to_date(day))) else paste("at day", format(day))
}

# The series' attributes in the pattern's order, matched by name. An
# attribute that one side holds as numbers and the other as text is an
# error, never a column left out.
match_attributes <- function(pattern, series, fn, arg = "series") {
  wanted <- colnames(pattern$values)
  check_attribute_types(wanted, colnames(series$values), names(pattern$text), series$text, fn,
                        arg, "the pattern", "the pattern's", pattern_arg = "pattern")
  series$values <- series$values[, wanted, drop = FALSE]
  series
}

# The attributes `wanted` (the patterns' numeric columns) against the
# columns of a series or stack: `numeric` its numeric attribute names,
# `text` the types of its other columns, named by column. `pattern_text`:
# the names of the patterns' columns that are not numeric.
check_attribute_types <- function(wanted, numeric, pattern_text, text, fn, arg,
                                  patterns_word = "the patterns", possessive = "the patterns'",
                                  pattern_arg = "patterns") {
  as_text <- intersect(numeric, pattern_text)
  if (length(as_text) > 0L) {
    stop_arg(fn, pattern_arg, sprintf("numeric in every attribute that `%s` has", arg),
             sprintf("%s with %s as text", patterns_word, paste0("`", as_text, "`", collapse = ", ")))
  }
  missing <- setdiff(wanted, numeric)
  if (length(missing) == 0L) return(invisible())
  present <- intersect(missing, names(text))
  if (length(present) > 0L) {
    stop_arg(fn, arg, sprintf("numeric in the attributes of %s", patterns_word),
             sprintf("one whose %s", paste(sprintf("`%s` is %s", present, text[present]), collapse = ", ")))
  }
  stop_arg(fn, arg, sprintf("a series with %s attribute columns (missing: %s)", possessive,
                            paste(missing, collapse = ", ")))
}

# Dates from day numbers, without parsing an origin.
day_to_date <- function(day) structure(as.double(day), class = "Date")

# Dates in the form the caller gave them.
as_caller_dates <- function(day, dates) {
  if (identical(dates, "Date")) day_to_date(day) else day
}

#' Day of year
#'
#' The day of year, 1 to 366, of dates, as the alignment compares them: a
#' pattern dated in one year matches the same days of year in every year of
#' a series. Use it for local costs of your own (see [align_local_cost()]),
#' where the days between two observations count within the yearly cycle.
#'
#' @param x Dates, date-times (`POSIXct` or `POSIXlt`, each counting as its
#'   calendar date in its own time zone) or day numbers counted from
#'   1970-01-01 (`as.numeric()` of a Date), within a billion days of it. The
#'   fractional part of a day number is kept: day number 0.5 is day of year
#'   1.5.
#' @return A double vector of days of year, 1 on 1 January, 366 on
#'   31 December of a leap year; `NA` where `x` is `NA` or infinite.
#' @examples
#' day_of_year(as.Date(c("2021-01-01", "2021-12-31", "2024-12-31")))
#' day_of_year(as.POSIXct("2021-03-01 23:30", tz = "America/Sao_Paulo"))
#' day_of_year(c(0, 0.5, 365))
#' @export
day_of_year <- function(x) {
  fn <- "day_of_year"
  if (inherits(x, c("Date", "POSIXt"))) {
    day <- date_days(x)
  } else if (is.numeric(x) && !is.object(x)) {
    day <- as.double(x)
  } else {
    stop_arg(fn, "x", "Dates, date-times or day numbers", describe(x))
  }
  known <- is.finite(day)
  everywhere <- all(known)
  finite <- if (everywhere) day else day[known]
  if (any(abs(finite) > day_limit)) {
    stop_arg(fn, "x", "within a billion days of 1970-01-01",
             sprintf("%s days from it", format_days(max(abs(finite)))))
  }
  if (everywhere) return(calendar_day_of_year(day))
  doy <- rep(NA_real_, length(day))
  doy[known] <- calendar_day_of_year(finite)
  doy
}

# Day of year, 1 to 366, of finite day numbers; a fractional part is kept.
# The civil calendar in arithmetic (the proleptic Gregorian calendar that
# Date uses), which is many times faster than going through POSIXlt. Exact
# for day numbers far beyond day_limit: every intermediate is a whole
# number well below 2^53.
calendar_day_of_year <- function(day) {
  if (length(day) == 0L) return(numeric(0))
  whole <- floor(day)
  first <- civil_year(min(whole))
  last <- civil_year(max(whole))
  if (last - first > 10000) {
    year_start <- january_first(civil_year(whole))
  } else {
    # A series spans few years: look each day up among their first days.
    starts <- january_first(first:last)
    year_start <- starts[findInterval(whole, starts)]
  }
  whole - year_start + 1 + (day - whole)
}

# The calendar year of whole day numbers.
civil_year <- function(day) {
  z <- day + 719468
  era <- z %/% 146097
  of_era <- z - era * 146097
  year_of_era <- (of_era - of_era %/% 1460 + of_era %/% 36524 - of_era %/% 146096) %/% 365
  day_from_march <- of_era - (365 * year_of_era + year_of_era %/% 4 - year_of_era %/% 100)
  # Eras begin on 1 March: January and February belong to the next year.
  year_of_era + era * 400 + ((5 * day_from_march + 2) %/% 153 >= 10)
}

# The day number of 1 January of a calendar year.
january_first <- function(year) {
  before <- year - 1
  era <- before %/% 400
  year_of_era <- before - era * 400
  era * 146097 + year_of_era * 365 + year_of_era %/% 4 - year_of_era %/% 100 + 306 - 719468
}

# The native series matrix: day of year, then the attributes.
native_series_matrix <- function(day, values) {
  m <- cbind(calendar_day_of_year(day), values)
  storage.mode(m) <- "double"
  dimnames(m) <- NULL
  m
}
