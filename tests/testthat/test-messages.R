# Messages as callers read them: every condition of every exported
# function is of a class of the package, its message one line that begins
# with the name of the function called; every class that the package raises
# is documented; a file that cannot be read during a run is named.

patterns <- build_patterns(crop_samples)
years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")

# What a bad argument may be: each a way that a message once got a second
# line (a function or a call printed, a string with a newline), a long
# vector, or values that many checks trip over.
bad_values <- list(
  "a function" = function(x) x + 1,
  "a long vector" = seq(0.5, 500, by = 0.5),
  "NULL" = NULL,
  "NA" = NA,
  "a data frame" = data.frame(a = 1:3, b = c("x", "y", "z")),
  "a string of two lines" = "first\nsecond",
  "a call" = quote(f(x, y)),
  "a string" = "zz",
  "a negative number" = -1,
  "an empty vector" = numeric(0),
  "a list" = list(1, "a")
)

# Valid calls of every exported function, small enough to run each in a
# moment: a bad value replaces one argument at a time.
valid_calls <- function() {
  ids <- unique(crop_samples$id)
  few <- crop_samples[crop_samples$id %in% ids[c(1:3, 13:15, 25:27)], ]
  method <- classification_method()
  classifier <- train_classifier(few, method)
  table <- cbind(id = "px", crop_series)
  alignment <- align_pattern(patterns$soybean, crop_series, keep = TRUE)
  alignments <- lapply(patterns, align_pattern, series = crop_series)
  set.seed(1)
  cost <- matrix(stats::runif(5 * 30), 5, 30)
  predicted <- c("crop", "crop", "forest", "water", "forest", "crop")
  reference <- c("crop", "forest", "forest", "water", "forest", "crop")
  accuracy <- assess_accuracy(predicted, reference)
  calls <- list(
    align_local_cost = list(cost = cost),
    align_pattern = list(pattern = patterns$soybean, series = crop_series),
    as_step_pattern = list(x = unclass(symmetric2)),
    assess_accuracy = list(predicted = predicted, reference = reference),
    build_pattern = list(samples = few[few$class == "maize", ]),
    build_patterns = list(samples = few),
    classification_method = list(patterns = "samples", mode = "interval", k = 3),
    classify_intervals = list(alignments = alignments, breaks = years),
    classify_map = list(x = table, patterns = patterns, breaks = years),
    classify_series = list(series = crop_series, patterns = patterns, breaks = years),
    cross_validate = list(samples = few, method = method, folds = 2),
    day_of_year = list(x = crop_series$date),
    fold_cycle = list(x = c(10, 183, 400)),
    map_output = list(filename = "map.tif", layers = c("class", "reason")),
    mask_quality = list(x = modis_series[1:40, ], quality = "qa", keep = c(0, 1), scale = 1e-4),
    pool_accuracy = list(x = list(accuracy, accuracy)),
    predict = list(object = classifier, newdata = table, breaks = years),
    sample_patterns = list(samples = few),
    sample_size = list(areas = c(crop = 20, forest = 70, water = 10), users = c(crop = 0.8, forest = 0.9, water = 0.9),
                       target_se = 0.05),
    select_method = list(samples = few, candidates = list(method, classification_method(overlap = 0.3)), folds = 2),
    step_pattern = list(diagonal = 2, horizontal = 1, vertical = 1),
    train_classifier = list(samples = few, method = method),
    warping_paths = list(x = alignment)
  )
  if (requireNamespace("terra", quietly = TRUE)) {
    map <- class_raster(cbind(c(1, 1, 2, 2, 3, 3, 2, 1, NA), c(1, 2, 2, 2, 3, 3, 2, 1, 1)), 3, 3)
    image <- function(index) {
      r <- terra::rast(nrows = 2, ncols = 2, nlyrs = nrow(crop_series), xmin = 0, xmax = 20, ymin = 0, ymax = 20,
                       crs = "EPSG:32722")
      terra::values(r) <- matrix(rep(crop_series[[index]], each = 4), 4)
      terra::time(r) <- crop_series$date
      r
    }
    stack <- terra::sds(list(ndvi = image("ndvi"), evi = image("evi")))
    areas <- mapped_areas(map, unit = "m2")
    calls <- c(calls, list(
      "classify_map of a raster" = list(x = stack, patterns = patterns, breaks = years, layers = c("class", "reason")),
      "predict of a raster" = list(object = classifier, newdata = stack, breaks = years),
      extract_samples = list(x = stack, points = data.frame(x = c(5, 15), y = c(5, 15), class = "crop")),
      interval_areas = list(x = areas, interval = 2),
      land_transitions = list(x = map, from = 1, to = 2, unit = "m2"),
      mapped_areas = list(x = map, unit = "m2"),
      sample_design = list(x = map[[1]], users = c(crop = 0.8, forest = 0.9, water = 0.9), target_se = 0.1,
                           minimum = 1, seed = 1)
    ))
  }
  calls
}

# Every condition of a call, as a list of the conditions signalled, the
# error last where it failed.
conditions_of <- function(f, args) {
  found <- list()
  tryCatch(withCallingHandlers(
    do.call(f, args, quote = TRUE),
    warning = function(w) {
      found[[length(found) + 1L]] <<- w
      invokeRestart("muffleWarning")
    },
    message = function(m) invokeRestart("muffleMessage")),
    error = function(e) found[[length(found) + 1L]] <<- e)
  found
}

# What is wrong with a condition of a call of `name`, "" where nothing is.
condition_fault <- function(condition, name) {
  text <- conditionMessage(condition)
  if (!inherits(condition, c("zembrik_error", "zembrik_warning"))) return("not of a class of the package")
  if (length(text) != 1L) return(sprintf("a message of %d strings", length(text)))
  if (grepl("\n", text, fixed = TRUE)) return("a message of several lines")
  if (!startsWith(text, paste0(name, "(): "))) return("a message that does not begin with the function's name")
  if (nchar(text) > 2000L) return("a message of more than 2000 characters")
  ""
}

test_that("every condition of a bad call of an exported function is one line, in its own name and class", {
  skip_on_cran()
  calls <- valid_calls()
  exported <- setdiff(getNamespaceExports("Zembrik"), c("crop_samples", "crop_series", "crop_truth", "modis_series",
                                                         "symmetric1", "symmetric2", "default_candidates"))
  # Every exported function with arguments has a valid call here (some
  # several, named "<function> of ...").
  function_of <- function(name) sub(" .*", "", name)
  expect_setequal(setdiff(unique(function_of(names(calls))), "predict"),
                  exported[vapply(exported, function(n) length(formals(get(n, asNamespace("Zembrik")))) > 0L, logical(1))])
  faults <- character(0)
  tried <- 0L
  for (name in names(calls)) {
    called <- function_of(name)
    f <- if (called == "predict") function(...) predict(...) else get(called, asNamespace("Zembrik"))
    # (predict() of another object than a classifier is not the package's.)
    arguments <- setdiff(names(formals(if (called == "predict") Zembrik:::predict.zembrik_classifier else f)),
                         c("...", if (called == "predict") "object"))
    # The valid call itself says nothing out of place.
    for (condition in conditions_of(f, calls[[name]])) {
      fault <- condition_fault(condition, called)
      if (nzchar(fault)) faults <- c(faults, sprintf("%s: valid call: %s: %s", name, fault, conditionMessage(condition)[1L]))
    }
    for (argument in arguments) {
      for (kind in names(bad_values)) {
        args <- calls[[name]]
        args[argument] <- list(bad_values[[kind]])
        tried <- tried + 1L
        for (condition in conditions_of(f, args)) {
          fault <- condition_fault(condition, called)
          if (nzchar(fault)) {
            faults <- c(faults, sprintf("%s(%s = %s): %s: %s", name, argument, kind, fault,
                                        paste(conditionMessage(condition), collapse = " | ")))
          }
        }
      }
    }
  }
  expect_gt(tried, 1000L)
  expect_identical(faults, character(0))
})

test_that("an argument is described on one short line, whatever it holds", {
  describe <- Zembrik:::describe
  cases <- list(
    list(mean, "a function"),
    list(function(x) {
      x + 1
    }, "a function"),
    list(quote(a + b), "a call"),
    list(as.name("z"), "a name"),
    list(y ~ x, "a formula"),
    list(expression(1 + 2), "an expression"),
    list(new.env(), "an environment"),
    list(factor("a"), "the factor level \"a\""),
    list(factor(c("a", "b")), "a factor of length 2"),
    list("two\nlines", "\"two\\nlines\""),
    list(strrep("x", 100), paste0("\"", strrep("x", 60), "\"...")),
    list(1:1000, "an integer vector of length 1000"),
    list(NULL, "NULL"),
    list(NA, "NA"),
    list(data.frame(a = 1), "a data frame"),
    list(as.Date("2020-01-01"), "the single Date 2020-01-01"),
    list(2.5, "2.5")
  )
  for (case in cases) {
    got <- describe(case[[1]])
    expect_identical(got, case[[2]])
    expect_length(got, 1L)
  }
  # Whatever reaches a message, it is one line.
  e <- tryCatch(Zembrik:::abort(c("first\nline", "second"), "zembrik_error_argument"), error = identity)
  expect_identical(conditionMessage(e), "first line second")
})

# The classes that the package's code raises: every class name of a
# condition of the package in the R sources.
raised_classes <- function() {
  files <- list.files(test_path("..", "..", "R"), pattern = "[.]R$", full.names = TRUE)
  if (length(files) == 0L) return(NULL)
  code <- unlist(lapply(files, readLines, warn = FALSE))
  code <- code[!grepl("^\\s*#", code)]
  found <- regmatches(code, gregexpr("\"zembrik_(error|warning)_[a-z_]+\"", code))
  unique(gsub("\"", "", unlist(found)))
}

test_that("every class of condition that the package raises is listed in ?zembrik_conditions", {
  classes <- raised_classes()
  skip_if(is.null(classes), "the package's R sources are not beside the tests")
  expect_true(all(c("zembrik_error_scale", "zembrik_error_read", "zembrik_error_tile", "zembrik_warning_read",
                    "zembrik_warning_output") %in% classes))
  help <- tools::Rd_db("Zembrik")[["zembrik_conditions.Rd"]]
  text <- paste(as.character(help), collapse = "")
  missing <- classes[!vapply(classes, function(cl) grepl(paste0(cl, "(?![a-z_])"), text, perl = TRUE), logical(1))]
  expect_identical(missing, character(0))
})

test_that("settings that a call would ignore are refused, in the name of the function called", {
  forest <- train_classifier(crop_samples[crop_samples$id %in% unique(crop_samples$id)[c(1:4, 13:16, 25:28)], ],
                             classification_method("samples", mode = "interval", decision = "forest"))
  table <- cbind(id = 1, crop_series)
  array <- array(as.matrix(crop_series[c("ndvi", "evi")]), c(1, nrow(crop_series), 2),
                 dimnames = list(NULL, NULL, c("ndvi", "evi")))
  cases <- list(
    list(quote(classify_series(crop_series, forest, years, k = 5)), "classify_series", "k"),
    list(quote(predict(forest, table, years, overlap = 0.2)), "predict", "overlap"),
    list(quote(classify_series(crop_series, patterns, years, mode = "interval", overlap = 0.2)), "classify_series",
         "overlap"),
    list(quote(classify_map(table, patterns, years, mode = "interval", normalize = TRUE)), "classify_map", "normalize"),
    list(quote(classify_map(table, patterns, years, layers = c("class", "reason"))), "classify_map", "layers"),
    list(quote(classify_map(table, patterns, years, gdal = "COMPRESS=DEFLATE")), "classify_map", "gdal"),
    list(quote(classify_map(table, patterns, years, output = map_output(datatype = "FLT4S"))), "classify_map",
         "datatype"),
    list(quote(predict(forest, table, years, overwrite = TRUE)), "predict", "overwrite"),
    list(quote(classify_map(table, patterns, years, dates = crop_series$date)), "classify_map", "dates"),
    list(quote(classify_map(table, patterns, years, attribute = "ndvi")), "classify_map", "attribute"),
    list(quote(classify_map(array, patterns, years, dates = crop_series$date, id = "pixel")), "classify_map", "id"),
    list(quote(classify_map(array, patterns, years, dates = crop_series$date, date_column = "date")), "classify_map",
         "date_column"),
    list(quote(classify_map(array, patterns, years, dates = crop_series$date, attribute = "ndvi")), "classify_map",
         "attribute")
  )
  for (case in cases) {
    e <- expect_error(eval(case[[1]]), class = "zembrik_error_argument")
    expect_identical(e$argument, case[[3]], info = deparse(case[[1]]))
    expect_match(conditionMessage(e), paste0("^", case[[2]], "\\(\\): `", case[[3]], "` must be left out"),
                 info = deparse(case[[1]]))
  }
  # Settings that are read stay allowed.
  expect_no_error(suppressWarnings(classify_map(table, patterns, years, mode = "interval", id = "id",
                                                 output = map_output())))
  ndvi <- lapply(patterns, `[`, c("date", "ndvi"))
  expect_no_error(suppressWarnings(classify_map(matrix(crop_series$ndvi, 1), ndvi, years, dates = crop_series$date,
                                                 attribute = "ndvi", scale_check = "none")))
  # A table without the id column: its columns are named, and the function
  # for a single series.
  e <- expect_error(predict(forest, crop_series, years), class = "zembrik_error_argument")
  expect_match(conditionMessage(e), "its columns: date, ndvi, evi; a table of one series is classified by classify_series()",
               fixed = TRUE)
})

test_that("a raster file that goes away during a run is named, with the function and the tile", {
  skip_if_not_installed("terra")
  values <- stack_values()
  stack <- as_file_stack(values)
  ndvi <- terra::sources(stack[["ndvi"]])
  # Gone after the raster was read into a source: the scale check's sample
  # cannot be read.
  sink_raster <- Zembrik:::sink_raster
  e <- with_mocked_bindings(
    expect_error(suppressWarnings(classify_map(stack, patterns, years)), class = "zembrik_error_read"),
    sink_raster = function(...) {
      unlink(ndvi)
      sink_raster(...)
    }, .package = "Zembrik")
  expect_identical(e$filename, ndvi)
  expect_match(conditionMessage(e), sprintf("^classify_map\\(\\): the file %s could not be read \\(it no longer exists\\): ",
                                            ndvi))
  expect_false(grepl("\n", conditionMessage(e)))
  # Gone while the tiles are read: the tile says which it was.
  stack <- as_file_stack(values)
  task_work <- Zembrik:::task_work
  e <- with_mocked_bindings(
    expect_error(suppressWarnings(classify_map(stack, patterns, years)), class = "zembrik_error_tile"),
    task_size = function(...) 30L,
    task_work = function(...) {
      work <- task_work(...)
      function(job, step = NULL) {
        if (job$task$index == 2L) unlink(ndvi)
        work(job, step)
      }
    }, .package = "Zembrik")
  expect_s3_class(e, "zembrik_error_read")
  expect_s3_class(e, "zembrik_error_worker")
  expect_identical(e$block, 2L)
  expect_identical(e$filename, ndvi)
  expect_match(conditionMessage(e), sprintf("^classify_map\\(\\): tile 2 \\(rows 4 to 6, columns 1 to 10\\): the file %s could not be read",
                                            ndvi))
  # A tile that cannot be written: the tile, and what terra said.
  stack <- as_file_stack(values)
  output <- file.path(tempfile("zembrik-out"), "map.tif")
  dir.create(dirname(output))
  tile_file <- Zembrik:::tile_file
  e <- with_mocked_bindings(
    expect_error(suppressWarnings(classify_map(stack, patterns, years, filename = output)),
                 class = "zembrik_error_tile"),
    task_size = function(...) 30L,
    tile_file = function(folder, i, kind) if (i == 3L) file.path(folder, "gone", "tile.tif") else tile_file(folder, i, kind),
    .package = "Zembrik")
  expect_s3_class(e, "zembrik_error_output")
  expect_identical(e$block, 3L)
  expect_match(conditionMessage(e), "^classify_map\\(\\): tile 3 \\(rows 7 to 9, columns 1 to 10\\): its result could not be written")
  expect_false(file.exists(output))
})

test_that("an error of the engine that names no function is the caller's", {
  local_mocked_bindings(classify_values = function(...) {
    Zembrik:::abort("a warping path stopped before the first row of the cost matrix.", "zembrik_error_native")
  }, .package = "Zembrik")
  for (call in list(quote(classify_series(crop_series, patterns, years)),
                    quote(classify_map(cbind(id = 1, crop_series), patterns, years)))) {
    e <- expect_error(eval(call), class = "zembrik_error_native")
    expect_match(conditionMessage(e), paste0("^", as.character(call[[1]]), "\\(\\): a warping path stopped"))
  }
})
