# R-level benchmarks: one alignment call of Zembrik against the classic DTW
# peers on the same pattern and series, the per-call overhead, and the
# share of a call that .Fortran spends copying its arguments in and out.
# Run with: Rscript bench/r_bench.R [library with Zembrik installed]
args <- commandArgs(trailingOnly = TRUE)
if (length(args) > 0) .libPaths(c(args[1], .libPaths()))
for (p in c("bench", "dtw", "dtwclust")) {
  if (!requireNamespace(p, quietly = TRUE)) stop("the R benchmarks need the package ", p)
}
suppressPackageStartupMessages({
  library(Zembrik)
  library(dtw)
})

# Best time of each expression over its iterations, as the native
# benchmarks report the best of several runs: on a shared machine the
# median drifts with the neighbours' load. The heap is collected first.
best_seconds <- function(expr_list, min_time = 0.5) {
  gc(verbose = FALSE)
  m <- bench::mark(exprs = expr_list, check = FALSE, min_time = min_time, memory = FALSE,
                   filter_gc = FALSE, min_iterations = 3)
  stats::setNames(as.numeric(m$min), names(expr_list))
}

make_case <- function(n, m) {
  set.seed(n * 7 + m)
  days <- as.Date("2010-01-01") + 16 * (seq_len(m) - 1)
  doy <- as.POSIXlt(days)$yday + 1
  series <- data.frame(date = days,
                       ndvi = 0.2 + 0.6 * exp(-((doy - 80) / 30)^2) + rnorm(m, sd = 0.03),
                       evi = 0.1 + 0.4 * exp(-((doy - 80) / 30)^2) + rnorm(m, sd = 0.02))
  pdays <- as.Date("2000-01-01") + round(seq(0, 365, length.out = n))
  pdoy <- as.POSIXlt(pdays)$yday + 1
  pattern <- data.frame(date = pdays, ndvi = 0.2 + 0.6 * exp(-((pdoy - 80) / 30)^2),
                        evi = 0.1 + 0.4 * exp(-((pdoy - 80) / 30)^2))
  list(pattern = pattern, series = series,
       p = as.matrix(pattern[c("ndvi", "evi")]), s = as.matrix(series[c("ndvi", "evi")]))
}

# The native call alone, with the arguments that align_pattern passes.
native_call <- function(x) {
  steps <- unclass(step_pattern())
  sm <- cbind(as.POSIXlt(x$series$date)$yday + 1, x$s)
  pm <- cbind(as.POSIXlt(x$pattern$date)$yday + 1, x$p)
  dimnames(sm) <- dimnames(pm) <- NULL
  function() Zembrik:::fortran_twdtw(sm, pm, steps, c(-0.1, 50), 0L)
}

cat("\n### One alignment call, R level (best of bench::mark's iterations)\n\n")
cat("| pattern x series | Zembrik align_pattern | Zembrik native call | dtw::dtw open begin/end | dtwclust::dtw_basic backtrack | dtw / align_pattern | align_pattern / dtw_basic per cell |\n")
cat("|---|---|---|---|---|---|---|\n")
for (size in list(c(23, 230), c(23, 2300), c(50, 20000))) {
  x <- make_case(size[1], size[2])
  call <- native_call(x)
  exprs <- list(
    zembrik = quote(align_pattern(x$pattern, x$series)),
    native = quote(call()),
    dtw = quote(dtw::dtw(x$p, x$s, step.pattern = dtw::asymmetric, open.begin = TRUE,
                         open.end = TRUE, distance.only = FALSE)),
    dtwclust = quote(dtwclust::dtw_basic(x$p, x$s, backtrack = TRUE)))
  if (size[2] > 5000) exprs$dtw <- NULL  # dtw's R-level matrices: minutes per call
  t <- best_seconds(exprs, min_time = if (size[2] > 5000) 2 else 0.5)
  cells <- (size[1] + 1) * size[2]
  per_cell <- function(v) if (is.na(v)) "(skipped)" else sprintf("%.1f ns/cell", 1e9 * v / cells)
  cat(sprintf("| %d x %d | %s | %s | %s | %s | %s | %.2f |\n", size[1], size[2],
              per_cell(t["zembrik"]), per_cell(t["native"]), per_cell(t["dtw"]),
              per_cell(t["dtwclust"]),
              if (is.na(t["dtw"])) "-" else sprintf("%.1fx", t["dtw"] / t["zembrik"]),
              t["zembrik"] / t["dtwclust"]))
}

cat("\n### Per-call overhead and .Fortran copying\n\n")
tiny <- make_case(2, 3)
tiny_call <- native_call(tiny)
t_tiny <- best_seconds(list(align = quote(align_pattern(tiny$pattern, tiny$series)),
                              native = quote(tiny_call())))
cat(sprintf("- A 2 x 3 alignment: align_pattern %.1f us per call, the bare native call %.1f us.\n",
            1e6 * t_tiny["align"], 1e6 * t_tiny["native"]))
for (size in list(c(23, 230), c(50, 20000))) {
  x <- make_case(size[1], size[2])
  call <- native_call(x)
  cells <- (size[1] + 1) * size[2]
  # .Fortran copies every argument in and out; "g" with zero rows does no
  # work, so a call with one vector of the same bytes as the three result
  # matrices (16 per cell) measures the copying alone.
  same_bytes <- double(2 * cells)
  t <- best_seconds(list(native = quote(call()),
                           copy = quote(.Fortran("g", x = same_bytes, 0L, 0L, 366,
                                                 PACKAGE = "Zembrik"))))
  cat(sprintf("- %d x %d: the native call takes %.2f ms, of which copying the matrices in and out through .Fortran takes about %.2f ms (%.0f%%).\n",
              size[1], size[2], 1e3 * t["native"], 1e3 * t["copy"], 100 * t["copy"] / t["native"]))
}
