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
  # A raster's chunks count for their blocks of pixels: 120 pixels in
  # blocks of 8 are 15 steps.
  stack <- as_stack(stack_values())
  p <- progressions(suppressWarnings(classify_map(stack, patterns, years, block_size = 8)))
  expect_identical(p$announced, 15)
  expect_identical(sum(p$amounts), 15)

  classified <- suppressWarnings(classify_map(values, patterns, years, dates = crop_series$date))
  clean <- values[rowSums(is.na(classified$class)) == 0L, , ]
  expect_silent(classify_map(clean, patterns, years, dates = crop_series$date, block_size = 10))
  shown <- capture.output(progressr::with_progress(
    classify_map(clean, patterns, years, dates = crop_series$date, block_size = 10),
    handlers = progressr::handler_txtprogressbar(file = stdout(), clear = FALSE)))
  expect_match(paste(shown, collapse = ""), "100%", fixed = TRUE)
})

test_that("no piece of work sent to a worker carries the whole stack", {
  skip_if_not_installed("terra")
  values <- stack_values()
  stack_size <- length(serialize(values, NULL))
  sent <- list()
  run_blocks <- get("run_blocks", asNamespace("Zembrik"))
  # The tasks of the blocks that one future would carry on one worker,
  # added up.
  recording <- function(count, task_of, work, collect, fn, amount = NULL, progress = NULL,
                        per_future = NULL) {
    sizes <- numeric(0)
    recorded <- function(i) {
      task <- task_of(i)
      sizes[length(sizes) + 1L] <<- length(serialize(task, NULL))
      task
    }
    run_blocks(count, recorded, work, collect, fn, amount, progress, per_future)
    per_future <- per_future %||% Zembrik:::blocks_per_future(count, 1L)
    jobs <- tapply(sizes, (seq_along(sizes) - 1L) %/% per_future, sum)
    sent[[length(sent) + 1L]] <<- list(step = length(serialize(work, NULL)), blocks = jobs)
  }
  stacks <- list(memory = as_stack(values), disk = as_file_stack(values), array = values)
  for (kind in names(stacks)) {
    sent <- list()
    with_package_function("run_blocks", recording,
                          suppressWarnings(classify_map(stacks[[kind]], patterns, years, block_size = 1,
                                                        dates = crop_series$date)))
    # Every piece of work carries the patterns and, for a stack on disk, its
    # table of files: a row per layer with the file's path, about a tenth of
    # the stack's values here, and more where the temporary folder's path is
    # longer.
    expect_true(all(vapply(sent, `[[`, numeric(1), "step") < stack_size / 4), info = kind)
    blocks <- unlist(lapply(sent, `[[`, "blocks"))
    expect_gt(length(blocks), 1)
    # In memory, a chunk's values go with it; from disk, its rows only.
    expect_true(all(blocks < if (kind == "disk") 1000 else 0.75 * stack_size), info = kind)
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
  expect_identical(terra::sources(parallel$raster), normalizePath(output))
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
  run_blocks <- get("run_blocks", asNamespace("Zembrik"))
  # A worker that dies while it works on block 2.
  dies <- function(task) {
    if (task == 2L) tools::pskill(Sys.getpid(), tools::SIGKILL)
    task
  }
  e <- tryCatch(run_blocks(3L, identity, dies, function(i, r) NULL, "classify_map"), error = identity)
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
