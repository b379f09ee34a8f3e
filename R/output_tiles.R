# The sink of a raster written in tiles: each worker writes its tile's
# layers to files of its own (one per kind of layer) and then the tile's
# record (what it left unclassified); the main process assembles the
# tiles' files into the files asked for (output_raster.R), a virtual
# raster over them (output_vrt.R), or, without a file asked for, a virtual
# raster over temporary files. The main process never holds the whole
# result.
#
# A tile's files are written under a temporary name and renamed when
# complete, and its record last, so a tile with a record is done: a run
# that stopped part way is resumed by classifying the other tiles, when the
# folder's manifest says that its tiles were made from the same input with
# the same settings. Records and manifest are plain text, read back
# field by field: nothing in the folder is evaluated.

tile_sink <- function(source, plan, spec, fn) {
  kinds <- spec$kinds
  folder <- if (spec$to_file) tile_folder(spec$writes[[1L]]$file) else tempfile("zembrik-tiles-")
  settings <- list(folder = folder, kinds = kinds, datatypes = spec$datatypes, gdal = spec$gdal,
                   crs = terra::crs(source$template), extent = as.vector(terra::ext(source$template)),
                   resolution = terra::res(source$template))
  tiles <- NULL
  start <- function(tasks) {
    manifest <- tile_manifest(plan, source, settings)
    stored <- prepare_tile_folder(folder, manifest, tasks, spec$resume, fn)
    if (!is.null(stored) && !tiles_cover(stored, source$rows, source$columns)) {
      stop_arg(fn, "resume", paste("TRUE only where the tiles of the stopped run cover the raster; run",
                                   "without `resume` to start again"), "TRUE", class = "zembrik_error_resume")
    }
    # A resumed run keeps the tiles of the run it resumes, whatever the
    # number of workers now.
    tiles <<- stored %||% tasks
    done <- if (is.null(stored)) integer(0) else tiles_done(folder, length(tiles), kinds)
    tally <- Reduce(add_tallies, lapply(done, function(i) read_tile_record(folder, tiles[[i]], fn)), no_tally())
    list(todo = setdiff(seq_along(tiles), done), tally = tally, tasks = tiles)
  }
  finish <- function() {
    grid <- tile_frame(tiles)
    if (spec$to_file && spec$assembly == "vrt") {
      return(write_vrt_output(folder, grid, source$template, spec, plan, spec$colors, fn))
    }
    out <- raster_from_tiles(source$template, folder, length(tiles), plan, kinds, spec$colors)
    if (!spec$to_file) return(out)
    out <- write_output(out, spec, plan, fn)
    unlink(folder, recursive = TRUE)
    out
  }
  new_sink("tiles", kinds = kinds, start = start, deliver = tile_writer(settings),
           put = function(task, back) invisible(), finish = finish,
           fields = list(
             # A result in a file of the caller's keeps its tiles for a
             # resume until it is complete; a temporary one goes with a
             # failed call.
             fail = function() if (!spec$to_file) unlink(folder, recursive = TRUE),
             recover = function(task) recover_tile(folder, task, kinds, length(plan$breaks) - 1L),
             failure_note = if (spec$to_file) paste("The tiles done so far are kept: the same call with",
                                                    "`resume = TRUE` classifies only the others.")))
}

# The folder of the tiles of a result to be written to `file`: beside it,
# hidden, so that a resume finds it again.
tile_folder <- function(file) file.path(dirname(file), paste0(".", basename(file), ".zembrik-tiles"))

# The file of kind `kind` ("class", "distance", "reason") of tile `i`.
tile_file <- function(folder, i, kind) file.path(folder, sprintf("tile-%06d-%s.tif", i, kind))

# The record of tile `i`, written when its files are complete.
tile_record_file <- function(folder, i) file.path(folder, sprintf("tile-%06d.txt", i))

# The tiles of a folder that are complete.
tiles_done <- function(folder, count, kinds) {
  which(vapply(seq_len(count), function(i) {
    file.exists(tile_record_file(folder, i)) && all(file.exists(tile_file(folder, i, kinds)))
  }, logical(1)))
}

# Whether tiles cover a raster of `rows` x `columns` pixels, each pixel once.
tiles_cover <- function(tiles, rows, columns) {
  grid <- tile_frame(tiles)
  inside <- all(grid$row >= 1L & grid$nrows >= 1L & grid$row + grid$nrows - 1L <= rows &
                  grid$col >= 1L & grid$ncols >= 1L & grid$col + grid$ncols - 1L <= columns)
  if (!inside || sum(as.double(grid$nrows) * grid$ncols) != as.double(rows) * columns) return(FALSE)
  cells <- unlist(lapply(tiles, function(t) tile_cells(t$tile, columns)), use.names = FALSE)
  !anyDuplicated(cells)
}

# The tiles as a data frame of their first row, rows, first column and
# columns, one row per tile in order.
tile_frame <- function(tiles) {
  data.frame(row = vapply(tiles, function(t) t$tile$row, integer(1)),
             nrows = vapply(tiles, function(t) t$tile$nrows, integer(1)),
             col = vapply(tiles, function(t) t$tile$col, integer(1)),
             ncols = vapply(tiles, function(t) t$tile$ncols, integer(1)))
}

# The sink's `deliver`, run where a tile ran: its layers written, one file
# per kind, each under a temporary name first, then its record. Made in a
# frame that holds only the settings: a future sends its environment.
tile_writer <- function(settings) {
  force(settings)
  function(job, result, tally) {
    task <- job$task
    tile <- task$tile
    e <- settings$extent
    r <- settings$resolution
    xmin <- e[[1L]] + (tile$col - 1) * r[1L]
    ymax <- e[[4L]] - (tile$row - 1) * r[2L]
    extent <- terra::ext(xmin, xmin + tile$ncols * r[1L], ymax - tile$nrows * r[2L], ymax)
    for (kind in settings$kinds) {
      values <- result[[kind]]
      if (kind != "distance") storage.mode(values) <- "double"
      layer <- terra::rast(nrows = tile$nrows, ncols = tile$ncols, nlyrs = ncol(values), extent = extent,
                           crs = settings$crs)
      terra::values(layer) <- values
      final <- tile_file(settings$folder, task$index, kind)
      partial <- paste0(final, ".part-", Sys.getpid(), ".tif")
      terra::writeRaster(layer, partial, overwrite = TRUE, filetype = "GTiff",
                         datatype = settings$datatypes[[kind]], gdal = settings$gdal)
      if (!file.rename(partial, final)) {
        abort(sprintf("the tile file %s could not be put in place.", final), "zembrik_error_output",
              filename = final)
      }
    }
    # The record is written last: a tile with a record is complete.
    write_tile_record(settings$folder, task$index, tally, tile)
    list()
  }
}

# A tile's record: its rows and columns and what it left unclassified
# (see tally_unclassified()), as lines of a name and whole numbers.
# The record is complete only once renamed into place.
write_tile_record <- function(folder, i, tally, tile) {
  final <- tile_record_file(folder, i)
  partial <- paste0(final, ".part-", Sys.getpid())
  writeLines(c("zembrik tile record 2", paste("tile", tile$row, tile$nrows, tile$col, tile$ncols),
               paste("reasons", paste(tally$reasons, collapse = " ")),
               paste("series", tally$series), paste("degenerate", tally$degenerate),
               paste("off_scale", tally$off_scale %||% 0L)), partial)
  if (!file.rename(partial, final)) {
    abort(sprintf("the tile record %s could not be put in place.", final), "zembrik_error_output",
          filename = final)
  }
  invisible()
}

# The record of tile `i` as written: list(tile, tally), or NULL where it
# is missing or does not parse.
parse_tile_record <- function(folder, i) {
  file <- tile_record_file(folder, i)
  lines <- if (utils::file_test("-f", file)) readLines(file, warn = FALSE) else character(0)
  field <- function(name, count) {
    line <- lines[startsWith(lines, paste0(name, " "))]
    parts <- if (length(line) == 1L) strsplit(substring(line, nchar(name) + 2L), " ", fixed = TRUE)[[1L]]
    if (length(parts) != count || !all(grepl("^[0-9]{1,9}$", parts))) return(NULL)
    as.integer(parts)
  }
  tile <- field("tile", 4L)
  tally <- list(reasons = field("reasons", length(reason_levels)), series = field("series", 1L),
                degenerate = field("degenerate", 1L))
  # Records of earlier releases hold no count of series off the scale.
  tally["off_scale"] <- list(if (any(startsWith(lines, "off_scale "))) field("off_scale", 1L) else 0L)
  if (!identical(lines[1L], "zembrik tile record 2") || is.null(tile) ||
      any(vapply(tally, is.null, logical(1)))) {
    return(NULL)
  }
  list(tile = stats::setNames(tile, c("row", "nrows", "col", "ncols")), tally = tally)
}

# The tally of tile `task` of a resumed run, or an error that says that the
# folder cannot be resumed: a record that does not parse, or that is not
# the tile's.
read_tile_record <- function(folder, task, fn) {
  record <- parse_tile_record(folder, task$index)
  if (is.null(record) || !same_tile(record$tile, task$tile)) {
    stop_arg(fn, "resume", paste("TRUE only where the tiles of the stopped run can be read again: the",
                                 "record", tile_record_file(folder, task$index), "is not one that this",
                                 "package wrote for that tile; run without `resume` to start again"), "TRUE",
             class = "zembrik_error_resume")
  }
  record$tally
}

same_tile <- function(a, b) {
  identical(as.integer(unlist(a)[c("row", "nrows", "col", "ncols")]),
            as.integer(unlist(b)[c("row", "nrows", "col", "ncols")]))
}

# What a tile whose future failed left in `folder`, where it is complete:
# a record of this tile, and a file of each kind with the tile's rows,
# columns and a layer per interval. Its tally then, as the tile's worker
# would have returned it; otherwise NULL.
recover_tile <- function(folder, task, kinds, intervals) {
  record <- parse_tile_record(folder, task$index)
  if (is.null(record) || !same_tile(record$tile, task$tile)) return(NULL)
  for (kind in kinds) {
    r <- open_tile_file(tile_file(folder, task$index, kind))
    if (is.null(r) || terra::nrow(r) != task$tile$nrows || terra::ncol(r) != task$tile$ncols ||
        terra::nlyr(r) != intervals) {
      return(NULL)
    }
  }
  list(tally = record$tally)
}

# A tile's file as a SpatRaster, or NULL where it is missing or where terra
# cannot open it (a file cut short by a worker that died): terra says so in
# an error of its own, "[rast] ...". Any other error stops the call.
open_tile_file <- function(file) {
  if (!utils::file_test("-f", file)) return(NULL)
  tryCatch(suppressWarnings(terra::rast(file)), error = function(e) {
    if (startsWith(conditionMessage(e), "[rast]")) NULL else stop(e)
  })
}

# What the tiles of a folder are made from, to compare on a resume: a
# checksum of the plan, the layer dates and order, each input file's
# content (or a stack in memory's values), the geometry and the output's
# settings. The tiling is not part of it: a resume keeps the stored tiles.
tile_manifest <- function(plan, source, settings) {
  input <- if (is.null(source$reader)) {
    lapply(source$layers, function(layer) checksum(terra::values(layer)))
  } else {
    lapply(source$reader, function(r) {
      files <- vapply(r$runs, `[[`, character(1), "source")
      r$runs <- lapply(r$runs, function(run) {
        run$source <- NULL
        run
      })
      list(reader = r, files = unname(tools::md5sum(files)))
    })
  }
  key <- unclass(plan)
  key$pattern_series <- NULL
  checksum(list(version = as.character(utils::packageVersion("Zembrik")), plan = key, day = source$day,
                order = source$order, input = input,
                geometry = list(settings$extent, settings$resolution, settings$crs),
                kinds = settings$kinds, datatypes = settings$datatypes, gdal = settings$gdal))
}

# The MD5 checksum of an R object's serialization.
checksum <- function(x) {
  file <- tempfile()
  on.exit(unlink(file))
  con <- file(file, "wb")
  serialize(x, con, xdr = TRUE, version = 3L)
  close(con)
  unname(tools::md5sum(file))
}

# Makes the tiles' folder ready and returns the tiles of a run that is
# resumed, NULL for a new run. With `resume`, a folder made for the same
# manifest is kept as it is, with its tiles; otherwise a folder of an
# earlier run is emptied and the manifest of this one written, with its
# tiles.
prepare_tile_folder <- function(folder, manifest, tasks, resume, fn) {
  stored <- file.path(folder, "manifest.txt")
  if (resume && dir.exists(folder) && file.exists(stored)) {
    before <- read_manifest(stored, fn)
    if (!identical(before$key, manifest)) {
      stop_arg(fn, "resume", paste("TRUE only for the call that made the tiles: the tiles of the",
                                   "stopped run were made with other patterns, settings or input",
                                   "files (their content differs); run without `resume` to start again"),
               "TRUE", class = "zembrik_error_resume")
    }
    return(before$tiles)
  }
  if (dir.exists(folder) || file.exists(folder)) unlink(folder, recursive = TRUE)
  if (!dir.create(folder, showWarnings = FALSE, recursive = TRUE)) {
    abort(sprintf("%s(): the folder %s for the tiles of the result could not be made.", fn, folder),
          "zembrik_error_output", filename = folder)
  }
  grid <- tile_frame(tasks)
  writeLines(c("zembrik tiles 1", paste("key", manifest), paste("tiles", nrow(grid)),
               sprintf("%d %d %d %d", grid$row, grid$nrows, grid$col, grid$ncols)), stored)
  NULL
}

# The manifest of a folder: its key and its tiles, or an error that says
# that the folder cannot be resumed.
read_manifest <- function(file, fn) {
  refuse <- function() {
    stop_arg(fn, "resume", paste("TRUE only where the tiles of the stopped run can be read again: their",
                                 "record", file, "is not one that this package wrote; run without",
                                 "`resume` to start again"), "TRUE", class = "zembrik_error_resume")
  }
  lines <- if (utils::file_test("-f", file)) readLines(file, warn = FALSE) else character(0)
  if (length(lines) < 3L || lines[1L] != "zembrik tiles 1" || !grepl("^key [0-9a-f]{32}$", lines[2L]) ||
      !grepl("^tiles [0-9]+$", lines[3L])) {
    refuse()
  }
  count <- as.integer(substring(lines[3L], 7L))
  rows <- lines[-(1:3)]
  if (length(rows) != count || count == 0L || !all(grepl("^[0-9]+ [0-9]+ [0-9]+ [0-9]+$", rows))) refuse()
  numbers <- matrix(as.integer(unlist(strsplit(rows, " ", fixed = TRUE))), ncol = 4L, byrow = TRUE)
  tiles <- lapply(seq_len(count), function(i) {
    list(index = i, tile = list(row = numbers[i, 1L], nrows = numbers[i, 2L], col = numbers[i, 3L],
                                ncols = numbers[i, 4L]))
  })
  list(key = substring(lines[2L], 5L), tiles = tiles)
}
