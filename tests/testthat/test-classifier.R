test_that("every sample series becomes a pattern of its own, named by its class", {
  patterns <- sample_patterns(crop_samples)
  expect_s3_class(patterns, "zembrik_patterns")
  expect_identical(as.vector(table(names(patterns))[c("soybean", "maize", "cotton")]), c(12L, 12L, 12L))
  first <- crop_samples[crop_samples$id == crop_samples$id[1], ]
  first <- first[stats::complete.cases(first[c("ndvi", "evi")]), ]
  expect_identical(patterns[[1]]$date, first$date)
  expect_identical(patterns[[1]]$ndvi, first$ndvi)
  few <- sample_patterns(crop_samples, representatives = 2)
  expect_identical(as.vector(table(names(few))), c(2L, 2L, 2L))
  expect_true(all(vapply(few, function(p) any(vapply(patterns, identical, NA, p)), NA)))
})

test_that("a classifier classifies as its patterns do with its method's settings", {
  method <- classification_method("samples", mode = "interval", k = 3, steepness = 0.2)
  classifier <- train_classifier(crop_samples, method)
  years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")
  direct <- classify_series(crop_series, sample_patterns(crop_samples), years, mode = "interval",
                            k = 3, steepness = 0.2)
  expect_identical(classify_series(crop_series, classifier, years)$intervals, direct$intervals)
  # An argument given explicitly wins over the method's.
  one_vote <- classify_series(crop_series, classifier, years, k = 1)
  expect_identical(one_vote$intervals,
                   classify_series(crop_series, sample_patterns(crop_samples), years,
                                   mode = "interval", steepness = 0.2)$intervals)
  expect_identical(classify_series(crop_series, classifier, years)$intervals$class, crop_truth$class)
})

test_that("cross-validation holds out whole sample series, by folds or by groups", {
  samples <- crop_samples
  samples$site <- paste0("site", as.integer(factor(samples$id)) %% 4)
  set.seed(99)
  seed_before <- .Random.seed
  cv <- cross_validate(samples, folds = 3, seed = 5)
  expect_identical(.Random.seed, seed_before)
  p <- cv$predictions
  expect_identical(sort(p$id), sort(unique(samples$id)))
  expect_true(all(table(p$fold) >= 11))
  # The pooled table is the assessment of all held-out predictions at once.
  expect_identical(cv$accuracy$counts, assess_accuracy(p$predicted, p$reference)$counts)
  expect_identical(cv$accuracy$overall$estimate, 1)
  by_site <- cross_validate(samples, group = "site")
  site_of <- samples$site[match(by_site$predictions$id, samples$id)]
  expect_true(all(tapply(by_site$predictions$fold, site_of, function(f) length(unique(f))) == 1))
  expect_identical(length(by_site$folds), 4L)
  expect_identical(cross_validate(samples, folds = 3, seed = 5)$predictions, p)
  # Fewer series than the default five folds: one fold per series. A class
  # of a single series is absent from the training of the fold that holds
  # it out, which is said.
  few <- crop_samples[crop_samples$id %in% unique(crop_samples$id)[c(1, 2, 13, 25)], ]
  w <- expect_warning(cv_few <- cross_validate(few), "every sample series of the classes \"cotton\", \"maize\" lies",
                      class = "zembrik_warning_estimate")
  expect_identical(w$classes, c("cotton", "maize"))
  expect_identical(length(cv_few$folds), 4L)
  by_class <- transform(crop_samples, site = class)
  expect_warning(cross_validate(by_class, group = "site"), class = "zembrik_warning_estimate")
})

test_that("the method chosen is the one of highest cross-validated accuracy", {
  useless <- classification_method(max_distance = 0)
  chosen <- select_method(crop_samples, list(useless, classification_method("samples", "interval")),
                          folds = 3)
  expect_identical(chosen$candidates$chosen, c(FALSE, TRUE))
  expect_identical(chosen$candidates$accuracy[1], 0)
  classifier <- train_classifier(crop_samples, list(useless, classification_method()), folds = 3)
  expect_identical(classifier$method$rule$max_distance, Inf)
  expect_false(is.null(classifier$selection))
})

test_that("methods and cross-validations refuse bad arguments", {
  no_site <- transform(crop_samples, site = ifelse(id %in% unique(id)[1:33], NA, "a"))
  two_sites <- transform(crop_samples, site = ifelse(seq_along(id) %% 2 == 0, "a", "b"))
  edited <- train_classifier(crop_samples, classification_method())
  edited$method <- NULL
  odd_step <- classification_method()
  odd_step$step <- 400
  years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")
  bad <- list(
    "unknown source" = quote(classification_method("pixels")),
    "unknown mode" = quote(classification_method(mode = "nearest")),
    "k of 0" = quote(classification_method(k = 0)),
    "negative largest distance" = quote(classification_method(max_distance = -1)),
    "method not a method" = quote(cross_validate(crop_samples, method = list())),
    "one fold" = quote(cross_validate(crop_samples, folds = 1)),
    "more folds than series" = quote(cross_validate(crop_samples, folds = 100)),
    "unknown group" = quote(cross_validate(crop_samples, group = "site")),
    "one group" = quote(cross_validate(cbind(crop_samples, site = "a"), group = "site")),
    "no candidates" = quote(select_method(crop_samples, list())),
    "step beyond half a year" = quote(classification_method(step = 200)),
    "from beyond the year" = quote(classification_method(from = 367)),
    "group missing for some" = quote(cross_validate(no_site, group = "site")),
    "two groups in a series" = quote(cross_validate(two_sites, group = "site")),
    "edited classifier" = quote(classify_series(crop_series, edited, years)),
    "edited method" = quote(train_classifier(crop_samples, odd_step))
  )
  expect_snapshot(print_errors(bad))
})

test_that("bad arguments to methods are refused where they are given", {
  cases <- list(
    "step beyond half a year" = quote(classification_method(step = 200)),
    "from beyond the year" = quote(classification_method(from = 367)),
    "from before the year" = quote(classification_method(from = 0)),
    "method with a step edited" = quote(validate_method(odd, "f", "method"))
  )
  odd <- classification_method()
  odd$step <- 400
  validate_method <- Zembrik:::validate_method
  for (name in names(cases)) {
    expect_error(eval(cases[[name]]), class = "zembrik_error_argument", info = name)
  }
})

`%||%` <- function(a, b) if (is.null(a)) b else a

# The cross-validation the plain way: each fold's classifier trained on the
# other folds' samples, each held-out series classified alone over its own
# span.
plain_predictions <- function(samples, method, cv) {
  rows <- lapply(sort(unique(cv$predictions$fold)), function(f) {
    held <- cv$predictions$id[cv$predictions$fold == f]
    classifier <- train_classifier(samples[!samples$id %in% held, ], method)
    do.call(rbind, lapply(held, function(key) {
      one <- samples[samples$id == key, ]
      day <- as.numeric(one$date)
      iv <- suppressWarnings(classify_series(one[c("date", "ndvi", "evi")], classifier,
                                             c(floor(min(day)), floor(max(day)) + 1)))$intervals
      data.frame(id = key, predicted = as.character(iv$class), distance = iv$distance,
                 reason = as.character(iv$reason))
    }))
  })
  found <- do.call(rbind, rows)
  found[match(cv$predictions$id, found$id), ]
}

test_that("each held-out series gets the class and distance it gets alone", {
  methods <- list(classification_method(), classification_method("samples", "interval", k = 3),
                  classification_method("samples", "interval", k = 1))
  chosen <- select_method(crop_samples, methods, folds = 3)
  for (m in seq_along(methods)) {
    cv <- chosen$validations[[m]]
    plain <- plain_predictions(crop_samples, methods[[m]], cv)
    expect_identical(as.character(cv$predictions$predicted), plain$predicted, info = m)
    expect_equal(cv$predictions$distance, plain$distance, info = m)
  }
  # Each candidate alone is cross-validated as among the others.
  alone <- cross_validate(crop_samples, methods[[2]], folds = 3)
  expect_identical(alone$predictions, chosen$validations[[2]]$predictions)
  # Series of other years and spans, classified in one call with the rest.
  later <- crop_samples
  moved <- later$id %in% unique(later$id)[c(TRUE, FALSE)]
  later$date[moved] <- later$date[moved] + 365 * 3 + 40
  for (m in methods[1:2]) {
    cv <- cross_validate(later, m, folds = 4)
    plain <- plain_predictions(later, m, cv)
    expect_identical(as.character(cv$predictions$predicted), plain$predicted)
    expect_equal(cv$predictions$distance, plain$distance)
  }
})

test_that("every vote, limit and window decided from the grid of sample distances is the fold's own", {
  samples <- crop_samples
  # Rounded values make equal distances to several patterns.
  samples$ndvi <- round(samples$ndvi, 1)
  samples$evi <- round(samples$evi, 1)
  methods <- list(classification_method("samples", "interval", k = 3, max_distance = 0.04),
                  classification_method("samples", "interval", k = 2),
                  classification_method("samples", "interval", window = TRUE, midpoint = 15))
  if (requireNamespace("ranger", quietly = TRUE)) {
    # Each fold's forest is the one that its training series alone give.
    methods <- c(methods, list(classification_method("samples", "interval", decision = "forest")))
  }
  chosen <- select_method(samples, methods, folds = 4)
  reasons <- character(0)
  for (m in seq_along(methods)) {
    cv <- chosen$validations[[m]]
    plain <- plain_predictions(samples, methods[[m]], cv)
    expect_identical(as.character(cv$predictions$predicted), plain$predicted, info = m)
    expect_identical(cv$predictions$distance, plain$distance, info = m)
    expect_identical(cv$predictions$reason, plain$reason, info = m)
    reasons <- c(reasons, cv$predictions$reason)
  }
  # The limit and the window leave series unclassified.
  expect_true(all(c("too far", "no alignment") %in% reasons))
})

test_that("a fault while classifying is an error, not an unclassified sample", {
  fault <- function(...) stop("a fault of the package")
  local_mocked_bindings(classify_map = fault, classify_series = fault, run_classification = fault,
                        .package = "Zembrik")
  expect_error(cross_validate(crop_samples, folds = 3), "a fault of the package")
})

test_that("series that cannot be classified are counted with their reasons", {
  samples <- crop_samples
  # One series without any value: it trains nothing, and held out it has
  # no data.
  empty <- samples$id == "maize_03"
  samples$ndvi[empty] <- NA
  samples$evi[empty] <- NA
  cv <- cross_validate(samples, folds = 3)
  row <- cv$predictions[cv$predictions$id == "maize_03", ]
  expect_true(is.na(row$predicted))
  expect_identical(row$reason, "no data")
  expect_identical(sum(is.na(cv$predictions$predicted)), 1L)
  expect_output(print(cv), "1 sample series left unclassified: no data 1")
})

test_that("the folds hold every series once, whatever the type of ids and groups", {
  # As many folds as series: one series each.
  one_each <- cross_validate(crop_samples, folds = 36)
  expect_identical(length(one_each$folds), 36L)
  expect_identical(sort(tabulate(one_each$predictions$fold)), rep(1L, 36))
  # Every fold is stratified by class.
  five <- cross_validate(crop_samples, folds = 4)
  per_fold <- table(five$predictions$fold, five$predictions$reference)
  expect_true(all(per_fold == 3L))
  # Ids as a factor or numbers, groups as numbers or a factor: the same
  # folds and classes as with strings.
  samples <- transform(crop_samples, site = paste0("site", as.integer(factor(id)) %% 4))
  by_site <- cross_validate(samples, group = "site")
  cases <- list(
    "factor ids" = transform(samples, id = factor(id)),
    "numeric groups" = transform(samples, site = as.integer(factor(id)) %% 4),
    "factor groups" = transform(samples, site = factor(site))
  )
  for (name in names(cases)) {
    cv <- cross_validate(cases[[name]], group = "site")
    expect_identical(as.character(cv$predictions$id), by_site$predictions$id, info = name)
    expect_identical(cv$predictions[-1], by_site$predictions[-1], info = name)
  }
  expect_s3_class(cross_validate(cases[["factor ids"]], folds = 3)$predictions$id, "factor")
  # More groups than folds: the groups are dealt out whole, evenly. Twelve
  # groups make one fold each by default, or as many as asked for.
  samples$field <- paste0("field", as.integer(factor(samples$id)) %% 12)
  for (folds in list(NULL, 4L)) {
    cv <- cross_validate(samples, group = "field", folds = folds)
    field_of <- samples$field[match(cv$predictions$id, samples$id)]
    expect_true(all(tapply(cv$predictions$fold, field_of, function(f) length(unique(f))) == 1))
    sizes <- tabulate(cv$predictions$fold)
    expect_identical(length(sizes), folds %||% 12L)
    expect_lte(max(sizes) - min(sizes), 3L)
  }
  expect_error(cross_validate(samples, group = "field", folds = 13), class = "zembrik_error_argument")
})

test_that("without a method the classifier is chosen among the default candidates", {
  classifier <- train_classifier(crop_samples, folds = 3)
  selection <- classifier$selection
  expect_s3_class(selection, "zembrik_selection")
  expect_identical(selection$candidates$method,
                   vapply(default_candidates(), Zembrik:::method_label, ""))
  expect_identical(classifier$method, selection$method)
  # Speeds are measured, so they differ from run to run; the rest does not.
  expect_identical(selection$candidates[names(selection$candidates) != "speed"],
                   select_method(crop_samples, folds = 3)$candidates[names(selection$candidates) != "speed"])
  # The choice trained on all samples.
  expect_identical(classifier$patterns, train_classifier(crop_samples, selection$method)$patterns)
  years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")
  expect_identical(as.character(classify_series(crop_series, classifier, years)$intervals$class),
                   as.character(crop_truth$class))
  # Random folds say what they assume; groups say how they were held out.
  expect_output(print(classifier), "assumes independent sample series")
  grouped <- train_classifier(transform(crop_samples, site = as.integer(factor(id)) %% 4), group = "site")
  expect_output(print(grouped), "one per group of `site` \\(4 groups\\)")
  expect_identical(grouped$patterns, train_classifier(crop_samples, grouped$method)$patterns)
})

test_that("a classifier, a cross-validation and a selection print as such", {
  selection <- select_method(crop_samples, folds = 3)
  # The measured speeds differ from run to run.
  expect_snapshot({
    selection
    train_classifier(crop_samples, folds = 3)
    selection$validations[[3]]
  }, transform = function(lines) sub("(\\+/- [0-9.]+) +[0-9,.]+ ", "\\1 <speed> ", lines))
})

test_that("sample patterns refuse two observations of one series on one date", {
  twice <- rbind(crop_samples, crop_samples[crop_samples$id == "maize_02", ][5, ])
  err <- expect_error(sample_patterns(twice), class = "zembrik_error_input")
  expect_identical(err$series, "maize_02")
  expect_identical(err$date, crop_samples$date[crop_samples$id == "maize_02"][5])
})

test_that("the folds run as futures with progress, and give the same under any plan", {
  skip_if_not_installed("future.apply")
  skip_if_not_installed("progressr")
  # Batch sessions turn progress off by default; these checks need it on.
  old_options <- options(progressr.enable = TRUE)
  on.exit(options(old_options), add = TRUE)
  announced <- numeric(0)
  sequential <- withCallingHandlers(
    select_method(crop_samples, folds = 3),
    progression = function(p) if (p$type == "initiate") announced <<- c(announced, p$steps))
  # The choice's progress comes first: three fold tasks of the per-class
  # patterns and the blocks of the sample patterns' one grid.
  expect_gt(announced[1], 3)
  old <- future::plan("multisession", workers = 2)
  on.exit(future::plan(old), add = TRUE)
  parallel <- select_method(crop_samples, folds = 3)
  steady <- setdiff(names(sequential$candidates), "speed")
  expect_identical(parallel$candidates[steady], sequential$candidates[steady])
  expect_identical(parallel$validations[[4]]$predictions, sequential$validations[[4]]$predictions)
})

test_that("a forest on distances classifies through every entry point alike", {
  skip_if_not_installed("ranger")
  forest <- classification_method("samples", "interval", decision = "forest")
  expect_output(print(forest), "forest on distances")
  classifier <- train_classifier(crop_samples, forest)
  years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")
  series <- classify_series(crop_series, classifier, years)$intervals
  table <- classify_map(data.frame(id = 1, crop_series), classifier, years)
  values <- array(as.matrix(crop_series[c("ndvi", "evi")]), c(1, nrow(crop_series), 2),
                  dimnames = list(NULL, NULL, c("ndvi", "evi")))
  stack <- classify_map(values, classifier, years, dates = crop_series$date)
  expect_identical(as.character(table$class), as.character(series$class))
  expect_identical(table$distance, series$distance)
  expect_identical(as.character(stack$class[1, ]), as.character(series$class))
  expect_false(anyNA(series$class))
  # The most trees of three classes are at least a third of them.
  expect_length(series$support, nrow(series))
  expect_true(all(series$support >= 1 / 3 & series$support <= 1 & series$margin >= 0))
  for (kind in c("support", "margin")) {
    expect_identical(table[[kind]], series[[kind]], info = kind)
    expect_identical(stack[[kind]][1, ], series[[kind]], info = kind)
  }
  # The support is the share of the trees that chose the class, the margin
  # that share less the next class's: counted here from ranger's trees.
  set.seed(5)
  labels <- names(classifier$patterns)
  rows <- 40
  distances <- matrix(stats::runif(rows * length(labels), 0, 6), rows)
  distances[sample(length(distances), 30)] <- Inf
  values <- matrix(stats::runif(rows * 2 * Zembrik:::reading_width(classifier$rule$forest$reading)), rows)
  decided <- Zembrik:::decide(classifier$rule, distances, labels, values)
  model <- classifier$rule$forest$model
  trees <- stats::predict(model, Zembrik:::forest_features(distances, labels, classifier$rule$forest$classes, values),
                          predict.all = TRUE, num.threads = 1)$predictions
  shares <- sapply(match(unique(labels), model$forest$levels), function(code) rowMeans(trees == code))
  chosen <- shares[cbind(seq_len(rows), decided$class)]
  expect_equal(decided$support, chosen)
  expect_equal(decided$support, apply(shares, 1, max))
  shares[cbind(seq_len(rows), decided$class)] <- -Inf
  expect_equal(decided$margin, chosen - apply(shares, 1, max))
  # The same samples give the same forest, and so the same classes.
  again <- train_classifier(crop_samples, forest)
  expect_identical(classify_series(crop_series, again, years)$intervals, series)
  # The forest decides whole intervals, and only sample patterns make one.
  expect_error(classify_map(data.frame(id = 1, crop_series), classifier, years, mode = "match"),
               class = "zembrik_error_argument")
  expect_error(classification_method("classes", "interval", decision = "forest"),
               class = "zembrik_error_argument")
  expect_error(classification_method("samples", "match", decision = "forest"),
               class = "zembrik_error_argument")
})

test_that("predict() classifies as classify_map() does, for every input form", {
  classifier <- train_classifier(crop_samples, classification_method())
  years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")
  long <- data.frame(id = rep(c("a", "b"), each = nrow(crop_series)), rbind(crop_series, crop_series))
  long$ndvi[long$id == "b"] <- long$ndvi[long$id == "b"] * 0.9
  values <- array(as.matrix(crop_series[c("ndvi", "evi")]), c(1, nrow(crop_series), 2),
                  dimnames = list(NULL, NULL, c("ndvi", "evi")))
  expect_identical(predict(classifier, long, years), classify_map(long, classifier, years))
  expect_identical(predict(classifier, values, years, dates = crop_series$date),
                   classify_map(values, classifier, years, dates = crop_series$date))
  expect_identical(suppressWarnings(predict(classifier, long, years, k = 3, max_distance = 1)),
                   suppressWarnings(classify_map(long, classifier, years, k = 3, max_distance = 1)))
  skip_if_not_installed("terra")
  stack <- as_stack(stack_values())
  expect_identical(raster_result(suppressWarnings(predict(classifier, stack, years)), names(classifier$patterns)),
                   raster_result(suppressWarnings(classify_map(stack, classifier, years)),
                                 names(classifier$patterns)))
  expect_error(predict(classifier, long), class = "zembrik_error_missing")
  expect_error(predict(classifier, long, years, filename = "map.tif"), class = "zembrik_error_argument")
})

test_that("a forest's classes depend neither on R's random state nor on where the interval begins", {
  forest <- classification_method("samples", "interval", decision = "forest")
  classifier <- train_classifier(crop_samples, forest)
  # Sixty noisy seasons, some between two crops: tied trees break the same
  # way whatever the random state.
  set.seed(3)
  ids <- unique(crop_samples$id)
  series <- do.call(rbind, lapply(1:60, function(i) {
    a <- crop_samples[crop_samples$id == ids[(i - 1) %% 36 + 1], ]
    b <- crop_samples[crop_samples$id == ids[(i + 11) %% 36 + 1], ]
    share <- stats::runif(1)
    data.frame(id = i, date = a$date, ndvi = share * a$ndvi + (1 - share) * b$ndvi[seq_len(nrow(a))],
               evi = share * a$evi + (1 - share) * b$evi[seq_len(nrow(a))])
  }))
  span <- as.Date(c("2014-01-01", "2023-01-01"))
  first <- suppressWarnings(classify_map(series, classifier, span))
  for (seed in c(1, 42, 2027)) {
    set.seed(seed)
    expect_identical(suppressWarnings(classify_map(series, classifier, span)), first, info = seed)
  }
  # A tie of the trees goes to the class whose nearest pattern is nearer.
  rule <- classifier$rule
  distances <- matrix(c(0.2, 0.1, 0.3, 0.1, 0.2, 0.3), 2, 3, byrow = TRUE)
  labels <- c("a", "b", "c")
  rule$forest$classes <- labels
  local_mocked_bindings(forest_votes = function(...) matrix(c(150, 150, 0, 150, 150, 0), 2, 3, byrow = TRUE),
                        .package = "Zembrik")
  decided <- Zembrik:::decide(rule, distances, labels, matrix(0, 2, 1))
  expect_identical(decided$class, c(2L, 1L))
  expect_identical(decided$support, c(0.5, 0.5))
  expect_identical(decided$margin, c(0, 0))
})

test_that("a forest reads a season alike in intervals that begin on other days", {
  forest <- classification_method("samples", "interval", decision = "forest")
  classifier <- train_classifier(crop_samples, forest)
  # Each sample's one season (a calendar year), classified in two-year
  # intervals from 1 July, 1 September and 1 October of the year before:
  # the same observations in each, so the same class and distance.
  table <- crop_samples[c("id", "date", "ndvi", "evi")]
  results <- lapply(c("07-01", "09-01", "10-01"), function(day) {
    breaks <- seq(as.Date(paste0("2013-", day)), by = "2 years", length.out = 2)
    r <- suppressWarnings(classify_map(table, classifier, breaks))
    r <- r[!is.na(r$distance), ]
    r[order(r$id), c("id", "class", "distance")]
  })
  expect_identical(results[[2]]$class, results[[1]]$class)
  expect_identical(results[[3]]$class, results[[1]]$class)
  expect_identical(results[[2]]$distance, results[[1]]$distance)
})

test_that("a fold's forest features from the sorted grid are those of its distances, value for value", {
  samples <- transform(crop_samples, ndvi = round(ndvi, 1), site = as.integer(factor(id)) %% 5)
  z <- asNamespace("Zembrik")
  method <- classification_method("samples", "interval", decision = "forest")
  for (group in list(NULL, "site")) {
    design <- z$validation_design(if (is.null(group)) samples[names(samples) != "site"] else samples,
                                  if (is.null(group)) 4L else NULL, group, "class", "id", NULL, 1L, NULL, "test")
    found <- z$sample_pattern_set(design$samples, design$columns, "test")
    found$patterns <- z$pattern_matrices(found$patterns)
    grid <- z$sample_distance_grid(design, found, method,
                                   z$held_out_chunks(design$samples, seq_along(design$ids), design))
    for (f in c(1L, 3L)) {
      rows <- which(grid$segment & design$fold_of != f)
      kept <- which(!grid$pattern_series %in% which(design$fold_of == f))
      # Fewer patterns of a class, and (for the first fold) the few
      # patterns of representatives.
      kept <- kept[kept %% 7 != 0 | grid$plan$labels[kept] != "maize"]
      if (f == 1L) kept <- kept[seq(1, length(kept), by = 3)]
      d <- grid$distances[rows, kept, drop = FALSE]
      d[outer(design$group_of[rows], design$group_of[grid$pattern_series[kept]], "==")] <- Inf
      want <- z$forest_features(d, grid$plan$labels[kept], unique(grid$plan$labels[kept]),
                                grid$values[rows, , drop = FALSE])
      expect_identical(z$grid_features(grid, design, rows, kept), want, info = c(group, f))
    }
  }
})

test_that("a classifier prints, summarises and plots as a model does, with a help page of its own", {
  classifier <- train_classifier(crop_samples, folds = 3)
  s <- summary(classifier, pixels = 1e6, intervals = 6, workers = 4)
  expect_s3_class(s, "summary.zembrik_classifier")
  expect_identical(sort(s$per_class$class), sort(unique(crop_samples$class)))
  # The time of a map follows the measured speed.
  expect_equal(s$seconds, 1e6 * 6 / s$speed / 4)
  expect_output(print(s), "A map of 1,000,000 pixels and 6 intervals on 4 workers: about")
  single <- train_classifier(crop_samples, classification_method())
  expect_output(print(summary(single, pixels = 10)), "not known")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_identical(plot(classifier, samples = crop_samples), classifier)
  expect_identical(plot(classifier, type = "choice"), classifier)
  expect_error(plot(single, type = "choice"), class = "zembrik_error_argument")
  expect_error(summary(classifier, pixels = -1), class = "zembrik_error_argument")
  expect_true("train_classifier.Rd" %in% names(tools::Rd_db("Zembrik")))
  expect_true("zembrik_classifier.Rd" %in% names(tools::Rd_db("Zembrik")))
})

test_that("a method refuses settings that it would ignore", {
  cases <- list(
    "samples with a pattern step" = quote(classification_method("samples", "interval", step = 8)),
    "samples with variants" = quote(classification_method("samples", "interval", variants = 2)),
    "classes with representatives" = quote(classification_method("classes", representatives = 3)),
    "whole intervals with an overlap" = quote(classification_method("samples", "interval", overlap = 0.2)),
    "a forest with a vote" = quote(classification_method("samples", "interval", decision = "forest", k = 3))
  )
  for (name in names(cases)) {
    expect_error(eval(cases[[name]]), class = "zembrik_error_argument", info = name)
  }
  e <- tryCatch(eval(cases[["classes with representatives"]]), error = identity)
  expect_identical(e$argument, "representatives")
  expect_no_error(classification_method("classes", "match", overlap = 0.2, step = 8))
})
