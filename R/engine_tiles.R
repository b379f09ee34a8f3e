# Tiles: a raster's work cut into rectangles of about the same number of
# pixels, one block of the runner each. A tile's work reads its window (from
# the source files, or from the values the main process sent), classifies
# it in blocks of `block_size` pixels, and either returns its classes,
# distances and reasons (a stack in memory, a result in memory) or writes
# them to files of its own and returns only its tally; the main process
# then assembles the tiles' files. No tile waits for another.
#
# A tile's files are written under a temporary name and renamed when
# complete, so a tile whose files exist is done: a run that stopped part
# way is resumed by classifying the other tiles, when the folder's manifest
# says that its tiles were made from the same input with the same settings.

# Pixels per tile: enough tiles for four per worker, at most 512^2 pixels
# each (hundreds of tiles for a Sentinel-2 granule, not thousands), at
# least a block of pixels.
tile_pixel_limit <- 512L^2L

raster_tiles <- function(rows, columns, workers, block_size) {
  target <- ceiling(as.double(rows) * columns / (4 * max(1, workers)))
  target <- min(tile_pixel_limit, max(block_size, target))
  width <- min(columns, target)
  height <- max(1, floor(target / width))
  row <- seq(1, rows, by = height)
  col <- seq(1, columns, by = width)
  grid <- expand.grid(col = col, row = row)
  data.frame(row = as.integer(grid$row), nrows = as.integer(pmin(height, rows - grid$row + 1)),
             col = as.integer(grid$col), ncols = as.integer(pmin(width, columns - grid$col + 1)))
}

# The extent of a tile of the template, as a vector xmin, xmax, ymin, ymax.
tile_extent <- function(template, tile) {
  e <- as.vector(terra::ext(template))
  r <- terra::res(template)
  xmin <- e[[1L]] + (tile$col - 1) * r[1L]
  ymax <- e[[4L]] - (tile$row - 1) * r[2L]
  c(xmin, xmin + tile$ncols * r[1L], ymax - tile$nrows * r[2L], ymax)
}

# The file of kind `kind` ("class", "distance", "reason") of tile `i`.
tile_file <- function(folder, i, kind) file.path(folder, sprintf("tile-%06d-%s.tif", i, kind))

# The tally of tile `i`, written when its files are complete.
tile_done_file <- function(folder, i) file.path(folder, sprintf("tile-%06d.rds", i))

# The tiles of a folder that are complete.
tiles_done <- function(folder, count, kinds) {
  which(vapply(seq_len(count), function(i) {
    file.exists(tile_done_file(folder, i)) && all(file.exists(tile_file(folder, i, kinds)))
  }, logical(1)))
}

# The work on one tile, made in a frame that holds only what every tile
# needs: a future sends this function's environment to its worker.
# `output` is NULL for results returned, else a list of the tiles' folder,
# the kinds of layers, their data types, GDAL options and the CRS.
tile_work <- function(plan, day, order_in, reader, block_size, output, fn) {
  force(plan)
  force(day)
  force(order_in)
  force(reader)
  force(block_size)
  force(output)
  force(fn)
  function(task) {
    # A tile that fails for any other reason than its values (a file that
    # cannot be read or written, say) says which tile it was.
    tryCatch(classify_tile(task, plan, day, order_in, reader, block_size, output, fn),
             error = function(e) {
               if (inherits(e, "zembrik_error")) stop(e)
               tile <- task$tile
               abort(sprintf("%s(): tile %d (rows %d to %d, columns %d to %d) failed: %s%s", fn, task$index,
                             tile$row, tile$row + tile$nrows - 1L, tile$col, tile$col + tile$ncols - 1L,
                             conditionMessage(e),
                             if (isTRUE(output$resumable)) paste(". The tiles done so far are kept: the same",
                                                                 "call with `resume = TRUE` classifies only",
                                                                 "the others.")
                             else "."),
                     c("zembrik_error_tile", "zembrik_error_worker"), block = task$index, tile = tile,
                     parent = e)
             })
  }
}

# One tile's work: its window read and classified, its result returned or
# written.
classify_tile <- function(task, plan, day, order_in, reader, block_size, output, fn) {
  tile <- task$tile
  strip <- max(1L, floor(max(16384, block_size) / tile$ncols))
  parts <- list()
  opened <- if (is.null(task$values)) lapply(reader, open_reader) else NULL
  # Each file is opened once for all of the tile's strips (one file per
  # date means as many files as dates).
  for (layer in opened) terra::readStart(layer)
  on.exit(for (layer in opened) terra::readStop(layer), add = TRUE)
  for (row in seq(tile$row, tile$row + tile$nrows - 1L, by = strip)) {
    nrows <- min(strip, tile$row + tile$nrows - row)
    values <- if (is.null(opened)) {
      first <- (row - tile$row) * tile$ncols
      lapply(task$values, function(v) v[, first + seq_len(nrows * tile$ncols), drop = FALSE])
    } else {
      read_layers(opened, order_in, row, nrows, tile$col, tile$ncols, started = TRUE)
    }
    cells <- rep((row - 1L) * task$columns, nrows * tile$ncols) +
      rep((seq_len(nrows) - 1L) * task$columns, each = tile$ncols) + tile$col - 1L +
      rep(seq_len(tile$ncols), nrows)
    parts[[length(parts) + 1L]] <- classify_pixels(values, day, cells, task$columns, plan,
                                                   block_size, fn)
  }
  result <- list(class = do.call(rbind, lapply(parts, `[[`, "class")),
                 distance = do.call(rbind, lapply(parts, `[[`, "distance")),
                 reason = do.call(rbind, lapply(parts, `[[`, "reason")),
                 degenerate = unlist(lapply(parts, `[[`, "degenerate")))
  tally <- tally_unclassified(result)
  if (is.null(output)) return(c(result[c("class", "distance", "reason")], list(tally = tally)))
  write_tile(result, task, output)
  # The tally is written last: a tile with a tally is complete.
  done <- tile_done_file(output$folder, task$index)
  partial <- paste0(done, ".part-", Sys.getpid())
  saveRDS(tally, partial)
  file.rename(partial, done)
  list(tally = tally)
}

# Classifies pixels given per attribute as a matrix of dates x pixels, in
# blocks of `block_size`; `cells` are the pixels' numbers in the raster,
# for errors that name a pixel by row and column.
classify_pixels <- function(values, day, cells, columns, plan, block_size, fn) {
  count <- length(cells)
  intervals <- length(plan$breaks) - 1L
  out <- list(class = matrix(NA_integer_, count, intervals),
              distance = matrix(NA_real_, count, intervals),
              reason = matrix(NA_integer_, count, intervals), degenerate = integer(0))
  for (at in split_blocks(count, block_size)) {
    task <- list(values = lapply(values, function(v) v[, at, drop = FALSE]), day = day,
                 labels = pixel_labels(cells[at], columns))
    check_task_values(task, plan, fn)
    r <- classify_values(task$values, day, plan)
    out$class[at, ] <- r$class
    out$distance[at, ] <- r$distance
    out$reason[at, ] <- r$reason
    out$degenerate <- c(out$degenerate, at[r$degenerate])
  }
  out
}

# Writes a tile's layers, one file per kind, each under a temporary name
# first.
write_tile <- function(result, task, output) {
  tile <- task$tile
  for (kind in output$kinds) {
    values <- result[[kind]]
    if (kind != "distance") storage.mode(values) <- "double"
    r <- terra::rast(nrows = tile$nrows, ncols = tile$ncols, nlyrs = ncol(values),
                     extent = terra::ext(task$extent), crs = output$crs)
    terra::values(r) <- values
    final <- tile_file(output$folder, task$index, kind)
    partial <- paste0(final, ".part-", Sys.getpid(), ".tif")
    terra::writeRaster(r, partial, overwrite = TRUE, filetype = "GTiff",
                       datatype = output$datatypes[[kind]], gdal = output$gdal)
    if (!file.rename(partial, final)) {
      abort(sprintf("the tile file %s could not be put in place.", final), "zembrik_error_output",
            filename = final)
    }
  }
}

# What the tiles of a folder were made from, to compare on a resume: the
# plan, the layer dates and order, each input's files (with their sizes and
# times of change) or values, the tiling and the output's settings.
tile_manifest <- function(plan, source, tiles, output) {
  input <- if (is.null(source$reader)) {
    # A stack in memory by a checksum of its values, which the manifest
    # need not hold.
    lapply(source$layers, function(layer) {
      file <- tempfile()
      on.exit(unlink(file))
      saveRDS(terra::values(layer), file, compress = FALSE)
      unname(tools::md5sum(file))
    })
  } else {
    lapply(source$reader, function(r) {
      files <- vapply(r$runs, `[[`, character(1), "source")
      list(reader = r, size = file.size(files), changed = as.double(file.mtime(files)))
    })
  }
  key <- unclass(plan)
  key$pattern_series <- NULL
  list(version = as.character(utils::packageVersion("Zembrik")), plan = key, day = source$day,
       order = source$order, input = input, tiles = tiles,
       geometry = list(as.vector(terra::ext(source$template)), terra::crs(source$template)),
       kinds = output$kinds, datatypes = output$datatypes, gdal = output$gdal)
}

# Makes the tiles' folder ready: with `resume`, one made for the same
# manifest is kept as it is; otherwise a folder of an earlier run is
# emptied.
prepare_tile_folder <- function(folder, manifest, resume, fn) {
  stored <- file.path(folder, "manifest.rds")
  if (resume && dir.exists(folder) && file.exists(stored)) {
    before <- tryCatch(readRDS(stored), error = function(e) {
      stop_arg(fn, "resume", paste("TRUE only where the tiles of the stopped run can be read again:",
                                   "their record", stored, "cannot be read (", conditionMessage(e),
                                   "); run without `resume` to start again"),
               "TRUE", class = "zembrik_error_resume")
    })
    if (!identical(before, manifest)) {
      stop_arg(fn, "resume", paste("TRUE only for the call that made the tiles: the tiles of the",
                                   "stopped run were made with other patterns, settings or input",
                                   "files; run without `resume` to start again"),
               "TRUE", class = "zembrik_error_resume")
    }
    return(invisible(TRUE))
  }
  if (dir.exists(folder)) unlink(folder, recursive = TRUE)
  if (!dir.create(folder, showWarnings = FALSE, recursive = TRUE)) {
    abort(sprintf("%s(): the folder %s for the tiles of the result could not be made.", fn, folder),
          "zembrik_error_output", filename = folder)
  }
  saveRDS(manifest, stored)
  invisible(FALSE)
}
