# Maps: pixels per second of classify_map() against the per-pixel loop of
# classify_series(), on one core and on several workers, beside the
# machine's own ceiling (independent processes over shares of the pixels,
# map_share.R), against the batch DTW of dtwclust, the peak memory of a
# worker, and a file-backed raster.
#
# Beside classify_map() on one core, two C++ programs that do the same job
# over the package's own routines, with the same classes and distances on
# every pixel: its ceiling (map_ceiling.cpp, one pixel at a time, no R
# around the routines) and its ABI floor (abi_floor.cpp, the routines
# called as the R layer calls them, paying the copies that .Fortran makes).
#
# Run from the package root after installing it into a library:
#   R CMD INSTALL --library=build/rlib .
#   Rscript bench/map_bench.R build/rlib [build/bench/map_ceiling [build/bench/abi_floor]] [--ceiling-only]
# or `make bench-map` (everything) and `make bench-ceiling` (only
# classify_map() on one core against the two programs, a minute). Needs
# future, future.apply and terra; dtwclust and proxy for the peer. The
# figures and their analysis are in bench/README.md; bench/map_profile.R
# profiles classify_map() on the same stack.

args <- commandArgs(trailingOnly = TRUE)
ceiling_only <- "--ceiling-only" %in% args
args <- setdiff(args, "--ceiling-only")
if (length(args) > 0L) .libPaths(c(args[1L], .libPaths()))
program_path <- function(i) if (length(args) >= i) normalizePath(args[i], mustWork = TRUE) else NULL
suppressPackageStartupMessages(library(Zembrik))
for (p in c("future", "future.apply", "terra")) {
  if (!requireNamespace(p, quietly = TRUE)) stop(sprintf("the map benchmark needs the %s package.", p))
}
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(normalizePath(script)), "map_data.R"))

# ---- The package's internals ------------------------------------------
# Every call of an internal function of Zembrik is in this section: they
# are not the package's interface and change as its engine is reworked.
# What the script takes from them: the plan that classify_map() makes from
# the arguments used here (the vote of the nearest, overlap 0.5, symmetric2,
# steepness 0.1, midpoint 50, no window), its work on one job of series,
# the stack cut into classify_map()'s jobs of one block each, the days of
# the year of day numbers, and how many blocks a future carries.
internal <- asNamespace("Zembrik")
block_size <- internal$default_block_size
map_plan <- function(data) internal$classification_plan(data$patterns, data$breaks, fn = "classify_map")
plan_block_work <- function(plan) {
  internal$task_work(plan, internal$default_kinds, internal$no_details, NULL, block_size, "classify_map")
}
stack_blocks_of <- function(data, plan) {
  source <- internal$source_array(data$values, data$dates, NULL, plan, "classify_map")
  lapply(source$tasks(block_size), source$cut)
}
day_of_year <- function(day) internal$calendar_day_of_year(day)
blocks_per_future <- function(count, workers) {
  source <- structure(list(count = count * block_size), class = c("zembrik_source_array", "zembrik_source"))
  internal$task_size(source, workers, block_size) %/% block_size
}
# -----------------------------------------------------------------------

cores <- parallel::detectCores()
cpu <- sub("^model name[[:space:]]*: ", "",
           grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1L])
cat(sprintf("Machine: %d cores, %s, %s; Zembrik %s, future %s, %s\n", cores, cpu,
            R.version.string, packageVersion("Zembrik"), packageVersion("future"), format(Sys.Date())))

repeats <- if (ceiling_only) 7L else 5L
raster_repeats <- 3L
pixels <- 10000L
started <- Sys.time()
data <- make_map_data(pixels)
classify <- function(values, ...) {
  suppressWarnings(classify_map(values, data$patterns, data$breaks, dates = data$dates, ...))
}
# Median elapsed seconds of `times` runs, and the runs themselves.
timed <- function(expr, times = repeats) {
  expr <- substitute(expr)
  env <- parent.frame()
  runs <- vapply(seq_len(times), function(i) system.time(eval(expr, env))[["elapsed"]], numeric(1))
  list(seconds = stats::median(runs), runs = runs)
}
rows <- list()
add_row <- function(name, count, t, note = "") {
  rows[[length(rows) + 1L]] <<- data.frame(method = name, pixels = count, seconds = t$seconds,
                                           px_per_s = count / t$seconds,
                                           runs = paste(sprintf("%.2f", t$runs), collapse = " "),
                                           note = note)
}

# (i) to (iii) run in rounds, each round every method once, so that the
# machine's slower and faster spells (timings here vary by a third from
# minute to minute) fall on all of them alike; each figure is the median of
# its rounds.
#
# (i) The per-pixel loop: one classify_series() per pixel, on a subset.
loop_pixels <- 300L
one_pixel <- function(i) {
  series <- data.frame(date = data$dates, ndvi = data$values[i, , 1], evi = data$values[i, , 2])
  suppressWarnings(classify_series(series, data$patterns, data$breaks))
}
# (iii b) What the machine gives: the work on the blocks alone (no scale
# check, no cutting of the stack, no futures sent while it runs), on one
# core and on N workers that hold their blocks already and start at one
# moment. Their ratio is the most that N workers can give over one core
# here; classify_map() adds its fixed costs to both.
block_plan <- map_plan(data)
block_work <- plan_block_work(block_plan)
stack_blocks <- if (!ceiling_only) stack_blocks_of(data, block_plan)

# (ii b) The same job in C++ over the package's own routines, on one core:
# the ceiling, one pixel at a time (map_ceiling.cpp), and the ABI floor,
# the routines called as the R layer calls them with a copy of every
# argument before each call, as .Fortran makes (abi_floor.cpp); each
# program's header says how. Their job file holds what classify_map()
# works from: the plan's native patterns, step pattern, weights, breaks
# and overlap, the days of year and day numbers of the dates, and the
# stack in the plan's order of attributes.
cpp_plan <- map_plan(data)
write_cpp_job <- function(path, values, day, plan) {
  stopifnot(plan$rule$k == 1L, plan$rule$mode == "match", !plan$rule$normalize)
  con <- file(path, "wb")
  on.exit(close(con))
  int <- function(x) writeBin(as.integer(x), con, size = 4L)
  dbl <- function(x) writeBin(as.double(x), con, size = 8L)
  values <- values[, , plan$attributes, drop = FALSE]
  int(c(0x5a4d4331L, dim(values)[1L], dim(values)[2L], dim(values)[3L], length(plan$native_patterns),
        nrow(plan$steps), length(plan$breaks), as.integer(plan$settings$window)))
  int(plan$steps)
  dbl(c(plan$settings$weights, plan$rule$overlap, plan$rule$max_distance))
  int(plan$breaks)
  int(match(plan$labels, plan$classes))
  int(vapply(plan$native_patterns, nrow, integer(1)))
  for (p in plan$native_patterns) dbl(p)
  dbl(day_of_year(day))
  dbl(day)
  dbl(values)
}
programs <- list(
  list(path = program_path(2L), label = "map_ceiling", what = "its ceiling",
       name = "map_ceiling: the same job in C++ over the package's routines, one core"),
  list(path = program_path(3L), label = "abi_floor", what = "its ABI floor",
       name = "abi_floor: the same, called as the R layer calls them, paying .Fortran's copies, one core"))
programs <- Filter(function(p) !is.null(p$path), programs)
for (i in seq_along(programs)) programs[[i]]$out <- tempfile(fileext = ".out")
cpp_job <- tempfile(fileext = ".job")
if (length(programs) > 0L) {
  write_cpp_job(cpp_job, data$values, as.double(unclass(data$dates)), cpp_plan)
}
# One round of a program: the seconds of its pixel loop (reading the job
# and writing the result are not timed). What else it prints (abi_floor:
# its routine calls and copies) is kept for the report.
program_notes <- list()
program_run <- function(program) {
  out <- system2(program$path, c(cpp_job, program$out, "1"), stdout = TRUE)
  seconds <- as.numeric(sub("^round 1: ([0-9.]+) s$", "\\1", grep("^round 1:", out, value = TRUE)))
  if (length(seconds) != 1L || is.na(seconds)) {
    stop(program$label, " printed no time: ", paste(out, collapse = "\n"))
  }
  program_notes[[program$label]] <<- grep("^(round|[0-9]+ pixels)", out, value = TRUE, invert = TRUE)
  seconds
}
# A program's classes and distances, as classify_map() gives them.
program_result <- function(program, plan) {
  intervals <- length(plan$breaks) - 1L
  con <- file(program$out, "rb")
  on.exit(close(con))
  class <- readBin(con, "integer", pixels * intervals, size = 4L)
  distance <- readBin(con, "double", pixels * intervals, size = 8L)
  distance[is.nan(distance)] <- NA_real_
  list(class = matrix(plan$classes[class], pixels), distance = matrix(distance, pixels))
}
# The program's classes and distances are classify_map()'s on every pixel;
# a difference would be a bug in one of the two.
check_program <- function(program, plan, map) {
  cpp <- program_result(program, plan)
  same_class <- (is.na(cpp$class) & is.na(map$class)) |
    (!is.na(cpp$class) & !is.na(map$class) & cpp$class == map$class)
  same_distance <- (is.na(cpp$distance) & is.na(map$distance)) |
    (!is.na(cpp$distance) & !is.na(map$distance) & cpp$distance == map$distance)
  differ <- which(!(same_class & same_distance), arr.ind = TRUE)
  if (nrow(differ) > 0L) {
    cat(sprintf("%s and classify_map() differ on %d intervals of %d pixels; the first:\n", program$label,
                nrow(differ), length(unique(differ[, 1L]))))
    first <- differ[seq_len(min(5L, nrow(differ))), , drop = FALSE]
    print(data.frame(pixel = first[, 1L], interval = first[, 2L], map_class = map$class[first],
                     cpp_class = cpp$class[first], map_distance = map$distance[first],
                     cpp_distance = cpp$distance[first]))
    stop(program$label, " and classify_map() disagree")
  }
  cat(sprintf("%s: classes and distances equal to classify_map()'s on all %d pixels (%d intervals).\n",
              program$label, pixels, length(map$class)))
}
ceiling_run <- function(n) {
  shares <- split(stack_blocks, cut(seq_along(stack_blocks), n, labels = FALSE))
  start <- as.numeric(Sys.time()) + 1 + 0.1 * n
  ends <- future.apply::future_lapply(shares, function(share) {
    Sys.sleep(max(0, start - as.numeric(Sys.time())))
    lapply(share, block_work)
    as.numeric(Sys.time())
  }, future.chunk.size = 1, future.seed = NULL, future.packages = "Zembrik",
  future.globals = list(block_work = block_work, start = start))
  if (min(unlist(ends)) - start < 0.05) stop("a share finished too soon: did its future start late?")
  max(unlist(ends)) - start
}
# (iii c) The machine's own ceiling for this work: N independent R
# processes, each classifying 1/N of the pixels with classify_map() on a
# sequential plan, all from one moment on; no futures and nothing sent
# between processes. The figure is the time until the last one ends.
share_script <- file.path(dirname(normalizePath(script)), "map_share.R")
rscript <- file.path(R.home("bin"), "Rscript")
library_path <- if (length(args) > 0L) normalizePath(args[1L]) else .libPaths()[1L]
independent_run <- function(n) {
  outs <- vapply(seq_len(n), function(i) tempfile(fileext = ".txt"), "")
  start <- as.numeric(Sys.time()) + 6 + 0.4 * n
  for (i in seq_len(n)) {
    system2(rscript, c(share_script, library_path, pixels, n, i, sprintf("%.3f", start), outs[i]),
            wait = FALSE)
  }
  while (!all(file.exists(outs))) Sys.sleep(0.05)
  Sys.sleep(0.1)
  ends <- as.numeric(vapply(outs, readLines, ""))
  unlink(outs)
  if (anyNA(ends)) stop("an independent process was not ready at the common start.")
  max(ends)
}
seconds_of <- function(expr) system.time(expr)[["elapsed"]]
blocks <- ceiling(pixels / block_size)
workers <- c(2L, 4L, 8L)
workers <- workers[workers <= cores]
per_future <- integer(0)
runs <- list()
record <- function(name, seconds) runs[[name]] <<- c(runs[[name]], seconds)
loop_name <- "classify_series() per pixel"
sequential_name <- "classify_map(), sequential"
parallel_name <- function(n) sprintf("classify_map(), multisession, %d workers", n)
independent_name <- function(n) {
  if (n == 1L) "classify_map(), sequential, in a process of its own"
  else sprintf("classify_map(), sequential, in %d independent processes of 1/%d of the pixels", n, n)
}
ceiling_name <- function(n) {
  if (n == 1L) "the work on the blocks alone, one core"
  else sprintf("the work on the blocks alone, %d workers holding their blocks", n)
}
if (!ceiling_only) invisible(lapply(1:10, one_pixel))
future::plan(future::sequential)
invisible(classify(data$values))
sequential <- NULL
for (round in seq_len(repeats)) {
  # With --ceiling-only, each round is classify_map() on one core and the
  # programs, one after the other.
  if (!ceiling_only) record(loop_name, seconds_of(for (i in seq_len(loop_pixels)) one_pixel(i)))
  # (ii) classify_map() on one core.
  future::plan(future::sequential)
  record(sequential_name, seconds_of(sequential <- classify(data$values)))
  for (program in programs) record(program$name, program_run(program))
  if (ceiling_only) next
  record(ceiling_name(1L), seconds_of(lapply(stack_blocks, block_work)))
  for (n in c(1L, workers)) record(independent_name(n), independent_run(n))
  # (iii) classify_map() on N workers: the same classes and distances.
  for (n in workers) {
    future::plan(future::multisession, workers = n)
    invisible(classify(data$values[1:(200 * n), , , drop = FALSE]))
    parallel_result <- NULL
    record(parallel_name(n), seconds_of(parallel_result <- classify(data$values)))
    stopifnot(identical(parallel_result, sequential))
    per_future[as.character(n)] <- blocks_per_future(blocks, n)
    record(ceiling_name(n), ceiling_run(n))
  }
  future::plan(future::sequential)
}
# The loop's classes are the map's.
stopifnot(all(vapply(1:20, function(i) {
  identical(as.character(one_pixel(i)$intervals$class), unname(sequential$class[i, ]))
}, logical(1))))
median_of <- function(name) list(seconds = stats::median(runs[[name]]), runs = runs[[name]])
for (program in programs) check_program(program, cpp_plan, sequential)
map_rate <- pixels / stats::median(runs[[sequential_name]])
program_rate <- vapply(programs, function(p) pixels / stats::median(runs[[p$name]]), numeric(1))
# classify_map() on one core against each program, and the floor against
# the ceiling.
program_ratios <- function(core_rate) {
  for (i in seq_along(programs)) {
    cat(sprintf("classify_map() on one core / %s (%s): %.2f (%.0f against %.0f pixels per second)\n",
                programs[[i]]$what, programs[[i]]$label, core_rate / program_rate[[i]], core_rate,
                program_rate[[i]]))
  }
  if (length(programs) == 2L) {
    cat(sprintf("abi_floor / map_ceiling: %.2f\n", program_rate[[2L]] / program_rate[[1L]]))
  }
  for (label in names(program_notes)) {
    cat(sprintf("%s, %s\n", label, program_notes[[label]]), sep = "")
  }
}
if (ceiling_only) {
  add_row(sequential_name, pixels, median_of(sequential_name))
  for (program in programs) add_row(program$name, pixels, median_of(program$name))
  table <- do.call(rbind, rows)
  cat(sprintf("\n%d pixels (229 dates, NDVI and EVI, 10%% clouded), 3 patterns of 23 dates, 10 yearly intervals;",
              pixels), sprintf("median of %d alternating rounds.\n\n", repeats))
  cat("| method | pixels | seconds | pixels per second | runs, s |\n|---|---|---|---|---|\n")
  for (i in seq_len(nrow(table))) {
    cat(sprintf("| %s | %d | %.3f | %.0f | %s |\n", table$method[i], table$pixels[i], table$seconds[i],
                table$px_per_s[i], table$runs[i]))
  }
  cat("\n")
  program_ratios(map_rate)
  quit(save = "no")
}
add_row(loop_name, loop_pixels, median_of(loop_name))
add_row(sequential_name, pixels, median_of(sequential_name))
for (program in programs) add_row(program$name, pixels, median_of(program$name))
for (n in workers) {
  add_row(parallel_name(n), pixels, median_of(parallel_name(n)),
          sprintf("%d futures of %d blocks", ceiling(blocks / per_future[[as.character(n)]]),
                  per_future[[as.character(n)]]))
}
independent_rate <- numeric(0)
for (n in c(1L, workers)) {
  independent_rate[as.character(n)] <- pixels / stats::median(runs[[independent_name(n)]])
  add_row(independent_name(n), pixels, median_of(independent_name(n)))
}
ceiling_rate <- numeric(0)
for (n in c(1L, workers)) {
  ceiling_rate[as.character(n)] <- pixels / stats::median(runs[[ceiling_name(n)]])
  add_row(ceiling_name(n), pixels, median_of(ceiling_name(n)))
}

# (iv) The peer: dtwclust's DTW of every series against every pattern in one
# call, without time weights, matches or intervals, observations with a
# missing value left out.
peer <- NULL
if (requireNamespace("dtwclust", quietly = TRUE) && requireNamespace("proxy", quietly = TRUE)) {
  suppressPackageStartupMessages(library(dtwclust))
  series_list <- lapply(seq_len(pixels), function(i) {
    v <- data$values[i, , ]
    v[stats::complete.cases(v), , drop = FALSE]
  })
  patterns_list <- lapply(data$patterns, function(p) as.matrix(p[c("ndvi", "evi")]))
  invisible(proxy::dist(series_list[1:50], patterns_list, method = "dtw_basic"))
  # dtwclust computes distance matrices on several threads (RcppParallel).
  RcppParallel::setThreadOptions(numThreads = 1L)
  peer <- timed(proxy::dist(series_list, patterns_list, method = "dtw_basic"))
  add_row("dtwclust dtw_basic via proxy::dist, one thread", pixels, peer,
          "no time weight, one distance per pair")
  RcppParallel::setThreadOptions(numThreads = "auto")
  peer_threads <- timed(proxy::dist(series_list, patterns_list, method = "dtw_basic"))
  add_row(sprintf("dtwclust dtw_basic via proxy::dist, %d threads", RcppParallel::defaultNumThreads()),
          pixels, peer_threads, "no time weight, one distance per pair")
} else {
  cat("dtwclust or proxy is missing (make bench-deps installs them): the peer is skipped.\n")
}

# (v) The peak resident memory of the workers: fresh workers for each stack
# size, their VmHWM after loading the package and after the classification.
vm_hwm <- function(pid) {
  status <- readLines(sprintf("/proc/%d/status", pid))
  as.numeric(gsub("[^0-9]", "", grep("^VmHWM", status, value = TRUE))) / 1024
}
memory_workers <- min(4L, cores)
memory <- NULL
if (file.exists("/proc/self/status")) {
  memory <- do.call(rbind, lapply(c(2500L, pixels), function(count) {
    future::plan(future::multisession, workers = memory_workers)
    on.exit(future::plan(future::sequential))
    pids <- unique(unlist(future.apply::future_lapply(seq_len(memory_workers), function(i) {
      Sys.sleep(0.3)
      Sys.getpid()
    }, future.chunk.size = 1, future.packages = "Zembrik")))
    stopifnot(length(pids) == memory_workers)
    before <- vapply(pids, vm_hwm, numeric(1))
    invisible(classify(data$values[seq_len(count), , , drop = FALSE]))
    after <- vapply(pids, vm_hwm, numeric(1))
    chunk <- blocks_per_future(ceiling(count / block_size), memory_workers)
    data.frame(pixels = count, stack_mb = 8 * count * length(data$dates) * 2 / 2^20,
               blocks_per_future = chunk, future_mb = 8 * block_size * chunk * length(data$dates) * 2 / 2^20,
               loaded_mb = max(before), peak_mb = max(after),
               peak_mb_each = paste(sprintf("%.0f", after), collapse = " "))
  }))
}

# (vi) A file-backed raster of 200 x 200 pixels: two GeoTIFFs, one layer a
# date, classified into a GeoTIFF on one core and on four workers.
side <- 200L
raster_pixels <- side * side
raster_data <- make_map_data(raster_pixels, seed = 2)
folder <- file.path(tempdir(), "zembrik-map-bench")
dir.create(folder, showWarnings = FALSE)
files <- c(ndvi = file.path(folder, "ndvi.tif"), evi = file.path(folder, "evi.tif"))
for (a in names(files)) {
  layer <- terra::rast(nrows = side, ncols = side, nlyrs = length(raster_data$dates),
                       xmin = 500000, xmax = 500000 + 30 * side, ymin = 7000000,
                       ymax = 7000000 + 30 * side, crs = "EPSG:32722")
  terra::values(layer) <- raster_data$values[, , a]
  terra::time(layer) <- raster_data$dates
  terra::writeRaster(layer, files[[a]], overwrite = TRUE, datatype = "FLT8S")
}
rm(raster_data, layer)
stack <- terra::sds(lapply(files, terra::rast))
classify_raster_file <- function() {
  out <- suppressWarnings(classify_map(stack, data$patterns, data$breaks,
                                       filename = tempfile(tmpdir = folder, fileext = ".tif")))
  terra::values(out)
}
raster_workers <- min(4L, cores)
raster_name <- function(n) sprintf("raster 200 x 200 from files, %s", if (n == 1L) "sequential" else
                                   sprintf("multisession, %d workers", n))
raster_values <- list()
# Every worker classifies a chunk of a small file-backed raster first.
small <- terra::sds(lapply(files, function(f) {
  terra::writeRaster(terra::rast(f)[1:20, , drop = FALSE], sub(".tif", "-small.tif", f, fixed = TRUE),
                     overwrite = TRUE, datatype = "FLT8S")
}))
for (round in seq_len(raster_repeats)) {
  for (n in c(1L, raster_workers)) {
    if (n == 1L) future::plan(future::sequential) else future::plan(future::multisession, workers = n)
    invisible(suppressWarnings(classify_map(small, data$patterns, data$breaks)))
    values <- NULL
    record(raster_name(n), seconds_of(values <- classify_raster_file()))
    raster_values[[as.character(n)]] <- values
  }
}
future::plan(future::sequential)
stopifnot(identical(raster_values[[1L]], raster_values[[2L]]))
raster_seconds <- numeric(0)
for (n in c(1L, raster_workers)) {
  t <- median_of(raster_name(n))
  raster_seconds[as.character(n)] <- t$seconds
  add_row(raster_name(n), raster_pixels, t,
          sprintf("1000 x 1000: %.1f min", 1e6 / (raster_pixels / t$seconds) / 60))
}

# (vii) Where one core's time goes: a profile of the sequential run.
profile_file <- tempfile()
Rprof(profile_file, interval = 0.005)
invisible(classify(data$values))
Rprof(NULL)
profile <- summaryRprof(profile_file)
total <- profile$sampling.time
share <- function(f) {
  v <- profile$by.total[paste0("\"", f, "\""), "total.time"]
  if (is.na(v)) 0 else v / total
}
parts <- c(
  "native alignment: fortran_twdtw() (its allocations and .Fortran)" = share("fortran_twdtw"),
  "  of which .Fortran" = NA,
  "trace back: fortran_tracepath()" = share("fortran_tracepath"),
  "best matches and the vote: decide_grouped()" = share("decide_grouped"),
  "layout and series matrix: chain_layout(), chain_matrix()" = share("chain_layout") + share("chain_matrix"),
  "scale check on the first 1000 series: check_stack_scale()" = share("check_stack_scale"))
fortran_in_twdtw <- local({
  lines <- readLines(profile_file)[-1L]
  lines <- lines[!grepl("^sample.interval", lines)]
  mean(grepl("^\"\\.Fortran\" \"fortran_twdtw\"", lines))
})
parts[["  of which .Fortran"]] <- fortran_in_twdtw
parts[["everything else (blocks, futures, results)"]] <- 1 - sum(parts[-2L])

# The table.
table <- do.call(rbind, rows)
cat(sprintf(paste("\n%d pixels (229 dates, NDVI and EVI, 10%% clouded), 3 patterns of 23 dates,",
                  "10 yearly intervals; median of %d rounds (raster: %d).\n\n"),
            pixels, repeats, raster_repeats))
cat("| method | pixels | seconds | pixels per second | runs, s | note |\n|---|---|---|---|---|---|\n")
for (i in seq_len(nrow(table))) {
  cat(sprintf("| %s | %d | %.3f | %.0f | %s | %s |\n", table$method[i], table$pixels[i], table$seconds[i],
              table$px_per_s[i], table$runs[i], table$note[i]))
}
rate <- function(pattern) table$px_per_s[grepl(pattern, table$method, fixed = TRUE)]
loop_rate <- rate("per pixel")
core_rate <- rate("sequential")[1L]
cat(sprintf("\nOne core / per-pixel loop: %.1fx (target 12x: %s)\n", core_rate / loop_rate,
            if (core_rate / loop_rate >= 12) "met" else "not met"))
program_ratios(core_rate)
for (n in workers) {
  speedup <- rate(sprintf("multisession, %d workers", n))[1L] / core_rate
  cat(sprintf(paste("%d workers / one core: %.2fx (target %.1fx: %s); the work on the blocks alone: %.2fx;",
                    "independent processes: %.2fx\n"),
              n, speedup, 0.8 * n, if (speedup >= 0.8 * n) "met" else "not met",
              ceiling_rate[[as.character(n)]] / ceiling_rate[["1"]],
              independent_rate[[as.character(n)]] / independent_rate[["1"]]))
}
if (!is.null(peer)) {
  cat(sprintf("One core / dtwclust dtw_basic on one thread: %.2fx\n", core_rate / rate("one thread")))
}
raster_speedup <- raster_seconds[[1L]] / raster_seconds[[2L]]
cat(sprintf("Raster, %d workers / one core: %.2fx (target %.1fx: %s)\n", raster_workers, raster_speedup,
            0.8 * raster_workers, if (raster_speedup >= 0.8 * raster_workers) "met" else "not met"))
if (!is.null(memory)) {
  cat(sprintf("\nPeak resident memory of a worker (%d workers, fresh for each size), MB:\n\n", memory_workers))
  cat(paste("| pixels | stack, MB | blocks per future | values per future, MB | after loading the package |",
            "after the classification | each worker |\n|---|---|---|---|---|---|---|\n"))
  for (i in seq_len(nrow(memory))) {
    cat(sprintf("| %d | %.1f | %d | %.1f | %.0f | %.0f | %s |\n", memory$pixels[i], memory$stack_mb[i],
                memory$blocks_per_future[i], memory$future_mb[i], memory$loaded_mb[i], memory$peak_mb[i],
                memory$peak_mb_each[i]))
  }
  ratio <- memory$peak_mb[2L] / memory$peak_mb[1L]
  cat(sprintf("\nPeak at %d / peak at %d pixels: %.3f (target within 10%%: %s)\n", memory$pixels[2L],
              memory$pixels[1L], ratio, if (abs(ratio - 1) <= 0.1) "met" else "not met"))
}
cat(sprintf("\nWhere one core's time goes (Rprof of one sequential run, %.2f s):\n\n", total))
cat("| part | share |\n|---|---|\n")
for (name in names(parts)) cat(sprintf("| %s | %.0f%% |\n", name, 100 * parts[[name]]))
cat(sprintf("\nThe run took %.1f minutes.\n", as.numeric(difftime(Sys.time(), started, units = "mins"))))
