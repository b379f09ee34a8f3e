# The development sets that the choice of the default candidates and of the
# forest's settings was made on, never the accuracy benchmark's test data,
# and the classification of their held-out series; sourced by
# accuracy_candidates.R and accuracy_forest_dev.R from the package root's
# bench folder (`bench_dir`). Each set is a list of `name`, `train` and
# `test` (long tables of id, class, date, attributes and the set's group
# column), `group` (NULL, or the column that holds out whole groups) and
# `windows` (each test series' id, class, and the start and end of the
# span it is classified over).
source(file.path(bench_dir, "accuracy_fields.R"))
source(file.path(bench_dir, "accuracy_long.R"))
for (e in parse(file.path(bench_dir, "accuracy_bench.R"))) {
  if (grepl("^synthetic_crops <- function", deparse(e)[1L])) eval(e, globalenv())
}

# The synthetic crops of accuracy_bench.R (design (c)), half of each crop
# for training (seed 7).
crops_set <- function(seed) {
  d <- synthetic_crops(seed = seed)
  s <- d$samples
  set.seed(7)
  in_train <- unlist(lapply(split(seq_len(nrow(s)), s$class), function(i) sample(i, length(i) %/% 2)))
  obs <- data.frame(id = d$obs$sample, class = s$class[match(d$obs$sample, s$sample)],
                    date = d$obs$date, ndvi = d$obs$ndvi, evi = d$obs$evi)
  test <- s[-in_train, ]
  list(name = sprintf("crops %d", seed), train = obs[obs$id %in% s$sample[in_train], ],
       test = obs[obs$id %in% test$sample, ], group = NULL,
       windows = data.frame(id = test$sample, class = test$class, start = test$start, end = test$end))
}

# Half of the groups of a table held out.
held_blocks_set <- function(name, table, group, seed) {
  groups <- unique(table[[group]])
  set.seed(seed)
  held <- sample(groups, length(groups) / 2)
  test <- table[table[[group]] %in% held, ]
  ids <- unique(test$id)
  span <- c(min(table$date), max(table$date) + 1)
  list(name = name, train = table[!table[[group]] %in% held, ], test = test, group = group,
       windows = data.frame(id = ids, class = test$class[match(ids, test$id)], start = span[1], end = span[2]))
}

fields_set <- function(seed) {
  held_blocks_set(sprintf("fields %d", seed), field_samples(fields = 120, pixels = 5, seed = seed), "field", seed)
}

long_set <- function(seed) held_blocks_set(sprintf("long %d", seed), long_samples(seed = seed), "block", seed)

# The class of each test series over its window: the series of one window
# in one classify_map() call.
classify_windows <- function(classifier, obs, windows) {
  predicted <- rep(NA_character_, nrow(windows))
  key <- paste(windows$start, windows$end)
  attributes <- setdiff(names(obs), c("id", "date", "class", "field", "block"))
  for (k in unique(key)) {
    mine <- which(key == k)
    table <- obs[obs$id %in% windows$id[mine], c("id", "date", attributes)]
    r <- suppressWarnings(Zembrik::classify_map(table, classifier, c(windows$start[mine[1]], windows$end[mine[1]])))
    predicted[mine] <- as.character(r$class)[match(windows$id[mine], r$id)]
  }
  predicted
}
