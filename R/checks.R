# Argument checks shared by the exported functions. Each failure is an R
# error that names the function and the argument and says what was expected.

stop_arg <- function(fn, arg, must, got = NULL, class = NULL, ...) {
  msg <- sprintf("%s(): `%s` must be %s", fn, arg, must)
  if (!is.null(got)) msg <- paste0(msg, ", not ", got)
  abort(paste0(msg, "."), c(class, "zembrik_error_argument"), fn = fn, argument = arg,
        given = got, ...)
}

# An argument's data hold values that cannot be aligned: a kind of argument
# error, with the series and the date where they are known.
stop_input <- function(fn, arg, must, got = NULL, series = NULL, date = NULL) {
  stop_arg(fn, arg, must, got, class = "zembrik_error_input", series = series, date = date)
}

# What an argument was, in a few words on one line, for "not ..." in a
# message: a function, a call or a long vector is named by its kind, never
# printed (format() and deparse() give them many lines), and a string is
# quoted with its newlines escaped and cut short.
describe <- function(x) {
  with_article <- function(word) paste(if (grepl("^[aeiouAEIOU]", word)) "an" else "a", word)
  if (is.null(x)) return("NULL")
  if (is.function(x)) return("a function")
  if (is.environment(x)) return("an environment")
  if (inherits(x, "formula")) return("a formula")
  if (is.name(x)) return("a name")
  if (is.call(x)) return("a call")
  if (is.expression(x)) return("an expression")
  if (is.data.frame(x)) return("a data frame")
  if (is.factor(x)) return(if (length(x) == 1L) sprintf("the factor level %s", describe(as.character(x)))
                           else sprintf("a factor of length %d", length(x)))
  if (is.matrix(x)) return(paste(with_article(typeof(x)), "matrix"))
  if (is.list(x)) return(sprintf("a list of length %d", length(x)))
  if (!is.atomic(x)) return(with_article(class(x)[1L]))
  if (length(x) != 1L) {
    return(sprintf("%s vector of length %d", with_article(class(x)[1L]), length(x)))
  }
  if (is.na(x)) return("NA")
  if (is.character(x)) {
    long <- isTRUE(nchar(x, type = "chars", allowNA = TRUE) > 60L)
    return(paste0(encodeString(if (long) substr(x, 1L, 60L) else x, quote = "\""), if (long) "..."))
  }
  if (inherits(x, "Date")) return(sprintf("the single Date %s", format(x)))
  one_line(format(x))
}

check_number <- function(x, fn, arg, lower = -Inf, upper = Inf) {
  ok <- is.numeric(x) && length(x) == 1L && !is.na(x) && is.finite(x)
  if (!ok) stop_arg(fn, arg, "a single finite number", describe(x))
  if (x < lower || x > upper) {
    range <- if (is.finite(upper)) sprintf("between %s and %s", lower, upper)
             else sprintf("at least %s", lower)
    stop_arg(fn, arg, paste("a number", range), describe(x))
  }
  as.double(x)
}

check_whole <- function(x, fn, arg, lower = 0) {
  ok <- is.numeric(x) && length(x) == 1L && !is.na(x) && is.finite(x) &&
    x == trunc(x) && abs(x) <= .Machine$integer.max
  if (!ok) stop_arg(fn, arg, "a single whole number", describe(x))
  if (x < lower) stop_arg(fn, arg, sprintf("a whole number of at least %s", lower), describe(x))
  as.integer(x)
}

check_flag <- function(x, fn, arg) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    stop_arg(fn, arg, "TRUE or FALSE", describe(x))
  }
  x
}

check_label <- function(x, fn, arg) {
  if (!is.character(x) || length(x) != 1L || is.na(x) || !nzchar(x)) {
    stop_arg(fn, arg, "a single non-empty string", describe(x))
  }
  x
}

# Day numbers (days since 1970-01-01) from Dates or numbers, for breaks.
# Arguments without a default that the caller left out: an error naming the
# first of them and what to give, instead of R's own message from wherever
# the value is first used. `needs`: what each must be, named by argument.
check_supplied <- function(fn, needs, env = parent.frame()) {
  for (arg in names(needs)) {
    if (eval(call("missing", as.name(arg)), env)) {
      abort(sprintf("%s(): `%s` is missing; give %s.", fn, arg, needs[[arg]]),
            c("zembrik_error_missing", "zembrik_error_argument"), fn = fn, argument = arg)
    }
  }
}

# What `breaks` must be, for check_supplied().
breaks_needed <- paste("the boundaries of the intervals to classify, Dates or day numbers in ascending",
                       "order, e.g. seq(as.Date(\"2015-01-01\"), as.Date(\"2021-01-01\"), by = \"year\")")

check_breaks <- function(x, fn, arg = "breaks") {
  got <- describe(x)
  if (inherits(x, c("Date", "POSIXt"))) {
    x <- date_days(x)
  } else if (is.numeric(x) && !is.object(x) && length(x) >= 2L && !anyNA(x) &&
             all(x == trunc(x)) && all(x >= 1000 & x <= 2999)) {
    # Day numbers 1000 to 2999 are dates of 1972 to 1978: such breaks are
    # years meant as dates.
    shown <- if (length(x) > 3L) sprintf("%d, %d, ..., %d", x[1L], x[2L], x[length(x)])
             else paste(x, collapse = ", ")
    stop_arg(fn, arg, paste0("Dates or day numbers counted from 1970-01-01; whole numbers from 1000 to 2999 ",
                             "look like years: give the dates they stand for, e.g. as.Date(paste0(",
                             format(x[1L]), ":", format(x[length(x)]), ", \"-01-01\"))",
                             " (or, for day numbers, as.Date(", arg, ", origin = \"1970-01-01\"))"),
             sprintf("%s (years?)", shown))
  }
  if (!is.numeric(x) || length(x) < 2L) {
    stop_arg(fn, arg, "Dates or day numbers, at least two", got)
  }
  if (anyNA(x) || any(!is.finite(x))) stop_arg(fn, arg, "free of NA and infinite values")
  if (any(x != trunc(x))) stop_arg(fn, arg, "whole day numbers")
  if (any(abs(x) > .Machine$integer.max %/% 2L)) stop_arg(fn, arg, "day numbers within the integer range")
  if (any(diff(x) <= 0)) stop_arg(fn, arg, "in strictly ascending order")
  as.integer(x)
}

# One of a few strings; a vector of choices as the default means its first.
check_choice <- function(x, choices, fn, arg) {
  if (identical(x, choices)) return(choices[1L])
  if (!is.character(x) || length(x) != 1L || is.na(x) || !x %in% choices) {
    stop_arg(fn, arg, paste0("one of ", paste0("\"", choices, "\"", collapse = ", ")), describe(x))
  }
  x
}

# `attributes`: distinct names of columns of a table (`table` says which,
# for the message).
check_attribute_names <- function(attributes, columns, table, fn) {
  if (!is.character(attributes) || length(attributes) == 0L || anyNA(attributes)) {
    stop_arg(fn, "attributes", paste("NULL or names of columns of", table), describe(attributes))
  }
  quoted <- function(v) paste(sprintf("\"%s\"", v), collapse = ", ")
  unknown <- setdiff(attributes, columns)
  if (length(unknown) > 0L) {
    stop_arg(fn, "attributes", paste("names of columns of", table), paste(quoted(unknown), "(no such column)"))
  }
  repeated <- unique(attributes[duplicated(attributes)])
  if (length(repeated) > 0L) {
    stop_arg(fn, "attributes", "names of distinct columns", paste(quoted(repeated), "repeated"))
  }
}

# Settings of classify_series(), classify_map() and predict() that the
# plan's mode would ignore, given explicitly, are refused: `overlap` and
# `normalize` say which matches count and how their distances compare, and
# interval mode has no matches. (A rule refuses what it would ignore
# itself, see with_arguments().)
refuse_ignored <- function(given, plan, fn) {
  if (plan$rule$mode != "interval") return(invisible())
  ignored <- intersect(names(given), c("overlap", "normalize"))
  if (length(ignored) > 0L) {
    stop_arg(fn, ignored[1L], "left out in interval mode, which aligns each interval whole and has no matches",
             describe(given[[ignored[1L]]]))
  }
  invisible()
}
