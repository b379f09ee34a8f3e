class_colors <- Zembrik:::class_colors

test_that("a class's colour comes from its name, the same whatever other classes are present", {
  # The hash is FNV-1a: its published values, on every machine.
  expect_identical(Zembrik:::name_hash(c("", "a", "foobar", "\u00e9t\u00e9")),
                   c(2166136261, 3826002220, 3214735720, 4290086935))
  # Pinned colours of the example's classes: they must not move between
  # machines, locales or versions of R.
  expect_identical(class_colors(NULL, c("soybean", "maize", "cotton"), "f"),
                   c(soybean = "#0072B2", maize = "#AA4499", cotton = "#8C564B"))
  # Names that hash to distinct slots keep their colours in any company.
  crops <- c("soybean", "maize", "cotton", "rice", "fallow", "pasture")
  expect_false(anyDuplicated(Zembrik:::name_hash(crops) %% 12) > 0L)
  full <- class_colors(NULL, crops, "f")
  expect_false(anyDuplicated(full) > 0L)
  subsets <- list(c("maize", "cotton"), c("cotton", "maize"), "rice", c("fallow", "soybean", "pasture"), crops[6:1])
  for (classes in subsets) {
    expect_identical(class_colors(NULL, classes, "f"), full[classes], info = paste(classes, collapse = ", "))
  }
})

test_that("classes that hash to one colour get distinct ones, the later name moving", {
  # "forest", "water" and "sugarcane" share a slot with "soybean".
  home <- Zembrik:::name_hash(c("soybean", "forest", "water", "sugarcane")) %% 12
  expect_length(unique(home), 1L)
  both <- class_colors(NULL, c("soybean", "forest"), "f")
  expect_false(anyDuplicated(both) > 0L)
  # "forest" sorts first and keeps the shared colour; "soybean" moves.
  expect_identical(both[["forest"]], class_colors(NULL, "forest", "f")[["forest"]])
  expect_identical(class_colors(NULL, "soybean", "f")[["soybean"]], class_colors(NULL, "forest", "f")[["forest"]])
  # Many classes: all distinct up to 24, lighter ones past 12; more repeat
  # colours but still get one each.
  many <- sprintf("class %02d", 1:24)
  colours <- class_colors(NULL, many, "f")
  expect_false(anyDuplicated(colours) > 0L)
  expect_true(all(Zembrik:::is_colour(colours)))
  expect_length(class_colors(NULL, sprintf("class %02d", 1:30), "f"), 30L)
})

test_that("the caller's colours replace those of the classes they name", {
  classes <- c("soybean", "maize", "cotton")
  own <- class_colors(NULL, classes, "f")
  cases <- list(
    # colours, the result for maps (class_colors()) and for plots
    # (class_colours()), NULL for an error.
    "one named" = list(c(maize = "gold"), replace(own, "maize", "gold"), replace(own, "maize", "gold")),
    "all named, any order" = list(c(cotton = "white", soybean = "navy", maize = "red"),
                                  c(soybean = "navy", maize = "red", cotton = "white"),
                                  c(soybean = "navy", maize = "red", cotton = "white")),
    "a name of another class" = list(c(rice = "red", maize = "gold"), NULL, replace(own, "maize", "gold")),
    "in order" = list(c("red", "gold", "navy"), NULL, c(soybean = "red", maize = "gold", cotton = "navy")),
    "in order, too few" = list(c("red", "gold"), NULL, NULL),
    "not a colour" = list(c(maize = "reddish"), NULL, NULL),
    "a name twice" = list(c(maize = "red", maize = "gold"), NULL, NULL),
    "not text" = list(list(maize = "red"), NULL, NULL))
  for (name in names(cases)) {
    for (plots in c(FALSE, TRUE)) {
      want <- cases[[name]][[2L + plots]]
      call <- if (plots) quote(Zembrik:::class_colours(cases[[name]][[1L]], classes, "f"))
              else quote(class_colors(cases[[name]][[1L]], classes, "f"))
      if (is.null(want)) {
        expect_error(eval(call), class = "zembrik_error_argument", info = name)
      } else {
        expect_identical(eval(call), want, info = name)
      }
    }
  }
  expect_snapshot({
    print_errors(list(
      "map" = quote(class_colors(c(rice = "red"), classes, "classify_map")),
      "plot" = quote(Zembrik:::class_colours(c("red", "gold"), classes, "plot"))))
  })
})
