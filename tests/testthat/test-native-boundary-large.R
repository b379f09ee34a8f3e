# R keeps small vectors in pools of its own, where a read or a write past
# the end of an array lands in a neighbouring vector and no memory checker
# notices. Here every routine gets arrays of more than a megabyte, which R
# takes from malloc one by one, through the exported functions that reach
# it: run under AddressSanitizer or valgrind, an access past either end of
# any of them is reported. Each large result is also held against the same
# work done on a small piece, which a fault at the boundary would change.

# About 150 000 dated observations, one every 3 to 17 days over some 4 000
# years of a yearly curve: the series matrix alone takes 3.6 MB.
large_series <- function(count = 150000L, seed = 42) {
  set.seed(seed)
  day <- cumsum(sample(3:17, count, replace = TRUE))
  season <- sin(2 * pi * day / 366)
  cbind(day = day,
        ndvi = 0.5 + 0.3 * season + stats::rnorm(count, sd = 0.05),
        evi = 0.4 + 0.2 * season + stats::rnorm(count, sd = 0.05))
}

season_pattern <- function() {
  day <- c(0, 40, 80, 120)
  season <- sin(2 * pi * (day + 30) / 366)
  cbind(day = day, ndvi = 0.5 + 0.3 * season, evi = 0.4 + 0.2 * season)
}

# The cost matrix is filled column by column from the left, so the first
# columns of a long alignment are those of the alignment of the series'
# beginning alone; so are the warping paths of the matches that both have.
expect_prefix_alignment <- function(big, small, info) {
  prefix <- seq_len(ncol(small$cost))
  for (name in c("cost", "direction", "start")) {
    expect_identical(big[[name]][, prefix], small[[name]], info = paste(info, name))
  }
  key <- function(x) paste(x$matches$start, x$matches$end)
  shared <- intersect(key(small), key(big))
  expect_gt(length(shared), 10L)
  path_of <- function(x, k) {
    p <- x$paths[x$paths$match == x$matches$match[match(k, key(x))], c("pattern", "series")]
    rownames(p) <- NULL
    p
  }
  for (k in shared) expect_identical(path_of(big, k), path_of(small, k), info = paste(info, k))
}

test_that("twdtw and tracepath on a series of megabytes agree with its beginning alone", {
  series <- large_series()
  pattern <- season_pattern()
  cases <- list(
    list(name = "symmetric2", steps = symmetric2, window = FALSE),
    list(name = "symmetric1, window", steps = symmetric1, window = TRUE))
  for (case in cases) {
    big <- align_pattern(pattern, series, steps = case$steps, window = case$window, keep = TRUE)
    expect_gt(object.size(big$cost), 2^20)
    expect_gt(nrow(big$matches), 1000L)
    small <- align_pattern(pattern, series[1:400, ], steps = case$steps, window = case$window,
                           keep = TRUE)
    expect_prefix_alignment(big, small, case$name)
  }
})

test_that("computecost and tracepath on a cost matrix of megabytes agree with its first columns", {
  set.seed(7)
  cost <- matrix(stats::runif(3 * 60000), 3)
  cost[, seq(5, 60000, by = 9)] <- cost[, seq(5, 60000, by = 9)] / 20
  for (open_begin in c(TRUE, FALSE)) {
    big <- align_local_cost(cost, open_begin = open_begin, keep = TRUE)
    expect_gt(object.size(big$cost), 2^20)
    small <- align_local_cost(cost[, 1:300], open_begin = open_begin, keep = TRUE)
    if (open_begin) {
      expect_prefix_alignment(big, small, "open begin")
    } else {
      # Without a leading row every path begins at cell (1, 1), so only the
      # matrices carry over.
      for (name in c("cost", "direction", "start")) {
        expect_identical(big[[name]][, 1:300], small[[name]], info = name)
      }
    }
  }
})

test_that("g folds a vector of megabytes as it folds its pieces", {
  set.seed(3)
  x <- c(stats::runif(250000, -400, 800), NaN, Inf, -Inf, NA, 183, 183.5, 366, 549)
  pieces <- split(x, ceiling(seq_along(x) / 1000))
  expect_identical(fold_cycle(x), unname(unlist(lapply(pieces, fold_cycle))))
  m <- matrix(x[1:240000], 400)
  expect_identical(fold_cycle(m), matrix(fold_cycle(x[1:240000]), 400))
})

test_that("bestmatches with 20 alignments over 7 000 intervals classifies each as it does alone", {
  # The per-class distances, intervals by alignments, take over a megabyte.
  series <- large_series(10000L)
  pattern <- season_pattern()
  stretched <- function(f) {
    p <- pattern
    p[, "day"] <- p[, "day"] * f
    p
  }
  alignments <- lapply(seq(0.6, 2.5, by = 0.1), function(f) align_pattern(stretched(f), series))
  names(alignments) <- rep(c("short", "mid", "long", "longer"), each = 5)
  days <- series[, "day"]
  breaks <- seq(days[1L], days[length(days)], by = 14)
  big <- classify_intervals(alignments, breaks)
  expect_gt(length(breaks) * length(alignments) * 8, 2^20)
  expect_gt(sum(!is.na(big$intervals$class)), 1000L)
  columns <- c("start_date", "end_date", "class", "distance", "pattern", "match", "reason")
  n <- length(breaks) - 1L
  for (first in c(1L, n %/% 2L, n - 199L)) {
    intervals <- first:(first + 199L)
    small <- classify_intervals(alignments, breaks[c(intervals, first + 200L)])
    expect_identical(big$intervals[intervals, columns],
                     `rownames<-`(small$intervals[, columns], intervals))
    expect_identical(big$distances[intervals, ], small$distances)
  }
})
