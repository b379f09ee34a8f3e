# The one place where R calls the native library. Every function here takes
# arguments that the exported functions have already validated and coerced
# to the exact storage modes, allocates every output, and makes one call.
#
# A routine that refuses its step-pattern matrix, or cannot have its scratch
# memory, returns having written nothing. Each call therefore pre-fills one
# cell that the routine always writes when it runs with a value it never
# writes there, and checks that cell afterwards: an untouched output must
# not pass for an alignment without matches. `fn`, when given, names the
# exported function in the error.

# `.Fortran` hands the routine a copy of every argument, never the caller's
# object: the cost, direction and start matrices that the caller passes are
# only the values that the routine's own matrices start from. One set of
# them, from native_initial(), can therefore start every alignment of one
# shape and one leading row, such as those of several patterns of the same
# length with one series; without it, each call makes its own.
fortran_twdtw <- function(series, pattern, steps, weights, window, leading = 0, fn = NULL,
                          initial = NULL) {
  n <- nrow(pattern)
  m <- nrow(series)
  steps <- native_steps(steps)
  if (is.null(initial)) initial <- native_initial(n, m, leading)
  r <- .Fortran("twdtw",
    series = series, pattern = pattern,
    cost = initial$cost,
    direction = initial$zero,
    start = initial$start %||% initial$zero,  # 0 keeps unreached cells out
    steps = steps, n = n, m = m, k = ncol(series), K = nrow(steps),
    weights = weights, window = window, ends = initial$ends %||% integer(m),
    NAOK = TRUE, PACKAGE = "Zembrik")
  # A run starts its first path at cell (1, 1).
  if (r$start[1L, 1L] != 1L) stop_native_not_run("twdtw", fn)
  r$ends <- leading_nonzero(r$ends)
  r[c("cost", "direction", "start", "ends")]
}

# The matrices that an alignment of n pattern rows and m columns starts
# from: the cost matrix with its leading row (0: begin anywhere), and one
# matrix of zeros for both direction and start, as each gets its own copy.
native_initial <- function(n, m, leading = 0) {
  cost <- matrix(0, n + 1L, m)
  if (!identical(leading, 0)) cost[1L, ] <- leading
  list(cost = cost, zero = matrix(0L, n + 1L, m))
}

# The initial matrices of alignments of n pattern rows and m columns, kept
# in `scratch` (from new_scratch(); NULL for none) from one block of series
# to the next, so that each block sets only the leading row of the cost
# matrix (and, with `starts`, the starts of the first pattern row at those
# columns, 0 elsewhere) instead of allocating and filling all of them.
# `leading` is the leading row (one value for all m columns, or m values),
# and the columns `infinite` of it are +Inf.
scratch_initial <- function(scratch, n, m, leading, starts = NULL, infinite = NULL) {
  if (!is.null(scratch)) return(scratch(n, m, leading, starts, infinite))
  initial <- native_initial(n, m, leading)
  if (length(infinite) > 0L) initial$cost[1L, infinite] <- Inf
  if (!is.null(starts)) {
    initial$start <- initial$zero
    initial$start[cbind(2L, starts)] <- starts
  }
  initial
}

# A keeper of initial matrices (see scratch_initial()), and of the zeros
# that the routine writes match ends over. The matrices kept may have
# more columns than m: the routine reads and writes only the first m
# (column-major, the leading dimension n + 1 is exact), and the columns
# after them hold whatever an earlier block left there; the ends after
# the first m stay 0. They are changed in place, as variables of this
# closure: through an environment's binding, each change would copy them.
# `.Fortran` copies all of every matrix it is given, so the room beyond
# this block's columns is kept small.
new_scratch <- function() {
  kept <- list()
  function(n, m, leading, starts = NULL, infinite = NULL) {
    key <- paste(n, if (is.null(starts)) "matches" else "whole")
    if (is.null(kept[[key]]) || ncol(kept[[key]]$cost) < m) {
      # Room for blocks a little wider than this one: blocks of a stack
      # differ in width by their missing observations, a few thousandths
      # (a block wider still makes room anew).
      width <- as.integer(ceiling((m * 1.005 + 64) / 64) * 64)
      kept[[key]] <<- list(cost = matrix(0, n + 1L, width), zero = matrix(0L, n + 1L, width),
                           start = if (!is.null(starts)) matrix(0L, n + 1L, width),
                           ends = integer(width))
    }
    columns <- seq_len(m)
    kept[[key]]$cost[1L, columns] <<- leading
    if (length(infinite) > 0L) kept[[key]]$cost[1L, infinite] <<- Inf
    if (!is.null(starts)) {
      kept[[key]]$start[2L, columns] <<- 0L
      kept[[key]]$start[2L, starts] <<- starts
    }
    kept[[key]]
  }
}

# native_initial() for each of several patterns of `pattern_rows` rows with
# the same m columns: one set per distinct length, shared by the patterns of
# that length (element p is pattern p's).
native_initial_per_pattern <- function(pattern_rows, m, leading = 0) {
  lengths <- unique(pattern_rows)
  shared <- lapply(lengths, native_initial, m = m, leading = leading)
  shared[match(pattern_rows, lengths)]
}

fortran_computecost <- function(cost, steps, fn = NULL) {
  steps <- native_steps(steps)
  r <- .Fortran("computecost",
    cost = cost,
    direction = matrix(0L, nrow(cost), ncol(cost)),
    start = matrix(0L, nrow(cost), ncol(cost)),
    steps = steps, nr = nrow(cost), nc = ncol(cost), K = nrow(steps),
    NAOK = TRUE, PACKAGE = "Zembrik")
  if (r$start[1L, 1L] != 1L) stop_native_not_run("computecost", fn)
  r[c("cost", "direction", "start")]
}

fortran_tracepath <- function(direction, steps, ends, bound, fn = NULL) {
  steps <- native_steps(steps)
  r <- .Fortran("tracepath",
    direction = direction, steps = steps, ends = ends,
    rows = integer(bound), columns = integer(bound),
    path_ends = rep(-1L, length(ends) + 1L),  # a run sets the first to 0
    N = nrow(direction), unused = 0L, K = nrow(steps), E = length(ends),
    L = bound, NAOK = TRUE, PACKAGE = "Zembrik")
  if (r$path_ends[1L] != 0L) stop_native_not_run("tracepath", fn)
  r[c("rows", "columns", "path_ends")]
}

fortran_bestmatches <- function(spans, distances, breaks, classes, tags,
                                class_count, threshold) {
  intervals <- length(breaks) - 1L
  r <- .Fortran("bestmatches",
    spans = spans,
    class_distances = matrix(Inf, intervals, class_count),
    distances = distances, breaks = breaks, classes = classes,
    results = matrix(NA_integer_, intervals, 3L),
    best = rep(NA_real_, intervals), tags = tags,
    N = length(distances), NB = length(breaks), unused = 0L,
    threshold = threshold, NAOK = TRUE, PACKAGE = "Zembrik")
  r[c("class_distances", "results", "best")]
}

fortran_fold <- function(x, cycle) {
  .Fortran("g", x = x, rows = nrow(x), columns = ncol(x), cycle = cycle,
           NAOK = TRUE, PACKAGE = "Zembrik")$x
}

# The elements of `x` before its first zero. The match ends that a run
# writes are column numbers, at least 1, followed by the zeros it was
# given: the first zero is the first smallest element, found without a
# vector of comparisons as long as the series.
leading_nonzero <- function(x) {
  if (length(x) == 0L) return(x)
  first <- which.min(x)
  if (x[first] != 0L) x else x[seq_len(first - 1L)]
}

# The routines read K x 4 int32 values: a matrix of another shape would be
# read beyond its end, and doubles as other numbers. check_step_pattern()
# hands over exactly that; this guards the boundary against any other caller.
native_steps <- function(steps) {
  if (is.integer(steps) && is.matrix(steps) && ncol(steps) == 4L) return(steps)
  if (!is.matrix(steps) || !is.numeric(steps) || ncol(steps) != 4L) {
    abort("internal error: the native routines take a step-pattern matrix of 4 numeric columns.",
          "zembrik_error_native", routine = NA_character_)
  }
  storage.mode(steps) <- "integer"
  steps
}

stop_native_not_run <- function(routine, fn = NULL) {
  what <- sprintf(paste(
    "the native alignment did not run (routine `%s`), so there is no result:",
    "it could not allocate its scratch memory, or it refused the step-pattern",
    "matrix. Free memory or align a shorter pattern or series; step patterns",
    "made by step_pattern() or as_step_pattern() are never refused."), routine)
  msg <- if (is.null(fn)) sub("^the", "The", what) else sprintf("%s(): %s", fn, what)
  abort(msg, "zembrik_error_native", routine = routine)
}
