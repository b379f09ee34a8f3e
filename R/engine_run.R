# The driver: every classification runs a source (what is read) through a
# plan (what is asked) into a sink (what is written), whatever the input
# form and whatever the future plan. The entry points (classify_map() and
# predict() for every form, classify_series(), the cross-validation's
# grid) only pick a source and a sink.
#
# The source cuts the work into tasks (consecutive series, or tiles of a
# raster) of about task_size() series; the main process cuts each task's
# job just before it is sent (the task's values, or for a raster in files
# only where to read them), a worker reads the job in blocks of
# `block_size` series and classifies each (classify_values()), and hands
# the task's result to the sink's `deliver` (which returns it, or writes
# it to files of the task's own); the main process gives what comes back
# to the sink's `put`, and the sink's `finish` makes the caller's result.
#
# A sink is a list of class c("zembrik_sink_<form>", "zembrik_sink"):
#   kinds        the kinds of per-interval results it takes (result_kinds)
#   details      what else the engine should find (no_details)
#   start(tasks) before any work: `todo`, the tasks to run (their positions
#                in `tasks`; all, or those that a resumed run still needs),
#                `tally` (what the tasks that need not run left
#                unclassified, see tally_unclassified()) and, where the
#                sink keeps tasks of its own (those of a resumed run),
#                `tasks`
#   deliver      NULL, or a function(job, result, tally) that runs where
#                the task ran and returns what goes back to the main
#                process
#   fail()       where given, what to undo when the run fails
#   put(task, back)  in the main process, as each task's result arrives
#   finish()     the caller's result, once every task is done

new_sink <- function(form, kinds = default_kinds, details = no_details, start = NULL, deliver = NULL,
                     put, finish, fields = list()) {
  start <- start %||% function(tasks) list(todo = seq_along(tasks), tally = no_tally())
  structure(c(list(kinds = kinds, details = details, start = start, deliver = deliver, put = put,
                   finish = finish), fields),
            class = c(paste0("zembrik_sink_", form), "zembrik_sink"))
}

# Runs `source` through `plan` into `sink`; warns once for what was left
# unclassified. With `local`, every task runs in this process, whatever
# the future plan (a single series is not worth a future). `progress`,
# where given, takes a step per block, for a caller that reports progress
# over several runs.
run_classification <- function(source, plan, sink, fn, block_size = default_block_size,
                               local = FALSE, progress = NULL, warn = TRUE) {
  warn_source_scale(source, plan, fn)
  workers <- if (local) 1L else worker_count()
  tasks <- source$tasks(task_size(source, workers, block_size))
  started <- sink$start(tasks)
  tasks <- started$tasks %||% tasks
  todo <- started$todo
  tally <- started$tally
  done <- FALSE
  if (is.function(sink$fail)) on.exit(if (!done) sink$fail(), add = TRUE)
  work <- task_work(plan, sink$kinds, sink$details, sink$deliver, block_size, fn)
  collect <- function(i, back) {
    tally <<- add_tallies(tally, back$tally)
    sink$put(tasks[[todo[i]]], back)
  }
  sizes <- vapply(todo, function(t) length(source$task_rows(tasks[[t]])), numeric(1))
  tryCatch(
    run_tasks(length(todo), function(i) source$cut(tasks[[todo[i]]]), work, collect, fn,
              amount = function(i) ceiling(sizes[i] / block_size), progress = progress, local = local,
              describe = function(i) describe_task(source, tasks[[todo[i]]])),
    zembrik_error_worker = function(e) {
      # The runner numbers the tasks it ran; the caller knows them by their
      # own numbers (a tile's).
      if (isTRUE(e$runner)) {
        task <- tasks[[todo[e$block]]]
        e$block <- task$index
        e$tile <- task$tile
        e$runner <- NULL
      }
      if (!is.null(sink$failure_note)) e$message <- paste0(sub("\\.$", "", e$message), ". ", sink$failure_note)
      stop(e)
    })
  out <- sink$finish()
  done <- TRUE
  if (warn) warn_unclassified(NULL, plan, fn, tally = tally)
  out
}

# The series of a classify_map() block.
default_block_size <- 128L

# The blocks between two collections of young garbage (see task_work()).
collect_every <- 3L

# The work on one job, in a function whose environment holds only the
# plan, what the sink asks for and the caller's name: a future sends that
# environment to its worker.
task_work <- function(plan, kinds, details, deliver, block_size, fn) {
  force(plan)
  force(kinds)
  force(details)
  force(deliver)
  force(block_size)
  force(fn)
  intervals <- length(plan$breaks) - 1L
  # The initial matrices of the native alignments, kept from block to block
  # where the work runs.
  scratch <- new_scratch()
  blocks_done <- 0L
  # `at$stage` says what the job was doing when it failed: reading the
  # series, classifying a block of them, or delivering (writing) the result.
  run <- function(job, step, at) {
    collector <- result_collector(job_size(job), intervals, kinds)
    read_job(job, block_size, function(block, rows) {
      at$stage <- "classify"
      check_task_values(block, plan, fn)
      collector$put(rows, classify_values(block$values, block$day, plan, kinds, details, scratch))
      if (!is.null(step)) step()
      # The native calls' copies of a block are garbage as soon as it is
      # done; a collection of the young objects every few blocks hands
      # their memory to the next blocks while it is warm, where R's own
      # would let it pile up to about half the live data (an array's peak
      # 2.06 times the array, 1.37 with it).
      blocks_done <<- blocks_done + 1L
      if (blocks_done %% collect_every == 0L) gc(verbose = FALSE, full = FALSE)
      at$stage <- "read"
    })
    result <- mark_bad(collector$value(), job$bad)
    tally <- tally_unclassified(result)
    at$stage <- "deliver"
    back <- if (is.null(deliver)) result else deliver(job, result, tally)
    back$tally <- tally
    back
  }
  # `step`, where given, is called after each block (progress, where the
  # work runs in the main process).
  function(job, step = NULL) {
    at <- new.env(parent = emptyenv())
    at$stage <- "read"
    tryCatch(run(job, step, at), error = function(e) job_failure(e, job, at$stage, fn))
  }
}

# Series that cannot be aligned at all (a table's series with missing or
# repeated dates) are "bad dates" in every interval.
mark_bad <- function(result, bad) {
  if (length(bad) == 0L) return(result)
  for (kind in intersect(names(result), result_kinds)) {
    result[[kind]][bad, ] <- if (kind == "reason") reason_bad_dates else NA
  }
  if (!is.null(result$segments)) {
    keep <- !result$segments$series %in% bad
    result$segments <- lapply(result$segments, function(v) if (is.matrix(v)) v[keep, , drop = FALSE] else v[keep])
  }
  result
}

# How an error names a task: by the source's own words where it has them
# (a tile of a raster), else by its number.
describe_task <- function(source, task) {
  if (is.function(source$describe)) source$describe(task) else sprintf("block %d", task$index)
}

# ---- The runner -----------------------------------------------------------

# The one loop through which all work goes: `count` tasks, each cut by
# `cut(i)` in the main process just before it is sent, run as `work(job)`
# in a future under the caller's plan, and handed to `collect(i, result)`
# as it arrives. There is one future in flight per worker: a new one is
# made only when a worker is free, since a future made while all are busy
# waits inside future() by asking every running future, many times a
# second, whether it is done. No future waits for another: the next task
# starts as soon as any finishes, and the main process holds at most one
# job per worker beside the input.
#
# Without the future package, under a sequential plan, or with `local`,
# the tasks run one after the other in this process. Progress is signalled
# through progressr, `amount(i)` steps a task (one by default), and shows
# only when the caller asks for it; a caller that runs its tasks in several
# rounds passes one `progress` for all of them. A failure where a task ran
# that is not a condition of the package (a worker that died) is reported
# with the task, named by `describe(i)`.
run_tasks <- function(count, cut, work, collect, fn, amount = NULL, progress = NULL, local = FALSE,
                      describe = NULL) {
  if (count == 0L) return(invisible())
  amount <- amount %||% function(i) 1
  describe <- describe %||% function(i) sprintf("block %d", i)
  if (is.null(progress)) {
    progress <- task_progress(sum(vapply(seq_len(count), amount, numeric(1))), environment())
  }
  if (local || worker_count() == 0L) {
    # Work that takes a `step` reports each of its blocks as it goes.
    stepwise <- "step" %in% names(formals(work))
    for (i in seq_len(count)) {
      if (stepwise) {
        collect(i, work(cut(i), step = function() progress(amount = 1)))
      } else {
        collect(i, work(cut(i)))
        progress(amount = amount(i))
      }
    }
    return(invisible())
  }
  window <- worker_count()
  running <- list()
  next_task <- 1L
  poll <- new_poll()
  finish <- function(key) {
    i <- as.integer(key)
    result <- guard_task(future::value(running[[key]]), i, describe(i), fn)
    running[[key]] <<- NULL
    collect(i, result)
    progress(amount = amount(i))
  }
  while (next_task <= count || length(running) > 0L) {
    while (next_task <= count && length(running) < window) {
      started <- tryCatch(start_future(cut(next_task), work), error = function(e) e)
      if (inherits(started, "error")) {
        # A worker that died while running a task can fail the launch of
        # the next: that task reports it.
        for (key in names(running)) finish(key)
        guard_task(stop(started), next_task, describe(next_task), fn)
      }
      running[[as.character(next_task)]] <- started
      next_task <- next_task + 1L
    }
    done <- await_any(running, poll)
    for (key in done) finish(key)
  }
  invisible()
}

# The number of workers that the caller's plan offers, 0 where the work
# runs in this process: without the future package or under a sequential
# plan, where futures are not worth their cost.
worker_count <- function() {
  if (!requireNamespace("future", quietly = TRUE) || inherits(future::plan("next"), "sequential")) {
    return(0L)
  }
  as.integer(min(future::nbrOfWorkers(), 1e4))
}

# Whether a future is done, asked through future's resolved(): for a
# cluster's futures (multisession, cluster), waiting up to `timeout`
# seconds on the worker's connection. A future whose worker died fails
# when asked: it is done, and its value() reports the failure with its task.
is_done <- function(f, timeout) {
  tryCatch(future::resolved(f, timeout = timeout), error = function(e) TRUE)
}

# How often the runner asks: a cluster's futures each wait on their
# worker's connection for a slice of `wait` seconds; other back ends (a
# scheduler, forked processes) are asked every `interval` seconds, which
# grows while nothing is done, up to `longest`, so that the main process
# asks a scheduler no more often than its jobs take to start and end.
new_poll <- function() {
  poll <- new.env(parent = emptyenv())
  poll$wait <- 0.2
  poll$interval <- 0.01
  poll$longest <- 2
  poll
}

# The keys of running futures that are done, waiting for one if none is.
await_any <- function(running, poll) {
  repeat {
    clustered <- vapply(running, inherits, logical(1), "ClusterFuture")
    slice <- if (all(clustered)) poll$wait / length(running) else 0
    done <- names(running)[vapply(running, is_done, logical(1), timeout = slice)]
    if (length(done) > 0L) {
      poll$interval <- 0.01
      return(done)
    }
    if (!all(clustered)) {
      Sys.sleep(poll$interval)
      poll$interval <- min(poll$longest, poll$interval * 1.5)
    }
  }
}

# The future of a job. Its one global holds the job and the work, so that
# nothing else of the caller's frame travels with it, and in one piece:
# every object that a future exports on its own is one more message to the
# worker, and over a socket each can wait some 40 ms for the
# acknowledgement of the one before.
start_future <- function(job, work) {
  task <- list(job = job, work = work)
  future::future(task$work(task$job), globals = list(task = task), packages = "Zembrik", seed = NULL,
                 lazy = FALSE)
}

# Evaluates `expr`, an action of the runner on task `i` (starting its
# future, collecting its value), and reports any failure that is not a
# condition of the package as the task's, named by `what`.
guard_task <- function(expr, i, what, fn) {
  tryCatch(expr, error = function(e) {
    if (inherits(e, "zembrik_error")) stop(e)
    abort(sprintf(paste("%s(): %s of the work failed where it ran: %s. If a worker died (out of",
                        "memory, killed), run again with fewer workers or a smaller `block_size`;",
                        "with a cluster plan, the workers need Zembrik installed in a library they",
                        "can reach (see ?classify_map)."),
                  fn, what, conditionMessage(e)),
          "zembrik_error_worker", block = i, runner = TRUE, parent = e)
  })
}

# A progress signal of `steps` steps that ends when the call of `envir`
# returns; it shows only when the user asks for progress.
task_progress <- function(steps, envir) {
  if (!requireNamespace("progressr", quietly = TRUE)) return(function(...) invisible())
  progressr::progressor(steps = steps, envir = envir)
}

# How many series a task takes: about four tasks per worker, so that all
# stay busy to the end, and many blocks each, since a future costs the main
# process and its worker some tens of milliseconds to send and collect. A
# task of a source in memory is cut in the main process and held there
# while it runs, so it takes at most `task_most` blocks (in this process,
# with no workers, that many: each cut of an array costs a pass over it); a
# tile of a raster at most `tile_pixel_limit` pixels.
task_size <- function(source, workers, block_size) {
  count <- source$count
  raster <- inherits(source, "zembrik_source_raster")
  most <- if (raster) tile_pixel_limit else task_most * block_size
  if (workers == 0L && !raster) return(as.integer(min(most, max(block_size, count))))
  as.integer(min(most, max(block_size, ceiling(count / (4 * max(1L, workers))))))
}

task_most <- 128L
tile_pixel_limit <- 512L^2L
