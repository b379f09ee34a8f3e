test_that("a whole-series alignment of local costs matches dtw's", {
  skip_if_not_installed("dtw")
  set.seed(3)
  compared <- 0L
  for (trial in 1:10) {
    local <- matrix(runif(6 * 15), 6, 15)
    x <- align_local_cost(local, steps = symmetric2, open_begin = FALSE, keep = TRUE)
    peer <- dtw::dtw(local, step.pattern = dtw::symmetric2, keep.internals = TRUE)
    expect_identical(x$cost, peer$costMatrix)
    compared <- compared + nrow(x$matches)
    # Each match is dtw's alignment of the pattern with the series up to
    # the match's end.
    for (i in x$matches$match) {
      end <- x$matches$end[i]
      upto <- dtw::dtw(local[, seq_len(end), drop = FALSE], step.pattern = dtw::symmetric2)
      expect_identical(x$matches$distance[i], upto$distance)
      path <- warping_paths(x, i)
      expect_identical(path$pattern, as.integer(upto$index1))
      expect_identical(path$series, as.integer(upto$index2))
    }
  }
  expect_gt(compared, 5L)
})

test_that("an open beginning finds a cheap stretch anywhere", {
  local <- matrix(1, 4, 30)
  local[cbind(1:4, 11:14)] <- 0.01  # a cheap diagonal
  x <- align_local_cost(local, keep = TRUE)
  best <- x$matches[which.min(x$matches$distance), ]
  expect_identical(c(best$start, best$end), c(11L, 14L))
  expect_identical(nrow(x$cost), 5L)  # the zero leading row on top
  expect_identical(warping_paths(x, best$match)$pattern, 1:4)
})

test_that("align_local_cost refuses bad costs, naming them", {
  ok <- matrix(1, 3, 5)
  bad <- list(
    "not a matrix" = quote(align_local_cost(1:5)),
    "one row" = quote(align_local_cost(ok[1, , drop = FALSE])),
    "negative" = quote(align_local_cost(replace(ok, 2, -1))),
    "NA" = quote(align_local_cost(replace(ok, 2, NA))),
    "infinite" = quote(align_local_cost(replace(ok, 2, Inf))),
    "sum too large" = quote(align_local_cost(ok * 2^28)),
    "open_begin NA" = quote(align_local_cost(ok, open_begin = NA)),
    "steps" = quote(align_local_cost(ok, steps = "symmetric2"))
  )
  expect_snapshot(print_errors(bad))
  expect_all_fail_cleanly(bad, "ok")
})

test_that("the scan for match ends finds what the native alignment finds", {
  # The native twdtw writes the match ends of its last row; computecost
  # writes none, so align_local_cost() scans in R. Small integer attributes
  # and a constant time weight make ties of cost within runs; the window
  # makes zero starts, some inside a run, and unsorted dates scatter them.
  runs_with_tied_ends <- function(start, cost) {
    columns <- which(start != 0L)
    run <- cumsum(c(TRUE, diff(start[columns]) != 0L))
    sum(tapply(cost[columns], run, function(v) sum(v == min(v)) > 1L))
  }
  set.seed(1)
  steps <- list(Zembrik:::check_step_pattern(symmetric1, "test", "steps"),
                Zembrik:::check_step_pattern(symmetric2, "test", "steps"), six_element_steps)
  seen <- c(ties = 0, zeros = 0, zeros_in_runs = 0, ends = 0)
  for (trial in 1:40) {
    n <- sample(2:4, 1)
    m <- sample(20:80, 1)
    days <- sample(1:366, m)
    series <- cbind(if (trial %% 2 == 1L) sort(days) else days, matrix(sample(0:2, 2 * m, TRUE), m))
    pattern <- cbind(sort(sample(1:366, n)), matrix(sample(0:2, 2 * n, TRUE), n))
    storage.mode(series) <- storage.mode(pattern) <- "double"
    window <- as.integer(trial %% 3 != 0L)
    r <- Zembrik:::fortran_twdtw(series, pattern, steps[[trial %/% 3L %% 3L + 1L]], c(0, 60), window)
    start <- r$start[n + 1L, ]
    cost <- r$cost[n + 1L, ]
    expect_identical(Zembrik:::scan_match_ends(start, cost), r$ends, info = trial)
    nonzero <- which(start != 0L)
    seen <- seen + c(runs_with_tied_ends(start, cost), sum(start == 0L),
                     sum(diff(start[nonzero]) == 0L & diff(nonzero) > 1L), length(r$ends))
  }
  expect_true(all(seen > 0), info = paste(names(seen), seen, collapse = ", "))
})
