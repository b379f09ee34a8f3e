# The block runner: the one loop through which every entry point's work
# goes, whatever the input form and whatever the future plan.
#
# Work comes in `count` blocks. The main process makes each block's task
# (`task_of(i)`: the values of the block's series, or for a raster on disk
# only where to read them) just before it is sent, runs `work(task)` in a
# future under the caller's plan (`per_future` consecutive blocks a future,
# see blocks_per_future()), and hands each result to `collect(i, result)`
# as it arrives. There is one future in flight per worker: a new one is
# made only when a worker is free, since a future made while all are busy
# waits inside future() by asking every running future, many times a
# second, whether it is done. No future waits for another: the next block
# starts as soon as any finishes, and the main process holds at most one
# task per worker beside the input. In between it sleeps on the workers'
# sockets (await_any()).
# With future.apply's future_lapply() instead, every block's values would
# be cut out of the input at once.
#
# Without the future package the blocks run one after the other in this
# process. Progress is signalled through progressr, `amount(i)` steps a
# block (one by default), and shows only when the caller asks for it; a
# caller that runs its blocks in several rounds passes one `progress` for
# all of them.

run_blocks <- function(count, task_of, work, collect, fn, amount = NULL, progress = NULL,
                       per_future = NULL) {
  if (count == 0L) return(invisible())
  amount <- amount %||% function(i) 1
  if (is.null(progress)) {
    progress <- block_progress(sum(vapply(seq_len(count), amount, numeric(1))), environment())
  }
  if (!requireNamespace("future", quietly = TRUE) || !use_futures()) {
    for (i in seq_len(count)) {
      collect(i, work(task_of(i)))
      progress(amount = amount(i))
    }
    return(invisible())
  }
  workers <- as.integer(min(future::nbrOfWorkers(), 1e4))
  per_future <- per_future %||% blocks_per_future(count, workers)
  jobs <- split(seq_len(count), (seq_len(count) - 1L) %/% per_future)
  window <- max(1L, workers)
  running <- list()
  next_job <- 1L
  finish <- function(key) {
    blocks <- jobs[[as.integer(key)]]
    results <- block_value(running[[key]], blocks, fn)
    running[[key]] <<- NULL
    for (b in seq_along(blocks)) {
      collect(blocks[b], results[[b]])
      progress(amount = amount(blocks[b]))
    }
  }
  while (next_job <= length(jobs) || length(running) > 0L) {
    while (next_job <= length(jobs) && length(running) < window) {
      blocks <- jobs[[next_job]]
      started <- tryCatch(start_job(lapply(blocks, task_of), work), error = function(e) e)
      if (inherits(started, "error")) {
        # A worker that died while running a block can fail the launch of
        # the next: that block reports it.
        for (key in names(running)) finish(key)
        guard_block(stop(started), blocks[1L], fn)
      }
      running[[as.character(next_job)]] <- started
      next_job <- next_job + 1L
    }
    done <- names(running)[vapply(running, is_done, logical(1))]
    if (length(done) == 0L) {
      await_any(running)
    } else {
      for (key in done) finish(key)
    }
  }
  invisible()
}

# Whether a future is done, without waiting. A future whose worker died
# fails when asked: it is done, and its value() reports the failure with
# its block.
is_done <- function(f) tryCatch(future::resolved(f, timeout = 0), error = function(e) TRUE)

# Waits until one of the running futures may be done (at most a second):
# on the sockets of a cluster's workers (multisession, cluster), whose
# result arrives there, without using the processor; on other back ends,
# a short sleep between two rounds of questions.
await_any <- function(running) {
  sockets <- lapply(running, future_socket)
  if (all(vapply(sockets, inherits, logical(1), "sockconn"))) {
    # The sockets are those of futures that resolved() has just found
    # running; one whose worker died since reads as ready (end of file),
    # and resolved() then reports it.
    socketSelect(unname(sockets), write = FALSE, timeout = 1)
  } else {
    Sys.sleep(0.02)
  }
  invisible()
}

# The socket to the worker of a future of a cluster, or NULL where the
# future does not hold one where a cluster future of today keeps it.
future_socket <- function(f) {
  if (!inherits(f, "ClusterFuture")) return(NULL)
  workers <- f$workers
  node <- f$node
  if (!is.list(workers) || !is.numeric(node) || length(node) != 1L || is.na(node) ||
      node < 1 || node > length(workers) || !is.list(workers[[node]])) {
    return(NULL)
  }
  workers[[node]]$con
}

# How many consecutive blocks one future carries: a future costs the main
# process and its worker some tens of milliseconds to send and collect, so
# each carries many small blocks, about four futures per worker in all, but
# at most 128 blocks, so that a future holds a bounded part of the input.
blocks_per_future <- function(count, workers) {
  as.integer(max(1, min(128, ceiling(count / (4 * max(1L, workers))))))
}

# Futures are worth their cost only where the plan runs them elsewhere; a
# sequential plan runs the blocks here, without them.
use_futures <- function() {
  !inherits(future::plan("next"), "sequential")
}

# The future of a job, the tasks of consecutive blocks. Its one global
# holds the tasks and the work, so that nothing else of the caller's frame
# travels with it, and in one piece: every object that a future exports on
# its own is one more message to the worker, and over a socket each can
# wait some 40 ms for the acknowledgement of the one before.
start_job <- function(tasks, work) {
  job <- list(tasks = tasks, work = work)
  future::future(lapply(job$tasks, job$work), globals = list(job = job), packages = "Zembrik",
                 seed = NULL, lazy = FALSE)
}

# A job's results. A condition of the package (bad values in a block, say)
# stops the call as it is; anything else that failed where the job ran (a
# worker that died, a package missing there) is reported with the first
# block of the job it struck.
block_value <- function(f, blocks, fn) guard_block(future::value(f), blocks[1L], fn)

# Evaluates `expr`, an action of the runner on block `block` (starting its
# future, asking whether it is done, collecting its value), and reports
# any failure that is not a condition of the package as the block's.
guard_block <- function(expr, block, fn) {
  tryCatch(expr, error = function(e) {
    if (inherits(e, "zembrik_error")) stop(e)
    abort(sprintf(paste("%s(): block %d of the work failed where it ran: %s. If a worker died",
                        "(out of memory, killed), run again with fewer workers or a smaller",
                        "`block_size`; with a cluster plan, the workers need Zembrik installed",
                        "in a library they can reach (see ?classify_map)."),
                  fn, block, conditionMessage(e)),
          "zembrik_error_worker", block = block, parent = e)
  })
}

# A progress signal of `steps` steps that ends when the call of `envir`
# returns; it shows only when the user asks for progress.
block_progress <- function(steps, envir) {
  if (!requireNamespace("progressr", quietly = TRUE)) return(function(...) invisible())
  progressr::progressor(steps = steps, envir = envir)
}

# Consecutive series 1..count in blocks of at most `size`.
split_blocks <- function(count, size) {
  if (count == 0L) return(list())
  split(seq_len(count), (seq_len(count) - 1L) %/% size)
}
