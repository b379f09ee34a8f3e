# The block runner: the one loop through which every entry point's work
# goes, whatever the input form and whatever the future plan.
#
# Work comes in `count` blocks. The main process makes each block's task
# (`task_of(i)`: the values of the block's series, or for a raster on disk
# only where to read them) just before it is sent, runs `work(task)` in a
# future under the caller's plan, and hands each result to `collect(i,
# result)` as it arrives. At most a few futures per worker are in flight, so
# the main process never holds more than those tasks beside the input, and
# no future waits for another: a new block starts as soon as any finishes.
# With future.apply's future_lapply() instead, every block's values would
# be cut out of the input at once.
#
# Without the future package the blocks run one after the other in this
# process. Progress is signalled through progressr, `amount(i)` steps a
# block (one by default), and shows only when the caller asks for it; a
# caller that runs its blocks in several rounds passes one `progress` for
# all of them.

run_blocks <- function(count, task_of, work, collect, fn, amount = NULL, progress = NULL) {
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
  window <- max(1L, 2L * as.integer(min(future::nbrOfWorkers(), 1e4)))
  running <- list()
  next_block <- 1L
  finish <- function(key) {
    result <- block_value(running[[key]], as.integer(key), fn)
    running[[key]] <<- NULL
    collect(as.integer(key), result)
    progress(amount = amount(as.integer(key)))
  }
  while (next_block <= count || length(running) > 0L) {
    while (next_block <= count && length(running) < window) {
      started <- tryCatch(start_block(task_of(next_block), work), error = function(e) e)
      if (inherits(started, "error")) {
        # Launching waits for a free worker, and a worker that died while
        # running a block fails the launch: that block reports it.
        for (key in names(running)) finish(key)
        guard_block(stop(started), next_block, fn)
      }
      running[[as.character(next_block)]] <- started
      next_block <- next_block + 1L
    }
    # A future whose worker died fails when asked whether it is resolved:
    # it is, and its value() reports the failure with its block.
    done <- names(running)[vapply(running, function(f) {
      tryCatch(future::resolved(f), error = function(e) TRUE)
    }, logical(1))]
    if (length(done) == 0L) {
      # The oldest block is the next to wait for; value() blocks on it.
      finish(names(running)[1L])
    } else {
      for (key in done) finish(key)
    }
  }
  invisible()
}

# Futures are worth their cost only where the plan runs them elsewhere; a
# sequential plan runs the blocks here, without them.
use_futures <- function() {
  !inherits(future::plan("next"), "sequential")
}

# One block's future. Its globals are the task and the work alone, named
# here, so that nothing else of the caller's frame travels with it.
start_block <- function(task, work) {
  future::future(work(task), globals = list(work = work, task = task), packages = "Zembrik",
                 seed = NULL, lazy = FALSE)
}

# A block's result. A condition of the package (bad values in the block,
# say) stops the call as it is; anything else that failed where the block
# ran (a worker that died, a package missing there) is reported with the
# block it struck.
block_value <- function(f, block, fn) guard_block(future::value(f), block, fn)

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
