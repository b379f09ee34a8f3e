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
#'   observations is left out, with a warning that counts them.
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
  complete <- stats::complete.cases(s$values)
  keys <- unique(s$id)
  patterns <- list()
  labels <- character(0)
  dropped <- 0L
  for (key in keys) {
    rows <- which(s$id == key & complete)
    rows <- rows[order(s$day[rows])]
    rows <- rows[!duplicated(s$day[rows])]
    if (length(rows) < 2L) {
      dropped <- dropped + 1L
      next
    }
    label <- unique(s$label[s$id == key])
    if (length(label) != 1L) {
      stop_arg(fn, "samples", sprintf("labelled with one class per sample series (`%s` has %s)",
                                      format(key), paste(label, collapse = ", ")))
    }
    patterns[[length(patterns) + 1L]] <- new_frame(c(
      list(date = day_to_date(s$day[rows])),
      lapply(stats::setNames(seq_len(ncol(s$values)), colnames(s$values)),
             function(a) s$values[rows, a])))
    labels <- c(labels, label)
  }
  if (dropped > 0L) {
    warn(sprintf("%s(): %d sample series with fewer than two complete observations left out.",
                 fn, dropped), "zembrik_warning_dropped", count = dropped)
  }
  if (length(patterns) == 0L) stop_arg(fn, "samples", "sample series of at least two complete observations")
  names(patterns) <- labels
  if (!is.null(representatives)) patterns <- keep_representatives(patterns, representatives)
  new_patterns(patterns)
}

# The medoids of each class: the samples whose summed whole-season
# distance to the other samples of their class is smallest.
keep_representatives <- function(patterns, count) {
  labels <- names(patterns)
  keep <- logical(length(patterns))
  for (label in unique(labels)) {
    members <- which(labels == label)
    if (length(members) <= count) {
      keep[members] <- TRUE
      next
    }
    total <- vapply(members, function(i) {
      sum(vapply(members, function(j) {
        if (i == j) 0 else whole_distance(patterns[[i]], patterns[[j]])
      }, numeric(1)))
    }, numeric(1))
    keep[members[order(total)[seq_len(count)]]] <- TRUE
  }
  patterns[keep]
}

# The whole-season distance of two dated series with the default settings:
# one aligned whole with the other, divided by their lengths.
whole_distance <- function(pattern, series) {
  p <- as_dated_series(pattern, "sample_patterns", "pattern")
  s <- as_dated_series(series, "sample_patterns", "series")
  settings <- alignment_settings(symmetric2, 0.1, 50, FALSE, "sample_patterns")
  m <- nrow(s$values)
  n <- nrow(p$values)
  r <- fortran_twdtw(native_series_matrix(s$day, s$values), native_series_matrix(p$day, p$values),
                     settings$native_steps, settings$weights, 0L, leading = c(0, rep(Inf, m - 1L)))
  r$cost[n + 1L, m] / (n + m)
}
