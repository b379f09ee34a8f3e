# The scale of a series against its pattern. Data stored on another scale
# than the pattern (MODIS indices kept as integers 0 to 10000, a series in
# percent) align without any error, but every local cost is then dominated
# by the difference of scales, the time weight vanishes beside it, and the
# alignment finds nothing worth reporting. These functions say so.

# The largest finite single-precision value: the ceiling below which the
# cell update accepts a cumulative cost, and the local cost of a masked cell.
single_ceiling <- 3.4028234663852886e38

# Beyond this absolute value an attribute is refused whatever the lengths:
# the local cost is rounded to single precision, whose resolution at such
# distances is about 1e8, so the time weight (at most 1) is lost in it long
# before, and cumulative costs come within reach of the ceiling.
value_ceiling <- 1e15

# The largest absolute attribute value that keeps every cumulative cost
# below the ceiling. Values within +-v differ by at most 2v per attribute,
# so a local cost is at most 2v sqrt(k) + 1 (distance plus the weight, at
# most 1), and a warping path adds at most pattern length + series length
# of them, each weighted by at most the heaviest step weight.
value_limit <- function(attributes, path_cells, heaviest) {
  largest_cost <- single_ceiling / (path_cells * max(1, heaviest))
  min(value_ceiling, (largest_cost - 1) / (2 * sqrt(attributes)))
}

# The typical magnitude of each attribute (column): the median of its
# absolute values other than 0 (a zero is zero on every scale and says
# nothing about one), NA where it has none. A partial sort of each column
# puts the middle values in place without ordering the rest.
typical_magnitudes <- function(values) {
  vapply(seq_len(ncol(values)), function(j) {
    a <- abs(values[, j])
    a <- a[!is.na(a) & a > 0]
    count <- length(a)
    if (count == 0L) return(NA_real_)
    low <- (count + 1L) %/% 2L
    high <- count %/% 2L + 1L
    a <- sort(a, partial = unique(c(low, high)))
    as.double((a[low] + a[high]) / 2)
  }, numeric(1))
}

# Typical magnitudes of one attribute in pattern and series that differ
# tenfold or more either way are a mismatch of scales. Values on one scale
# differ less: indices of sparse vegetation against a crop's pattern, say,
# by a factor of 3 or 4; an index of water or bare soil, near 0
# throughout, can reach 10, which is why a mismatch within the next
# threshold only warns.
scale_warn_ratio <- 10

# A ratio nearer 100 than 10 on the scale of powers of ten (10^1.5, about
# 32) is a scale factor of 100 or more, two orders of magnitude: values
# stored as integers (MODIS indices times 10 000), percent against shares,
# never one scale. Classifying such series makes a complete map of
# nothing, so a classification stops there (unless told to go on).
scale_error_ratio <- 10^1.5

# The ratio of the typical magnitudes of pattern and series, either way
# (at least 1).
scale_ratio <- function(pattern_median, series_median) {
  pmax(pattern_median / series_median, series_median / pattern_median)
}

# The attributes whose typical magnitudes in pattern and series differ by a
# factor of 10 or more either way: a data frame of `attribute`,
# `pattern_median` and `series_median`, no rows when the scales agree.
# Attributes are matched by name; an attribute that is 0 or missing
# throughout on one side is not compared.
scale_mismatch <- function(pattern_values, series_values) {
  names <- attribute_names(pattern_values)
  in_series <- same_attributes(pattern_values, series_values)
  p <- typical_magnitudes(pattern_values)
  s <- typical_magnitudes(in_series)
  apart <- !is.na(p) & !is.na(s) & scale_ratio(p, s) >= scale_warn_ratio
  new_frame(list(attribute = names[apart], pattern_median = p[apart], series_median = s[apart]))
}

# The power of ten nearest each ratio of a mismatch: the scale factor that
# it likely shows.
scale_factor <- function(mismatch) {
  10^round(log10(scale_ratio(mismatch$pattern_median, mismatch$series_median)))
}

format_factor <- function(x) format(x, scientific = FALSE, big.mark = ",", trim = TRUE)

attribute_names <- function(values) {
  names <- colnames(values)
  if (is.null(names)) paste0("V", seq_len(ncol(values))) else names
}

# The series' columns in the pattern's order, by name where both have names.
same_attributes <- function(pattern_values, series_values) {
  if (is.null(colnames(pattern_values)) || is.null(colnames(series_values))) return(series_values)
  if (identical(colnames(pattern_values), colnames(series_values))) return(series_values)
  series_values[, colnames(pattern_values), drop = FALSE]
}

# Numbers to three significant digits, each formatted on its own.
format_each <- function(x) vapply(x, format, character(1), digits = 3)

# The text that explains a scale mismatch found by scale_mismatch(): what
# differs, the likely cause and the remedy, as the rest of a sentence that
# begins with "fn(): " or with "...; the likely cause: ". "" when there is
# none.
scale_hint <- function(mismatch) {
  if (nrow(mismatch) == 0L) return("")
  p <- mismatch$pattern_median
  s <- mismatch$series_median
  larger <- ifelse(s > p, "the series", "the pattern")
  factor <- vapply(scale_factor(mismatch), format_factor, character(1))
  each <- sprintf(paste("`%s` has a median absolute value of %s in the pattern and %s in the",
                        "series (%s about %s times larger)"),
                  mismatch$attribute, format_each(p), format_each(s), larger, factor)
  paste0("the pattern and the series seem to be on different scales: ",
         paste(each, collapse = "; "), ". ",
         "Values stored as scaled integers (MODIS indices, say, kept as 0 to 10000) or in percent ",
         "swamp the time weight and leave no meaningful match; divide them by their scale factor ",
         "(10000, 100) so that pattern and series agree.")
}

# The scale check of an alignment. Errors when attribute values are so
# large that local costs lose the time weight in single precision or
# cumulative costs could reach the ceiling of the cell update; warns, once
# for all attributes, when the pattern's and the series' typical magnitudes
# differ tenfold or more. `heaviest` is the largest step weight. Returns the
# scale mismatch, invisibly.
check_scale <- function(pattern_values, series_values, fn, heaviest = 2) {
  limit <- value_limit(ncol(pattern_values), nrow(pattern_values) + nrow(series_values), heaviest)
  in_series <- same_attributes(pattern_values, series_values)
  largest <- function(m) {
    vapply(seq_len(ncol(m)), function(j) {
      v <- abs(m[, j])
      if (all(is.na(v))) 0 else max(v, na.rm = TRUE)
    }, numeric(1))
  }
  p <- largest(pattern_values)
  s <- largest(in_series)
  too_large <- p > limit | s > limit
  if (any(too_large)) {
    names <- attribute_names(pattern_values)
    where <- ifelse(p > limit & s > limit, "the pattern and the series",
                    ifelse(p > limit, "the pattern", "the series"))
    each <- sprintf("`%s` reaches %s in %s", names[too_large],
                    format_each(pmax(p, s)[too_large]), where[too_large])
    abort(sprintf(paste("%s(): attribute values too large to align: %s. Beyond %s, local costs",
                       "in single precision lose the time weight and cumulative costs can",
                       "overflow; rescale them (divide values stored as scaled integers by",
                       "their scale factor)."),
                 fn, paste(each, collapse = "; "), format(limit, digits = 3)),
         "zembrik_error_input", argument = "series")
  }
  warn_scale_mismatch(pattern_values, series_values, fn)
}

# The warning of a scale mismatch between pattern and series values, once
# for all attributes; returns the mismatch, invisibly.
warn_scale_mismatch <- function(pattern_values, series_values, fn,
                                mismatch = scale_mismatch(pattern_values, series_values)) {
  if (nrow(mismatch) > 0L) {
    warn(paste0(fn, "(): ", scale_hint(mismatch)), "zembrik_warning_scale", mismatch = mismatch)
  }
  invisible(mismatch)
}

# The error of series and patterns two orders of magnitude apart or more in
# some attribute (`mismatch` from scale_mismatch()): what differs, by what
# factor, how to put them on one scale, and how to classify them anyway.
# `arg` names the series' argument of `fn`.
stop_scale <- function(mismatch, fn, arg) {
  mismatch <- mismatch[orders_apart(mismatch), , drop = FALSE]
  p <- mismatch$pattern_median
  s <- mismatch$series_median
  factor <- scale_factor(mismatch)
  shown <- vapply(factor, format_factor, character(1))
  each <- sprintf(paste("`%s` has a median absolute value of %s in the patterns and %s in the series",
                        "(%s about %s times larger)"),
                  mismatch$attribute, format_each(p), format_each(s),
                  ifelse(s > p, "the series", "the patterns"), shown)
  larger <- s > p
  remedy <- c(
    if (any(larger)) {
      if (length(unique(factor[larger])) == 1L) {
        sprintf(paste("put the series on the patterns' scale with mask_quality(%s, scale = %s) (for a",
                      "raster in files, terra::scoff() sets the scale without rewriting them) or by",
                      "dividing the values by %s"),
                arg, format(1 / factor[larger][1L], digits = 3), shown[larger][1L])
      } else {
        paste("put each attribute on the patterns' scale with mask_quality(attributes =, scale =) or by",
              "dividing it by its factor")
      }
    },
    if (any(!larger)) "build the patterns from samples on the series' scale")
  abort(sprintf(paste("%s(): the series and the patterns are on different scales: %s. To classify them,",
                      "%s; or give `scale_check = \"warn\"` to classify them as they are."),
                fn, paste(each, collapse = "; "), paste(remedy, collapse = ", and ")),
        c("zembrik_error_scale", "zembrik_error_input", "zembrik_error_argument"), fn = fn, argument = arg,
        mismatch = mismatch, factor = factor)
}

# The attributes of a mismatch whose scales lie two orders of magnitude
# apart or more.
orders_apart <- function(mismatch) {
  scale_ratio(mismatch$pattern_median, mismatch$series_median) >= scale_error_ratio
}
