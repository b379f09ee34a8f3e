# classify_map() on a Slurm cluster through future.batchtools and the
# package's job template (inst/templates/slurm.tmpl): the time from
# submission to the end of one trivial job; the jobs, wall time, main
# process's CPU and questions to slurmctld of a file-backed stack under
# batchtools_slurm with its default workers and with 3 (the tiling the
# package chooses), and with 3 workers and 13 tiles (`tile_pixels`),
# against plan(sequential); and the 13-tile run repeated with USER unset in
# every other run, each failure, and each tile that was run again or
# recovered from its files, with its message. Figures in bench/README.md.
#
# Usage, against a cluster that tools/slurm.sh started (its environment
# set: SLURM_CONF):
#   eval "$(bash tools/slurm.sh start)"
#   Rscript bench/raster_data.R FOLDER 200 46 build/rlib      (the stack, once)
#   Rscript bench/slurm_bench.R build/rlib FOLDER [REPEATS]   (REPEATS: 30)
#   bash tools/slurm.sh stop
args <- commandArgs(trailingOnly = TRUE)
lib <- normalizePath(args[1])
.libPaths(c(lib, .libPaths()))
folder <- normalizePath(args[2])
repeats <- if (length(args) >= 3) as.integer(args[3]) else 30L
suppressMessages(library(Zembrik))
if (!nzchar(Sys.getenv("SLURM_CONF"))) stop("SLURM_CONF is not set: start a cluster with tools/slurm.sh")
user <- Sys.getenv("USER")
if (!nzchar(user)) user <- Sys.info()[["effective_user"]]
# batchtools lists its jobs with `squeue --user=$USER`: set, except where a
# run leaves it unset on purpose.
Sys.setenv(USER = user)

work <- tempfile("zembrik-slurm-bench-")
dir.create(work)
options(future.cache.path = file.path(work, "registries"))
template <- system.file("templates", "slurm.tmpl", package = "Zembrik")

# The cluster's finished jobs from the completion log of jobcomp/filetxt.
finished_jobs <- function() {
  config <- system2("scontrol", c("show", "config"), stdout = TRUE)
  file <- sub("^JobCompLoc *= *", "", grep("^JobCompLoc ", config, value = TRUE))
  lines <- if (file.exists(file)) readLines(file, warn = FALSE) else character(0)
  time <- function(field) as.POSIXct(sub(sprintf(".*%s=([^ ]+) .*", field), "\\1", lines), format = "%Y-%m-%dT%H:%M:%S")
  data.frame(id = as.integer(sub(".*JobId=([0-9]+) .*", "\\1", lines)),
             state = sub(".*JobState=([A-Z_]+) .*", "\\1", lines),
             submit = time("SubmitTime"), start = time("StartTime"), end = time("EndTime"))
}
last_job <- function() max(0L, finished_jobs()$id)

# Jobs of a failed run go on after the call has stopped.
await_empty_queue <- function() {
  while (length(system2("squeue", c("-h", "-o", "%i"), stdout = TRUE)) > 0L) Sys.sleep(0.5)
}

seconds <- function(expr) {
  start <- Sys.time()
  force(expr)
  as.numeric(difftime(Sys.time(), start, units = "secs"))
}

cat(sprintf("Machine: %d cores, %s; Slurm: %s; node: %s\n", parallel::detectCores(),
            R.version.string, system2("sinfo", "--version", stdout = TRUE),
            paste(system2("sinfo", c("-h", "-N", "-o", "'%N %c CPUs %t'"), stdout = TRUE), collapse = ", ")))

future::plan(future.batchtools::batchtools_slurm, template = template, workers = 3)
cat("\nOne trivial job (a future that returns 1), one at a time:\n")
trivial <- t(vapply(seq_len(5), function(i) {
  before <- last_job()
  start <- Sys.time()
  f <- future::future(1)
  submitted <- as.numeric(difftime(Sys.time(), start, units = "secs"))
  stopifnot(identical(future::value(f), 1))
  total <- as.numeric(difftime(Sys.time(), start, units = "secs"))
  job <- finished_jobs()
  job <- job[job$id > before, ]
  c(submitted = submitted, total = total, queued = as.numeric(difftime(job$start, job$submit, units = "secs")),
    slurm = as.numeric(difftime(job$end, job$submit, units = "secs")))
}, numeric(4)))
print(round(trivial, 2))
cat(sprintf(paste("median: future() returns after %.2f s (registry and sbatch), value() after %.2f s;",
                  "Slurm's submission to end %.0f s (whole seconds)\n"),
            median(trivial[, "submitted"]), median(trivial[, "total"]), median(trivial[, "slurm"])))

dates <- readRDS(file.path(folder, "dates.rds"))
stack <- terra::sds(lapply(c(ndvi = "ndvi", evi = "evi"), function(a) {
  r <- terra::rast(file.path(folder, paste0(a, ".tif")))
  terra::scoff(r) <- cbind(1e-4, 0)
  terra::time(r) <- dates
  r
}))
patterns <- build_patterns(crop_samples)
breaks <- seq(as.Date("2015-01-01"), by = "year", length.out = 3)
# Tiles run again or recovered from their files are named in a warning;
# it is printed, and the run goes on.
classify <- function(output, ...) {
  withCallingHandlers(classify_map(stack, patterns, breaks, filename = output, overwrite = TRUE, ...),
                      zembrik_warning_unclassified = function(w) invokeRestart("muffleWarning"),
                      zembrik_warning_worker = function(w) {
                        cat("  ", gsub("\n", "\n   ", conditionMessage(w)), "\n", sep = "")
                        invokeRestart("muffleWarning")
                      })
}
# The questions slurmctld has answered about jobs (squeue, sacct, scontrol).
job_queries <- function() {
  line <- grep("REQUEST_JOB_INFO ", system2("sdiag", stdout = TRUE), value = TRUE)[1L]
  as.numeric(sub(".*count:([0-9]+).*", "\\1", line))
}
cat(sprintf("\nThe stack: %d x %d pixels, %d dates, two attributes, two yearly intervals\n",
            terra::nrow(stack[[1]]), terra::ncol(stack[[1]]), length(dates)))

future::plan(future::sequential)
reference <- NULL
time <- seconds(reference <- terra::values(classify(file.path(work, "sequential.tif"))))
cat(sprintf("plan(sequential): %.1f s\n", time))

run <- function(label, workers, tile_pixels = NULL, again = FALSE) {
  if (again) {
    # The plan as it was: its overhead, measured once, is reused.
  } else if (is.null(workers)) {
    future::plan(future.batchtools::batchtools_slurm, template = template)
  } else {
    future::plan(future.batchtools::batchtools_slurm, template = template, workers = workers)
  }
  before <- last_job()
  queries <- job_queries()
  cpu <- proc.time()
  map <- NULL
  time <- seconds(map <- classify(file.path(work, "slurm.tif"), tile_pixels = tile_pixels))
  cpu <- proc.time() - cpu
  queries <- job_queries() - queries
  jobs <- finished_jobs()
  jobs <- jobs[jobs$id > before, ]
  cat(sprintf(paste("batchtools_slurm, %s (nbrOfWorkers() %d): %d jobs, %.1f s, %.2f s a job; main CPU %.1f s;",
                    "%d questions to slurmctld about jobs (%.1f a second); identical to sequential: %s\n"),
              label, future::nbrOfWorkers(), nrow(jobs), time, time / nrow(jobs),
              cpu[["user.self"]] + cpu[["sys.self"]], queries, queries / time,
              identical(terra::values(map), reference)))
}
# The first run under a plan measures its overhead with a trial job (one
# more job), which the plan's later runs reuse.
run("default workers", NULL)
run("default workers, again", NULL, again = TRUE)
run("workers = 3", 3L)
run("workers = 3, again", 3L, again = TRUE)
run("workers = 3, 13 tiles (tile_pixels = 3200)", 3L, 3200L)

cat(sprintf("\nworkers = 3, 13 tiles, %d runs in a row, USER unset in every other:\n", repeats))
future::plan(future.batchtools::batchtools_slurm, template = template, workers = 3)
failures <- 0L
for (i in seq_len(repeats)) {
  unset <- i %% 2L == 0L
  if (unset) Sys.unsetenv("USER") else Sys.setenv(USER = user)
  before <- last_job()
  output <- file.path(work, sprintf("run-%02d.tif", i))
  map <- NULL
  time <- seconds(map <- tryCatch(classify(output, tile_pixels = 3200L), error = function(e) e))
  Sys.setenv(USER = user)
  await_empty_queue()
  jobs <- finished_jobs()
  jobs <- jobs[jobs$id > before, ]
  states <- paste(names(table(jobs$state)), table(jobs$state), collapse = ", ")
  if (inherits(map, "error")) {
    failures <- failures + 1L
    cat(sprintf("run %2d, USER %s: FAILED after %.1f s (%s; %s jobs: %s)\n  %s\n", i,
                if (unset) "unset" else "set", time, class(map)[1L], nrow(jobs), states,
                gsub("\n", "\n  ", conditionMessage(map))))
  } else {
    cat(sprintf("run %2d, USER %s: %.1f s, %d jobs (%s), identical: %s\n", i, if (unset) "unset" else "set",
                time, nrow(jobs), states, identical(terra::values(map), reference)))
  }
}
cat(sprintf("%d of %d runs failed\n", failures, repeats))
future::plan(future::sequential)
unlink(work, recursive = TRUE)
