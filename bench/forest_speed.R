# The accurate default at map speed: pixels per second of classify_map() on
# one core with each default candidate trained on 300 one-year samples (100
# a crop), on 1 000 pixels x 10 years of the map benchmark's stack, beside
# what a user would otherwise write (ranger on values interpolated to 23
# days a year, approx() per pixel-year, 500 trees, one thread); and the
# classifier that train_classifier() chooses, with its printed choice. Also
# 30 and 1 000 samples. Run from the package root:
#   Rscript bench/forest_speed.R [lib]
`%||%` <- function(a, b) if (is.null(a)) b else a
args <- commandArgs(trailingOnly = TRUE)
if (length(args) >= 1L) .libPaths(c(args[1L], .libPaths()))
suppressPackageStartupMessages(library(Zembrik))
bench_dir <- local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(file) == 1L) dirname(normalizePath(file)) else "bench"
})
source(file.path(bench_dir, "map_data.R"))

map <- make_map_data(1000L, seed = 1)
# One-year samples from pixels of another draw: each pixel's first year.
samples_of <- function(count) {
  d <- make_map_data(count, seed = 2)
  year <- format(d$dates, "%Y") == "2010"
  do.call(rbind, lapply(seq_len(count), function(i) {
    data.frame(id = i, class = d$truth[i, 1], date = d$dates[year], ndvi = d$values[i, year, 1],
               evi = d$values[i, year, 2])
  }))
}
cpu <- function(expr) {
  t <- system.time(expr, gcFirst = FALSE)
  t[["user.self"]] + t[["sys.self"]]
}
pixels <- dim(map$values)[1L]
speed_of <- function(classifier) {
  run <- function() suppressWarnings(classify_map(map$values, classifier, map$breaks, dates = map$dates))
  truth <- map$truth
  got <- run()
  seconds <- cpu(run())
  c(px_per_s = pixels / seconds, accuracy = mean(got$class == truth, na.rm = TRUE))
}

# The baseline: per pixel-year, the values interpolated to 23 days, and
# ranger's forest of 500 trees on one thread.
baseline <- function(samples) {
  at <- seq(1, 353, by = 16)
  read <- function(day, v) {
    ok <- !is.na(v)
    if (sum(ok) < 2L) return(rep(NA_real_, length(at)))
    stats::approx(day[ok], v[ok], xout = at, rule = 2)$y
  }
  features <- function(day, ndvi, evi) {
    stats::setNames(c(read(day, ndvi), read(day, evi)), paste0(rep(c("ndvi_", "evi_"), each = length(at)), at))
  }
  x <- do.call(rbind, lapply(split(samples, samples$id), function(s) {
    features(as.numeric(format(s$date, "%j")), s$ndvi, s$evi)
  }))
  y <- factor(samples$class[match(rownames(x), samples$id)])
  model <- ranger::ranger(x = x, y = y, num.trees = 500, seed = 1, num.threads = 1)
  years <- format(map$dates, "%Y")
  doy <- as.numeric(format(map$dates, "%j"))
  of_year <- split(seq_along(years), years)
  run <- function() {
    x <- matrix(0, pixels * length(of_year), 2L * length(at), dimnames = list(NULL, colnames(model$forest$independent.variable.names %||% NULL)))
    row <- 0L
    for (i in seq_len(pixels)) for (at_year in of_year) {
      row <- row + 1L
      x[row, ] <- features(doy[at_year], map$values[i, at_year, 1], map$values[i, at_year, 2])
    }
    colnames(x) <- names(features(doy[of_year[[1]]], map$values[1, of_year[[1]], 1], map$values[1, of_year[[1]], 2]))
    x[is.na(x)] <- 0
    predict(model, x, num.threads = 1)$predictions
  }
  got <- run()
  seconds <- cpu(run())
  c(px_per_s = pixels / seconds,
    accuracy = mean(as.character(got) == as.vector(t(map$truth)), na.rm = TRUE))
}

for (count in c(300L, 30L, 1000L)) {
  samples <- samples_of(count)
  cat(sprintf("\n%d samples (%s):\n", count, paste(names(table(samples$class[!duplicated(samples$id)])),
                                                   table(samples$class[!duplicated(samples$id)]), collapse = ", ")))
  rows <- list()
  for (m in default_candidates()) {
    classifier <- train_classifier(samples, m)
    rows[[length(rows) + 1L]] <- c(method = Zembrik:::method_label(m), round(speed_of(classifier), 3))
  }
  base <- baseline(samples)
  rows[[length(rows) + 1L]] <- c(method = "ranger on values at 23 days a year (baseline)", round(base, 3))
  started <- proc.time()[["elapsed"]]
  chosen <- train_classifier(samples)
  train_seconds <- proc.time()[["elapsed"]] - started
  rows[[length(rows) + 1L]] <- c(method = paste("chosen:", Zembrik:::method_label(chosen$method)),
                                 round(speed_of(chosen), 3))
  table <- as.data.frame(do.call(rbind, rows), stringsAsFactors = FALSE)
  table$px_per_s <- as.numeric(table$px_per_s)
  table$vs_baseline <- round(table$px_per_s / base[["px_per_s"]], 2)
  print(table, row.names = FALSE)
  cat(sprintf("train_classifier() took %.1f s\n", train_seconds))
  if (count == 300L) print(chosen)
}

# A job where the forest wins its cross-validation: 1 000 pixels of 200
# crop fields (accuracy_fields.R), grouped by field, one fold per field;
# the time of train_classifier() and the speed of its choice on the same
# pixels' season, against the baseline's on them.
source(file.path(bench_dir, "accuracy_fields.R"))
fields <- field_samples(fields = 200, pixels = 5, dates = 8, seed = 1)
started <- proc.time()[["elapsed"]]
chosen <- train_classifier(fields, group = "field")
train_seconds <- proc.time()[["elapsed"]] - started
table <- fields[c("id", "date", "ndvi", "ndwi")]
span <- c(min(fields$date), max(fields$date) + 1)
run <- function() suppressWarnings(classify_map(table, chosen, span))
invisible(run())
seconds <- cpu(run())
cat(sprintf("\nFields: train_classifier(group = \"field\") took %.1f s and chose %s; it classifies the %d pixels at %.0f pixels per second\n",
            train_seconds, Zembrik:::method_label(chosen$method), length(unique(fields$id)),
            length(unique(fields$id)) / seconds))

# A real set: the training site-years of modis_series (2000-2009 of its
# sites), as accuracy_speed.R reads them; the speed of the choice on all
# site-years of its sites.
env <- new.env()
utils::data("modis_series", package = "Zembrik", envir = env)
m <- env$modis_series
poor <- is.na(m$qa) | m$qa >= 2L
year <- as.integer(format(m$date, "%Y"))
ndvi <- ifelse(poor, NA, m$ndvi / 1e4)
evi <- ifelse(poor, NA, m$evi / 1e4)
keep <- year <= 2009
real <- data.frame(id = paste(m$id, year), class = as.character(m$class), date = m$date, year = year,
                   ndvi = ndvi, evi = evi)[keep, ]
started <- proc.time()[["elapsed"]]
chosen <- train_classifier(real, group = "year", attributes = c("ndvi", "evi"))
train_seconds <- proc.time()[["elapsed"]] - started
pixels_table <- data.frame(id = m$id, date = m$date, ndvi = ndvi, evi = evi)
breaks <- seq(as.Date(sprintf("%d-01-01", min(year))), as.Date(sprintf("%d-01-01", max(year) + 1)), by = "year")
run <- function() suppressWarnings(classify_map(pixels_table, chosen, breaks))
invisible(run())
seconds <- cpu(run())
sites <- unique(m$id)
cat(sprintf("modis_series: train_classifier(group = \"year\") took %.1f s and chose %s; its %d sites x %d years at %.0f site-years per second\n",
            train_seconds, Zembrik:::method_label(chosen$method), length(sites), length(breaks) - 1L,
            length(sites) * (length(breaks) - 1L) / seconds))
