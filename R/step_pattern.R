#' Step patterns
#'
#' A step pattern says how a warping path may reach each cell of the
#' cumulative cost matrix: one step pattern per kind of step, each with the
#' offset of the cell it comes from and the weight of the local cost it adds.
#' `step_pattern()` builds the usual three-step pattern from the weights of
#' the diagonal, horizontal and vertical steps; `as_step_pattern()` validates
#' any 4-column matrix in the layout of the CRAN `dtw` package (step pattern
#' number, row offset, column offset, weight; a weight of -1 marks the opening
#' element of a step pattern). `symmetric1` and `symmetric2` are ready-made:
#' weights 1, 1, 1 and 2, 1, 1.
#'
#' The rules that a step-pattern matrix must follow:
#' * whole numbers only;
#' * step pattern numbers run from 1 without gaps, the last row carries the
#'   highest, and each step pattern opens with its first row (weight -1) and
#'   has no other opening row;
#' * offsets are zero or positive, weights of the other rows whole numbers
#'   of at least 0;
#' * each step pattern has exactly one moving row, its opening row; all other
#'   rows have offsets (0, 0), referring to the cell itself;
#' * step pattern 3 moves one row up and no column, as the first column of
#'   the cost matrix requires.
#'
#' @param diagonal,horizontal,vertical Whole numbers of at least 0: the
#'   weights of the local cost added by a diagonal step, a step along the
#'   series (horizontal) and a step along the pattern (vertical).
#' @param x A numeric matrix of four columns, or a step pattern.
#' @return An object of class `zembrik_step_pattern`: an integer matrix that
#'   prints as its recursion.
#' @examples
#' step_pattern()
#' step_pattern(diagonal = 1)
#' as_step_pattern(rbind(c(1, 1, 1, -1), c(1, 0, 0, 2),
#'                       c(2, 0, 1, -1), c(2, 0, 0, 1),
#'                       c(3, 1, 0, -1), c(3, 0, 0, 1)))
#' symmetric1
#' @export
step_pattern <- function(diagonal = 2, horizontal = 1, vertical = 1) {
  fn <- "step_pattern"
  w <- c(check_whole(diagonal, fn, "diagonal", 0),
         check_whole(horizontal, fn, "horizontal", 0),
         check_whole(vertical, fn, "vertical", 0))
  new_step_pattern(rbind(c(1L, 1L, 1L, -1L), c(1L, 0L, 0L, w[1]),
                         c(2L, 0L, 1L, -1L), c(2L, 0L, 0L, w[2]),
                         c(3L, 1L, 0L, -1L), c(3L, 0L, 0L, w[3])))
}

#' @rdname step_pattern
#' @export
as_step_pattern <- function(x) {
  validate_step_pattern(x, "as_step_pattern", "x")
}

new_step_pattern <- function(m) {
  m <- matrix(as.integer(m), ncol = 4L)
  dimnames(m) <- list(NULL, c("pattern", "row_offset", "column_offset", "weight"))
  structure(m, class = "zembrik_step_pattern")
}

validate_step_pattern <- function(x, fn, arg) {
  if (inherits(x, "zembrik_step_pattern")) return(x)
  if (!is.matrix(x) || !is.numeric(x) || ncol(x) != 4L || nrow(x) < 1L) {
    stop_arg(fn, arg, "a numeric matrix of 4 columns (pattern, row offset, column offset, weight)",
             describe(x))
  }
  x <- unclass(x)
  if (anyNA(x) || any(!is.finite(x)) || any(x != trunc(x)) ||
      any(abs(x) > .Machine$integer.max)) {
    stop_arg(fn, arg, "a matrix of whole numbers (no NA, no fractions)")
  }
  number <- x[, 1]
  rows <- x[, 2]
  columns <- x[, 3]
  weight <- x[, 4]
  patterns <- max(number)
  if (any(number < 1) || !all(seq_len(patterns) %in% number)) {
    stop_arg(fn, arg, "numbered with step patterns 1, 2, ... without gaps")
  }
  if (number[length(number)] != patterns) {
    stop_arg(fn, arg, "ordered so that its last row carries the highest step pattern number")
  }
  if (any(rows < 0) || any(columns < 0)) {
    stop_arg(fn, arg, "free of negative offsets")
  }
  if (any(weight < -1)) {
    stop_arg(fn, arg, "weighted by whole numbers of at least 0 (or -1 for an opening row)")
  }
  for (p in seq_len(patterns)) {
    rows_p <- which(number == p)
    opening <- weight[rows_p] == -1
    if (!opening[1L] || sum(opening) != 1L) {
      stop_arg(fn, arg, sprintf("such that step pattern %d opens with its first row (weight -1) and with no other", p))
    }
    moving <- rows[rows_p] != 0 | columns[rows_p] != 0
    if (!moving[1L] || any(moving[-1L])) {
      stop_arg(fn, arg, sprintf("such that step pattern %d moves by its opening row alone, its other rows at offsets (0, 0)", p))
    }
  }
  three <- which(number == 3)[1L]
  if (is.na(three) || rows[three] != 1 || columns[three] != 0) {
    stop_arg(fn, arg, "such that step pattern 3 moves one row up and no column (offsets 1, 0)")
  }
  new_step_pattern(x)
}

#' @export
print.zembrik_step_pattern <- function(x, ...) {
  cat(format(x, ...), sep = "\n")
  invisible(x)
}

#' @export
format.zembrik_step_pattern <- function(x, ...) {
  m <- unclass(x)
  index <- function(name, offset) if (offset == 0) name else sprintf("%s-%d", name, offset)
  terms <- vapply(seq_len(max(m[, 1])), function(p) {
    rows <- m[m[, 1] == p, , drop = FALSE]
    origin <- sprintf("g[%s,%s]", index("i", rows[1, 2]), index("j", rows[1, 3]))
    w <- sum(rows[-1, 4])
    local <- if (w == 0) "" else if (w == 1) " + d[i,j]" else sprintf(" + %d d[i,j]", w)
    paste0(origin, local)
  }, character(1))
  c(sprintf("Step pattern with %d steps, recursion:", length(terms)),
    "g[i,j] = min(",
    paste0("   ", terms, c(rep(",", length(terms) - 1L), "")),
    ")")
}

#' @rdname step_pattern
#' @format NULL
#' @export
symmetric1 <- step_pattern(1, 1, 1)

#' @rdname step_pattern
#' @format NULL
#' @export
symmetric2 <- step_pattern(2, 1, 1)
