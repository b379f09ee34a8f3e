# Small helpers that every part of the package uses.

`%||%` <- function(a, b) if (is.null(a)) b else a

# Stops with a classed error where a package that this call needs is not
# installed; `what` says what needs it ("rasters", "stars cubes").
need_package <- function(package, fn, what) {
  if (!requireNamespace(package, quietly = TRUE)) {
    abort(sprintf("%s(): %s need the %s package; install it with install.packages(\"%s\").", fn, what,
                  package, package), "zembrik_error_dependency", package = package)
  }
  invisible(TRUE)
}

need_terra <- function(fn) need_package("terra", fn, "rasters")

# Evaluates `expr` with the random seed set, restoring the caller's state.
with_seed <- function(seed, expr) {
  had <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  if (had) old <- get(".Random.seed", envir = globalenv(), inherits = FALSE)
  on.exit(if (had) assign(".Random.seed", old, envir = globalenv())
          else rm(".Random.seed", envir = globalenv()))
  set.seed(seed)
  expr
}

# Consecutive numbers 1..count in runs of at most `size`.
split_blocks <- function(count, size) {
  if (count == 0L) return(list())
  split(seq_len(count), (seq_len(count) - 1L) %/% size)
}

# Names in quotes, for messages.
quote_names <- function(x) paste0("\"", x, "\"", collapse = ", ")

# Amounts (areas, counts) with a thousands separator and as many decimals
# as three significant digits of the largest need.
format_amounts <- function(x) {
  top <- suppressWarnings(max(abs(x), na.rm = TRUE))
  decimals <- if (is.finite(top) && top > 0) min(6L, max(0L, 3L - floor(log10(top)))) else 0L
  ifelse(is.na(x), "NA", formatC(x, format = "f", digits = decimals, big.mark = ","))
}
