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
