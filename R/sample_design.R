# The design of a validation sample of a map: stratified random sampling
# by map class, the design whose estimators assess_accuracy() computes
# with `areas`. The total size comes from a target standard error of
# overall accuracy and the expected user's accuracies (Olofsson et al.
# 2014, eq. 13, after Cochran 1977, eq. 5.25); its allocation to the
# classes is stated, and the points are drawn cell by cell within each
# class, reproducibly from a seed.

sample_allocations <- c("proportional", "equal")

#' Sample size of a validation sample stratified by map class
#'
#' The number of sample units that a stratified random sample needs for
#' its estimate of overall accuracy to have a given standard error, and
#' its allocation to the classes of the map. With \eqn{W_i}{W_i} the share
#' of the map covered by class \eqn{i}{i}, \eqn{U_i}{U_i} its expected
#' user's accuracy, \eqn{S_i = \sqrt{U_i (1 - U_i)}}{S_i = sqrt(U_i (1 - U_i))},
#' \eqn{S(\hat O)}{S(O)} the target standard error of overall accuracy and
#' \eqn{N}{N} the number of units (pixels) of the map,
#' \deqn{n = \frac{(\sum_i W_i S_i)^2}{S(\hat O)^2 + \frac{1}{N} \sum_i W_i S_i^2}}{n = (sum_i W_i S_i)^2 / (S(O)^2 + (1/N) sum_i W_i S_i^2)}
#' rounded up (Olofsson et al. 2014, eq. 13; the second term of the
#' denominator vanishes for a large map).
#'
#' The allocation is `"proportional"` (to the mapped area of each class)
#' or `"equal"`, with at least `minimum` units in every class: classes that
#' their share would give fewer get `minimum`, and the rest is shared among
#' the others by the same rule. This is the compromise that Olofsson et al.
#' recommend, so that rare classes have enough samples for their user's
#' accuracy while the allocation stays near the one best for overall
#' accuracy. When the minima add up to more than `n`, the total is their
#' sum. Sizes are whole numbers that add up to the total (largest
#' remainders). Or give `allocation` as the size of each class.
#'
#' @param areas The mapped area of each class (any unit, or proportions): a
#'   numeric vector named by class, such as [interval_areas()] gives, or
#'   mapped areas of one layer from [mapped_areas()]. Classes of area 0 get
#'   no samples.
#' @param users The expected user's accuracy of each class, between 0 and
#'   1: one number for every class, or a vector named by class. Needed
#'   unless `n` is given.
#' @param target_se The target standard error of overall accuracy,
#'   \eqn{S(\hat O)}{S(O)}.
#' @param units The number of sample units in the map, \eqn{N}{N} (its
#'   mapped pixels); `Inf` for a map large enough to ignore it.
#' @param n The total sample size, to give instead of computing it from
#'   `target_se` and `users`.
#' @param minimum The least number of units of each class (of area above
#'   0), such as 50 or 100 for a class with few pixels.
#' @param allocation `"proportional"`, `"equal"`, or the size of each
#'   class, a vector of whole numbers named by class.
#' @return An object of class `zembrik_sample_size`, a list with `strata`,
#'   a data frame of `class`, `area`, `weight` (\eqn{W_i}{W_i}), `users`
#'   (\eqn{U_i}{U_i}), `sd` (\eqn{S_i}{S_i}) and `size` (the units
#'   allocated); `n`, the total allocated; `n_formula`, the total from the
#'   formula (`NA` when `n` or a size per class was given); and the inputs
#'   `target_se`, `units`, `minimum` and `allocation`.
#' @references Olofsson, P., Foody, G. M., Herold, M., Stehman, S. V.,
#'   Woodcock, C. E., Wulder, M. A. (2014). Good practices for estimating
#'   area and assessing accuracy of land change. *Remote Sensing of
#'   Environment* 148, 42-57.
#'
#'   Cochran, W. G. (1977). *Sampling Techniques*, 3rd edition. Wiley.
#' @seealso [sample_design()] to draw the sample from a classified raster.
#' @examples
#' # The example of Olofsson et al. (2014): four classes of a map of 10^7
#' # pixels, expected user's accuracies of 0.7, 0.6, 0.9 and 0.95, and a
#' # target standard error of 0.01 for overall accuracy: n = 641.
#' pixels <- c("deforestation" = 200000, "forest gain" = 150000,
#'             "stable forest" = 3200000, "stable non-forest" = 6450000)
#' sample_size(pixels, users = c(0.7, 0.6, 0.9, 0.95), target_se = 0.01,
#'             units = sum(pixels), minimum = 75)
#' @export
sample_size <- function(areas, users = NULL, target_se = 0.01, units = Inf, n = NULL,
                        minimum = 50, allocation = c("proportional", "equal")) {
  plan_sample(areas, users, target_se, units, n, minimum, allocation, available = NULL, fn = "sample_size")
}

# The sample size and its allocation; `available` caps the size of each
# class at the units it has (the cells of a raster).
plan_sample <- function(areas, users, target_se, units, n, minimum, allocation, available, fn) {
  if (inherits(areas, "zembrik_areas")) areas <- interval_areas(areas, NULL)
  ok <- is.numeric(areas) && is.null(dim(areas)) && length(areas) > 0L && !is.null(names(areas)) &&
    !anyNA(names(areas)) && all(nzchar(names(areas))) && !anyDuplicated(names(areas))
  if (!ok) stop_arg(fn, "areas", "a numeric vector of the mapped area of each class, named by distinct classes", describe(areas))
  if (anyNA(areas) || any(!is.finite(areas)) || any(areas < 0) || sum(areas) <= 0) {
    stop_arg(fn, "areas", "0 or more, free of NA and infinite values, of a total above 0")
  }
  classes <- names(areas)
  weight <- unname(areas / sum(areas))
  present <- weight > 0
  target_se <- check_number(target_se, fn, "target_se")
  if (target_se <= 0 || target_se >= 1) stop_arg(fn, "target_se", "a number above 0 and below 1", describe(target_se))
  if (!(is.numeric(units) && length(units) == 1L && !is.na(units) && units > 0)) {
    stop_arg(fn, "units", "the number of units in the map (a number above 0, or Inf)", describe(units))
  }
  minimum <- check_whole(minimum, fn, "minimum")
  if (!is.null(n)) n <- check_whole(n, fn, "n", lower = 1)
  sizes <- NULL
  if (is.numeric(allocation)) {
    sizes <- check_class_sizes(allocation, classes, present, fn)
    allocation <- "given"
  } else {
    allocation <- check_choice(allocation, sample_allocations, fn, "allocation")
  }
  users <- if (is.null(users) && (!is.null(n) || !is.null(sizes))) rep(NA_real_, length(classes))
           else check_users(users, classes, present, fn)
  sd <- sqrt(users * (1 - users))
  n_formula <- NA_real_
  if (is.null(n) && is.null(sizes)) {
    n_formula <- sum((weight * sd)[present])^2 / (target_se^2 + sum((weight * sd^2)[present]) / units)
    n <- ceiling(n_formula - 1e-9)
  }
  if (is.null(available)) available <- rep(Inf, length(classes))
  if (is.null(sizes)) {
    share <- if (allocation == "proportional") weight else as.double(present)
    sizes <- allocate(n, share, pmin(minimum, available), available, present)
  } else if (any(sizes > available)) {
    over <- classes[sizes > available]
    stop_arg(fn, "allocation", sprintf("at most the cells of each class; %s has fewer", quote_names(over)))
  }
  strata <- new_frame(list(class = classes, area = unname(areas), weight = weight, users = unname(users),
                           sd = unname(sd), size = as.integer(sizes)))
  validate_sample_size(new_sample_size(list(strata = strata, n = as.integer(sum(sizes)), n_formula = n_formula,
                                            target_se = target_se, units = as.double(units),
                                            minimum = minimum, allocation = allocation)), fn, "result")
}

check_users <- function(users, classes, present, fn) {
  must <- sprintf("the expected user's accuracy of each class, between 0 and 1: one number, or a vector named by class (%s)",
                  paste(classes[present], collapse = ", "))
  if (is.null(users)) {
    stop_arg(fn, "users", paste(must, "(or give `n`)"), "NULL")
  }
  if (!is.numeric(users) || length(users) == 0L || anyNA(users) || any(users < 0 | users > 1)) {
    stop_arg(fn, "users", must, describe(users))
  }
  if (length(users) == 1L && is.null(names(users))) return(rep(as.double(users), length(classes)))
  if (!is.null(names(users))) {
    missing <- setdiff(classes[present], names(users))
    if (length(missing) > 0L) stop_arg(fn, "users", sprintf("%s; it lacks %s", must, quote_names(missing)))
    return(unname(as.double(users[classes])))
  }
  if (length(users) != length(classes)) stop_arg(fn, "users", must, describe(users))
  as.double(users)
}

check_class_sizes <- function(sizes, classes, present, fn) {
  must <- "the sample size of each class, whole numbers of 0 or more named by class"
  if (is.null(names(sizes)) || anyNA(sizes) || any(sizes < 0) || any(sizes != trunc(sizes)) ||
      anyDuplicated(names(sizes))) {
    stop_arg(fn, "allocation", must, describe(sizes))
  }
  unknown <- setdiff(names(sizes), classes)
  if (length(unknown) > 0L) stop_arg(fn, "allocation", sprintf("%s of the map; not %s", must, quote_names(unknown)))
  out <- unname(sizes[classes])
  out[is.na(out)] <- 0
  if (any(out > 0 & !present)) {
    stop_arg(fn, "allocation", sprintf("0 for classes of no area (%s)", quote_names(classes[out > 0 & !present])))
  }
  if (sum(out) == 0) stop_arg(fn, "allocation", "of a total above 0")
  out
}

# Whole sizes adding up to `n` (or to the floors, when they exceed it) in
# proportion to `share`, each at least `floor` and at most `cap`: classes
# whose share falls outside are fixed at the bound, and the rest is shared
# again among the others.
allocate <- function(n, share, floor, cap, present) {
  k <- length(share)
  size <- double(k)
  size[!present] <- 0
  fixed <- !present
  repeat {
    free <- !fixed
    if (!any(free)) break
    remaining <- max(0, n - sum(size[fixed]))
    size[free] <- if (sum(share[free]) > 0) remaining * share[free] / sum(share[free]) else remaining / sum(free)
    high <- free & size > cap
    if (any(high)) {
      size[high] <- cap[high]
      fixed <- fixed | high
      next
    }
    low <- free & size < floor
    if (!any(low)) break
    size[low] <- floor[low]
    fixed <- fixed | low
  }
  # Largest remainders: the free classes' sizes rounded to add up.
  free <- !fixed
  whole <- base::floor(size + 1e-9)
  short <- round(sum(size[free]) - sum(whole[free]))
  if (short > 0) {
    order <- order(-(size - whole)[free], seq_len(k)[free])
    bump <- which(free)[order[seq_len(short)]]
    whole[bump] <- whole[bump] + 1
  }
  whole
}

new_sample_size <- function(fields) structure(fields, class = "zembrik_sample_size")

validate_sample_size <- function(x, fn, arg) {
  if (!inherits(x, "zembrik_sample_size") || !is.list(x) || !is.data.frame(x$strata)) {
    stop_arg(fn, arg, "a sample size from sample_size()", describe(x))
  }
  s <- x$strata
  ok <- all(c("class", "area", "weight", "users", "sd", "size") %in% names(s)) &&
    is.numeric(s$size) && !anyNA(s$size) && all(s$size >= 0) && identical(as.double(x$n), as.double(sum(s$size)))
  if (!ok) stop_arg(fn, arg, "a sample size whose strata have sizes of 0 or more adding up to `n`")
  x
}

#' @export
print.zembrik_sample_size <- function(x, ...) {
  print_sample_size(x)
  invisible(x)
}

print_sample_size <- function(x) {
  s <- x$strata
  if (!is.na(x$n_formula)) {
    cat(sprintf("Sample size for a standard error of overall accuracy of %s (Olofsson et al. 2014, eq. 13):\n",
                format(x$target_se)))
    cat("  n = (sum_i W_i S_i)^2 / (S(O)^2 + (1/N) sum_i W_i S_i^2),  S_i = sqrt(U_i (1 - U_i))\n")
    cat(sprintf("    = %s^2 / (%s^2 + %s / %s) = %s, rounded up to %s\n",
                format(sum(s$weight * s$sd, na.rm = TRUE), digits = 4), format(x$target_se),
                format(sum(s$weight * s$sd^2, na.rm = TRUE), digits = 4),
                if (is.finite(x$units)) formatC(x$units, format = "f", digits = 0, big.mark = ",") else "Inf",
                format(x$n_formula, digits = 5, nsmall = 1), format(ceiling(x$n_formula - 1e-9))))
  }
  rule <- switch(x$allocation,
                 proportional = sprintf("proportional to mapped area, at least %d per class", x$minimum),
                 equal = sprintf("equal, at least %d per class", x$minimum),
                 given = "given per class")
  cat(sprintf("Allocation: %s; %s units in all\n", rule, format(x$n, big.mark = ",")))
  shown <- data.frame(class = s$class, W = sprintf("%.4f", s$weight),
                      U = ifelse(is.na(s$users), "", sprintf("%.3f", s$users)),
                      S = ifelse(is.na(s$sd), "", sprintf("%.4f", s$sd)),
                      n = s$size, stringsAsFactors = FALSE)
  if (all(is.na(s$users))) shown$U <- shown$S <- NULL
  if (!is.null(s$cells)) shown$cells <- formatC(s$cells, format = "f", digits = 0, big.mark = ",")
  print(shown, row.names = FALSE, right = FALSE)
}

#' Design a validation sample of a classified map
#'
#' Draws a stratified random sample of the cells of one class layer of a
#' classified raster, such as [classify_map()] returns: the strata are the
#' mapped classes, the total size and its allocation come from
#' [sample_size()], and within each class the cells are drawn at random,
#' without replacement, every cell of the class alike. The points carry
#' their mapped class as `predicted`: once their reference class is added
#' as `reference`, [assess_accuracy()] takes them with the design's
#' `areas` and gives the area-weighted estimates.
#'
#' Cells without a class (`NA`) are not sampled and do not count in the
#' map's area. The raster is read block by block, twice: once to count and
#' measure the classes, once to pick the drawn cells.
#'
#' @inheritParams sample_size
#' @param x A classified raster, a `SpatRaster` with categorical class
#'   layers (terra).
#' @param layer The class layer to sample: its number among the class
#'   layers (as [mapped_areas()] finds them), its name, or the start of its
#'   interval (a Date, or text such as `"2020-01-01"`). May be left out when
#'   `x` has one class layer.
#' @param unit The unit of the mapped areas, as for [mapped_areas()].
#' @param seed A whole number that makes the draw reproducible without
#'   changing the session's random numbers, or `NULL` to draw from the
#'   session's random numbers.
#' @param as The form of the points: `"SpatVector"` (terra) or `"sf"`
#'   (needs the sf package).
#' @return An object of class `zembrik_sample_design`, a list with
#'   * `points`: the sample, as a SpatVector or an sf data frame of points
#'     at cell centres, in the raster's coordinate reference system, with
#'     the columns `id` (1 to the sample size), `stratum` and `predicted`
#'     (the mapped class, the stratum of the point) and `cell` (its cell
#'     number in `x`);
#'   * `size`: the [sample_size()] of the design, whose strata hold also the
#'     `cells` of each class;
#'   * `areas`: the mapped areas of the layer, a [mapped_areas()] table of
#'     one layer, the `areas` of its assessment;
#'   * `layer`, `start`: the layer sampled and the start of its interval;
#'     `seed`: the seed.
#' @seealso [assess_accuracy()] for the assessment of the sample.
#' @references Olofsson, P., Foody, G. M., Herold, M., Stehman, S. V.,
#'   Woodcock, C. E., Wulder, M. A. (2014). Good practices for estimating
#'   area and assessing accuracy of land change. *Remote Sensing of
#'   Environment* 148, 42-57.
#' @examples
#' if (requireNamespace("terra", quietly = TRUE)) {
#'   # A map of 100 x 100 pixels of 30 m: mostly forest, some crop, a lake.
#'   map <- terra::rast(nrows = 100, ncols = 100, crs = "EPSG:32722",
#'                      xmin = 600000, xmax = 603000, ymin = 7400000, ymax = 7403000)
#'   xy <- terra::xyFromCell(map, seq_len(terra::ncell(map)))
#'   terra::values(map) <- ifelse(xy[, 1] < 600600, 1, ifelse(xy[, 2] > 7402700, 3, 2))
#'   levels(map) <- data.frame(value = 1:3, class = c("crop", "forest", "water"))
#'   names(map) <- "class_2020-01-01"
#'   design <- sample_design(map, users = c(crop = 0.8, forest = 0.9, water = 0.95),
#'                           target_se = 0.02, minimum = 30, seed = 1)
#'   print(design)
#'   print(head(as.data.frame(design$points)))
#'
#'   # Reference classes of the points (here made up), and the assessment.
#'   points <- as.data.frame(design$points)
#'   points$reference <- points$predicted
#'   points$reference[c(3, 40, 90)] <- "forest"
#'   assess_accuracy(points, areas = design$areas)
#' }
#' @export
sample_design <- function(x, users = NULL, target_se = 0.01, n = NULL, minimum = 50,
                          allocation = c("proportional", "equal"), layer = NULL,
                          unit = c("ha", "m2", "km2", "cells"), seed = NULL, as = c("SpatVector", "sf")) {
  fn <- "sample_design"
  need_terra(fn)
  unit <- check_choice(unit, names(area_units), fn, "unit")
  as <- check_choice(as, c("SpatVector", "sf"), fn, "as")
  if (as == "sf" && !requireNamespace("sf", quietly = TRUE)) {
    abort(sprintf("%s(): points as sf need the sf package; install it with install.packages(\"sf\").", fn),
          "zembrik_error_dependency", package = "sf")
  }
  if (!is.null(seed)) seed <- check_whole(seed, fn, "seed", lower = -.Machine$integer.max)
  chosen <- class_layers(x, NULL, fn)
  which_layer <- pick_layer(chosen$names, chosen$start, layer, fn, "layer")
  index <- chosen$index[which_layer]
  tally <- tally_layers(x, index, unit, fn)[[1L]]
  classified <- !is.na(tally$class)
  if (sum(tally$cells[classified]) == 0) stop_arg(fn, "x", "a map with classified cells in the layer sampled")
  areas <- stats::setNames(tally$area[classified], tally$class[classified])
  cells <- tally$cells[classified]
  size <- plan_sample(areas, users, target_se, sum(cells), n, minimum, allocation, available = cells, fn = fn)
  size$strata$cells <- cells
  codes <- tally$code[classified]

  draw <- function() lapply(seq_along(codes), function(i) sort(sample.int(cells[i], size$strata$size[i])))
  ranks <- if (is.null(seed)) draw() else with_seed(seed, draw())
  picked <- pick_cells(x[[index]], codes, ranks)
  stratum <- rep(names(areas), lengths(picked))
  cell <- unlist(picked, use.names = FALSE)
  attributes <- data.frame(id = seq_along(cell), stratum = stratum, predicted = stratum, cell = cell,
                           stringsAsFactors = FALSE)
  xy <- terra::xyFromCell(x, cell)
  points <- if (as == "sf") {
    crs <- terra::crs(x)
    sf::st_as_sf(cbind(attributes, x = xy[, 1L], y = xy[, 2L]), coords = c("x", "y"),
                 crs = if (nzchar(crs)) sf::st_crs(crs) else sf::NA_crs_)
  } else {
    terra::vect(xy, type = "points", atts = attributes, crs = terra::crs(x))
  }
  layer_areas <- new_frame(list(layer = rep(chosen$names[which_layer], length(tally$class)),
                                start = rep(chosen$start[which_layer], length(tally$class)),
                                class = tally$class, cells = tally$cells, area = tally$area))
  fields <- list(points = points, size = size, areas = validate_areas(new_areas(layer_areas, unit), fn, "areas"),
                 layer = chosen$names[which_layer], start = chosen$start[which_layer], seed = seed)
  validate_sample_design(new_sample_design(fields), fn, "result")
}

# The cell numbers of the ranked cells of each class: ranks[[i]] holds the
# positions, in cell order, among the cells of code codes[i]. The draw is
# the package's own, not terra::spatSample(method = "stratified"): that
# takes one size for every stratum where the allocation gives each class
# its own, may return fewer cells than asked, and draws from the session's
# random numbers, where a seed here leaves them as they were. Reading
# block by block keeps a raster larger than memory out of it.
pick_cells <- function(layer, codes, ranks) {
  seen <- double(length(codes))
  picked <- rep(list(double(0)), length(codes))
  columns <- terra::ncol(layer)
  terra::readStart(layer)
  on.exit(terra::readStop(layer))
  blocks <- class_blocks(layer)
  for (b in seq_len(blocks$n)) {
    v <- terra::readValues(layer, row = blocks$row[b], nrows = blocks$nrows[b])
    first <- (blocks$row[b] - 1) * columns
    for (i in seq_along(codes)) {
      wanted <- ranks[[i]]
      at <- which(v == codes[i])
      here <- wanted[wanted > seen[i] & wanted <= seen[i] + length(at)]
      if (length(here) > 0L) picked[[i]] <- c(picked[[i]], first + at[here - seen[i]])
      seen[i] <- seen[i] + length(at)
    }
  }
  picked
}

# The rounds of rows in which a class layer is read, as terra reckons
# them for a few copies of the values in memory.
class_blocks <- function(x) terra::blocks(x, n = 4L)

new_sample_design <- function(fields) structure(fields, class = "zembrik_sample_design")

validate_sample_design <- function(x, fn, arg) {
  if (!inherits(x, "zembrik_sample_design") || !is.list(x)) {
    stop_arg(fn, arg, "a sample design from sample_design()", describe(x))
  }
  validate_sample_size(x$size, fn, arg)
  validate_areas(x$areas, fn, arg)
  if (!(inherits(x$points, "SpatVector") || inherits(x$points, "sf"))) {
    stop_arg(fn, arg, "a sample design whose `points` are a SpatVector or sf points")
  }
  x
}

#' @export
print.zembrik_sample_design <- function(x, ...) {
  cat(sprintf("Stratified random sample of %s cells of \"%s\", by mapped class%s\n",
              format(x$size$n, big.mark = ","), x$layer,
              if (is.null(x$seed)) "" else sprintf(" (seed %d)", x$seed)))
  print_sample_size(x$size)
  cat(sprintf("Points: %s with the columns id, stratum, predicted, cell; areas of the layer in %s in `areas`\n",
              if (inherits(x$points, "sf")) "sf" else "SpatVector", unit_label(attr(x$areas, "unit"))))
  invisible(x)
}
