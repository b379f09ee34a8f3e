# Synthetic long series for the development of the forest's reading of an
# interval: one value a year for three decades (1 July of each year), two
# indices, five land classes whose trajectories differ in their shape over
# the years (stable forest, stable cropland, forest cleared in some year,
# regrowth from some year on, built-up land), pixels in spatial blocks that
# share their levels, so that a block is a group. Development data only,
# never the accuracy benchmark's.
long_samples <- function(blocks = 60, pixels = 5, years = 1990:2019, seed = 1) {
  set.seed(seed)
  classes <- c("forest", "cropland", "cleared", "regrowth", "built")
  rows <- lapply(seq_len(blocks), function(b) {
    class <- classes[(b - 1L) %% length(classes) + 1L]
    level <- stats::rnorm(1, sd = 0.05)
    turn <- sample(5:25, 1)
    do.call(rbind, lapply(seq_len(pixels), function(p) {
      t <- seq_along(years)
      when <- turn + sample(-1:1, 1)
      ndvi <- switch(class,
        forest = rep(0.8, length(t)),
        cropland = 0.5 + 0.1 * sin(t / 2 + b),
        cleared = ifelse(t < when, 0.8, 0.4),
        regrowth = pmin(0.78, ifelse(t < when, 0.3, 0.3 + 0.06 * (t - when))),
        built = rep(0.22, length(t)))
      ndvi <- ndvi + level + stats::rnorm(length(t), sd = 0.04)
      nbr <- switch(class, forest = 0.55, cropland = 0.15, cleared = 0.1, regrowth = 0.2, built = -0.05) +
        0.6 * (ndvi - 0.5) + stats::rnorm(length(t), sd = 0.04)
      data.frame(id = sprintf("b%03d_p%d", b, p), block = sprintf("block %03d", b), class = class,
                 date = as.Date(sprintf("%d-07-01", years)), ndvi = ndvi, nbr = nbr)
    }))
  })
  do.call(rbind, rows)
}
