#' How a map is written: the output of classify_map() and predict()
#'
#' `map_output()` gathers the settings of a classified raster's output in
#' one object, for [classify_map()] and [predict()][predict.zembrik_classifier]
#' (`output = map_output(...)`); the same settings may be given to those
#' functions directly by name (`classify_map(x, classifier, breaks,
#' filename = "map.tif", layers = c("class", "reason"))`). Only rasters and
#' stars cubes are written to files: for arrays and tables a file name is
#' an error.
#'
#' @param filename,overwrite A file to write the result to, and whether to
#'   replace existing files (a link counts as one, even one whose target is
#'   missing; a link is written through, its target replaced); with `""`,
#'   the result stays in memory (or, for a raster in files, in temporary
#'   files). One file holds the class layers, as codes of the smallest
#'   integer type, and every other kind of layer goes to a file of its own
#'   beside it, named by the kind: `"crops.tif"` writes `crops.tif`,
#'   `crops_distance.tif`, and so on. Or name the file of each kind,
#'   `c(class = ..., distance = ...)`. See "Files" in [classify_map()].
#' @param layers The kinds of layers of the result, `"class"` and any of
#'   `"distance"`, `"support"` (the rule's confidence in the class: the
#'   share of the vote of the `k` nearest patterns, or of the forest's
#'   trees, that chose it), `"margin"` (that share less the share of the
#'   next class) and `"reason"` (why an interval was left unclassified, a
#'   categorical layer per interval, NA where classified).
#' @param colors The colours of the classes, named by class; the others
#'   take the palette of [plot()] of a classification.
#' @param datatype,gdal,wopt For files, as for [terra::writeRaster()]: the
#'   type of the distance layers (`"FLT4S"` or `"FLT8S"`, the default),
#'   GDAL creation options (such as `"COMPRESS=DEFLATE"`), and a list of
#'   terra's write options (`datatype`, `gdal`, `filetype` for a format
#'   other than the file extension's, and others passed on as they are).
#' @param resume `TRUE` to finish a run of the same call that stopped part
#'   way, classifying only its missing tiles (see [classify_map()]).
#' @param assembly How the tiles become the result at `filename`: `"file"`
#'   (the default) writes one file per `filename` from the tiles; `"vrt"`
#'   writes instead a GDAL virtual raster (`filename` ending in `.vrt`)
#'   that references the tiles' own files (see [classify_map()]).
#' @param x An output, to print.
#' @param ... Not used.
#' @return An object of class `zembrik_output`.
#' @examples
#' map_output("crops.tif", layers = c("class", "distance", "support", "reason"),
#'            gdal = "COMPRESS=DEFLATE")
#' map_output()
#' @export
map_output <- function(filename = "", overwrite = FALSE, layers = c("class", "distance"), colors = NULL,
                       datatype = NULL, gdal = character(0), wopt = list(), resume = FALSE,
                       assembly = c("file", "vrt")) {
  fn <- "map_output"
  output <- new_map_output(list(filename = filename, overwrite = overwrite, layers = layers, colors = colors,
                                datatype = datatype, gdal = gdal, wopt = wopt, resume = resume,
                                assembly = check_choice(assembly, c("file", "vrt"), fn, "assembly")))
  validate_map_output(output, fn, "output")
}

new_map_output <- function(fields) structure(fields, class = "zembrik_output")

# The settings of an output, each checked as far as it can be without the
# classes and the input: the file names, kinds of layers, data types, GDAL
# options, the resume flag and the assembly.
validate_map_output <- function(x, fn, arg = "output") {
  if (!inherits(x, "zembrik_output") || !is.list(x) ||
      !all(names(formals(map_output)) %in% names(x))) {
    stop_arg(fn, arg, "an output from map_output()", describe(x))
  }
  check_flag(x$overwrite, fn, "overwrite")
  check_flag(x$resume, fn, "resume")
  check_choice(x$assembly, c("file", "vrt"), fn, "assembly")
  output_kinds(x$layers, fn)
  if (!is.list(x$wopt) || (length(x$wopt) > 0L && (is.null(names(x$wopt)) || any(!nzchar(names(x$wopt)))))) {
    stop_arg(fn, "wopt", "a named list of terra's write options", describe(x$wopt))
  }
  datatype <- x$datatype %||% x$wopt$datatype %||% "FLT8S"
  if (!is.character(datatype) || length(datatype) != 1L || !datatype %in% c("FLT4S", "FLT8S")) {
    stop_arg(fn, "datatype", "\"FLT4S\" or \"FLT8S\", the type of the distances", describe(datatype))
  }
  gdal <- c(x$wopt$gdal, x$gdal)
  if (!is.null(gdal) && (!is.character(gdal) || anyNA(gdal) || !all(grepl("=", gdal, fixed = TRUE)))) {
    stop_arg(fn, "gdal", "GDAL creation options such as \"COMPRESS=DEFLATE\"", describe(gdal))
  }
  filetype <- x$wopt$filetype
  if (!is.null(filetype) && (!is.character(filetype) || length(filetype) != 1L || is.na(filetype))) {
    stop_arg(fn, "wopt", "a list whose `filetype` is the name of a GDAL driver", describe(filetype))
  }
  files <- output_files(x$filename, output_kinds(x$layers, fn), fn)
  if (x$resume && length(files) == 0L) stop_arg(fn, "resume", "TRUE only with a `filename` to write", "TRUE")
  x
}

# The kinds of layers asked for, in the order of raster_kinds.
output_kinds <- function(layers, fn) {
  if (!is.character(layers) || length(layers) == 0L || anyNA(layers) || !all(layers %in% raster_kinds) ||
      anyDuplicated(layers) || !"class" %in% layers) {
    stop_arg(fn, "layers", "\"class\" and any of \"distance\", \"support\", \"margin\" and \"reason\"",
             describe(layers))
  }
  raster_kinds[raster_kinds %in% layers]
}

#' @rdname map_output
#' @export
print.zembrik_output <- function(x, ...) {
  files <- x$filename[nzchar(x$filename)]
  cat(sprintf("Map output: %s\n", if (length(files) == 0L) "in memory (or temporary files)"
                                  else paste(files, collapse = ", ")))
  cat(sprintf("Layers: %s\n", paste(output_kinds(x$layers, "print"), collapse = ", ")))
  if (length(files) > 0L) {
    cat(sprintf("Assembly: %s%s%s\n", x$assembly, if (x$resume) ", resuming a stopped run" else "",
                if (x$overwrite) ", replacing existing files" else ""))
  }
  invisible(x)
}

# The output of a call of classify_map() or predict(): `output` as given,
# or one made of the settings given by name (`filename`, `overwrite` and
# those in `settings`); not both.
output_of <- function(output, settings, fn) {
  settings <- settings[!vapply(settings, is.null, logical(1)) | names(settings) == "colors"]
  known <- names(formals(map_output))
  unknown <- setdiff(names(settings), known)
  if (is.null(names(settings)) && length(settings) > 0L || any(!nzchar(names(settings)))) {
    stop_arg(fn, "...", sprintf("output settings given by name (%s)", paste(known, collapse = ", ")),
             "an argument without a name")
  }
  if (length(unknown) > 0L) {
    stop_arg(fn, unknown[1L], sprintf("an argument of %s() or one of the output settings of map_output() (%s)",
                                      fn, paste(known, collapse = ", ")), "an unknown argument")
  }
  if (!is.null(output)) {
    output <- validate_map_output(output, fn, "output")
    if (length(settings) > 0L) {
      stop_arg(fn, "output", sprintf("given alone, without %s by name as well",
                                     paste0("`", names(settings), "`", collapse = ", ")), "given with them")
    }
    return(output)
  }
  args <- settings
  args$assembly <- args$assembly %||% "file"
  output <- new_map_output(utils::modifyList(lapply(formals(map_output), eval), args, keep.null = TRUE))
  output$assembly <- check_choice(output$assembly, c("file", "vrt"), fn, "assembly")
  validate_map_output(output, fn, "output")
}

# Whether an output writes files, which only rasters and stars cubes can.
writes_files <- function(output) any(nzchar(output$filename))
