# Aligns a small synthetic pattern with a synthetic series through the
# native routine and prints the match ends with their costs.
library(Zembrik)

days <- seq(1, by = 16, length.out = 69)          # three years, 16-day revisit
season <- function(d) sin(2 * pi * (d %% 365) / 365)
series <- cbind(days, season(days) + rnorm(length(days), sd = 0.05))
pattern <- cbind(seq(1, 353, by = 16), season(seq(1, 353, by = 16)))

steps <- matrix(c(1L, 1L, 1L, -1L, 1L, 0L, 0L, 2L, 2L, 0L, 1L, -1L,
                  2L, 0L, 0L, 1L, 3L, 1L, 0L, -1L, 3L, 0L, 0L, 1L),
                ncol = 4, byrow = TRUE)
n <- nrow(pattern)
m <- nrow(series)
r <- .Fortran("twdtw", series, pattern, cost = matrix(0, n + 1, m),
              matrix(0L, n + 1, m), start = matrix(0L, n + 1, m), steps,
              n, m, 2L, nrow(steps), c(-0.1, 50), 0L, ends = integer(m),
              NAOK = TRUE, PACKAGE = "Zembrik")
ends <- r$ends[seq_len(sum(cumprod(r$ends != 0L)))]
print(data.frame(end = ends, day = days[ends], cost = r$cost[n + 1, ends]))
