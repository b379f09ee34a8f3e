#' Zembrik: time-weighted dynamic time warping
#'
#' Aligns short, dated, multi-attribute patterns with long time series by
#' time-weighted dynamic time warping, finds every match, traces the warping
#' paths and classifies intervals of time by their best match.
#'
#' The road from samples to a classification: [build_patterns()] turns
#' labelled samples into one pattern per class; [align_pattern()] finds the
#' matches of a pattern in a series; [classify_intervals()] (or
#' [classify_series()] in one step) gives each interval of time the class of
#' its best match. [align_local_cost()] and [fold_cycle()] serve users who
#' compute local costs themselves.
#'
#' @examples
#' patterns <- build_patterns(crop_samples)
#' years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")
#' classify_series(crop_series, patterns, years)
#' @keywords internal
#' @useDynLib Zembrik, .registration = TRUE
"_PACKAGE"
