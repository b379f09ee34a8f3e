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
# on one core. About six minutes on 15 cores.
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
# interface is one edit. Three ways of using it:
#   - defaults: build_patterns() of the training samples and
#     classify_series() as they come (one pattern per class, the cycle's
#     start and the time weight taken from the samples, matches anywhere);
#   - chosen by cross-validation: train_classifier() given a list of
#     candidate methods, which cross-validates each on the training samples
#     alone, grouped as the baselines' tuning groups them (one held-out
#     training year in (a), one held-out training site in (b), the same five
#     folds in (c)), and trains the winner on all of them;
#   - the same among default_candidates() only.
# The test windows of a site are classified in one call per site: the
# site's observations of those windows as one series, the windows' bounds
# as the breaks. An interval without a class counts as wrong.

# The samples of `ids` as the package reads them: one sample series per
# site-year (or synthetic season). With `inner`, a column `group` tells in
# which of the baselines' inner folds each sample is held out.
zembrik_samples <- function(data, ids, inner = NULL) {
  rows <- unlist(data$split[ids], use.names = FALSE)
  obs <- data$obs[rows, ]
  samples <- data.frame(id = as.character(obs$sample),
                        class = data$samples$class[match(obs$sample, data$samples$sample)],
                        date = obs$date, ndvi = obs$ndvi, evi = obs$evi)
  if (!is.null(inner)) {
    group <- rep(NA_character_, length(ids))
    for (f in seq_along(inner)) group[ids %in% inner[[f]]$test] <- sprintf("fold %d", f)
    samples$group <- group[match(samples$id, ids)]
  }
  samples
}

# Candidate methods: the package's default candidates; the default method
# with a stronger (steepness 0.05, midpoint 25) or weaker (0.2; 100) time
# weight; and with up to two seasonal variants per class.
zembrik_candidates <- function() {
  c(Zembrik::default_candidates(),
    list(Zembrik::classification_method(steepness = 0.05),
         Zembrik::classification_method(steepness = 0.2),
         Zembrik::classification_method(midpoint = 25),
         Zembrik::classification_method(midpoint = 100),
         Zembrik::classification_method(variants = 2)))
}

# A short name of a method from classification_method(): how its patterns
# are made and matched, and what differs from the defaults.
zembrik_label <- function(m) {
  forest <- inherits(m$rule, "zembrik_rule_forest")
  paste(c(if (m$patterns == "classes") "per class" else "every sample",
          if (!is.null(m$representatives)) sprintf("%d per class", m$representatives), m$rule$mode,
          if (forest) "forest"
          else if (m$rule$k > 1L || m$patterns == "samples") sprintf("k %d", m$rule$k),
          if (!is.null(m$steepness)) sprintf("steepness %g", m$steepness),
          if (!is.null(m$midpoint)) sprintf("midpoint %g", m$midpoint),
          if (m$variants > 1L) sprintf("variants %d", m$variants)), collapse = ", ")
}

zembrik_predict <- function(model, data, ids, cache = FALSE) {
  windows <- data$samples[match(ids, data$samples$sample), ]
  predicted <- rep(NA_character_, length(ids))
  for (site in unique(windows$site)) {
    mine <- which(windows$site == site)
    rows <- unlist(data$split[windows$sample[mine]], use.names = FALSE)
    series <- data$obs[rows, c("date", "ndvi", "evi")]
    series <- series[order(series$date), ]
    breaks <- sort(unique(c(windows$start[mine], windows$end[mine])))
    iv <- Zembrik::classify_series(series, model$patterns, breaks)$intervals
    predicted[mine] <- as.character(iv$class)[match(windows$start[mine], iv$start_date)]
  }
  predicted
}

# The default path: train_classifier() of the training samples as it comes
# (it chooses among default_candidates() by cross-validation over 5 random
# folds of whole sample series, on the training samples alone), then the
# classification as it comes.
zembrik_defaults <- list(
  name = "Zembrik, defaults",
  variants = "defaults",
  defaults = list(),
  describe = function(s) "train_classifier(), classify_series()",
  describe_model = function(model) zembrik_label(model$patterns$method),
  fit = function(data, ids, settings) {
    list(patterns = Zembrik::train_classifier(zembrik_samples(data, ids)))
  },
  predict = zembrik_predict)

# One pattern per class, as build_patterns() makes it, and classify_series()
# at its defaults: the former default path.
zembrik_patterns_only <- list(
  name = "Zembrik, build_patterns()",
  variants = "defaults",
  defaults = list(),
  describe = function(s) "build_patterns(), classify_series()",
  fit = function(data, ids, settings) {
    list(patterns = Zembrik::build_patterns(zembrik_samples(data, ids)))
  },
  predict = zembrik_predict)

# `candidates` is a function, so that the methods are made only where the
# package is installed.
zembrik_chosen <- function(name, candidates) list(
  name = name,
  variants = "tuned",
  # The classifier that train_classifier() chose and trained on the split's
  # training samples, with the cross-validated accuracy of every candidate.
  choose = function(data, sp) {
    samples <- zembrik_samples(data, sp$train, sp$inner)
    classifier <- Zembrik::train_classifier(samples, candidates(), group = "group")
    table <- classifier$selection$candidates
    list(settings = list(classifier = classifier),
         cv = table$accuracy[table$chosen],
         candidates = data.frame(candidate = vapply(candidates(), zembrik_label, ""),
                                 cv = table$accuracy, chosen = table$chosen))
  },
  describe = function(s) zembrik_label(s$classifier$method),
  fit = function(data, ids, settings) list(patterns = settings$classifier),
  predict = zembrik_predict)

zembrik_cv <- zembrik_chosen("Zembrik, chosen by cross-validation", zembrik_candidates)
zembrik_cv_default <- zembrik_chosen("Zembrik, chosen among default_candidates()",
                                     function() Zembrik::default_candidates())
zembrik_methods <- list(zembrik_defaults, zembrik_patterns_only, zembrik_cv, zembrik_cv_default)

# Every candidate trained on each split's training samples and tested, for
# information only: which candidate would have done best on the test data.
# The choice above never sees these figures.
zembrik_candidates_on_test <- function(design) {
  data <- design$data
  candidates <- zembrik_candidates()
  tasks <- expand.grid(candidate = seq_along(candidates), split = seq_along(design$splits))
  right <- parallel::mclapply(seq_len(nrow(tasks)), function(k) {
    sp <- design$splits[[tasks$split[k]]]
    classifier <- Zembrik::train_classifier(zembrik_samples(data, sp$train), candidates[[tasks$candidate[k]]])
    predicted <- zembrik_predict(list(patterns = classifier), data, sp$test)
    sum(!is.na(predicted) & predicted == truth_of(data, sp$test))
  }, mc.cores = bench_cores())
  failed <- vapply(right, inherits, logical(1), "try-error")
  if (any(failed)) stop(attr(right[[which(failed)[1L]]], "condition"))
  tested <- sum(vapply(design$splits, function(sp) length(sp$test), integer(1)))
  data.frame(candidate = vapply(candidates, zembrik_label, ""),
             test = as.vector(tapply(unlist(right), tasks$candidate, sum)) / tested)
}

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
# cross-validation on each split's training samples chooses (a method that
# names its `variants` runs only those). A method with `choose` makes its
# own choice, function(data, split) -> list(settings, cv, candidates), all
# splits at once over the cores; the others are tuned over their grid.
# The result has one row per variant; the tuned one's CV accuracy is that of
# the chosen setting, averaged over the splits that chose it. Methods with
# `choose` attach the mean CV accuracy of every candidate over the splits
# as the attribute "candidates"; every method attaches its predictions
# (variant, sample, truth, predicted) as the attribute "predictions".
evaluate <- function(method, design) {
  data <- design$data
  out <- list()
  candidates <- NULL
  predictions <- list()
  for (variant in if (is.null(method$variants)) c("defaults", "tuned") else method$variants) {
    predicted <- truth <- tested <- character(0)
    predict_seconds <- 0
    chosen <- character(0)
    cv <- numeric(0)
    prepared <- timed({
      if (variant == "tuned" && !is.null(method$prepare)) method$prepare(data, method$grid)
      if (variant == "tuned" && !is.null(method$choose)) {
        choices <- parallel::mclapply(design$splits, function(sp) method$choose(data, sp),
                                      mc.cores = bench_cores())
        failed <- vapply(choices, inherits, logical(1), "try-error")
        if (any(failed)) stop(attr(choices[[which(failed)[1L]]], "condition"))
        choices
      }
    })
    tuning <- prepared$seconds
    choices <- prepared$value
    if (!is.null(choices)) {
      scores <- do.call(cbind, lapply(choices, function(ch) ch$candidates$cv))
      picked <- do.call(cbind, lapply(choices, function(ch) ch$candidates$chosen))
      candidates <- data.frame(candidate = choices[[1L]]$candidates$candidate, cv = rowMeans(scores),
                               chosen = rowSums(picked))
    }
    for (k in seq_along(design$splits)) {
      sp <- design$splits[[k]]
      t <- timed({
        settings <- method$defaults
        score <- NA_real_
        if (variant == "tuned" && !is.null(choices)) {
          settings <- choices[[k]]$settings
          score <- choices[[k]]$cv
        } else if (variant == "tuned") {
          scores <- cross_validate(method, data, sp$inner, seed = 1000 * k)
          settings <- method$grid[[which.max(scores)]]
          score <- max(scores)
        }
        set.seed(k)
        list(settings = settings, score = score, model = method$fit(data, sp$train, settings))
      })
      tuning <- tuning + t$seconds
      chosen <- c(chosen, if (is.null(method$describe_model)) method$describe(t$value$settings)
                          else method$describe_model(t$value$model))
      cv <- c(cv, t$value$score)
      p <- timed(method$predict(t$value$model, data, sp$test))
      predict_seconds <- predict_seconds + p$seconds
      predicted <- c(predicted, p$value)
      truth <- c(truth, truth_of(data, sp$test))
      tested <- c(tested, sp$test)
    }
    predictions[[variant]] <- data.frame(variant = variant, sample = tested, truth = truth,
                                         predicted = predicted)
    counts <- sort(table(chosen), decreasing = TRUE)
    cv_of <- vapply(names(counts), function(n) mean(cv[chosen == n]), numeric(1))
    out[[variant]] <- data.frame(
      design = design$label, method = method$name, variant = variant,
      setting = paste(sprintf("%s (%d/%d%s)", names(counts), counts, length(chosen),
                              ifelse(is.na(cv_of), "", sprintf(", CV %.3f", cv_of))), collapse = "; "),
      correct = sum(!is.na(predicted) & predicted == truth), tested = length(truth),
      unclassified = sum(is.na(predicted)),
      accuracy = mean(!is.na(predicted) & predicted == truth),
      seconds_per_series = predict_seconds / length(truth), fit_seconds = tuning,
      error = "")
  }
  out <- do.call(rbind, out)
  attr(out, "candidates") <- candidates
  attr(out, "predictions") <- do.call(rbind, predictions)
  out
}

failed_row <- function(method, design, e) {
  data.frame(design = design$label, method = method$name,
             variant = if (is.null(method$variants)) c("defaults", "tuned") else method$variants,
             setting = "", correct = NA, tested = NA, unclassified = NA, accuracy = NA, seconds_per_series = NA,
             fit_seconds = NA, error = conditionMessage(e))
}

nn_dtw$prepare <- function(data, grid) for (s in grid) dtw_all_pairs(data, s$band)

methods <- c(zembrik_methods, list(nn_dtw, nearest_centroid, random_forest))
have_zembrik <- requireNamespace("Zembrik", quietly = TRUE)
zembrik_version <- if (have_zembrik) as.character(utils::packageVersion("Zembrik")) else "not installed"
is_zembrik <- function(method) startsWith(method$name, "Zembrik")

designs <- make_designs()
results <- list()
# Per design, every Zembrik candidate: its CV accuracy (mean over the
# splits), how often it was chosen, and its test accuracy.
candidate_tables <- list()
# The predictions of each Zembrik method, by design.
zembrik_predictions <- list()
for (d in designs) {
  for (method in methods) {
    cat(sprintf("%-22s %-44s ...", d$label, method$name))
    r <- tryCatch({
      if (is_zembrik(method) && !have_zembrik) stop("Zembrik is not installed")
      evaluate(method, d)
    }, error = function(e) failed_row(method, d, e))
    if (identical(method, zembrik_cv) && !is.null(attr(r, "candidates"))) {
      candidate_tables[[d$label]] <- tryCatch(
        cbind(attr(r, "candidates"), test = zembrik_candidates_on_test(d)$test),
        error = function(e) cbind(attr(r, "candidates"), test = NA))
    }
    if (is_zembrik(method) && !is.null(attr(r, "predictions"))) {
      zembrik_predictions[[length(zembrik_predictions) + 1L]] <-
        cbind(design = d$label, method = method$name, attr(r, "predictions"),
              site = d$data$samples$site[match(attr(r, "predictions")$sample, d$data$samples$sample)])
    }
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

# The better of each method's variants per design.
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
      # The setting most often chosen, and whether others were.
      setting <- sub(" \\(.*", "", r$setting)
      if (grepl(";", r$setting)) setting <- paste(setting, "and others")
      if (is.null(method$variants)) {
        sprintf("%s (%s), %s s", fmt_acc(r$accuracy),
                if (r$variant == "tuned") paste("tuned:", setting) else r$variant,
                fmt_sec(r$seconds_per_series))
      } else if (r$variant == "tuned") {
        sprintf("%s, %s s (%s)", fmt_acc(r$accuracy), fmt_sec(r$seconds_per_series), setting)
      } else {
        sprintf("%s, %s s", fmt_acc(r$accuracy), fmt_sec(r$seconds_per_series))
      }
    }, character(1))
    paste0("| ", method$name, " | ", paste(cells, collapse = " | "), " |")
  }, character(1)))

# What cross-validation chose for Zembrik in each design.
chosen_lines <- c(
  "| design | Zembrik, chosen by cross-validation | Zembrik, chosen among default_candidates() |",
  "|---|---|---|",
  vapply(design_labels, function(lab) {
    cell <- function(name) {
      r <- results[results$design == lab & results$method == name, ]
      if (nrow(r) == 0L) "-" else if (nzchar(r$error)) paste("error:", r$error)
      else sprintf("%s; test %s", r$setting, fmt_acc(r$accuracy))
    }
    sprintf("| %s | %s | %s |", lab, cell(zembrik_cv$name), cell(zembrik_cv_default$name))
  }, character(1)))

# Every candidate: mean CV accuracy on the training samples, how many
# splits chose it, and its accuracy on the test series.
candidate_lines <- if (length(candidate_tables) == 0L) character(0) else {
  labels <- names(candidate_tables)
  names_of <- candidate_tables[[1L]]$candidate
  c(paste0("| candidate | ", paste(labels, collapse = " | "), " |"),
    paste0("|---|", strrep("---|", length(labels))),
    vapply(seq_along(names_of), function(i) {
      cells <- vapply(labels, function(lab) {
        tab <- candidate_tables[[lab]]
        sprintf("%s (%d/%d), %s", fmt_acc(tab$cv[i]), as.integer(tab$chosen[i]), as.integer(sum(tab$chosen)),
                if (is.na(tab$test[i])) "-" else fmt_acc(tab$test[i]))
      }, character(1))
      paste0("| ", names_of[i], " | ", paste(cells, collapse = " | "), " |")
    }, character(1)))
}

# The aim: Zembrik's default path (train_classifier() as it comes) at
# least as accurate as the best baseline (each at the better of its
# variants) in every design.
baseline_names <- vapply(Filter(Negate(is_zembrik), methods), `[[`, "", "name")
aim_lines <- vapply(design_labels, function(lab) {
  of <- function(name) best[best$design == lab & best$method == name, ]
  base <- best[best$design == lab & best$method %in% baseline_names & !is.na(best$accuracy), ]
  top <- base[base$accuracy == max(base$accuracy), ]
  def <- of(zembrik_defaults$name)
  if (nrow(def) == 0L || is.na(def$accuracy) || nrow(top) == 0L) return(sprintf("- %s: failed.", lab))
  grouped <- of(zembrik_cv_default$name)
  given_group <- if (nrow(grouped) == 0L || is.na(grouped$accuracy)) "" else {
    sprintf(" Given the group, `train_classifier(samples, group = \"group\")`: %s (%d/%d), %s.",
            fmt_acc(grouped$accuracy), grouped$correct, grouped$tested,
            if (grouped$accuracy >= top$accuracy[1L]) "reached" else "not reached")
  }
  sprintf("- %s: defaults %s (%d/%d) against the best baseline's %s (%s): %s.%s", lab,
          fmt_acc(def$accuracy), def$correct, def$tested, fmt_acc(top$accuracy[1L]),
          paste(top$method, top$variant, sep = ", ", collapse = "; "),
          if (def$accuracy >= top$accuracy[1L]) "reached" else "not reached", given_group)
}, character(1))

# Where Zembrik went wrong: the wrong classes (reference as predicted) and
# the sites of the test series left without a class.
error_lines <- if (length(zembrik_predictions) == 0L) character(0) else {
  p <- do.call(rbind, zembrik_predictions)
  rows <- split(p, factor(paste(p$design, p$method, sep = "|"), levels = unique(paste(p$design, p$method, sep = "|"))))
  c("| design | method | wrong: reference as predicted | no class: site |",
    "|---|---|---|---|",
    vapply(rows, function(r) {
      wrong <- r[!is.na(r$predicted) & r$predicted != r$truth, ]
      pairs <- sort(table(sprintf("%s as %s", wrong$truth, wrong$predicted)), decreasing = TRUE)
      none <- sort(table(r$site[is.na(r$predicted)]), decreasing = TRUE)
      listing <- function(t) if (length(t) == 0L) "-" else paste(sprintf("%s %d", names(t), t), collapse = "; ")
      sprintf("| %s | %s | %s | %s |", r$design[1L], r$method[1L], listing(pairs), listing(none))
    }, character(1)))
}

detail_lines <- c(
  "| design | method | variant | setting chosen (splits, CV accuracy) | right | no class | accuracy | s per series | fit and tuning, s |",
  "|---|---|---|---|---|---|---|---|---|",
  sprintf("| %s | %s | %s | %s | %s | %s | %s | %s | %s |", results$design, results$method, results$variant,
          ifelse(nzchar(results$error), paste("error:", results$error), results$setting),
          ifelse(is.na(results$correct), "-", sprintf("%d/%d", results$correct, results$tested)),
          ifelse(is.na(results$unclassified), "-", results$unclassified),
          fmt_acc(results$accuracy), fmt_sec(results$seconds_per_series),
          ifelse(is.na(results$fit_seconds), "-", sprintf("%.1f", results$fit_seconds))))

cat("\nAccuracy, seconds per test series\n")
writeLines(summary_lines)
cat("\nAims\n")
writeLines(aim_lines)
cat("\nChosen by cross-validation\n")
writeLines(chosen_lines)
cat("\nZembrik candidates: CV accuracy (splits that chose it), test accuracy\n")
writeLines(candidate_lines)
cat("\nZembrik's errors\n")
writeLines(error_lines)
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
  "`randomForest`; `BENCH_CORES=n` sets the cores of the cross-validations,",
  "all by default) measures how often each method gives a test series its",
  "right class, and rewrites this section. A sample is the window of one",
  "site and calendar year (in (c), one synthetic season from 1 August);",
  "values are divided by 10^4 and observations with SummaryQA 2 or 3",
  "(snow, ice, clouds) or none are missing: those that",
  "`mask_quality(modis_series, \"qa\", keep = c(0, 1), scale = 1e-4)`",
  "masks. The designs, folds and forests have fixed seeds.",
  "",
  "- (a) later years of the same sites: `modis_series`, its ten IGBP",
  "  classes of one site each; trained on each site's calendar years",
  "  2000-2009 (100 site-years), tested on 2010-2017 (80 site-years).",
  "  Cross-validation leaves one training year out (10 folds of 10",
  "  site-years).",
  "- (b) whole sites left out: `modis_series` with the classes coarsened",
  "  to three: forest (ENF DE-Obe, DBF IT-Col, MF CN-Cha), savanna or",
  "  shrubland (WSA AU-How, SAV ZA-Kru, OSH CA-NS6, CSH US-KS2) and",
  "  herbaceous (GRA AT-Neu, CRO CH-Oe2, WET CZ-wet); each site in turn is",
  "  the test set (its 18 years, 2000-2017), the other nine the training",
  "  set, whose cross-validation leaves one of them out (9 folds of 18",
  "  site-years); 10 splits, 180 test site-years in all.",
  "- (c) synthetic crops (`synthetic_crops()` in the script, seed 2024):",
  "  three crops (soybean, maize, cotton) with Gaussian NDVI curves peaking",
  "  140, 165 and 195 days after 1 August (seasons from 1 August into the",
  "  next year) with widths 32, 45 and 38 days, shifted by up to 15 days",
  "  either way, heights and bases varied, noise, EVI from NDVI, 20% of",
  "  the observations clouded, 16-day revisit from 0 to 15 days into the",
  "  season; 80 series per crop, half of each crop for training and half",
  "  for testing (drawn with seed 7), the training series in 5 random",
  "  folds for cross-validation (the same seed).",
  "",
  "Methods:",
  "",
  "- Zembrik, defaults: `train_classifier()` of the training samples as it",
  "  comes: it cross-validates each of `default_candidates()` over 5",
  "  random folds of whole sample series (stratified by class, seed 1) on",
  "  the training samples alone, trains its choice on all of them (among",
  "  the candidates within a standard error of the most accurate, the one",
  "  that aligns the fewest pattern rows), and the test series are classified by",
  "  `classify_series()` with that classifier as it comes. Each site's test",
  "  years are one series with yearly breaks (in (c), each test series",
  "  with its season's bounds); an interval without a class counts as",
  "  wrong. Fit and tuning is the time of `train_classifier()`, its",
  "  cross-validation included, on one core.",
  "- Zembrik, build_patterns(): the former default path,",
  "  `build_patterns()` of the training samples as it",
  "  comes (one pattern per class, the cycle's start taken from the",
  "  samples: day of year 1 in (a) and (b), 213 (1 August) in (c)) and",
  "  `classify_series()` as it comes (matches anywhere in the series,",
  "  overlap 0.5, the time weight from the training samples' spread in",
  "  time: 0.05 at the 90th percentile of the shifts that fit each sample",
  "  series best to its class's pattern, 0.5 at twice it; see",
  "  `?build_patterns`), the test series as above.",
  "- Zembrik, chosen by cross-validation: `train_classifier(samples,",
  "  candidates, group = \"group\")` on the training samples alone, the",
  "  group being the baselines' inner fold (the training year in (a), the",
  "  training site in (b), the same five folds in (c)): it cross-validates",
  "  every candidate (`cross_validate()`, each held-out sample series",
  "  classified over its own span), chooses as above and trains the",
  "  choice on all the training samples; the test",
  "  series are classified with that classifier as above. Candidates:",
  "  `default_candidates()` (per class, match; per class, interval; every",
  "  sample, interval, k 1, k 3 and k 5; every sample, interval, decided by",
  "  a forest on the distances and values, with five representatives of",
  "  each class and with every sample; the per-class ones with the time",
  "  weight from the samples, the others with steepness 0.1 and midpoint",
  "  50) and the default method with steepness 0.05 or 0.2 (the midpoint",
  "  from the samples), midpoint 25 or 100 (the steepness from the",
  "  samples), and up to two seasonal variants per class.",
  "- Zembrik, chosen among default_candidates(): the same with the",
  "  default candidates only, which is the default path given the group:",
  "  `train_classifier(samples, group = \"group\")`.",
  "- 1-NN DTW (`dtw::dtw`, symmetric2, normalized distance, both indices,",
  "  missing observations removed, one window per sample); nearest",
  "  centroid and random forest (`randomForest`, 500 trees) on the values",
  "  interpolated linearly to 23 days, every 16 days from the window's",
  "  start. Each runs at its defaults and with the setting that",
  "  cross-validation over the same folds of the training samples chooses",
  "  from a small grid (DTW: no window or a slanted band of 1, 2, 3, 5;",
  "  centroid: which indices, scaled or not; forest: `mtry`); the table",
  "  below gives the better of the two.",
  "",
  "Seconds per series: the prediction of the test series on one core,",
  "divided by their number (timings of a few milliseconds vary by up to",
  "a factor of two from run to run); fit and tuning: the wall time of",
  "cross-validation (on all cores) and fitting, over all splits. \"No",
  "class\": test series left unclassified.",
  "",
  sprintf("Zembrik %s, R %s, %s, %d cores%s; the run took %.1f minutes.",
          zembrik_version, paste(R.version$major, R.version$minor, sep = "."),
          format(Sys.Date()), bench_cores(), if (is.na(cpu)) "" else paste0(" (", cpu, ")"),
          elapsed_minutes),
  "",
  "Accuracy (for the baselines the better of defaults and tuned) and",
  "seconds per test series, with the setting chosen by cross-validation",
  "(the most frequent one where the splits chose several):",
  "",
  summary_lines,
  "",
  "The aim: Zembrik's default path at least as accurate as the best",
  "baseline in every design (nothing of it was chosen on these test data:",
  "see \"Choosing the default candidates\" below).",
  "",
  aim_lines,
  "",
  "Without a group the default path's folds are random folds of sample",
  "series, which take the series as independent (and say so when",
  "printed). In (b) that puts other years of the same sites in the",
  "training and the held-out folds, where every sample as a pattern of",
  "its own looks best, and it fails on sites left out; grouped by site,",
  "the choice holds out whole sites as the test does.",
  "",
  "The methods that cross-validation chose (in how many splits, and their",
  "cross-validated accuracy on the training samples):",
  "",
  chosen_lines,
  "",
  "Every candidate of the cross-validation: its accuracy there (the mean",
  "over the splits; in how many splits it was chosen) and, for information",
  "only, its accuracy on the test series when trained on all the training",
  "samples. The choice never sees the test figures.",
  "",
  candidate_lines,
  "",
  "Zembrik's errors: the test series given a wrong class (their class as",
  "the class given), and the sites of those left without a class. In match",
  "mode a year is left without a class when no match covers half of it",
  "(\"too little overlap\"), as where snow masks the winter and the",
  "matches hold the summer only.",
  "",
  error_lines,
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
