# Accuracy of Zembrik's classification against plain baselines, on real
# MODIS series (modis_series) and on synthetic crops. Run from the package
# root:
#   Rscript bench/accuracy_bench.R [lib]
# where lib is a library with Zembrik installed (such as build/rlib, from
# `R CMD INSTALL --library=build/rlib .`). Needs the CRAN packages dtw and
# randomForest. Prints the results and writes them into bench/README.md,
# in the section "Accuracy on real and synthetic data" (replaced on every
# run; the rest of the file is left as it is). BENCH_CORES sets the number
# of cores for cross-validation (default: all); the timed predictions run
# on one core.
started <- Sys.time()
args <- commandArgs(trailingOnly = TRUE)
if (length(args) >= 1L) .libPaths(c(args[1L], .libPaths()))
for (p in c("dtw", "randomForest")) {
  if (!requireNamespace(p, quietly = TRUE)) stop("accuracy_bench.R needs the package ", p)
}
bench_dir <- local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(file) == 1L) dirname(normalizePath(file)) else "bench"
})
source(file.path(bench_dir, "accuracy_baselines.R"))
bench_cores <- function() {
  n <- suppressWarnings(as.integer(Sys.getenv("BENCH_CORES", "")))
  if (is.na(n) || n < 1L) n <- parallel::detectCores()
  if (.Platform$OS.type == "windows") 1L else max(1L, n)
}

# ---- The Zembrik part ----------------------------------------------------
# Everything that calls the package is here, so that a change of its
# interface is one edit. fit builds one pattern per class from the training
# samples; predict classifies each site's test windows in one call per
# site: the site's observations of those windows as one series, the
# windows' bounds as the breaks. An interval without a match counts as
# wrong.
zembrik_method <- list(
  name = "Zembrik TWDTW",
  defaults = list(steepness = 0.1, midpoint = 50),
  grid = lapply(list(c(0.1, 50), c(0.05, 50), c(0.2, 50), c(0.1, 25), c(0.05, 25),
                     c(0.2, 25), c(0.1, 100), c(0.05, 100), c(0.2, 100)),
                function(v) list(steepness = v[1], midpoint = v[2])),
  describe = function(s) sprintf("steepness %g, midpoint %g", s$steepness, s$midpoint),
  fit = function(data, ids, settings) {
    rows <- unlist(data$split[ids], use.names = FALSE)
    training <- data$obs[rows, c("sample", "date", "ndvi", "evi")]
    training$class <- data$samples$class[match(training$sample, data$samples$sample)]
    training <- data.frame(id = as.character(training$sample), class = training$class,
                           date = training$date, ndvi = training$ndvi, evi = training$evi)
    list(settings = settings,
         patterns = Zembrik::build_patterns(training, attributes = c("ndvi", "evi"),
                                            from = data$season_start))
  },
  predict = function(model, data, ids, cache = FALSE) {
    windows <- data$samples[match(ids, data$samples$sample), ]
    predicted <- rep(NA_character_, length(ids))
    for (site in unique(windows$site)) {
      mine <- which(windows$site == site)
      rows <- unlist(data$split[windows$sample[mine]], use.names = FALSE)
      series <- data$obs[rows, c("date", "ndvi", "evi")]
      series <- series[order(series$date), ]
      breaks <- sort(unique(c(windows$start[mine], windows$end[mine])))
      result <- Zembrik::classify_series(series, model$patterns, breaks,
                                         steepness = model$settings$steepness,
                                         midpoint = model$settings$midpoint)
      iv <- result$intervals
      from <- if (!is.null(iv$start_date)) iv$start_date else iv$from
      predicted[mine] <- as.character(iv$class)[match(windows$start[mine], from)]
    }
    predicted
  })

# ---- Data ----------------------------------------------------------------

# Values as indices; snow, ice and clouds (SummaryQA 2 and 3) as missing.
modis_observations <- function() {
  env <- new.env()
  if (file.exists("data/modis_series.rda")) load("data/modis_series.rda", envir = env)
  else utils::data("modis_series", package = "Zembrik", envir = env)
  m <- env$modis_series
  poor <- is.na(m$qa) | m$qa >= 2L
  m$ndvi <- ifelse(poor, NA, m$ndvi / 1e4)
  m$evi <- ifelse(poor, NA, m$evi / 1e4)
  m
}

# One sample per site and calendar year.
site_years <- function(m, years, class_of) {
  year <- as.integer(format(m$date, "%Y"))
  keep <- year %in% years
  obs <- data.frame(sample = paste(m$id, year)[keep], date = m$date[keep],
                    ndvi = m$ndvi[keep], evi = m$evi[keep])
  samples <- unique(data.frame(site = m$id[keep], year = year[keep]))
  samples <- data.frame(sample = paste(samples$site, samples$year), site = samples$site,
                        year = samples$year, class = class_of[samples$site],
                        start = as.Date(sprintf("%d-01-01", samples$year)),
                        end = as.Date(sprintf("%d-01-01", samples$year + 1L)))
  rownames(samples) <- NULL
  list(obs = obs, samples = samples)
}

design_data <- function(name, parts, season_start) {
  parts$name <- name
  parts$season_start <- season_start
  parts$split <- split(seq_len(nrow(parts$obs)), factor(parts$obs$sample, levels = parts$samples$sample))
  parts
}

# The ten IGBP classes of modis_series coarsened to three, each with
# three or four sites, for leaving whole sites out.
coarse_classes <- c(ENF = "forest", DBF = "forest", MF = "forest",
                    WSA = "savanna or shrubland", SAV = "savanna or shrubland",
                    OSH = "savanna or shrubland", CSH = "savanna or shrubland",
                    GRA = "herbaceous", CRO = "herbaceous", WET = "herbaceous")

# Three synthetic crops with seasons from 1 August into the next year: a
# Gaussian NDVI curve per crop (peak day counted from 1 August, width, peak
# height, base), each series shifted by up to 15 days either way, its
# height and base varied, noise on every observation, EVI from NDVI, one
# observation in five clouded (both indices missing), 16-day revisit
# beginning 0 to 15 days into the season.
synthetic_crops <- function(per_class = 80, seed = 2024) {
  set.seed(seed)
  crops <- data.frame(class = c("soybean", "maize", "cotton"), peak = c(140, 165, 195),
                      width = c(32, 45, 38), top = c(0.85, 0.78, 0.72), base = c(0.20, 0.22, 0.18))
  made <- lapply(seq_len(nrow(crops) * per_class), function(k) {
    crop <- crops[(k - 1L) %/% per_class + 1L, ]
    year <- sample(2010:2019, 1)
    start <- as.Date(sprintf("%d-08-01", year))
    end <- as.Date(sprintf("%d-08-01", year + 1L))
    date <- seq(start + sample(0:15, 1), end - 1, by = 16)
    t <- as.numeric(date - start)
    top <- crop$top * (1 + stats::rnorm(1, sd = 0.08))
    base <- crop$base + stats::rnorm(1, sd = 0.02)
    shift <- stats::runif(1, -15, 15)
    ndvi <- base + (top - base) * exp(-((t - crop$peak - shift) / crop$width)^2) +
      stats::rnorm(length(t), sd = 0.025)
    evi <- 0.08 + 0.62 * (ndvi - 0.15) + stats::rnorm(length(t), sd = 0.02)
    clouded <- stats::runif(length(t)) < 0.2
    ndvi[clouded] <- NA
    evi[clouded] <- NA
    id <- sprintf("%s_%03d", crop$class, k)
    list(obs = data.frame(sample = id, date = date, ndvi = ndvi, evi = evi),
         sample = data.frame(sample = id, site = id, class = crop$class, start = start, end = end))
  })
  list(obs = do.call(rbind, lapply(made, `[[`, "obs")),
       samples = do.call(rbind, lapply(made, `[[`, "sample")))
}

# Cross-validation folds: samples grouped so that a group is left out whole.
folds_by <- function(ids, group) {
  lapply(unique(group), function(g) list(train = ids[group != g], test = ids[group == g]))
}

make_designs <- function() {
  m <- modis_observations()
  igbp <- tapply(as.character(m$class), m$id, `[`, 1L)
  designs <- list()

  a <- design_data("a", site_years(m, 2000:2017, igbp), season_start = 1)
  s <- a$samples
  train <- s$sample[s$year <= 2009]
  designs$a <- list(data = a, label = "(a) later years", splits = list(list(
    train = train, test = s$sample[s$year >= 2010],
    inner = folds_by(train, s$year[s$year <= 2009]))))

  b <- design_data("b", site_years(m, 2000:2017, stats::setNames(coarse_classes[igbp], names(igbp))), season_start = 1)
  s <- b$samples
  designs$b <- list(data = b, label = "(b) sites left out", splits = lapply(unique(s$site), function(site) {
    train <- s$sample[s$site != site]
    list(train = train, test = s$sample[s$site == site],
         inner = folds_by(train, s$site[s$site != site]))
  }))

  c <- design_data("c", synthetic_crops(), season_start = 213)
  s <- c$samples
  set.seed(7)
  in_train <- unlist(lapply(split(seq_len(nrow(s)), s$class), function(i) sample(i, length(i) %/% 2)))
  train <- s$sample[sort(in_train)]
  fold <- sample(rep_len(1:5, length(train)))
  designs$c <- list(data = c, label = "(c) synthetic crops", splits = list(list(
    train = train, test = s$sample[-in_train], inner = folds_by(train, fold))))
  designs
}

# ---- Evaluation ------------------------------------------------------------

timed <- function(expr) {
  t <- proc.time()[["elapsed"]]
  value <- force(expr)
  list(value = value, seconds = proc.time()[["elapsed"]] - t)
}

truth_of <- function(data, ids) data$samples$class[match(ids, data$samples$sample)]

# Mean accuracy of each setting of the grid over the inner folds, the
# settings and folds spread over the cores.
cross_validate <- function(method, data, inner, seed) {
  tasks <- expand.grid(setting = seq_along(method$grid), fold = seq_along(inner))
  right <- parallel::mclapply(seq_len(nrow(tasks)), function(k) {
    set.seed(seed + k)
    fold <- inner[[tasks$fold[k]]]
    model <- method$fit(data, fold$train, method$grid[[tasks$setting[k]]])
    mean(method$predict(model, data, fold$test, cache = TRUE) == truth_of(data, fold$test),
         na.rm = FALSE)
  }, mc.cores = bench_cores())
  failed <- vapply(right, inherits, logical(1), "try-error")
  if (any(failed)) stop(attr(right[[which(failed)[1L]]], "condition"))
  right <- unlist(right)
  right[is.na(right)] <- 0
  tapply(right, tasks$setting, mean)
}

# One method on one design: at its defaults, and with the setting that
# cross-validation on each split's training samples chooses.
evaluate <- function(method, design) {
  data <- design$data
  out <- list()
  for (variant in c("defaults", "tuned")) {
    predicted <- truth <- character(0)
    predict_seconds <- 0
    chosen <- character(0)
    tuning <- timed({
      if (variant == "tuned" && !is.null(method$prepare)) method$prepare(data, method$grid)
      NULL
    })$seconds
    for (k in seq_along(design$splits)) {
      sp <- design$splits[[k]]
      t <- timed({
        settings <- method$defaults
        if (variant == "tuned") {
          scores <- cross_validate(method, data, sp$inner, seed = 1000 * k)
          settings <- method$grid[[which.max(scores)]]
        }
        set.seed(k)
        list(settings = settings, model = method$fit(data, sp$train, settings))
      })
      tuning <- tuning + t$seconds
      chosen <- c(chosen, method$describe(t$value$settings))
      p <- timed(method$predict(t$value$model, data, sp$test))
      predict_seconds <- predict_seconds + p$seconds
      predicted <- c(predicted, p$value)
      truth <- c(truth, truth_of(data, sp$test))
    }
    counts <- sort(table(chosen), decreasing = TRUE)
    out[[variant]] <- data.frame(
      design = design$label, method = method$name, variant = variant,
      setting = paste(sprintf("%s (%d/%d)", names(counts), counts, length(chosen)), collapse = "; "),
      correct = sum(!is.na(predicted) & predicted == truth), tested = length(truth),
      unclassified = sum(is.na(predicted)),
      accuracy = mean(!is.na(predicted) & predicted == truth),
      seconds_per_series = predict_seconds / length(truth), fit_seconds = tuning,
      error = "")
  }
  do.call(rbind, out)
}

failed_row <- function(method, design, e) {
  data.frame(design = design$label, method = method$name, variant = c("defaults", "tuned"),
             setting = "", correct = NA, tested = NA, unclassified = NA, accuracy = NA, seconds_per_series = NA,
             fit_seconds = NA, error = conditionMessage(e))
}

nn_dtw$prepare <- function(data, grid) for (s in grid) dtw_all_pairs(data, s$band)

methods <- list(zembrik_method, nn_dtw, nearest_centroid, random_forest)
have_zembrik <- requireNamespace("Zembrik", quietly = TRUE)
zembrik_version <- if (have_zembrik) as.character(utils::packageVersion("Zembrik")) else "not installed"

designs <- make_designs()
results <- list()
for (d in designs) {
  for (method in methods) {
    cat(sprintf("%-22s %-18s ...", d$label, method$name))
    r <- tryCatch({
      if (identical(method, zembrik_method) && !have_zembrik) stop("Zembrik is not installed")
      evaluate(method, d)
    }, error = function(e) failed_row(method, d, e))
    results[[length(results) + 1L]] <- r
    cat(sprintf(" %s\n", paste(sprintf("%s %s", r$variant,
                                       ifelse(is.na(r$accuracy), "failed", sprintf("%.3f", r$accuracy))),
                               collapse = ", ")))
  }
}
results <- do.call(rbind, results)
rownames(results) <- NULL
elapsed_minutes <- as.numeric(difftime(Sys.time(), started, units = "mins"))

# ---- Report ------------------------------------------------------------------

fmt_acc <- function(x) ifelse(is.na(x), "failed", sprintf("%.3f", x))
fmt_sec <- function(x) ifelse(is.na(x), "-", ifelse(x < 0.01, sprintf("%.4f", x), sprintf("%.3f", x)))

# The better of each method's two variants per design.
best <- do.call(rbind, lapply(split(results, list(results$design, results$method), drop = TRUE), function(r) {
  i <- if (all(is.na(r$accuracy))) 1L else which.max(r$accuracy)
  r[i, ]
}))
design_labels <- vapply(designs, `[[`, character(1), "label")
summary_lines <- c(
  paste0("| method | ", paste(design_labels, collapse = " | "), " |"),
  paste0("|---|", strrep("---|", length(design_labels))),
  vapply(methods, function(method) {
    cells <- vapply(design_labels, function(lab) {
      r <- best[best$design == lab & best$method == method$name, ]
      if (nrow(r) == 0L || is.na(r$accuracy)) return("failed")
      sprintf("%s (%s), %s s", fmt_acc(r$accuracy), r$variant, fmt_sec(r$seconds_per_series))
    }, character(1))
    paste0("| ", method$name, " | ", paste(cells, collapse = " | "), " |")
  }, character(1)))

detail_lines <- c(
  "| design | method | variant | setting chosen (splits) | right | no class | accuracy | s per series | fit and tuning, s |",
  "|---|---|---|---|---|---|---|---|---|",
  sprintf("| %s | %s | %s | %s | %s | %s | %s | %s | %s |", results$design, results$method, results$variant,
          ifelse(nzchar(results$error), paste("error:", results$error), results$setting),
          ifelse(is.na(results$correct), "-", sprintf("%d/%d", results$correct, results$tested)),
          ifelse(is.na(results$unclassified), "-", results$unclassified),
          fmt_acc(results$accuracy), fmt_sec(results$seconds_per_series),
          ifelse(is.na(results$fit_seconds), "-", sprintf("%.1f", results$fit_seconds))))

cat("\nAccuracy (the better of defaults and tuned), seconds per test series\n")
writeLines(summary_lines)
cat("\nEvery run\n")
writeLines(detail_lines)
cat(sprintf("\nTotal %.1f minutes on %d cores\n", elapsed_minutes, bench_cores()))

cpu <- tryCatch({
  model <- grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1L]
  trimws(sub("^model name\\s*:", "", model))
}, error = function(e) NA, warning = function(e) NA)
section <- c(
  "## Accuracy on real and synthetic data",
  "",
  "`Rscript bench/accuracy_bench.R build/rlib` (after `R CMD INSTALL",
  "--library=build/rlib .`, from the package root; needs `dtw` and",
  "`randomForest`) measures how often each method gives a test series its",
  "right class. A sample is the window of one site and year (in (c), one",
  "synthetic season); values are divided by 10^4 and observations with",
  "SummaryQA 2 or 3 (snow, ice, clouds) are missing.",
  "",
  "- (a) later years of the same sites: `modis_series`, its ten IGBP",
  "  classes of one site each; trained on each site's calendar years",
  "  2000-2009 (100 site-years), tested on 2010-2017 (80 site-years).",
  "  Cross-validation leaves one training year out.",
  "- (b) whole sites left out: `modis_series` with the classes coarsened",
  "  to three: forest (ENF DE-Obe, DBF IT-Col, MF CN-Cha), savanna or",
  "  shrubland (WSA AU-How, SAV ZA-Kru, OSH CA-NS6, CSH US-KS2) and",
  "  herbaceous (GRA AT-Neu, CRO CH-Oe2, WET CZ-wet); each site in turn is",
  "  the test set (its 18 years, 2000-2017), the other nine the training",
  "  set, whose cross-validation leaves one of them out.",
  "- (c) synthetic crops: three crops (soybean, maize, cotton) with",
  "  Gaussian NDVI curves peaking 140, 165 and 195 days after 1 August",
  "  (seasons from 1 August into the next year), shifted by up to 15 days",
  "  either way, heights and bases varied, noise, EVI from NDVI, 20% of",
  "  the observations clouded, 16-day revisit; 80 series per crop, half",
  "  of each crop for training (5-fold cross-validation), half for testing.",
  "",
  "Methods: Zembrik's `build_patterns()` on the training samples (cycle",
  "from 1 January, or 1 August in (c)) and `classify_series()` of each",
  "site's test years with yearly breaks (an interval without a match counts",
  "as wrong); 1-NN DTW (`dtw::dtw`, symmetric2, normalized distance, both",
  "indices, missing observations removed, one window per sample); nearest",
  "centroid and random forest (`randomForest`, 500 trees) on the values",
  "interpolated linearly to 23 days, every 16 days from the window's start.",
  "Each runs at its defaults and with the setting that cross-validation on",
  "the training samples alone chooses from a small grid (Zembrik: steepness",
  "0.05/0.1/0.2 x midpoint 25/50/100; DTW: no window or a slanted band of",
  "1, 2, 3, 5; centroid: which indices, scaled or not; forest: `mtry`).",
  "Seconds per series: the prediction of the test series on one core,",
  "divided by their number; fit and tuning: the wall time of",
  "cross-validation (on all cores) and fitting, over all splits. \"No class\":",
  "test series left unclassified (Zembrik: no match covers half the year).",
  "",
  sprintf("Zembrik %s, R %s, %s, %d cores%s; the run took %.1f minutes.",
          zembrik_version, paste(R.version$major, R.version$minor, sep = "."),
          format(Sys.Date()), bench_cores(), if (is.na(cpu)) "" else paste0(" (", cpu, ")"),
          elapsed_minutes),
  "",
  "Accuracy (the better of defaults and tuned) and seconds per test series:",
  "",
  summary_lines,
  "",
  "Every run:",
  "",
  detail_lines,
  "")

readme <- file.path(bench_dir, "README.md")
old <- if (file.exists(readme)) readLines(readme) else character(0)
at <- match("## Accuracy on real and synthetic data", old)
if (is.na(at)) {
  while (length(old) > 0L && !nzchar(old[length(old)])) old <- old[-length(old)]
  new <- c(old, "", section)
} else {
  after <- which(grepl("^## ", old) & seq_along(old) > at)
  tail_lines <- if (length(after)) old[after[1L]:length(old)] else character(0)
  new <- c(old[seq_len(at - 1L)], section, tail_lines)
}
while (length(new) > 0L && !nzchar(new[length(new)])) new <- new[-length(new)]
writeLines(new, readme)
cat(sprintf("Wrote %s\n", readme))
