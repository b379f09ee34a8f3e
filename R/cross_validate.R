#' Cross-validate a classification method on labelled samples
#'
#' Splits the samples by sample series, never by observation rows: into
#' `folds` random folds of whole series (stratified by class), or, with
#' `group`, into folds of whole groups: one fold per group (leave one site,
#' field or year out), or `folds` folds of whole groups where `folds` is
#' given (with many groups, `folds = 10` costs a fraction of the time).
#' For each fold a classifier is trained on the other folds only, and each
#' held-out sample series is classified over its own span (one interval from
#' its first to its last observation) by [classify_map()], which gives a
#' series that cannot be classified a reason instead of a class. The
#' accuracy is assessed per fold and pooled ([assess_accuracy()],
#' [pool_accuracy()]); a held-out series without a class counts as wrong.
#'
#' @section Independent samples or groups:
#' Random folds take the sample series as independent of each other. Pixels
#' of one field, or years of one site, are not: with some of them in
#' training and others in the test fold, the held-out series have near
#' copies among the training samples, and the estimate comes out higher
#' than the accuracy on fields or sites that the samples do not hold. Give
#' `group` (the field, the site) so that every group is held out whole;
#' without it, the printed result says that it assumes independent sample
#' series.
#'
#' @section Parallel work and progress:
#' The folds run as futures (through `future.apply`, when it is installed)
#' under the plan that you set, e.g. `future::plan("multisession", workers
#' = 4)`; results are the same whatever the plan. Progress is signalled
#' through `progressr` and shown when you ask for it, e.g. with
#' `progressr::with_progress()`.
#'
#' @param samples A samples table, as for [build_patterns()].
#' @param method A method from [classification_method()].
#' @param folds The number of folds. Without `group`: from 2 to the number
#'   of sample series; `NULL` (the default) means 5, or one per sample
#'   series where there are fewer. With `group`: from 2
#'   to the number of groups, the groups dealt out whole and at random to
#'   the folds, each to the fold of the fewest series so far; `NULL` means
#'   one fold per group.
#' @param group The name of a column of `samples` that groups the sample
#'   series (a site, a field, a year), of any type: no group is ever split
#'   between training and testing. Every sample series must have exactly
#'   one group.
#' @param by,id,attributes,date_column As for [build_patterns()]. The
#'   attributes are chosen once from the whole table (the `group` column is
#'   never one), so that every fold's classifier has the same.
#' @param seed The seed of the random folds (and of the dealing of groups
#'   to fewer folds than groups); the caller's random state is left as it
#'   was.
#' @return An object of class `zembrik_cross_validation`: a list with
#'   `predictions` (a data frame of `id`, `fold`, `reference`, `predicted`,
#'   `distance` and `reason` per held-out sample series; `id` as in
#'   `samples`), `folds` (the assessment of each fold), `accuracy` (the
#'   pooled assessment), `method` and `design` (how the folds were made:
#'   `folds`, `group`, `seed`, `series`).
#' @examples
#' cv <- cross_validate(crop_samples, classification_method(), folds = 3)
#' cv
#' @export
cross_validate <- function(samples, method = classification_method(), folds = NULL, group = NULL,
                           by = "class", id = "id", attributes = NULL, seed = 1L,
                           date_column = NULL) {
  fn <- "cross_validate"
  method <- validate_method(method, fn, "method")
  design <- validation_design(samples, folds, group, by, id, attributes, seed, date_column, fn)
  cross_validate_methods(design, list(method))[[1L]]
}

# ---- The design: the samples as the folds use them -----------------------

# What every fold of every candidate shares: the samples reduced to the
# columns in use (the ids replaced by the numbers of the sample series, so
# that ids of any type behave alike), the class of each series, its fold
# and its span, and a description of how the folds were made.
validation_design <- function(samples, folds, group, by, id, attributes, seed, date_column, fn) {
  if (!is.data.frame(samples)) stop_arg(fn, "samples", "a data frame", describe(samples))
  by <- check_label(by, fn, "by")
  id <- check_label(id, fn, "id")
  if (!is.null(group)) {
    group <- check_label(group, fn, "group")
    if (!group %in% names(samples)) {
      stop_arg(fn, "group", "the name of a column of `samples`", describe(group))
    }
    if (group %in% c(by, id)) stop_arg(fn, "group", "a column other than the class and id columns",
                                       describe(group))
  }
  # The group column is never an attribute.
  table <- if (is.null(group)) samples else samples[setdiff(names(samples), group)]
  s <- samples_table(table, attributes, id, by, fn, date_column = date_column)
  if (is.null(s$id)) stop_arg(fn, "id", "the name of the column that identifies each sample series",
                              describe(id))
  columns <- s$columns
  ids <- unique(s$id)
  series <- match(s$id, ids)
  count <- length(ids)
  label <- s$label[match(seq_len(count), series)]
  mixed <- tapply(s$label, series, function(l) length(unique(l)))
  if (any(mixed > 1L)) {
    bad <- ids[which(mixed > 1L)[1L]]
    stop_input(fn, "samples", "labelled with one class per sample series",
               sprintf("`%s` has %s", format(bad), paste(unique(s$label[series == which(ids == bad)[1L]]),
                                                         collapse = ", ")),
               series = bad)
  }
  if (count < 2L) stop_arg(fn, "samples", "a table of at least two sample series")

  seed <- check_whole(seed, fn, "seed", lower = 0)
  if (is.null(group)) {
    folds <- if (is.null(folds)) min(default_folds, count) else check_whole(folds, fn, "folds", lower = 2)
    if (folds > count) {
      stop_arg(fn, "folds", sprintf("at most the number of sample series (%d)", count), describe(folds))
    }
    fold_of <- with_seed(seed, stratified_folds(label, folds))
    groups <- NULL
    group_of <- seq_len(count)
  } else {
    group_of <- series_groups(samples[[group]], series, count, ids, fn)
    groups <- max(group_of)
    if (is.null(folds)) {
      folds <- groups
    } else {
      folds <- check_whole(folds, fn, "folds", lower = 2)
      if (folds > groups) {
        stop_arg(fn, "folds", sprintf("at most the number of groups (%d)", groups), describe(folds))
      }
    }
    fold_of <- if (folds == groups) group_of else with_seed(seed, group_of_folds(group_of, folds))[group_of]
  }
  warn_lone_classes(label, fold_of, fn)

  # The samples that the folds train on: the columns in use, the id column
  # holding the series' numbers.
  reduced <- list(series, s$label, day_to_date(s$day))
  names(reduced) <- c(columns$id, columns$by, columns$date)
  reduced <- c(reduced, lapply(stats::setNames(seq_along(columns$attributes), columns$attributes),
                               function(a) s$values[, a]))
  first <- vapply(split(s$day, series), min, numeric(1))
  last <- vapply(split(s$day, series), max, numeric(1))
  list(samples = new_frame(reduced), columns = columns, ids = ids, label = label,
       classes = sort(unique(label)), fold_of = fold_of, group_of = group_of, folds = folds,
       span = cbind(floor(first), floor(last) + 1),
       description = list(folds = folds, group = group, groups = groups,
                          seed = if (is.null(group) || folds < groups) seed, series = count))
}

# A class whose sample series all lie in one fold is absent from that
# fold's training: its series are classified as something else and count
# as wrong, so the estimate is low for a reason that is not the method's.
warn_lone_classes <- function(label, fold_of, fn) {
  folds_of_class <- tapply(fold_of, label, function(f) length(unique(f)))
  lone <- names(folds_of_class)[folds_of_class == 1L]
  if (length(lone) == 0L) return(invisible())
  warn(sprintf(paste("%s(): every sample series of %s %s lies in one fold: held out, the class has no",
                     "samples left to learn from, so its series count as wrong and the accuracy is",
                     "underestimated; give more sample series (or groups) of %s."),
               fn, if (length(lone) == 1L) "class" else "the classes", quote_names(lone),
               if (length(lone) == 1L) "the class" else "each"),
       "zembrik_warning_estimate", classes = lone)
}

# Random folds of sample series, stratified by class: the series of each
# class in random order, the classes one after the other, dealt out to the
# folds in turn from a random first fold, so that every fold receives
# series and each class is spread evenly over the folds.
stratified_folds <- function(label, folds) {
  order_in <- unlist(lapply(sort(unique(label)), function(l) {
    members <- which(label == l)
    members[sample.int(length(members))]
  }), use.names = FALSE)
  fold_of <- integer(length(label))
  fold_of[order_in] <- (sample.int(folds, 1L) + seq_along(order_in) - 2L) %% folds + 1L
  fold_of
}

# The number of random folds.
default_folds <- 5L

# The group of each sample series, numbered in the order in which the
# groups first appear; every sample series must carry exactly one group.
series_groups <- function(column, series, count, ids, fn) {
  key <- if (is.factor(column)) as.character(column) else column
  missing <- tapply(is.na(key), series, any)
  if (any(missing)) {
    stop_input(fn, "group", "a column with a group for every sample series",
               sprintf("%d of %d sample series without one (%s)", sum(missing), count,
                       paste(format(utils::head(ids[missing], 3L)), collapse = ", ")),
               series = ids[missing])
  }
  of_series <- tapply(seq_along(key), series, function(rows) unique(key[rows]), simplify = FALSE)
  several <- lengths(of_series) != 1L
  if (any(several)) {
    stop_input(fn, "group", "a column with one group per sample series",
               sprintf("`%s` in %d groups", format(ids[which(several)[1L]]),
                       length(of_series[[which(several)[1L]]])),
               series = ids[several])
  }
  groups <- unlist(of_series, use.names = FALSE)
  numbered <- match(groups, unique(groups))
  if (max(numbered) < 2L) stop_arg(fn, "group", "a column with at least two groups")
  numbered
}

# Whole groups dealt out to `folds` folds: the groups in random order, the
# larger first, each to the fold that holds the fewest sample series so
# far (the first among equals). Returns the fold of each group.
group_of_folds <- function(group_of, folds) {
  sizes <- tabulate(group_of)
  shuffled <- sample.int(length(sizes))
  order_in <- shuffled[order(-sizes[shuffled])]
  held <- integer(folds)
  fold_of <- integer(length(sizes))
  for (g in order_in) {
    f <- which.min(held)
    fold_of[g] <- f
    held[f] <- held[f] + sizes[g]
  }
  fold_of
}

# ---- Running the folds ---------------------------------------------------

# The cross-validation of each method of `methods` on one design. The work
# is split into tasks of one fold and one way of making patterns: the
# candidates that make the same patterns (those that differ only in how
# they classify) share them. Sample patterns are made once from all
# samples, and each fold keeps those of its training series. The tasks run
# as futures under the caller's plan. The grids of distances computed on
# the way are kept in the result's attribute "grids", named by their way
# of aligning (alignment_key()), for the training of the method chosen.
cross_validate_methods <- function(design, methods) {
  results <- vector("list", length(methods))
  # Methods that align every sample whole with intervals are decided from
  # one grid of distances per way of aligning, whatever their rule.
  on_grid <- vapply(methods, decided_on_grid, logical(1))
  ways <- vapply(methods[on_grid], alignment_key, "")
  rest <- which(!on_grid)
  sources <- vapply(methods[rest], pattern_source_key, "")
  keys <- unique(sources)
  # One progress for all: a step per block of each grid, one per fold task
  # and per fold of each rule that learns.
  chunks <- if (any(on_grid)) held_out_chunks(design$samples, seq_along(design$ids), design)
  learning <- sum(vapply(methods[on_grid], function(m) rule_learns(m$rule), logical(1)))
  progress <- task_progress(length(unique(ways)) * grid_blocks(chunks) +
                              design$folds * (length(keys) + learning), environment())
  grids <- list()
  if (any(on_grid)) {
    found <- sample_pattern_set(design$samples, design$columns, "cross_validate")
    found$patterns <- pattern_matrices(found$patterns)
    for (way in unique(ways)) {
      members <- which(on_grid)[ways == way]
      grid <- cannot_build(sample_distance_grid(design, found, methods[[members[1L]]], chunks, progress))
      if (!inherits(grid, "zembrik_failed")) grids[[way]] <- grid
      for (m in members) {
        results[[m]] <- if (inherits(grid, "zembrik_failed")) grid else {
          cannot_build(assemble_validation(design, methods[[m]],
                                           grid_predictions(grid, design, methods[[m]], progress)))
        }
      }
    }
  }
  if (length(rest) > 0L) {
    shared <- lapply(keys, function(key) {
      m <- methods[[rest[match(key, sources)]]]
      if (m$patterns == "samples" && is.null(m$representatives)) {
        found <- sample_pattern_set(design$samples, design$columns, "cross_validate")
        found$patterns <- pattern_matrices(found$patterns)
        found
      }
    })
    tasks <- expand.grid(fold = seq_len(design$folds), source = seq_along(keys))
    tasks <- lapply(seq_len(nrow(tasks)), function(t) {
      list(fold = tasks$fold[t], source = tasks$source[t],
           methods = rest[sources == keys[tasks$source[t]]])
    })
    found <- vector("list", length(tasks))
    run_tasks(length(tasks), function(i) tasks[[i]], validation_task(design, methods, shared),
              function(i, r) found[[i]] <<- r, "cross_validate", progress = progress)
    for (m in rest) {
      parts <- unlist(lapply(found, function(r) r[as.character(m)]), recursive = FALSE)
      failed <- Filter(function(p) inherits(p, "zembrik_failed"), parts)
      results[[m]] <- if (length(failed) > 0L) failed[[1L]]
                      else assemble_validation(design, methods[[m]], do.call(rbind, parts))
    }
  }
  attr(results, "grids") <- grids
  results
}

# Evaluates `expr`, a step of one candidate's cross-validation, and turns
# a failure that says the samples do not suit the method (too few days of
# the year for a pattern per class, say) into a note: the other candidates
# go on. Any other error stops the call.
cannot_build <- function(expr) {
  tryCatch(expr, zembrik_error_argument = function(e) {
    structure(list(message = conditionMessage(e), condition = e), class = "zembrik_failed")
  })
}

# The key of the patterns that a method makes: methods of one key make the
# same patterns from the same samples.
pattern_source_key <- function(m) {
  if (m$patterns == "classes") {
    sprintf("classes/%d/%s/%d", m$step, format(m$from %||% "samples"), m$variants)
  } else {
    sprintf("samples/%s", format(m$representatives %||% "all"))
  }
}

# The work of one task, in an environment that holds only the design, the
# methods and the patterns shared by all folds: a future sends that
# environment along once for all the tasks it runs.
validation_task <- function(design, methods, shared) {
  force(design)
  force(methods)
  force(shared)
  function(task) {
    own <- shared[[task$source]]
    test <- design$fold_of == task$fold
    in_test <- design$samples[[design$columns$id]] %in% which(test)
    first <- methods[[task$methods[1L]]]
    patterns <- if (!is.null(own)) {
      own$patterns[!own$series %in% which(test)]
    } else {
      cannot_build(pattern_matrices(train_patterns(design$samples[!in_test, , drop = FALSE], first,
                                                   design$columns)))
    }
    if (inherits(patterns, "zembrik_failed")) {
      return(stats::setNames(rep(list(patterns), length(task$methods)), as.character(task$methods)))
    }
    held_out <- design$samples[in_test, , drop = FALSE]
    out <- lapply(task$methods, function(m) {
      predicted <- classify_held_out(held_out, which(test), design,
                                     new_classifier(patterns, methods[[m]]))
      predicted$fold <- rep(task$fold, nrow(predicted))
      predicted
    })
    names(out) <- as.character(task$methods)
    out
  }
}

# Patterns as numeric matrices of day numbers and attributes, a form that
# the classification reads faster than data frames and that gives the same
# classes and distances; names and the time weight are kept.
pattern_matrices <- function(patterns) {
  as_matrix <- function(p) {
    values <- as.matrix(p[setdiff(names(p), "date")])
    storage.mode(values) <- "double"
    cbind(day = as.double(p$date), values)
  }
  converted <- lapply(unclass(patterns), as_matrix)
  names(converted) <- names(patterns)
  new_patterns(converted, time_weight = attr(patterns, "time_weight", exact = TRUE))
}

# Held-out sample series classified over their own spans, many series in
# one call of classify_map() on their long table (see held_out_chunks()).
# A series that cannot be classified gets its reason; the warning that
# counts them is the business of the cross-validation's result, not of the
# call.
classify_held_out <- function(held_out, series, design, classifier) {
  columns <- design$columns
  found <- lapply(held_out_chunks(held_out, series, design), function(chunk) {
    result <- withCallingHandlers(
      classify_map(chunk$table, classifier, breaks = chunk$breaks, id = columns$id,
                   date_column = columns$date),
      zembrik_warning_unclassified = function(w) invokeRestart("muffleWarning"))
    at <- match(paste(chunk$series, chunk$own), paste(result[[columns$id]], result$interval))
    data.frame(series = chunk$series, predicted = as.character(result$class[at]),
               distance = result$distance[at], reason = as.character(result$reason[at]),
               stringsAsFactors = FALSE)
  })
  do.call(rbind, found)
}

# Sample series (`series`, their rows in `held_out`) in tables to classify
# over their own spans, with breaks for each. Series of one span share its
# interval. Series of different spans are moved apart in time by whole
# cycles of 400 calendar years (146 097 days, which keep every date's day
# of year), each span by a cycle more than the one before, so that the
# spans do not overlap and the breaks of all of them classify each series
# over its own span alone. Each chunk holds its `table`, `breaks`, its
# `series` and the number of each one's own interval (`own`).
held_out_chunks <- function(held_out, series, design) {
  columns <- design$columns
  span <- design$span[series, , drop = FALSE]
  spans <- unique(span)
  spans <- spans[order(spans[, 1L], spans[, 2L]), , drop = FALSE]
  span_of <- match(paste(span[, 1L], span[, 2L]), paste(spans[, 1L], spans[, 2L]))
  # Spans that lie within one cycle of each other can be moved apart.
  together <- max(spans[, 2L]) - min(spans[, 1L]) < gregorian_cycle
  chunks <- if (together) split(seq_len(nrow(spans)), (seq_len(nrow(spans)) - 1L) %/% spans_per_call)
            else as.list(seq_len(nrow(spans)))
  key <- held_out[[columns$id]]
  lapply(chunks, function(chunk) {
    mine <- series[span_of %in% chunk]
    rows <- key %in% mine
    table <- held_out[rows, c(columns$id, columns$date, columns$attributes), drop = FALSE]
    moved <- (match(span_of[match(key[rows], series)], chunk) - 1) * gregorian_cycle
    table[[columns$date]] <- table[[columns$date]] + moved
    starts <- spans[chunk, 1L] + (seq_along(chunk) - 1) * gregorian_cycle
    ends <- spans[chunk, 2L] + (seq_along(chunk) - 1) * gregorian_cycle
    breaks <- sort(unique(c(starts, ends)))
    own <- match(starts[match(span_of[match(mine, series)], chunk)], breaks)
    list(table = table, breaks = breaks, series = mine, own = own)
  })
}

# 400 Gregorian years, in days: dates this far apart have the same day of
# year.
gregorian_cycle <- 146097

# The most spans classified in one call: a call returns a row for every
# series and every interval of all its spans.
spans_per_call <- 50L

# The cross-validation of one method from its predictions (one row per
# held-out series, in any order).
assemble_validation <- function(design, method, found) {
  found <- found[order(found$series), , drop = FALSE]
  predictions <- data.frame(id = design$ids[found$series], fold = as.integer(found$fold),
                            stringsAsFactors = FALSE)
  predictions$reference <- factor(design$label[found$series], levels = design$classes)
  predictions$predicted <- factor(found$predicted, levels = design$classes)
  predictions$distance <- found$distance
  predictions$reason <- found$reason
  per_fold <- lapply(seq_len(design$folds), function(f) {
    rows <- predictions$fold == f
    assess_accuracy(predictions$predicted[rows], predictions$reference[rows])
  })
  new_cross_validation(predictions, per_fold, pool_accuracy(per_fold), method, design$description)
}

# ---- The cross-validation object -----------------------------------------

new_cross_validation <- function(predictions, folds, accuracy, method, design) {
  structure(list(predictions = predictions, folds = folds, accuracy = accuracy, method = method,
                 design = design),
            class = "zembrik_cross_validation")
}

validate_cross_validation <- function(x, fn, arg) {
  ok <- inherits(x, "zembrik_cross_validation") && is.list(x) &&
    all(c("predictions", "folds", "accuracy", "method", "design") %in% names(x)) &&
    is.data.frame(x$predictions) &&
    all(c("id", "fold", "reference", "predicted", "distance", "reason") %in% names(x$predictions)) &&
    is.list(x$folds) && inherits(x$accuracy, "zembrik_accuracy") && is.list(x$design)
  if (!ok) stop_arg(fn, arg, "a cross-validation from cross_validate()", describe(x))
  validate_method(x$method, fn, arg)
  x
}

#' @rdname cross_validate
#' @param x A cross-validation, to print.
#' @param ... Not used.
#' @export
print.zembrik_cross_validation <- function(x, ...) {
  validate_cross_validation(x, "print", "x")
  p <- x$predictions
  cat(sprintf("Cross-validation of %d sample series in %d folds\n", nrow(p), length(x$folds)))
  cat("Method: ", method_label(x$method), "\n", sep = "")
  cat(fold_description(x$design), "\n", sep = "")
  cat(sprintf("Overall accuracy %s (per fold %s)\n", format(x$accuracy$overall$estimate, digits = 3),
              fold_estimates(x$folds)))
  unclassified <- sum(is.na(p$predicted))
  if (unclassified > 0L) {
    reasons <- table(p$reason[is.na(p$predicted)])
    cat(sprintf("%d sample series left unclassified: %s\n", unclassified,
                paste(names(reasons), reasons, sep = " ", collapse = ", ")))
  }
  invisible(x)
}

fold_estimates <- function(folds) {
  shown <- vapply(utils::head(folds, 10L), function(f) format(f$overall$estimate, digits = 3), "")
  paste0(paste(shown, collapse = ", "), if (length(folds) > 10L) sprintf(", ... %d more", length(folds) - 10L))
}

# How the folds were made, and what the estimate assumes.
fold_description <- function(design) {
  if (!is.null(design$group)) {
    if (design$folds == design$groups) {
      return(sprintf("Folds: one per group of `%s` (%d groups), each held out whole", design$group,
                     design$groups))
    }
    return(sprintf("Folds: %d folds of whole groups of `%s` (%d groups, dealt out with seed %d)",
                   design$folds, design$group, design$groups, design$seed))
  }
  paste0(sprintf("Folds: %d random folds of whole sample series, stratified by class (seed %d).\n",
                 design$folds, design$seed),
         "This assumes independent sample series: pixels of one field or years of one site\n",
         "in both training and test folds make the estimate optimistic; give `group` to\n",
         "hold out whole fields or sites.")
}
