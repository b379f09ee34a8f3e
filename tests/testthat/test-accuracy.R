# Accuracy assessment: worked examples checked by hand, the edge cases of
# real samples, and a literal transcription of the stratified estimators
# compared on random confusion matrices.

# The worked example of Olofsson et al. (2014, section 5): a map of 30 m
# pixels with four classes, sampled by stratum (75, 75, 165 and 325 pixels).
# matrix() fills by column, so each line below is one reference class.
olofsson_classes <- c("deforestation", "forest gain", "stable forest", "stable non-forest")
olofsson_counts <- function() {
  matrix(c(66, 0, 1, 2,
           0, 55, 0, 1,
           5, 8, 153, 9,
           4, 12, 11, 313), nrow = 4,
         dimnames = list(olofsson_classes, olofsson_classes))
}
olofsson_pixels <- c("deforestation" = 200000, "forest gain" = 150000,
                     "stable forest" = 3200000, "stable non-forest" = 6450000)

# The samples behind a confusion matrix, one per count.
samples_of <- function(counts) {
  cells <- which(counts > 0, arr.ind = TRUE)
  times <- counts[cells]
  map <- rownames(counts)[cells[, 1]]
  map[map == "unclassified"] <- NA
  data.frame(predicted = rep(map, times),
             reference = rep(colnames(counts)[cells[, 2]], times),
             stringsAsFactors = FALSE)
}

test_that("the worked example of Olofsson et al. (2014) comes out as computed by hand", {
  result <- assess_accuracy(olofsson_counts(), areas = olofsson_pixels)
  expect_s3_class(result, "zembrik_accuracy")
  expect_identical(result$design, "stratified")
  expect_identical(result$classes, olofsson_classes)
  expect_equal(unname(rowSums(result$counts)), c(75, 75, 165, 325))

  # W = 200000, 150000, 3200000, 6450000 / 10^7 = 0.02, 0.015, 0.32, 0.645.
  # p_ij = W_i n_ij / n_i.; by row:
  #   0.02  * (66, 0, 5, 4) / 75       = 0.0176,    0,         0.0013333, 0.0010667
  #   0.015 * (0, 55, 8, 12) / 75      = 0,         0.011,     0.0016,    0.0024
  #   0.32  * (1, 0, 153, 11) / 165    = 0.0019394, 0,         0.2967273, 0.0213333
  #   0.645 * (2, 1, 9, 313) / 325     = 0.0039692, 0.0019846, 0.0178615, 0.6211846
  expect_equal(unname(result$cell_proportions[1, ]), c(0.0176, 0, 0.02 / 75 * 5, 0.02 / 75 * 4))
  expect_equal(unname(rowSums(result$cell_proportions)), c(0.02, 0.015, 0.32, 0.645))
  # Overall accuracy: 0.0176 + 0.011 + 0.2967273 + 0.6211846 = 0.9465119.
  # V = sum W_i^2 U_i (1 - U_i) / (n_i. - 1)
  #   = 0.0004 * 0.88 * 0.12 / 74 + 0.000225 * (55/75) (20/75) / 74
  #     + 0.1024 * (153/165) (12/165) / 164 + 0.416025 * (313/325) (12/325) / 324
  #   = 5.7081e-7 + 5.9459e-7 + 4.21076e-5 + 4.56597e-5 = 8.89334e-5, se 0.0094304.
  expect_equal(result$overall$estimate, 0.9465119, tolerance = 1e-7)
  expect_equal(result$overall$se, 0.0094304, tolerance = 1e-5)
  # User's accuracy n_ii / n_i.: 66/75, 55/75, 153/165, 313/325; se
  # sqrt(U (1 - U) / (n_i. - 1)): 0.037776, 0.051407, 0.020278, 0.010476.
  expect_equal(result$user$estimate, c(66 / 75, 55 / 75, 153 / 165, 313 / 325))
  expect_equal(result$user$se, c(0.037776, 0.051407, 0.020278, 0.010476), tolerance = 1e-4)
  # Area proportions p_.j, column sums of p_ij:
  #   0.0176 + 0.0019394 + 0.0039692 = 0.0235086
  #   0.011 + 0.0019846              = 0.0129846
  #   0.0013333 + 0.0016 + 0.2967273 + 0.0178615 = 0.3175221
  #   0.0010667 + 0.0024 + 0.0213333 + 0.6211846 = 0.6459846
  # V(p_.1) = sum W_i^2 (n_i1/n_i.) (1 - n_i1/n_i.) / (n_i. - 1)
  #         = 5.7081e-7 + 0 + 0.1024 (1/165)(164/165)/164 + 0.416025 (2/325)(323/325)/324
  #         = 5.7081e-7 + 3.76125e-6 + 7.85308e-6 = 1.218514e-5, se 0.0034907.
  expect_equal(result$proportion$estimate, c(0.0235086, 0.0129846, 0.3175221, 0.6459846),
               tolerance = 1e-6)
  expect_equal(result$proportion$se[1], 0.0034907, tolerance = 1e-4)
  expect_equal(result$proportion$mapped, c(0.02, 0.015, 0.32, 0.645))
  # Producer's accuracy p_jj / p_.j: 0.0176 / 0.0235086 = 0.748661, then
  # 0.011 / 0.0129846 = 0.847156, 0.2967273 / 0.3175221 = 0.934509,
  # 0.6211846 / 0.6459846 = 0.961609.
  # V(P_1) = [W_1^2 (1 - P_1)^2 U_1 (1 - U_1) / (n_1. - 1)
  #           + P_1^2 sum_{i != 1} W_i^2 (n_i1/n_i.)(1 - n_i1/n_i.) / (n_i. - 1)] / p_.1^2
  #        = [0.063174 * 5.7081e-7 + 0.560495 * (3.76125e-6 + 7.85308e-6)] / 5.52654e-4
  #        = (3.6060e-8 + 6.50978e-6) / 5.52654e-4 = 0.0118443, se 0.108831.
  expect_equal(result$producer$estimate, c(0.748661, 0.847156, 0.934509, 0.961609), tolerance = 1e-6)
  expect_equal(result$producer$se[1], 0.108831, tolerance = 1e-4)
  # Areas: 10^7 pixels times the proportions, se 10^7 times theirs.
  expect_equal(result$area$estimate, 1e7 * result$proportion$estimate)
  expect_equal(result$area$se, 1e7 * result$proportion$se)
  expect_equal(result$area$mapped, unname(olofsson_pixels))
  expect_equal(result$area$upper - result$area$estimate, stats::qnorm(0.975) * result$area$se)

  # As published, rounded: overall accuracy 0.95 +/- 0.02; user's accuracy
  # 0.88 +/- 0.07, 0.73 +/- 0.10, 0.93 +/- 0.04, 0.96 +/- 0.02; producer's
  # 0.75 +/- 0.21, 0.85 +/- 0.25, 0.93 +/- 0.03, 0.96 +/- 0.02 (intervals of
  # 1.96 standard errors); deforestation 235,086 +/- 68,418 pixels. In
  # hectares (0.09 ha a pixel): 21,158 +/- 6,158, 11,686 +/- 3,756,
  # 285,770 +/- 15,510 and 581,386 +/- 16,282.
  expect_equal(round(result$overall$estimate, 2), 0.95)
  expect_equal(round(1.96 * result$overall$se, 2), 0.02)
  expect_equal(result$user$estimate, c(0.88, 0.73, 0.93, 0.96), tolerance = 0.005 / 0.73)
  expect_equal(1.96 * result$user$se, c(0.07, 0.10, 0.04, 0.02), tolerance = 0.005 / 0.02)
  expect_equal(result$producer$estimate, c(0.75, 0.85, 0.93, 0.96), tolerance = 0.005 / 0.75)
  expect_equal(1.96 * result$producer$se, c(0.21, 0.25, 0.03, 0.02), tolerance = 0.005 / 0.02)
  expect_equal(round(result$area$estimate[1]), 235086)
  expect_equal(round(1.96 * result$area$se[1]), 68418)
  hectares <- assess_accuracy(olofsson_counts(), areas = olofsson_pixels * 0.09)
  expect_equal(round(hectares$area$estimate), c(21158, 11686, 285770, 581386))
  expect_equal(round(1.96 * hectares$area$se), c(6158, 3756, 15510, 16282))
  # The unit of the areas changes the areas alone.
  expect_equal(hectares$producer, result$producer)
  expect_equal(hectares$proportion, result$proportion)

  expect_snapshot({
    result
    summary(result)
  })
})

test_that("the example gives one result from samples, a data frame or a confusion matrix", {
  samples <- samples_of(olofsson_counts())
  from_matrix <- assess_accuracy(olofsson_counts(), areas = olofsson_pixels)
  from_vectors <- assess_accuracy(samples$predicted, samples$reference, areas = olofsson_pixels)
  from_frame <- assess_accuracy(samples, areas = olofsson_pixels)
  renamed <- setNames(samples[2:1], c("truth", "map"))
  from_named <- assess_accuracy(renamed, areas = olofsson_pixels, columns = c("map", "truth"))
  from_table <- assess_accuracy(table(samples$predicted, samples$reference), areas = olofsson_pixels)
  for (other in list(from_vectors, from_frame, from_named, from_table)) {
    expect_equal(other, from_matrix)
  }
  expect_identical(rev(names(dimnames(from_matrix$counts))), c("reference", "map"))
})

test_that("a 2 x 2 case comes out exactly as computed by hand", {
  # Map a: 8 samples truly a, 2 truly b; map b: 1 truly a, 9 truly b.
  counts <- matrix(c(8, 1, 2, 9), 2, dimnames = list(c("a", "b"), c("a", "b")))
  simple <- assess_accuracy(counts)
  expect_identical(simple$design, "simple random")
  expect_null(simple$area)
  # Overall 17/20, se sqrt(0.85 * 0.15 / 19).
  expect_equal(simple$overall$estimate, 17 / 20)
  expect_equal(simple$overall$se, sqrt(0.85 * 0.15 / 19))
  # User's 8/10 and 9/10: se sqrt(0.8 * 0.2 / 9) = 0.4/3 and sqrt(0.9 * 0.1 / 9) = 0.1.
  expect_equal(simple$user$estimate, c(0.8, 0.9))
  expect_equal(simple$user$se, c(0.4 / 3, 0.1))
  expect_equal(simple$user$samples, c(10, 10))
  # Producer's 8/9 and 9/11: se sqrt((8/9)(1/9)/8) = 1/9 and sqrt((9/11)(2/11)/10).
  expect_equal(simple$producer$estimate, c(8 / 9, 9 / 11))
  expect_equal(simple$producer$se, c(1 / 9, sqrt(18 / 1210)))
  expect_equal(simple$producer$samples, c(9, 11))
  z <- stats::qnorm(0.9)
  narrow <- assess_accuracy(counts, level = 0.8)
  expect_equal(narrow$user$lower, c(0.8, 0.9) - z * c(0.4 / 3, 0.1))
  expect_equal(narrow$user$upper, c(0.8, 0.9) + z * c(0.4 / 3, 0.1))

  # Stratified, mapped areas 30 and 70: W = 0.3, 0.7, so
  # p = 0.3 (0.8, 0.2) = (0.24, 0.06) and 0.7 (0.1, 0.9) = (0.07, 0.63).
  stratified <- assess_accuracy(counts, areas = c(a = 30, b = 70))
  expect_equal(unname(stratified$cell_proportions), matrix(c(0.24, 0.07, 0.06, 0.63), 2))
  # Overall 0.24 + 0.63 = 0.87; V = 0.09 * 0.16 / 9 + 0.49 * 0.09 / 9 = 0.0016 + 0.0049.
  expect_equal(stratified$overall$estimate, 0.87)
  expect_equal(stratified$overall$se, sqrt(0.0065))
  # User's accuracies do not depend on the areas.
  expect_equal(stratified$user, simple$user)
  # Proportions 0.31 and 0.69, each with V = 0.0016 + 0.0049 (two classes
  # share their variance terms); areas 31 and 69 of 100.
  expect_equal(stratified$proportion$estimate, c(0.31, 0.69))
  expect_equal(stratified$proportion$se, sqrt(c(0.0065, 0.0065)))
  expect_equal(stratified$area$estimate, c(31, 69))
  expect_equal(stratified$area$se, 100 * sqrt(c(0.0065, 0.0065)))
  # Producer's 0.24/0.31 = 24/31 and 0.63/0.69 = 21/23;
  # V(P_a) = [(7/31)^2 0.0016 + (24/31)^2 0.0049] / 0.31^2 = (0.0784 + 2.8224) / (961 * 0.0961),
  # V(P_b) = [(2/23)^2 0.0049 + (21/23)^2 0.0016] / 0.69^2 = (0.0196 + 0.7056) / (529 * 0.4761).
  expect_equal(stratified$producer$estimate, c(24 / 31, 21 / 23))
  expect_equal(stratified$producer$se, sqrt(c(2.9008 / (961 * 0.0961), 0.7252 / (529 * 0.4761))))
})

test_that("labels keep their classes' order, and unused factor levels stay as empty classes", {
  cases <- list(
    factor = list(predicted = factor(c("w", "f"), levels = c("w", "f", "c")),
                  reference = factor(c("w", "w"), levels = c("w", "f", "c")),
                  classes = c("w", "f", "c")),
    numbers = list(predicted = c(10, 2, 2), reference = c(10, 10, 2), classes = c("2", "10")),
    text = list(predicted = c("b", "a", "B"), reference = c("a", "a", "c"), classes = c("B", "a", "b", "c")),
    mixed = list(predicted = factor(c("y", "x"), levels = c("y", "x")), reference = c("z", "x"),
                 classes = c("y", "x", "z"))
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    result <- assess_accuracy(case$predicted, case$reference)
    expect_identical(result$classes, case$classes, info = name)
    expect_identical(colnames(result$counts), case$classes, info = name)
    expect_identical(result$samples, as.double(length(case$reference)), info = name)
  }
  unused <- assess_accuracy(cases$factor$predicted, cases$factor$reference)
  expect_equal(unname(unused$counts["c", ]), c(0, 0, 0))
  expect_identical(unused$user$estimate[3], NA_real_)
})

test_that("a class that the samples' map never shows has a producer's accuracy of 0", {
  predicted <- c("a", "a", "a", "b", "b", "b", "b")
  reference <- c("a", "a", "c", "b", "b", "c", "b")
  simple <- assess_accuracy(predicted, reference)
  expect_equal(unname(simple$counts["c", ]), c(0, 0, 0))
  expect_equal(simple$overall$estimate, 5 / 7)
  expect_identical(simple$user$estimate[3], NA_real_)
  expect_identical(simple$user$se[3], NA_real_)
  # 0 of its 2 reference samples: se sqrt(0 * 1 / 1) = 0.
  expect_equal(simple$producer$estimate, c(1, 1, 0))
  expect_equal(simple$producer$se, c(0, 0, 0))

  # The map has no pixel of c, so no area for it is needed; its true area
  # comes from the strata of a and b: 0.4 * 1/3 + 0.6 * 1/4 = 0.283333.
  stratified <- assess_accuracy(predicted, reference, areas = c(a = 40, b = 60))
  expect_equal(stratified$proportion$estimate, c(0.4 * 2 / 3, 0.6 * 3 / 4, 0.4 / 3 + 0.6 / 4))
  expect_equal(stratified$area$estimate[3], 100 * (0.4 / 3 + 0.15))
  expect_equal(stratified$area$mapped, c(40, 60, 0))
  expect_equal(stratified$overall$estimate, 0.4 * 2 / 3 + 0.6 * 3 / 4)
  expect_equal(stratified$producer$estimate[3], 0)
  expect_equal(stratified$producer$se[3], 0)
  # A zero area given for c, or a class named only in the areas with no
  # area, changes nothing but the list of classes.
  expect_equal(assess_accuracy(predicted, reference, areas = c(a = 40, b = 60, c = 0)), stratified)
  extra <- expect_silent(assess_accuracy(predicted, reference, areas = c(a = 40, b = 60, d = 0)))
  expect_identical(extra$classes, c("a", "b", "c", "d"))
  expect_equal(extra$overall, stratified$overall)
  expect_equal(extra$area[1:3, ], stratified$area)
})

test_that("a mapped class without samples leaves the estimates that need it unknown", {
  predicted <- c("a", "a", "a", "b", "b", "b", "b")
  reference <- c("a", "a", "c", "b", "b", "c", "b")
  expect_warning(result <- assess_accuracy(predicted, reference, areas = c(a = 40, b = 50, c = 10)),
                 "no sample was mapped to \"c\"")
  # Where the pixels of c truly belong is unknown, so is every class's area.
  expect_true(all(is.na(result$area$estimate)))
  expect_true(all(is.na(result$proportion$estimate)))
  expect_true(is.na(result$overall$estimate))
  expect_true(all(is.na(result$producer$estimate)))
  # User's accuracies of the sampled strata stand.
  expect_equal(result$user$estimate, c(2 / 3, 3 / 4, NA))

  # One sample alone in a stratum: estimates, but no variance.
  expect_warning(single <- assess_accuracy(c("a", "a", "b"), c("a", "b", "b"), areas = c(a = 1, b = 1)),
                 "one sample alone was mapped to \"b\"")
  expect_equal(single$overall$estimate, 0.5 * 0.5 + 0.5 * 1)
  expect_true(is.na(single$overall$se))
  expect_equal(single$user$se, c(sqrt(0.25 / 1), NA))
})

test_that("samples of a class given mapped area 0 weigh nothing, with a warning", {
  predicted <- c("a", "a", "b", "b", "c", "c")
  reference <- c("a", "b", "b", "b", "c", "a")
  w <- expect_warning(result <- assess_accuracy(predicted, reference, areas = c(a = 1, b = 1, c = 0)),
                      class = "zembrik_warning_estimate")
  expect_identical(w$classes, "c")
  expect_equal(w$count, 2)
  # As if the two samples of c were not there: W = 0.5, 0.5.
  expect_equal(result$overall$estimate, 0.5 * 0.5 + 0.5 * 1)
  without <- assess_accuracy(predicted[1:4], reference[1:4], areas = c(a = 1, b = 1))
  expect_equal(result$proportion$estimate[1:2], without$proportion$estimate)
  # Unclassified samples in an unclassified area of 0 are ignored as well.
  expect_warning(assess_accuracy(c("a", NA, "a"), c("a", "a", "a"), areas = c(a = 1, unclassified = 0)),
                 class = "zembrik_warning_estimate")
})

test_that("mapped areas of a raster are the areas of an assessment as they are", {
  skip_if_not_installed("terra")
  map <- class_raster(cbind(c(1, 1, 2, 2, 2, 3, 1, 2, NA), c(1, 2, 2, 2, 2, 3, 3, 2, NA)), 3, 3)
  areas <- mapped_areas(map)
  predicted <- c("crop", "crop", "forest", "forest", "water", "water", NA, NA)
  reference <- c("crop", "forest", "forest", "forest", "water", "water", "crop", "water")
  classified <- 1:6
  expect_error(assess_accuracy(predicted[classified], reference[classified], areas = areas),
               class = "zembrik_error_argument")
  first <- areas[areas$layer == "class_2019-01-01", ]
  expect_equal(assess_accuracy(predicted[classified], reference[classified], areas = first),
               assess_accuracy(predicted[classified], reference[classified],
                               areas = c(crop = 0.27, forest = 0.36, water = 0.09)))
  # With unclassified samples, the cells without a class are their stratum.
  expect_equal(assess_accuracy(predicted, reference, areas = first)$areas,
               c(crop = 0.27, forest = 0.36, water = 0.09, unclassified = 0.09))
})

test_that("areas = NULL given is refused, saying what to give; left out, the sample is simple random", {
  skip_if_not_installed("terra")
  map <- class_raster(cbind(c(1, 1, 2, 2, 2, 3, 1, 2, NA), c(1, 2, 2, 2, 2, 3, 3, 2, NA)), 3, 3)
  areas <- mapped_areas(map)
  predicted <- c("crop", "crop", "forest", "forest", "water", "water", NA, NA)
  reference <- c("crop", "forest", "forest", "forest", "water", "water", "crop", "water")
  # A lookup that found nothing, such as a column of a data frame that it
  # does not have, must not pass for an unweighted estimate.
  e <- expect_error(assess_accuracy(predicted, reference, areas = as.data.frame(areas)[["2020-01-01"]]),
                    class = "zembrik_error_argument")
  expect_identical(e$argument, "areas")
  expect_match(conditionMessage(e), "mapped_areas(map)[[\"2020-01-01\"]]", fixed = TRUE)
  expect_match(conditionMessage(e), "leave `areas` out", fixed = TRUE)
  expect_error(assess_accuracy(predicted, reference, NULL), class = "zembrik_error_argument")
  expect_identical(assess_accuracy(predicted, reference)$design, "simple random")
  # The areas of one interval, by its date, year or layer, are a stratified design.
  for (interval in list("2020-01-01", "2020", "class_2020-01-01", as.Date("2020-01-01"))) {
    result <- assess_accuracy(predicted, reference, areas = areas[[interval]])
    expect_identical(result$design, "stratified")
    expect_equal(result$areas, c(crop = 0.09, forest = 0.45, water = 0.18, unclassified = 0.09))
  }
})

test_that("unclassified samples form a row of their own and count as errors", {
  predicted <- c("a", "a", NA, "b", NA, "b")
  reference <- c("a", "b", "a", "b", "b", "b")
  result <- assess_accuracy(predicted, reference)
  expect_identical(rownames(result$counts), c("a", "b", "unclassified"))
  expect_equal(unname(result$counts["unclassified", ]), c(1, 1))
  expect_equal(result$unclassified, 2)
  expect_equal(result$samples, 6)
  expect_equal(result$overall$estimate, 3 / 6)
  expect_equal(result$user$estimate, c(1 / 2, 1))
  expect_equal(result$producer$estimate, c(1 / 2, 2 / 4))
  expect_equal(result$producer$samples, c(2, 4))
  # The same samples without the unclassified ones: user's accuracies stay.
  classified <- assess_accuracy(predicted[!is.na(predicted)], reference[!is.na(predicted)])
  expect_equal(classified$user, result$user)
  expect_equal(classified$unclassified, 0)
  expect_identical(rownames(classified$counts), c("a", "b"))

  # The map's unclassified area is a stratum: W = 0.5, 0.4, 0.1 gives
  # p = (0.25, 0.25), (0, 0.4), (0.05, 0.05); overall 0.65, proportions
  # 0.30 and 0.70, producer's 0.25/0.30 and 0.4/0.7.
  stratified <- assess_accuracy(predicted, reference, areas = c(a = 50, b = 40, unclassified = 10))
  expect_equal(stratified$overall$estimate, 0.65)
  expect_equal(stratified$proportion$estimate, c(0.3, 0.7))
  expect_equal(stratified$producer$estimate, c(5 / 6, 4 / 7))
  expect_equal(stratified$areas, c(a = 50, b = 40, unclassified = 10))
  expect_equal(sum(stratified$area$mapped), 90)

  # Unclassified as NA in a table's row names, and a map that classifies
  # nothing at all.
  expect_equal(assess_accuracy(table(predicted, reference, useNA = "ifany")), result)
  nothing <- assess_accuracy(c(NA, NA), c("a", "b"))
  expect_equal(nothing$overall$estimate, 0)
  expect_equal(nothing$producer$estimate, c(0, 0))
  expect_true(all(is.na(nothing$user$estimate)))
  expect_snapshot(result)
})

test_that("the stratified estimators agree with their literal form on random matrices", {
  # Olofsson et al. (2014), equations 4 to 7 and 10, with pixel counts N_i
  # of the strata, one cell at a time.
  literal <- function(n, N, k) {
    strata <- nrow(n)
    total <- sum(N)
    n_i <- rowSums(n)
    p <- matrix(0, strata, k)
    for (i in seq_len(strata)) for (j in seq_len(k)) p[i, j] <- N[i] / total * n[i, j] / n_i[i]
    p_j <- colSums(p)
    overall <- 0
    for (j in seq_len(k)) overall <- overall + p[j, j]
    overall_v <- 0
    for (i in seq_len(strata)) {
      u <- if (i <= k) n[i, i] / n_i[i] else 0
      overall_v <- overall_v + (N[i] / total)^2 * u * (1 - u) / (n_i[i] - 1)
    }
    user <- user_v <- producer <- producer_v <- p_v <- numeric(k)
    for (j in seq_len(k)) {
      user[j] <- p[j, j] / sum(p[j, ])
      user_v[j] <- user[j] * (1 - user[j]) / (n_i[j] - 1)
      pixels_j <- 0
      for (i in seq_len(strata)) pixels_j <- pixels_j + N[i] / n_i[i] * n[i, j]
      producer[j] <- N[j] / n_i[j] * n[j, j] / pixels_j
      rest <- 0
      for (i in seq_len(strata)) {
        if (i != j) rest <- rest + N[i]^2 * n[i, j] / n_i[i] * (1 - n[i, j] / n_i[i]) / (n_i[i] - 1)
      }
      producer_v[j] <- (N[j]^2 * (1 - producer[j])^2 * user[j] * (1 - user[j]) / (n_i[j] - 1) +
                          producer[j]^2 * rest) / pixels_j^2
      for (i in seq_len(strata)) p_v[j] <- p_v[j] + (N[i] / total * p[i, j] - p[i, j]^2) / (n_i[i] - 1)
    }
    list(overall = overall, overall_se = sqrt(overall_v), user = user, user_se = sqrt(user_v),
         producer = producer, producer_se = sqrt(producer_v),
         proportion = p_j, proportion_se = sqrt(p_v), area = total * p_j, area_se = total * sqrt(p_v))
  }
  set.seed(20140301)
  for (trial in 1:40) {
    k <- sample(2:6, 1)
    strata <- k + sample(0:1, 1)      # with a stratum of unclassified pixels or not
    n <- matrix(stats::rpois(strata * k, 3) * stats::rbinom(strata * k, 1, 0.6), strata, k)
    n[cbind(seq_len(k), seq_len(k))] <- n[cbind(seq_len(k), seq_len(k))] + stats::rpois(k, 20) + 1
    n[, 1] <- n[, 1] + 2              # at least two samples in every stratum
    classes <- paste0("class ", seq_len(k))
    rows <- c(classes, if (strata > k) "unclassified")
    dimnames(n) <- list(rows, classes)
    N <- stats::setNames(round(stats::runif(strata, 1, 1e6)), rows)
    got <- assess_accuracy(n, areas = N)
    want <- literal(unname(n), unname(N), k)
    info <- sprintf("trial %d", trial)
    expect_equal(got$overall$estimate, want$overall, tolerance = 1e-12, info = info)
    expect_equal(got$overall$se, want$overall_se, tolerance = 1e-12, info = info)
    expect_equal(got$user$estimate, want$user, tolerance = 1e-12, info = info)
    expect_equal(got$user$se, want$user_se, tolerance = 1e-12, info = info)
    expect_equal(got$producer$estimate, want$producer, tolerance = 1e-12, info = info)
    expect_equal(got$producer$se, want$producer_se, tolerance = 1e-12, info = info)
    expect_equal(got$proportion$estimate, want$proportion, tolerance = 1e-12, info = info)
    expect_equal(got$proportion$se, want$proportion_se, tolerance = 1e-12, info = info)
    expect_equal(got$area$estimate, want$area, tolerance = 1e-12, info = info)
    expect_equal(got$area$se, want$area_se, tolerance = 1e-12, info = info)
    # The estimated areas add up to the map's.
    expect_equal(sum(got$area$estimate), sum(N), info = info)
  }
})

test_that("areas in proportion to the samples of each stratum give the shares of the samples", {
  # Proportional allocation: W_i = n_i. / n, so p_ij = n_ij / n.
  counts <- olofsson_counts()
  result <- assess_accuracy(counts, areas = rowSums(counts) * 7)
  simple <- assess_accuracy(counts)
  expect_equal(result$overall$estimate, simple$overall$estimate)
  expect_equal(result$producer$estimate, simple$producer$estimate)
  expect_equal(result$proportion$estimate, unname(colSums(counts)) / sum(counts))
  expect_equal(result$user, simple$user)
})

test_that("pooled folds give the assessment of all their samples at once", {
  without_folds <- function(x) unclass(x)[setdiff(names(x), "folds")]
  samples <- samples_of(olofsson_counts())
  set.seed(7)
  fold <- sample(rep(1:4, length.out = nrow(samples)))
  folds <- lapply(split(samples, fold), assess_accuracy)
  pooled <- pool_accuracy(folds)
  all_at_once <- assess_accuracy(samples)
  expect_equal(without_folds(pooled), without_folds(all_at_once))
  expect_s3_class(pooled, "zembrik_accuracy")
  expect_identical(pooled$folds$fold, c("1", "2", "3", "4"))
  expect_equal(pooled$folds$samples, as.vector(table(fold)))
  expect_equal(pooled$folds$overall, vapply(folds, function(f) f$overall$estimate, double(1)),
               ignore_attr = TRUE)
  # With areas, the pooled counts are assessed as one stratified sample.
  expect_equal(pool_accuracy(folds, areas = olofsson_pixels)$area,
               assess_accuracy(olofsson_counts(), areas = olofsson_pixels)$area)

  # Folds that lack a class, or hold unclassified samples, pool by name.
  first <- assess_accuracy(c("a", "b", NA), c("a", "b", "b"))
  second <- assess_accuracy(c("c", "a"), c("c", "c"))
  both <- pool_accuracy(list(first, second), level = 0.9)
  expect_identical(both$classes, c("a", "b", "c"))
  expect_equal(both$level, 0.9)
  expect_equal(unname(both$counts), matrix(c(1, 0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0), 4))
  expect_equal(without_folds(both),
               without_folds(assess_accuracy(c("a", "b", NA, "c", "a"), c("a", "b", "b", "c", "c"),
                                             level = 0.9)))
  expect_identical(pool_accuracy(list(x = first, y = second))$folds$fold, c("x", "y"))
  expect_snapshot(both)
})

test_that("plots draw the matrix and the accuracies", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  results <- list(stratified = assess_accuracy(olofsson_counts(), areas = olofsson_pixels),
                  unclassified = assess_accuracy(c("a", "a", NA, "b", "b"), c("a", "b", "a", "b", "c")))
  for (name in names(results)) {
    for (type in c("matrix", "accuracy")) {
      drawn <- withVisible(plot(results[[name]], type = type))
      expect_false(drawn$visible, info = name)
      expect_identical(drawn$value, results[[name]], info = name)
    }
  }
  expect_error(plot(results$stratified, type = "bars"), "should be one of")
})

test_that("assess_accuracy and pool_accuracy refuse bad arguments", {
  frame <- data.frame(predicted = c("a", "b"), reference = c("a", "a"))
  counts <- matrix(c(3, 1, 0, 2), 2, dimnames = list(c("a", "b"), c("a", "b")))
  fold <- assess_accuracy(frame)
  edited <- fold
  edited$counts[1, 1] <- -1
  bad <- list(
    "lengths differ" = quote(assess_accuracy(c("a", "b", "a"), c("a", "b"))),
    "no reference" = quote(assess_accuracy(c("a", "b"))),
    "reference NA" = quote(assess_accuracy(c("a", "b"), c("a", NA))),
    "no samples" = quote(assess_accuracy(character(0), character(0))),
    "labels a list" = quote(assess_accuracy(list("a"), "a")),
    "labels a matrix of text" = quote(assess_accuracy(matrix("a"), "a")),
    "class unclassified" = quote(assess_accuracy(c("a", "unclassified"), c("a", "a"))),
    "frame and reference" = quote(assess_accuracy(frame, frame$reference)),
    "frame lacks column" = quote(assess_accuracy(frame, columns = c("map", "reference"))),
    "columns repeated" = quote(assess_accuracy(frame, columns = c("predicted", "predicted"))),
    "columns one name" = quote(assess_accuracy(frame, columns = "predicted")),
    "matrix and reference" = quote(assess_accuracy(counts, c("a", "b"))),
    "matrix negative" = quote(assess_accuracy(counts - 1)),
    "matrix fractional" = quote(assess_accuracy(counts / 3)),
    "matrix unnamed" = quote(assess_accuracy(unname(counts))),
    "matrix of no samples" = quote(assess_accuracy(counts * 0)),
    "matrix NA column" = quote(assess_accuracy(table(c("a", NA), c("a", NA), useNA = "ifany"))),
    "matrix repeated names" = quote(assess_accuracy(`dimnames<-`(counts, list(c("a", "a"), c("a", "b"))))),
    "areas unnamed" = quote(assess_accuracy(counts, areas = c(1, 2))),
    "areas text" = quote(assess_accuracy(counts, areas = c(a = "1", b = "2"))),
    "areas negative" = quote(assess_accuracy(counts, areas = c(a = 1, b = -2))),
    "areas NA" = quote(assess_accuracy(counts, areas = c(a = 1, b = NA))),
    "areas all zero" = quote(assess_accuracy(counts, areas = c(a = 0, b = 0))),
    "areas repeated names" = quote(assess_accuracy(counts, areas = c(a = 1, a = 2, b = 1))),
    "areas lack a class" = quote(assess_accuracy(counts, areas = c(a = 10, c = 5))),
    "areas lack unclassified" = quote(assess_accuracy(c("a", NA), c("a", "a"), areas = c(a = 1))),
    "level 1" = quote(assess_accuracy(counts, level = 1)),
    "level text" = quote(assess_accuracy(counts, level = "95%")),
    "pool one assessment" = quote(pool_accuracy(fold)),
    "pool empty list" = quote(pool_accuracy(list())),
    "pool not assessments" = quote(pool_accuracy(list(fold, counts))),
    "pool edited counts" = quote(pool_accuracy(list(fold, edited))),
    "pool level" = quote(pool_accuracy(list(fold), level = 0))
  )
  expect_snapshot(print_errors(bad))
  expect_all_fail_cleanly(bad, c("frame", "counts", "fold"))
})
