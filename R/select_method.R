#' Choose a classification method by cross-validation
#'
#' Cross-validates each candidate method on the samples ([cross_validate()],
#' folds or groups as the samples are grouped) and picks one by its
#' accuracy and its cost. All candidates see the same folds; those that make
#' the same patterns share them in each fold, and those that take every
#' sample (or a few of each class) as patterns are decided from one grid of
#' the samples' distances to each other. Use only training samples:
#' held-out test data must play no part in the choice.
#' [train_classifier()] without a method does this among
#' `default_candidates()` and trains the choice on all samples.
#'
#' @section The choice:
#' With `choose = "cost"` (the default), the candidates whose
#' cross-validated accuracy lies within the folds' noise of the best (at
#' least the best accuracy less the standard error of the best candidate's
#' accuracy over the folds) are taken as equally accurate, and the cheapest
#' of them wins: the one that aligns the fewest pattern rows with each
#' interval (the patterns' observations summed), which is what its speed
#' on a map follows; among candidates within a quarter of the cheapest's
#' cost, the most accurate, then the first. The choice is the same in every
#' run and on every machine. With `choose = "accuracy"`, the most accurate
#' wins, the first among equals.
#'
#' Each candidate is also timed on some of your sample series (one interval
#' each, on this machine's one core, trained on all samples): the
#' `speed` column, intervals per second, which [summary()] of a classifier
#' turns into the time of a map. A candidate that cannot be built for the
#' samples (a pattern per class needs observations on at least four days of
#' the year, say) leaves the choice with its reason in the `note` column.
#'
#' @section The default candidates:
#' One pattern per class matched anywhere in the series; one pattern per
#' class aligned whole with each interval; every sample a pattern of its
#' own, aligned whole with each interval, with the vote of the nearest one,
#' of the three and of the five nearest; a random forest on the distances
#' to a few representatives of each class and on the intervals' values
#' (see [classification_method()]); and the same forest on the distances to
#' every sample, which must earn its cost. Per-class patterns suit seasons
#' that shift between places; sample patterns suit test data that resemble
#' the samples (later years of the same fields); neither wins everywhere,
#' and cross-validation on your samples tells.
#'
#' @param samples A samples table, as for [build_patterns()].
#' @param candidates A list of methods from [classification_method()]; by
#'   default `default_candidates()`.
#' @param folds,group,by,id,attributes,seed,date_column As for [cross_validate()].
#' @param choose `"cost"` or `"accuracy"`, see the section on the choice.
#' @return An object of class `zembrik_selection`: a list with `method`
#'   (the chosen one), `candidates` (a data frame of each candidate's
#'   `method` label, cross-validated `accuracy`, its standard error over the
#'   folds `spread`, the pattern rows it aligns with an interval `cost`, its
#'   `speed` in intervals per second, whether it was `chosen` and a `note`),
#'   `validations` (the cross-validations, one per candidate; a note for
#'   one that could not be built) and `design` (how the folds were made).
#' @examples
#' chosen <- select_method(crop_samples, folds = 3)
#' chosen
#' chosen$method
#' @export
select_method <- function(samples, candidates = default_candidates(), folds = NULL, group = NULL,
                          by = "class", id = "id", attributes = NULL, seed = 1L,
                          date_column = NULL, choose = c("cost", "accuracy")) {
  fn <- "select_method"
  candidates <- check_candidates(candidates, fn)
  choose <- check_choice(choose, c("cost", "accuracy"), fn, "choose")
  design <- validation_design(samples, folds, group, by, id, attributes, seed, date_column, fn)
  selection <- choose_method(design, candidates, choose)
  selection$grids <- selection$trained <- NULL
  selection
}

check_candidates <- function(candidates, fn) {
  if (inherits(candidates, "zembrik_method")) candidates <- list(candidates)
  if (!is.list(candidates) || length(candidates) == 0L) {
    stop_arg(fn, "candidates", "a non-empty list of methods from classification_method()",
             describe(candidates))
  }
  lapply(candidates, validate_method, fn = fn, arg = "candidates")
}

# The choice among candidates on one design. The selection keeps, in
# `trained`, the rule and the representatives of the method chosen as they
# were trained on all samples for its timing, for train_classifier() to
# reuse (it drops them).
choose_method <- function(design, candidates, choose = "cost") {
  validations <- cross_validate_methods(design, candidates)
  grids <- attr(validations, "grids")
  failed <- vapply(validations, inherits, logical(1), "zembrik_failed")
  if (all(failed)) stop(validations[[1L]]$condition)
  accuracy <- rep(NA_real_, length(candidates))
  spread <- rep(NA_real_, length(candidates))
  for (m in which(!failed)) {
    v <- validations[[m]]
    accuracy[m] <- v$accuracy$overall$estimate
    spread[m] <- fold_spread(v$folds)
  }
  trained <- lapply(seq_along(candidates), function(m) {
    if (!failed[m]) candidate_classifier(design, candidates[[m]], grids)
  })
  cost <- vapply(seq_along(candidates), function(m) {
    if (failed[m]) NA_real_ else pattern_cost(trained[[m]]$classifier$patterns)
  }, numeric(1))
  speed <- vapply(seq_along(candidates), function(m) {
    if (failed[m]) NA_real_ else candidate_speed(design, trained[[m]]$classifier)
  }, numeric(1))
  best <- chosen_candidate(accuracy, spread, cost, choose)
  note <- ifelse(failed, vapply(validations, function(v) if (inherits(v, "zembrik_failed")) v$message else "",
                                character(1)), "")
  table <- data.frame(method = vapply(candidates, method_label, ""), accuracy = accuracy, spread = spread,
                      cost = cost, speed = speed, chosen = seq_along(candidates) == best, note = note,
                      stringsAsFactors = FALSE)
  selection <- new_selection(candidates[[best]], table, validations, design$description)
  selection$trained <- trained[[best]][c("rule", "kept")]
  selection$grids <- grids
  selection
}

# The standard error of a candidate's accuracy over its folds: the spread
# of the folds' accuracies over the square root of their number.
fold_spread <- function(folds) {
  estimates <- vapply(folds, function(f) f$overall$estimate, numeric(1))
  estimates <- estimates[is.finite(estimates)]
  if (length(estimates) < 2L) return(0)
  stats::sd(estimates) / sqrt(length(estimates))
}

# How much a classifier aligns with each interval: the rows of all its
# patterns.
pattern_cost <- function(patterns) {
  sum(vapply(patterns, function(p) as.double(NROW(p)), numeric(1)))
}

# The candidate that wins (see ?select_method): the most accurate; or,
# choosing by cost, the cheapest of those within the best's standard error
# of its accuracy, among those within a quarter of the cheapest's cost the
# most accurate, then the first.
chosen_candidate <- function(accuracy, spread, cost, choose) {
  top <- max(accuracy, na.rm = TRUE)
  best <- which(!is.na(accuracy) & accuracy == top)[1L]
  if (choose == "accuracy") return(best)
  close <- which(!is.na(accuracy) & accuracy >= top - spread[best])
  cheap <- close[cost[close] <= min(cost[close]) * 1.25]
  cheap[order(-accuracy[cheap], cheap)][1L]
}

# A candidate trained on all samples of a design (its patterns as matrices,
# its rule trained where it learns): what its timing classifies with, and
# for the method chosen what train_classifier() keeps.
candidate_classifier <- function(design, method, grids, fn = "train_classifier") {
  context <- list(design = function() design, grid = function() grids[[alignment_key(method)]])
  kept <- NULL
  if (decided_on_grid(method) && !is.null(method$representatives)) {
    grid <- context$grid()
    kept <- medoid_columns(grid, seq_along(grid$pattern_series), method$representatives)
    context$kept <- kept
  }
  rule <- train_rule(method$rule, context, fn)
  patterns <- pattern_matrices(train_patterns(design$samples, method, design$columns, fn, keep = kept))
  list(classifier = new_classifier(patterns, method, NULL, rule), rule = rule, kept = kept)
}

# The number of sample series that a candidate is timed on.
speed_series <- 50L

# Intervals per second of a classifier on one core: some of the design's
# sample series, spread over the table, each classified over its own span,
# in three rounds of at least 30 ms of processor time each (as many runs
# a round as that takes); the median round, so that one round slowed by a
# collection of the session's garbage does not set the figure.
candidate_speed <- function(design, classifier) {
  count <- length(design$ids)
  series <- unique(round(seq(1, count, length.out = min(count, speed_series))))
  held_out <- design$samples[design$samples[[design$columns$id]] %in% series, , drop = FALSE]
  chunks <- held_out_chunks(held_out, series, design)
  fn <- "train_classifier"
  plans <- lapply(chunks, function(chunk) plan_from_arguments(classifier, chunk$breaks, list(), fn))
  sources <- lapply(seq_along(chunks), function(i) {
    source_table(chunks[[i]]$table, plans[[i]], design$columns$id, design$columns$date, fn)
  })
  classify_all <- function() {
    for (i in seq_along(chunks)) {
      suppressWarnings(run_classification(sources[[i]], plans[[i]], sink_table(sources[[i]], plans[[i]]), fn,
                                          local = TRUE, warn = FALSE))
    }
  }
  cpu <- function(runs) {
    used <- system.time(for (r in seq_len(runs)) classify_all(), gcFirst = FALSE)
    used[["user.self"]] + used[["sys.self"]]
  }
  runs <- max(1L, min(100L, ceiling(0.03 / max(cpu(1L), 1e-4))))
  rounds <- vapply(1:3, function(r) cpu(runs), numeric(1))
  runs * length(series) / max(stats::median(rounds), 1e-4)
}

new_selection <- function(method, candidates, validations, design) {
  structure(list(method = method, candidates = candidates, validations = validations, design = design),
            class = "zembrik_selection")
}

validate_selection <- function(x, fn, arg) {
  ok <- inherits(x, "zembrik_selection") && is.list(x) &&
    all(c("method", "candidates", "validations", "design") %in% names(x)) &&
    is.data.frame(x$candidates) && all(c("method", "accuracy", "chosen") %in% names(x$candidates)) &&
    is.list(x$validations) && length(x$validations) == nrow(x$candidates)
  if (!ok) stop_arg(fn, arg, "a selection from select_method()", describe(x))
  validate_method(x$method, fn, arg)
  x
}

#' @rdname select_method
#' @param x A selection, to print.
#' @param ... Not used.
#' @export
print.zembrik_selection <- function(x, ...) {
  validate_selection(x, "print", "x")
  cat(sprintf("Choice among %d methods by cross-validation of %d sample series\n",
              nrow(x$candidates), x$design$series))
  print_candidates(x)
  invisible(x)
}

# The candidates' table and the note on the folds, as the selection and a
# classifier trained by it print them.
print_candidates <- function(x) {
  cat(fold_description(x$design), "\n", sep = "")
  table <- x$candidates
  cat("Each method's cross-validated accuracy (+/- its standard error over the folds) and its speed,\n",
      "intervals per second on one core (* the choice):\n", sep = "")
  speed <- if (is.null(table$speed)) rep(NA_real_, nrow(table)) else table$speed
  shown <- ifelse(is.na(table$accuracy), "  could not be built",
                  sprintf("%.3f +/- %.3f %9s", table$accuracy, table$spread %||% 0,
                          ifelse(is.na(speed), "", format(signif(speed, 3), big.mark = ","))))
  cat(sprintf("  %s %s %s%s\n", shown, ifelse(table$chosen, "*", " "), table$method,
              ifelse(nzchar(table$note %||% ""), paste0("\n      ", table$note), "")), sep = "")
}

#' @rdname select_method
#' @export
default_candidates <- function() {
  list(classification_method("classes", "match"),
       classification_method("classes", "interval"),
       classification_method("samples", "interval", k = 1L),
       classification_method("samples", "interval", k = 3L),
       classification_method("samples", "interval", k = 5L),
       classification_method("samples", "interval", decision = "forest", representatives = 5L),
       classification_method("samples", "interval", decision = "forest"))
}
