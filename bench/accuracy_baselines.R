# Classifiers compared in accuracy_bench.R. Each is a list with
#   name      the row label of the results table,
#   defaults  the settings it runs with when nobody tunes it,
#   grid      a list of settings for cross-validation (defaults first, so
#             that a tie keeps them),
#   describe  function(settings) -> a short string for the table,
#   fit       function(data, ids, settings) -> a model from the samples `ids`,
#   predict   function(model, data, ids, cache = FALSE) -> the predicted
#             class of each sample in `ids`, a character vector.
# `data` is a design's data: `obs` (sample, date, ndvi, evi; NA where the
# observation is missing or poor), `samples` (sample, site, class, start,
# end: the sample's window is [start, end)), and `split` (the observations'
# rows of each sample). With cache = TRUE a method may reuse work shared by
# all folds of a cross-validation; the timed predictions run without it.

sample_values <- function(data, id, attributes = c("ndvi", "evi")) {
  rows <- data$split[[id]]
  data$obs[rows, c("date", attributes), drop = FALSE]
}

majority <- function(classes) names(which.max(table(classes)))

# ---- 1-nearest-neighbour DTW ------------------------------------------------
# Plain DTW (CRAN dtw) between the observed values of two samples' windows,
# both attributes, missing observations removed; symmetric2 and its
# normalized distance. The setting is the width of a slanted band window in
# observations (Inf: no window).

dtw_distance <- function(a, b, band) {
  if (nrow(a) == 0L || nrow(b) == 0L) return(Inf)
  d <- if (is.infinite(band)) {
    dtw::dtw(a, b, step.pattern = dtw::symmetric2, distance.only = TRUE)
  } else {
    tryCatch(dtw::dtw(a, b, step.pattern = dtw::symmetric2, distance.only = TRUE,
                      window.type = "slantedband", window.size = band),
             error = function(e) list(normalizedDistance = Inf))
  }
  d$normalizedDistance
}

observed_matrix <- function(data, id) {
  v <- as.matrix(sample_values(data, id)[c("ndvi", "evi")])
  v[stats::complete.cases(v), , drop = FALSE]
}

# All pairwise distances of a design's samples for one band, computed once
# (in parallel) and kept for the cross-validation of every fold.
dtw_cache <- new.env()
dtw_all_pairs <- function(data, band) {
  key <- paste(data$name, band)
  if (!is.null(dtw_cache[[key]])) return(dtw_cache[[key]])
  ids <- data$samples$sample
  series <- lapply(ids, observed_matrix, data = data)
  rows <- parallel::mclapply(seq_along(ids), function(i) {
    vapply(seq_along(ids), function(j) dtw_distance(series[[i]], series[[j]], band), double(1))
  }, mc.cores = bench_cores())
  d <- do.call(rbind, rows)
  dimnames(d) <- list(ids, ids)
  dtw_cache[[key]] <- d
  d
}

nn_dtw <- list(
  name = "1-NN DTW",
  defaults = list(band = Inf),
  grid = lapply(c(Inf, 1, 2, 3, 5), function(b) list(band = b)),
  describe = function(s) if (is.infinite(s$band)) "no window" else sprintf("band %g", s$band),
  fit = function(data, ids, settings) {
    list(ids = ids, settings = settings,
         classes = data$samples$class[match(ids, data$samples$sample)])
  },
  predict = function(model, data, ids, cache = FALSE) {
    band <- model$settings$band
    if (cache) {
      d <- dtw_all_pairs(data, band)[ids, model$ids, drop = FALSE]
    } else {
      references <- lapply(model$ids, observed_matrix, data = data)
      d <- t(vapply(ids, function(id) {
        q <- observed_matrix(data, id)
        vapply(references, function(r) dtw_distance(q, r, band), double(1))
      }, double(length(model$ids))))
    }
    vapply(seq_along(ids), function(i) {
      if (all(is.infinite(d[i, ]))) majority(model$classes) else model$classes[which.min(d[i, ])]
    }, character(1))
  })

# ---- values on fixed days -------------------------------------------------
# Each sample resampled to 23 days, every 16 days from the start of its
# window (1 January for calendar years), by linear interpolation over the
# missing observations (the nearest value beyond the first and last).

fixed_day_features <- function(data, ids, attributes = c("ndvi", "evi")) {
  grid <- seq(0, by = 16, length.out = 23)
  start <- data$samples$start[match(ids, data$samples$sample)]
  f <- t(vapply(seq_along(ids), function(i) {
    v <- sample_values(data, ids[i], attributes)
    offset <- as.numeric(v$date - start[i])
    unlist(lapply(attributes, function(a) {
      ok <- !is.na(v[[a]])
      if (sum(ok) >= 2L) stats::approx(offset[ok], v[[a]][ok], xout = grid, rule = 2)$y
      else rep(if (any(ok)) v[[a]][ok][1L] else 0, length(grid))
    }), use.names = FALSE)
  }, double(length(grid) * length(attributes))))
  colnames(f) <- paste0(rep(attributes, each = length(grid)), "_", grid)
  rownames(f) <- ids
  f
}

attribute_sets <- list(both = c("ndvi", "evi"), ndvi = "ndvi", evi = "evi")

nearest_centroid <- list(
  name = "nearest centroid",
  defaults = list(attributes = "both", scale = FALSE),
  grid = unlist(lapply(names(attribute_sets), function(a) {
    lapply(c(FALSE, TRUE), function(s) list(attributes = a, scale = s))
  }), recursive = FALSE),
  describe = function(s) paste0(s$attributes, if (s$scale) ", scaled" else ""),
  fit = function(data, ids, settings) {
    f <- fixed_day_features(data, ids, attribute_sets[[settings$attributes]])
    classes <- data$samples$class[match(ids, data$samples$sample)]
    center <- colMeans(f)
    spread <- if (settings$scale) pmax(apply(f, 2, stats::sd), 1e-6) else rep(1, ncol(f))
    z <- sweep(sweep(f, 2, center), 2, spread, "/")
    centroids <- do.call(rbind, lapply(split(seq_along(classes), classes),
                                       function(i) colMeans(z[i, , drop = FALSE])))
    list(settings = settings, center = center, spread = spread, centroids = centroids)
  },
  predict = function(model, data, ids, cache = FALSE) {
    f <- fixed_day_features(data, ids, attribute_sets[[model$settings$attributes]])
    z <- sweep(sweep(f, 2, model$center), 2, model$spread, "/")
    d <- apply(model$centroids, 1, function(cen) colSums((t(z) - cen)^2))
    d <- matrix(d, nrow = length(ids))
    rownames(model$centroids)[apply(d, 1, which.min)]
  })

# ---- random forest on the same values ---------------------------------------

random_forest <- list(
  name = "random forest",
  defaults = list(mtry = NA, ntree = 500),
  grid = c(list(list(mtry = NA, ntree = 500)),
           lapply(c(2, 12, 23, 46), function(m) list(mtry = m, ntree = 500))),
  describe = function(s) if (is.na(s$mtry)) "mtry sqrt(p)" else sprintf("mtry %d", s$mtry),
  fit = function(data, ids, settings) {
    f <- fixed_day_features(data, ids)
    y <- factor(data$samples$class[match(ids, data$samples$sample)])
    mtry <- if (is.na(settings$mtry)) floor(sqrt(ncol(f))) else min(settings$mtry, ncol(f))
    list(settings = settings,
         forest = randomForest::randomForest(f, y, ntree = settings$ntree, mtry = mtry))
  },
  predict = function(model, data, ids, cache = FALSE) {
    as.character(stats::predict(model$forest, fixed_day_features(data, ids)))
  })
