# The vote of the k nearest patterns: each pattern counts with its
# distance (in match mode its best accepted match in the interval, in
# interval mode its whole alignment with the interval), the k nearest
# within `max_distance` vote, and a tie between classes goes to the class
# of the nearer pattern. `overlap` and `normalize` say which matches count
# in match mode and how their distances compare.

new_vote_rule <- function(mode, k, max_distance, overlap, normalize) {
  structure(list(mode = mode, k = k, max_distance = max_distance, overlap = overlap, normalize = normalize),
            class = c("zembrik_rule_vote", "zembrik_rule"))
}

vote_rule <- function(mode = "match", k = 1L, max_distance = Inf, overlap = 0.5, normalize = FALSE,
                      fn = "vote_rule") {
  rule <- new_vote_rule(check_choice(mode, rule_modes, fn, "mode"), check_whole(k, fn, "k", lower = 1),
                        check_max_distance(max_distance, fn),
                        check_number(overlap, fn, "overlap", lower = 0, upper = 1),
                        check_flag(normalize, fn, "normalize"))
  validate_rule(rule, fn)
}

#' @export
rule_fields_valid.zembrik_rule_vote <- function(rule) {
  is_number_within(rule$k, 1) && rule$k == trunc(rule$k) && is_number_within(rule$overlap, 0, 1) &&
    is.logical(rule$normalize) && length(rule$normalize) == 1L && !is.na(rule$normalize)
}

# Among patterns at equal distances the first is the nearer. With k = 1
# this is the pattern of the smallest distance, the first among equals.
# The support is the share of the voters that chose the class, the margin
# that share less the share of the next class.
#' @export
decide.zembrik_rule_vote <- function(rule, distances, labels, values = NULL) {
  rows <- nrow(distances)
  out <- undecided(rows)
  if (rows == 0L) return(out)
  classes <- unique(labels)
  class_of <- match(labels, classes)
  nearest <- nearest_columns(distances, min(rule$k, ncol(distances)), rule$max_distance)
  none <- is.na(nearest[, 1L])
  out$reason[none] <- no_distance_reason(distances[none, , drop = FALSE])
  decided <- which(!none)
  if (length(decided) == 0L) return(out)
  nearest <- nearest[decided, , drop = FALSE]
  count <- length(decided)
  if (ncol(nearest) == 1L) {
    winner <- nearest[, 1L]
    most <- voters <- rep(1L, count)
    second <- rep(0L, count)
  } else {
    # The votes of every class in every row (classes x rows), and of each
    # voter's class.
    # (A vector of cells: a matrix of two columns would index rows and columns.)
    cell <- (seq_len(count) - 1L) * length(classes) + class_of[nearest]
    votes <- matrix(tabulate(cell[!is.na(cell)], length(classes) * count), length(classes))
    voter_votes <- matrix(votes[cell], count)
    most <- row_max(voter_votes)
    # The first voter, in order of distance, of a class with the most votes.
    first <- max.col(!is.na(voter_votes) & voter_votes == most, ties.method = "first")
    winner <- nearest[cbind(seq_len(count), first)]
    voters <- rowSums(!is.na(nearest))
    votes[cbind(class_of[winner], seq_len(count))] <- 0L
    second <- if (length(classes) > 1L) votes[cbind(max.col(t(votes), ties.method = "first"), seq_len(count))]
              else rep(0L, count)
  }
  out$class[decided] <- class_of[winner]
  out$pattern[decided] <- winner
  out$distance[decided] <- distances[cbind(decided, winner)]
  out$support[decided] <- most / voters
  out$margin[decided] <- (most - second) / voters
  out
}

#' @export
rule_needs.zembrik_rule_vote <- function(rule) list(nearest = rule$k, per_class = 0L, reading = NULL)

#' @export
with_arguments.zembrik_rule_vote <- function(rule, args, fn) {
  fields <- utils::modifyList(unclass(rule), args[intersect(names(args), rule_argument_names)])
  vote_rule(fields$mode, fields$k, fields$max_distance, fields$overlap, fields$normalize, fn)
}

#' @export
train_rule.zembrik_rule_vote <- function(rule, context, fn) rule

#' @export
rule_learns.zembrik_rule_vote <- function(rule) FALSE

#' @export
rule_label.zembrik_rule_vote <- function(rule) {
  how <- if (rule$mode == "match") sprintf("matches anywhere, overlap %s", format(rule$overlap))
         else "whole intervals"
  c(how, if (rule$k > 1L) sprintf("vote of %d", rule$k),
    if (is.finite(rule$max_distance)) sprintf("largest distance %s", format(rule$max_distance)))
}
