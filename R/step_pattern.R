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
#' Step patterns are checked in full wherever they are used, so an edited
#' one works as long as it still follows these rules, and one that breaks a
#' rule is refused with an error that names it.
#'
#' The objects are also step patterns of the CRAN `dtw` package, with its
#' class `stepPattern` and the attributes it reads: `npat`, the number of
#' step patterns, and `norm`, its normalization hint (`"N+M"` for weights
#' 2, 1, 1, `"N"` for 1, 0, 1, `"M"` for 1, 1, 0, otherwise `NA`). So
#' `dtw::dtw()` takes them, and the functions of this package take the step
#' patterns of `dtw` that follow the rules above, such as its `symmetric1`
#' and `symmetric2`: whichever of the two packages is attached last, its
#' `symmetric2` works in both.
#'
#' @param diagonal,horizontal,vertical Whole numbers of at least 0: the
#'   weights of the local cost added by a diagonal step, a step along the
#'   series (horizontal) and a step along the pattern (vertical).
#' @param x A numeric matrix of four columns, or a step pattern.
#' @return An object of class `c("zembrik_step_pattern", "stepPattern")`: a
#'   matrix of whole numbers in the four columns above, stored as doubles
#'   and without dimnames as `dtw` keeps its step patterns, with attributes
#'   `npat` and `norm`; it prints as its recursion.
#' @examples
#' step_pattern()
#' step_pattern(diagonal = 1)
#' as_step_pattern(rbind(c(1, 1, 1, -1), c(1, 0, 0, 2),
#'                       c(2, 0, 1, -1), c(2, 0, 0, 1),
#'                       c(3, 1, 0, -1), c(3, 0, 0, 1)))
#' symmetric1
#'
#' # An edited step pattern is checked again where it is used.
#' steps <- symmetric2
#' steps[2, 4] <- 3    # the weight of the diagonal step
#' identical(as_step_pattern(steps), step_pattern(diagonal = 3))
#'
#' # The CRAN dtw package takes these step patterns.
#' if (requireNamespace("dtw", quietly = TRUE)) {
#'   dtw::dtw(c(1, 2, 3, 2), c(1, 3, 3, 2, 1), step.pattern = symmetric2)$normalizedDistance
#' }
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

# `m`: the 4K values of a valid step-pattern matrix, column by column. The
# class, the attributes `npat` and `norm`, the double storage and the absence
# of dimnames are those of the CRAN dtw package's step patterns, so that its
# dtw() takes these objects as they are and returns identical results: with
# integers its warping-path indices would come back as integers, and with
# column names they would carry the name of the offset column. The native
# routines take the integer copy that check_step_pattern() makes.
new_step_pattern <- function(m) {
  m <- matrix(as.double(m), ncol = 4L)
  structure(m, npat = max(m[, 1L]), norm = normalization_hint(m),
            class = c("zembrik_step_pattern", "stepPattern"))
}

# What dtw may divide a path's cost by. With the three-step shape, the
# weights along any path from cell (1, 1) to cell (n, m), its first cell
# counting 1, add up to n + m - 1 for weights 2, 1, 1 (dtw divides by n + m,
# "N+M", as for its symmetric2), to n when horizontal steps are free ("N")
# and to m when vertical steps are ("M"). NA for every other step pattern:
# no length fits all of its paths.
normalization_hint <- function(m) {
  three_step <- c(1, 1, 2, 2, 3, 3, 1, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0)
  if (nrow(m) != 6L || any(m[, 1:3] != three_step) || any(m[c(1L, 3L, 5L), 4L] != -1)) {
    return(NA)
  }
  weights <- paste(m[c(2L, 4L, 6L), 4L], collapse = " ")
  switch(weights, "2 1 1" = "N+M", "1 0 1" = "N", "1 1 0" = "M", NA)
}

# Checks everything that the native routines read, whatever class `x`
# carries: an edited or forged object is checked like any matrix.
validate_step_pattern <- function(x, fn, arg) {
  fault <- step_pattern_fault(x)
  if (!is.null(fault)) stop_arg(fn, arg, fault$must, fault$got)
  new_step_pattern(unclass(x))
}

# The bare integer K x 4 matrix that the native routines take.
check_step_pattern <- function(x, fn, arg) {
  matrix(as.integer(validate_step_pattern(x, fn, arg)), ncol = 4L)
}

# NULL when `x` follows every rule of a step-pattern matrix, otherwise what
# it must be (and what it is, where that helps).
step_pattern_fault <- function(x) {
  fault <- function(must, got = NULL) list(must = must, got = got)
  shape <- "a numeric matrix of 4 columns (pattern, row offset, column offset, weight)"
  if (!is.matrix(x)) {
    # A forged object is described by what it holds, not by its class.
    forged <- inherits(x, c("zembrik_step_pattern", "stepPattern"))
    return(fault(shape, describe(if (forged) unclass(x) else x)))
  }
  x <- unclass(x)
  if (!is.numeric(x) || ncol(x) != 4L || nrow(x) < 1L) {
    return(fault(shape, sprintf("a %d x %d %s matrix", nrow(x), ncol(x), typeof(x))))
  }
  if (anyNA(x) || any(!is.finite(x)) || any(x != trunc(x))) {
    return(fault("a matrix of whole numbers (no NA, no fractions)"))
  }
  if (any(abs(x) > .Machine$integer.max)) {
    return(fault(sprintf("a matrix of whole numbers of at most %d in absolute value",
                         .Machine$integer.max)))
  }
  number <- x[, 1]
  rows <- x[, 2]
  columns <- x[, 3]
  weight <- x[, 4]
  patterns <- max(number)
  # K rows hold at most K numbers: a larger one leaves a gap, and is not
  # worth a sequence up to it.
  if (any(number < 1) || patterns > length(number) || !all(seq_len(patterns) %in% number)) {
    return(fault("numbered with step patterns 1, 2, ... without gaps"))
  }
  if (number[length(number)] != patterns) {
    return(fault("ordered so that its last row carries the highest step pattern number"))
  }
  if (any(rows < 0) || any(columns < 0)) {
    return(fault("free of negative offsets"))
  }
  if (any(weight < -1)) {
    return(fault("weighted by whole numbers of at least 0 (or -1 for an opening row)"))
  }
  for (p in seq_len(patterns)) {
    rows_p <- which(number == p)
    opening <- weight[rows_p] == -1
    if (!opening[1L] || sum(opening) != 1L) {
      return(fault(sprintf("such that step pattern %d opens with its first row (weight -1) and with no other", p)))
    }
    moving <- rows[rows_p] != 0 | columns[rows_p] != 0
    if (!moving[1L] || any(moving[-1L])) {
      return(fault(sprintf("such that step pattern %d moves by its opening row alone, its other rows at offsets (0, 0)", p)))
    }
  }
  three <- which(number == 3)[1L]
  if (is.na(three) || rows[three] != 1 || columns[three] != 0) {
    return(fault("such that step pattern 3 moves one row up and no column (offsets 1, 0)"))
  }
  NULL
}

#' @export
print.zembrik_step_pattern <- function(x, ...) {
  cat(format(x, ...), sep = "\n")
  invisible(x)
}

#' @export
format.zembrik_step_pattern <- function(x, ...) {
  fault <- step_pattern_fault(x)
  if (!is.null(fault)) {
    # An edited object that broke a rule: show what it holds and why it fails.
    raw <- unclass(x)
    attr(raw, "npat") <- NULL
    attr(raw, "norm") <- NULL
    got <- if (is.null(fault$got)) "" else paste0(", not ", fault$got)
    return(c(sprintf("Not a valid step pattern: it must be %s%s.", fault$must, got),
             utils::capture.output(print(raw))))
  }
  m <- matrix(as.integer(unclass(x)), ncol = 4L)
  index <- function(name, offset) if (offset == 0) name else sprintf("%s-%d", name, offset)
  terms <- vapply(seq_len(max(m[, 1])), function(p) {
    rows <- m[m[, 1] == p, , drop = FALSE]
    origin <- sprintf("g[%s,%s]", index("i", rows[1, 2]), index("j", rows[1, 3]))
    w <- sum(as.double(rows[-1, 4]))
    local <- if (w == 0) "" else if (w == 1) " + d[i,j]" else sprintf(" + %.0f d[i,j]", w)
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
