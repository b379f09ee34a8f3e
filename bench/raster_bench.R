# The raster path at scale: pixels per second of classify_map() on a
# file-backed stack on several workers, the number of futures, the main
# process's CPU time and peak memory, a worker's peak memory, against the
# same work as independent processes; the tiling of a Sentinel-2 granule;
# a resume after a worker killed half-way. Figures in bench/README.md.
#
# Usage:
#   Rscript bench/raster_data.R FOLDER SIZE DATES LIB      (the stack, once)
#   Rscript bench/raster_bench.R LIB FOLDER WORKERS...     (every figure)
#   Rscript bench/raster_bench.R LIB one FOLDER WORKERS multiband|dates OUTPUT
#                                                          (one run; OUTPUT.vrt for a VRT)
#   Rscript bench/raster_bench.R LIB checksum FOLDER       (the cost of the tiles' manifest)
# One configuration runs in a process of its own (so that peak memory is
# its own): the script calls itself with "one".
args <- commandArgs(trailingOnly = TRUE)
lib <- args[1]
.libPaths(c(lib, .libPaths()))
suppressMessages(library(Zembrik))
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))

peak_mb <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmHWM", status, value = TRUE))) / 1024
}

open_stack <- function(folder, layout) {
  dates <- readRDS(file.path(folder, "dates.rds"))
  layers <- lapply(c(ndvi = "ndvi", evi = "evi"), function(a) {
    r <- if (layout == "multiband") terra::rast(file.path(folder, paste0(a, ".tif")))
         else terra::rast(file.path(folder, "dates", sprintf("%s_%s.tif", a, dates)))
    terra::scoff(r) <- cbind(1e-4, 0)
    terra::time(r) <- dates
    r
  })
  terra::sds(layers)
}

patterns <- build_patterns(crop_samples)
breaks <- seq(as.Date("2015-01-01"), by = "year", length.out = 3)

if (identical(args[2], "checksum")) {
  # What the tiles' manifest costs: LIB checksum FOLDER. The manifest holds
  # an MD5 of every input file's content, made by the main process before
  # any tile starts, on every run that writes to a file.
  ns <- asNamespace("Zembrik")
  stack <- open_stack(args[3], "multiband")
  plan <- ns$classification_plan(patterns, breaks, fn = "classify_map")
  source <- ns$source_raster(stack, plan, NULL, "classify_map")
  settings <- list(kinds = c("class", "distance"), datatypes = list(), gdal = character(0),
                   crs = terra::crs(stack[[1]]), extent = as.vector(terra::ext(stack[[1]])),
                   resolution = terra::res(stack[[1]]))
  files <- unlist(lapply(source$reader, function(r) vapply(r$runs, `[[`, character(1), "source")))
  bytes <- sum(file.size(files))
  cat(sprintf("Stack: %d x %d pixels, %d dates, 2 attributes: %d files, %.2f GB\n", terra::nrow(stack[[1]]),
              terra::ncol(stack[[1]]), terra::nlyr(stack[[1]]), length(files), bytes / 1e9))
  for (round in 1:3) {
    time <- system.time(ns$tile_manifest(plan, source, settings))[["elapsed"]]
    cat(sprintf("tile_manifest(), round %d: %.2f s (%.0f MB/s)\n", round, time, bytes / 1e6 / time))
  }
  quit(save = "no")
}

if (identical(args[2], "one")) {
  # One run: LIB one FOLDER WORKERS LAYOUT OUTPUT [KILL_AT] [RESUME] [WINDOW_PART WINDOW_PARTS]
  folder <- args[3]
  workers <- as.integer(args[4])
  layout <- args[5]
  output <- args[6]
  kill_at <- if (length(args) >= 7) as.integer(args[7]) else 0L
  resume <- length(args) >= 8 && args[8] == "resume"
  stack <- open_stack(folder, layout)
  if (length(args) >= 10) {
    # One of several independent processes: its share of the rows.
    part <- as.integer(args[9])
    parts <- as.integer(args[10])
    rows <- terra::nrow(stack[[1]])
    # %/% binds tighter than *: the product first, so that the last share
    # ends at the last row.
    first <- ((part - 1) * rows) %/% parts
    last <- (part * rows) %/% parts
    e <- terra::ext(stack[[1]])
    res <- terra::res(stack[[1]])[2]
    window <- terra::ext(e[1], e[2], e[4] - last * res, e[4] - first * res)
    stack <- terra::sds(lapply(c(ndvi = "ndvi", evi = "evi"), function(a) {
      r <- stack[[a]]
      terra::window(r) <- window
      r
    }))
  }
  log <- tempfile("tiles-", fileext = ".log")
  # Each tile's CPU time and its worker's peak memory, written where it ran.
  ns <- asNamespace("Zembrik")
  original <- get("task_work", ns)
  # Made in an environment of its own, which travels with the work (the
  # global one does not).
  measured <- local(function(...) {
    inner <- original(...)
    function(job, step = NULL) {
      if (kill_at > 0L && job$task$index == kill_at) tools::pskill(Sys.getpid())
      before <- proc.time()
      result <- inner(job, step)
      used <- proc.time() - before
      status <- readLines("/proc/self/status")
      hwm <- as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmHWM", status, value = TRUE))) / 1024
      cat(Sys.getpid(), used[["user.self"]] + used[["sys.self"]], hwm, "\n", file = log, append = TRUE)
      result
    }
  }, list2env(list(original = original, kill_at = kill_at, log = log)))
  unlockBinding("task_work", ns)
  assign("task_work", measured, envir = ns)
  if (workers > 1L) future::plan(future::multisession, workers = workers) else future::plan(future::sequential)
  futures <- 0L
  run_tasks <- get("run_tasks", ns)
  unlockBinding("run_tasks", ns)
  assign("run_tasks", function(count, ...) {
    futures <<- futures + count
    run_tasks(count, ...)
  }, envir = ns)
  # RASTER_BENCH_RPROF=FILE profiles the main process (summaryRprof(FILE)).
  profile <- Sys.getenv("RASTER_BENCH_RPROF")
  if (nzchar(profile)) Rprof(profile, interval = 0.005)
  start_cpu <- proc.time()
  start <- Sys.time()
  failed <- tryCatch({
    # An output ending in .vrt is a virtual raster over the tiles.
    suppressWarnings(classify_map(stack, patterns, breaks, filename = output, overwrite = TRUE,
                                  resume = resume,
                                  assembly = if (grepl("\\.vrt$", output)) "vrt" else "file"))
    ""
  }, error = function(e) {
    message(conditionMessage(e))
    class(e)[1]
  })
  seconds <- as.numeric(difftime(Sys.time(), start, units = "secs"))
  if (nzchar(profile)) Rprof(NULL)
  main_cpu <- sum((proc.time() - start_cpu)[c("user.self", "sys.self")])
  tiles <- if (file.exists(log)) utils::read.table(log, col.names = c("pid", "cpu", "hwm")) else
    data.frame(pid = 0, cpu = 0, hwm = 0)
  pixels <- terra::ncell(stack[[1]])
  cat(sprintf("RESULT workers=%d layout=%s pixels=%d seconds=%.2f pixels_per_s=%.0f futures=%d main_cpu=%.2f workers_cpu=%.2f main_peak_mb=%.0f worker_peak_mb=%.0f failed=%s\n",
              workers, layout, pixels, seconds, pixels / seconds, futures, main_cpu, sum(tiles$cpu),
              peak_mb(), max(tiles$hwm), failed))
  quit(save = "no")
}

folder <- args[2]
workers <- as.integer(args[-(1:2)])
run <- function(...) {
  out <- system2("Rscript", c(shQuote(script), lib, "one", ...), stdout = TRUE, stderr = FALSE)
  # terra's progress bar of a long write may share the line.
  line <- sub(".*RESULT ", "RESULT ", grep("RESULT ", out, value = TRUE))
  fields <- strsplit(sub("^RESULT ", "", line), " ")[[1]]
  stats::setNames(sub(".*=", "", fields), sub("=.*", "", fields))
}
output <- file.path(tempdir(), "map.tif")
cat("Machine:", parallel::detectCores(), "cores;", R.version.string, "\n")
stack <- open_stack(folder, "multiband")
cat(sprintf("Stack: %d x %d pixels, %d dates, 2 attributes, INT2S GeoTIFFs with a scale set on the object\n\n",
            terra::nrow(stack[[1]]), terra::ncol(stack[[1]]), terra::nlyr(stack[[1]])))
rows <- list()
for (w in workers) {
  r <- run(folder, w, "multiband", output)
  rows[[length(rows) + 1L]] <- r
  # The same work as w independent processes, each a share of the rows,
  # at once: the machine's ceiling.
  started <- Sys.time()
  handles <- lapply(seq_len(w), function(p) {
    system2("Rscript", c(shQuote(script), lib, "one", folder, 1, "multiband",
                         file.path(tempdir(), sprintf("part-%d.tif", p)), 0, "no", p, w), wait = FALSE,
            stdout = FALSE, stderr = FALSE)
  })
  # system2(wait = FALSE) returns at once: wait for the parts' files.
  parts <- file.path(tempdir(), sprintf("part-%d.tif", seq_len(w)))
  while (!all(file.exists(parts))) Sys.sleep(0.2)
  ceiling_seconds <- as.numeric(difftime(Sys.time(), started, units = "secs"))
  unlink(parts)
  cat(sprintf("%d workers: %s pixels/s (%s futures), %s s; main CPU %s s against %s s of the workers (%.1f%%); main peak %s MB, worker peak %s MB; %d independent processes: %.0f pixels/s, ratio %.2f\n",
              w, r[["pixels_per_s"]], r[["futures"]], r[["seconds"]], r[["main_cpu"]], r[["workers_cpu"]],
              100 * as.numeric(r[["main_cpu"]]) / as.numeric(r[["workers_cpu"]]), r[["main_peak_mb"]],
              r[["worker_peak_mb"]], w, as.numeric(r[["pixels"]]) / ceiling_seconds,
              as.numeric(r[["pixels_per_s"]]) / (as.numeric(r[["pixels"]]) / ceiling_seconds)))
}
# One file per date against multi-band files, on the largest worker count.
w <- max(workers)
dated <- run(folder, w, "dates", output)
multi <- rows[[length(rows)]]
cat(sprintf("\nOne file per date on %d workers: %s s against %s s for multi-band files (%.2fx)\n", w,
            dated[["seconds"]], multi[["seconds"]], as.numeric(dated[["seconds"]]) / as.numeric(multi[["seconds"]])))

# A resume after a worker killed half-way through.
count <- as.integer(multi[["futures"]])
killed <- run(folder, w, "multiband", output, count %/% 2L)
resumed <- run(folder, w, "multiband", output, 0L, "resume")
whole <- file.path(tempdir(), "whole.tif")
invisible(file.copy(c(output, paste0(output, ".aux.xml")),
                    file.path(tempdir(), c("resumed.tif", "resumed.tif.aux.xml")), overwrite = TRUE))
again <- run(folder, w, "multiband", whole)
same <- identical(terra::values(terra::rast(file.path(tempdir(), "resumed.tif"))),
                  terra::values(terra::rast(whole)))
cat(sprintf("Killed at tile %d of %d: failed with %s after %s s; resume: %s futures, %s s to finish; equal to an uninterrupted run: %s\n",
            count %/% 2L, count, killed[["failed"]], killed[["seconds"]], resumed[["futures"]],
            resumed[["seconds"]], same))

# The tiling of a Sentinel-2 granule.
granule <- structure(list(count = 10980^2), class = c("zembrik_source_raster", "zembrik_source"))
tiles <- Zembrik:::tile_frame(Zembrik:::raster_tiles(10980, 10980, Zembrik:::task_size(granule, 100L, 128L)))
cat(sprintf("\n10 980 x 10 980 pixels on 100 workers: %d futures of %d rows x %d columns (at most %d pixels); the main process sends each a tile's place (a few hundred bytes) and receives its tally\n",
            nrow(tiles), tiles$nrows[1], tiles$ncols[1], max(tiles$nrows * tiles$ncols)))
