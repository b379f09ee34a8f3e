# The package's main job on its example data: a classifier trained on the
# labelled samples (the method chosen by cross-validation among the default
# candidates), a classification of the example pixel year by year, the
# table beside the true crops, and the pictures as PNG files.
library(Zembrik)

out <- if (length(commandArgs(TRUE))) commandArgs(TRUE)[1] else "build/demo"
dir.create(out, recursive = TRUE, showWarnings = FALSE)

classifier <- train_classifier(crop_samples)
print(classifier)
cat("\n")
years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")
result <- classify_series(crop_series, classifier, breaks = years)

table <- data.frame(start_date = result$intervals$start_date, end_date = result$intervals$end_date,
                    class = result$intervals$class,
                    distance = round(result$intervals$distance, 3),
                    truth = crop_truth$class)
print(table, row.names = FALSE)
right <- sum(as.character(table$class) == as.character(table$truth), na.rm = TRUE)
cat(sprintf("\nClassified right: %d of %d years (%.0f%%)\n", right, nrow(table),
            100 * right / nrow(table)))

files <- c(classification = file.path(out, "classification.png"))
grDevices::png(files[["classification"]], width = 1000, height = 600)
plot(result, series = crop_series)
invisible(grDevices::dev.off())
for (label in names(result$alignments)) {
  files[[label]] <- file.path(out, sprintf("matches-%s.png", label))
  grDevices::png(files[[label]], width = 1000, height = 500)
  plot(result$alignments[[label]], series = crop_series)
  invisible(grDevices::dev.off())
}
first <- names(classifier$patterns)[1L]
files[["cost"]] <- file.path(out, sprintf("cost-%s.png", first))
grDevices::png(files[["cost"]], width = 1000, height = 500)
plot(align_pattern(classifier$patterns[[1L]], crop_series, keep = TRUE), type = "cost")
invisible(grDevices::dev.off())
cat("Plots written:", paste(files, collapse = "\n  "), sep = "\n  ")
