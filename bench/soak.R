# Soak: 100 000 random small calls of each of the five registered routines
# in one R process, straight through .Fortran, and a thousand calls of each
# exported function that reaches them, valid and refused ones mixed, with
# the process's resident memory printed before, on the way and after. The
# library keeps no state and frees its scratch memory before it returns, so
# the resident memory must level off after the first calls.
#
#   Rscript bench/soak.R [calls]      (make soak; R_LIBS names the library)
#
# Every input stays inside what the routines may be given: sizes that agree
# with the arrays, match ends that are columns of the direction matrix,
# classes no larger than the class count and path vectors as long as the
# bound requires. Within that, anything goes: sizes from 0, NaN and
# infinite values anywhere, random step-pattern matrices that the routines
# accept or refuse, random bounds and thresholds.

suppressPackageStartupMessages(library(Zembrik))
args <- commandArgs(trailingOnly = TRUE)
calls <- if (length(args) > 0L) as.integer(args[1]) else 100000L
set.seed(20261220)

resident_kb <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(gsub("[^0-9]", "", grep("^VmRSS:", status, value = TRUE)))
}
report <- function(what) {
  cat(sprintf("%-40s VmRSS %8.0f kB\n", what, resident_kb()))
}

# Doubles with NaN, infinities, zeros and ties among them.
random_doubles <- function(count, low = -5, high = 5) {
  x <- round(stats::runif(count, low, high), sample(0:2, 1L))
  odd <- stats::runif(count) < 0.1
  x[odd] <- sample(c(NaN, Inf, -Inf, 0, NA), sum(odd), replace = TRUE)
  x
}

# A step-pattern matrix: mostly well formed (each step pattern opens with a
# weight of -1 and moves at least one row or column), sometimes with one
# cell changed to anything, which the routines accept or refuse, and
# sometimes empty.
random_steps <- function() {
  roll <- stats::runif(1L)
  if (roll < 0.03) return(matrix(integer(), 0L, 4L))
  elements <- list()
  for (p in seq_len(sample(1:3, 1L))) {
    r <- sample(0:2, 1L)
    c <- sample(0:2, 1L)
    if (r == 0L && c == 0L) r <- 1L
    elements[[length(elements) + 1L]] <- c(p, r, c, -1L)
    for (extra in seq_len(sample(0:2, 1L))) {
      elements[[length(elements) + 1L]] <- c(p, sample(0:r, 1L), sample(0:c, 1L), sample(1:2, 1L))
    }
  }
  steps <- do.call(rbind, elements)
  if (roll > 0.85) steps[sample(length(steps), 1L)] <- sample(-2:(nrow(steps) + 2L), 1L)
  storage.mode(steps) <- "integer"
  steps
}

random_series <- function(rows, k) {
  day <- sort(sample(-400:800, rows))
  if (rows > 0L && stats::runif(1L) < 0.05) day[sample(rows, 1L)] <- sample(c(NaN, Inf), 1L)
  matrix(c(day, random_doubles(rows * (k - 1L), 0, 1)), rows, k)
}

call_twdtw <- function(series, pattern, steps, window) {
  n <- nrow(pattern)
  m <- nrow(series)
  .Fortran("twdtw",
    series = series, pattern = pattern,
    cost = matrix(0, n + 1L, m), direction = matrix(0L, n + 1L, m),
    start = matrix(0L, n + 1L, m), steps = steps, n = n, m = m,
    k = ncol(series), K = nrow(steps),
    weights = c(sample(c(0, 0.1, 1, NaN), 1L), sample(c(0, 30, 50, 200, Inf), 1L)),
    window = window, ends = integer(m), NAOK = TRUE, PACKAGE = "Zembrik")
}

call_computecost <- function(steps) {
  rows <- sample(0:6, 1L)
  columns <- sample(0:12, 1L)
  cost <- matrix(random_doubles(rows * columns, 0, 3), rows, columns)
  .Fortran("computecost",
    cost = cost, direction = matrix(0L, rows, columns), start = matrix(0L, rows, columns),
    steps = steps, nr = rows, nc = columns, K = nrow(steps), NAOK = TRUE, PACKAGE = "Zembrik")
}

# Match ends among the direction matrix's columns, and some that no walk
# starts from (0 and below); path vectors of L - 1 + the largest move count.
call_tracepath <- function(direction, steps) {
  columns <- ncol(direction)
  ends <- c(if (columns > 0L) sample(columns, sample(0:4, 1L), replace = TRUE),
            if (stats::runif(1L) < 0.1) sample(-1:0, 1L))
  ends <- as.integer(sample(ends))
  bound <- sample(c(0L, 1L, 2L, 5L, 20L, 200L), 1L)
  moving <- steps[steps[, 2L] != 0L | steps[, 3L] != 0L, 1L]
  largest <- if (length(moving) > 0L) max(tabulate(moving)) else 0L
  size <- max(1L, bound - 1L + largest)
  .Fortran("tracepath",
    direction = direction, steps = steps, ends = ends,
    rows = integer(size), columns = integer(size), path_ends = rep(-1L, length(ends) + 1L),
    N = nrow(direction), unused = 0L, K = nrow(steps), E = length(ends), L = bound,
    NAOK = TRUE, PACKAGE = "Zembrik")
}

call_bestmatches <- function() {
  count <- sample(0:10, 1L)
  classes <- sample(1:3, 1L)
  break_count <- sample(0:8, 1L)
  start <- sample(-50:400, count, replace = TRUE)
  spans <- matrix(c(start, start + sample(0:120, count, replace = TRUE)), count, 2L)
  storage.mode(spans) <- "integer"
  intervals <- max(0L, break_count - 1L)
  .Fortran("bestmatches",
    spans = spans, class_distances = matrix(Inf, intervals, classes),
    distances = random_doubles(count, 0, 5),
    breaks = as.integer(sort(sample(-100:500, break_count))),
    classes = sample(c(-1L, 0L, seq_len(classes)), count, replace = TRUE),
    results = matrix(NA_integer_, intervals, 3L), best = rep(NA_real_, intervals),
    tags = seq_len(count), N = count, NB = break_count, unused = 0L,
    threshold = sample(c(0, 0.25, 0.5, 1, NaN), 1L), NAOK = TRUE, PACKAGE = "Zembrik")
}

call_g <- function() {
  rows <- sample(0:5, 1L)
  columns <- sample(0:5, 1L)
  .Fortran("g", x = random_doubles(rows * columns, -400, 800), rows = rows, columns = columns,
           cycle = sample(c(366, 365.25, 24, 0, -1, NaN, Inf), 1L), NAOK = TRUE, PACKAGE = "Zembrik")
}

# One round: each routine once; tracepath walks the direction matrix of
# the round's twdtw or computecost. Each routine's count of the calls that
# ran (rather than being refused, or having nothing to do) goes into `ran`.
routines <- c("twdtw", "computecost", "tracepath", "bestmatches", "g")
ran <- stats::setNames(numeric(length(routines)), routines)
native_round <- function() {
  k <- sample(1:3, 1L)
  steps <- random_steps()
  r <- call_twdtw(random_series(sample(0:12, 1L), k), random_series(sample(0:6, 1L), k),
                  steps, sample(0:1, 1L))
  cc <- call_computecost(steps)
  p <- call_tracepath(if (stats::runif(1L) < 0.5) r$direction else cc$direction, steps)
  b <- call_bestmatches()
  g <- call_g()
  ran <<- ran + c(length(r$start) > 0L && r$start[1L] == 1L,
                  length(cc$start) > 0L && cc$start[1L] == 1L,
                  p$path_ends[1L] == 0L, b$NB > 1L, g$rows > 0L && g$columns > 0L)
}

# The exported functions, each with random small arguments, sometimes
# arguments that they refuse with an error.
dated <- function(rows) {
  day <- sort(sample(0:900, rows)) + as.numeric(as.Date("2020-01-01"))
  cbind(day = day, ndvi = stats::runif(rows), evi = stats::runif(rows))
}
r_round <- function() suppressWarnings({
  refuse <- stats::runif(1L) < 0.2
  steps <- sample(list(symmetric1, symmetric2), 1L)[[1L]]
  series <- dated(sample(1:30, 1L))
  if (stats::runif(1L) < 0.2) series[sample(nrow(series), 1L), 2L] <- NA
  pattern <- dated(if (refuse) 1L else sample(2:5, 1L))
  a <- try(align_pattern(pattern, series, steps = steps, window = stats::runif(1L) < 0.3),
           silent = TRUE)
  if (!inherits(a, "try-error") && nrow(a$matches) > 0L) {
    warping_paths(a, matches = sample(a$matches$match, 1L))
    breaks <- sort(sample(unique(round(a$day)), min(3L, length(unique(a$day)))))
    if (refuse) breaks <- rev(breaks)
    try(classify_intervals(list(x = a), breaks), silent = TRUE)
  }
  cost <- matrix(stats::runif(sample(1:4, 1L) * sample(1:15, 1L)), ncol = sample(1:15, 1L))
  if (refuse) cost[1L] <- -1
  try(align_local_cost(cost, steps = steps, open_begin = stats::runif(1L) < 0.5), silent = TRUE)
  fold_cycle(random_doubles(sample(0:20, 1L), -400, 800),
             cycle = if (refuse) 0 else sample(c(366, 24), 1L)) |> try(silent = TRUE)
})

report("at start")
for (i in seq_len(1000L)) native_round()
report("after 1 000 native rounds (warm)")
warm <- resident_kb()
started <- proc.time()[["elapsed"]]
for (i in seq_len(calls - 1000L)) {
  native_round()
  if (i %% 20000L == 0L) report(sprintf("after %d native rounds", i + 1000L))
}
native_seconds <- proc.time()[["elapsed"]] - started
report(sprintf("after %d native rounds", calls))
started <- proc.time()[["elapsed"]]
for (i in seq_len(1000L)) r_round()
r_seconds <- proc.time()[["elapsed"]] - started
report("after 1 000 rounds of the R functions")
invisible(gc())
report("after gc()")
cat(sprintf(paste0("%d rounds of the five routines (%d calls) in %.1f s; 1 000 rounds of ",
                   "align_pattern, warping_paths, classify_intervals, align_local_cost and ",
                   "fold_cycle in %.1f s; resident memory %+.0f kB since the warm-up\n"),
            calls, 5L * calls, native_seconds, r_seconds, resident_kb() - warm))
cat(sprintf("calls that ran, the others refused or empty: %s\n",
            paste(sprintf("%s %.0f%%", routines, 100 * ran / calls), collapse = ", ")))
