test_that("the five routines answer to their registered names, NaN allowed", {
  folded <- .Fortran("g", x = c(-10, 183, 183.5, 366, 1000, NaN, Inf),
                     7L, 1L, 366, NAOK = TRUE, PACKAGE = "Zembrik")$x
  expect_identical(folded, c(-10, 183, 182.5, 0, 634, NaN, Inf))

  # Pattern dates 10, 20 (values 1, 3) against series dates 10, 20, 30
  # (values 1, 3, 0); zero steepness makes every time weight 0.5.
  series <- cbind(c(10, 20, 30), c(1, 3, 0))
  pattern <- cbind(c(10, 20), c(1, 3))
  r <- native_twdtw(series, pattern, weights = c(0, 50))
  expect_identical(r$cost, matrix(c(0, 0.5, 3, 0, 2.5, 1.5, 0, 1.5, 5), 3))
  expect_identical(r$direction, matrix(c(0L, 3L, 3L, 2L, 3L, 1L, 2L, 3L, 2L), 3))
  expect_identical(r$start, matrix(c(1L, 1L, 1L, 2L, 2L, 1L, 3L, 3L, 1L), 3))
  expect_identical(r$ends, 2L)

  p <- native_tracepath(r$direction, six_element_steps, r$ends, 10L)
  expect_identical(p$path_ends, c(0L, 3L))
  expect_identical(p$rows[1:3], c(3L, 2L, 1L))
  expect_identical(p$columns[1:3], c(2L, 1L, 1L))

  cc <- native_computecost(matrix(c(1, 3, 2, 4), 2))
  expect_identical(cc$cost, matrix(c(1, 4, 3, 7), 2))
  expect_identical(cc$start, matrix(c(1L, 1L, 2L, 2L), 2))

  b <- .Fortran("bestmatches",
    spans = matrix(c(0L, 4L, 10L, 2L, 6L, 16L, 20L, 9L), 4),
    cells = matrix(Inf, 2, 2), distances = c(3, 2, 1, 2),
    breaks = c(0L, 10L, 20L), classes = c(2L, 1L, 2L, 1L),
    results = matrix(0L, 2, 3), best = c(NA_real_, NA_real_),
    tags = c(11L, 12L, 13L, 14L), N = 4L, NB = 3L, unused = 0L,
    threshold = 0.5, NAOK = TRUE, PACKAGE = "Zembrik")
  expect_identical(b$cells, matrix(c(2, 2, 3, 1), 2))
  expect_identical(b$results, matrix(c(1L, 2L, 2L, 3L, 12L, 13L), 2))
  expect_identical(b$best, c(2, 1))
})

test_that("NaN attributes flow through the local cost and cut paths", {
  series <- cbind(c(10, 20, 30), c(1, NaN, 0))
  pattern <- cbind(c(10, 20), c(1, 3))
  r <- native_twdtw(series, pattern, weights = c(0, 50))
  expect_true(all(is.nan(r$cost[2:3, 2])))
  expect_identical(r$start[2:3, 2], c(0L, 0L))
})

test_that("the local cost and the single fold are out of R's reach", {
  for (name in c("distance_", "distance", "ellapsed_", "ellapsed")) {
    expect_error(.Fortran(name, 1, PACKAGE = "Zembrik"), "not available")
  }
})

test_that("a native call that does not run is an error, not an alignment without matches", {
  series <- cbind(c(10, 20, 30), c(1, 3, 0))
  pattern <- cbind(c(10, 20), c(1, 3))
  local <- matrix(c(1, 3, 2, 4), 2)
  direction <- native_twdtw(series, pattern, weights = c(0, 50))$direction
  # Matrices that only a caller skipping the R checks could pass: the
  # routines refuse them and write nothing.
  refused <- list(
    "number beyond K" = replace(six_element_steps, 6, 7L),
    "negative offset" = replace(six_element_steps, 15, -1L)
  )
  calls <- list()
  for (name in names(refused)) {
    steps <- refused[[name]]
    calls[[paste("twdtw,", name)]] <-
      bquote(Zembrik:::fortran_twdtw(series, pattern, .(steps), c(0, 50), 0L))
    calls[[paste("computecost,", name)]] <-
      bquote(Zembrik:::fortran_computecost(local, .(steps)))
    calls[[paste("tracepath,", name)]] <-
      bquote(Zembrik:::fortran_tracepath(direction, .(steps), 2L, 10L))
  }
  calls[["named function"]] <- bquote(Zembrik:::fortran_computecost(
    local, .(refused[[1]]), fn = "align_local_cost"))
  # The boundary's own guard: a matrix of another shape is never passed on.
  calls[["600 x 2 matrix"]] <- quote(Zembrik:::fortran_tracepath(
    direction, matrix(1L, 600, 2), 2L, 10L))
  expect_snapshot(print_errors(calls))
  expect_all_fail_cleanly(calls, c("series", "pattern", "local", "direction"))

  # The same calls with a valid matrix run, and write the cells checked.
  r <- Zembrik:::fortran_twdtw(series, pattern, six_element_steps, c(0, 50), 0L)
  expect_identical(r$ends, 2L)
  expect_identical(Zembrik:::fortran_computecost(local, six_element_steps)$start[1, 1], 1L)
  p <- Zembrik:::fortran_tracepath(r$direction, six_element_steps, r$ends, 10L)
  expect_identical(p$path_ends, c(0L, 3L))
  # Doubles are handed over as the integers the routines read.
  expect_identical(Zembrik:::fortran_twdtw(series, pattern, six_element_steps + 0,
                                           c(0, 50), 0L), r)
})

test_that("one set of initial matrices starts many alignments, each as from matrices of its own", {
  # The routine works on copies of its arguments: the caller's initial
  # matrices stay as they were, so that the next call starts from them too.
  set.seed(11)
  m <- 40
  series <- cbind(cumsum(sample(5:20, m, replace = TRUE)), stats::runif(m), stats::runif(m))
  series[c(7, 8, 9), 2:3] <- Inf                     # a separator: no path through it
  series[21, 2] <- NaN
  leading <- ifelse(seq_len(m) %in% c(7, 8, 9), Inf, 0)
  initial <- Zembrik:::native_initial(4L, m, leading)
  kept <- initial
  for (i in 1:6) {
    pattern <- cbind(cumsum(sample(10:30, 4)), stats::runif(4), stats::runif(4))
    weights <- c(sample(c(0, 0.1, 0.5), 1), sample(c(20, 50), 1))
    window <- sample(0:1, 1)
    shared <- Zembrik:::fortran_twdtw(series, pattern, six_element_steps, weights, window,
                                      initial = initial)
    own <- native_twdtw(series, pattern, weights = weights, window = window, leading = leading)
    expect_identical(shared, own[c("cost", "direction", "start", "ends")], info = i)
    expect_identical(initial, kept, info = i)
  }
})
