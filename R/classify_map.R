#' Classify many series at once: arrays, tables and image stacks
#'
#' Classifies every series of a stack into the intervals between `breaks`,
#' as [classify_series()] does for one series, and gives for each series and
#' interval the same class and distance that [classify_series()] gives for
#' that series alone. The fixed work is done once per call: patterns, step
#' pattern, breaks and the days of year of the stack's dates; the series are
#' then aligned in blocks of `block_size`, many series to one native call.
#'
#' Input forms:
#' * a numeric array of series x dates x attributes, with `dates` (Dates or
#'   day numbers, one per date) and the attribute names as its third
#'   dimnames (or a matrix of series x dates for a single attribute, named
#'   by `attribute`);
#' * a long data frame with a series id column (`id`), a Date column and the
#'   attribute columns; each series may have dates of its own;
#' * a `terra` SpatRaster whose layers are the dates of one attribute, or a
#'   SpatRasterDataset with one SpatRaster per attribute (named by the
#'   attributes); dates from `terra::time()` unless `dates` gives them.
#'   [extract_samples()] reads the series of labelled points from such a
#'   stack, for patterns made from the same images;
#' * a `stars` data cube of x, y and a dimension of dates, one attribute
#'   per attribute of the patterns: classified as the SpatRasters of its
#'   attributes are, and returned as a cube over x, y and the intervals'
#'   start dates with a `class` attribute (a factor), `distance` and, where
#'   asked for, `reason`, `support` and `margin`. A lazy cube (`stars_proxy`, from
#'   `stars::read_stars(..., proxy = TRUE)`) is classified from its files
#'   in tiles, as a raster in files is, within the cells and dates it was
#'   cut to; one with operations still pending on it, or with an
#'   `NA_value` of its own, is read into memory first.
#'
#' Missing values (clouds) are left out of each series' alignment. An
#' interval that cannot be classified gets NA and a reason: `"no data"` (the
#' series has no observation at all; such series, the pixels outside an
#' image, say, become NA without a warning), `"bad dates"` (a series of a
#' table with missing or repeated dates), `"no observations"` (none inside
#' the interval), `"too few observations"` (fewer than `min_observations`
#' inside it), `"no match"`, `"too little overlap"` (matches overlap the
#' interval, but none by `overlap` of it; where a series covers only part
#' of its intervals, such as one season of images in a year, give breaks
#' that span the observed season or a smaller `overlap`), `"too far"` (every
#' match lies beyond `max_distance`) and, in interval mode, `"no alignment"`
#' (the time window excludes every path through the interval, see
#' [classify_series()]). One warning per call (of class
#' `zembrik_warning_unclassified`) counts the intervals left unclassified
#' for a reason other than `"no data"`.
#'
#' Scale: series whose values lie two orders of magnitude or more off the
#' patterns' scale (MODIS indices stored as integers 0 to 10000 against
#' patterns of indices) stop the call before any series is classified, with
#' an error of class `zembrik_error_scale` that says the factor and the
#' remedy, unless `scale_check` says otherwise; a nearer miss warns (see
#' `scale_check` of [classify_series()]).
#'
#' Settings that the input's form or the classification's mode would
#' ignore are refused, with an error that names them: `dates` for a table,
#' `id` and `date_column` for an array or a raster, `attribute` but for a
#' matrix, output settings (`layers`, `datatype`, ...) for an array or a
#' table, `overlap` and `normalize` in interval mode.
#'
#' Dates: Dates, date-times (each counts as its calendar date in its own
#' time zone, in every input form) or day numbers. Every attribute value
#' that is aligned is checked: an infinite value, or one so large that
#' local costs lose the time weight in single precision, stops the call
#' with an error (of class `zembrik_error_input`) that names the series (or
#' pixel) and the date.
#'
#' Work runs in blocks through the future framework when `future.apply` is
#' installed: sequentially unless you set a plan, such as
#' `future::plan("multisession", workers = 4)`, or a cluster plan; results
#' are the same whatever the plan. Progress is reported through `progressr`
#' when you ask for it, e.g. with `progressr::with_progress()`.
#'
#' A raster is classified in tiles: strips of whole rows, all of about the
#' same number of pixels (pieces of a row where a row is longer than a
#' tile), one future per tile, all in flight as workers free up. Strips,
#' because GDAL reads and writes a GeoTIFF (as terra and GDAL write one by
#' default) a strip of rows at a time: a square tile of a wide raster would
#' read every strip it crosses whole, for the few columns it keeps. How
#' many pixels a tile takes comes from the work and the plan: about four
#' tiles per worker, so that all stay busy to the end; none smaller than
#' its future costs, that is, at least four blocks on workers that stay up
#' (multisession, cluster, multicore, whose futures cost tens of
#' milliseconds) and, on any other plan (a scheduler, whose every job
#' starts an R of its own), at least as many pixels as the overhead of one
#' future takes to classify (both measured at the start: a trial future
#' that only loads the package, once per plan, and a block classified in
#' the main session); and at most 262 144 pixels (512 x 512), the results
#' of which a worker holds until it writes them. `tile_pixels` sets the
#' pixels per tile instead (see On a cluster).
#'
#' A raster held in files is read by the workers themselves, each the window
#' of its tile, with the settings of the SpatRaster as given (`scoff()`,
#' `NAflag()`, `window()`): what is classified is what terra returns for the
#' object. Each worker writes its tile's result to files of its own, and the
#' main session assembles them, so it never holds the stack. A raster held
#' in memory is sent to the workers tile by tile. Layers may come in any
#' order: they are classified in the order of their dates, which come from
#' `dates`, from `terra::time()` (a date-time counts as its calendar date in
#' its own time zone), or from layer names that are dates throughout
#' (`X2000.02.18`, as `terra::rast()` names the layers of older files), with
#' a warning that says so.
#'
#' With a cluster plan (`future::plan("cluster", workers = ...)`, or a
#' scheduler through `future.batchtools`), the workers must reach the input
#' files under the same paths, the folder of `filename`, and Zembrik itself:
#' a package installed in a private library is found by the workers when
#' that library is in their `R_LIBS` (e.g. `Sys.setenv(R_LIBS =
#' paste(.libPaths(), collapse = ":"))` before the plan is set, or
#' `rscript_libs = .libPaths()` of `future::makeClusterPSOCK()`); otherwise
#' a tile fails with "there is no package called 'Zembrik'".
#'
#' A future that fails does not end its task at once. Bad values, and any
#' other condition of the package, stop the call as they are. A failure of
#' another kind (a worker that died, a scheduler's job whose status could
#' not be read) is checked: a tile of a raster written to files whose files
#' and record are complete counts as done; otherwise the tile, or a task
#' of an array or table, runs again, up to `getOption("zembrik.retries")`
#' times (2 when unset; 0 runs none again), and then the call stops with
#' the tile and every error seen (`errors` of the condition). A call in
#' which tasks were run again or recovered ends with one warning of class
#' `zembrik_warning_worker` that names them and their errors (`tasks`,
#' `errors`). Under the sequential plan nothing runs again. A multisession
#' worker that died stays dead for its plan: its tasks run again on the
#' others, and when none is left the call stops; set the plan again for
#' new workers.
#'
#' A result written to a file is written under a temporary name beside it
#' and moved into place when complete: a failed or interrupted run leaves
#' the file that was there before, or none. The tiles of a run that writes
#' to `filename` are kept, until the file is complete, in a hidden folder
#' beside it (`.NAME.zembrik-tiles`); the same call with `resume = TRUE`
#' classifies only the tiles that are missing. The tiles carry what they
#' were made with (patterns, settings, input files), and a resume with
#' anything else is refused.
#'
#' With `assembly = "vrt"`, the main session writes no raster: `filename`
#' is a GDAL virtual raster (a small XML file) that references the files
#' the workers wrote, one per tile and kind of layer, which are moved into a
#' folder beside it named after it and a token of the run (`map_tiles_...`
#' beside `map.vrt`; with files named by kind, beside the first). A VRT
#' refers to them by a path relative to itself (one in another folder, by
#' their full path):
#' keep the folder beside the VRT (move or copy the two together), or the
#' VRT cannot be read; `terra::writeRaster()` of it makes one file when
#' needed. The VRT holds what a GeoTIFF would: the layer names, each kind in
#' its own data type (one VRT may hold bytes and floats), the categories and
#' colours of class and reason layers (and a GDAL colour table on class
#' layers), and the layers' times in the `.aux.json` beside it. It is as
#' safe as a file: the folder and the VRT are put in place only when every
#' tile is done, a failed run leaves the VRT that was there before (and its
#' folder) as they were, a run that replaces a VRT removes the folder of the
#' old one, and `resume = TRUE` works the same way.
#'
#' Files: the class layers are written as integer codes (the numbers of
#' the classes) of the smallest type (INT1U, 255 for no data, up to 254
#' classes), categorical with the classes' names and the same colours on
#' every class layer, so that `terra::plot()` shows a class in one colour on
#' every layer. A GeoTIFF holds one data type for all its bands, so
#' `filename = "crops.tif"` writes the class layers to `crops.tif` and each
#' other kind of layer asked for to a file of its own beside it:
#' `crops_distance.tif` (the distances, in `datatype`), `crops_reason.tif`
#' (reason codes, INT1U), `crops_support.tif` and `crops_margin.tif`
#' (FLT4S); `filename = c(class = ..., distance = ...)` names each file
#' instead. The SpatRaster returned holds the layers of all of them. Beside
#' a GeoTIFF, its `.aux.xml` keeps the categories with their colours and
#' its `.aux.json` the layers' times (keep them together; a format that
#' keeps no categories gets a warning, and its class layers hold the class
#' numbers). A file of one band holds its colour table itself; GDAL keeps
#' none in a GeoTIFF of several bands, which QGIS would show as the red,
#' green and blue of one picture, so every file gets a QGIS style beside it
#' (`crops.qml`, `crops_distance.qml`, ...), which QGIS takes as the file's
#' own: class and reason codes in their colours with their names, the
#' numbers in greys, each for the file's first band (the first interval;
#' choose another band in the layer's symbology for another). Each layer's
#' `time()` is its interval's start date.
#'
#' A `filename` that is a link (a symbolic link) is written through it: the
#' file is written beside the link's target and renamed onto it, so the
#' link stays and its target gets the new content, with the sidecars beside
#' the target (and a copy of the QGIS style beside the link, where QGIS
#' looks for it). A link counts as an existing file, even one whose target
#' is missing: without `overwrite = TRUE` the call stops.
#'
#' Support and margin: with `layers = c("class", "distance", "support")`
#' (for rasters; arrays, tables and [classify_series()] always give them)
#' each interval gets the rule's confidence in its class, the same number
#' in every form. For the vote, `support` is the share of the voters that
#' chose the class: the `k` nearest patterns within `max_distance`, or as
#' many as have a distance in the interval (in match mode a pattern without
#' an accepted match there does not vote). For a forest, it is the share of
#' its trees that chose the class, its class probability. `margin` is that
#' share less the share of the next class (0 for a tie, which the nearer
#' pattern breaks). With `k = 1` (the default) a single pattern votes, so
#' support and margin are always 1 and say nothing; and with one pattern
#' per class ([build_patterns()]) a vote of `k` classes gives each class
#' at most one vote, so the support is `1 / k` wherever all `k` vote.
#' Support means something with several patterns per class
#' ([sample_patterns()], or a classifier of sample patterns) and `k > 1`,
#' or with a forest; the distance remains the measure of fit in every case.
#'
#' @section On a cluster:
#' Each future is a job of the scheduler. The package ships a job template
#' for Slurm, `system.file("templates", "slurm.tmpl", package = "Zembrik")`:
#' `future::plan(future.batchtools::batchtools_slurm, template = that,
#' resources = list(memory = 2048, walltime = 3600))`. The jobs' R must
#' find Zembrik. Either the template sets `R_LIBS` (the shipped one
#' exports the submitting session's `.libPaths()`, or
#' `resources = list(r_libs = ...)`), or the library is in the environment
#' that `sbatch` exports to the job (all of the submitting session's
#' environment, by default): `Sys.setenv(R_LIBS = paste(.libPaths(),
#' collapse = ":"))` before the plan is set, for a template that sets none.
#'
#' A job costs seconds to start and end (about 3 s on an idle single-node
#' Slurm; minutes in a busy queue), so tiles there are large: with
#' future.batchtools' default of 100 workers a 200 x 200 raster of 46 dates
#' is one or two jobs (the trial job that measures the overhead comes on
#' top, once per plan), and a Sentinel-2 granule of 10 980 x 10 980 pixels
#' makes 478 strips of 22 or 23 rows (the 262 144-pixel limit; 301 401
#' pixels would make four per worker). Where jobs wait long in the queue,
#' give fewer, larger tiles with `tile_pixels` (e.g. `tile_pixels = 2e6`,
#' with `memory` for it: a tile holds a few doubles per pixel and interval);
#' where a tile must end within a job's wall time, smaller ones.
#'
#' The main session submits the jobs, waits for them and assembles the
#' result: it must live for the whole run. Run it as a job of its own, with
#' one CPU and a wall time longer than the run's (an `sbatch` script that
#' calls `Rscript`), rather than on a login node, where sessions are killed
#' when they last or use too much. If it dies, the same call with
#' `resume = TRUE` classifies only the tiles that are missing. batchtools
#' keeps a registry per future in the folder `getOption("future.cache.path")`
#' (`.future` in the working folder by default), and a run that writes to
#' `filename` keeps its tiles in a hidden folder beside it
#' (`.NAME.zembrik-tiles`) until it is complete. Those of a run that failed
#' stay; delete them when no resume is wanted.
#'
#' @param x The series: an array, a long data frame or a terra raster, see
#'   above.
#' @param patterns A named list of patterns, as [build_patterns()] makes
#'   them; the names are the classes. Or a classifier from
#'   [train_classifier()], whose method's settings apply where arguments are
#'   not given.
#' @param breaks Dates, or day numbers, in strictly ascending order.
#' @param dates The dates of the array's second dimension, or of the
#'   raster's layers.
#' @param id,date_column For a data frame: the column that identifies each
#'   series, and the Date column (needed only when it has several).
#' @param attribute For a matrix of series x dates: its attribute's name.
#' @param overlap,normalize,k,max_distance As for [classify_intervals()].
#' @param mode `"match"` or `"interval"`, as for [classify_series()].
#' @param steps,window As for [align_pattern()].
#' @param steepness,midpoint The time weight, as for [classify_series()]:
#'   `NULL` takes it from patterns made by [build_patterns()].
#' @param min_observations,scale_check As for [classify_series()]: the
#'   fewest observations of an interval that gets a class (`NULL`: 4 in
#'   interval mode, none in match mode), and what series on another scale
#'   than the patterns do (`"error"`, `"warn"` or `"none"`).
#' @param block_size The number of series aligned together, in one native call
#'   per pattern.
#' @param tile_pixels `NULL`, or the number of pixels per tile of a raster
#'   (series per future of an array or table): for a plan where the tiles
#'   chosen from the work and the plan do not fit (see Details and On a
#'   cluster). A resumed run keeps the tiles of the run it resumes.
#' @param filename,overwrite For rasters: a file to write the result to
#'   (or files named by kind of layer, `c(class = ..., distance = ...)`),
#'   and whether to replace an existing one; with `""`, the result stays in
#'   memory (or, for a raster in files, in temporary files). See
#'   [map_output()].
#' @param output For rasters: how the result is written, a [map_output()];
#'   or give its settings (`layers`, `colors`, `datatype`, `gdal`, `wopt`,
#'   `resume`, `assembly`) by name in `...`.
#' @param ... For rasters: the settings of [map_output()] other than
#'   `filename` and `overwrite`, by name: `layers` (the kinds of layers of
#'   the result, `"class"` and any of `"distance"`, `"reason"`,
#'   `"support"` and `"margin"`),
#'   `colors`, `datatype`, `gdal`, `wopt`, `resume` (`TRUE` to finish a run
#'   of the same call that stopped part way, classifying only its missing
#'   tiles) and `assembly` (`"file"` or `"vrt"`, see Details).
#' @return For a stars cube, a stars cube, see above. For an array, an object of class `zembrik_stack_classification`:
#'   a list with `class` (a character matrix of series x intervals, NA
#'   where unclassified), `distance`, `reason`, `support` and `margin`
#'   (matrices of the same shape) and `intervals` (a data frame of
#'   `interval`, `start_date` and `end_date`). For a data frame, a data
#'   frame with one row per series and interval: the id column,
#'   `interval`, `start_date`, `end_date`, `class`, `distance`, `reason`,
#'   `support` and `margin`. For a raster, a SpatRaster with the input's
#'   extent, resolution and CRS: first a class layer per interval, named
#'   `class_` and the interval's start date, categorical (the values are the
#'   numbers of the classes, the levels their names, NA where unclassified),
#'   then a distance layer per interval, named `distance_` and the start
#'   date, then where asked for a reason layer per interval, `reason_` and
#'   the start date, a support layer per interval (`support_`) and a margin
#'   layer per interval (`margin_`); each layer's time is its interval's
#'   start.
#' @examples
#' patterns <- build_patterns(crop_samples)
#' years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")
#' # Three pixels: the example pixel, a copy with more clouds, and no data.
#' values <- array(NA_real_, c(3, nrow(crop_series), 2),
#'                 dimnames = list(NULL, NULL, c("ndvi", "evi")))
#' values[1, , ] <- as.matrix(crop_series[c("ndvi", "evi")])
#' values[2, , ] <- values[1, , ]
#' values[2, seq(1, nrow(crop_series), by = 3), ] <- NA
#' result <- classify_map(values, patterns, years, dates = crop_series$date)
#' result$class
#' @export
classify_map <- function(x, patterns, breaks, dates = NULL, id = "id", date_column = NULL,
                         attribute = NULL, overlap = 0.5, normalize = FALSE,
                         mode = c("match", "interval"), k = 1L, max_distance = Inf,
                         steps = symmetric2, steepness = NULL, midpoint = NULL, window = FALSE,
                         block_size = 128L, tile_pixels = NULL, filename = "", overwrite = FALSE,
                         output = NULL, min_observations = NULL, scale_check = c("error", "warn", "none"), ...) {
  fn <- "classify_map"
  check_supplied(fn, c(x = "the image stack or series table to classify",
                       patterns = "the patterns from build_patterns(), or a classifier from train_classifier()",
                       breaks = breaks_needed))
  given <- given_arguments(plan_argument_names(), environment())
  plan <- plan_from_arguments(patterns, breaks, given, fn)
  refuse_ignored(given, plan, fn)
  output <- output_of(output, c(given_arguments(c("filename", "overwrite"), environment()), list(...)), fn)
  classify_input(x, plan, output, given_arguments(input_form_names, environment()), block_size, tile_pixels, fn)
}

#' @rdname classify_map
#' @param object A classifier from [train_classifier()].
#' @param newdata The series to classify, in any form that `classify_map()`
#'   takes as `x`.
#' @details `predict(classifier, newdata, breaks)` is
#'   `classify_map(newdata, classifier, breaks)`: the same input forms,
#'   arguments and result, as a model in R predicts.
#' @export
predict.zembrik_classifier <- function(object, newdata, breaks, dates = NULL, id = "id", date_column = NULL,
                                       attribute = NULL, overlap, normalize, mode, k, max_distance, steps,
                                       steepness, midpoint, window, block_size = 128L, tile_pixels = NULL,
                                       filename = "", overwrite = FALSE, output = NULL, min_observations = NULL,
                                       scale_check = c("error", "warn", "none"), ...) {
  fn <- "predict"
  check_supplied(fn, c(newdata = "the image stack or series table to classify", breaks = breaks_needed))
  given <- given_arguments(plan_argument_names(), environment())
  plan <- plan_from_arguments(object, breaks, given, fn)
  refuse_ignored(given, plan, fn)
  output <- output_of(output, c(given_arguments(c("filename", "overwrite"), environment()), list(...)), fn)
  classify_input(newdata, plan, output, given_arguments(input_form_names, environment()), block_size,
                 tile_pixels, fn, arg = "newdata")
}

# The arguments that say how to read one input form or another.
input_form_names <- c("dates", "id", "date_column", "attribute")

# The source and the sink of each input form, and the run between them.
# `form_args` holds the arguments of input_form_names that the caller gave:
# those that the input's form does not read are refused, never ignored.
classify_input <- function(x, plan, output, form_args, block_size, tile_pixels, fn, arg = "x") {
  block_size <- check_whole(block_size, fn, "block_size", lower = 1)
  if (!is.null(tile_pixels)) tile_pixels <- check_whole(tile_pixels, fn, "tile_pixels", lower = 1)
  form_args <- form_args[!vapply(form_args, is.null, logical(1))]
  refuse <- function(what, read) {
    for (name in setdiff(names(form_args), read)) {
      stop_arg(fn, name, sprintf("left out for %s, which does not read it", what), describe(form_args[[name]]))
    }
  }
  if (inherits(x, c("stars", "SpatRaster", "SpatRasterDataset"))) {
    refuse("a raster or a stars cube", "dates")
    need_terra(fn)
    stars <- inherits(x, "stars")
    source <- source_raster(if (stars) raster_from_stars(x, fn) else x, plan, form_args$dates, fn)
    sink <- if (stars) sink_stars(source, plan, output, fn) else sink_raster(source, plan, output, fn)
    return(run_classification(source, plan, sink, fn, block_size, tile_pixels = tile_pixels))
  }
  table <- is.data.frame(x)
  array <- !table && is.numeric(x) && (is.array(x) || is.matrix(x))
  if (!table && !array) {
    stop_arg(fn, arg, "a numeric array, a data frame, a terra SpatRaster or a stars cube", describe(x))
  }
  what <- if (table) "a table" else "an array"
  refuse(what, if (table) c("id", "date_column") else c("dates", if (length(dim(x)) == 2L) "attribute"))
  # The result of an array or a table is returned: settings of how a map is
  # written would be ignored.
  if (writes_files(output)) {
    stop_arg(fn, "filename", "\"\" for an array or a table, whose result is returned, not written",
             describe(output$filename))
  }
  settings <- names(formals(map_output))
  unwritten <- map_output()
  written <- settings[!vapply(settings, function(n) identical(output[[n]], unwritten[[n]]), logical(1))]
  if (length(written) > 0L) {
    stop_arg(fn, written[1L], sprintf("left out for %s, whose result is returned, not written", what),
             describe(output[[written[1L]]]))
  }
  if (table) {
    source <- source_table(x, plan, form_args$id %||% "id", form_args$date_column, fn)
    return(run_classification(source, plan, sink_table(source, plan), fn, block_size, tile_pixels = tile_pixels))
  }
  source <- source_array(x, form_args$dates, form_args$attribute, plan, fn)
  run_classification(source, plan, sink_stack(source, plan), fn, block_size, tile_pixels = tile_pixels)
}
