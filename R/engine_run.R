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
# over several runs. `tile_pixels`, where given, is the caller's number of
# series per task (pixels per tile); otherwise task_size() decides from the
# work and the plan. `retries` is how often a task whose future failed is
# run again (see run_tasks()).
run_classification <- function(source, plan, sink, fn, block_size = default_block_size,
                               local = FALSE, progress = NULL, warn = TRUE, tile_pixels = NULL,
                               retries = task_retries(fn)) {
  force(retries)
  warn_source_scale(source, plan, fn)
  workers <- if (local) 1L else worker_count()
  costs <- NULL
  if (is.null(tile_pixels)) {
    costs <- task_costs(source, plan, sink, workers, block_size, local, fn)
    tile_pixels <- task_size(source, workers, block_size, costs)
  }
  tasks <- source$tasks(tile_pixels)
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
  # A sink that writes each task's result to files of its own can tell
  # whether a task whose future failed left them complete.
  recover <- if (is.function(sink$recover)) function(i) sink$recover(tasks[[todo[i]]])
  sizes <- vapply(todo, function(t) length(source$task_rows(tasks[[t]])), numeric(1))
  tryCatch(
    run_tasks(length(todo), function(i) source$cut(tasks[[todo[i]]], block_size), work, collect, fn,
              amount = function(i) ceiling(sizes[i] / block_size), progress = progress, local = local,
              describe = function(i) describe_task(source, tasks[[todo[i]]]), retries = retries,
              recover = recover, latency = costs$overhead),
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
  # `at$stage` says what the job was doing when it failed: reading the
  # series, classifying a block of them, or delivering (writing) the result.
  run <- function(job, step, at) {
    collector <- result_collector(job_size(job), intervals, kinds)
    read_job(job, block_size, function(block, rows) {
      at$stage <- "classify"
      check_task_values(block, plan, fn)
      collector$put(rows, classify_values(block$values, block$day, plan, kinds, details, scratch))
      if (!is.null(step)) step()
      # The native calls' copies of a block (about 30 MB of 128 series)
      # are garbage as soon as it is done; a collection of the young
      # objects after each block hands their memory to the next block while
      # it is warm, where R's own would let it pile up to about half the
      # live data (an array's peak 2.06 times the array; with a collection
      # every third block 1.63, after every block 1.59, and no slower).
      gc(verbose = FALSE, full = FALSE)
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
# rounds passes one `progress` for all of them.
#
# A future that fails is not the end of its task. A condition of the
# package (bad values, say) stops the call at once, as itself. Any other
# failure (a worker that died, a scheduler's job whose status could not be
# read) is checked: where `recover(i)` is given (a sink that writes each
# task to files of its own) and finds the task's files complete, what it
# returns counts as the task's result; otherwise the task runs again, up to
# `retries` times, and then stops the call with the task, named by
# `describe(i)`, and every error seen. For such a sink a tile's own error
# (zembrik_error_tile: a file it could not read or write) is checked and
# run again too. Tasks that were run again or recovered are named in one
# warning (zembrik_warning_worker) when the run is done. `latency`, where
# known, is the seconds that one future takes on the plan from start to
# end (task_costs()), which paces the questions to a scheduler.
run_tasks <- function(count, cut, work, collect, fn, amount = NULL, progress = NULL, local = FALSE,
                      describe = NULL, retries = task_retries(fn), recover = NULL, latency = NULL) {
  force(retries)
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
  # The tasks still to start, in order; a task to run again goes first.
  queue <- seq_len(count)
  runs <- integer(count)
  errors <- vector("list", count)
  notes <- character(0)
  launches_failed <- 0L
  last_failed <- NULL
  poll <- new_poll(latency)
  done_with <- function(i, back) {
    collect(i, back)
    progress(amount = amount(i))
  }
  recovered <- function(i) {
    back <- if (is.function(recover)) recover(i)
    if (is.null(back)) return(FALSE)
    notes[length(notes) + 1L] <<- sprintf("%s failed where it ran (%s), and its files were complete: it counts",
                                          describe(i), brief_error(errors[[i]]))
    done_with(i, back)
    TRUE
  }
  fail <- function(i, e) {
    checkable <- is.function(recover) && inherits(e, "zembrik_error_tile")
    if (inherits(e, "zembrik_error") && !checkable) stop(e)
    errors[[i]] <<- c(errors[[i]], list(e))
    if (recovered(i)) return(invisible())
    last_failed <<- i
    if (runs[i] > retries) give_up_task(errors[[i]], i, describe(i), fn)
    queue <<- c(i, queue)
  }
  finish <- function(key) {
    i <- as.integer(key)
    f <- running[[key]]
    running[[key]] <<- NULL
    result <- tryCatch(future::value(f), error = function(e) e)
    if (inherits(result, "error")) return(fail(i, result))
    poll_observe(poll, key, f)
    if (length(errors[[i]]) > 0L) {
      notes[length(notes) + 1L] <<- sprintf("%s failed where it ran (%s) and was run again", describe(i),
                                            brief_error(errors[[i]]))
    }
    done_with(i, result)
  }
  while (length(queue) > 0L || length(running) > 0L) {
    while (length(queue) > 0L && length(running) < window) {
      i <- queue[1L]
      queue <- queue[-1L]
      # The run that failed may have finished its files since (a
      # scheduler's job that went on after its status read as expired).
      if (length(errors[[i]]) > 0L && recovered(i)) next
      runs[i] <- runs[i] + 1L
      started <- tryCatch(start_future(cut(i), work), error = function(e) e)
      if (inherits(started, "error")) {
        if (inherits(started, "zembrik_error")) stop(started)
        # A worker that died fails the launch of the next future that the
        # plan gives it, whatever its task: the futures that run are
        # collected first, so that a task whose worker died is reported as
        # itself, and the call stops with the task that failed last once
        # launches have failed more than `retries` times in a row.
        runs[i] <- runs[i] - 1L
        queue <- c(i, queue)
        for (key in names(running)) finish(key)
        launches_failed <- launches_failed + 1L
        if (launches_failed > retries) {
          blamed <- last_failed %||% i
          give_up_task(c(list(started), errors[[blamed]]), blamed, describe(blamed), fn)
        }
        next
      }
      launches_failed <- 0L
      key <- as.character(i)
      running[[key]] <- started
      poll_start(poll, key)
    }
    if (length(running) == 0L) next
    for (key in await_any(running, poll)) finish(key)
  }
  if (length(notes) > 0L) {
    warn(sprintf("%s(): %d of %d tasks failed where they ran and did not stop the call:\n%s", fn,
                 length(notes), count, paste0("* ", notes, collapse = "\n")),
         "zembrik_warning_worker", tasks = vapply(which(lengths(errors) > 0L), describe, character(1)),
         errors = errors[lengths(errors) > 0L])
  }
  invisible()
}

# How often a task whose future failed for another reason than a condition
# of the package is run again: the option `zembrik.retries` (2 by default).
task_retries <- function(fn) {
  check_whole(getOption("zembrik.retries", 2L), fn, "options(zembrik.retries)", lower = 0)
}

# The first line of the last of a task's errors, for a warning.
brief_error <- function(errors) {
  text <- conditionMessage(errors[[length(errors)]])
  text <- strsplit(text, "\n", fixed = TRUE)[[1L]][1L]
  if (is.na(text)) text <- ""
  if (nchar(text) > 160L) text <- paste0(substring(text, 1L, 157L), "...")
  if (length(errors) > 1L) text <- sprintf("%d times; last: %s", length(errors), text)
  text
}

# Stops the call for task `i` with `errors`, every error seen in its runs
# (and in launches that failed after it), the last its own: a tile's own
# error as itself, anything else as the task's worker error.
give_up_task <- function(errors, i, what, fn) {
  last <- errors[[length(errors)]]
  runs <- if (length(errors) > 1L) {
    others <- vapply(errors[-length(errors)], function(e) {
      strsplit(conditionMessage(e), "\n", fixed = TRUE)[[1L]][1L]
    }, character(1))
    sprintf(" (%d errors in all; the others: %s)", length(errors), paste(others, collapse = "; "))
  } else ""
  if (inherits(last, "zembrik_error")) {
    last$message <- paste0(sub("\\.$", "", conditionMessage(last)), runs, ".")
    last$errors <- errors
    stop(last)
  }
  guard_task(stop(last), i, what, fn, runs = runs, errors = errors)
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

# Whether the plan's workers stay up between futures (a cluster, forked
# processes), so that a future costs tens of milliseconds; the futures of
# other plans (a scheduler's jobs) each start an R of their own.
persistent_workers <- function() {
  inherits(future::plan("next"), c("cluster", "multicore", "sequential", "uniprocess"))
}

# Whether a future is done, asked through future's resolved(): for a
# cluster's futures (multisession, cluster), waiting up to `timeout`
# seconds on the worker's connection. A future whose worker died fails
# when asked: it is done, and its value() reports the failure with its task.
is_done <- function(f, timeout) {
  tryCatch(future::resolved(f, timeout = timeout), error = function(e) TRUE)
}

# How the runner asks whether futures are done. A cluster's futures wait
# on their workers' connections, each for a slice of `wait` seconds a
# round. Forked processes are cheap to ask. Every other future (a
# scheduler's job: each question to future.batchtools runs `squeue` or its
# kin) is asked at most once every `interval` seconds, which starts at a
# tenth of the plan's latency (the seconds of the fastest future so far,
# or of task_costs()' trial future) and grows while nothing is done, up to
# `longest`; and at most `rate` such questions go out a second, however
# many futures run, so that the main process asks a scheduler no more
# often than its jobs take to start and end.
new_poll <- function(latency = NULL) {
  poll <- new.env(parent = emptyenv())
  poll$wait <- 0.2
  poll$rate <- 5
  poll$shortest <- 0.01
  poll$interval <- 0.01
  poll$longest <- 2
  poll$fastest <- Inf
  poll$started <- numeric(0)
  poll$asked <- numeric(0)
  if (!is.null(latency) && is.finite(latency)) poll_latency(poll, latency)
  poll
}

poll_latency <- function(poll, seconds) {
  poll$fastest <- min(poll$fastest, seconds)
  poll$shortest <- min(2, max(0.01, poll$fastest / 10))
  poll$longest <- max(2, min(30, poll$fastest / 4))
  poll$interval <- max(poll$interval, poll$shortest)
}

poll_start <- function(poll, key) {
  poll$started[[key]] <- elapsed_seconds()
  poll$asked[[key]] <- -Inf
}

# A future of a scheduler that was done: its time from start to end paces
# the questions.
poll_observe <- function(poll, key, f) {
  if (!cheap_to_ask(f) && !is.na(poll$started[key])) {
    poll_latency(poll, elapsed_seconds() - poll$started[[key]])
  }
}

# Whether a future is cheap to ask (a cluster's, a fork's, one run here).
cheap_to_ask <- function(f) inherits(f, c("ClusterFuture", "MulticoreFuture", "UniprocessFuture"))

elapsed_seconds <- function() proc.time()[["elapsed"]]

# The keys of running futures that are done, waiting for one if none is.
await_any <- function(running, poll) {
  keys <- names(running)
  clustered <- vapply(running, inherits, logical(1), "ClusterFuture")
  if (all(clustered)) {
    repeat {
      done <- keys[vapply(running, is_done, logical(1), timeout = poll$wait / length(running))]
      if (length(done) > 0L) return(done)
    }
  }
  cheap <- vapply(running, cheap_to_ask, logical(1))
  repeat {
    now <- elapsed_seconds()
    # The futures due a question, those asked longest ago first, no more of
    # a scheduler's than the rate allows in this round.
    last <- poll$asked[keys]
    last[is.na(last)] <- -Inf
    due <- cheap | now - last >= poll$interval
    scheduled <- which(due & !cheap)
    allowed <- max(1L, floor(poll$rate * poll$interval))
    if (length(scheduled) > allowed) due[scheduled[order(last[scheduled])][-seq_len(allowed)]] <- FALSE
    asked <- keys[due]
    done <- asked[vapply(running[asked], is_done, logical(1), timeout = 0)]
    poll$asked[asked] <- now
    if (length(done) > 0L) {
      poll$interval <- poll$shortest
      return(done)
    }
    Sys.sleep(poll$interval)
    poll$interval <- min(poll$longest, poll$interval * 1.5)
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
# condition of the package as the task's, named by `what`; `runs` says how
# often it ran, `errors` holds every error seen.
guard_task <- function(expr, i, what, fn, runs = "", errors = NULL) {
  tryCatch(expr, error = function(e) {
    if (inherits(e, "zembrik_error")) stop(e)
    abort(sprintf(paste("%s(): %s of the work failed where it ran: %s%s. If a worker died (out of",
                        "memory, killed), run again with fewer workers or a smaller `block_size`;",
                        "with a cluster plan, the workers need Zembrik installed in a library they",
                        "can reach (see ?classify_map)."),
                  fn, what, sub("\\.$", "", conditionMessage(e)), runs),
          "zembrik_error_worker", block = i, runner = TRUE, parent = e, errors = errors %||% list(e))
  })
}

# A progress signal of `steps` steps that ends when the call of `envir`
# returns; it shows only when the user asks for progress.
task_progress <- function(steps, envir) {
  if (!requireNamespace("progressr", quietly = TRUE)) return(function(...) invisible())
  progressr::progressor(steps = steps, envir = envir)
}

# ---- How much work a task takes --------------------------------------------

# How many series a task takes (pixels a tile). Enough tasks to keep every
# worker busy to the end: about four per worker, all of one size. None so
# small that starting its future costs more than its work: at least a
# block; on workers that stay up (multisession, cluster, multicore), whose
# futures cost the main process and the worker some tens of milliseconds,
# at least `persistent_blocks` blocks; on any other plan (a scheduler, each
# of whose jobs starts an R of its own and costs seconds), at least as many
# series as the plan's overhead per future takes to classify (`costs`, from
# task_costs()). And none larger than a worker holds well: a tile of a
# raster at most `tile_pixel_limit` pixels (its results, a few doubles per
# pixel and interval, and their copies as the tile's files are written);
# a task of a source in memory, which the main process cuts and holds
# while it runs, at most `task_most` blocks (in this process, with no
# workers, that many: each cut of an array costs a pass over it).
task_size <- function(source, workers, block_size, costs = NULL) {
  count <- source$count
  raster <- inherits(source, "zembrik_source_raster")
  most <- if (raster) tile_pixel_limit else task_most * block_size
  if (workers == 0L && !raster) return(as.integer(min(most, max(block_size, count))))
  least <- block_size
  if (workers > 0L && !is.null(costs)) {
    least <- max(least, costs$blocks * block_size, ceiling(costs$overhead / costs$series))
  }
  size <- min(most, max(least, ceiling(count / (4 * max(1L, workers)))))
  # Whole rows of a raster, so that the tiles come out as many as asked.
  columns <- source$columns %||% 0
  if (raster && columns > 0 && columns <= size) {
    size <- min(floor(most / columns), ceiling(size / columns)) * columns
  }
  as.integer(size)
}

task_most <- 128L
tile_pixel_limit <- 512L^2L
persistent_blocks <- 4L

# The costs that size a task on the caller's plan, NULL in this process:
# on workers that stay up, their minimum in blocks; on any other plan, the
# seconds that one future takes from start to end (`overhead`: a trial
# future that only loads the package, measured once per plan) and the
# seconds that a series takes to classify (`series`: one block of the
# middle task, classified here, and never less than `series_floor`, so that
# a block of pixels without data does not make one tile of everything).
# Nothing is measured where the tasks would reach their largest size anyway.
task_costs <- function(source, plan, sink, workers, block_size, local, fn) {
  if (local || workers == 0L) return(NULL)
  if (persistent_workers()) return(list(blocks = persistent_blocks, overhead = 0, series = 1))
  size <- task_size(source, workers, block_size)
  most <- if (inherits(source, "zembrik_source_raster")) tile_pixel_limit else task_most * block_size
  if (size >= most) return(NULL)
  overhead <- future_overhead()
  tasks <- source$tasks(size)
  series <- series_seconds(source, tasks[[ceiling(length(tasks) / 2)]], plan, sink, block_size, fn)
  list(blocks = 1L, overhead = overhead, series = max(series_floor, series))
}

# The least seconds a series is taken to cost: a fast classification of a
# short series.
series_floor <- 2e-5

# The seconds from the start to the end of a future that does nothing but
# load the package where it runs, on the current plan; measured once per
# plan (the plan as future::plan() returns it). A trial that the plan
# could not run (a FutureError: a worker or a job lost) or whose worker
# lacks the package counts for the time it took; the tiles then meet the
# same failure and report it.
future_overhead <- function() {
  current <- future::plan("next")
  if (identical(overhead_cache$plan, current)) return(overhead_cache$seconds)
  start <- elapsed_seconds()
  tryCatch(future::value(future::future(NULL, packages = "Zembrik", globals = FALSE, seed = NULL)),
           FutureError = function(e) NULL, packageNotFoundError = function(e) NULL)
  seconds <- elapsed_seconds() - start
  overhead_cache$plan <- current
  overhead_cache$seconds <- seconds
  seconds
}

overhead_cache <- new.env(parent = emptyenv())

# The seconds a series of `task` takes to classify here: its first block,
# classified twice (the first time pays for what a session does once).
series_seconds <- function(source, task, plan, sink, block_size, fn) {
  timed <- NA_real_
  scratch <- new_scratch()
  stop_reading <- structure(class = c("zembrik_block_timed", "condition"), list(message = "", call = NULL))
  withCallingHandlers(
    tryCatch(read_job(source$cut(task, block_size), block_size, function(block, at) {
      check_task_values(block, plan, fn)
      classify_values(block$values, block$day, plan, sink$kinds, sink$details, scratch)
      start <- elapsed_seconds()
      classify_values(block$values, block$day, plan, sink$kinds, sink$details, scratch)
      timed <<- (elapsed_seconds() - start) / length(at)
      stop(stop_reading)
    }), zembrik_block_timed = function(e) NULL),
    warning = function(w) invokeRestart("muffleWarning"))
  if (is.na(timed)) 0 else timed
}
