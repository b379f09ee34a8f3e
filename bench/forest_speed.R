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
