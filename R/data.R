#' Example data: one pixel, six crop seasons
#'
#' A synthetic satellite time series of one pixel from 2015 to 2020 at a
#' 16-day revisit, with one crop a year, and the labelled samples from which
#' to build the crops' patterns. Made by `data-raw/make_example_data.R`.
#'
#' * `crop_series`: a data frame of 137 observations: `date`, `ndvi` and
#'   `evi` (two vegetation indices); about one observation in ten is clouded
#'   (NA in one or both indices).
#' * `crop_truth`: the true crop of each year: `start_date`, `end_date`
#'   (Dates of the year's start and of the next year's) and `class`.
#' * `crop_samples`: 12 field-checked sample series of each of the crops
#'   soybean, maize and cotton in 2014, a table of samples as
#'   [build_patterns()] reads it: `id` (the sample series, such as
#'   `"soybean_01"`), `class`, `date`, `ndvi`, `evi`. Each series begins
#'   within the first 16 days of 2014 and has a few clouded observations
#'   (NA in both indices).
#'
#' @format Data frames as described.
#' @examples
#' head(crop_series)
#' crop_truth
#' table(crop_samples$class)
#' length(unique(crop_samples$id))
#' @name crop_data
#' @aliases crop_series crop_truth crop_samples
#' @docType data
#' @keywords datasets
NULL
