# Synthetic crop fields for the cross-validation benchmarks: `fields`
# fields of four crops, `pixels` pixels per field, one season observed on
# `dates` cloud-free images (NDVI and NDWI). Pixels of one field share the
# field's sowing date and vigour, so that they are not independent samples:
# a field is a group. Used by accuracy_speed.R (its timings) and as
# development data for the default candidates.
field_samples <- function(fields = 200, pixels = 5, dates = 8, seed = 1) {
  set.seed(seed)
  crops <- data.frame(class = c("wheat", "barley", "rapeseed", "maize"),
                      peak = c(150, 135, 120, 230), width = c(40, 35, 45, 40),
                      top = c(0.85, 0.8, 0.75, 0.82), wet = c(0.35, 0.3, 0.45, 0.25))
  start <- as.Date("2020-11-01")
  day <- round(seq(20, 280, length.out = dates))
  rows <- lapply(seq_len(fields), function(f) {
    crop <- crops[(f - 1L) %% nrow(crops) + 1L, ]
    shift <- stats::runif(1, -20, 20)
    vigour <- 1 + stats::rnorm(1, sd = 0.08)
    do.call(rbind, lapply(seq_len(pixels), function(p) {
      t <- day + sample(-2:2, 1)
      curve <- exp(-((t - crop$peak - shift) / crop$width)^2)
      ndvi <- 0.18 + (crop$top * vigour - 0.18) * curve + stats::rnorm(dates, sd = 0.03)
      ndwi <- -0.25 + (crop$wet * vigour + 0.25) * curve + stats::rnorm(dates, sd = 0.03)
      data.frame(id = sprintf("f%03d_p%d", f, p), field = sprintf("field %03d", f),
                 class = crop$class, date = start + t, ndvi = ndvi, ndwi = ndwi)
    }))
  })
  do.call(rbind, rows)
}
