# The reference that every entry point is compared with: each series
# classified alone by the straightforward path, written here apart from the
# engine. Match mode: every pattern aligned with the whole series by
# align_pattern(), each pattern's best accepted match per interval from the
# best-match routine, and the vote written out below. Interval mode: each
# interval's observations aligned whole with each pattern by a plain
# dynamic programme over local costs computed here.
#
# An interval with observations, but fewer than `min_observations` (4 in
# interval mode, none in match mode unless given), has no class: "too few
# observations". Interval mode counts an observation on a break for the
# interval it opens, match mode for both intervals beside it.
#
# `series` is a data frame of a Date column `date` and the attribute
# columns; returns the class (character), distance, reason, support and
# margin of each interval.

reference_classify <- function(series, patterns, breaks, overlap = 0.5, normalize = FALSE,
                               mode = "match", k = 1L, max_distance = Inf, steps = symmetric2,
                               steepness = NULL, midpoint = NULL, window = FALSE,
                               min_observations = NULL) {
  decided <- reference_decide(series, patterns, breaks, overlap, normalize, mode, k, max_distance, steps,
                              steepness, midpoint, window)
  least <- min_observations %||% if (mode == "interval") 4L else 1L
  day <- as.numeric(series$date)[stats::complete.cases(series[setdiff(names(patterns[[1L]]), "date")])]
  b <- as.numeric(breaks)
  for (v in seq_len(length(b) - 1L)) {
    inside <- if (mode == "interval") sum(day >= b[v] & day < b[v + 1L]) else sum(day >= b[v] & day <= b[v + 1L])
    if (inside > 0L && inside < least) {
      decided$class[v] <- NA_character_
      decided$distance[v] <- NA_real_
      decided$support[v] <- NA_real_
      decided$margin[v] <- NA_real_
      decided$reason[v] <- "too few observations"
    }
  }
  decided
}

reference_decide <- function(series, patterns, breaks, overlap, normalize, mode, k, max_distance, steps,
                             steepness, midpoint, window) {
  weight <- attr(patterns, "time_weight")
  steepness <- steepness %||% weight$steepness %||% 0.1
  midpoint <- midpoint %||% weight$midpoint %||% 50
  labels <- names(patterns)
  classes <- unique(labels)
  attributes <- setdiff(names(patterns[[1L]]), "date")
  day <- as.numeric(series$date)
  observed <- stats::complete.cases(series[attributes])
  break_days <- as.numeric(breaks)
  intervals <- length(break_days) - 1L
  out <- list(class = rep(NA_character_, intervals), distance = rep(NA_real_, intervals),
              reason = rep(NA_character_, intervals), support = rep(NA_real_, intervals),
              margin = rep(NA_real_, intervals))
  if (!any(observed)) {
    out$reason[] <- "no data"
    return(out)
  }
  if (mode == "interval") {
    d <- matrix(Inf, intervals, length(patterns))
    where <- findInterval(day, break_days)
    for (v in seq_len(intervals)) {
      inside <- which(observed & where == v)
      if (length(inside) == 0L) next
      for (p in seq_along(patterns)) {
        d[v, p] <- reference_whole_cost(patterns[[p]], series[inside, ], attributes, steps, steepness,
                                        midpoint, window) / (nrow(patterns[[p]]) + length(inside))
      }
    }
    decided <- reference_vote(d, labels, k, max_distance)
    for (v in seq_len(intervals)) {
      if (!any(observed & where == v)) decided$reason[v] <- "no observations"
      else if (decided$reason[v] %in% "no match") decided$reason[v] <- "no alignment"
    }
    return(decided)
  }
  spans <- NULL
  matches <- NULL
  for (p in seq_along(patterns)) {
    a <- suppressWarnings(align_pattern(patterns[[p]], series, steps = steps, steepness = steepness,
                                        midpoint = midpoint, window = window))
    m <- a$matches
    if (nrow(m) == 0L) next
    distance <- if (normalize) m$distance / nrow(patterns[[p]]) else m$distance
    matches <- rbind(matches, data.frame(pattern = p, distance = distance))
    spans <- rbind(spans, cbind(floor(day[m$start]), ceiling(day[m$end])))
  }
  best <- function(threshold) {
    if (is.null(matches)) return(matrix(Inf, intervals, length(patterns)))
    .Fortran("bestmatches", spans = matrix(as.integer(spans), ncol = 2L),
             class_distances = matrix(Inf, intervals, length(patterns)),
             distances = as.double(matches$distance), breaks = as.integer(break_days),
             classes = as.integer(matches$pattern), results = matrix(NA_integer_, intervals, 3L),
             best = rep(NA_real_, intervals), tags = seq_len(nrow(matches)),
             N = nrow(matches), NB = length(break_days), unused = 0L, threshold = as.double(threshold),
             NAOK = TRUE, PACKAGE = "Zembrik")$class_distances
  }
  decided <- reference_vote(best(overlap), labels, k, max_distance)
  touching <- best(0)
  for (v in seq_len(intervals)) {
    if (!decided$reason[v] %in% "no match") next
    if (overlap > 0 && any(is.finite(touching[v, ]))) {
      decided$reason[v] <- "too little overlap"
    } else if (!any(observed & day >= break_days[v] & day <= break_days[v + 1L])) {
      decided$reason[v] <- "no observations"
    }
  }
  decided
}

# The vote of the k nearest patterns within the largest distance, per
# interval (rows of `d`, Inf where a pattern has none); ties between
# classes go to the class of the nearer pattern.
reference_vote <- function(d, labels, k, max_distance) {
  out <- list(class = rep(NA_character_, nrow(d)), distance = rep(NA_real_, nrow(d)),
              reason = rep(NA_character_, nrow(d)), support = rep(NA_real_, nrow(d)),
              margin = rep(NA_real_, nrow(d)))
  for (v in seq_len(nrow(d))) {
    found <- which(is.finite(d[v, ]))
    if (length(found) == 0L) {
      out$reason[v] <- "no match"
      next
    }
    near <- found[d[v, found] <= max_distance]
    if (length(near) == 0L) {
      out$reason[v] <- "too far"
      next
    }
    nearest <- near[order(d[v, near], near)][seq_len(min(k, length(near)))]
    votes <- table(factor(labels[nearest], levels = unique(labels)))
    winner <- nearest[labels[nearest] %in% names(votes)[votes == max(votes)]][1L]
    out$class[v] <- labels[winner]
    out$distance[v] <- d[v, winner]
    # The share of the voters (the k nearest within the limit, or fewer
    # where fewer have a distance) that chose the class, and that share
    # less the next class's.
    won <- votes[[labels[winner]]]
    others <- votes[names(votes) != labels[winner]]
    out$support[v] <- won / length(nearest)
    out$margin[v] <- (won - if (length(others) > 0L) max(others) else 0L) / length(nearest)
  }
  out
}

# The cheapest cumulative cost of a warping path that pairs the pattern's
# first observation with the series' first and its last with the last, Inf
# where there is none; cells visited as the native alignment visits them,
# each by the step pattern's candidates in the order of its elements (the
# first strictly cheapest below the single-precision ceiling wins), the
# first column by running sums, masked cells (time window) never passed.
reference_whole_cost <- function(pattern, series, attributes, steps, steepness, midpoint, window) {
  steps <- unclass(steps)
  if (!is.matrix(steps)) steps <- as.matrix(steps)
  p_doy <- day_of_year(pattern$date)
  s_doy <- day_of_year(series$date)
  n <- nrow(pattern)
  m <- nrow(series)
  ceiling <- 3.4028234663852886e38
  local <- matrix(0, n, m)
  elapsed <- matrix(0, n, m)
  for (i in seq_len(n)) {
    for (j in seq_len(m)) {
      total <- 0
      for (a in attributes) {
        difference <- pattern[[a]][i] - series[[a]][j]
        total <- total + difference * difference
      }
      t <- abs(p_doy[i] - s_doy[j])
      if (t > 183) t <- abs(366 - t)
      elapsed[i, j] <- t
      cost <- 1 / (exp((t - midpoint) * -steepness) + 1) + sqrt(total)
      local[i, j] <- readBin(writeBin(cost, raw(), size = 4L), "double", size = 4L)
    }
  }
  cost <- matrix(NA_real_, n, m)
  reached <- matrix(FALSE, n, m)
  running <- 0
  for (i in seq_len(n)) {
    running <- running + local[i, 1L]
    cost[i, 1L] <- running
    reached[i, 1L] <- TRUE
  }
  for (j in seq_len(m)[-1L]) {
    for (i in seq_len(n)) {
      if (window && elapsed[i, j] > midpoint) next
      sums <- rep(NA_real_, max(steps[, 1L]))
      ok <- rep(TRUE, max(steps[, 1L]))
      for (e in seq_len(nrow(steps))) {
        oi <- i - steps[e, 2L]
        oj <- j - steps[e, 3L]
        p <- steps[e, 1L]
        if (oi < 1L || oj < 1L) {
          if (steps[e, 4L] == -1L) ok[p] <- FALSE
          next
        }
        if (!(oi == i && oj == j) && !reached[oi, oj]) ok[p] <- FALSE
        v <- if (oi == i && oj == j) local[i, j] else cost[oi, oj]
        sums[p] <- if (steps[e, 4L] == -1L) v else steps[e, 4L] * v + sums[p]
      }
      best <- ceiling
      for (e in seq_len(nrow(steps))) {
        candidate <- sums[steps[e, 1L]]
        if (ok[steps[e, 1L]] && !is.na(candidate) && candidate < best) best <- candidate
      }
      if (best < ceiling) {
        cost[i, j] <- best
        reached[i, j] <- TRUE
      }
    }
  }
  if (reached[n, m]) cost[n, m] else Inf
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# Every series of an array (series x dates x attributes) against the
# reference, class, distance and reason, bit for bit.
expect_same_as_reference <- function(result, values, dates, patterns, breaks, ..., info = "") {
  for (i in seq_len(dim(values)[1L])) {
    series <- data.frame(date = dates, values[i, , , drop = TRUE])
    names(series)[-1L] <- dimnames(values)[[3L]]
    want <- reference_classify(series, patterns, breaks, ...)
    label <- paste(info, "series", i)
    expect_identical(unname(result$class[i, ]), want$class, info = label)
    expect_identical(unname(result$distance[i, ]), want$distance, info = label)
    expect_identical(unname(result$reason[i, ]), want$reason, info = label)
    expect_identical(unname(result$support[i, ]), want$support, info = label)
    expect_identical(unname(result$margin[i, ]), want$margin, info = label)
  }
}

# How many series a comparison with the reference takes at most: all, but
# where ZEMBRIK_TEST_SERIES says fewer (under valgrind, where the reference
# itself is slow and only the native calls are watched).
reference_series_limit <- function() {
  limit <- suppressWarnings(as.integer(Sys.getenv("ZEMBRIK_TEST_SERIES", "")))
  if (is.na(limit) || limit < 1L) .Machine$integer.max else limit
}
