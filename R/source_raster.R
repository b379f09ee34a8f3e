# The source of an image stack: every pixel is a series, every layer a
# date. A SpatRaster is the stack of one attribute, a SpatRasterDataset
# holds one SpatRaster per attribute, named by the attributes.
#
# What is classified is what terra returns for the caller's object: its
# scale and offset, its no-data flag and its window included. A stack held
# in files is read by whoever classifies a tile, straight from its files,
# with the object's settings applied to each file again (raster_reader());
# where that would not read the same values, the main process reads the
# tiles from the object itself and sends them.
#
# Layers may come in any order: they are read in the order of their dates.

source_raster <- function(x, plan, dates, fn) {
  layers <- raster_attributes(x, plan$attributes, fn)
  first <- layers[[1L]]
  layer_dates <- raster_layer_days(layers, dates, fn)
  rows <- terra::nrow(first)
  columns <- terra::ncol(first)
  reader <- raster_reader(layers)
  order_in <- layer_dates$order
  day <- layer_dates$day
  cut <- function(task, block_size) {
    tile <- task$tile
    if (is.null(reader)) {
      # A stack in memory: the main process reads the tile and sends it.
      values <- read_layers(layers, order_in, tile$row, tile$nrows, tile$col, tile$ncols)
      return(values_job(task, list(value_block(values, day)), list(kind = "pixel", cells = tile_cells(tile, columns),
                                                                   columns = columns)))
    }
    window_job(task, reader, order_in, day, columns)
  }
  new_source("raster", rows * columns, tasks = function(size) raster_tiles(rows, columns, size),
             task_rows = function(task) tile_cells(task$tile, columns), cut = cut,
             sample = function() raster_sample(layers),
             fields = list(layers = layers, template = first, rows = rows, columns = columns, day = day,
                           order = order_in, reader = reader, in_memory = is.null(reader),
                           describe = function(task) tile_description(task)))
}

# Tiles of a raster of `rows` x `columns` pixels, each of at most `size`
# pixels, as few as that allows: strips of whole rows where a row is
# smaller than a tile, else pieces of a row. Rows (or columns) are shared
# out evenly, so that tiles differ by a row at most and a run does not end
# on a small tile left over. Strips, not squares: GDAL reads and writes a
# GeoTIFF of strips (as terra and GDAL write them by default) a strip of
# rows at a time, so a square tile of a wide raster would read every strip
# it crosses whole, for the few columns it keeps. Each tile is a task of
# the driver: its number, and its first row, rows, first column, columns.
raster_tiles <- function(rows, columns, size) {
  size <- max(1, floor(size))
  if (columns <= size) {
    height <- floor(size / columns)
    rows_at <- even_parts(rows, ceiling(rows / height))
    cols_at <- list(start = 1L, length = as.integer(columns))
  } else {
    rows_at <- list(start = seq_len(rows), length = rep(1L, rows))
    cols_at <- even_parts(columns, ceiling(columns / size))
  }
  grid <- expand.grid(col = seq_along(cols_at$start), row = seq_along(rows_at$start))
  lapply(seq_len(nrow(grid)), function(i) {
    r <- grid$row[i]
    k <- grid$col[i]
    list(index = i, tile = list(row = rows_at$start[r], nrows = rows_at$length[r], col = cols_at$start[k],
                                ncols = cols_at$length[k]))
  })
}

# `total` split into `parts` runs of consecutive numbers whose lengths
# differ by one at most: their starts and lengths.
even_parts <- function(total, parts) {
  parts <- max(1, min(total, parts))
  length <- rep(total %/% parts, parts) + (seq_len(parts) <= total %% parts)
  list(start = as.integer(cumsum(c(1, length[-parts]))), length = as.integer(length))
}

# The raster's numbers of the cells of a tile, along its rows.
tile_cells <- function(tile, columns) {
  rows <- tile$row + seq_len(tile$nrows) - 1L
  cols <- tile$col + seq_len(tile$ncols) - 1L
  as.vector(outer(cols, (rows - 1L) * columns, `+`))
}

tile_description <- function(task) {
  tile <- task$tile
  sprintf("tile %d (rows %d to %d, columns %d to %d)", task$index, tile$row, tile$row + tile$nrows - 1L,
          tile$col, tile$col + tile$ncols - 1L)
}

# A job of a raster in files: the tile and where to read it. The worker
# opens the files itself (open_reader()).
window_job <- function(task, reader, order_in, day, columns) {
  structure(list(task = task, reader = reader, order_in = order_in, day = day, columns = columns),
            class = c("zembrik_job_window", "zembrik_job"))
}

#' @export
job_size.zembrik_job_window <- function(job) job$task$tile$nrows * job$task$tile$ncols

# A tile read from its files in strips of whole tile rows, each strip of at
# least 16 384 pixels (or a block), and classified block by block: each
# file is opened once for all of the tile's strips (one file per date means
# as many files as dates).
#' @export
read_job.zembrik_job_window <- function(job, block_size, visit) {
  tile <- job$task$tile
  opened <- lapply(job$reader, open_reader)
  for (layer in opened) terra::readStart(layer)
  on.exit(for (layer in opened) terra::readStop(layer), add = TRUE)
  strip <- max(1L, floor(max(16384, block_size) / tile$ncols))
  cells <- tile_cells(tile, job$columns)
  for (row in seq(tile$row, tile$row + tile$nrows - 1L, by = strip)) {
    nrows <- min(strip, tile$row + tile$nrows - row)
    values <- read_layers(opened, job$order_in, row, nrows, tile$col, tile$ncols, started = TRUE)
    first <- (row - tile$row) * tile$ncols
    read_job(values_job(job$task, list(value_block(values, job$day)),
                        list(kind = "pixel", cells = cells[first + seq_len(nrows * tile$ncols)], columns = job$columns)),
             block_size, function(block, at) visit(block, first + at))
  }
  invisible()
}

# One SpatRaster per attribute, in the order of `attributes`, all with one
# geometry and one number of layers.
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
    repeated <- unique(have[duplicated(have) & nzchar(have)])
    if (length(repeated) > 0L) {
      stop_arg(fn, "x", "a SpatRasterDataset whose rasters have distinct names",
               sprintf("one with %s more than once", paste0("\"", repeated, "\"", collapse = ", ")))
    }
    missing <- setdiff(attributes, have)
    if (length(missing) > 0L) {
      stop_arg(fn, "x", sprintf("a SpatRasterDataset with a SpatRaster named by each attribute (missing: %s)",
                                paste(missing, collapse = ", ")),
               sprintf("one of %s", if (all(!nzchar(have))) "unnamed rasters"
                                    else paste(sprintf("\"%s\"", have), collapse = ", ")))
    }
    layers <- lapply(attributes, function(a) x[[match(a, have)]])
  } else {
    stop_arg(fn, "x", "a SpatRaster or a SpatRasterDataset", describe_any(x))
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

# The day numbers of the layers in ascending order, and the order in which
# the layers are read to have them so. Dates come from `dates` when given,
# else from terra's time of the layers, else from layer names that are
# dates throughout (with a warning that says so).
raster_layer_days <- function(layers, dates, fn) {
  count <- terra::nlyr(layers[[1L]])
  arg <- "dates"
  what <- "the raster's layers"
  if (is.null(dates)) {
    arg <- "x"
    dates <- raster_dates(layers, fn)
    what <- attr(dates, "from")
    attr(dates, "from") <- NULL
  }
  day <- if (inherits(dates, c("Date", "POSIXt"))) date_days(dates)
         else if (is.numeric(dates) && !is.object(dates)) as.double(dates) else NULL
  if (is.null(day) || length(day) != count || anyNA(day) || any(!is.finite(day))) {
    return(list(day = stack_days(dates, count, fn, arg, what), order = seq_len(count)))
  }
  repeated <- unique(day[duplicated(day)])
  if (length(repeated) > 0L) {
    shown <- if (inherits(dates, c("Date", "POSIXt"))) format(day_to_date(repeated)) else format(repeated)
    if (arg == "x") {
      stop_arg(fn, "x", sprintf("a stack with one layer per date (dates from %s)", what),
               sprintf("one with several layers on %s", and_list(utils::head(shown, 3L))))
    }
    stop_arg(fn, "dates", "distinct, one date per layer of the raster",
             sprintf("with %s more than once", and_list(utils::head(shown, 3L))))
  }
  order_in <- order(day)
  list(day = stack_days(day[order_in], count, fn, arg, what), order = order_in)
}

# The dates of the layers, from terra's time of the first attribute (the
# others must have the same or none), or from the layer names. The
# attribute `from` says where they came from.
raster_dates <- function(layers, fn) {
  info <- terra::timeInfo(layers[[1L]])
  if (!isTRUE(info$time)) {
    from_names <- dates_from_names(names(layers[[1L]]))
    if (is.null(from_names)) {
      stop_arg(fn, "dates", paste("given, since the raster's layers have no time (see terra::time())",
                                  "and their names are not dates"), "NULL")
    }
    warn(sprintf(paste("%s(): the layers have no time (terra::time()); their dates were read from",
                       "their names (%s, ...)."), fn, names(layers[[1L]])[1L]),
         "zembrik_warning_read", dates = from_names)
    attr(from_names, "from") <- "the layer names"
    return(from_names)
  }
  if (!info$step %in% c("days", "seconds")) {
    stop_arg(fn, "dates", sprintf("given, since the raster's layers have times in %s, not dates", info$step),
             "NULL")
  }
  dates <- terra::time(layers[[1L]])
  for (a in names(layers)[-1L]) {
    other <- terra::time(layers[[a]])
    if (isTRUE(terra::timeInfo(layers[[a]])$time) && !identical(date_days(other), date_days(dates))) {
      stop_arg(fn, "x", "a SpatRasterDataset whose rasters have the same times",
               sprintf("one in which \"%s\" has other times than \"%s\"", a, names(layers)[1L]))
    }
  }
  attr(dates, "from") <- "the layers' times"
  dates
}

# Dates written in layer names as year, month and day (X2000.02.18, as
# terra names the layers of older files; 2000-02-18; 2000_02_18), when every
# name is one; NULL otherwise.
dates_from_names <- function(names) {
  form <- "^[A-Za-z_]*([12][0-9]{3})[._-]([01][0-9])[._-]([0-3][0-9])$"
  if (length(names) == 0L || !all(grepl(form, names))) return(NULL)
  text <- sub(form, "\\1-\\2-\\3", names)
  dates <- as.Date(text, format = "%Y-%m-%d")
  if (anyNA(dates) || !identical(format(dates), text)) return(NULL)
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

# Values of a window of each raster, as terra reads them, per attribute a
# double matrix of dates x pixels with the layers in `order_in`.
# With `started`, the rasters are open for reading already (readStart()),
# as a tile's reader keeps them across its strips.
read_layers <- function(layers, order_in, row, nrows, col, ncols, started = FALSE) {
  lapply(layers, function(layer) {
    if (!started) {
      terra::readStart(layer)
      on.exit(terra::readStop(layer))
    }
    v <- terra::readValues(layer, row = row, nrows = nrows, col = col, ncols = ncols, mat = TRUE)
    v <- t(v[, order_in, drop = FALSE])
    if (!is.double(v)) storage.mode(v) <- "double"
    v[is.nan(v)] <- NA
    v
  })
}

# What a worker needs to open each attribute's raster again from its
# files, as the caller's object reads: per attribute a list of its runs of
# layers from one file (path, bands, scale and offset of each layer, the
# file's no-data flag) and the window. NULL when some layer is held in
# memory, or when the rasters opened again would not read as the object
# does (a setting that cannot be applied again).
raster_reader <- function(layers) {
  reader <- lapply(layers, raster_layer_sources)
  if (any(vapply(reader, is.null, logical(1)))) return(NULL)
  # The files exist (raster_layer_sources() checked): opening them again is
  # expected to work, and a failure there is an error of its own.
  same <- all(vapply(names(layers), function(a) {
    reads_alike(open_reader(reader[[a]]), layers[[a]])
  }, logical(1)))
  if (!same) return(NULL)
  reader
}

raster_layer_sources <- function(layer) {
  files <- terra::sources(layer, bands = TRUE)
  if (nrow(files) != terra::nlyr(layer) || !all(nzchar(files$source)) ||
      !all(file.exists(files$source))) return(NULL)
  scales <- terra::scoff(layer)
  flags <- terra::NAflag(layer)
  # Runs of consecutive layers from one source, in the order of the layers.
  run <- cumsum(c(TRUE, files$sid[-1L] != files$sid[-nrow(files)]))
  runs <- lapply(split(seq_len(nrow(files)), run), function(at) {
    sid <- files$sid[at[1L]]
    list(source = normalizePath(files$source[at[1L]]), bands = files$bands[at],
         scoff = scales[at, , drop = FALSE],
         flag = if (length(flags) >= sid) flags[sid] else NaN)
  })
  list(runs = unname(runs), window = if (any(terra::window(layer))) as.vector(terra::ext(layer)) else NULL)
}

# A raster opened again from its reader. Files that share a no-data flag
# (one file per date, say) are opened in one call, much faster than one by
# one.
open_reader <- function(reader) {
  runs <- reader$runs
  flags <- vapply(runs, `[[`, numeric(1), "flag")
  if (length(runs) > 1L && (all(is.nan(flags)) || (!anyNA(flags) && all(flags == flags[1L])))) {
    r <- terra::rast(vapply(runs, `[[`, character(1), "source"))
    bands <- terra::sources(r, bands = TRUE)
    wanted <- unlist(lapply(seq_along(runs), function(k) {
      which(bands$sid == k)[match(runs[[k]]$bands, bands$bands[bands$sid == k])]
    }))
    r <- r[[wanted]]
    if (!is.nan(flags[1L])) terra::NAflag(r) <- flags[1L]
    scales <- do.call(rbind, lapply(runs, `[[`, "scoff"))
    if (any(scales[, 1L] != 1 | scales[, 2L] != 0)) terra::scoff(r) <- scales
  } else {
    r <- open_runs(runs)
  }
  if (!is.null(reader$window)) terra::window(r) <- terra::ext(reader$window)
  r
}

open_runs <- function(runs) {
  opened <- lapply(runs, function(run) {
    r <- terra::rast(run$source, lyrs = run$bands)
    if (!is.nan(run$flag)) terra::NAflag(r) <- run$flag
    if (any(run$scoff[, 1L] != 1 | run$scoff[, 2L] != 0)) terra::scoff(r) <- run$scoff
    r
  })
  if (length(opened) == 1L) opened[[1L]] else do.call(c, unname(opened))
}

# Whether a raster opened again reads as the caller's: the same geometry
# and the same values in rows spread over the raster.
reads_alike <- function(reopened, layer) {
  if (terra::nlyr(reopened) != terra::nlyr(layer) ||
      !terra::compareGeom(reopened, layer, crs = TRUE, ext = TRUE, rowcol = TRUE, res = TRUE,
                          stopOnError = FALSE)) return(FALSE)
  rows <- unique(round(seq(1, terra::nrow(layer), length.out = min(5L, terra::nrow(layer)))))
  for (row in rows) {
    if (!identical(read_layers(list(reopened), seq_len(terra::nlyr(layer)), row, 1L, 1L, terra::ncol(layer)),
                   read_layers(list(layer), seq_len(terra::nlyr(layer)), row, 1L, 1L, terra::ncol(layer)))) {
      return(FALSE)
    }
  }
  TRUE
}
