# Accuracy assessment of a map from labelled samples: the confusion matrix
# of sample counts (rows: map class, columns: reference class), overall,
# user's and producer's accuracies, and with the mapped area of each class
# the estimators of a sample stratified by map class: area proportions,
# areas and area-weighted accuracies with their standard errors (Olofsson
# et al. 2014, "Good practices for estimating area and assessing accuracy of
# land change", Remote Sensing of Environment 148, 42-57).

# The row of the confusion matrix that holds the samples without a class.
unclassified_row <- "unclassified"

#' Assess the accuracy of a classification
#'
#' Compares the map (predicted) class of each sample with its reference
#' class and estimates the accuracy of the map: the confusion matrix of
#' sample counts, with map classes as rows and reference classes as
#' columns, the overall accuracy, and the user's and producer's accuracy of
#' each class, each with its standard error and confidence interval.
#'
#' Without `areas` the samples are taken as a simple random sample: overall
#' accuracy is the share of correct samples, user's accuracy of a class the
#' share of its map samples that are correct and producer's accuracy the
#' share of its reference samples that the map got right; the variance of a
#' share \eqn{\hat p}{p} of \eqn{m}{m} samples is
#' \eqn{\hat p (1 - \hat p) / (m - 1)}{p (1 - p) / (m - 1)}.
#'
#' With `areas`, the samples are taken as a sample stratified by map class
#' (simple random within each class of the map, of any size), the
#' good-practice design of Olofsson et al. (2014). With \eqn{W_i}{W_i} the
#' share of the map covered by class \eqn{i}{i} and \eqn{n_{ij}}{n_ij} the
#' samples of map class \eqn{i}{i} and reference class \eqn{j}{j}, the
#' estimated share of the area that is of map class \eqn{i}{i} and truly of
#' class \eqn{j}{j} is \eqn{\hat p_{ij} = W_i n_{ij} / n_{i\cdot}}{p_ij = W_i n_ij / n_i.}.
#' From these come the area proportion of each class
#' \eqn{\hat p_{\cdot j} = \sum_i \hat p_{ij}}{p_.j = sum_i p_ij}, its area
#' (times the total area), the overall accuracy
#' \eqn{\sum_j \hat p_{jj}}{sum_j p_jj}, user's accuracy
#' \eqn{\hat p_{ii} / \hat p_{i\cdot}}{p_ii / p_i.} and producer's accuracy
#' \eqn{\hat p_{jj} / \hat p_{\cdot j}}{p_jj / p_.j}, with the variances of
#' equations 5, 6, 7 and 10 of that paper. The sample counts by map class are
#' then a design choice rather than a property of the map, so these
#' accuracies differ from the shares of correct samples.
#'
#' Samples without a predicted class (`NA`) stay visible: they form a row
#' `"unclassified"` of the confusion matrix and count as errors, so they
#' lower the overall accuracy and the producer's accuracy of their reference
#' classes, but not the user's accuracy of any class. With `areas`, the
#' area the map leaves unclassified is the stratum of these samples, named
#' `"unclassified"` in `areas`. To assess the classified samples alone, drop
#' the others first.
#'
#' Intervals are normal approximations, the estimate plus or minus
#' \eqn{z}{z} standard errors, as the good-practice estimators report them;
#' near 0 or 1 they may reach beyond. A standard error is `NA` where fewer than two samples
#' lie behind it (a stratum of one sample gives no variance); an estimate is
#' `NA` where no sample lies behind it.
#'
#' @param predicted The map class of each sample: a factor, character or
#'   numeric vector, `NA` where the sample is unclassified. Or a data frame
#'   of samples holding both the map and the reference classes, in the
#'   columns that `columns` names. Or a confusion matrix of sample counts (a
#'   two-way [table()] or a numeric matrix) with map classes as rows and
#'   reference classes as columns, named by their classes; a row named
#'   `"unclassified"` (or `NA`, as `table(useNA = "ifany")` names it) holds
#'   the unclassified samples.
#' @param reference The reference (true) class of each sample, as
#'   `predicted`, without `NA`. Leave it out when `predicted` is a data frame
#'   or a confusion matrix.
#' @param areas Optionally, the mapped area of each map class (in any unit,
#'   such as pixels or hectares; the area estimates come in the same unit):
#'   a numeric vector named by class, such as [interval_areas()] gives, or
#'   mapped areas of one layer from [mapped_areas()], such as
#'   `mapped_areas(map)[["2020-01-01"]]` (whose area without a class is the
#'   stratum `"unclassified"` when samples are unclassified). Leave it out
#'   for a simple random sample: `NULL` given is an error, since it is most
#'   often a lookup that found nothing.
#'   It must cover every class that samples were mapped to, and
#'   `"unclassified"` where samples were unclassified; a class named here
#'   that no sample was mapped to is a stratum that the estimates cannot do
#'   without, and they come out `NA` (with a warning). Samples of a class
#'   given area 0 weigh nothing in the estimates (with a warning).
#' @param level The confidence level of the intervals, between 0 and 1.
#' @param columns When `predicted` is a data frame: the names of its columns
#'   of map and reference classes, in that order.
#' @return An object of class `zembrik_accuracy`, a list with
#'   * `counts`: the confusion matrix of sample counts, map classes (and
#'     `"unclassified"` where samples were) as rows, reference classes as
#'     columns;
#'   * `classes`: the classes, in the order of the rows and columns;
#'   * `design`: `"simple random"`, or `"stratified"` when `areas` were given;
#'   * `level`: the confidence level;
#'   * `samples`, `unclassified`: the numbers of samples and of unclassified
#'     samples;
#'   * `overall`: a one-row data frame of the overall accuracy: `samples`,
#'     `estimate`, `se` (standard error), `lower` and `upper` (the interval);
#'   * `user`, `producer`: data frames of the user's and producer's accuracy
#'     of each class: `class`, `samples` (of the map class, of the reference
#'     class), `estimate`, `se`, `lower`, `upper`;
#'   * with `areas`, also `areas` (the mapped areas of the rows of `counts`),
#'     `cell_proportions` (the matrix of estimated area proportions
#'     \eqn{\hat p_{ij}}{p_ij}), and data frames `proportion` and `area` of the
#'     estimated area proportion and area of each class: `class`, `mapped`
#'     (the map's proportion or area of the class), `estimate`, `se`,
#'     `lower`, `upper`;
#'   * for a pooled assessment ([pool_accuracy()]), `folds`: a data frame of
#'     the assessments pooled.
#' @references Olofsson, P., Foody, G. M., Herold, M., Stehman, S. V.,
#'   Woodcock, C. E., Wulder, M. A. (2014). Good practices for estimating
#'   area and assessing accuracy of land change. *Remote Sensing of
#'   Environment* 148, 42-57.
#' @seealso [pool_accuracy()] to pool the assessments of several folds,
#'   [plot.zembrik_accuracy()] to draw one.
#' @examples
#' predicted <- c("crop", "crop", "forest", NA, "water", "forest", "crop", "forest")
#' reference <- c("crop", "forest", "forest", "crop", "water", "forest", "crop", "water")
#' assess_accuracy(predicted, reference)
#'
#' # The worked example of Olofsson et al. (2014): a stratified sample of
#' # 75, 75, 165 and 325 pixels from the four classes of a map of 30 m pixels.
#' # matrix() fills by column: each line below is one reference class.
#' counts <- matrix(c(66, 0, 1, 2,
#'                    0, 55, 0, 1,
#'                    5, 8, 153, 9,
#'                    4, 12, 11, 313), nrow = 4,
#'                  dimnames = rep(list(c("deforestation", "forest gain",
#'                                        "stable forest", "stable non-forest")), 2))
#' pixels <- c("deforestation" = 200000, "forest gain" = 150000,
#'             "stable forest" = 3200000, "stable non-forest" = 6450000)
#' result <- assess_accuracy(counts, areas = pixels * 0.09)  # in hectares
#' result
#' result$area
#' @export
assess_accuracy <- function(predicted, reference = NULL, areas = NULL, level = 0.95,
                            columns = c("predicted", "reference")) {
  fn <- "assess_accuracy"
  # NULL given is most often a lookup that found nothing, such as a column
  # of areas that a table does not have; taken as no areas, it would pass
  # off an unweighted estimate for the stratified one that was meant.
  if (!missing(areas) && is.null(areas)) {
    stop_arg(fn, "areas", paste(
      "the mapped area of each map class: a table of one interval from mapped_areas(), such as",
      "mapped_areas(map)[[\"2020-01-01\"]], or a vector named by class, such as interval_areas() gives;",
      "leave `areas` out to take the samples as a simple random sample"), "NULL")
  }
  if (is.data.frame(predicted)) {
    if (!is.null(reference)) {
      stop_arg(fn, "reference", "left out when `predicted` is a data frame (name its columns in `columns`)",
               describe(reference))
    }
    columns <- check_columns(columns, predicted, fn)
    counts <- counts_of_samples(predicted[[columns[1L]]], predicted[[columns[2L]]], fn,
                                args = sprintf("predicted$%s", columns))
  } else if (is.table(predicted) || (is.matrix(predicted) && is.numeric(predicted))) {
    if (!is.null(reference)) {
      stop_arg(fn, "reference", "left out when `predicted` is a confusion matrix", describe(reference))
    }
    counts <- counts_of_matrix(predicted, fn, "predicted")
  } else {
    counts <- counts_of_samples(predicted, reference, fn)
  }
  assess_counts(counts, areas, check_level(level, fn), fn)
}

#' Pool the accuracy assessments of several folds
#'
#' Adds up the confusion matrices of several assessments, such as the folds
#' of a cross-validation, and assesses the sum: when every sample is tested
#' in exactly one fold, that is the assessment of all the samples at once,
#' each classified by the model that did not learn from it. Classes are
#' matched by name; a class missing from a fold has no samples there.
#'
#' Pooling counts is right for folds that split one set of samples. Folds
#' of repeated cross-validation test each sample several times: their pooled
#' counts give fair accuracies, but standard errors too small by about the
#' square root of the number of repeats.
#'
#' @param x A list of assessments from [assess_accuracy()], one per fold.
#' @param areas,level As for [assess_accuracy()]: the assessments' own
#'   areas are not carried over, as folds are seldom samples of a map.
#' @return A `zembrik_accuracy` of the pooled counts, whose `folds` element is
#'   a data frame with one row per assessment pooled: `fold` (the names of
#'   `x`, or numbers), `samples` and `overall` (its overall accuracy).
#' @examples
#' set.seed(1)
#' classes <- c("crop", "forest", "water")
#' folds <- lapply(1:5, function(fold) {
#'   reference <- sample(classes, 20, replace = TRUE)
#'   predicted <- ifelse(runif(20) < 0.8, reference, sample(classes, 20, replace = TRUE))
#'   assess_accuracy(predicted, reference)
#' })
#' pooled <- pool_accuracy(folds)
#' pooled
#' pooled$folds
#' @export
pool_accuracy <- function(x, areas = NULL, level = 0.95) {
  fn <- "pool_accuracy"
  if (inherits(x, "zembrik_accuracy") || !is.list(x) || is.data.frame(x) || length(x) == 0L) {
    stop_arg(fn, "x", "a non-empty list of assessments from assess_accuracy()",
             if (inherits(x, "zembrik_accuracy")) "a single assessment" else describe(x))
  }
  for (i in seq_along(x)) validate_accuracy(x[[i]], fn, sprintf("x[[%d]]", i))
  level <- check_level(level, fn)
  classes <- unique(unlist(lapply(x, function(a) colnames(a$counts)), use.names = FALSE))
  rows <- c(classes, unclassified_row)
  counts <- matrix(0, length(rows), length(classes), dimnames = list(rows, classes))
  for (a in x) {
    counts[rownames(a$counts), colnames(a$counts)] <-
      counts[rownames(a$counts), colnames(a$counts)] + a$counts
  }
  fold <- names(x)
  if (is.null(fold) || anyNA(fold) || any(!nzchar(fold))) fold <- as.character(seq_along(x))
  result <- assess_counts(counts, areas, level, fn)
  result$folds <- new_frame(list(
    fold = fold,
    samples = unname(vapply(x, function(a) sum(a$counts), double(1))),
    overall = unname(vapply(x, function(a) a$overall$estimate, double(1)))))
  result
}

# ---- Inputs ---------------------------------------------------------------

check_level <- function(level, fn) {
  level <- check_number(level, fn, "level")
  if (level <= 0 || level >= 1) stop_arg(fn, "level", "a number above 0 and below 1", describe(level))
  level
}

check_columns <- function(columns, data, fn) {
  if (!is.character(columns) || length(columns) != 2L || anyNA(columns) || columns[1L] == columns[2L]) {
    stop_arg(fn, "columns", "the names of two different columns: map class, then reference class",
             describe(columns))
  }
  missing <- setdiff(columns, names(data))
  if (length(missing) > 0L) {
    stop_arg(fn, "columns", sprintf("names of columns of `predicted`, which has no column %s",
                                    quote_names(missing)))
  }
  columns
}

# The classes of a vector of labels, in the order a user expects: the levels
# of a factor, numbers in numeric order, text in the C locale's order (the
# same on every machine).
class_levels <- function(x) {
  if (is.factor(x)) return(levels(x))
  known <- unique(x[!is.na(x)])
  if (is.numeric(known)) return(as.character(sort(known)))
  sort(as.character(known), method = "radix")
}

check_labels <- function(x, fn, arg) {
  if (!(is.factor(x) || is.character(x) || is.numeric(x) || is.logical(x)) || !is.null(dim(x))) {
    stop_arg(fn, arg, "a vector of classes (a factor, text or numbers)", describe(x))
  }
  if (unclassified_row %in% class_levels(x)) {
    stop_arg(fn, arg, sprintf("free of the class \"%s\", the name of the row of unclassified samples (mark them by NA)",
                              unclassified_row))
  }
  invisible(x)
}

# The confusion matrix of samples, with a row for the unclassified ones.
counts_of_samples <- function(predicted, reference, fn, args = c("predicted", "reference")) {
  if (is.null(reference)) {
    stop_arg(fn, "reference", "the reference class of each sample (unless `predicted` is a data frame or a confusion matrix)")
  }
  check_labels(predicted, fn, args[1L])
  check_labels(reference, fn, args[2L])
  if (length(reference) != length(predicted)) {
    stop_arg(fn, args[2L], sprintf("of the length of `%s` (%d), one class per sample", args[1L], length(predicted)),
             sprintf("of length %d", length(reference)))
  }
  if (length(predicted) == 0L) stop_arg(fn, args[1L], "the classes of at least one sample", describe(predicted))
  if (anyNA(reference)) {
    stop_arg(fn, args[2L], sprintf("free of NA: every sample needs its reference class (%d of %d have none)",
                                   sum(is.na(reference)), length(reference)))
  }
  classes <- union(class_levels(predicted), class_levels(reference))
  rows <- c(classes, unclassified_row)
  row <- match(as.character(predicted), classes)
  row[is.na(predicted)] <- length(rows)
  column <- match(as.character(reference), classes)
  cells <- tabulate(row + (column - 1L) * length(rows), nbins = length(rows) * length(classes))
  matrix(as.double(cells), length(rows), length(classes), dimnames = list(rows, classes))
}

counts_of_matrix <- function(x, fn, arg) {
  ok <- is.numeric(x) && length(dim(x)) == 2L && length(x) > 0L
  if (!ok) stop_arg(fn, arg, "a confusion matrix of counts with two dimensions", describe(x))
  x <- matrix(as.double(x), nrow(x), ncol(x), dimnames = dimnames(x))
  if (anyNA(x) || any(!is.finite(x)) || any(x < 0) || any(x != trunc(x))) {
    stop_arg(fn, arg, "a confusion matrix of counts: whole numbers, 0 or more")
  }
  rows <- rownames(x)
  classes <- colnames(x)
  if (is.null(rows) || is.null(classes)) {
    stop_arg(fn, arg, "a confusion matrix whose rows and columns are named by their classes")
  }
  rows[is.na(rows)] <- unclassified_row
  if (anyNA(classes) || unclassified_row %in% classes) {
    stop_arg(fn, arg, "a confusion matrix whose columns are reference classes, without NA or \"unclassified\"")
  }
  if (anyDuplicated(rows) || anyDuplicated(classes) || !all(nzchar(c(rows, classes)))) {
    stop_arg(fn, arg, "a confusion matrix whose rows and columns are named by distinct classes")
  }
  if (sum(x) == 0) stop_arg(fn, arg, "a confusion matrix of at least one sample")
  classes <- union(setdiff(rows, unclassified_row), classes)
  all_rows <- c(classes, unclassified_row)
  counts <- matrix(0, length(all_rows), length(classes), dimnames = list(all_rows, classes))
  counts[rows, colnames(x)] <- x
  counts
}

# Mapped areas of the rows of `counts`, and classes named only in `areas`
# added to it.
check_areas <- function(areas, counts, fn) {
  if (inherits(areas, "zembrik_areas")) {
    validate_areas(areas, fn, "areas")
    layers <- unique(areas$layer)
    if (length(layers) != 1L) {
      stop_arg(fn, "areas", "mapped areas of one layer (pick one with interval_areas())",
               sprintf("areas of %d layers", length(layers)))
    }
    # Samples without a class were drawn where the map has none: its NA
    # cells are then their stratum.
    areas <- interval_areas(areas, unclassified = sum(counts[unclassified_row, ]) > 0)
  }
  ok <- is.numeric(areas) && is.null(dim(areas)) && length(areas) > 0L && !is.null(names(areas))
  if (!ok) stop_arg(fn, "areas", "a numeric vector of the mapped area of each class, named by class", describe(areas))
  if (anyNA(names(areas)) || !all(nzchar(names(areas))) || anyDuplicated(names(areas))) {
    stop_arg(fn, "areas", "named by distinct classes")
  }
  if (anyNA(areas) || any(!is.finite(areas)) || any(areas < 0)) {
    stop_arg(fn, "areas", "0 or more, free of NA and infinite values")
  }
  if (sum(areas) <= 0) stop_arg(fn, "areas", "of a total above 0")
  mapped <- rownames(counts)[rowSums(counts) > 0]
  missing <- setdiff(mapped, names(areas))
  if (length(missing) > 0L) {
    stop_arg(fn, "areas", sprintf("named by every class that samples were mapped to, with its mapped area; it lacks %s%s",
                                  quote_names(missing),
                                  if (unclassified_row %in% missing) " (the area left unclassified)" else ""))
  }
  extra <- setdiff(names(areas), rownames(counts))
  if (length(extra) > 0L) {
    classes <- c(colnames(counts), extra)
    rows <- c(classes, unclassified_row)
    grown <- matrix(0, length(rows), length(classes), dimnames = list(rows, classes))
    grown[rownames(counts), colnames(counts)] <- counts
    counts <- grown
  }
  row_areas <- areas[rownames(counts)]
  row_areas[is.na(row_areas)] <- 0
  names(row_areas) <- rownames(counts)
  list(counts = counts, areas = row_areas)
}

# ---- Estimates ------------------------------------------------------------

# `counts` has one row per class, in the order of its columns, then the row
# of unclassified samples.
assess_counts <- function(counts, areas, level, fn) {
  stratified <- !is.null(areas)
  if (stratified) {
    checked <- check_areas(areas, counts, fn)
    counts <- checked$counts
    areas <- checked$areas
  }
  classes <- colnames(counts)
  k <- length(classes)
  last <- nrow(counts)
  keep_unclassified <- sum(counts[last, ]) > 0 || (stratified && areas[last] > 0)
  if (!keep_unclassified) {
    counts <- counts[-last, , drop = FALSE]
    if (stratified) areas <- areas[-last]
  }
  names(dimnames(counts)) <- c("map", "reference")
  z <- stats::qnorm(1 - (1 - level) / 2)
  n_row <- rowSums(counts)
  n_column <- colSums(counts)
  correct <- c(diag(counts[seq_len(k), , drop = FALSE]), rep(0, nrow(counts) - k))
  user <- ratio(correct, n_row)[seq_len(k)]
  user_se <- share_se(user, n_row[seq_len(k)])

  fields <- list(counts = counts, classes = classes,
                 design = if (stratified) "stratified" else "simple random",
                 level = level, samples = sum(counts),
                 unclassified = if (keep_unclassified) sum(counts[last, ]) else 0)
  if (!stratified) {
    overall <- sum(correct) / sum(counts)
    overall_se <- share_se(overall, sum(counts))
    producer <- ratio(correct[seq_len(k)], n_column)
    producer_se <- share_se(producer, n_column)
  } else {
    warn_thin_strata(n_row, areas, fn)
    total <- sum(areas)
    weight <- areas / total
    # Row shares and their variance terms, stratum by stratum. A stratum
    # that the map does not cover weighs nothing, sampled or not.
    share <- counts / n_row
    share[n_row == 0, ] <- NA_real_
    share[weight == 0, ] <- 0
    cell_variance <- stratum_variance(share, weight, n_row)
    cells <- weight * share
    own <- cbind(seq_len(k), seq_len(k))
    proportion <- colSums(cells)
    proportion_se <- sqrt(colSums(cell_variance))
    correct_share <- correct / n_row
    correct_share[n_row == 0] <- NA_real_
    correct_share[weight == 0] <- 0
    overall <- sum(weight * correct_share)
    overall_se <- sqrt(sum(stratum_variance(correct_share, weight, n_row)))
    producer <- ratio(cells[own], proportion)
    own_variance <- cell_variance[own]
    producer_se <- sqrt(((1 - producer)^2 * own_variance +
                           producer^2 * (colSums(cell_variance) - own_variance)) / proportion^2)
    producer_se[is.na(producer)] <- NA_real_
    fields$areas <- areas
    fields$cell_proportions <- cells
    mapped <- areas[seq_len(k)]
    fields$proportion <- estimate_table(list(class = classes, mapped = mapped / total),
                                        proportion, proportion_se, z)
    fields$area <- estimate_table(list(class = classes, mapped = mapped),
                                  total * proportion, total * proportion_se, z)
  }
  fields$overall <- estimate_table(list(samples = sum(counts)), overall, overall_se, z)
  fields$user <- estimate_table(list(class = classes, samples = n_row[seq_len(k)]), user, user_se, z)
  fields$producer <- estimate_table(list(class = classes, samples = n_column), producer, producer_se, z)
  fields$folds <- NULL
  validate_accuracy(new_accuracy(fields), fn, "result")
}

ratio <- function(a, b) {
  r <- a / b
  r[!is.na(b) & b == 0] <- NA_real_
  unname(r)
}

# Standard error of a share of m samples of a simple random sample.
share_se <- function(p, m) {
  se <- sqrt(p * (1 - p) / (m - 1))
  se[m < 2] <- NA_real_
  unname(se)
}

# W_i^2 s (1 - s) / (n_i - 1) for shares s of stratum i (a vector over
# strata, or a matrix with strata as rows): nothing for a stratum that the
# map does not cover, unknown for one of fewer than two samples.
stratum_variance <- function(share, weight, n_row) {
  v <- weight^2 * share * (1 - share) / (n_row - 1)
  thin <- n_row < 2 & weight > 0
  if (is.matrix(v)) {
    v[weight == 0, ] <- 0
    v[thin, ] <- NA_real_
  } else {
    v[weight == 0] <- 0
    v[thin] <- NA_real_
  }
  v
}

warn_thin_strata <- function(n_row, areas, fn) {
  ignored <- names(areas)[areas == 0 & n_row > 0]
  if (length(ignored) > 0L) {
    count <- sum(n_row[areas == 0 & n_row > 0])
    warn(sprintf("%s(): `areas` gives %s an area of 0, so the %s sample%s mapped there weigh%s nothing in the estimates.",
                 fn, quote_names(ignored), format(count), if (count == 1) "" else "s", if (count == 1) "s" else ""),
         "zembrik_warning_estimate", classes = ignored, count = count)
  }
  empty <- names(areas)[areas > 0 & n_row == 0]
  if (length(empty) > 0L) {
    warn(sprintf("%s(): no sample was mapped to %s, which the map covers: the estimates that depend on it are NA.",
                 fn, quote_names(empty)), "zembrik_warning_estimate", classes = empty)
  }
  single <- names(areas)[areas > 0 & n_row == 1]
  if (length(single) > 0L) {
    warn(sprintf("%s(): one sample alone was mapped to %s: its stratum gives no variance, so the standard errors that depend on it are NA.",
                 fn, quote_names(single)), "zembrik_warning_estimate", classes = single)
  }
}

estimate_table <- function(first, estimate, se, z) {
  estimate <- unname(estimate)
  se <- unname(se)
  first <- lapply(first, unname)
  new_frame(c(first, list(estimate = estimate, se = se, lower = estimate - z * se, upper = estimate + z * se)))
}

# ---- The class ------------------------------------------------------------

new_accuracy <- function(fields) {
  structure(fields, class = "zembrik_accuracy")
}

validate_accuracy <- function(x, fn, arg) {
  if (!inherits(x, "zembrik_accuracy") || !is.list(x)) {
    stop_arg(fn, arg, "an assessment from assess_accuracy()", describe(x))
  }
  counts <- x$counts
  ok <- is.matrix(counts) && is.numeric(counts) && !is.null(colnames(counts)) && !is.null(rownames(counts)) &&
    !anyNA(counts) && all(is.finite(counts)) && all(counts >= 0) && all(counts == trunc(counts))
  if (!ok) stop_arg(fn, arg, "an assessment whose `counts` is a named matrix of whole counts")
  classes <- colnames(counts)
  rows <- rownames(counts)
  ok <- !anyNA(classes) && !anyDuplicated(classes) && !(unclassified_row %in% classes) &&
    (identical(rows, classes) || identical(rows, c(classes, unclassified_row)))
  if (!ok) {
    stop_arg(fn, arg, "an assessment whose `counts` has a row per class, as its columns, and maybe \"unclassified\"")
  }
  if (!identical(x$classes, classes)) stop_arg(fn, arg, "an assessment whose `classes` name the columns of `counts`")
  if (!(identical(x$design, "simple random") || identical(x$design, "stratified"))) {
    stop_arg(fn, arg, "an assessment whose `design` is \"simple random\" or \"stratified\"")
  }
  if (!is.numeric(x$level) || length(x$level) != 1L || is.na(x$level) || x$level <= 0 || x$level >= 1) {
    stop_arg(fn, arg, "an assessment whose `level` is between 0 and 1")
  }
  tables <- c("overall", "user", "producer", if (x$design == "stratified") c("proportion", "area"))
  for (name in tables) {
    if (!is.data.frame(x[[name]]) || !all(c("estimate", "se", "lower", "upper") %in% names(x[[name]]))) {
      stop_arg(fn, arg, sprintf("an assessment whose `%s` is a table of estimates", name))
    }
  }
  x
}

# ---- Methods --------------------------------------------------------------

#' @export
print.zembrik_accuracy <- function(x, ...) {
  k <- length(x$classes)
  cat(sprintf("Accuracy assessment of %s samples in %d classes, %s\n",
              format(x$samples, big.mark = ","), k,
              if (x$design == "stratified") "a sample stratified by map class" else "taken as a simple random sample"))
  if (!is.null(x$folds)) {
    cat(sprintf("Pooled from %d folds; their overall accuracies range from %s to %s\n",
                nrow(x$folds), format_share(min(x$folds$overall)), format_share(max(x$folds$overall))))
  }
  if (x$unclassified > 0) {
    cat(sprintf("%s unclassified (row \"%s\"), counted as errors\n",
                format(x$unclassified, big.mark = ","), unclassified_row))
  }
  cat("Confusion matrix of sample counts (rows: map, columns: reference):\n")
  print(with_totals(x$counts))
  cat(sprintf("Overall accuracy: %s\n", format_margin(x$overall, format_share)))
  shown <- list(class = x$classes,
                user = format_margin(x$user, format_share),
                producer = format_margin(x$producer, format_share))
  if (x$design == "stratified") shown$area <- format_margin(x$area, format_amounts)
  shown <- new_frame(shown)
  names(shown)[2:3] <- c("user's", "producer's")
  print(shown, row.names = FALSE, right = FALSE)
  cat(sprintf("+/- half of the %s%% interval (%s standard errors)%s\n",
              format(100 * x$level), format(stats::qnorm(1 - (1 - x$level) / 2), digits = 3),
              if (x$design == "stratified") "; areas in the unit of `areas`" else ""))
  invisible(x)
}

with_totals <- function(counts) {
  m <- rbind(counts, total = colSums(counts))
  m <- cbind(m, total = rowSums(m))
  names(dimnames(m)) <- names(dimnames(counts))
  m
}

format_share <- function(x) ifelse(is.na(x), "NA", sprintf("%.3f", x))

format_margin <- function(table, formatter) {
  margin <- table$upper - table$estimate
  values <- formatter(c(table$estimate, margin))
  estimate <- values[seq_along(margin)]
  margin <- values[-seq_along(margin)]
  ifelse(estimate == "NA", estimate, paste(estimate, "+/-", margin))
}

#' @export
summary.zembrik_accuracy <- function(object, ...) {
  tables <- list(overall = object$overall, user = object$user, producer = object$producer,
                 proportion = object$proportion, area = object$area)
  tables <- tables[!vapply(tables, is.null, logical(1))]
  estimates <- do.call(rbind, lapply(names(tables), function(measure) {
    t <- tables[[measure]]
    data.frame(measure = measure, class = if (is.null(t$class)) NA_character_ else t$class,
               estimate = t$estimate, se = t$se, lower = t$lower, upper = t$upper,
               stringsAsFactors = FALSE)
  }))
  structure(list(estimates = estimates, design = object$design, level = object$level,
                 samples = object$samples, unclassified = object$unclassified),
            class = "summary.zembrik_accuracy")
}

#' @export
print.summary.zembrik_accuracy <- function(x, ...) {
  cat(sprintf("Estimates from %s samples (%s design), %s%% intervals:\n",
              format(x$samples, big.mark = ","), x$design, format(100 * x$level)))
  for (measure in unique(x$estimates$measure)) {
    shown <- x$estimates[x$estimates$measure == measure, -1L, drop = FALSE]
    if (measure == "overall") shown$class <- NULL
    cat(sprintf("%s:\n", c(overall = "Overall accuracy", user = "User's accuracy",
                           producer = "Producer's accuracy", proportion = "Area proportion",
                           area = "Area")[[measure]]))
    print(shown, row.names = FALSE, digits = 4)
  }
  invisible(x)
}

#' Plot an accuracy assessment
#'
#' `type = "matrix"` draws the confusion matrix as an image, map classes
#' down and reference classes across, each cell shaded by its share of the
#' map class's samples and labelled with its count; the diagonal of
#' correct samples is outlined. `type = "accuracy"` draws the user's and
#' producer's accuracy of each class with their intervals, and the overall
#' accuracy as a line.
#'
#' @param x An assessment from [assess_accuracy()] or [pool_accuracy()].
#' @param type `"matrix"` or `"accuracy"`.
#' @param ... Further graphical parameters for [graphics::plot()].
#' @return `x`, invisibly.
#' @examples
#' predicted <- c("crop", "crop", "forest", NA, "water", "forest", "crop", "forest")
#' reference <- c("crop", "forest", "forest", "crop", "water", "forest", "crop", "water")
#' result <- assess_accuracy(predicted, reference)
#' plot(result)
#' plot(result, type = "accuracy")
#' @export
plot.zembrik_accuracy <- function(x, type = c("matrix", "accuracy"), ...) {
  type <- match.arg(type)
  validate_accuracy(x, "plot", "x")
  if (type == "matrix") plot_confusion(x, ...) else plot_class_accuracy(x, ...)
  invisible(x)
}

plot_confusion <- function(x, ...) {
  own <- seq_along(colnames(x$counts))
  plot_share_matrix(x$counts, function(v) format(v, big.mark = ","), "Confusion matrix",
                    "reference", "map", cbind(own, own), ...)
}

# A heat map of a matrix of amounts, each row shaded by the shares of its
# cells, the amounts written in the cells (`label` formats them) and the
# cells `outlined` (a matrix of row and column numbers) framed: the
# confusion matrix of an assessment, the transitions of a map.
plot_share_matrix <- function(amounts, label, main, xlab, ylab, outlined, ...) {
  share <- amounts / rowSums(amounts)
  share[!is.finite(share)] <- 0
  from <- rownames(amounts)
  to <- colnames(amounts)
  width <- max(graphics::strwidth(c(from, to), units = "inches", cex = 0.8))
  old <- graphics::par(mai = c(width + 0.7, width + 0.7, 0.8, 0.3))
  on.exit(graphics::par(old))
  rows <- rev(seq_along(from))     # the first row at the top
  palette <- grDevices::hcl.colors(64, "Blues 3", rev = TRUE)
  graphics::image(seq_along(to), seq_along(from), t(share[rev(seq_along(from)), , drop = FALSE]),
                  zlim = c(0, 1), col = palette, axes = FALSE, xlab = "", ylab = "", main = main, ...)
  graphics::axis(1, at = seq_along(to), labels = to, las = 2, cex.axis = 0.8, tick = FALSE)
  graphics::axis(2, at = rows, labels = from, las = 1, cex.axis = 0.8, tick = FALSE)
  line <- width / graphics::par("csi") + 1.5
  graphics::mtext(xlab, side = 1, line = line, cex = 0.9)
  graphics::mtext(ylab, side = 2, line = line, cex = 0.9)
  cell <- expand.grid(i = seq_along(from), j = seq_along(to))
  graphics::text(cell$j, rows[cell$i], label(amounts[cbind(cell$i, cell$j)]),
                 col = ifelse(share[cbind(cell$i, cell$j)] > 0.6, "white", "black"), cex = 0.8)
  graphics::rect(outlined[, 2L] - 0.5, rows[outlined[, 1L]] - 0.5, outlined[, 2L] + 0.5,
                 rows[outlined[, 1L]] + 0.5, border = "grey20", lwd = 1.5)
  graphics::box(col = "grey60")
}

plot_class_accuracy <- function(x, ...) {
  k <- length(x$classes)
  colours <- grDevices::hcl.colors(3, "Dark 3")[1:2]
  at <- seq_len(k)
  shift <- 0.15
  graphics::plot(c(0.5, k + 0.5), c(0, 1), type = "n", xaxt = "n", xlab = "",
                 ylab = "accuracy", main = "User's and producer's accuracy", ...)
  graphics::axis(1, at = at, labels = x$classes, cex.axis = 0.8)
  graphics::abline(h = x$overall$estimate, lty = 2, col = "grey50")
  draw <- function(table, offset, colour) {
    keep <- !is.na(table$estimate)
    low <- pmax(0, table$lower)
    high <- pmin(1, table$upper)
    interval <- keep & !is.na(table$se)
    graphics::segments(at[interval] + offset, low[interval], at[interval] + offset, high[interval],
                       col = colour, lwd = 2)
    graphics::points(at[keep] + offset, table$estimate[keep], pch = 19, col = colour)
  }
  draw(x$user, -shift, colours[1L])
  draw(x$producer, shift, colours[2L])
  graphics::legend("bottomleft", bty = "n", cex = 0.8, lwd = c(2, 2, 1), lty = c(1, 1, 2),
                   pch = c(19, 19, NA), col = c(colours, "grey50"),
                   legend = c("user's", "producer's", "overall"))
}
