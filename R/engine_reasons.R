# Why an interval has no class, and the one warning per call that counts
# the intervals left unclassified.

# Why an interval of a series has no class (NA where it has one), by
# number: the codes that the engine works with, the levels that results
# show.
reason_levels <- c("no data", "bad dates", "no observations", "too few observations", "no match",
                   "too little overlap", "too far", "no alignment")
reason_no_data <- 1L          # the series has no observation at all
reason_bad_dates <- 2L        # a table's series with missing or repeated dates
reason_no_observations <- 3L  # none inside the interval
reason_too_few <- 4L          # fewer than the plan's `min_observations`
                              # inside the interval
reason_no_match <- 5L         # no match overlaps the interval
reason_little_overlap <- 6L   # matches overlap it, but none by `overlap`
reason_too_far <- 7L          # every match lies beyond `max_distance`
reason_no_alignment <- 8L     # interval mode: no pattern has a warping path
                              # from the interval's first observation to
                              # its last (the time window excludes them all)

# One warning per call for everything left unclassified, but for series
# without any data. A caller that never holds all reasons at once passes
# the sum of the tallies of its blocks.
warn_unclassified <- function(result, plan, fn, tally = tally_unclassified(result)) {
  if (sum(tally$reasons) == 0L) return(invisible())
  counts <- stats::setNames(tally$reasons, reason_levels)[tally$reasons > 0L]
  left <- sum(tally$reasons)
  text <- sprintf("%s(): %d %s of %d series could not be classified (%s).", fn,
                  left, if (left == 1L) "interval" else "intervals", tally$series,
                  paste(sprintf("%s: %d", names(counts), counts), collapse = ", "))
  # The scale is named only for series whose values lie off the patterns'
  # scale: a series of a few scattered observations on the right scale has
  # nothing but degenerate matches too.
  off_scale <- min(tally$off_scale %||% 0L, tally$degenerate)
  if (off_scale > 0L) {
    text <- paste(text, sprintf(paste("In %d series every match paired the whole pattern with a single",
                                      "observation, and their values lie tenfold or more off the",
                                      "patterns' scale: put them on the patterns' scale (see",
                                      "mask_quality(scale =))."), off_scale))
  }
  if (tally$degenerate > off_scale) {
    text <- paste(text, sprintf(paste("In %d series every match paired the whole pattern with a single",
                                      "observation: they hold too few observations where the patterns'",
                                      "seasons lie, or are far from every pattern."),
                                tally$degenerate - off_scale))
  }
  if (tally$reasons[reason_too_few] > 0L) {
    text <- paste(text, sprintf(paste("\"too few observations\": these intervals hold fewer than",
                                      "`min_observations` (%d) observations; give a smaller",
                                      "`min_observations` to classify them anyway."),
                                plan$min_observations))
  }
  if (tally$reasons[reason_little_overlap] > 0L && plan$rule$mode == "match") {
    text <- paste(text, sprintf(paste("\"too little overlap\": matches overlap these intervals by less than",
                                      "`overlap` (%s) of their length; where the series cover only part",
                                      "of an interval (one season of images in a longer interval), give",
                                      "breaks that span the observed season or a smaller `overlap`."),
                                format(plan$rule$overlap)))
  }
  if (tally$reasons[reason_no_alignment] > 0L) {
    text <- paste(text, sprintf(paste("\"no alignment\": the time window excludes every path from these",
                                      "intervals' first observation to their last (pairs more than",
                                      "`midpoint` = %s days apart); widen `midpoint` or set",
                                      "`window = FALSE`."), format(plan$settings$midpoint)))
  }
  warn(text, "zembrik_warning_unclassified", reasons = counts, series = tally$series)
}

# What a classification left unclassified, but for series without any
# data: the intervals per reason, the series they belong to, the number of
# series whose every match was degenerate, and how many of those lie off
# the patterns' scale. Tallies of blocks add up.
tally_unclassified <- function(result) {
  failed <- !is.na(result$reason) & result$reason != reason_no_data
  list(reasons = tabulate(result$reason[failed], length(reason_levels)),
       series = sum(rowSums(failed) > 0L), degenerate = length(result$degenerate),
       off_scale = length(result$off_scale))
}

# A tally of nothing, and the sum of two tallies (a tally read back from a
# stopped run's tile may lack `off_scale`).
no_tally <- function() list(reasons = integer(length(reason_levels)), series = 0L, degenerate = 0L, off_scale = 0L)

add_tallies <- function(a, b) {
  if (is.null(b)) return(a)
  list(reasons = a$reasons + b$reasons, series = a$series + b$series, degenerate = a$degenerate + b$degenerate,
       off_scale = (a$off_scale %||% 0L) + (b$off_scale %||% 0L))
}
