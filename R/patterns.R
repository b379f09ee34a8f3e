#' Build a pattern from labelled samples
#'
#' Turns the sample series of one class (field-checked pixels of one crop,
#' say) into a pattern: all samples' values are laid on one cycle by their
#' day of year, counted from `from`, smoothed per attribute with a smoothing
#' spline ([stats::smooth.spline()]) and read off at every `step` days.
#' `build_patterns()` does this for each class of a table of samples.
#'
#' @param samples A data frame with one Date column and numeric attribute
#'   columns; further columns (a sample id, a class) are ignored unless
#'   named in `attributes`. Observations with missing values are left out,
#'   attribute by attribute.
#' @param step Days between the pattern's observations, a whole number from
#'   1 to 183.
#' @param from The day of year, 1 to 366, at which the cycle begins: 1 for
#'   seasons within a calendar year, later for seasons that cross the new
#'   year.
#' @param attributes Names of the attribute columns; by default every
#'   numeric column.
#' @param spar The smoothing parameter of [stats::smooth.spline()]; `NULL`
#'   lets cross-validation choose it.
#' @param year The year in which the pattern's dates are written. Only their
#'   day of year matters for the alignment.
#' @param by The column of `samples` that holds the class labels.
#' @param ... Arguments of `build_pattern()`.
#' @return `build_pattern()`: a data frame with a `date` column and one
#'   column per attribute, one row per `step` days of one cycle.
#'   `build_patterns()`: a named list of such data frames, one per class.
#' @examples
#' soybean <- build_pattern(subset(crop_samples, class == "soybean"))
#' head(soybean)
#' patterns <- build_patterns(crop_samples)
#' names(patterns)
#' @export
build_pattern <- function(samples, step = 16, from = 1, attributes = NULL, spar = NULL,
                          year = 2000) {
  fn <- "build_pattern"
  s <- samples_table(samples, attributes, fn)
  step <- check_whole(step, fn, "step", lower = 1)
  if (step > 183L) stop_arg(fn, "step", "a whole number from 1 to 183", describe(step))
  from <- check_whole(from, fn, "from", lower = 1)
  if (from > 366L) stop_arg(fn, "from", "a day of year from 1 to 366", describe(from))
  if (!is.null(spar)) spar <- check_number(spar, fn, "spar", lower = -1.5, upper = 1.5)
  year <- check_whole(year, fn, "year", lower = 1)

  # Days since the cycle began, 0 to 365.
  offset <- (day_of_year(s$day) - from) %% 366
  grid <- seq(0, 365, by = step)
  origin <- as.Date(sprintf("%04d-01-01", year)) + (from - 1L)
  pattern <- data.frame(date = origin + grid)
  for (name in colnames(s$values)) {
    v <- s$values[, name]
    ok <- !is.na(v)
    if (length(unique(offset[ok])) < 4L) {
      stop_arg(fn, "samples", sprintf("samples with values of `%s` on at least four distinct days", name))
    }
    fit <- if (is.null(spar)) stats::smooth.spline(offset[ok], v[ok])
           else stats::smooth.spline(offset[ok], v[ok], spar = spar)
    pattern[[name]] <- stats::predict(fit, grid)$y
  }
  pattern
}

#' @rdname build_pattern
#' @export
build_patterns <- function(samples, by = "class", ...) {
  fn <- "build_patterns"
  if (!is.data.frame(samples)) stop_arg(fn, "samples", "a data frame", describe(samples))
  by <- check_label(by, fn, "by")
  if (!by %in% names(samples)) stop_arg(fn, "by", "the name of a column of `samples`", describe(by))
  labels <- as.character(samples[[by]])
  if (anyNA(labels) || any(!nzchar(labels))) stop_arg(fn, "samples", sprintf("labelled in `%s` everywhere", by))
  rest <- samples[setdiff(names(samples), by)]
  classes <- unique(labels)
  patterns <- lapply(classes, function(label) build_pattern(rest[labels == label, , drop = FALSE], ...))
  names(patterns) <- classes
  patterns
}

samples_table <- function(samples, attributes, fn) {
  if (!is.data.frame(samples)) stop_arg(fn, "samples", "a data frame with a Date column", describe(samples))
  is_date <- vapply(samples, inherits, logical(1), c("Date", "POSIXt"))
  if (sum(is_date) != 1L) stop_arg(fn, "samples", "a data frame with exactly one Date column")
  day <- as.numeric(as.Date(samples[[which(is_date)]]))
  if (anyNA(day)) stop_arg(fn, "samples", "free of missing dates")
  if (is.null(attributes)) {
    attributes <- names(samples)[vapply(samples, is.numeric, logical(1)) & !is_date]
    if (length(attributes) == 0L) stop_arg(fn, "samples", "a data frame with numeric attribute columns")
  } else if (!is.character(attributes) || !all(attributes %in% names(samples)) ||
             !all(vapply(samples[attributes], is.numeric, logical(1)))) {
    stop_arg(fn, "attributes", "names of numeric columns of `samples`", describe(attributes))
  }
  values <- as.matrix(samples[attributes])
  storage.mode(values) <- "double"
  if (any(is.infinite(values))) stop_arg(fn, "samples", "free of infinite values")
  list(day = day, values = values)
}
