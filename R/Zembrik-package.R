#' Zembrik: time-weighted dynamic time warping
#'
#' Aligns short, dated, multi-attribute patterns with long time series by
#' time-weighted dynamic time warping, finds every match, traces the warping
#' paths and classifies intervals of time by their best match.
#'
#' The road from samples to a classification: [train_classifier()] takes
#' labelled samples and chooses, by cross-validation on them, how to
#' classify (one pattern per class, or every sample a pattern of its own,
#' see [default_candidates()]); give it `group` (the field or site of each
#' sample) so that the choice holds out whole fields or sites. Then
#' [classify_map()] classifies many series at once (a table, an array or an
#' image stack) and [classify_series()] one series, each interval between
#' `breaks` getting a class, or a reason where it has none.
#'
#' For one method of your own: [build_patterns()] turns labelled samples
#' into one pattern per class, [sample_patterns()] every sample into a
#' pattern; [align_pattern()] finds the matches of a pattern in a series;
#' [classify_intervals()] gives each interval of time the class of its best
#' match; [cross_validate()] measures a method on your samples.
#' [align_local_cost()] and [fold_cycle()] serve users who compute local
#' costs themselves.
#'
#' @examples
#' classifier <- train_classifier(crop_samples)
#' classifier
#' years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")
#' classify_series(crop_series, classifier, years)
#' # Many series at once: a long table of series, one row per observation.
#' pixels <- rbind(cbind(id = "a", crop_series), cbind(id = "b", crop_series))
#' classify_map(pixels, classifier, years)
#' @keywords internal
#' @useDynLib Zembrik, .registration = TRUE
"_PACKAGE"
