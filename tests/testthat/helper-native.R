# Direct calls of the registered routines, each with every output allocated
# here and pre-filled the way the R interface fills it.

six_element_steps <- matrix(
  c(1L, 1L, 1L, -1L,
    1L, 0L, 0L,  2L,
    2L, 0L, 1L, -1L,
    2L, 0L, 0L,  1L,
    3L, 1L, 0L, -1L,
    3L, 0L, 0L,  1L),
  ncol = 4, byrow = TRUE)

native_twdtw <- function(series, pattern, steps = six_element_steps,
                         weights = c(0.1, 50), window = 0L, leading = 0) {
  n <- nrow(pattern)
  m <- nrow(series)
  cost <- matrix(0, n + 1L, m)
  cost[1L, ] <- leading
  r <- .Fortran("twdtw",
    series = series, pattern = pattern, cost = cost,
    direction = matrix(0L, n + 1L, m), start = matrix(0L, n + 1L, m),
    steps = steps, n = n, m = m, k = ncol(series), K = nrow(steps),
    weights = as.double(weights), window = as.integer(window),
    ends = integer(m), NAOK = TRUE, PACKAGE = "Zembrik")
  r$ends <- r$ends[seq_len(sum(cumprod(r$ends != 0L)))]
  r
}

native_computecost <- function(local, steps = six_element_steps) {
  .Fortran("computecost",
    cost = local, direction = matrix(0L, nrow(local), ncol(local)),
    start = matrix(0L, nrow(local), ncol(local)), steps = steps,
    nr = nrow(local), nc = ncol(local), K = nrow(steps),
    NAOK = TRUE, PACKAGE = "Zembrik")
}

native_tracepath <- function(direction, steps, ends, bound) {
  .Fortran("tracepath",
    direction = direction, steps = steps, ends = as.integer(ends),
    rows = integer(bound), columns = integer(bound),
    path_ends = rep(-1L, length(ends) + 1L), N = nrow(direction),
    unused = 0L, K = nrow(steps), E = length(ends), L = as.integer(bound),
    NAOK = TRUE, PACKAGE = "Zembrik")
}
