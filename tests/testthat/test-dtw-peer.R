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

# Both packages export symmetric1 and symmetric2, and the one attached last
# masks the other: each package's objects must work in the other.

test_that("this package's step patterns are dtw step patterns", {
  skip_if_not_installed("dtw")
  expect_identical(unclass(Zembrik::symmetric1), unclass(dtw::symmetric1))
  expect_identical(unclass(Zembrik::symmetric2), unclass(dtw::symmetric2))
  expect_s3_class(Zembrik::symmetric2, "stepPattern")
  expect_s3_class(as_step_pattern(dtw::symmetric2), "zembrik_step_pattern")
  expect_identical(as_step_pattern(dtw::symmetric2), Zembrik::symmetric2)
  expect_identical(as_step_pattern(dtw::symmetric1), Zembrik::symmetric1)
  # dtw's step patterns that this package's rules exclude stay refused.
  expect_error(as_step_pattern(dtw::asymmetric), "step pattern")
  expect_error(as_step_pattern(dtw::typeIIa), "step pattern 3")
})

test_that("dtw aligns with this package's step patterns exactly as with its own", {
  skip_if_not_installed("dtw")
  set.seed(7)
  pairs <- list(
    list(Zembrik::symmetric1, dtw::symmetric1, FALSE),
    list(Zembrik::symmetric2, dtw::symmetric2, FALSE),
    list(Zembrik::symmetric2, dtw::symmetric2, TRUE)    # open end: needs "N+M"
  )
  for (trial in 1:8) {
    x <- cumsum(rnorm(sample(3:15, 1)))
    y <- cumsum(rnorm(sample(3:25, 1)))
    for (k in seq_along(pairs)) {
      info <- paste(trial, k)
      ours <- dtw::dtw(x, y, step.pattern = pairs[[k]][[1]], open.end = pairs[[k]][[3]],
                       keep.internals = TRUE)
      theirs <- dtw::dtw(x, y, step.pattern = pairs[[k]][[2]], open.end = pairs[[k]][[3]],
                         keep.internals = TRUE)
      for (field in c("distance", "normalizedDistance", "index1", "index2", "costMatrix")) {
        expect_identical(ours[[field]], theirs[[field]], info = paste(info, field))
      }
      # Everything else too, but the call and the step pattern given.
      same <- setdiff(names(theirs), c("call", "stepPattern"))
      expect_identical(ours[same], theirs[same], info = info)
    }
  }
})

test_that("the normalization hints are the total weight of every dtw path", {
  skip_if_not_installed("dtw")
  # With a local cost of 1 everywhere, a path costs the sum of its weights.
  ones <- matrix(1, 5, 9)
  hinted <- list(list(step_pattern(2, 1, 1), 5 + 9 - 1),
                 list(step_pattern(1, 0, 1), 5),
                 list(step_pattern(1, 1, 0), 9))
  for (h in hinted) {
    steps <- h[[1]]
    r <- dtw::dtw(ones, step.pattern = steps)
    expect_identical(r$distance, h[[2]], info = attr(steps, "norm"))
  }
  # Open begin and end take "N": every match ends within the series.
  r <- dtw::dtw(c(0, 1, 0), c(5, 5, 0, 1, 0, 5), step.pattern = step_pattern(1, 0, 1),
                open.begin = TRUE, open.end = TRUE)
  expect_identical(c(r$distance, range(r$index2)), c(0, 3, 5))
})

test_that("this package takes dtw's step patterns as its own", {
  skip_if_not_installed("dtw")
  set.seed(11)
  local <- matrix(runif(5 * 30), 5)
  p <- small_pattern()
  s <- small_series()
  for (name in c("symmetric1", "symmetric2")) {
    ours <- get(name, asNamespace("Zembrik"))
    theirs <- get(name, asNamespace("dtw"))
    expect_identical(align_local_cost(local, steps = theirs, keep = TRUE),
                     align_local_cost(local, steps = ours, keep = TRUE), info = name)
    expect_identical(align_pattern(p, s, steps = theirs),
                     align_pattern(p, s, steps = ours), info = name)
  }
})

test_that("dtw's print, plot and t() methods take this package's step patterns", {
  skip_if_not_installed("dtw")
  requireNamespace("dtw", quietly = TRUE)
  print_dtw <- utils::getS3method("print", "stepPattern")
  for (name in c("symmetric1", "symmetric2")) {
    ours <- get(name, asNamespace("Zembrik"))
    expect_identical(utils::capture.output(print_dtw(ours)),
                     utils::capture.output(print(get(name, asNamespace("dtw")))), info = name)
    # print() itself stays this package's: the recursion.
    expect_identical(utils::capture.output(print(ours)), format(ours))
  }
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_silent(plot(Zembrik::symmetric2))
  expect_silent(utils::getS3method("plot", "stepPattern")(step_pattern(3, 0, 2)))
  # dtw's transpose swaps steps 2 and 3: a step pattern for dtw, but not one
  # whose step pattern 3 moves a row.
  swapped <- t(Zembrik::symmetric2)
  expect_identical(unclass(swapped)[, 2:3], unclass(Zembrik::symmetric2)[, 3:2])
  expect_error(align_local_cost(matrix(1, 3, 4), steps = swapped), "step pattern 3")
})

test_that("whichever package is attached last, its symmetric2 works in both", {
  skip_if_not_installed("dtw")
  # The script below loads the package from a library: that must be the
  # copy under test.
  installed <- find.package("Zembrik", lib.loc = .libPaths(), quiet = TRUE)
  skip_if(length(installed) == 0L ||
            normalizePath(installed[1L]) != normalizePath(getNamespaceInfo("Zembrik", "path")),
          "Zembrik under test is not the installed copy")
  x <- c(0, 1, 3, 2, 1)
  y <- c(0, 0, 2, 3, 2, 1, 0)
  local <- abs(outer(x, y, "-"))
  expected <- c(dtw::dtw(x, y, step.pattern = dtw::symmetric2)$distance,
                align_local_cost(local, steps = Zembrik::symmetric2)$matches$distance)
  for (order in list(c("dtw", "Zembrik"), c("Zembrik", "dtw"))) {
    script <- tempfile(fileext = ".R")
    writeLines(c(
      sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
      sprintf("suppressPackageStartupMessages({library(%s); library(%s)})", order[1], order[2]),
      sprintf("x <- %s; y <- %s", deparse(x), deparse(y)),
      "local <- abs(outer(x, y, '-'))",
      "cat(class(symmetric2)[1], '\\n')",
      "cat(format(c(dtw(x, y, step.pattern = symmetric2)$distance,",
      "             align_local_cost(local, steps = symmetric2)$matches$distance),",
      "           digits = 17), '\\n')"), script)
    out <- system2(file.path(R.home("bin"), "Rscript"), shQuote(script),
                   stdout = TRUE, stderr = TRUE)
    unlink(script)
    masked_by <- if (order[2] == "dtw") "stepPattern" else "zembrik_step_pattern"
    expect_identical(trimws(out[1]), masked_by, info = paste(c(order, out), collapse = " "))
    expect_identical(as.numeric(strsplit(trimws(out[2]), " +")[[1]]), expected,
                     info = paste(c(order, out), collapse = " "))
  }
})
