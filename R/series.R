# Dated series: a data frame with one Date column and numeric attribute
# columns, or a numeric matrix whose first column is a day number counted
# from 1970-01-01 (as.numeric() of a Date) and whose further columns are the
# attributes. Internally both become a list of day numbers, an attribute
# matrix and a note of which form the dates came in.

as_dated_series <- function(x, fn, arg, date_column = NULL) {
  if (is.data.frame(x)) {
    is_date <- vapply(x, function(col) inherits(col, c("Date", "POSIXt")), logical(1))
    if (sum(is_date) != 1L) {
      stop_arg(fn, arg, "a data frame with exactly one Date column",
               sprintf("one with %d Date columns", sum(is_date)))
    }
    date_column <- x[[which(is_date)]]
    day <- as.numeric(if (inherits(date_column, "Date")) date_column else as.Date(date_column))
    numeric_columns <- vapply(x, is.numeric, logical(1)) & !is_date
    if (!any(numeric_columns)) stop_arg(fn, arg, "a data frame with at least one numeric attribute column")
    columns <- unclass(x)[numeric_columns]
    values <- matrix(as.double(unlist(columns, use.names = FALSE)), ncol = length(columns),
                     dimnames = list(NULL, names(columns)))
    dates <- "Date"
  } else if (is.matrix(x) && is.numeric(x)) {
    if (ncol(x) < 2L) {
      stop_arg(fn, arg, "a matrix of a day-number column and at least one attribute column",
               sprintf("a matrix of %d column", ncol(x)))
    }
    day <- as.double(x[, 1L])
    values <- x[, -1L, drop = FALSE]
    storage.mode(values) <- "double"
    if (is.null(colnames(values))) colnames(values) <- paste0("V", seq_len(ncol(values)))
    dates <- "number"
  } else {
    stop_arg(fn, arg, "a data frame with a Date column or a numeric matrix", describe(x))
  }
  if (nrow(values) < 1L) stop_arg(fn, arg, "a series of at least one observation")
  if (anyNA(day) || any(!is.finite(day))) stop_arg(fn, arg, "free of NA and infinite dates")
  if (any(diff(day) <= 0)) stop_arg(fn, arg, "in strictly ascending date order")
  if (any(is.infinite(values))) stop_arg(fn, arg, "free of infinite attribute values")
  list(day = day, values = values, dates = dates, rows = seq_along(day))
}

# The series' attributes in the pattern's order, matched by name.
match_attributes <- function(pattern, series, fn) {
  wanted <- colnames(pattern$values)
  missing <- setdiff(wanted, colnames(series$values))
  if (length(missing) > 0L) {
    stop_arg(fn, "series", sprintf("a series with the pattern's attribute columns (missing: %s)",
                                    paste(missing, collapse = ", ")))
  }
  series$values <- series$values[, wanted, drop = FALSE]
  series
}

# Dates from day numbers, without parsing an origin.
day_to_date <- function(day) structure(as.double(day), class = "Date")

# Day of year, 1 to 366, of day numbers; a fractional part is kept. The
# civil calendar in arithmetic (the proleptic Gregorian calendar that Date
# uses), which is many times faster than going through POSIXlt.
day_of_year <- function(day) {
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

# Dates in the form the caller gave them.
as_caller_dates <- function(day, dates) {
  if (identical(dates, "Date")) day_to_date(day) else day
}

# The native series matrix: day of year, then the attributes.
native_series_matrix <- function(day, values) {
  m <- cbind(day_of_year(day), values)
  storage.mode(m) <- "double"
  dimnames(m) <- NULL
  m
}
