#' Fold elapsed times into a cycle
#'
#' Replaces each value above half a cycle by its distance from one whole
#' cycle, once: for elapsed times of up to one and a half cycles, what is
#' left is their distance on a circle of the cycle's length. Values at or
#' below half a cycle, negative ones included, are kept. Useful for building
#' time-weighted local costs for [align_local_cost()].
#'
#' @param x A numeric vector or matrix of elapsed times (NA kept as is).
#' @param cycle The cycle length, in the unit of `x`, greater than 0.
#' @return `x` folded, with its dimensions and names; `x` itself is not
#'   changed.
#' @examples
#' fold_cycle(c(10, 183, 200, 365, 400))
#' elapsed <- abs(outer(c(20, 180, 350), c(5, 200, 360), "-"))
#' fold_cycle(elapsed)
#' @export
fold_cycle <- function(x, cycle = 366) {
  fn <- "fold_cycle"
  if (!is.numeric(x)) stop_arg(fn, "x", "a numeric vector or matrix", describe(x))
  cycle <- check_number(cycle, fn, "cycle")
  if (cycle <= 0) stop_arg(fn, "cycle", "a number greater than 0", describe(cycle))
  if (length(x) == 0L) {
    storage.mode(x) <- "double"
    return(x)
  }
  if (length(x) > .Machine$integer.max) stop_arg(fn, "x", "shorter than 2^31 elements")
  values <- matrix(as.double(x), ncol = 1L)
  folded <- fortran_fold(values, cycle)
  out <- x
  storage.mode(out) <- "double"
  out[] <- folded
  out
}
