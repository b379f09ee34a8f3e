# classify_map() on a real Slurm cluster through future.batchtools, with
# the job template that the package ships: the single-node cluster that
# tools/slurm.sh starts, which `make slurm-test` (part of `make test`) sets
# up and names in the environment (ZEMBRIK_SLURM=1 and SLURM_CONF). Without
# it the tests skip; with it, anything missing is a failure.

slurm_ready <- function() {
  if (!identical(Sys.getenv("ZEMBRIK_SLURM"), "1")) {
    skip("no Slurm cluster: `make slurm-test` starts one with tools/slurm.sh")
  }
  if (!nzchar(Sys.getenv("SLURM_CONF"))) stop("ZEMBRIK_SLURM=1 but SLURM_CONF is not set")
  for (package in c("terra", "future", "future.batchtools")) {
    if (!requireNamespace(package, quietly = TRUE)) stop("the Slurm tests need the package ", package)
  }
  state <- suppressWarnings(system2("sinfo", c("-h", "-o", "%t"), stdout = TRUE, stderr = TRUE))
  if (!any(state %in% c("idle", "mix", "alloc"))) {
    stop("the Slurm cluster of SLURM_CONF does not answer: ", paste(state, collapse = " "))
  }
}

slurm_config <- function(name) {
  config <- system2("scontrol", c("show", "config"), stdout = TRUE)
  sub(sprintf("^%s *= *", name), "", grep(sprintf("^%s ", name), config, value = TRUE))
}

# The cluster's finished jobs, from the completion log of jobcomp/filetxt:
# a data frame of job id and state.
finished_jobs <- function() {
  file <- slurm_config("JobCompLoc")
  lines <- if (file.exists(file)) readLines(file, warn = FALSE) else character(0)
  data.frame(id = as.integer(sub(".*JobId=([0-9]+) .*", "\\1", lines)),
             state = sub(".*JobState=([A-Z_]+) .*", "\\1", lines))
}

# Waits until the cluster runs and holds no job (jobs of a failed run go on
# after the call that submitted them has stopped).
await_empty_queue <- function(seconds = 60) {
  deadline <- Sys.time() + seconds
  while (Sys.time() < deadline) {
    if (length(system2("squeue", c("-h", "-o", "%i"), stdout = TRUE)) == 0L) return(invisible(TRUE))
    Sys.sleep(0.5)
  }
  invisible(FALSE)
}

# A background process that, once `after` more jobs have finished, cancels
# the next job that it sees start to run, and writes its id to `record`.
# A job is cancelled as soon as it is seen running, within a tenth of a
# second, while its R is still starting, so that it cannot have finished
# its tile.
start_canceller <- function(record, after, seconds = 120) {
  script <- sprintf(r"(
log=%s
finished() { if [ -f "$log" ]; then grep -c JobId= "$log"; else echo 0; fi; }
start=$(finished)
deadline=$((SECONDS + %d))
while [ $SECONDS -lt $deadline ] && [ $(( $(finished) - start )) -lt %d ]; do sleep 0.1; done
seen=" $(squeue -h -t R -o %%i | tr '\n' ' ') "
while [ $SECONDS -lt $deadline ]; do
  for id in $(squeue -h -t R -o %%i); do
    case "$seen" in *" $id "*) continue ;; esac
    if scancel "$id"; then echo "$id" > %s; exit 0; fi
    seen="$seen$id "
  done
  sleep 0.1
done
)", shQuote(slurm_config("JobCompLoc")), seconds, after, shQuote(record))
  file <- tempfile("zembrik-canceller-", fileext = ".sh")
  writeLines(script, file)
  system2("bash", file, wait = FALSE, stdout = FALSE, stderr = FALSE)
  file
}

# A folder of its own for a test run on Slurm, removed (once the queue is
# empty) when the calling test ends; and USER set for that time where it
# is unset. batchtools asks Slurm for the jobs it waits on with
# `squeue --user=$USER`; where USER is unset, as in a container, that
# lists none, and a running or just finished job reads as expired.
local_slurm_folder <- function(prefix, env = parent.frame()) {
  if (!nzchar(Sys.getenv("USER"))) {
    Sys.setenv(USER = Sys.info()[["effective_user"]])
    do.call(on.exit, list(quote(Sys.unsetenv("USER")), add = TRUE), envir = env)
  }
  folder <- tempfile(prefix)
  dir.create(folder)
  do.call(on.exit, list(bquote({
    await_empty_queue()
    unlink(.(folder), recursive = TRUE)
  }), add = TRUE), envir = env)
  folder
}

# 40 x 40 pixels on the 46 dates of crop_series in 2015 and 2016: its
# indices with noise and a tenth of the values missing, in GeoTIFF files.
slurm_stack <- function(folder, rows = 40L, columns = 40L) {
  set.seed(23)
  dates <- crop_series$date[crop_series$date < as.Date("2017-01-01")]
  files <- c(ndvi = file.path(folder, "ndvi.tif"), evi = file.path(folder, "evi.tif"))
  cells <- rows * columns
  for (attribute in names(files)) {
    r <- terra::rast(nrows = rows, ncols = columns, nlyrs = length(dates), xmin = 0, xmax = 30 * columns,
                     ymin = 0, ymax = 30 * rows, crs = "EPSG:32722")
    v <- matrix(rep(crop_series[[attribute]][seq_along(dates)], each = cells) +
                  stats::rnorm(cells * length(dates), sd = 0.04), cells)
    v[sample(length(v), length(v) %/% 10)] <- NA
    terra::values(r) <- v
    terra::time(r) <- dates
    terra::writeRaster(r, files[[attribute]], datatype = "FLT8S")
  }
  terra::sds(lapply(files, terra::rast))
}

test_that("classify_map() under batchtools_slurm gives the sequential map, and resumes a cancelled job's run", {
  slurm_ready()
  folder <- local_slurm_folder("zembrik-slurm-")
  stack <- slurm_stack(folder)
  patterns <- build_patterns(crop_samples)
  years <- seq(as.Date("2015-01-01"), as.Date("2017-01-01"), by = "year")
  layers <- c("class", "distance", "reason")
  # Tiles of 200 pixels: a scheduler's jobs cost more than the work of
  # this small stack, which the default tiling would give one job or two.
  classify <- function(...) {
    withCallingHandlers(classify_map(stack, patterns, years, layers = layers, tile_pixels = 200, ...),
                        zembrik_warning_unclassified = function(w) invokeRestart("muffleWarning"))
  }
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  sequential <- classify()

  # batchtools keeps a registry per future in the folder of future.cache.path.
  cache <- options(future.cache.path = file.path(folder, "registries"))
  on.exit(options(cache), add = TRUE)
  template <- system.file("templates", "slurm.tmpl", package = "Zembrik")
  expect_true(file.exists(template))
  # Two workers cut the 1600 pixels into 8 tiles, 8 jobs.
  future::plan(future.batchtools::batchtools_slurm, template = template, workers = 2)

  before <- max(0L, finished_jobs()$id)
  output <- file.path(folder, "map.tif")
  slurm <- classify(filename = output)
  expect_identical(terra::values(slurm), terra::values(sequential))
  expect_identical(terra::levels(slurm), terra::levels(sequential))
  expect_identical(names(slurm), names(sequential))
  jobs <- finished_jobs()
  jobs <- jobs[jobs$id > before, ]
  expect_gt(nrow(jobs), 1L)
  expect_true(all(jobs$state == "COMPLETED"))
  tiles <- nrow(jobs)

  # A job cancelled while it runs, after two tiles are done: the call stops
  # with the tile's error and leaves nothing at `filename`.
  # With no retries (a cancelled job's tile would otherwise run again).
  record <- file.path(folder, "cancelled")
  output <- file.path(folder, "resumed.tif")
  canceller <- start_canceller(record, after = 2L)
  retries <- options(zembrik.retries = 0L)
  failed <- tryCatch(classify(filename = output), error = function(e) e)
  options(retries)
  expect_true(file.exists(record))
  cancelled <- as.integer(readLines(record))
  expect_true(inherits(failed, "zembrik_error_worker") || inherits(failed, "zembrik_error_tile"))
  expect_match(conditionMessage(failed), "tile [0-9]+ \\(rows [0-9]+ to [0-9]+, columns [0-9]+ to [0-9]+\\)")
  expect_identical(list.files(folder, pattern = "^resumed"), character(0))
  await_empty_queue()
  jobs <- finished_jobs()
  expect_identical(jobs$state[jobs$id == cancelled], "CANCELLED")

  # The same call with resume = TRUE runs the missing tiles only.
  before <- max(jobs$id)
  resumed <- classify(filename = output, resume = TRUE)
  expect_identical(terra::values(resumed), terra::values(sequential))
  expect_identical(terra::levels(resumed), terra::levels(sequential))
  jobs <- finished_jobs()
  expect_lte(sum(jobs$id > before), tiles - 2L)
  expect_true(file.exists(output))
  unlink(canceller)
})

test_that("under batchtools_slurm with USER unset, tiles whose jobs read as expired are recovered or run again", {
  slurm_ready()
  # Without USER, batchtools' `squeue --user=` lists no job, so a job that
  # runs longer than batchtools' few rounds of grace (about 5 s) reads as
  # expired while Slurm runs it to the end: each tile's job here waits 8 s
  # before its work, so a tile's first future fails that way.
  user <- Sys.getenv("USER", unset = NA)
  Sys.unsetenv("USER")
  on.exit(if (!is.na(user)) Sys.setenv(USER = user), add = TRUE)
  folder <- tempfile("zembrik-slurm-expired-")
  dir.create(folder)
  on.exit({
    await_empty_queue(120)
    unlink(folder, recursive = TRUE)
  }, add = TRUE)
  stack <- slurm_stack(folder)
  patterns <- build_patterns(crop_samples)
  years <- seq(as.Date("2015-01-01"), as.Date("2017-01-01"), by = "year")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  quiet <- function(code) withCallingHandlers(code, zembrik_warning_unclassified = function(w) invokeRestart("muffleWarning"))
  sequential <- quiet(classify_map(stack, patterns, years))
  cache <- options(future.cache.path = file.path(folder, "registries"))
  on.exit(options(cache), add = TRUE)
  future::plan(future.batchtools::batchtools_slurm,
               template = system.file("templates", "slurm.tmpl", package = "Zembrik"), workers = 2)
  original <- Zembrik:::task_work
  slow <- function(...) {
    inner <- original(...)
    function(job) {
      Sys.sleep(8)
      inner(job)
    }
  }
  before <- max(0L, finished_jobs()$id)
  warned <- NULL
  output <- file.path(folder, "map.tif")
  # Two tiles of 20 rows.
  got <- withCallingHandlers(
    with_mocked_bindings(quiet(classify_map(stack, patterns, years, filename = output, tile_pixels = 800)),
                         task_work = slow, .package = "Zembrik"),
    zembrik_warning_worker = function(w) {
      warned <<- w
      invokeRestart("muffleWarning")
    })
  expect_identical(terra::values(got), terra::values(sequential))
  expect_s3_class(warned, "zembrik_warning_worker")
  # A tile whose job Slurm starts late may still meet the grace.
  expect_gte(length(warned$tasks), 1L)
  expect_true(all(warned$tasks %in% c("tile 1 (rows 1 to 20, columns 1 to 40)",
                                      "tile 2 (rows 21 to 40, columns 1 to 40)")))
  expect_match(conditionMessage(warned), "expired", fixed = TRUE)
  expect_match(conditionMessage(warned), "its files were complete: it counts|was run again")
  expect_true(all(vapply(warned$errors, function(e) any(grepl("expired", vapply(e, conditionMessage, ""))),
                         logical(1))))
  await_empty_queue(120)
  jobs <- finished_jobs()
  jobs <- jobs[jobs$id > before, ]
  # Slurm ran every job to its end, the first of each tile included.
  expect_gte(nrow(jobs), 2L)
  expect_true(all(jobs$state == "COMPLETED"))
})

test_that("under batchtools_slurm a job cancelled while it runs is run again, and the map is whole", {
  slurm_ready()
  folder <- local_slurm_folder("zembrik-slurm-rerun-")
  stack <- slurm_stack(folder)
  patterns <- build_patterns(crop_samples)
  years <- seq(as.Date("2015-01-01"), as.Date("2017-01-01"), by = "year")
  quiet <- function(code) withCallingHandlers(code, zembrik_warning_unclassified = function(w) invokeRestart("muffleWarning"))
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  sequential <- quiet(classify_map(stack, patterns, years))
  cache <- options(future.cache.path = file.path(folder, "registries"))
  on.exit(options(cache), add = TRUE)
  future::plan(future.batchtools::batchtools_slurm,
               template = system.file("templates", "slurm.tmpl", package = "Zembrik"), workers = 2)
  record <- file.path(folder, "cancelled")
  canceller <- start_canceller(record, after = 1L)
  on.exit(unlink(canceller), add = TRUE)
  warned <- NULL
  got <- withCallingHandlers(
    quiet(classify_map(stack, patterns, years, filename = file.path(folder, "map.tif"), tile_pixels = 400)),
    zembrik_warning_worker = function(w) {
      warned <<- w
      invokeRestart("muffleWarning")
    })
  expect_true(file.exists(record))
  expect_identical(terra::values(got), terra::values(sequential))
  expect_s3_class(warned, "zembrik_warning_worker")
  expect_match(conditionMessage(warned), "tile [0-9] \\(rows [0-9]+ to [0-9]+, columns 1 to 40\\) failed where it ran")
  await_empty_queue()
  jobs <- finished_jobs()
  expect_identical(jobs$state[jobs$id == as.integer(readLines(record))], "CANCELLED")
})
