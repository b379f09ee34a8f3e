test_that("step patterns print as their recursion and carry the dtw layout", {
  expect_snapshot({
    step_pattern()
    symmetric1
    step_pattern(diagonal = 3, horizontal = 0, vertical = 2)
  })
  expect_identical(unclass(symmetric2), unclass(step_pattern()))
  expect_identical(unname(unclass(symmetric1)),
                   matrix(c(1L, 1L, 2L, 2L, 3L, 3L, 1L, 0L, 0L, 0L, 1L, 0L,
                            1L, 0L, 1L, 0L, 0L, 0L, -1L, 1L, -1L, 1L, -1L, 1L), 6))
  # Opening rows may be followed by several rows at the cell itself, and a
  # fourth step pattern may jump further.
  wide <- as_step_pattern(rbind(c(1, 1, 1, -1), c(1, 0, 0, 1), c(1, 0, 0, 1),
                                c(2, 0, 1, -1), c(2, 0, 0, 1), c(3, 1, 0, -1),
                                c(4, 1, 2, -1), c(4, 0, 0, 3)))
  expect_s3_class(wide, "zembrik_step_pattern")
  expect_snapshot(wide)
})

test_that("step-pattern matrices that break a rule are refused, saying which", {
  six <- unclass(step_pattern())
  bad <- list(
    "not a matrix" = quote(as_step_pattern(1:4)),
    "three columns" = quote(as_step_pattern(six[, 1:3])),
    "fraction" = quote(as_step_pattern(replace(six, 2, 1.5))),
    "NA" = quote(as_step_pattern(replace(six, 2, NA))),
    "fractional weight" = quote(as_step_pattern(replace(six, 20, 1.5))),
    "gap in numbers" = quote(as_step_pattern(six[c(1:2, 5:6), ])),
    "number 0" = quote(as_step_pattern(rbind(c(0, 1, 1, -1), six))),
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
