test_that("step patterns print as their recursion and carry the dtw layout", {
  expect_snapshot({
    step_pattern()
    symmetric1
    step_pattern(diagonal = 3, horizontal = 0, vertical = 2)
  })
  expect_identical(unclass(symmetric2), unclass(step_pattern()))
  expect_identical(as.vector(symmetric1),
                   c(1, 1, 2, 2, 3, 3, 1, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0,
                     -1, 1, -1, 1, -1, 1))
  expect_identical(dim(symmetric1), c(6L, 4L))
  # Opening rows may be followed by several rows at the cell itself, and a
  # fourth step pattern may jump further.
  wide <- as_step_pattern(rbind(c(1, 1, 1, -1), c(1, 0, 0, 1), c(1, 0, 0, 1),
                                c(2, 0, 1, -1), c(2, 0, 0, 1), c(3, 1, 0, -1),
                                c(4, 1, 2, -1), c(4, 0, 0, 3)))
  expect_s3_class(wide, c("zembrik_step_pattern", "stepPattern"), exact = TRUE)
  expect_snapshot(wide)
  expect_identical(attr(wide, "npat"), 4)
  expect_identical(attr(wide, "norm"), NA)
})

test_that("the normalization hint follows the weights, whatever the object said", {
  hints <- list(
    list(c(2, 1, 1), "N+M"), list(c(1, 0, 1), "N"), list(c(1, 1, 0), "M"),
    list(c(1, 1, 1), NA), list(c(4, 2, 2), NA), list(c(0, 0, 0), NA)
  )
  for (h in hints) {
    steps <- do.call(step_pattern, as.list(h[[1]]))
    expect_identical(attr(steps, "norm"), h[[2]], info = toString(h[[1]]))
    expect_identical(attr(steps, "npat"), 3)
  }
  # An edit leaves the old attributes behind; the checked copy has new ones.
  edited <- symmetric2
  edited[2, 4] <- 3
  expect_identical(attr(edited, "norm"), "N+M")
  expect_identical(attr(as_step_pattern(edited), "norm"), NA)
})

test_that("step-pattern matrices that break a rule are refused, saying which", {
  six <- unclass(step_pattern())
  bad <- list(
    "not a matrix" = quote(as_step_pattern(1:4)),
    "three columns" = quote(as_step_pattern(six[, 1:3])),
    "no rows" = quote(as_step_pattern(six[0, ])),
    "logical" = quote(as_step_pattern(six > 0)),
    "fraction" = quote(as_step_pattern(replace(six, 2, 1.5))),
    "NA" = quote(as_step_pattern(replace(six, 2, NA))),
    "fractional weight" = quote(as_step_pattern(replace(six, 20, 1.5))),
    "infinite weight" = quote(as_step_pattern(replace(six, 20, Inf))),
    "weight beyond integers" = quote(as_step_pattern(replace(six, 20, 2^31))),
    "gap in numbers" = quote(as_step_pattern(six[c(1:2, 5:6), ])),
    "number 0" = quote(as_step_pattern(rbind(c(0, 1, 1, -1), six))),
    "largest number" = quote(as_step_pattern(replace(six, 6, .Machine$integer.max))),
    "last not highest" = quote(as_step_pattern(six[c(5:6, 1:4), ])),
    "negative offset" = quote(as_step_pattern(replace(six, 9, -1))),
    "weight below -1" = quote(as_step_pattern(replace(six, 20, -2))),
    "not opened first" = quote(as_step_pattern(six[c(2, 1, 3:6), ])),
    "two openings" = quote(as_step_pattern(replace(six, 20, -1))),
    "multi-move" = quote(as_step_pattern(replace(six, 8, 1))),
    "opening at the cell" = quote(as_step_pattern(replace(six, 15, 0))),
    "no step pattern 3" = quote(as_step_pattern(six[1:4, ])),
    "3 not vertical" = quote(as_step_pattern(replace(six, 17, 1))),
    "diagonal 1.5" = quote(step_pattern(diagonal = 1.5)),
    "negative weight" = quote(step_pattern(vertical = -1)),
    "weight NA" = quote(step_pattern(horizontal = NA))
  )
  expect_snapshot(print_errors(bad))
  expect_all_fail_cleanly(bad, "six")
})

# Objects that carry the class but were edited, or made by hand: the class
# is no proof of what the native routines would read.
broken_step_patterns <- function() {
  edit <- function(i, value) replace(symmetric2, i, value)
  forged <- function(x) structure(x, class = c("zembrik_step_pattern", "stepPattern"))
  list(
    "weight NA" = edit(20, NA),
    "weight NaN" = edit(20, NaN),
    "weight 1.5" = edit(20, 1.5),
    "weight -3" = edit(20, -3),
    "offset -1" = edit(15, -1),
    "number 4 in the middle" = edit(3, 4),
    "transposed" = t.default(symmetric2),
    "rows dropped" = forged(unclass(symmetric2)[1:4, ]),
    "forged 600 x 2" = forged(matrix(1L, 600, 2)),
    "forged 0 x 4" = forged(matrix(0L, 0, 4)),
    "forged text" = forged(matrix("1", 6, 4)),
    "forged list" = forged(list(1, 2)),
    "forged vector" = forged(c(1, 1, 1, -1))
  )
}

test_that("edited and forged step patterns are checked in full wherever used", {
  broken <- broken_step_patterns()
  cost <- matrix(c(3, 1, 2, 2, 1, 3, 1, 1, 2), 3)
  p <- small_pattern()
  s <- small_series()
  calls <- lapply(broken, function(x) bquote(align_local_cost(cost, steps = .(x))))
  expect_snapshot(print_errors(calls))
  # The same message from every function that takes a step pattern.
  for (name in names(broken)) {
    steps <- broken[[name]]
    message <- tryCatch(align_local_cost(cost, steps = steps), error = conditionMessage)
    for (f in c("align_pattern", "as_step_pattern", "check_step_pattern")) {
      got <- tryCatch(switch(f,
        align_pattern = align_pattern(p, s, steps = steps),
        as_step_pattern = as_step_pattern(steps),
        check_step_pattern = Zembrik:::check_step_pattern(steps, "align_local_cost", "steps")),
        error = conditionMessage)
      expect_identical(sub("^[a-z_]+\\(\\): `[a-z]+`", "", got),
                       sub("^[a-z_]+\\(\\): `[a-z]+`", "", message), info = paste(name, f))
    }
  }
  # t() is base R's, or the dtw package's method once dtw is loaded: refused
  # either way.
  expect_error(align_local_cost(cost, steps = t(symmetric2)), "align_local_cost")
})

test_that("a broken step pattern prints what it holds and which rule it breaks", {
  broken <- broken_step_patterns()
  expect_snapshot({
    broken[["weight 1.5"]]
    broken[["transposed"]]
    broken[["forged list"]]
  })
  for (name in names(broken)) {
    expect_type(format(broken[[name]]), "character")
  }
})

test_that("an edit that keeps to the rules aligns as the pattern it now is", {
  s <- small_series()
  p <- small_pattern()
  set.seed(1)
  local <- matrix(runif(4 * 20), 4)
  heavier <- symmetric2
  heavier[2, 4] <- 3
  as_integers <- symmetric2
  storage.mode(as_integers) <- "integer"
  integers_heavier <- as_integers
  integers_heavier[2, 4] <- 3L
  named <- symmetric2
  colnames(named) <- c("pattern", "row_offset", "column_offset", "weight")
  valid <- list(
    "diagonal weight 3" = list(heavier, step_pattern(3, 1, 1)),
    "integer storage" = list(as_integers, symmetric2),
    "integer storage, weight 3" = list(integers_heavier, step_pattern(3, 1, 1)),
    "column names" = list(named, symmetric2),
    "class dropped" = list(unclass(heavier), step_pattern(3, 1, 1)),
    "horizontal free" = list(replace(symmetric1, 22, 0), step_pattern(1, 0, 1))
  )
  for (name in names(valid)) {
    edited <- valid[[name]][[1]]
    built <- valid[[name]][[2]]
    expect_identical(as_step_pattern(edited), built, info = name)
    native <- Zembrik:::check_step_pattern(edited, "f", "steps")
    expect_identical(attributes(native), list(dim = c(6L, 4L)), info = name)
    expect_identical(native, matrix(as.integer(built), 6), info = name)
    x <- align_pattern(p, s, steps = edited, keep = TRUE)
    expect_identical(x, align_pattern(p, s, steps = built, keep = TRUE), info = name)
    expect_gt(nrow(x$matches), 0L)
    y <- align_local_cost(local, steps = edited)
    expect_identical(y, align_local_cost(local, steps = built), info = name)
    expect_gt(nrow(y$matches), 0L)
  }
  # Weight 3 is a different pattern: the distances must differ from weight 2.
  expect_false(identical(align_pattern(p, s, steps = heavier)$matches$distance,
                         align_pattern(p, s)$matches$distance))
  expect_false(identical(align_local_cost(local, steps = heavier)$matches$distance,
                         align_local_cost(local)$matches$distance))
})
