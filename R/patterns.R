#' Build a pattern from labelled samples
#'
#' Turns the sample series of one class (field-checked pixels of one crop,
#' say) into a pattern: all samples' values are laid on one cycle by their
#' day of year, counted from the day the cycle begins, smoothed per
#' attribute with a smoothing spline ([stats::smooth.spline()]) and read off
#' at every `step` days of the cycle that the samples cover: from the first
#' such day on or after their earliest observation to the last on or before
#' their latest. Where the samples have no observation, at the end of the
#' cycle, the spline would only run on in a straight line to values never
#' observed, so the pattern stops where the samples stop; samples of a
#' whole year give a pattern of the whole cycle. `build_patterns()` takes
#' that span from the observations of the whole table, each class's in its
#' own cycle, so that the patterns of classes whose cycles begin on one day
#' cover the same days and have one length, and their distances compare as
#' they are. `build_patterns()` does this for each class of a
#' table of samples.
#'
#' @section The samples table:
#' A table of samples has one Date column, a column that identifies the
#' sample series (named by `id`, `"id"` by default: one id for all rows of
#' one series), a class column (named by `by`, `"class"` by default) and
#' numeric attribute columns. The id and class columns are never smoothed,
#' whatever their type; other columns are used only as attributes.
#'
#' With `attributes` named, exactly those columns are the attributes and
#' every other column is ignored. Each must be a numeric column of
#' `samples`, named once, and neither the id nor the class column.
#'
#' With `attributes = NULL`, the attributes are the numeric columns other
#' than the id, the class and the date, but only if none of them looks like
#' something other than a measurement: the build stops, listing such
#' columns, if any of them holds whole numbers only (quality flags, masks,
#' counts, days of year, scaled integers) or has a name with one of the
#' words qa, qc, flag, flags, quality, mask, cloud, clouds, angle, view,
#' sun, solar, zenith, azimuth, sza, vza, saa, vaa, doy, day, year, time,
#' pixel, row, col, x, y, lon, lat, longitude, latitude or id (words are
#' parts of the name between non-alphanumeric characters or at a change from
#' lower to upper case, ignoring trailing digits and case: `QA60`,
#' `sun_zenith` and `viewAzimuth` all count). Name `attributes`, or the
#' sample-id column in `id`, to go on. `build_patterns()` chooses the
#' attributes once, from the whole table, so every class's pattern has the
#' same ones.
#'
#' @section The start of the cycle:
#' With `from = NULL`, each class's cycle begins on the day of year on which
#' its sample series begin. Each series begins on its earliest date (its
#' first observation, clouded or not); a table without an id column is one
#' series per class. The start is the circular median of these first days
#' of year (days 365 and 1 are neighbours), moved back to the earliest of
#' them that is reached from the median in steps of at most 31 days, so
#' that all series of a group that begins within a few weeks lie inside the
#' cycle, while a stray series that begins months earlier does not move it.
#' Series that begin between 1 and 5 August give day 213 (214 in a leap
#' year); series of calendar years give day 1. Give `from` when the series
#' do not begin together.
#'
#' @section Seasonal variants:
#' The samples of one class may follow different seasons: one crop a year
#' on some fields and two on others, an early and a late sowing. One
#' pattern would average them into a curve that fits neither. With
#' `variants` above 1, `build_patterns()` looks for such groups among the
#' sample series of each class and gives each group that is clearly apart
#' a pattern of its own (`build_pattern()` always builds one):
#'
#' 1. Each sample series is read off on the pattern's days of the cycle
#'    (every `step` days from the class's start), each attribute linearly
#'    interpolated between the series' observations, missing values left
#'    out, and over the end of the cycle into its start. The attributes are
#'    not rescaled: they are taken to be on one scale, as the alignment
#'    takes them.
#' 2. The Euclidean distances between these profiles ([stats::dist()])
#'    divide the series into 2 to `variants` groups by partitioning around
#'    medoids (k-medoids).
#' 3. A division counts only if every group has at least 3 sample series;
#'    of those that count, the one of the largest average silhouette width
#'    is taken if that width is above 0.5 (on Kaufman and Rousseeuw's
#'    scale, a reasonable structure). Otherwise the class has one pattern,
#'    built from all its samples exactly as with `variants = 1`. The width
#'    of a series is \eqn{(b - a) / \max(a, b)}, with \eqn{a} its mean
#'    distance to the other series of its group and \eqn{b} the least mean
#'    distance to the series of another group; widths near 1 mean tight
#'    groups far apart, widths near 0 a cloud cut in two. Series that only
#'    spread in time (sowing dates within a month or so) give widths of
#'    about 0.2 to 0.45 and stay one pattern; a wider spread may be cut
#'    into an early and a late variant, each nearer to its own series.
#'
#' Each group's pattern is the pattern of its samples alone, smoothed as
#' always: the same as `build_pattern()` of the group's rows (with
#' `from = NULL`, the group's cycle begins when its own series begin). A
#' class needs at least 6 sample series, told apart by `id`, to have
#' variants. The variants of a class follow each other in the list under
#' the class's name, numbered in the order in which their first sample
#' series appear in `samples`; the classification functions take the best
#' match among them. The table of variants in the attribute `"variants"`
#' has one row per pattern: `class`, `variant` (its number in the class),
#' `series` (the number of sample series it was built from) and
#' `silhouette` (the class's best average silhouette width, whether it was
#' taken or not; NA where no division could be weighed).
#'
#' @section The time weight:
#' How far apart in time a pattern's observation and a series' observation
#' may be paired before it costs much depends on how far the seasons of a
#' class wander: a few days for one crop's sowing dates, weeks between
#' regions. `build_patterns()` measures this on the samples and records a
#' time weight for [classify_series()], [classify_map()] and
#' [train_classifier()], which use it unless `steepness` or `midpoint` is
#' given:
#'
#' 1. Each sample series is moved in time, by whole days up to 60 either
#'    way, to where its values fit its pattern's smoothed curves best (the
#'    least mean squared difference; the smallest shift among equals); the
#'    shifts of a pattern's series are counted from their median.
#' 2. The spread is the 90th percentile of the sizes of all these shifts,
#'    over all patterns, and at least half of `step` (finer timing the
#'    patterns cannot show).
#' 3. The time weight is 0.05 at the spread and 0.5 at twice the spread:
#'    `midpoint = 2 * spread` and `steepness = log(19) / spread`. A series
#'    whose season lies as far from the pattern as the samples' own seasons
#'    do pays little; one twice as far, as an early season of one crop
#'    paired with the late season of the next, pays much.
#'
#' The record is the attribute `"time_weight"` of the result, a list of
#' `spread`, `steepness` and `midpoint`, kept by `[`. A table without an id
#' column has no series to compare and no record; its patterns are
#' classified with steepness 0.1 and midpoint 50, as are patterns from
#' [build_pattern()] and [sample_patterns()].
#'
#' @param samples A data frame of samples: see the section on the samples
#'   table. Observations with missing values are left out, attribute by
#'   attribute.
#' @param step Days between the pattern's observations, a whole number from
#'   1 to 183.
#' @param from The day of year, 1 to 366, at which the cycle begins: 1 for
#'   seasons within a calendar year, later for seasons that cross the new
#'   year. `NULL` takes it from the samples, see the section on the start of
#'   the cycle.
#' @param attributes Names of the attribute columns, or `NULL` to take the
#'   numeric columns as the section on the samples table describes.
#' @param spar The smoothing parameter of [stats::smooth.spline()]; `NULL`
#'   lets cross-validation choose it.
#' @param year The year in which the pattern's dates begin. Only their day
#'   of year matters for the alignment.
#' @param date_column For tables with several Date columns, the name of the
#'   one that dates the observations.
#' @param id The column of `samples` that identifies the sample series, or
#'   `NULL` if there is none. A table without a column of the default name
#'   `"id"` is taken as one series (per class); a column named explicitly
#'   must exist. Ids may be of any type, but not missing.
#' @param by The column of `samples` that holds the class labels. For
#'   `build_pattern()` it is optional under its default name: if present,
#'   all samples must be of one class.
#' @param variants The largest number of patterns per class, a whole number
#'   of at least 1: with more than 1, a class whose sample series fall into
#'   distinct seasonal groups gets a pattern per group, see the section on
#'   seasonal variants. With 1 (the default), one pattern per class.
#' @return `build_pattern()`: a data frame with a `date` column and one
#'   column per attribute, one row per `step` days of the part of one cycle
#'   that the samples cover, the days counted from day `from` of `year`. `build_patterns()`: a named list of such data
#'   frames of class [zembrik_patterns], one per class, in the order in
#'   which the classes first appear; with `variants` above 1, one per
#'   variant, the variants of a class one after the other under its name,
#'   and the table of variants in the attribute `"variants"`; the time
#'   weight of the samples in the attribute `"time_weight"` (see the
#'   section on the time weight).
#' @examples
#' soybean <- build_pattern(subset(crop_samples, class == "soybean"))
#' head(soybean)
#' patterns <- build_patterns(crop_samples)
#' names(patterns)
#' # The time weight that classify_series() takes from the samples.
#' attr(patterns, "time_weight")
#' # A quality flag beside the indices must be left out by naming the
#' # attributes.
#' flagged <- transform(crop_samples, qa = 0L)
#' patterns <- build_patterns(flagged, attributes = c("ndvi", "evi"))
#' # Soybean and maize samples under one label: two seasons of one class,
#' # which become two variants of its pattern.
#' grain <- transform(crop_samples, class = ifelse(class == "cotton", "cotton", "grain"))
#' variants <- build_patterns(grain, variants = 2)
#' variants
#' attr(variants, "variants")
#' @export
build_pattern <- function(samples, step = 16, from = NULL, attributes = NULL, spar = NULL,
                          year = 2000, id = "id", by = "class", date_column = NULL) {
  fn <- "build_pattern"
  s <- samples_table(samples, attributes, id, by, fn, id_given = !missing(id), by_given = !missing(by),
                     date_column = date_column)
  if (!is.null(s$label) && length(unique(s$label)) > 1L) {
    stop_arg(fn, "samples", "samples of one class (build_patterns() builds one pattern per class)",
             sprintf("samples of %d classes in `%s`", length(unique(s$label)), s$columns$by))
  }
  settings <- pattern_settings(step, from, spar, year, fn)
  smooth_pattern(s, settings, fn)
}

#' @rdname build_pattern
#' @export
build_patterns <- function(samples, by = "class", step = 16, from = NULL, attributes = NULL,
                           spar = NULL, year = 2000, id = "id", variants = 1, date_column = NULL) {
  fn <- "build_patterns"
  by <- check_label(by, fn, "by")
  s <- samples_table(samples, attributes, id, by, fn, id_given = !missing(id), by_given = TRUE,
                     date_column = date_column)
  settings <- pattern_settings(step, from, spar, year, fn)
  variants <- check_whole(variants, fn, "variants", lower = 1)
  classes <- unique(s$label)
  observed <- s$day[rowSums(!is.na(s$values)) > 0L]
  if (variants == 1L) {
    smoothed <- lapply(classes, function(label) {
      smooth_pattern(subset_samples(s, s$label == label), settings, fn, label, shifts = TRUE,
                     observed = observed)
    })
    patterns <- lapply(smoothed, `[[`, "pattern")
    names(patterns) <- classes
    shifts <- unlist(lapply(smoothed, `[[`, "shifts"))
    return(new_patterns(patterns, time_weight = timing_time_weight(shifts, settings$step)))
  }
  built <- lapply(classes, function(label) {
    of_class <- subset_samples(s, s$label == label)
    found <- season_groups(of_class, settings, variants)
    groups <- seq_len(max(found$group))
    smoothed <- lapply(groups, function(g) {
      smooth_pattern(subset_samples(of_class, found$group == g), settings, fn, label, shifts = TRUE,
                     observed = observed)
    })
    list(patterns = lapply(smoothed, `[[`, "pattern"),
         shifts = unlist(lapply(smoothed, `[[`, "shifts")),
         table = new_variant_table(label, groups, vapply(groups, function(g) {
           if (is.null(of_class$id)) 1L else length(unique(of_class$id[found$group == g]))
         }, integer(1)), found$silhouette))
  })
  patterns <- unlist(lapply(built, `[[`, "patterns"), recursive = FALSE)
  table <- do.call(rbind, lapply(built, `[[`, "table"))
  names(patterns) <- table$class
  shifts <- unlist(lapply(built, `[[`, "shifts"))
  new_patterns(patterns, table, time_weight = timing_time_weight(shifts, settings$step))
}

pattern_settings <- function(step, from, spar, year, fn) {
  step <- check_step(step, fn)
  from <- check_from(from, fn)
  if (!is.null(spar)) spar <- check_number(spar, fn, "spar", lower = -1.5, upper = 1.5)
  year <- check_whole(year, fn, "year", lower = 1)
  list(step = step, from = from, spar = spar, year = year)
}

# The pattern of one class: the samples on one cycle, smoothed per
# attribute. With `shifts`, a list of the pattern and the shift of each
# sample series to where it fits the smoothed curves best (see
# sample_shifts(); NULL for a table without ids).
smooth_pattern <- function(s, settings, fn, label = NULL, shifts = FALSE, observed = NULL) {
  from <- settings$from
  if (is.null(from)) from <- season_start(s$day, s$id)
  # Days since the cycle began, 0 to 365.
  offset <- (day_of_year(s$day) - from) %% 366
  of_class <- if (is.null(label)) "" else sprintf("of class \"%s\" ", label)
  for (name in colnames(s$values)) {
    if (length(unique(offset[!is.na(s$values[, name])])) < 4L) {
      stop_arg(fn, "samples", sprintf(paste("samples %swith values of `%s` on at least four distinct days",
                                            "of the year (a pattern per class follows one yearly cycle)"),
                                      of_class, name))
    }
  }
  # The pattern covers the days of its cycle from the samples' first
  # observation to their last: beyond them the spline has nothing to follow.
  # `observed` (the days of every observation of the samples table, when
  # given) sets that span, so that the patterns of classes whose cycles
  # begin on one day cover the same days and have one length.
  if (is.null(observed)) observed <- s$day[rowSums(!is.na(s$values)) > 0L]
  seen <- range((day_of_year(observed) - from) %% 366)
  grid <- seq(0, 365, by = settings$step)
  grid <- grid[grid >= seen[1L] & grid <= seen[2L]]
  if (length(grid) < 2L) {
    stop_arg(fn, "samples", sprintf("samples %sspanning at least %d days (a step of the pattern)",
                                    of_class, settings$step),
             sprintf("samples over %s days", format(seen[2L] - seen[1L])))
  }
  origin <- as.Date(sprintf("%04d-01-01", settings$year)) + (from - 1L)
  pattern <- data.frame(date = origin + grid)
  curves <- matrix(NA_real_, 366, ncol(s$values))
  for (name in colnames(s$values)) {
    v <- s$values[, name]
    ok <- !is.na(v)
    fit <- if (is.null(settings$spar)) stats::smooth.spline(offset[ok], v[ok])
           else stats::smooth.spline(offset[ok], v[ok], spar = settings$spar)
    pattern[[name]] <- stats::predict(fit, grid)$y
    if (shifts) curves[, match(name, colnames(s$values))] <- stats::predict(fit, 0:365)$y
  }
  if (!shifts) return(pattern)
  list(pattern = pattern, shifts = if (is.null(s$id)) NULL else sample_shifts(s, curves, from))
}

# The day of year on which the sample series begin: each series begins on
# its earliest day; their first days of year are summarised on the circle
# of 366 days by the circular median, moved back to the earliest first day
# reached from it in steps of at most 31 days.
season_start <- function(day, id = NULL) {
  first <- if (is.null(id)) min(day) else vapply(split(day, match(id, unique(id))), min, numeric(1))
  doy <- day_of_year(first)
  days <- sort(unique(doy))
  counts <- tabulate(match(doy, days), length(days))
  around <- function(d) ((d + 183) %% 366) - 183  # signed, -183 to 182
  spread <- vapply(days, function(m) sum(counts * abs(around(days - m))), numeric(1))
  median <- days[which.min(spread)]
  before <- sort(around(days - median)[around(days - median) <= 0], decreasing = TRUE)
  gaps <- -diff(before)
  reach <- if (any(gaps > 31)) which(gaps > 31)[1L] else length(before)
  as.integer((median + before[reach] - 1) %% 366 + 1)
}

# The rows of a read samples table that `keep` selects.
subset_samples <- function(s, keep) {
  s$day <- s$day[keep]
  s$values <- s$values[keep, , drop = FALSE]
  if (!is.null(s$id)) s$id <- s$id[keep]
  if (!is.null(s$label)) s$label <- s$label[keep]
  s
}

# Reads a table of samples: day numbers, the attribute matrix, the series
# ids and the class labels (NULL where the table has no such column), and
# the names of the columns in each role.
samples_table <- function(samples, attributes, id, by, fn, id_given = TRUE, by_given = TRUE,
                          date_column = NULL) {
  columns <- sample_columns(samples, attributes, id, by, fn, id_given, by_given, date_column)
  day <- as.numeric(as.Date(samples[[columns$date]]))
  if (anyNA(day)) stop_arg(fn, "samples", "free of missing dates")
  ids <- NULL
  if (!is.null(columns$id)) {
    ids <- samples[[columns$id]]
    if (anyNA(ids)) stop_arg(fn, "samples", sprintf("free of missing ids in `%s`", columns$id))
  }
  labels <- NULL
  if (!is.null(columns$by)) {
    labels <- as.character(samples[[columns$by]])
    if (anyNA(labels) || any(!nzchar(labels))) {
      stop_arg(fn, "samples", sprintf("labelled in `%s` everywhere", columns$by))
    }
  }
  values <- matrix(as.double(unlist(unclass(samples)[columns$attributes], use.names = FALSE)),
                   ncol = length(columns$attributes), dimnames = list(NULL, columns$attributes))
  if (any(is.infinite(values))) stop_arg(fn, "samples", "free of infinite values")
  list(day = day, values = values, id = ids, label = labels, columns = columns)
}

# The role of each column of a samples table: the date column, the id and
# class columns (NULL if absent and not asked for by name) and the
# attribute columns.
sample_columns <- function(samples, attributes, id, by, fn, id_given, by_given, date_column = NULL) {
  if (!is.data.frame(samples)) stop_arg(fn, "samples", "a data frame with a Date column", describe(samples))
  is_date <- vapply(samples, inherits, logical(1), c("Date", "POSIXt"))
  if (!is.null(date_column)) {
    date_column <- check_label(date_column, fn, "date_column")
    if (!date_column %in% names(samples)[is_date]) {
      stop_arg(fn, "date_column", "the name of a Date column of `samples`", describe(date_column))
    }
    date <- date_column
  } else if (sum(is_date) == 1L) {
    date <- names(samples)[is_date]
  } else if (sum(is_date) == 0L) {
    stop_arg(fn, "samples", "a data frame with a Date column")
  } else {
    stop_arg(fn, "date_column", sprintf("the name of the Date column of `samples` to use (%s)",
                                        paste0("\"", names(samples)[is_date], "\"", collapse = ", ")),
             "NULL")
  }
  role_column <- function(name, arg, given, what) {
    if (is.null(name)) return(NULL)
    name <- check_label(name, fn, arg)
    if (!name %in% names(samples)) {
      if (given) stop_arg(fn, arg, "the name of a column of `samples`", describe(name))
      return(NULL)
    }
    column <- samples[[name]]
    if (name == date || !(is.atomic(column) || is.factor(column))) {
      stop_arg(fn, arg, sprintf("the name of a column of %s", what),
               sprintf("\"%s\", %s", name, column_kind(column)))
    }
    name
  }
  by <- role_column(by, "by", by_given, "class labels")
  id <- role_column(id, "id", id_given, "sample ids")
  if (!is.null(id) && !is.null(by) && id == by) {
    stop_arg(fn, "id", "a column other than the class column", describe(id))
  }
  roles <- c(id, by, date)
  if (is.null(attributes)) {
    attributes <- default_attributes(samples, roles, fn)
  } else {
    check_attributes(samples, attributes, id, by, fn)
  }
  twice <- intersect(c(roles, attributes), names(samples)[duplicated(names(samples))])
  if (length(twice) > 0L) {
    stop_arg(fn, "samples", "a data frame whose columns in use have distinct names",
             sprintf("one with two columns named %s", paste(sprintf("\"%s\"", twice), collapse = ", ")))
  }
  list(date = date, id = id, by = by, attributes = attributes)
}

check_attributes <- function(samples, attributes, id, by, fn) {
  check_attribute_names(attributes, names(samples), "`samples`", fn)
  for (name in attributes) {
    if (identical(name, id)) stop_arg(fn, "attributes", "names of attribute columns",
                                      sprintf("\"%s\", the sample-id column (`id`)", name))
    if (identical(name, by)) stop_arg(fn, "attributes", "names of attribute columns",
                                      sprintf("\"%s\", the class column (`by`)", name))
    column <- samples[[name]]
    if (!is.numeric(column)) {
      stop_arg(fn, "attributes", "names of numeric columns", sprintf("\"%s\", %s", name, column_kind(column)))
    }
  }
}

# With no attributes named, the numeric columns other than those of the
# id, the class and the date, unless some of them look like flags, angles,
# positions or times rather than measurements: R cannot tell, so the user
# is asked to name the attributes.
default_attributes <- function(samples, roles, fn) {
  candidates <- names(samples)[vapply(samples, is.numeric, logical(1)) & !names(samples) %in% roles]
  if (length(candidates) == 0L) stop_arg(fn, "samples", "a data frame with numeric attribute columns")
  doubtful <- candidates[vapply(candidates, function(name) {
    whole_numbers_only(samples[[name]]) || any(name_words(name) %in% not_attribute_words)
  }, logical(1))]
  if (length(doubtful) > 0L) {
    stop_arg(fn, "attributes", paste0(
      "given, since `samples` has numeric columns that may not be attributes (whole numbers only, ",
      "or named like a flag, angle, position, time or id): ", paste(doubtful, collapse = ", "),
      "; name the attribute columns, or a sample-id column in `id`"))
  }
  candidates
}

not_attribute_words <- c(
  "qa", "qc", "flag", "flags", "quality", "mask", "cloud", "clouds",
  "angle", "view", "sun", "solar", "zenith", "azimuth", "sza", "vza", "saa", "vaa",
  "doy", "day", "year", "time", "pixel", "row", "col", "x", "y", "lon", "lat",
  "longitude", "latitude", "id")

# The words of a column name: split at non-alphanumeric characters and at
# a change from lower to upper case, lower-cased, trailing digits dropped.
name_words <- function(name) {
  spaced <- gsub("([a-z])([A-Z])", "\\1 \\2", name)
  words <- tolower(strsplit(spaced, "[^A-Za-z0-9]+")[[1L]])
  sub("[0-9]+$", "", words[nzchar(words)])
}

whole_numbers_only <- function(x) {
  x <- x[!is.na(x)]
  is.integer(x) || all(x == trunc(x))
}

column_kind <- function(x) {
  kind <- if (is.factor(x)) "factor" else if (inherits(x, "Date")) "Date"
          else if (inherits(x, "POSIXt")) "date-time" else if (is.list(x)) "list" else typeof(x)
  paste(if (grepl("^[aeiou]", kind)) "an" else "a", kind, "column")
}
