test_that("a positive steepness makes the cost grow with the elapsed days", {
  pattern <- cbind(c(10, 26), c(0.5, 0.5))
  at <- function(days) {
    x <- suppressWarnings(align_pattern(pattern, cbind(c(10, 26) + days, c(0.5, 0.5)), steepness = 0.1,
                       midpoint = 50, keep = TRUE))
    x$cost[2, 1]  # the local cost of the first pair, equal attributes
  }
  expect_lt(at(0), 0.5)
  expect_gt(at(100), 0.5)
  expect_equal(at(50), 0.5)
})

test_that("the pattern finds its season in every year, dates by day of year", {
  x <- align_pattern(small_pattern(), small_series(), label = "bump")
  best <- x$matches[x$matches$distance < 1, ]
  expect_equal(nrow(best), 2L)
  expect_equal(format(best$start_date, "%Y"), c("2015", "2016"))
  # The same pattern written in another year matches the same way.
  shifted <- small_pattern()
  shifted$date <- as.Date(sub("^2000", "2012", format(shifted$date)))
  expect_identical(align_pattern(shifted, small_series(), label = "bump")$matches, x$matches)
})

test_that("data frames and day-number matrices give the same alignment", {
  p <- small_pattern()
  s <- small_series()
  as_matrix <- function(d) cbind(day = as.numeric(d$date), ndvi = d$ndvi, evi = d$evi)
  a <- align_pattern(p, s)
  b <- align_pattern(as_matrix(p), as_matrix(s))
  expect_identical(b$matches$distance, a$matches$distance)
  expect_identical(b$matches$start_date, as.numeric(a$matches$start_date))
  expect_identical(b$paths, a$paths)
})

test_that("attributes are matched by name and extra columns ignored", {
  s <- small_series()
  reordered <- data.frame(evi = s$evi, other = 1, date = s$date, ndvi = s$ndvi)
  expect_identical(align_pattern(small_pattern(), reordered)$matches,
                   align_pattern(small_pattern(), s)$matches)
})

test_that("clouded observations are left out and positions mapped back", {
  s <- small_series()
  clouded <- c(3, 7, 8, 20)
  s$ndvi[clouded] <- NA
  x <- align_pattern(small_pattern(), s, keep = TRUE)
  y <- align_pattern(small_pattern(), s[-clouded, ], keep = TRUE)
  kept <- setdiff(seq_len(nrow(s)), clouded)
  expect_identical(x$matches$start, kept[y$matches$start])
  expect_identical(x$matches$end, kept[y$matches$end])
  expect_identical(x$matches$distance, y$matches$distance)
  expect_false(any(x$paths$series %in% clouded))
  expect_identical(x$cost, y$cost)
})

test_that("starts come from the traced path and degenerate matches are dropped", {
  x <- align_pattern(small_pattern(), small_series(), keep = TRUE)
  n <- nrow(small_pattern())
  for (i in x$matches$match) {
    path <- warping_paths(x, i)
    expect_identical(path$pattern[1], 1L)
    expect_identical(path$pattern[nrow(path)], n)
    expect_identical(path$series[1], x$matches$start[i])
    expect_identical(path$series[nrow(path)], x$matches$end[i])
    expect_true(all(diff(path$series) >= 0) && all(diff(path$pattern) >= 0))
    expect_identical(x$matches$distance[i], x$cost[n + 1, x$matches$end[i]])
  }
  expect_true(all(x$matches$start < x$matches$end))
  # The matches are the runs of equal starts in the last row, each ending at
  # its cheapest column (the first of equal costs), less the runs whose path
  # begins where it ends: found here by a plain scan of the kept matrices.
  starts <- x$start[n + 1, ]
  costs <- x$cost[n + 1, ]
  columns <- which(starts != 0L)
  run <- cumsum(c(TRUE, diff(starts[columns]) != 0L))
  ends <- unname(vapply(split(columns, run), function(j) j[which.min(costs[j])], integer(1)))
  real <- ends[starts[ends] < ends]
  expect_gt(length(ends), length(real))  # degenerate runs were there to drop
  expect_identical(x$matches$end, x$observed[real])
  expect_identical(x$matches$start, x$observed[starts[real]])
  expect_identical(x$matches$distance, costs[real])
})

test_that("the time window forbids distant pairs", {
  # Random series over two years, clouded, against random patterns; a small
  # steepness lets paths pair distant dates wherever the window allows.
  set.seed(17)
  masks <- 0L
  traced <- 0L
  crossed <- 0L
  for (trial in 1:20) {
    n <- sample(3:5, 1)
    m <- sample(30:60, 1)
    midpoint <- sample(20:60, 1)
    p <- cbind(day = sort(sample(16000 + 0:120, n)), a = runif(n), b = runif(n))
    s <- cbind(day = sample(16000 + 0:730, m), a = runif(m), b = runif(m))
    s[sample(m, 3), "b"] <- NA  # clouds
    # Where the window leaves no room, every match is degenerate (and a
    # warning says so); the masks are checked all the same.
    x <- suppressWarnings(align_pattern(p, s, steps = symmetric1, steepness = 0.01,
                                        midpoint = midpoint, window = TRUE, keep = TRUE))
    # Cost columns are the observed rows in time order.
    observed_days <- s[x$observed, "day"]
    expect_false(is.unsorted(observed_days), info = trial)
    # Masked are exactly the inner cells whose folded days of year lie more
    # than `midpoint` apart; column 1 sums down the pattern unmasked.
    apart <- fold_cycle(abs(outer(day_of_year(p[, "day"]), day_of_year(observed_days), "-")))
    masked <- x$direction[-1L, , drop = FALSE] == -1L
    expect_identical(masked[, -1L], apart[, -1L] > midpoint, info = trial)
    expect_false(any(masked[, 1L]), info = trial)
    masks <- masks + sum(masked)
    expect_true(all(x$start[-1L, ][masked] == 0L), info = trial)
    expect_true(all(x$cost[-1L, ][masked] > 3.4e38), info = trial)
    # No warping path crosses a masked cell: path cell (pattern p, series
    # row r) is cost cell (p + 1, position of r among the observed rows).
    cells <- cbind(x$paths$pattern + 1L, match(x$paths$series, x$observed))
    expect_false(anyNA(cells), info = trial)
    expect_true(all(x$direction[cells] != -1L), info = trial)
    expect_true(all(x$cost[cells] < 3.4e38), info = trial)
    # Without the window, paths do take such pairs.
    open <- align_pattern(p, s, steps = symmetric1, steepness = 0.01, midpoint = midpoint, keep = TRUE)
    expect_false(any(open$direction == -1L), info = trial)
    open_cells <- cbind(open$paths$pattern, match(open$paths$series, open$observed))
    traced <- traced + nrow(x$paths)
    crossed <- crossed + sum(apart[open_cells] > midpoint & open_cells[, 2L] > 1L)
  }
  expect_gt(masks, 0L)
  expect_gt(traced, 100L)
  expect_gt(crossed, 0L)
})

test_that("alignments print and summarise", {
  x <- align_pattern(small_pattern(), small_series(), label = "bump")
  expect_snapshot({
    x
    summary(x)
  })
})

test_that("warping_paths returns chosen matches and refuses unknown ones", {
  x <- align_pattern(small_pattern(), small_series())
  expect_identical(unique(warping_paths(x, c(2, 1))$match), c(1L, 2L))
  expect_identical(warping_paths(x), x$paths)
  expect_snapshot(error = TRUE, warping_paths(x, 99))
  expect_snapshot(error = TRUE, warping_paths(x, ranks = 0))
})

test_that("align_pattern refuses bad arguments, naming them, changing nothing", {
  p <- small_pattern()
  s <- small_series()
  p_na <- p
  p_na$ndvi[2] <- NA
  no_date <- s[c("ndvi", "evi")]
  bad <- list(
    "pattern a vector" = quote(align_pattern(1:4, s)),
    "series a list" = quote(align_pattern(p, list(1))),
    "no Date column" = quote(align_pattern(p, no_date)),
    "two Date columns" = quote(align_pattern(p, cbind(s, d2 = s$date))),
    "matrix of one column" = quote(align_pattern(p, matrix(1:3))),
    "missing attribute" = quote(align_pattern(p, s["date"])),
    "attribute not in series" = quote(align_pattern(cbind(p, lai = 1), s)),
    "NA in pattern" = quote(align_pattern(p_na, s)),
    "one-row pattern" = quote(align_pattern(p[1, ], s)),
    "NA date" = quote(align_pattern(p, replace(s, "date", list(replace(s$date, 3, NA))))),
    "dates repeated" = quote(align_pattern(p, s[c(1, 1, 2:10), ])),
    "infinite value" = quote(align_pattern(p, replace(s, "ndvi", list(replace(s$ndvi, 2, Inf))))),
    "all clouded" = quote(align_pattern(p, replace(s, "ndvi", list(NA_real_)))),
    "steepness negative" = quote(align_pattern(p, s, steepness = -1)),
    "steepness NA" = quote(align_pattern(p, s, steepness = NA_real_)),
    "midpoint text" = quote(align_pattern(p, s, midpoint = "50")),
    "window NA" = quote(align_pattern(p, s, window = NA)),
    "keep 1" = quote(align_pattern(p, s, keep = 1)),
    "label empty" = quote(align_pattern(p, s, label = "")),
    "steps bad" = quote(align_pattern(p, s, steps = matrix(1, 2, 4)))
  )
  expect_snapshot(print_errors(bad))
  expect_all_fail_cleanly(bad, c("p", "s"))
})
