# The package's conditions. Every error and warning that Zembrik signals
# carries a class of its own below `zembrik_error` or `zembrik_warning`,
# and fields that say what went wrong, so that callers (and the package
# itself) catch exactly the conditions they mean to handle and tests match
# classes rather than wording:
#
# errors
#   zembrik_error_argument     an argument is not what the function takes:
#                              `fn`, `argument` (its name), `given` (what it
#                              was)
#   zembrik_error_missing      a required argument was left out (a kind of
#                              zembrik_error_argument)
#   zembrik_error_input        the data hold values that cannot be aligned
#                              (infinite or beyond single precision, repeated
#                              or unusable dates): `argument`, and `series`
#                              and `date` where known (a kind of
#                              zembrik_error_argument)
#   zembrik_error_scale        series and patterns two orders of magnitude
#                              apart: `mismatch`, `factor` (a kind of
#                              zembrik_error_input)
#   zembrik_error_dependency   a suggested package is needed: `package`
#   zembrik_error_size         the work exceeds what R can hand to native
#                              code
#   zembrik_error_native       a native routine did not run: `routine`
#   zembrik_error_output       a result could not be written: `filename`
#   zembrik_error_read         an input file could not be read: `filename`,
#                              `parent` (the original condition)
#   zembrik_error_worker       a block of work failed where it ran (a worker
#                              died, say): `block`, `parent` (the original
#                              condition)
#   zembrik_error_tile         a tile of a raster failed (a file that could
#                              not be read or written): `block` (the tile's
#                              number), `tile` (its rows and columns),
#                              `parent` (a kind of zembrik_error_worker; of
#                              zembrik_error_read or zembrik_error_output
#                              too where a file failed)
#   zembrik_error_resume       a resume of a raster's run with other input
#                              or settings than the tiles were made with (a
#                              kind of zembrik_error_argument)
# warnings
#   zembrik_warning_unclassified  intervals left unclassified: `reasons`
#                                 (counts by reason), `series`
#   zembrik_warning_scale         patterns and series on different scales:
#                                 `mismatch`
#   zembrik_warning_degenerate    every match paired a whole pattern with one
#                                 observation
#   zembrik_warning_dropped       input left out (samples, points): `count`
#   zembrik_warning_estimate      an estimate could not be computed; also
#                                 samples of a class of mapped area 0, which
#                                 weigh nothing, and a class of a
#                                 cross-validation whose series all lie in
#                                 one fold: `classes`, `count`
#   zembrik_warning_read          a reading that the package made for the
#                                 caller (dates from layer names, say)
#   zembrik_warning_output        a file format keeps less than the result
#                                 holds (class names, colours): `filename`
#   zembrik_warning_worker        tasks that failed where they ran and were
#                                 recovered or run again: `tasks`, `errors`

zembrik_condition <- function(message, class, base, call = NULL, fields = list()) {
  structure(class = c(class, base, "condition"),
            c(list(message = one_line(message), call = call), fields))
}

# A message as one line: callers test conditionMessage() as a single
# string, and logs keep a condition to a line. Parts of several elements
# (a vector pasted in) are joined, newlines (in another package's message,
# say) become spaces.
one_line <- function(text) {
  paste(gsub("[[:space:]]*[\r\n]+[[:space:]]*", " ", as.character(text)), collapse = " ")
}

# Signals an error of class `class` (one or more, most specific first).
abort <- function(message, class, ..., call = NULL) {
  stop(zembrik_condition(message, unique(c(class, "zembrik_error")), "error", call, list(...)))
}

# Signals a warning of class `class`.
warn <- function(message, class, ..., call = NULL) {
  warning(zembrik_condition(message, unique(c(class, "zembrik_warning")), "warning", call, list(...)))
}

# An input that could not be read: an error of class zembrik_error_read
# (below `class`, the most specific first) that names the files that fail
# (see failed_files()), with terra's own message; `where` begins the
# message after the function's name (a tile, say); `below` are classes
# that it is a kind of besides. `...` are more fields.
stop_read <- function(fn, files, e, where = "", class = NULL, below = NULL, ...) {
  failed <- failed_files(files, e)
  gone <- length(failed) > 0L && !any(file.exists(failed))
  why <- if (!gone) "" else if (length(failed) == 1L) " (it no longer exists)" else " (they no longer exist)"
  abort(sprintf("%s(): %s%s could not be read%s: %s.", fn, where, name_files(failed), why,
                sub("\\.$", "", conditionMessage(e))),
        c(class, "zembrik_error_read", below), filename = failed, parent = e, ...)
}

# The files among `files` that a failed read most likely stumbled on: those
# that no longer exist or cannot be read, else those that the error's
# message names, else all.
failed_files <- function(files, e) {
  if (length(files) == 0L) return(character(0))
  gone <- files[!file.exists(files) | file.access(files, 4L) != 0L]
  if (length(gone) > 0L) return(gone)
  named <- files[vapply(files, grepl, logical(1), x = conditionMessage(e), fixed = TRUE)]
  if (length(named) > 0L) named else files
}

# Files as a message names them: the first three, and how many more.
name_files <- function(files) {
  if (length(files) == 0L) return("the input")
  shown <- paste(utils::head(files, 3L), collapse = ", ")
  if (length(files) > 3L) shown <- sprintf("%s and %d more files", shown, length(files) - 3L)
  sprintf("the file%s %s", if (length(files) > 1L) "s" else "", shown)
}

# A failure of a job of the engine (task_work()), as the caller's error.
# The engine's own errors do not know which entry point called it: those
# that name no function get the caller's name `fn` (and the tile's). Other
# failures of a tile (a file that cannot be read or written, say) say which
# tile it was, which file where the job read one, and what failed: `stage`
# is "read", "classify" or "deliver". (A function of its own, not of the
# work's frame, which a future sends to its worker.)
job_failure <- function(e, job, stage, fn) {
  tile <- !is.null(job$task$tile)
  where <- if (tile) paste0(tile_description(job$task), ": ") else ""
  if (inherits(e, "zembrik_error")) {
    if (!grepl("^[[:alpha:]._][[:alnum:]._]*\\(\\): ", conditionMessage(e))) {
      e$message <- paste0(fn, "(): ", where, conditionMessage(e))
    }
    stop(e)
  }
  if (!tile) stop(e)
  if (stage == "read" && !is.null(job$reader)) {
    files <- unlist(lapply(job$reader, function(r) vapply(r$runs, `[[`, character(1), "source")),
                    use.names = FALSE)
    stop_read(fn, unique(files), e, where, class = "zembrik_error_tile", below = "zembrik_error_worker",
              block = job$task$index, tile = job$task$tile)
  }
  written <- stage == "deliver"
  text <- if (written) sprintf("%s(): %sits result could not be written: %s.", fn, where,
                               sub("\\.$", "", conditionMessage(e)))
          else sprintf("%s(): %s failed: %s", fn, tile_description(job$task), conditionMessage(e))
  abort(text, c("zembrik_error_tile", if (written) "zembrik_error_output", "zembrik_error_worker"),
        block = job$task$index, tile = job$task$tile, filename = if (written) e$filename, parent = e)
}

#' Conditions signalled by Zembrik
#'
#' Every error and warning of the package is a condition of a class of its
#' own, below `zembrik_error` or `zembrik_warning`, with fields that say
#' what went wrong, so that code can handle exactly the conditions it means
#' to: `tryCatch(classify_map(...), zembrik_error_input = function(e) ...)`
#' catches bad values in the data and lets every other error through. Every
#' message is one line that begins with the name of the function called.
#'
#' Errors:
#' * `zembrik_error_argument`: an argument is not what the function takes;
#'   fields `fn` (the function), `argument` (its name) and `given` (a
#'   description of what it was, where that helps);
#' * `zembrik_error_missing` (also a `zembrik_error_argument`): a required
#'   argument was left out;
#' * `zembrik_error_input` (also a `zembrik_error_argument`): the data hold
#'   values that cannot be aligned, infinite ones or ones beyond single
#'   precision; fields `series` (the series or pixel) and `date`, where known;
#' * `zembrik_error_scale` (also a `zembrik_error_input`): the series and the
#'   patterns lie two orders of magnitude apart or more (values stored as
#'   integers, say), see `scale_check` of [classify_map()]; fields
#'   `mismatch` (a data frame of `attribute`, `pattern_median` and
#'   `series_median`) and `factor` (the likely scale factor of each);
#' * `zembrik_error_dependency`: a suggested package is needed; field
#'   `package`;
#' * `zembrik_error_size`: the work exceeds what R can hand to native code;
#' * `zembrik_error_native`: a native routine did not run; field `routine`;
#' * `zembrik_error_output`: a result could not be written; field
#'   `filename`;
#' * `zembrik_error_read`: an input file could not be read (deleted or moved
#'   during a run, say); fields `filename` (the files that failed) and
#'   `parent` (the original condition);
#' * `zembrik_error_worker`: a block of work failed where it ran (a worker
#'   died, say); fields `block` and `parent` (the original condition);
#' * `zembrik_error_tile` (also a `zembrik_error_worker`): a tile of a raster
#'   failed; fields `block` (the tile's number) and `tile` (its first row,
#'   rows, first column and columns); also a `zembrik_error_read` where it
#'   could not read its input, a `zembrik_error_output` where it could not
#'   write its result;
#' * `zembrik_error_resume` (also a `zembrik_error_argument`): `resume =
#'   TRUE` with other input or settings than the tiles of the stopped run
#'   were made with, or with tiles that cannot be read again.
#'
#' Warnings: `zembrik_warning_unclassified` (intervals left unclassified;
#' fields `reasons`, the counts by reason, and `series`),
#' `zembrik_warning_scale` (patterns and series on different scales; field
#' `mismatch`), `zembrik_warning_degenerate` (every match paired a whole
#' pattern with a single observation), `zembrik_warning_dropped` (samples or
#' points left out; field `count`), `zembrik_warning_estimate` (an accuracy
#' estimate could not be computed, samples of a class of mapped area 0
#' weigh nothing, or a cross-validation holds out every sample series of a
#' class at once; field `classes`), `zembrik_warning_read` (a reading that the package made
#' for you, such as dates from layer names), `zembrik_warning_output` (a
#' file format keeps less than the result holds, such as class names and
#' colours; field `filename`) and `zembrik_warning_worker` (tasks of a run
#' that failed where they ran, on a worker or a cluster's node, and whose
#' result was recovered from their files or made by running them again;
#' fields `tasks`, which names them, and `errors`, what each raised).
#'
#' @name zembrik_conditions
#' @examples
#' patterns <- build_patterns(crop_samples)
#' years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")
#' bad <- crop_series
#' bad$ndvi[5] <- Inf
#' tryCatch(classify_series(bad, patterns, years),
#'          zembrik_error_input = function(e) conditionMessage(e))
NULL
