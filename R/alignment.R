# The alignment classes: one parent, `zembrik_alignment`, with a kind for
# alignments of a dated series (`zembrik_series_alignment`) and one for
# alignments of a caller's local-cost matrix (`zembrik_cost_alignment`).
# Methods dispatch on the kind; neither carries the series' values.
#
# A match has two numbers. `match` numbers the matches in the order of
# their ends along the series (the order in which they are traced), and the
# tables of classifications refer to matches by it. `rank` orders them by
# distance, 1 the best: it is the number that printed alignments and
# pictures show, since the best matches are the ones a reader looks for.

new_alignment <- function(fields, kind) {
  fields[c("matches", "paths")] <- ranked(fields$matches, fields$paths)
  structure(fields, class = c(kind, "zembrik_alignment"))
}

# The rank of each match by distance, 1 the best; of equal distances the
# one with the smaller match number ranks first.
match_ranks <- function(matches) {
  rank <- integer(nrow(matches))
  rank[order(matches$distance, matches$match)] <- seq_len(nrow(matches))
  rank
}

# The tables of matches and of warping paths with each match's rank
# beside its number.
ranked <- function(matches, paths) {
  rank <- match_ranks(matches)
  with_rank <- function(table, rank) {
    columns <- unclass(table)
    new_frame(c(columns["match"], list(rank = rank), columns[setdiff(names(columns), "match")]))
  }
  list(with_rank(matches, rank), with_rank(paths, rank[match(paths$match, matches$match)]))
}

new_series_alignment <- function(matches, paths, label, pattern, day, date_form, observed,
                                 settings, internals = NULL) {
  new_alignment(c(list(matches = matches, paths = paths, label = label,
                       pattern_length = nrow(pattern$values), series_length = length(day),
                       observed = observed, settings = settings, pattern = pattern,
                       day = day, date_form = date_form),
                  internals),
                "zembrik_series_alignment")
}

new_cost_alignment <- function(matches, paths, label, pattern_length, series_length,
                               settings, internals = NULL) {
  new_alignment(c(list(matches = matches, paths = paths, label = label,
                       pattern_length = as.integer(pattern_length),
                       series_length = as.integer(series_length),
                       observed = seq_len(series_length), settings = settings),
                  internals),
                "zembrik_cost_alignment")
}

# Checks what methods rely on; used where an alignment comes in from a user.
validate_alignment <- function(x, fn, arg) {
  fail <- function(what) stop_arg(fn, arg, "an alignment from align_pattern() or align_local_cost()", what)
  if (!inherits(x, "zembrik_alignment") || !is.list(x)) fail(describe(x))
  kind <- if (inherits(x, "zembrik_series_alignment")) "series"
          else if (inherits(x, "zembrik_cost_alignment")) "cost" else fail("an alignment of unknown kind")
  match_columns <- c("match", "rank", "start", "end", if (kind == "series") c("start_date", "end_date"),
                     "distance")
  if (!is.data.frame(x$matches) || !identical(names(x$matches), match_columns)) {
    fail(sprintf("one whose `matches` table lacks the columns %s", paste(match_columns, collapse = ", ")))
  }
  if (!is.data.frame(x$paths) || !identical(names(x$paths), c("match", "rank", "pattern", "series"))) {
    fail("one whose `paths` table lacks the columns match, rank, pattern, series")
  }
  if (!is.null(x$label) && (!is.character(x$label) || length(x$label) != 1L)) {
    fail("one whose label is not a single string")
  }
  n <- x$series_length
  if (!is.numeric(n) || length(n) != 1L || any(x$matches$start < 1 | x$matches$end > n)) {
    fail("one whose matches lie outside its series")
  }
  if (kind == "series" && (!is.numeric(x$day) || length(x$day) != n)) {
    fail("one without the day numbers of its series")
  }
  x
}

#' Warping paths of matches
#'
#' Each match has two numbers: `match`, its place in the order of the match
#' ends along the series, by which classifications refer to it, and `rank`,
#' its place by distance (1 the best), the number that printed alignments
#' and pictures show. Either chooses the paths.
#'
#' @param x An alignment from [align_pattern()] or [align_local_cost()].
#' @param matches Numbers of the matches whose paths to return (the `match`
#'   column of `x$matches`); all by default.
#' @param ranks Instead of `matches`, the ranks of the matches (the `rank`
#'   column of `x$matches`, the numbers that the pictures show).
#' @return A data frame with one row per cell of each warping path, in time
#'   order: `match` and `rank` (the match's number and rank), `pattern` (the
#'   pattern's observation) and `series` (the series row it is paired with).
#'   The leading row of the cost matrix is not part of a path.
#' @examples
#' patterns <- build_patterns(crop_samples)
#' x <- align_pattern(patterns$maize, crop_series)
#' head(warping_paths(x, matches = 1))
#' # The path of the best match: rank 1, as plot(x, type = "cost") numbers it.
#' best <- warping_paths(x, ranks = 1)
#' unique(best$match)
#' @export
warping_paths <- function(x, matches = NULL, ranks = NULL) {
  fn <- "warping_paths"
  x <- validate_alignment(x, fn, "x")
  if (is.null(matches) && is.null(ranks)) return(x$paths)
  matches <- chosen_matches(x, matches, ranks, fn)
  paths <- x$paths[x$paths$match %in% matches, , drop = FALSE]
  rownames(paths) <- NULL
  paths
}

# The match numbers chosen by `matches` (numbers) or `ranks`, not both.
chosen_matches <- function(x, matches, ranks, fn) {
  if (!is.null(matches) && !is.null(ranks)) {
    stop_arg(fn, "ranks", "left out when `matches` chooses the matches", describe(ranks))
  }
  if (is.null(ranks)) return(check_match_numbers(matches, x, fn))
  ranks <- check_match_numbers(ranks, x, fn, "ranks", x$matches$rank)
  x$matches$match[match(ranks, x$matches$rank)]
}

check_match_numbers <- function(matches, x, fn, arg = "matches", known = x$matches$match) {
  if (!is.numeric(matches) || length(matches) == 0L || anyNA(matches) || any(!matches %in% known)) {
    stop_arg(fn, arg, if (length(known) == 0L) "empty: the alignment has no match"
                      else sprintf("%s of matches of `x` (1 to %d)",
                                   if (arg == "ranks") "ranks" else "numbers", length(known)),
             describe(matches))
  }
  as.integer(matches)
}

#' Print and summarise alignments
#'
#' `print()` shows what was aligned and the best matches, by their `rank`
#' (1 the best, the number that pictures show) beside their number `match`
#' (see [warping_paths()]); `summary()` the distribution of the distances
#' and of the warping-path lengths.
#'
#' @param x,object An alignment from [align_pattern()] or
#'   [align_local_cost()], or its summary.
#' @param n The number of best matches to show.
#' @param ... Not used.
#' @return `print()` returns `x` invisibly; `summary()` an object of class
#'   `summary.zembrik_alignment` with `label`, `matches` (the count),
#'   `pattern_length`, `series_length`, `distance` and `path_length` (the
#'   summaries of the distances and of the path lengths).
#' @examples
#' patterns <- build_patterns(crop_samples)
#' x <- align_pattern(patterns$maize, crop_series, label = "maize")
#' print(x, n = 3)
#' summary(x)
#' @name print.zembrik_alignment
#' @export
print.zembrik_alignment <- function(x, n = 6L, ...) {
  cat(alignment_heading(x), "\n", sep = "")
  count <- nrow(x$matches)
  cat(sprintf("%d match%s", count, if (count == 1L) "" else "es"))
  if (count > 0L) {
    cat(sprintf(", best distance %s\n", format(min(x$matches$distance), digits = 4)))
    shown <- x$matches[order(x$matches$rank), , drop = FALSE]
    shown <- shown[c("rank", setdiff(names(shown), "rank"))]
    print(utils::head(shown, n), row.names = FALSE)
    if (count > n) cat(sprintf("... and %d more\n", count - n))
  } else {
    cat("\n")
  }
  invisible(x)
}

alignment_heading <- function(x) UseMethod("alignment_heading")

alignment_heading.zembrik_series_alignment <- function(x) {
  left_out <- x$series_length - length(x$observed)
  sprintf("Time-weighted alignment of %s of %d observations with a series of %d%s",
          pattern_name(x), x$pattern_length, x$series_length,
          if (left_out > 0) sprintf(" (%d with missing values left out)", left_out) else "")
}

alignment_heading.zembrik_cost_alignment <- function(x) {
  sprintf("Alignment of %s of %d rows with %d columns of local costs",
          pattern_name(x), x$pattern_length, x$series_length)
}

pattern_name <- function(x) if (is.null(x$label)) "a pattern" else sprintf("pattern \"%s\"", x$label)

#' @rdname print.zembrik_alignment
#' @export
summary.zembrik_alignment <- function(object, ...) {
  structure(list(label = object$label, matches = nrow(object$matches),
                 pattern_length = object$pattern_length,
                 series_length = length(object$observed),
                 distance = if (nrow(object$matches) > 0L) summary(object$matches$distance),
                 path_length = if (nrow(object$paths) > 0L) summary(as.vector(table(object$paths$match)))),
            class = "summary.zembrik_alignment")
}

#' @rdname print.zembrik_alignment
#' @export
print.summary.zembrik_alignment <- function(x, ...) {
  cat(sprintf("Alignment%s: pattern of %d, series of %d, %d matches\n",
              if (is.null(x$label)) "" else sprintf(" of \"%s\"", x$label),
              x$pattern_length, x$series_length, x$matches))
  if (!is.null(x$distance)) {
    cat("Distances:\n")
    print(x$distance)
    cat("Warping path lengths:\n")
    print(x$path_length)
  }
  invisible(x)
}
