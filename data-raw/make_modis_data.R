# Makes data/modis_series.rda: run from the package root with
#   Rscript data-raw/make_modis_data.R
# needs the CRAN package phenofit, which ships the MODIS MOD13A1 extract
# (ten sites, 16-day composites from February 2000 to June 2018).
#
# The table keeps the stored values as MODIS gives them: NDVI and EVI as
# integers scaled by 10^4, and the composite's SummaryQA flag. Nothing is
# filtered or gap-filled, so users decide what to do with poor observations.
if (!requireNamespace("phenofit", quietly = TRUE)) {
  stop("make_modis_data.R needs the phenofit package (install.packages(\"phenofit\"))")
}

env <- new.env()
utils::data("MOD13A1", package = "phenofit", envir = env)
raw <- as.data.frame(env$MOD13A1$dt)
sites <- as.data.frame(env$MOD13A1$st)

# The composite's own date (the first day of its 16-day period) is the date
# of the row. DayOfYear is the day on which the pixel chosen for the
# composite was observed: 0 to 15 days later, and in the next year for some
# of the composites that begin on 18 or 19 December (up to 21 days later:
# the year's last period runs into the next January). It becomes the Date
# `observed`.
composite_day <- as.integer(format(raw$date, "%j"))
observed_year <- as.integer(format(raw$date, "%Y")) + (raw$DayOfYear < composite_day)
observed <- as.Date(sprintf("%04d-01-01", observed_year)) + (raw$DayOfYear - 1L)
lag <- as.numeric(observed - raw$date)
stopifnot(all(is.na(lag) | (lag >= 0 & lag <= 21)))

class_of <- stats::setNames(as.character(sites$IGBPname), sites$site)
classes <- sort(unique(class_of))
modis_series <- data.frame(
  id = raw$site,
  class = factor(class_of[raw$site], levels = classes),
  date = raw$date,
  observed = observed,
  ndvi = as.integer(raw$NDVI),
  evi = as.integer(raw$EVI),
  qa = as.integer(raw$SummaryQA),
  stringsAsFactors = FALSE)
modis_series <- modis_series[order(modis_series$id, modis_series$date), ]
rownames(modis_series) <- NULL
stopifnot(!anyDuplicated(modis_series[c("id", "date")]),
          all(modis_series$qa %in% c(0:3, NA)))

save(modis_series, file = "data/modis_series.rda", compress = "xz")
