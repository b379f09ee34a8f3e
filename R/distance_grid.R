# The distance of every sample series to every sample pattern, each series
# aligned whole with its own span (one interval from its first observation
# to its last), computed once for a cross-validation.
#
# A segment's distance to a pattern depends on that pattern alone, not on
# the others of the plan, so the columns of a fold's training series are
# the distances that a classification with those patterns alone computes,
# bit for bit, and every fold and every vote is decided from the one grid
# by the same decider as classify_map() uses: the alignments of the five
# candidates' folds become one classification of the samples.

# Methods decided from the grid: every sample a pattern, or a few of them
# (the representatives of each class, chosen in each fold from its
# training series' distances), aligned whole with intervals.
decided_on_grid <- function(method) {
  method$patterns == "samples" && method$rule$mode == "interval"
}

# Methods of one key align alike (whole intervals) and differ at most in
# their rule.
alignment_key <- function(method) {
  paste(deparse(list(method$steps, method$steepness, method$midpoint, method$window)), collapse = "")
}

# The grid of the design's sample series against the sample patterns of
# `found` (from sample_pattern_set(): `patterns` and the number of each
# one's sample series in `series`), aligned as `method` aligns: the
# distances (series x patterns, Inf where a series has no whole alignment
# with a pattern), whether each series has a segment in its span, the
# reason of those that do not, their values as a forest reads them, and the
# plan whose labels name the columns.
# `chunks` are the held_out_chunks() of all sample series.
sample_distance_grid <- function(design, found, method, chunks, progress = NULL) {
  fn <- "cross_validate"
  columns <- design$columns
  count <- length(design$ids)
  # The grid holds distances alone: it is decided later, by vote or forest.
  rule <- vote_rule("interval", fn = fn)
  grid <- list(distances = matrix(Inf, count, length(found$patterns)), segment = logical(count),
               reason = rep(NA_integer_, count), pattern_series = found$series, plan = NULL,
               reading = forest_reading(design))
  for (chunk in chunks) {
    if (is.null(grid$plan)) {
      weight <- resolve_time_weight(found$patterns, method$steepness, method$midpoint)
      grid$plan <- classification_plan(found$patterns, chunk$breaks, rule, steps = method$steps,
                                       steepness = weight$steepness, midpoint = weight$midpoint,
                                       window = method$window, fn = fn)
      grid$values <- matrix(NA_real_, count, reading_width(grid$reading) * length(grid$plan$attributes))
    } else {
      grid$plan <- plan_with_breaks(grid$plan, chunk$breaks, fn)
    }
    source <- source_table(chunk$table, grid$plan, columns$id, columns$date, fn)
    result <- run_classification(source, grid$plan, sink_segments(source, grid$plan, grid$reading), fn,
                                 progress = progress, warn = FALSE)
    # The source's series are the chunk's, in the order of their rows.
    series <- source$keys
    own <- chunk$own[match(series, chunk$series)]
    grid$reason[series] <- result$reason[cbind(seq_along(series), own)]
    segments <- result$segments
    mine <- segments$interval == own[segments$series]
    at <- series[segments$series[mine]]
    grid$distances[at, ] <- segments$distances[mine, , drop = FALSE]
    grid$values[at, ] <- segments$values[mine, , drop = FALSE]
    grid$segment[at] <- TRUE
  }
  grid$orders <- grid_orders(grid$distances, grid$plan$labels)
  grid
}

# The blocks of a grid's classification.
grid_blocks <- function(chunks) {
  sum(vapply(chunks, function(chunk) ceiling(length(chunk$series) / default_block_size), numeric(1)))
}

# The cross-validated predictions of `method` from the grid: each fold's
# held-out series decided by the method's rule among the patterns of the
# fold's training series, as classify_map() decides them; a series without
# a segment keeps the reason that the engine gave it. A forest is trained
# in each fold, so its folds run as futures under the caller's plan, a few
# folds a future, with a step of `progress` each; a vote takes a moment
# and runs here.
grid_predictions <- function(grid, design, method, progress = NULL) {
  decide_folds <- grid_fold_work(grid, design, method)
  folds <- seq_len(design$folds)
  local <- !rule_learns(method$rule)
  chunks <- if (local) list(folds) else split(folds, ceiling(folds / max(1, ceiling(design$folds / (4 * max(1L, worker_count()))))))
  found <- vector("list", length(chunks))
  run_tasks(length(chunks), function(i) chunks[[i]], decide_folds, function(i, r) found[[i]] <<- r,
            "cross_validate", amount = function(i) if (local) 0 else length(chunks[[i]]), progress = progress,
            local = local)
  do.call(rbind, unlist(found, recursive = FALSE))
}

# The predictions of some folds, in a function whose environment holds only
# the grid, the design and the method: a future sends it along once.
grid_fold_work <- function(grid, design, method) {
  force(grid)
  force(design)
  force(method)
  function(folds) lapply(folds, function(f) {
    labels <- grid$plan$labels
    test <- which(design$fold_of == f)
    kept <- which(!grid$pattern_series %in% test)
    if (length(kept) == 0L) {
      stop_input("cross_validate", "samples", "folds whose training series give at least one pattern",
                 sprintf("fold %d with none (a pattern needs two complete observations)", f))
    }
    if (!is.null(method$representatives)) kept <- medoid_columns(grid, kept, method$representatives)
    # A rule that learns (a forest) learns from the fold's training series alone.
    context <- list(design = function() design, grid = function() grid,
                    rows = which(grid$segment & design$fold_of != f), kept = kept, trees = fold_trees)
    rule <- train_rule(method$rule, context, "cross_validate")
    predicted <- rep(NA_character_, length(test))
    distance <- rep(NA_real_, length(test))
    reason <- reason_levels[grid$reason[test]]
    with_segment <- which(grid$segment[test])
    if (length(with_segment) > 0L) {
      rows <- test[with_segment]
      decided <- decide(rule, grid$distances[rows, kept, drop = FALSE], labels[kept],
                        grid$values[rows, , drop = FALSE])
      decided$reason[decided$reason %in% reason_no_match] <- reason_no_alignment
      predicted[with_segment] <- unique(labels[kept])[decided$class]
      distance[with_segment] <- decided$distance
      reason[with_segment] <- reason_levels[decided$reason]
    }
    data.frame(series = test, predicted = predicted, distance = distance, reason = reason,
               fold = rep(f, length(test)), stringsAsFactors = FALSE)
  })
}

# The representatives of each class among the patterns `kept` (columns of
# a grid): the `count` medoids of the class, the patterns whose summed
# distance from the other kept patterns' own series of their class is
# smallest (the first among equals), in the order of the patterns.
medoid_columns <- function(grid, kept, count) {
  labels <- grid$plan$labels
  keep <- logical(length(labels))
  for (label in unique(labels[kept])) {
    members <- kept[labels[kept] == label]
    if (length(members) <= count) {
      keep[members] <- TRUE
      next
    }
    d <- grid$distances[grid$pattern_series[members], members, drop = FALSE]
    # A pattern's own series is not among those it represents.
    diag(d) <- 0
    keep[members[order(colSums(d))[seq_len(count)]]] <- TRUE
  }
  which(keep)
}

# The positions of the representatives of each class among a set of sample
# patterns (`count` a class), under the whole-interval distance of the
# default alignment: each pattern's own series aligned whole with every
# pattern.
pattern_representatives <- function(patterns, count, fn) {
  table <- do.call(rbind, lapply(seq_along(patterns), function(i) {
    p <- as_dated_series(patterns[[i]], fn, sprintf("patterns[[%d]]", i))
    cbind(data.frame(id = i, class = names(patterns)[i], date = day_to_date(p$day)), as.data.frame(p$values))
  }))
  design <- validation_design(table, 2L, NULL, "class", "id", setdiff(names(table), c("id", "class", "date")),
                              1L, "date", fn)
  found <- sample_pattern_set(design$samples, design$columns, fn)
  found$patterns <- pattern_matrices(found$patterns)
  grid <- sample_distance_grid(design, found, classification_method("samples", "interval"),
                               held_out_chunks(design$samples, seq_along(design$ids), design))
  medoid_columns(grid, seq_along(found$series), count)
}
