#' Cross-validate a classification method on labelled samples
#'
#' Splits the samples by sample series, never by observation rows: into
#' `folds` random folds of whole series (stratified by class), or, with
#' `group`, into one fold per group (leave one site, field or year out).
#' For each fold a classifier is trained on the other folds only, and each
#' held-out sample series is classified over its own span (one interval from
#' its first to its last observation). The accuracy is assessed per fold and
#' pooled ([assess_accuracy()], [pool_accuracy()]).
#'
#' @param samples A samples table, as for [build_patterns()].
#' @param method A method from [classification_method()].
#' @param folds The number of folds when `group` is not given.
#' @param group The name of a column of `samples` that groups the sample
#'   series (a site, a field, a year): each group becomes a fold, and no
#'   group is ever split between training and testing.
#' @param by,id,attributes,date_column As for [build_patterns()].
#' @param seed The seed of the random folds; the caller's random state is
#'   left as it was.
#' @return An object of class `zembrik_cross_validation`: a list with
#'   `predictions` (a data frame of `id`, `fold`, `reference`, `predicted`,
#'   `distance` and `reason` per held-out sample series), `folds` (the
#'   assessment of each fold), `accuracy` (the pooled assessment) and
#'   `method`.
#' @examples
#' cv <- cross_validate(crop_samples, classification_method(), folds = 3)
#' cv
#' @export
cross_validate <- function(samples, method = classification_method(), folds = 5L, group = NULL,
                           by = "class", id = "id", attributes = NULL, seed = 1L,
                           date_column = NULL) {
  fn <- "cross_validate"
  method <- validate_method(method, fn, "method")
  split <- sample_folds(samples, folds, group, by, id, seed, fn)
  predictions <- lapply(seq_along(split$folds), function(f) {
    test <- split$key %in% split$folds[[f]]
    classifier <- train_classifier(samples[!test, , drop = FALSE], method, by = by, id = id,
                                   attributes = attributes, date_column = date_column)
    predicted <- classify_samples(samples[test, , drop = FALSE], classifier, id, fn, date_column)
    predicted$fold <- rep(f, nrow(predicted))
    predicted
  })
  predictions <- do.call(rbind, predictions)
  reference_of <- split$label[match(predictions$id, split$ids)]
  predictions$reference <- factor(reference_of, levels = sort(unique(split$label)))
  predictions <- predictions[c("id", "fold", "reference", "predicted", "distance", "reason")]
  rownames(predictions) <- NULL
  per_fold <- lapply(seq_along(split$folds), function(f) {
    rows <- predictions$fold == f
    assess_accuracy(predictions$predicted[rows], predictions$reference[rows])
  })
  structure(list(predictions = predictions, folds = per_fold, accuracy = pool_accuracy(per_fold),
                 method = method),
            class = "zembrik_cross_validation")
}

# The folds of a samples table, as sets of sample-series ids: random and
# stratified by class, or one per group.
sample_folds <- function(samples, folds, group, by, id, seed, fn) {
  if (!is.data.frame(samples)) stop_arg(fn, "samples", "a data frame", describe(samples))
  for (column in c(by, id)) {
    if (!column %in% names(samples)) stop_arg(fn, "samples", sprintf("a table with a `%s` column", column))
  }
  key <- samples[[id]]
  ids <- unique(key)
  label <- as.character(samples[[by]])[match(ids, key)]
  if (!is.null(group)) {
    group <- check_label(group, fn, "group")
    if (!group %in% names(samples)) stop_arg(fn, "group", "the name of a column of `samples`", describe(group))
    of_id <- tapply(as.character(samples[[group]]), factor(key, levels = ids), function(g) unique(g))
    if (any(lengths(of_id) != 1L)) {
      stop_arg(fn, "group", "a column with one group per sample series")
    }
    groups <- unlist(of_id, use.names = FALSE)
    if (length(unique(groups)) < 2L) stop_arg(fn, "group", "a column with at least two groups")
    folds <- split(ids, factor(groups, levels = unique(groups)))
  } else {
    folds <- check_whole(folds, fn, "folds", lower = 2)
    if (folds > length(ids)) {
      stop_arg(fn, "folds", sprintf("at most the number of sample series (%d)", length(ids)), describe(folds))
    }
    seed <- check_whole(seed, fn, "seed", lower = 0)
    assigned <- with_seed(seed, {
      fold_of <- integer(length(ids))
      for (l in unique(label)) {
        members <- which(label == l)
        start <- sample.int(folds, 1L)
        fold_of[members[sample.int(length(members))]] <- (start + seq_along(members) - 2L) %% folds + 1L
      }
      fold_of
    })
    folds <- split(ids, factor(assigned, levels = seq_len(folds)))
    folds <- folds[lengths(folds) > 0L]
  }
  list(folds = unname(folds), key = key, ids = ids, label = label)
}

# Evaluates `expr` with the random seed set, restoring the caller's state.
with_seed <- function(seed, expr) {
  had <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  if (had) old <- get(".Random.seed", envir = globalenv(), inherits = FALSE)
  on.exit(if (had) assign(".Random.seed", old, envir = globalenv())
          else rm(".Random.seed", envir = globalenv()))
  set.seed(seed)
  expr
}

# Each sample series of a table classified over its own span, one interval
# from its first observation to the day after its last.
classify_samples <- function(samples, classifier, id, fn, date_column = NULL) {
  keys <- unique(samples[[id]])
  if (is.null(date_column)) {
    date_column <- names(samples)[vapply(samples, inherits, logical(1), c("Date", "POSIXt"))][1L]
  }
  rows <- lapply(keys, function(key) {
    one <- samples[samples[[id]] == key, , drop = FALSE]
    day <- as.numeric(as.Date(one[[date_column]]))
    breaks <- c(floor(min(day)), floor(max(day)) + 1)
    series <- one[c(date_column, unique(unlist(lapply(classifier$patterns, function(p) setdiff(names(p), "date")))))]
    result <- tryCatch(suppressWarnings(classify_series(series, classifier, breaks)),
                       error = function(e) NULL)
    if (is.null(result)) {
      return(list(id = key, predicted = NA_character_, distance = NA_real_, reason = "no match"))
    }
    iv <- result$intervals
    list(id = key, predicted = as.character(iv$class[1L]), distance = iv$distance[1L],
         reason = iv$reason[1L])
  })
  classes <- unique(names(classifier$patterns))
  new_frame(list(id = vapply(rows, function(r) r$id, keys[1L]),
                 predicted = factor(vapply(rows, `[[`, "", "predicted"), levels = classes),
                 distance = vapply(rows, `[[`, 0, "distance"),
                 reason = vapply(rows, `[[`, "", "reason")))
}

#' @rdname cross_validate
#' @param x A cross-validation, to print.
#' @param ... Not used.
#' @export
print.zembrik_cross_validation <- function(x, ...) {
  p <- x$predictions
  cat(sprintf("Cross-validation of %d sample series in %d folds\n", nrow(p), length(x$folds)))
  cat("Method: ", method_label(x$method), "\n", sep = "")
  cat(sprintf("Overall accuracy %s (per fold %s)\n", format(x$accuracy$overall$estimate, digits = 3),
              paste(vapply(x$folds, function(f) format(f$overall$estimate, digits = 3), ""),
                    collapse = ", ")))
  unclassified <- sum(is.na(p$predicted))
  if (unclassified > 0L) {
    cat(sprintf("%d sample series left unclassified: %s\n", unclassified,
                paste(names(table(p$reason)), table(p$reason), sep = " ", collapse = ", ")))
  }
  invisible(x)
}

#' Choose a classification method by cross-validation
#'
#' Cross-validates each candidate method on the samples ([cross_validate()],
#' folds or groups as the samples are grouped) and picks the one of highest
#' overall accuracy, the first among equals. Use only training samples:
#' held-out test data must play no part in the choice.
#'
#' @param samples A samples table, as for [build_patterns()].
#' @param candidates A list of methods from [classification_method()]; by
#'   default `default_candidates()`.
#' @param folds,group,by,id,attributes,seed,date_column As for [cross_validate()].
#' @return A list with `method` (the chosen one), `candidates` (a data frame
#'   of each candidate's label and accuracy) and `validations` (the
#'   cross-validations).
#' @examples
#' chosen <- select_method(crop_samples, folds = 3)
#' chosen$candidates
#' @export
select_method <- function(samples, candidates = default_candidates(), folds = 5L, group = NULL,
                          by = "class", id = "id", attributes = NULL, seed = 1L,
                          date_column = NULL) {
  fn <- "select_method"
  if (inherits(candidates, "zembrik_method")) candidates <- list(candidates)
  if (!is.list(candidates) || length(candidates) == 0L) {
    stop_arg(fn, "candidates", "a non-empty list of methods from classification_method()",
             describe(candidates))
  }
  candidates <- lapply(candidates, validate_method, fn = fn, arg = "candidates")
  validations <- lapply(candidates, function(m) {
    cross_validate(samples, m, folds = folds, group = group, by = by, id = id,
                   attributes = attributes, seed = seed, date_column = date_column)
  })
  accuracy <- vapply(validations, function(v) v$accuracy$overall$estimate, numeric(1))
  best <- which.max(accuracy)
  table <- data.frame(method = vapply(candidates, method_label, ""), accuracy = accuracy,
                      chosen = seq_along(candidates) == best, stringsAsFactors = FALSE)
  list(method = candidates[[best]], candidates = table, validations = validations)
}

#' @rdname select_method
#' @export
default_candidates <- function() {
  list(classification_method("classes", "match"),
       classification_method("classes", "interval"),
       classification_method("samples", "interval", k = 1L),
       classification_method("samples", "interval", k = 3L))
}
