# The one place where R calls the native library. Every function here takes
# arguments that the exported functions have already validated and coerced
# to the exact storage modes, allocates every output, and makes one call.

fortran_twdtw <- function(series, pattern, steps, weights, window, leading = 0) {
  n <- nrow(pattern)
  m <- nrow(series)
  cost <- matrix(0, n + 1L, m)              # leading row 0: begin anywhere
  if (!identical(leading, 0)) cost[1L, ] <- leading
  r <- .Fortran("twdtw",
    series = series, pattern = pattern,
    cost = cost,
    direction = matrix(0L, n + 1L, m),
    start = matrix(0L, n + 1L, m),          # 0 keeps unreached cells out
    steps = steps, n = n, m = m, k = ncol(series), K = nrow(steps),
    weights = weights, window = window, ends = integer(m),
    NAOK = TRUE, PACKAGE = "Zembrik")
  r$ends <- leading_nonzero(r$ends)
  r[c("cost", "direction", "start", "ends")]
}

fortran_computecost <- function(cost, steps) {
  r <- .Fortran("computecost",
    cost = cost,
    direction = matrix(0L, nrow(cost), ncol(cost)),
    start = matrix(0L, nrow(cost), ncol(cost)),
    steps = steps, nr = nrow(cost), nc = ncol(cost), K = nrow(steps),
    NAOK = TRUE, PACKAGE = "Zembrik")
  r[c("cost", "direction", "start")]
}

fortran_tracepath <- function(direction, steps, ends, bound) {
  r <- .Fortran("tracepath",
    direction = direction, steps = steps, ends = ends,
    rows = integer(bound), columns = integer(bound),
    path_ends = integer(length(ends) + 1L),
    N = nrow(direction), unused = 0L, K = nrow(steps), E = length(ends),
    L = bound, NAOK = TRUE, PACKAGE = "Zembrik")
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

leading_nonzero <- function(x) {
  zero <- which(x == 0L)
  if (length(zero) == 0L) x else x[seq_len(zero[1L] - 1L)]
}
