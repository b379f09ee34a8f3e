test_that("fold_cycle folds once, keeps shape and leaves its input alone", {
  x <- c(-10, 0, 183, 183.5, 200, 366, 400, 1000, NA, Inf)
  expect_identical(fold_cycle(x), c(-10, 0, 183, 182.5, 166, 0, 34, 634, NA, Inf))
  m <- matrix(c(100, 300, 200, 50), 2, dimnames = list(c("a", "b"), c("u", "v")))
  named <- c(a = 300, b = 10)
  # Serialized before the calls: a copy kept as an R object would share its
  # memory with `m` and change with it.
  before <- lapply(list(x, m, named), serialize, connection = NULL)
  folded <- fold_cycle(m, cycle = 365)
  expect_identical(dimnames(folded), dimnames(m))
  expect_identical(unname(folded), matrix(c(100, 65, 165, 50), 2))
  expect_identical(fold_cycle(named), c(a = 66, b = 10))
  expect_identical(lapply(list(x, m, named), serialize, connection = NULL), before)
  expect_identical(fold_cycle(1:3 * 100L), c(100, 166, 66))
  expect_identical(fold_cycle(numeric(0)), numeric(0))
  bad <- list(
    "text" = quote(fold_cycle("1")),
    "cycle 0" = quote(fold_cycle(1, cycle = 0)),
    "cycle NA" = quote(fold_cycle(1, cycle = NA_real_)),
    "cycle two" = quote(fold_cycle(1, cycle = c(1, 2)))
  )
  expect_snapshot(print_errors(bad))
})

test_that("fold_cycle is the plain rule on random values and cycles", {
  # Above half a cycle, the distance from one whole cycle; else as it is.
  set.seed(8)
  for (trial in 1:20) {
    cycle <- runif(1, 0.5, 400)
    x <- matrix(runif(12, -cycle, 3 * cycle), 3)
    x[sample(12, 2)] <- c(cycle / 2, NA)
    expect_identical(fold_cycle(x, cycle), ifelse(x > cycle / 2, abs(cycle - x), x), info = trial)
  }
})
