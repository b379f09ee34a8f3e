# Work in blocks: progress through progressr, only when asked for, and the
# same results whatever the future plan.

skip_if_not_installed("future.apply")

patterns <- build_patterns(crop_samples)
years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")

# The progression conditions of a call: the steps it announces and the
# amounts of its updates.
progressions <- function(code) {
  announced <- numeric(0)
  amounts <- numeric(0)
  withCallingHandlers(code, progression = function(p) {
    if (p$type == "initiate") announced <<- c(announced, p$steps)
    if (p$type == "update") amounts <<- c(amounts, p$amount)
  })
  list(announced = announced, amounts = amounts)
}

test_that("progress is one step per block of series, and shows only when asked for", {
  skip_if_not_installed("progressr")
  # Batch sessions turn progress off by default; these checks need it on.
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  values <- stack_values()[c(2:29, 31:39), , ]
  p <- progressions(suppressWarnings(classify_map(values, patterns, years, dates = crop_series$date,
                                                  block_size = 10)))
  expect_identical(p, list(announced = 4, amounts = rep(1, 4)))
  skip_if_not_installed("terra")
  # A raster's tiles count for their blocks of pixels: 120 pixels in four
  # tiles of 30, each in four blocks of at most 8, are 16 steps.
  stack <- as_stack(stack_values())
  p <- progressions(suppressWarnings(classify_map(stack, patterns, years, block_size = 8)))
  expect_identical(p$announced, 16)
  expect_identical(sum(p$amounts), 16)

  classified <- suppressWarnings(classify_map(values, patterns, years, dates = crop_series$date))
  clean <- values[rowSums(is.na(classified$class)) == 0L, , ]
  expect_silent(classify_map(clean, patterns, years, dates = crop_series$date, block_size = 10))
  shown <- capture.output(progressr::with_progress(
    classify_map(clean, patterns, years, dates = crop_series$date, block_size = 10),
    handlers = progressr::handler_txtprogressbar(file = stdout(), clear = FALSE)))
  expect_match(paste(shown, collapse = ""), "100%", fixed = TRUE)
})

test_that("no future carries the whole stack", {
  skip_on_cran()
  skip_if_not_installed("terra")
  values <- stack_values()
  stack_size <- length(serialize(values, NULL))
  carried <- numeric(0)
  start_future <- Zembrik:::start_future
  # What each future takes to its worker: its job and the work.
  local_mocked_bindings(start_future = function(job, work) {
    carried[length(carried) + 1L] <<- length(serialize(list(job, work), NULL))
    start_future(job, work)
  }, .package = "Zembrik")
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  stacks <- list(memory = as_stack(values), disk = as_file_stack(values), array = values)
  for (kind in names(stacks)) {
    carried <- numeric(0)
    suppressWarnings(classify_map(stacks[[kind]], patterns, years, block_size = 1, dates = crop_series$date))
    expect_gt(length(carried), 1)
    # Every future carries the patterns and its task: the values of its
    # series in memory, or from disk the table of files (a row per layer
    # with the file's path) and its tile; never the stack.
    expect_true(all(carried < if (kind == "disk") stack_size / 4 else 0.75 * stack_size), info = kind)
  }
})

test_that("a parallel plan gives what the sequential one gives", {
  skip_on_cran()
  skip_if_not_installed("terra")
  values <- stack_values()
  long <- do.call(rbind, lapply(1:40, function(i) {
    data.frame(id = i, date = crop_series$date, ndvi = values[i, , "ndvi"], evi = values[i, , "evi"])
  }))
  stack <- as_file_stack(values)
  output <- file.path(tempdir(), "zembrik-parallel.tif")
  run_all <- function(filename) {
    suppressWarnings(list(
      array = classify_map(values, patterns, years, dates = crop_series$date, block_size = 8),
      table = classify_map(long, patterns, years, block_size = 8),
      raster = classify_map(stack, patterns, years, block_size = 8, filename = filename, overwrite = TRUE)))
  }
  old <- future::plan(future::sequential)
  on.exit(future::plan(old))
  sequential <- run_all("")
  # Workers load the package from this session's library paths.
  future::plan(future::multisession, workers = 2)
  expect_equal(future::nbrOfWorkers(), 2)
  parallel <- run_all(output)
  expect_identical(parallel$array, sequential$array)
  expect_identical(parallel$table, sequential$table)
  # The classes in the file named, the distances beside it.
  expect_identical(terra::sources(parallel$raster),
                   normalizePath(c(output, file.path(tempdir(), "zembrik-parallel_distance.tif"))))
  expect_identical(names(parallel$raster), names(sequential$raster))
  expect_identical(terra::levels(parallel$raster), terra::levels(sequential$raster))
  expect_identical(raster_result(parallel$raster, names(patterns)),
                   raster_result(sequential$raster, names(patterns)))
  # One warning per call, as with the sequential plan.
  warnings <- character(0)
  withCallingHandlers(classify_map(stack, patterns, years), warning = function(w) {
    warnings <<- c(warnings, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  expect_length(warnings, 1L)
  expect_match(warnings, "could not be classified")
})

test_that("a block that fails where it runs is reported with its block, bad values as themselves", {
  skip_on_cran()
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old))
  run_tasks <- get("run_tasks", asNamespace("Zembrik"))
  # A worker that dies while it works on block 2.
  dies <- function(task) {
    if (task == 2L) tools::pskill(Sys.getpid(), tools::SIGKILL)
    task
  }
  e <- tryCatch(run_tasks(3L, identity, dies, function(i, r) NULL, "classify_map"), error = identity)
  expect_s3_class(e, "zembrik_error_worker")
  expect_identical(e$block, 2L)
  expect_match(conditionMessage(e), "classify_map(): block 2 of the work failed", fixed = TRUE)
  # A condition of the package from a worker stops the call as it is.
  values <- stack_values()
  values[7, 3, "evi"] <- Inf
  future::plan(future::multisession, workers = 2)
  e <- tryCatch(classify_map(values, patterns, years, dates = crop_series$date, block_size = 4),
                error = identity)
  expect_s3_class(e, "zembrik_error_input")
  expect_identical(e$series, "series 7")
})

test_that("a block whose future fails for another reason than the package's runs again, up to the retries", {
  skip_on_cran()
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old))
  run_tasks <- get("run_tasks", asNamespace("Zembrik"))
  folder <- tempfile("zembrik-retries-")
  dir.create(folder)
  on.exit(unlink(folder, recursive = TRUE), add = TRUE)
  # Block 2 fails in its first `failing` runs, by `raise`; the runs leave
  # marks in `folder`, which the workers share.
  flaky <- function(failing, raise) {
    force(failing)
    force(raise)
    function(task) {
      if (task == 2L) {
        marks <- list.files(folder, pattern = "^run-")
        file.create(file.path(folder, sprintf("run-%d", length(marks) + 1L)))
        if (length(marks) < failing) raise()
      }
      task * 10
    }
  }
  lost <- function() stop("the connection to the worker was reset")
  bad <- function() stop(structure(class = c("zembrik_error_input", "zembrik_error", "error", "condition"),
                                   list(message = "bad values", call = NULL)))
  cases <- list(
    list(what = "once, then fine", failing = 1L, raise = lost, runs = 2L, error = NULL),
    list(what = "every time", failing = Inf, raise = lost, runs = 3L, error = "zembrik_error_worker"),
    list(what = "the package's condition", failing = 1L, raise = bad, runs = 1L, error = "zembrik_error_input"))
  for (case in cases) {
    unlink(list.files(folder, full.names = TRUE))
    got <- integer(0)
    warned <- NULL
    e <- tryCatch(withCallingHandlers(
      run_tasks(3L, identity, flaky(case$failing, case$raise), function(i, r) got[i] <<- r, "classify_map"),
      zembrik_warning_worker = function(w) {
        warned <<- w
        invokeRestart("muffleWarning")
      }), error = identity)
    expect_length(list.files(folder, pattern = "^run-"), case$runs)
    if (is.null(case$error)) {
      expect_null(e, info = case$what)
      expect_identical(got, c(10, 20, 30))
      expect_identical(warned$tasks, "block 2")
      expect_match(conditionMessage(warned), "block 2 failed where it ran (the connection to the worker was reset)",
                   fixed = TRUE)
    } else {
      expect_s3_class(e, case$error)
      expect_null(warned)
    }
  }
  # The last case's error is the package's own, as it was raised.
  expect_identical(conditionMessage(e), "bad values")
})
