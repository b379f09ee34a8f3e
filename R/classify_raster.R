# Classification of image stacks: every pixel is a series. The raster is
# cut into tiles, one block of the runner each, all in flight as workers
# free up. A stack held in files is read by whoever classifies a tile,
# straight from its files; the tile's result goes to files of its own, and
# the main process assembles them, so that it never holds the stack nor
# the whole result. A stack held in memory is read by the main process tile
# by tile, each tile's values going to the one worker that classifies it;
# without a file to write, the results come back to the main process.

classify_raster <- function(x, plan, dates, block_size, options, fn) {
  need_terra(fn)
  spec <- raster_output_spec(options$filename, options$overwrite, options$layers, options$colors,
                             options$datatype, options$gdal, options$wopt, plan, fn,
                            assembly = options$assembly %||% "file")
  resume <- check_flag(options$resume, fn, "resume")
  if (resume && !spec$to_file) stop_arg(fn, "resume", "TRUE only with a `filename` to write", "TRUE")
  source <- source_raster(x, plan, dates, fn)
  warn_source_scale(source, plan, fn)
  workers <- if (requireNamespace("future", quietly = TRUE) && use_futures()) future::nbrOfWorkers() else 1L
  tiles <- raster_tiles(source$rows, source$columns, workers, block_size)
  kinds <- spec$kinds
  to_files <- spec$to_file || !source$in_memory

  output <- NULL
  done <- integer(0)
  succeeded <- FALSE
  if (to_files) {
    folder <- if (spec$to_file) tile_folder(spec$writes[[1L]]$file) else tempfile("zembrik-tiles-")
    output <- list(folder = folder, kinds = kinds, datatypes = spec$datatypes, gdal = spec$gdal,
                   crs = terra::crs(source$template), resumable = spec$to_file)
    manifest <- tile_manifest(plan, source, tiles, output)
    resumed <- prepare_tile_folder(folder, manifest, resume, fn)
    if (resumed) done <- tiles_done(folder, nrow(tiles), kinds)
    # A result in a file of the caller's keeps its tiles for a resume
    # until it is complete; a temporary one goes with a failed call.
    if (!spec$to_file) on.exit(if (!succeeded) unlink(folder, recursive = TRUE), add = TRUE)
  } else {
    intervals <- length(plan$breaks) - 1L
    count <- source$rows * source$columns
    result <- list(class = matrix(NA_integer_, count, intervals),
                   distance = matrix(NA_real_, count, intervals),
                   reason = matrix(NA_integer_, count, intervals))
  }
  todo <- setdiff(seq_len(nrow(tiles)), done)
  tally <- list(reasons = integer(length(reason_levels)), series = 0L, degenerate = 0L)
  add_tally <- function(t) {
    tally$reasons <<- tally$reasons + t$reasons
    tally$series <<- tally$series + t$series
    tally$degenerate <<- tally$degenerate + t$degenerate
  }
  for (i in done) add_tally(readRDS(tile_done_file(output$folder, i)))

  work <- tile_work(plan, source$day, source$order, if (source$in_memory) NULL else source$reader,
                    block_size, output, fn)
  task_of <- function(j) {
    i <- todo[j]
    tile <- as.list(tiles[i, ])
    task <- list(index = i, tile = tile, columns = source$columns,
                 extent = tile_extent(source$template, tile))
    if (source$in_memory) task$values <- source$read_window(tile$row, tile$nrows, tile$col, tile$ncols)
    task
  }
  collect <- function(j, r) {
    add_tally(r$tally)
    if (!to_files) {
      cells <- tile_cells(tiles[todo[j], ], source$columns)
      result$class[cells, ] <<- r$class
      result$distance[cells, ] <<- r$distance
      result$reason[cells, ] <<- r$reason
    }
  }
  pixels <- tiles$nrows * tiles$ncols
  run_tiles(length(todo), task_of, work, collect, fn, amount = function(j) pixels[todo[j]] / block_size,
            tiles = tiles, index = todo, resumable = spec$to_file)

  out <- if (spec$to_file && spec$assembly == "vrt") {
    write_vrt_output(output$folder, tiles, source$template, spec, plan, spec$colors, fn)
  } else if (to_files) {
    raster_from_tiles(source$template, output$folder, nrow(tiles), plan, kinds, spec$colors)
  } else {
    raster_from_values(source$template, result, plan, kinds, spec$colors)
  }
  if (spec$to_file && spec$assembly == "file") {
    out <- write_output(out, spec, plan, fn)
    unlink(output$folder, recursive = TRUE)
  }
  succeeded <- TRUE
  warn_unclassified(NULL, plan, fn, tally = tally)
  out
}

need_terra <- function(fn) {
  if (!requireNamespace("terra", quietly = TRUE)) {
    abort(sprintf("%s(): rasters need the terra package; install it with install.packages(\"terra\").", fn),
          "zembrik_error_dependency", package = "terra")
  }
}

# The folder of the tiles of a result to be written to `file`: beside it,
# hidden, so that a resume finds it again.
tile_folder <- function(file) file.path(dirname(file), paste0(".", basename(file), ".zembrik-tiles"))

# The raster's numbers of the cells of a tile, along its rows.
tile_cells <- function(tile, columns) {
  rows <- tile$row + seq_len(tile$nrows) - 1L
  cols <- tile$col + seq_len(tile$ncols) - 1L
  as.vector(outer(cols, (rows - 1L) * columns, `+`))
}

# The tiles through the block runner; a tile that failed where it ran is
# reported with its place in the raster.
run_tiles <- function(count, task_of, work, collect, fn, amount, tiles, index, resumable) {
  tryCatch(run_blocks(count, task_of, work, collect, fn, amount = amount, per_future = 1L),
           zembrik_error_worker = function(e) {
             # A tile's own failure says already which tile it was.
             if (inherits(e, "zembrik_error_tile")) stop(e)
             number <- index[e$block]
             tile <- tiles[number, ]
             abort(sprintf(paste("%s(): tile %d (rows %d to %d, columns %d to %d) failed where it ran: %s.",
                                 "If a worker died (out of memory, killed), run again with fewer workers;",
                                 "with a cluster plan, the workers need Zembrik installed in a library",
                                 "they can reach (see ?classify_map)%s"),
                           fn, number, tile$row, tile$row + tile$nrows - 1L, tile$col,
                           tile$col + tile$ncols - 1L, conditionMessage(e$parent),
                           if (resumable) paste(". The tiles done so far are kept: the same call with",
                                                "`resume = TRUE` classifies only the others.")
                           else "."),
                   "zembrik_error_worker", block = number, tile = tile, parent = e$parent)
           })
}
