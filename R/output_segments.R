# The result of classifying sample series for a cross-validation's grid of
# distances: the series' results and every segment's distance to every
# pattern (interval mode), with the segments' values read as `reading`
# says (see segment_values()).

sink_segments <- function(source, plan, reading) {
  memory_sink("segments", source, plan, details = list(segments = TRUE, alignments = FALSE, reading = reading),
              function(collector) {
                result <- collector$value()
                if (is.null(result$segments)) {
                  result$segments <- list(series = integer(0), interval = integer(0),
                                          distances = matrix(Inf, 0L, length(plan$labels)),
                                          values = matrix(0, 0L, reading_width(reading) * length(plan$attributes)))
                }
                result
              })
}
