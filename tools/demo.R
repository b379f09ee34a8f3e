# The package's main job on its example data: a classifier trained on the
# labelled samples (the method chosen by cross-validation among the default
# candidates), a classification of the example pixel year by year, the
# table beside the true crops, and the pictures as PNG files. Run as a
# script (`Rscript tools/demo.R [folder]`) it does all that; sourced, it only
# defines its functions, for the tests.
library(Zembrik)

demo_classification <- function() {
  classifier <- train_classifier(crop_samples)
  years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")
  list(classifier = classifier, result = classify_series(crop_series, classifier, breaks = years))
}

# Each picture, named by its file, as a function that draws it. The cost
# picture is that of the first pattern's alignment in the classification,
# the very alignment that its matches picture shows: plot() makes it again
# from the series with the classifier's steps and time weight.
demo_pictures <- function(result, series) {
  alignments <- result$alignments
  labels <- make.unique(names(alignments), sep = "-")
  matches <- lapply(alignments, function(a) function() plot(a, series = series))
  names(matches) <- sprintf("matches-%s", labels)
  first <- alignments[[1L]]
  c(list(classification = function() plot(result, series = series)), matches,
    stats::setNames(list(function() plot(first, type = "cost", series = series)),
                    sprintf("cost-%s", labels[1L])))
}

write_pictures <- function(pictures, out) {
  dir.create(out, recursive = TRUE, showWarnings = FALSE)
  files <- file.path(out, paste0(names(pictures), ".png"))
  for (i in seq_along(pictures)) {
    grDevices::png(files[i], width = 1000, height = if (names(pictures)[i] == "classification") 600 else 500)
    pictures[[i]]()
    invisible(grDevices::dev.off())
  }
  files
}

run_demo <- function(out) {
  made <- demo_classification()
  print(made$classifier)
  cat("\n")
  result <- made$result
  table <- data.frame(start_date = result$intervals$start_date, end_date = result$intervals$end_date,
                      class = result$intervals$class,
                      distance = round(result$intervals$distance, 3),
                      truth = crop_truth$class)
  print(table, row.names = FALSE)
  right <- sum(as.character(table$class) == as.character(table$truth), na.rm = TRUE)
  cat(sprintf("\nClassified right: %d of %d years (%.0f%%)\n", right, nrow(table),
              100 * right / nrow(table)))
  files <- write_pictures(demo_pictures(result, crop_series), out)
  cat("Plots written:", paste(files, collapse = "\n  "), sep = "\n  ")
}

if (sys.nframe() == 0L) run_demo(if (length(commandArgs(TRUE))) commandArgs(TRUE)[1] else "build/demo")
