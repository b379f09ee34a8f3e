# Pictures are drawn to a null device and read back from its display list:
# the graphics calls it recorded, each with the arguments it was given.

drawn <- function(expr) {
  grDevices::pdf(NULL, width = 10, height = 6)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  force(expr)
  lapply(grDevices::recordPlot()[[1L]], function(call) {
    parts <- as.list(call[[2L]])
    list(name = parts[[1L]]$name, args = parts[-1L])
  })
}

calls_named <- function(calls, name) Filter(function(call) identical(call$name, name), calls)

# Every string of the titles: main, sub, xlab, ylab.
drawn_titles <- function(calls) {
  unlist(lapply(calls_named(calls, "C_title"), function(call) call$args[1:4]))
}

# The strings that text() drew (legends draw theirs with it too), with their
# places, sizes and colours.
drawn_text <- function(calls) {
  rows <- lapply(calls_named(calls, "C_text"), function(call) {
    a <- call$args
    n <- length(a[[2L]])
    data.frame(label = as.character(a[[2L]]), x = rep_len(a[[1L]]$x, n), y = rep_len(a[[1L]]$y, n),
               cex = rep_len(if (is.null(a[[7L]])) NA else a[[7L]], n),
               col = rep_len(if (is.null(a[[8L]])) NA else as.character(a[[8L]]), n))
  })
  do.call(rbind, rows)
}

# The strings that mtext() drew: the notes under the pictures.
drawn_notes <- function(calls) {
  unlist(lapply(calls_named(calls, "C_mtext"), function(call) call$args[[1L]]))
}

# The lines that lines() drew as warping paths or patterns' curves (type
# "l", width 2), each with its colour: x, y and col.
drawn_lines <- function(calls) {
  lines <- Filter(function(call) identical(call$args[[2L]], "l") && identical(call$args[[8L]], 2),
                  calls_named(calls, "C_plotXY"))
  lapply(lines, function(call) {
    list(x = as.double(call$args[[1L]]$x), y = as.double(call$args[[1L]]$y), col = call$args[[5L]])
  })
}

# The fill of each rectangle that rect() drew, by its left edge.
drawn_fills <- function(calls) {
  rows <- lapply(calls_named(calls, "C_rect"), function(call) {
    a <- call$args
    n <- max(length(a[[1L]]), length(a$col))
    data.frame(left = rep_len(a[[1L]], n), bottom = rep_len(a[[2L]], n),
               col = rep_len(if (is.null(a$col)) NA else as.character(a$col), n))
  })
  do.call(rbind, rows)
}

drawn_axis_labels <- function(calls) {
  unlist(lapply(calls_named(calls, "C_axis"), function(call) call$args[[3L]]))
}

# The x and y limits of the last plot window set up.
last_window <- function(calls) {
  window <- calls_named(calls, "C_plot_window")
  window[[length(window)]]$args[1:2]
}

plot_fixtures <- function() {
  s <- small_series()
  patterns <- Zembrik:::new_patterns(build_patterns(crop_samples))
  years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")
  months <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "month")
  m <- cbind(day = as.numeric(s$date), ndvi = s$ndvi, evi = s$evi)
  set.seed(7)
  cost <- matrix(runif(4 * 30), 4, 30)
  cost[cbind(1:4, 11:14)] <- 0.01
  list(s = s, m = m, patterns = patterns,
       x = align_pattern(small_pattern(), s, keep = TRUE, label = "bump"),
       plain = align_pattern(small_pattern(), s),
       xm = align_pattern(small_pattern(), m, keep = TRUE),
       local = align_local_cost(cost, keep = TRUE),
       closed = align_local_cost(cost, keep = TRUE, open_begin = FALSE),
       small = classify_series(s, list(bump = small_pattern()), as.Date(c("2015-01-01", "2016-01-01",
                                                                           "2017-01-01"))),
       yearly = classify_series(crop_series, patterns, years),
       monthly = classify_series(crop_series, patterns, months))
}

test_that("every picture draws, with its defaults and with the caller's parameters", {
  f <- plot_fixtures()
  # Each case: the call, titles it must show and titles it must not.
  cases <- list(
    "matches" = list(quote(plot(x, series = s)), c("Matches of bump", "date", "ndvi")),
    "matches of evi, by name" = list(quote(plot(x, series = s, attribute = "evi", matches = 1)), "evi"),
    "matches of evi, by number" = list(quote(plot(x, series = s, attribute = 2, matches = 1:2)), "evi"),
    "matches, overridden" = list(quote(plot(x, series = s, main = "M", xlab = "X", ylab = "Y",
                                            col = "black", lwd = 2, ylim = c(0, 1))),
                                 c("M", "X", "Y"), c("Matches of bump", "date", "ndvi")),
    "matches, numeric dates" = list(quote(plot(xm, series = m)), c("Matches of the pattern", "day number")),
    "cost" = list(quote(plot(x, type = "cost")),
                  c("Cumulative cost and warping paths of bump", "pattern observation")),
    "cost, overridden" = list(quote(plot(x, type = "cost", main = "C", xlab = "X", ylab = "Y",
                                         col = grDevices::grey.colors(8), zlim = c(0, 5))),
                              c("C", "X", "Y"), "pattern observation"),
    "cost, numeric dates" = list(quote(plot(xm, type = "cost")), "pattern observation"),
    "local cost" = list(quote(plot(local, type = "cost", matches = 1)), "column of the local-cost matrix"),
    "local cost, no row of zeros" = list(quote(plot(closed, type = "cost")), "row of the local-cost matrix"),
    "classification" = list(quote(plot(yearly)), c("Classification", "date")),
    "classification, series" = list(quote(plot(yearly, series = crop_series)), c("Classification", "ndvi")),
    "classification, overridden" = list(quote(plot(small, series = s, attribute = "evi", main = "K",
                                                   xlab = "X", ylab = "Y", col = "red", lwd = 3)),
                                        c("K", "X", "Y"), c("Classification", "evi", "date")),
    "classification, no title" = list(quote(plot(small, main = NULL)), "date", "Classification"),
    "classification, monthly" = list(quote(plot(monthly, series = crop_series)), "Classification"),
    "classification, light" = list(quote(plot(monthly, colours = c("white", "lightyellow", "gold"))),
                                   "Classification"),
    "classification, named colours" = list(quote(plot(yearly, colours = c(maize = "gold", cotton = "white",
                                                                          soybean = "navy"))),
                                           "Classification"),
    "patterns" = list(quote(plot(patterns)), c("Patterns", "ndvi", "evi", "days since 1 January")),
    "patterns, one, overridden" = list(quote(plot(patterns[c("maize", "cotton")], attribute = "evi",
                                                  main = "P", xlab = "X", ylab = "Y", col = 1:2)),
                                       c("P", "X", "Y"), c("Patterns", "ndvi", "evi"))
  )
  for (name in names(cases)) {
    titles <- drawn_titles(drawn(eval(cases[[name]][[1L]], f)))
    expect_true(all(cases[[name]][[2L]] %in% titles), info = name)
    expect_false(any(cases[[name]][3L][[1L]] %in% titles), info = name)
  }
})

test_that("the cost picture names its axes by the kind of alignment", {
  f <- plot_fixtures()
  x <- align_pattern(f$patterns$soybean, crop_series, keep = TRUE)
  dated <- drawn(plot(x, type = "cost"))
  expect_match(drawn_titles(dated), "by date", all = FALSE)
  # Years label the columns of the observations that were aligned.
  expect_true(all(as.character(2016:2020) %in% drawn_axis_labels(dated)))
  for (calls in list(dated, drawn(plot(f$local, type = "cost")))) {
    expect_false(any(grepl("cloud", drawn_titles(calls))))
  }
  # The colour scale runs over the cost range, beside the image.
  text <- drawn_text(dated)
  scale <- text[text$x > last_window(dated)[[1L]][2L] & grepl("^[0-9.]+$", text$label), ]
  expect_gte(nrow(scale), 3L)
  expect_true(all(as.numeric(scale$label) <= max(x$cost)))
})

# The numbers over the paths of a cost picture (above the plot region,
# within its columns), with their columns.
cost_labels <- function(calls) {
  text <- drawn_text(calls)
  window <- last_window(calls)
  text[text$y >= window[[2L]][2L] & text$x <= window[[1L]][2L] & grepl("^[0-9]+$", text$label), ]
}

test_that("pictures number matches by their rank and say which they leave out", {
  f <- plot_fixtures()
  # Soybean's best five matches are numbers 1, 4, 3, 5 and 6 in the order of
  # their ends: the pictures show their ranks, 1 to 5, each at its own end.
  x <- align_pattern(f$patterns$soybean, crop_series, keep = TRUE, label = "soybean")
  by_rank <- x$matches[order(x$matches$distance), ]
  expect_false(identical(by_rank$match[1:5], 1:5))
  end_column <- function(rank) match(by_rank$end[rank], x$observed)
  end_date <- function(rank) as.numeric(by_rank$end_date[rank])
  distance <- function(rank) formatC(by_rank$distance[rank], digits = 3, format = "fg", flag = "#")
  cases <- list(
    "cost, the best five" = list(quote(plot(x, type = "cost")), 1:5, "the best 5 of 6 matches"),
    "cost, by rank" = list(quote(plot(x, type = "cost", ranks = c(4, 2))), c(4L, 2L), "2 chosen of 6 matches"),
    "cost, by number" = list(quote(plot(x, type = "cost", matches = by_rank$match[c(6, 1)])), c(6L, 1L),
                             "2 chosen of 6 matches"),
    "cost, all" = list(quote(plot(x, type = "cost", ranks = 1:6)), 1:6, "all 6 matches"),
    "matches, the best five" = list(quote(plot(x, series = crop_series)), 1:5, "the best 5 of 6 matches"),
    "matches, by rank" = list(quote(plot(x, series = crop_series, ranks = 3)), 3L, "1 chosen of 6 matches"))
  for (name in names(cases)) {
    case <- cases[[name]]
    calls <- drawn(eval(case[[1L]]))
    note <- drawn_notes(calls)
    expect_length(note, 1L)
    expect_match(note, "numbered by rank of distance, 1 the best", fixed = TRUE, info = name)
    expect_match(note, case[[3L]], fixed = TRUE, info = name)
    expect_no_match(note, "outside|left out", info = name)
    if (startsWith(name, "cost")) {
      labels <- cost_labels(calls)
      expect_identical(as.integer(labels$label), case[[2L]], info = name)
      expect_equal(labels$x, end_column(case[[2L]]), info = name)
    } else {
      text <- drawn_text(calls)
      labels <- text[grepl("^[0-9]+: ", text$label), ]
      expect_identical(labels$label, paste0(case[[2L]], ": ", distance(case[[2L]])), info = name)
      expect_equal(labels$x, end_date(case[[2L]]), info = name)
    }
  }
  # The printed alignment and warping_paths() give the same numbers.
  printed <- utils::capture.output(print(x))
  expect_match(printed[3L], "^ *rank +match +start")
  expect_identical(as.integer(sub("^ *([0-9]+) +([0-9]+).*", "\\1", printed[4:9])), 1:6)
  expect_identical(as.integer(sub("^ *([0-9]+) +([0-9]+).*", "\\2", printed[4:9])), by_rank$match)
  for (rank in 1:6) {
    path <- warping_paths(x, ranks = rank)
    expect_identical(unique(path$match), by_rank$match[rank])
    expect_identical(unique(path$rank), rank)
    expect_identical(path, warping_paths(x, matches = by_rank$match[rank]))
  }
  expect_identical(x$paths$rank, x$matches$rank[match(x$paths$match, x$matches$match)])

  # Matches that end outside the plotted range lose their numbers, and
  # the note names them.
  cut <- end_column(3) + 2
  calls <- drawn(plot(x, type = "cost", xlim = c(0.5, cut)))
  kept <- which(end_column(1:5) <= cut)
  expect_identical(as.integer(cost_labels(calls)$label), kept)
  expect_match(drawn_notes(calls), sprintf("ranks %s end outside the plotted range",
                                           paste(setdiff(1:5, kept), collapse = ", ")), fixed = TRUE)
  calls <- drawn(plot(x, series = crop_series, ranks = c(1, 2), xlim = as.Date(c("2017-06-01", "2021-01-01"))))
  expect_match(drawn_notes(calls), "rank 1 ends outside the plotted range", fixed = TRUE)
  expect_identical(sum(grepl("^[0-9]+: ", drawn_text(calls)$label)), 1L)

  # Match ends whose path pairs the whole pattern with one column are no
  # matches: the cost picture counts them. Each run of equal starts in the
  # last row of the start matrix ends one path.
  cost <- matrix(5, 4, 30)
  cost[, c(5, 12)] <- 0
  cost[cbind(1:4, 20:23)] <- 0.01
  local <- align_local_cost(cost, keep = TRUE)
  starts <- local$start[nrow(local$start), ]
  ends <- sum(rle(starts[starts != 0])$lengths > 0)
  expect_gt(ends, nrow(local$matches))
  note <- drawn_notes(drawn(plot(local, type = "cost")))
  expect_match(note, sprintf("the only match; %d match ends left out, pairing the whole pattern with one observation",
                             ends - nrow(local$matches)), fixed = TRUE)
})

test_that("the cost picture of an alignment without its matrices is that of the alignment", {
  f <- plot_fixtures()
  # Settings other than the defaults, as a classifier's may be: the picture
  # must not fall back on the defaults of align_pattern().
  years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")
  result <- classify_series(crop_series, f$patterns, years, steepness = 0.3, midpoint = 20,
                            steps = symmetric1)
  for (a in result$alignments) {
    kept <- align_pattern(f$patterns[[a$label]], crop_series, keep = TRUE, steepness = 0.3, midpoint = 20,
                          steps = symmetric1)
    redrawn <- drawn(plot(a, type = "cost", series = crop_series, ranks = a$matches$rank))
    expect_identical(drawn_lines(redrawn), drawn_lines(drawn(plot(kept, type = "cost", ranks = kept$matches$rank))))
    paths <- lapply(a$matches$match, function(m) match(a$paths$series[a$paths$match == m], a$observed))
    expect_identical(lapply(drawn_lines(redrawn), `[[`, "x"), lapply(paths, as.numeric))
  }
  other <- crop_series
  other$ndvi <- rev(other$ndvi)
  expect_error(plot(result$alignments[[1L]], type = "cost", series = other), class = "zembrik_error_argument")
})

test_that("the demo's cost picture shows the alignment of its matches picture", {
  demo <- test_path("..", "..", "tools", "demo.R")
  skip_if_not(file.exists(demo), "the demo script is not beside the tests")
  env <- new.env()
  sys.source(demo, envir = env)
  made <- suppressMessages(env$demo_classification())
  pictures <- env$demo_pictures(made$result, crop_series)
  cost <- grep("^cost-", names(pictures), value = TRUE)
  expect_length(cost, 1L)
  label <- sub("^cost-", "", cost)
  expect_true(sprintf("matches-%s", label) %in% names(pictures))
  a <- made$result$alignments[[label]]
  # The paths of the cost picture, from columns to dates and from pattern
  # rows to the pattern's values, are the lines of the matches picture.
  matches_calls <- drawn(pictures[[sprintf("matches-%s", label)]]())
  cost_calls <- drawn(pictures[[cost]]())
  on_dates <- lapply(drawn_lines(cost_calls), function(line) {
    list(x = a$day[a$observed[line$x]], y = unname(a$pattern$values[line$y, 1L]), col = line$col)
  })
  expect_length(on_dates, 5L)
  expect_equal(on_dates, drawn_lines(matches_calls))
  expect_identical(as.integer(cost_labels(cost_calls)$label), 1:5)
  text <- drawn_text(matches_calls)
  expect_identical(sub(":.*", "", text$label[grepl("^[0-9]+: ", text$label)]), as.character(1:5))
  files <- env$write_pictures(pictures, file.path(tempdir(), "zembrik-demo"))
  expect_true(all(file.size(files) > 0))
  expect_identical(basename(files), paste0(names(pictures), ".png"))
})

test_that("a class has one colour in every picture, whatever other classes are present", {
  f <- plot_fixtures()
  years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")
  two <- classify_series(crop_series, f$patterns[c("maize", "cotton")], years)
  expect_false(identical(levels(two$intervals$class), levels(f$yearly$intervals$class)))
  timeline <- function(result, ...) {
    fills <- drawn_fills(drawn(plot(result, ...)))
    fills <- fills[fills$bottom == 0.2, ]
    iv <- result$intervals
    stats::setNames(fills$col[match(as.numeric(iv$start_date), fills$left)], as.character(iv$class))
  }
  three_classes <- timeline(f$yearly)
  two_classes <- timeline(two)
  for (class in c("maize", "cotton")) {
    expect_identical(unique(two_classes[names(two_classes) == class]),
                     unique(three_classes[names(three_classes) == class]), info = class)
  }
  expect_length(unique(three_classes), 3L)
  # The patterns' curves and the legends take the same colours.
  curves <- drawn_lines(drawn(plot(f$patterns[c("cotton", "maize")], attribute = "ndvi")))
  expect_identical(vapply(curves, `[[`, "", "col"), unname(three_classes[c("cotton", "maize")]))
  # A colour of the caller's, named by class, replaces that class's alone,
  # and names of classes a picture lacks are passed over.
  mine <- timeline(two, colours = c(maize = "gold", soybean = "navy"))
  expect_identical(unique(mine[names(mine) == "maize"]), "gold")
  expect_identical(unique(mine[names(mine) == "cotton"]), unique(two_classes[names(two_classes) == "cotton"]))
})

test_that("legends sit outside the data", {
  f <- plot_fixtures()
  calls <- drawn(plot(f$x, series = f$s))
  text <- drawn_text(calls)
  expect_true(all(text$y[text$label == "series"] > last_window(calls)[[2L]][2L]))
  for (calls in list(drawn(plot(f$yearly, series = crop_series)), drawn(plot(f$patterns)))) {
    text <- drawn_text(calls)
    key <- text[text$label %in% names(f$patterns), ]
    legend_x <- key$x[key$x > last_window(calls)[[1L]][2L]]
    expect_length(legend_x, 3L)
  }
})

test_that("timeline labels fit their runs of intervals and read on their colours", {
  f <- plot_fixtures()
  iv <- f$monthly$intervals
  colours <- c(soybean = "gold", maize = "navy", cotton = "white")
  calls <- drawn(plot(f$monthly, series = crop_series, colours = colours))
  text <- drawn_text(calls)
  xlim <- last_window(calls)[[1L]]
  labels <- text[text$x >= xlim[1L] & text$x <= xlim[2L], ]
  # Runs of intervals of one class: each gets one label at most, in the
  # middle; the long ones all get theirs, single months none.
  class <- ifelse(is.na(iv$class), "no match", as.character(iv$class))
  runs <- rle(class)
  run_of <- rep(seq_along(runs$lengths), runs$lengths)
  run_start <- as.numeric(iv$start_date)[!duplicated(run_of)]
  run_end <- as.numeric(iv$end_date)[!duplicated(run_of, fromLast = TRUE)]
  labelled <- findInterval(labels$x, run_start)
  expect_false(anyDuplicated(labelled) > 0L)
  expect_equal(labels$x, (run_start[labelled] + run_end[labelled]) / 2)
  expect_identical(labels$label, runs$values[labelled])
  expect_true(all(which(runs$lengths >= 3L) %in% labelled))
  expect_false(any(which(runs$lengths == 1L) %in% labelled))
  expect_lt(nrow(labels), nrow(iv))
  # Black on gold and white, white on navy, black on the grey of no match.
  want <- c(soybean = "black", maize = "white", cotton = "black", "no match" = "black")
  expect_identical(labels$col, unname(want[labels$label]))
})

test_that("labels shrink to fit or are left out, in black or white by the fill", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  graphics::plot.new()
  graphics::plot.window(c(0, 10), c(0, 1))
  width <- graphics::strwidth("soybean", cex = 0.8)
  cex <- Zembrik:::fitting_cex(rep("soybean", 4), width * c(2, 0.7, 0.5, 2), c(1, 1, 1, 0))
  expect_equal(cex[1:2], c(0.8, 0.8 * 0.9 * 0.7))
  expect_true(all(is.na(cex[3:4])))
  expect_length(Zembrik:::fitting_cex(character(0), numeric(0), 1), 0L)
  expect_identical(Zembrik:::readable_text_colour(c("white", "lightyellow", "gold", "grey85", "black",
                                                    "navy", "darkred", "#1B9E77")),
                   c(rep("black", 4), rep("white", 3), "black"))
})

test_that("the pictures put the device's panels and margins back", {
  f <- plot_fixtures()
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  before <- graphics::par(c("mfrow", "mar", "oma"))
  plot(f$yearly, series = crop_series)
  plot(f$yearly)
  plot(f$patterns)
  plot(f$x, type = "cost")
  expect_identical(graphics::par(c("mfrow", "mar", "oma")), before)
})

test_that("a set of patterns is a list that prints compactly", {
  plain <- unclass(build_patterns(crop_samples))
  patterns <- Zembrik:::new_patterns(plain)
  expect_true(is.list(patterns))
  expect_identical(names(patterns), names(plain))
  expect_identical(patterns[["maize"]], plain[["maize"]])
  expect_identical(patterns$cotton, plain$cotton)
  expect_identical(lapply(patterns, nrow), lapply(plain, nrow))
  expect_s3_class(patterns[2:3], "zembrik_patterns")
  expect_identical(lapply(patterns[c("cotton", "soybean")], identity), plain[c("cotton", "soybean")])
  years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")
  expect_identical(classify_series(crop_series, patterns, years)$intervals,
                   classify_series(crop_series, plain, years)$intervals)
  odd <- Zembrik:::new_patterns(list(uneven = small_pattern()[c(1, 2, 4), ],
                                     numbers = cbind(day = c(0, 10), ndvi = c(0.1, 0.2)),
                                     broken = 1:3))
  expect_snapshot({
    patterns
    odd
  })
})

test_that("plots refuse bad arguments with messages that say what was expected", {
  f <- plot_fixtures()
  s <- f$s
  shifted <- s
  shifted$date <- shifted$date + 1
  bad <- list(
    "no series" = quote(plot(f$x)),
    "series, too short" = quote(plot(f$x, series = s[-1, ])),
    "series, other dates" = quote(plot(f$x, series = shifted)),
    "series, no such column" = quote(plot(f$x, series = s[c("date", "ndvi")], attribute = "evi")),
    "series, not a series" = quote(plot(f$x, series = "s")),
    "attribute by name" = quote(plot(f$x, series = s, attribute = "nir")),
    "attribute by number" = quote(plot(f$x, series = s, attribute = 3)),
    "attribute, two" = quote(plot(f$x, series = s, attribute = 1:2)),
    "attribute, logical" = quote(plot(f$x, series = s, attribute = TRUE)),
    "type" = quote(plot(f$x, type = "image")),
    "cost without keep" = quote(plot(f$plain, type = "cost")),
    "matches of local costs" = quote(plot(f$local)),
    "unknown match" = quote(plot(f$x, series = s, matches = 99)),
    "match not a number" = quote(plot(f$x, type = "cost", matches = "1")),
    "unknown rank" = quote(plot(f$x, type = "cost", ranks = 3)),
    "ranks and matches" = quote(plot(f$x, type = "cost", ranks = 1, matches = 1)),
    "cost, other series" = quote(plot(f$plain, type = "cost", series = transform(s, ndvi = rev(ndvi)))),
    "cost, series too short" = quote(plot(f$plain, type = "cost", series = s[-1, ])),
    "classification, series" = quote(plot(f$small, series = s[-1, ])),
    "classification, attribute" = quote(plot(f$small, series = s, attribute = "nir")),
    "classification, number" = quote(plot(f$small, series = s, attribute = 0)),
    "colours, too few" = quote(plot(f$yearly, colours = c("red", "blue"))),
    "colours, not colours" = quote(plot(f$yearly, colours = c("red", "blue", "reddish"))),
    "patterns, attribute" = quote(plot(f$patterns, attribute = c("ndvi", "nir"))),
    "patterns, not patterns" = quote(plot(Zembrik:::new_patterns(list(a = 1:3)))),
    "patterns, unnamed" = quote(plot(Zembrik:::new_patterns(list(small_pattern()))))
  )
  expect_snapshot(print_errors(bad))
})
