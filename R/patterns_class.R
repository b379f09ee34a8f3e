# A set of patterns, one per class or several (the variants of a class
# share its name): the named list of data frames that build_patterns()
# returns, classed so that it prints compactly and plots. It stays a plain
# list underneath: `[[`, `$`, lapply() and names() work as on any list, and
# so does everything that takes a named list of patterns. Built with
# variants, it carries the table of variants (see new_variant_table()) in
# its attribute "variants", one row per pattern.

new_patterns <- function(patterns, variants = NULL, time_weight = NULL) {
  if (!is.null(variants)) attr(patterns, "variants") <- variants
  if (!is.null(time_weight)) attr(patterns, "time_weight") <- time_weight
  structure(patterns, class = c("zembrik_patterns", "list"))
}

# Every pattern as a dated series (see as_dated_series()), named by class;
# an error names the first pattern that is not one. Names may repeat: the
# variants of a class.
validate_patterns <- function(x, fn, arg) {
  if (!is.list(x) || is.data.frame(x) || length(x) == 0L || is.null(names(x)) ||
      anyNA(names(x)) || any(!nzchar(names(x)))) {
    stop_arg(fn, arg, "a non-empty named list of patterns (the names are the classes)", describe(x))
  }
  repeated <- names(x) %in% names(x)[duplicated(names(x))]
  series <- lapply(seq_along(x), function(i) {
    where <- if (repeated[i]) sprintf("%s[[%d]]", arg, i) else sprintf("%s$%s", arg, names(x)[i])
    as_pattern_series(x[[i]], fn, where)
  })
  names(series) <- names(x)
  series
}

# The number of each pattern among those of its class: from the table of
# variants where it matches the names, else by order of appearance.
variant_numbers <- function(x) {
  labels <- names(x) %||% rep("", length(x))
  table <- variant_table(x)
  if (!is.null(table)) return(table$variant)
  as.integer(stats::ave(seq_along(labels), labels, FUN = seq_along))
}

# The table of variants of a set of patterns, or NULL if it has none or
# it no longer describes the list (after the list was edited).
variant_table <- function(x) {
  table <- attr(x, "variants", exact = TRUE)
  ok <- is.data.frame(table) && nrow(table) == length(x) &&
    all(c("class", "variant", "series", "silhouette") %in% names(table)) &&
    identical(as.character(table$class), names(x))
  if (ok) table else NULL
}

# The names of the patterns, each variant's with its number: "maize (2)".
pattern_labels <- function(x) {
  labels <- names(x) %||% rep("", length(x))
  several <- labels %in% labels[duplicated(labels)]
  labels[several] <- sprintf("%s (%d)", labels[several], variant_numbers(x)[several])
  labels
}

#' Sets of patterns
#'
#' [build_patterns()] returns its patterns, one per class, as a named list of
#' data frames of class `zembrik_patterns`. It is a list like any other
#' (`[[`, `$`, [lapply()] and [names()] work on it, and `[` keeps the class),
#' which prints compactly and plots.
#'
#' A class with seasonal variants (`build_patterns(variants = 2)`, say) has
#' several patterns of one name. `print()` then shows each pattern's
#' `variant` number and the number of sample `series` it was built from,
#' `plot()` tells the variants apart in its legend as `"maize (1)"`,
#' `"maize (2)"`, and `[` with class names keeps every variant of those
#' classes (`[[` and `$` give the first, as on any list). The table of
#' variants is the attribute `"variants"`: a data frame with one row per
#' pattern, `class`, `variant`, `series` and `silhouette` (see
#' [build_patterns()]).
#'
#' `plot()` draws each pattern's curve by the day of its cycle, one panel per
#' attribute (or only those chosen), with a legend of the classes beside the
#' panels. The day of the cycle counts from the earliest day of the year at
#' which a pattern begins, so that patterns of different seasons keep their
#' places. Each class is drawn in its own colour, the one it has in every
#' picture of the package (see [plot.zembrik_classification()]), and the
#' variants of a class in lines of different types. Graphical parameters in
#' `...` replace the defaults: `main` (the title on top), `xlab`, `ylab`
#' (recycled over the panels), the curves' `col`, `lty`, `lwd`, `type` and
#' `pch` (recycled over the patterns; `col` may also name colours by class),
#' and the panels' limits and axes. The picture sets the device's panels and
#' margins and puts them back when it is done.
#'
#' @param x A set of patterns from [build_patterns()].
#' @param attribute The attributes to draw, by name or number; all by
#'   default.
#' @param i Which patterns to keep, as for a list.
#' @param ... Graphical parameters, see Details; not used by `print()`.
#' @return `print()` and `plot()` return `x` invisibly; `[` a set of
#'   patterns.
#' @examples
#' patterns <- build_patterns(crop_samples)
#' patterns
#' plot(patterns)
#' plot(patterns[c("soybean", "maize")], attribute = "ndvi", lwd = 3)
#' # Soybean and maize samples under one label: two variants of a class.
#' grain <- transform(crop_samples, class = ifelse(class == "cotton", "cotton", "grain"))
#' variants <- build_patterns(grain, variants = 2)
#' variants
#' variants["grain"]
#' plot(variants)
#' @name zembrik_patterns
NULL

#' @rdname zembrik_patterns
#' @export
print.zembrik_patterns <- function(x, ...) {
  rows <- lapply(unclass(x), describe_pattern)
  labels <- names(x) %||% rep("", length(x))
  table <- data.frame(class = labels)
  variants <- variant_table(x)
  if (!is.null(variants)) {
    table$variant <- variants$variant
    table$series <- variants$series
  } else if (anyDuplicated(labels)) {
    table$variant <- variant_numbers(x)
  }
  table <- cbind(table, data.frame(observations = vapply(rows, `[[`, integer(1), "observations"),
                                   from = vapply(rows, `[[`, character(1), "from"),
                                   to = vapply(rows, `[[`, character(1), "to"),
                                   step = vapply(rows, `[[`, character(1), "step"),
                                   attributes = vapply(rows, `[[`, character(1), "attributes")))
  classes <- length(unique(labels))
  cat(sprintf("%d pattern%s%s\n", length(x), if (length(x) == 1L) "" else "s",
              if (classes < length(x)) sprintf(" of %d class%s", classes, if (classes == 1L) "" else "es")
              else ""))
  if (length(x) > 0L) print(table, row.names = FALSE, right = FALSE)
  weight <- attr(x, "time_weight", exact = TRUE)
  if (!is.null(weight)) {
    cat(sprintf("time weight from the samples: steepness %.3g, midpoint %.3g days (seasons spread %.3g days)\n",
                weight$steepness, weight$midpoint, weight$spread))
  }
  invisible(x)
}

# One line of the printed table of patterns; read leniently, as a print
# method must show whatever the list holds.
describe_pattern <- function(p) {
  if (is.matrix(p) && is.numeric(p) && ncol(p) >= 2L) {
    day <- p[, 1L]
    gaps <- unique(diff(day))
    return(list(observations = nrow(p), from = format(min(day)), to = format(max(day)),
                step = if (length(gaps) == 1L) sprintf("%g days", gaps) else if (length(gaps)) "uneven" else "",
                attributes = paste(colnames(p)[-1L] %||% sprintf("V%d", seq_len(ncol(p) - 1L)),
                                   collapse = ", ")))
  }
  if (!is.data.frame(p)) {
    return(list(observations = NA_integer_, from = "", to = "", step = "", attributes = describe(p)))
  }
  is_date <- vapply(p, inherits, logical(1), c("Date", "POSIXt"))
  dates <- if (any(is_date)) as.Date(p[[which(is_date)[1L]]])
  gaps <- unique(diff(as.numeric(dates)))
  attributes <- names(p)[vapply(p, is.numeric, logical(1)) & !is_date]
  list(observations = nrow(p),
       from = if (length(dates)) format(min(dates)) else "",
       to = if (length(dates)) format(max(dates)) else "",
       step = if (length(gaps) == 1L) sprintf("%g days", gaps) else if (length(gaps)) "uneven" else "",
       attributes = paste(attributes, collapse = ", "))
}

#' @rdname zembrik_patterns
#' @export
`[.zembrik_patterns` <- function(x, i) {
  if (missing(i)) return(x)
  # A class name stands for all of the class's variants.
  if (is.character(i) && !is.null(names(x))) {
    i <- unlist(lapply(i, function(name) {
      where <- which(names(x) == name)
      if (length(where) == 0L) NA_integer_ else where
    }))
  }
  kept <- unclass(x)
  attr(kept, "variants") <- NULL
  attr(kept, "time_weight") <- NULL
  kept <- kept[i]
  table <- variant_table(x)
  if (!is.null(table) && !anyNA(names(kept))) {
    rows <- seq_along(x)[i]
    table <- table[rows, , drop = FALSE]
    row.names(table) <- NULL
  } else {
    table <- NULL
  }
  new_patterns(kept, table, time_weight = attr(x, "time_weight", exact = TRUE))
}

#' @rdname zembrik_patterns
#' @export
plot.zembrik_patterns <- function(x, attribute = NULL, ...) {
  fn <- "plot"
  series <- validate_patterns(x, fn, "x")
  known <- unique(unlist(lapply(series, function(p) colnames(p$values)), use.names = FALSE))
  shown <- if (is.null(attribute)) seq_along(known) else attribute_index(attribute, known, fn, several = TRUE)
  panels <- length(shown)

  first_day <- vapply(series, function(p) day_of_year(p$day[1L]), numeric(1))
  earliest <- which.min(first_day)
  cycle_day <- lapply(series, function(p) day_of_year(p$day[1L]) - min(first_day) + (p$day - p$day[1L]))
  from <- if (first_day[earliest] == 1) "1 January"
          else trimws(format(day_to_date(series[[earliest]]$day[1L]), "%e %B"))

  dots <- list(...)
  main <- if ("main" %in% names(dots)) dots$main else "Patterns"
  ylab <- rep_len(if ("ylab" %in% names(dots)) dots$ylab else known[shown], panels)
  # A class's colour is its colour in every picture; its variants differ
  # by the type of line.
  classes <- names(series)
  named <- !is.null(names(dots$col))
  style <- list(col = unname(class_colours(if (named) dots$col, unique(classes), fn)[classes]),
                lty = variant_numbers(x), lwd = 2, type = "l", pch = 20)
  if (named) dots$col <- NULL
  style <- utils::modifyList(style, dots[intersect(names(dots), names(style))])
  style <- lapply(style, rep_len, length(series))
  frame <- dots[setdiff(names(dots), c(names(style), "main", "ylab"))]

  labels <- pattern_labels(x)
  right <- 1 + legend_width_lines(labels)
  layout <- grDevices::n2mfrow(panels)
  old <- graphics::par(mfrow = layout, oma = c(0, 0, if (is.null(main)) 0 else 2, right),
                       mar = c(4.1, 4.1, 1, 1))
  on.exit(graphics::par(old))
  for (k in seq_len(panels)) {
    name <- known[shown[k]]
    has <- vapply(series, function(p) name %in% colnames(p$values), logical(1))
    values <- unlist(lapply(series[has], function(p) p$values[, name]), use.names = FALSE)
    defaults <- list(x = range(unlist(cycle_day, use.names = FALSE)), y = range(values),
                     type = "n", xlab = sprintf("days since %s", from), ylab = ylab[k])
    do.call(graphics::plot, utils::modifyList(defaults, frame))
    for (j in which(has)) {
      graphics::lines(cycle_day[[j]], series[[j]]$values[, name], col = style$col[j], lty = style$lty[j],
                      lwd = style$lwd[j], type = style$type[j], pch = style$pch[j])
    }
  }
  if (!is.null(main)) graphics::title(main, outer = TRUE)
  graphics::legend(graphics::grconvertX(1, "ndc", "user") - (right - 0.5) * line_width_user(),
                   graphics::grconvertY(0.5, "ndc", "user"), legend = labels,
                   col = style$col, lty = style$lty, lwd = style$lwd,
                   pch = ifelse(style$type %in% c("p", "o", "b"), style$pch, NA),
                   bty = "n", cex = 0.8, xjust = 0, yjust = 0.5, xpd = NA)
  invisible(x)
}
