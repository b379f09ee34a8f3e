# The CRAN dtw package accumulates a local-cost matrix through the same kind
# of step-pattern table; on the same matrix the two must agree exactly.

test_that("cumulative costs and warping paths agree with dtw", {
  skip_if_not_installed("dtw")
  set.seed(42)
  patterns <- list(symmetric1 = dtw::symmetric1, symmetric2 = dtw::symmetric2)
  for (name in names(patterns)) {
    steps <- unclass(patterns[[name]])
    steps <- matrix(as.integer(steps), ncol = 4)
    for (trial in 1:25) {
      nr <- sample(2:12, 1)
      nc <- sample(2:30, 1)
      local <- matrix(runif(nr * nc), nr, nc)
      if (trial %% 5 == 0) local[] <- sample(0:3, nr * nc, replace = TRUE)  # ties
      peer <- dtw::dtw(local, step.pattern = patterns[[name]], keep.internals = TRUE)
      ours <- native_computecost(local, steps)
      expect_identical(ours$cost, peer$costMatrix, info = paste(name, trial))

      p <- native_tracepath(ours$direction, steps, nc, nr + nc + 1L)
      walked <- seq_len(p$path_ends[2])
      # dtw's path runs from (1, 1); ours from the last cell back to row 1.
      first_row_one <- max(which(peer$index1 == 1))
      tail <- seq(first_row_one, length(peer$index1))
      expect_identical(rev(p$rows[walked]), as.integer(peer$index1[tail]), info = paste(name, trial))
      expect_identical(rev(p$columns[walked]), as.integer(peer$index2[tail]), info = paste(name, trial))
    }
  }
})
