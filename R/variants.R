# Seasonal variants of a class. The sample series of one class may follow
# different seasons (one crop a year or two, an early or a late sowing):
# one smoothed pattern would average them into a curve that fits neither.
# The series are grouped by the shape of their season, and each group that
# is large enough and clearly apart from the others gets a pattern of its
# own.

# A group with fewer sample series than this never becomes a variant.
variant_min_series <- 3L

# The least average silhouette width at which groups count as distinct:
# above 0.5 is "a reasonable structure" on Kaufman and Rousseeuw's scale.
# Lower widths are reached by cutting one broad cloud of series in two (a
# spread of sowing dates, say), which a time-weighted alignment absorbs
# anyway.
variant_min_silhouette <- 0.5

# The grouping of the sample series of one class: `group`, the variant of
# each row of `s` (numbered in the order in which the groups' first series
# appear), and `silhouette`, the average silhouette width of the best
# division into two or more groups that was weighed, taken or not (NA when
# none could be weighed).
season_groups <- function(s, settings, variants) {
  one <- list(group = rep(1L, length(s$day)), silhouette = NA_real_)
  if (variants < 2L || is.null(s$id)) return(one)
  ids <- unique(s$id)
  series <- match(s$id, ids)
  most <- min(variants, length(ids) %/% variant_min_series)
  if (most < 2L) return(one)
  from <- settings$from %||% season_start(s$day, s$id)
  d <- as.matrix(stats::dist(season_profiles(s, series, length(ids), from, settings$step)))
  # Two series without an attribute in common have no distance.
  if (anyNA(d)) return(one)
  best <- NULL
  for (k in 2:most) {
    groups <- k_medoids(d, k)
    if (any(tabulate(groups, k) < variant_min_series)) next
    width <- mean(silhouette_widths(d, groups))
    if (is.null(best) || width > best$silhouette) best <- list(groups = groups, silhouette = width)
  }
  if (is.null(best)) return(one)
  if (best$silhouette <= variant_min_silhouette) return(list(group = one$group, silhouette = best$silhouette))
  groups <- match(best$groups, unique(best$groups))
  list(group = groups[series], silhouette = best$silhouette)
}

# Each sample series read off on the pattern's grid of days since the cycle
# began (every `step` days from 0), one row per series: the attributes side
# by side, each interpolated linearly between the series' observations and
# over the end of the cycle into its start. A series with a single
# observation of an attribute is constant in it; one with none is NA.
season_profiles <- function(s, series, count, from, step) {
  grid <- seq(0, 365, by = step)
  offset <- (day_of_year(s$day) - from) %% 366
  attributes <- colnames(s$values)
  profiles <- matrix(NA_real_, count, length(grid) * length(attributes))
  for (a in seq_along(attributes)) {
    columns <- (a - 1L) * length(grid) + seq_along(grid)
    for (i in seq_len(count)) {
      rows <- series == i & !is.na(s$values[, a])
      x <- offset[rows]
      y <- s$values[rows, a]
      if (length(unique(x)) == 1L) {
        profiles[i, columns] <- mean(y)
      } else if (length(x) > 1L) {
        profiles[i, columns] <- stats::approx(c(x - 366, x, x + 366), c(y, y, y), xout = grid,
                                              ties = mean)$y
      }
    }
  }
  profiles
}

# Partitioning around medoids (Kaufman and Rousseeuw): the k series whose
# summed distance from every series to its nearest one is least, found by
# the greedy build and then by swapping a medoid for a non-medoid while
# that lowers the sum. Returns each series' group, the number of its
# nearest medoid (the earlier one among equals).
k_medoids <- function(d, k) {
  nearest_of <- function(medoids) apply(d[, medoids, drop = FALSE], 1L, min)
  medoids <- which.min(rowSums(d))
  while (length(medoids) < k) {
    gain <- colSums(pmax(nearest_of(medoids) - d, 0))
    gain[medoids] <- -Inf
    medoids <- c(medoids, which.max(gain))
  }
  cost <- sum(nearest_of(medoids))
  repeat {
    swap <- NULL
    for (m in seq_len(k)) {
      others <- if (k > 1L) nearest_of(medoids[-m]) else rep(Inf, nrow(d))
      costs <- colSums(pmin(d, others))
      costs[medoids] <- Inf
      h <- which.min(costs)
      # Only a real decrease counts, so that rounding cannot cycle.
      if (costs[h] < (swap$cost %||% cost) - 1e-12 * cost) swap <- list(cost = costs[h], m = m, h = h)
    }
    if (is.null(swap)) break
    medoids[swap$m] <- swap$h
    cost <- swap$cost
  }
  max.col(-d[, medoids, drop = FALSE], ties.method = "first")
}

# The silhouette width of each series (Rousseeuw 1987): with a its mean
# distance to the other series of its group and b the least mean distance
# to the series of another group, (b - a) / max(a, b); 0 for a series alone
# in its group.
silhouette_widths <- function(d, groups) {
  k <- max(groups)
  sizes <- tabulate(groups, k)
  sums <- d %*% outer(groups, seq_len(k), `==`)
  own <- cbind(seq_along(groups), groups)
  a <- sums[own] / pmax(sizes[groups] - 1L, 1L)
  means <- sweep(sums, 2L, sizes, `/`)
  means[own] <- Inf
  b <- apply(means, 1L, min)
  width <- (b - a) / pmax(a, b)
  width[sizes[groups] == 1L | is.nan(width)] <- 0
  unname(width)
}

# The table of variants of a set of patterns built with variants: one row
# per pattern, its class, its number among the class's variants, the number
# of sample series it was built from, and the class's silhouette width.
new_variant_table <- function(class, variant, series, silhouette) {
  data.frame(class = class, variant = as.integer(variant), series = as.integer(series),
             silhouette = as.double(silhouette))
}
