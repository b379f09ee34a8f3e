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
  # Every match end of the last row that pairs more than one observation.
  expect_identical(x$matches$match, seq_len(nrow(x$matches)))
})

test_that("the time window forbids distant pairs", {
  x <- align_pattern(small_pattern(), small_series(), window = TRUE, midpoint = 30, keep = TRUE)
  expect_true(any(x$direction == -1L))
  expect_true(all(x$start[x$direction == -1L] == 0L))
  expect_s3_class(x, "zembrik_alignment")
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
