#' Every labelled sample as a pattern of its own
#'
#' Turns each sample series of a samples table into a pattern: its
#' observations without missing values, dated as they were observed. With
#' such patterns, an interval's class is the class of its nearest samples:
#' classify with `mode = "interval"` and a vote of `k` (see
#' [classify_series()]).
#'
#' @param samples A samples table, as for [build_patterns()]: a data frame
#'   with a Date column, a column identifying each sample series (`id`), a
#'   class column (`by`) and attribute columns.
#' @param by,id,attributes,date_column As for [build_patterns()].
#' @param representatives `NULL` for every sample, or the largest number of
#'   samples to keep per class: those nearest to the other samples of their
#'   class (the medoids of their whole-season distances to each other).
#' @return A `zembrik_patterns` list with one pattern per sample series,
#'   named by its class; a sample series with fewer than two complete
#'   observations is left out, with a warning that counts them. A sample
#'   series observed twice on one date (as [extract_samples()] makes of two
#'   points that share an id) is an error of class `zembrik_error_input`
#'   that names the series and the date.
#' @examples
#' patterns <- sample_patterns(crop_samples)
#' length(patterns)
#' table(names(patterns))
#' years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")
#' classify_series(crop_series, patterns, years, mode = "interval", k = 3)
#' @export
sample_patterns <- function(samples, by = "class", id = "id", attributes = NULL,
                            representatives = NULL, date_column = NULL) {
  fn <- "sample_patterns"
  s <- samples_table(samples, attributes, id, by, fn, date_column = date_column)
  if (is.null(s$id)) stop_arg(fn, "id", "the name of the column that identifies each sample series")
  if (is.null(s$label)) stop_arg(fn, "by", "the name of the class column of `samples`")
  if (!is.null(representatives)) representatives <- check_whole(representatives, fn, "representatives", 1)
  patterns <- sample_pattern_list(s, fn)$patterns
  if (!is.null(representatives) && length(patterns) > representatives) {
    patterns <- patterns[pattern_representatives(patterns, representatives, fn)]
  }
  patterns
}

# The sample patterns of a samples table given by its column roles (as
# samples_table() reads them), and the number of the sample series of each
# pattern in the order in which the series first appear.
sample_pattern_set <- function(samples, columns, fn) {
  s <- samples_table(samples, columns$attributes, columns$id, columns$by, fn,
                     date_column = columns$date)
  sample_pattern_list(s, fn)
}

# One pattern per sample series of a read samples table (`patterns`), and
# the number of each pattern's series among the table's (`series`).
sample_pattern_list <- function(s, fn) {
  complete <- stats::complete.cases(s$values)
  keys <- unique(s$id)
  series <- match(s$id, keys)
  order_in <- order(series, s$day)
  # Two observations of one series on one date cannot both be aligned, and
  # neither may be silently preferred.
  twice <- which(diff(series[order_in]) == 0L & diff(s$day[order_in]) == 0)
  if (length(twice) > 0L) {
    at <- order_in[twice[1L]]
    stop_input(fn, "samples", "free of two observations of one sample series on one date",
               sprintf("`%s` observed twice on %s", format(keys[series[at]]),
                       format(day_to_date(s$day[at]))),
               series = keys[series[at]], date = day_to_date(s$day[at]))
  }
  rows_of <- split(order_in[complete[order_in]], factor(series[order_in][complete[order_in]],
                                                         levels = seq_along(keys)))
  patterns <- list()
  labels <- character(0)
  kept <- integer(0)
  for (i in seq_along(keys)) {
    rows <- rows_of[[i]]
    label <- unique(s$label[series == i])
    if (length(label) != 1L) {
      stop_input(fn, "samples", "labelled with one class per sample series",
                 sprintf("`%s` has %s", format(keys[i]), paste(label, collapse = ", ")),
                 series = keys[i])
    }
    if (length(rows) < 2L) next
    patterns[[length(patterns) + 1L]] <- new_frame(c(
      list(date = day_to_date(s$day[rows])),
      lapply(stats::setNames(seq_len(ncol(s$values)), colnames(s$values)),
             function(a) s$values[rows, a])))
    labels <- c(labels, label)
    kept <- c(kept, i)
  }
  dropped <- length(keys) - length(kept)
  if (dropped > 0L) {
    warn(sprintf("%s(): %d sample series with fewer than two complete observations left out.",
                 fn, dropped), "zembrik_warning_dropped", count = dropped)
  }
  if (length(patterns) == 0L) stop_arg(fn, "samples", "sample series of at least two complete observations")
  names(patterns) <- labels
  list(patterns = new_patterns(patterns), series = kept)
}
