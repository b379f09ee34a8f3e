# Classification of image stacks: every pixel is a series. The stack is
# read in rounds of raster rows that fit in memory; a round is split into
# chunks of rows, one piece of work each, and the main process writes each
# round's classes and distances before it reads the next. A file-backed
# stack is read by whoever classifies a chunk, straight from its files, so
# that only file names and row numbers travel to the workers; a stack held
# in memory is read by the main process and each chunk's values travel to
# the one worker that classifies them.

classify_raster <- function(x, plan, dates, block_size, filename, overwrite, fn) {
  need_terra(fn)
  if (!is.character(filename) || length(filename) != 1L || is.na(filename)) {
    stop_arg(fn, "filename", "a single file name, or \"\" to keep the result in memory", describe(filename))
  }
  overwrite <- check_flag(overwrite, fn, "overwrite")
  layers <- raster_attributes(x, plan$attributes, fn)
  day <- stack_days(if (is.null(dates)) raster_dates(layers, fn) else dates, terra::nlyr(layers[[1L]]),
                    fn, if (is.null(dates)) "x" else "dates", "the raster's layers")
  template <- layers[[1L]]
  columns <- terra::ncol(template)
  warn_source_scale(list(sample = function() raster_sample(layers)), plan, fn)
  files <- raster_files(layers)

  rounds <- raster_rounds(template, length(layers))
  workers <- if (requireNamespace("future", quietly = TRUE)) future::nbrOfWorkers() else 1L
  chunks <- lapply(seq_len(rounds$n), function(i) {
    raster_chunks(rounds$row[i], rounds$nrows[i], columns, block_size, workers)
  })
  total_steps <- sum(vapply(chunks, function(round) sum(vapply(round, `[[`, numeric(1), "steps")),
                            numeric(1)))
  progress <- block_progress(total_steps, environment())
  work <- raster_chunk_work(plan, day, block_size, files, fn)

  out <- raster_output(template, plan)
  reading <- if (is.null(files)) layers else list()
  for (layer in reading) terra::readStart(layer)
  on.exit(for (layer in reading) terra::readStop(layer), add = TRUE)
  muffle_colour_table(terra::writeStart(out, filename, overwrite = overwrite, datatype = "FLT8S"))
  writing <- TRUE
  on.exit(if (writing) try(terra::writeStop(out), silent = TRUE), add = TRUE)

  tally <- list(reasons = integer(length(reason_levels)), series = 0L, degenerate = 0L)
  for (i in seq_len(rounds$n)) {
    round <- chunks[[i]]
    if (is.null(files)) {
      # The values of a chunk go to its worker; nothing else of the stack does.
      round <- lapply(round, function(chunk) {
        chunk$values <- lapply(layers, function(layer) {
          terra::readValues(layer, row = chunk$row, nrows = chunk$nrows, mat = TRUE)
        })
        chunk
      })
    }
    results <- vector("list", length(round))
    run_blocks(length(round), function(j) round[[j]], work, function(j, r) results[[j]] <<- r, fn,
               amount = function(j) round[[j]]$steps, progress = progress)
    class <- do.call(rbind, lapply(results, `[[`, "class"))
    distance <- do.call(rbind, lapply(results, `[[`, "distance"))
    storage.mode(class) <- "double"
    terra::writeValues(out, c(class, distance), rounds$row[i], rounds$nrows[i])
    for (r in results) {
      tally$reasons <- tally$reasons + r$tally$reasons
      tally$series <- tally$series + r$tally$series
      tally$degenerate <- tally$degenerate + r$tally$degenerate
    }
  }
  out <- terra::writeStop(out)
  writing <- FALSE
  names(out) <- raster_layer_names(plan)
  warn_unclassified(NULL, plan, fn, tally = tally)
  out
}

need_terra <- function(fn) {
  if (!requireNamespace("terra", quietly = TRUE)) {
    abort(sprintf("%s(): rasters need the terra package; install it with install.packages(\"terra\").", fn),
          "zembrik_error_dependency", package = "terra")
  }
}

# One SpatRaster per attribute, in the order of `attributes`, all with one
# geometry and one number of layers. A SpatRaster is the only attribute; a
# SpatRasterDataset names its rasters by their attributes.
raster_attributes <- function(x, attributes, fn) {
  if (inherits(x, "SpatRaster")) {
    if (length(attributes) != 1L) {
      stop_arg(fn, "x", sprintf(paste("a SpatRasterDataset with one SpatRaster per attribute (%s),",
                                      "since the patterns have %d attributes"),
                                paste(attributes, collapse = ", "), length(attributes)),
               "a SpatRaster (the dates of a single attribute)")
    }
    layers <- list(x)
  } else if (inherits(x, "SpatRasterDataset")) {
    have <- names(x)
    if (length(x) == 1L && length(attributes) == 1L && !nzchar(have)) have <- attributes
    missing <- setdiff(attributes, have)
    if (length(missing) > 0L) {
      stop_arg(fn, "x", sprintf("a SpatRasterDataset with a SpatRaster named by each attribute (missing: %s)",
                                paste(missing, collapse = ", ")),
               sprintf("one of %s", if (all(!nzchar(have))) "unnamed rasters"
                                    else paste(sprintf("\"%s\"", have), collapse = ", ")))
    }
    layers <- lapply(attributes, function(a) x[[match(a, have)]])
  } else {
    stop_arg(fn, "x", "a SpatRaster or a SpatRasterDataset", describe(x))
  }
  names(layers) <- attributes
  for (a in attributes[-1L]) {
    if (!terra::compareGeom(layers[[1L]], layers[[a]], crs = TRUE, ext = TRUE, rowcol = TRUE,
                            res = TRUE, stopOnError = FALSE)) {
      stop_arg(fn, "x", "a SpatRasterDataset whose rasters have one geometry (extent, rows, columns, CRS)",
               sprintf("one in which \"%s\" differs from \"%s\"", a, attributes[1L]))
    }
    if (terra::nlyr(layers[[a]]) != terra::nlyr(layers[[1L]])) {
      stop_arg(fn, "x", "a SpatRasterDataset whose rasters have one layer per date each",
               sprintf("one with %d layers in \"%s\" and %d in \"%s\"", terra::nlyr(layers[[a]]), a,
                       terra::nlyr(layers[[1L]]), attributes[1L]))
    }
  }
  layers
}

# The dates of the layers, from terra's time of the first attribute; the
# others must have the same or none.
raster_dates <- function(layers, fn) {
  info <- terra::timeInfo(layers[[1L]])
  if (!isTRUE(info$time)) {
    stop_arg(fn, "dates", "given, since the raster's layers have no time (see terra::time())", "NULL")
  }
  if (!info$step %in% c("days", "seconds")) {
    stop_arg(fn, "dates", sprintf("given, since the raster's layers have times in %s, not dates", info$step),
             "NULL")
  }
  dates <- terra::time(layers[[1L]])
  for (a in names(layers)[-1L]) {
    other <- terra::time(layers[[a]])
    if (isTRUE(terra::timeInfo(layers[[a]])$time) &&
        !identical(as.double(as.Date(other)), as.double(as.Date(dates)))) {
      stop_arg(fn, "x", "a SpatRasterDataset whose rasters have the same times",
               sprintf("one in which \"%s\" has other times than \"%s\"", a, names(layers)[1L]))
    }
  }
  dates
}

# Values of the first thousand pixels or so, for the scale check.
raster_sample <- function(layers) {
  columns <- terra::ncol(layers[[1L]])
  rows <- min(terra::nrow(layers[[1L]]), ceiling(1000 / columns))
  values <- lapply(layers, function(layer) {
    terra::readStart(layer)
    on.exit(terra::readStop(layer))
    as.vector(terra::readValues(layer, row = 1L, nrows = rows, mat = TRUE))
  })
  do.call(cbind, values)
}

# Where each attribute's layers come from: per attribute a table of file
# and band per layer, for a worker to open them again. NULL when some layer
# is held in memory, or when the raster opened again from its files would
# not read the same (a window, or a scale or NA flag set in this session).
raster_files <- function(layers) {
  files <- lapply(layers, function(layer) terra::sources(layer, bands = TRUE))
  if (!all(vapply(files, function(f) all(nzchar(f$source)), logical(1)))) return(NULL)
  reopened <- tryCatch(lapply(files, open_raster), error = function(e) NULL)
  if (is.null(reopened)) return(NULL)
  for (a in seq_along(layers)) {
    same <- terra::nlyr(reopened[[a]]) == terra::nlyr(layers[[a]]) &&
      terra::compareGeom(reopened[[a]], layers[[a]], crs = TRUE, ext = TRUE, rowcol = TRUE,
                         res = TRUE, stopOnError = FALSE) &&
      identical(first_row(reopened[[a]]), first_row(layers[[a]]))
    if (!same) return(NULL)
  }
  files
}

first_row <- function(layer) {
  terra::readStart(layer)
  on.exit(terra::readStop(layer))
  terra::readValues(layer, row = 1L, nrows = 1L)
}

# A raster from its table of files and bands, in the order of its layers.
open_raster <- function(files) {
  parts <- split(files$bands, factor(files$sid, levels = unique(files$sid)))
  sources <- files$source[match(names(parts), files$sid)]
  opened <- lapply(seq_along(parts), function(i) terra::rast(sources[i], lyrs = parts[[i]]))
  if (length(opened) == 1L) opened[[1L]] else do.call(c, opened)
}

# Rounds of rows that fit in memory, as terra reckons it: the read values,
# their transpose and the work on them are a few copies per attribute.
raster_rounds <- function(template, attributes) terra::blocks(template, n = 4L * attributes)

# Rows `first` to `first + count - 1` split into chunks: each of about a
# few thousand pixels, so that reading it and the work around it are small
# beside classifying it, but at least one chunk per worker. `steps` is the
# number of blocks of `block_size` pixels, the chunk's share of progress.
raster_chunks <- function(first, count, columns, block_size, workers) {
  by_size <- max(1, ceiling(64 * block_size / columns))
  by_workers <- ceiling(count / max(1, min(workers, count)))
  size <- min(by_size, by_workers)
  starts <- seq(first, first + count - 1L, by = size)
  lapply(starts, function(row) {
    nrows <- min(size, first + count - row)
    list(row = row, nrows = nrows, columns = columns, steps = ceiling(nrows * columns / block_size))
  })
}

# Defined here rather than in classify_raster(), whose frame holds the
# stack's values: a function sent to a worker takes its environment along.
chunk_steps <- function(chunk) chunk$steps

# The work on one chunk, made in a frame that holds only what every chunk
# needs: a future sends this function's environment to its worker.
raster_chunk_work <- function(plan, day, block_size, files, fn) {
  force(plan)
  force(day)
  force(block_size)
  force(files)
  force(fn)
  function(chunk) {
    values <- if (is.null(files)) chunk$values else read_raster_rows(files, chunk$row, chunk$nrows)
    classify_cells(values, day, plan, block_size, fn, first = (chunk$row - 1) * chunk$columns + 1)
  }
}

read_raster_rows <- function(files, row, nrows) {
  lapply(files, function(f) {
    layer <- open_raster(f)
    terra::readStart(layer)
    on.exit(terra::readStop(layer))
    terra::readValues(layer, row = row, nrows = nrows, mat = TRUE)
  })
}

# Classifies the pixels of a chunk, given per attribute as a matrix of
# pixels x dates (as terra reads them), in blocks of `block_size` pixels;
# `first` is the number of the chunk's first pixel, for errors.
classify_cells <- function(values, day, plan, block_size, fn, first = 1) {
  by_attribute <- lapply(values, function(v) {
    v <- t(v)
    storage.mode(v) <- "double"
    v
  })
  count <- ncol(by_attribute[[1L]])
  intervals <- length(plan$breaks) - 1L
  out <- list(class = matrix(NA_integer_, count, intervals),
              distance = matrix(NA_real_, count, intervals),
              reason = matrix(NA_integer_, count, intervals), degenerate = integer(0))
  for (cells in split_blocks(count, block_size)) {
    task <- list(values = lapply(by_attribute, function(v) v[, cells, drop = FALSE]), day = day,
                 labels = paste("pixel", format(first + cells - 1, scientific = FALSE)))
    check_task_values(task, plan, fn)
    r <- classify_values(task$values, day, plan)
    out$class[cells, ] <- r$class
    out$distance[cells, ] <- r$distance
    out$reason[cells, ] <- r$reason
    out$degenerate <- c(out$degenerate, cells[r$degenerate])
  }
  list(class = out$class, distance = out$distance, tally = tally_unclassified(out))
}

# The output's layers, empty: first a class layer per interval, categorical
# with the classes as its levels, then a distance layer per interval. A
# class layer's levels are named by the layer, as terra names them when it
# reads the categories back from a file.
raster_output <- function(template, plan) {
  intervals <- length(plan$breaks) - 1L
  out <- terra::rast(template, nlyrs = 2L * intervals)
  layer_names <- raster_layer_names(plan)
  levels(out) <- c(lapply(layer_names[seq_len(intervals)], function(name) {
    levels <- data.frame(value = seq_along(plan$classes), class = plan$classes)
    names(levels)[2L] <- name
    levels
  }), rep(list(NULL), intervals))
  names(out) <- layer_names
  out
}

raster_layer_names <- function(plan) {
  starts <- format(day_to_date(plan$breaks[-length(plan$breaks)]))
  c(paste0("class_", starts), paste0("distance_", starts))
}

# terra asks for bytes to write a categorical layer's colour table to a
# file, although the layers have none and the file keeps its doubles.
muffle_colour_table <- function(expr) {
  withCallingHandlers(expr, warning = function(w) {
    if (grepl("to write the color-table", conditionMessage(w), fixed = TRUE)) invokeRestart("muffleWarning")
  })
}
