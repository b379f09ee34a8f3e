# The result of classifying a raster: per interval a class layer
# (categorical, with one colour table for every class layer), a distance
# layer and, where asked for, a reason layer (categorical: why the interval
# was left unclassified), each layer's time the interval's start.
#
# Files are written as terra writes them: `datatype`, `gdal` and `wopt`
# passed through; class and reason codes in the smallest integer type,
# distances in the float type asked for. A file is written under a
# temporary name beside it and moved into place when complete, so that a
# failed run leaves the old file as it was, or none.

raster_kinds <- c("class", "distance", "reason")

# The output's settings for the classes of a plan, checked before any
# work: the files (one for all layers, or one per kind), their drivers and
# data types, GDAL options, the colours of the classes.
raster_output_spec <- function(output, plan, fn) {
  output <- validate_map_output(output, fn, "output")
  kinds <- output_kinds(output$layers, fn)
  wopt <- output$wopt
  datatype <- output$datatype %||% wopt$datatype %||% "FLT8S"
  gdal <- c(wopt$gdal, output$gdal)
  class_type <- if (length(plan$classes) <= 254L) "INT1U" else "INT2U"
  datatypes <- list(class = class_type, distance = datatype, reason = "INT1U")[kinds]
  files <- output_files(output$filename, kinds, fn)
  assembly <- output$assembly
  if (assembly == "vrt") {
    if (length(files) == 0L) stop_arg(fn, "filename", "a file to write with `assembly = \"vrt\"`", "\"\"")
    if (!all(tolower(tools::file_ext(files)) == "vrt")) {
      stop_arg(fn, "filename", "files ending in .vrt with `assembly = \"vrt\"`", describe(output$filename),
               class = "zembrik_error_output", filename = files[1L])
    }
    if (!is.null(wopt$filetype) && !identical(wopt$filetype, "VRT")) {
      stop_arg(fn, "wopt", "a list without a `filetype` other than \"VRT\" with `assembly = \"vrt\"`",
               describe(wopt$filetype))
    }
  }
  writes <- lapply(seq_along(files), function(i) {
    file <- files[[i]]
    held <- if (is.null(names(files))) kinds else names(files)[i]
    types <- unlist(datatypes[held])
    list(file = file, kinds = held,
         driver = if (assembly == "vrt") "VRT" else output_driver(file, wopt$filetype, fn),
         datatype = if ("distance" %in% held) datatype else if ("INT2U" %in% types) "INT2U" else "INT1U")
  })
  for (w in writes) {
    if (file.exists(w$file) && !output$overwrite) {
      abort(sprintf("%s(): the file %s exists; give `overwrite = TRUE` to replace it.", fn, w$file),
            "zembrik_error_output", filename = w$file)
    }
  }
  list(to_file = length(files) > 0L, assembly = assembly, writes = writes, kinds = kinds, datatypes = datatypes,
       gdal = gdal %||% character(0), extra = wopt[setdiff(names(wopt), c("datatype", "gdal", "filetype"))],
       colors = class_colors(output$colors, plan$classes, fn), resume = output$resume)
}

# The sink of a raster: in memory where the stack is held in memory and
# no file is asked for (the tiles' results come back to the main process);
# otherwise in the tiles' files that the workers write (see
# output_tiles.R), assembled into the files asked for, or into a virtual
# raster over temporary files.
sink_raster <- function(source, plan, output, fn) {
  need_terra(fn)
  spec <- raster_output_spec(output, plan, fn)
  if (!spec$to_file && source$in_memory) {
    return(memory_sink("raster", source, plan, kinds = spec$kinds, function(result) {
      raster_from_values(source$template, result, plan, spec$kinds, spec$colors)
    }))
  }
  tile_sink(source, plan, spec, fn)
}

# "" for none; one file for every layer; or files named by kind.
output_files <- function(filename, kinds, fn) {
  must <- paste("a file name, \"\" to keep the result in memory, or file names named by kind",
                "(c(class = ..., distance = ...))")
  if (!is.character(filename) || length(filename) == 0L || anyNA(filename)) {
    stop_arg(fn, "filename", must, describe(filename))
  }
  if (length(filename) == 1L && is.null(names(filename))) {
    if (!nzchar(filename)) return(character(0))
    files <- filename
  } else {
    if (is.null(names(filename)) || !setequal(names(filename), kinds) || anyDuplicated(names(filename))) {
      stop_arg(fn, "filename", sprintf("%s, one for each kind of layer (%s)", must, paste(kinds, collapse = ", ")),
               describe(filename))
    }
    files <- filename[kinds[kinds %in% names(filename)]]
  }
  if (any(!nzchar(files)) || anyDuplicated(files)) stop_arg(fn, "filename", must, describe(filename))
  for (file in files) {
    if (!dir.exists(dirname(file))) {
      stop_arg(fn, "filename", "a file in an existing folder",
               sprintf("\"%s\" (no folder %s)", file, dirname(file)), class = "zembrik_error_output",
               filename = file)
    }
  }
  vapply(files, function(f) file.path(normalizePath(dirname(f)), basename(f)), character(1),
         USE.NAMES = !is.null(names(files)))
}

# GDAL drivers by file extension, for the formats that hold many layers.
output_drivers <- c(tif = "GTiff", tiff = "GTiff", img = "HFA", nc = "netCDF", kea = "KEA",
                    envi = "ENVI", grd = "RRASTER", gpkg = "GPKG", sdat = "SAGA")
# Formats that keep the class names and colours (GeoTIFF in its .aux.xml).
category_drivers <- c("GTiff", "HFA", "KEA")

output_driver <- function(file, filetype, fn) {
  if (!is.null(filetype)) {
    drivers <- terra::gdal(drivers = TRUE)
    if (!filetype %in% drivers$name[grepl("write", drivers$can)]) {
      stop_arg(fn, "wopt", "a list whose `filetype` names a GDAL driver that writes rasters",
               describe(filetype), class = "zembrik_error_output", filename = file)
    }
    return(filetype)
  }
  extension <- tolower(tools::file_ext(file))
  driver <- output_drivers[extension]
  if (identical(extension, "vrt")) {
    stop_arg(fn, "filename", "a file of a raster format; a virtual raster over the tiles needs `assembly = \"vrt\"`",
             sprintf("\"%s\"", basename(file)), class = "zembrik_error_output", filename = file)
  }
  if (is.na(driver)) {
    stop_arg(fn, "filename", sprintf(paste("a file with an extension of a raster format (%s), or the",
                                           "format given as `wopt = list(filetype = ...)`"),
                                     paste0(".", names(output_drivers), collapse = ", ")),
             sprintf("\"%s\"", basename(file)), class = "zembrik_error_output", filename = file)
  }
  unname(driver)
}

raster_layer_names <- function(plan, kinds = c("class", "distance")) {
  starts <- format(day_to_date(plan$breaks[-length(plan$breaks)]))
  unlist(lapply(kinds, function(kind) paste0(kind, "_", starts)), use.names = FALSE)
}

# Names, categories with their colours, colour tables and times of the
# output's layers (kinds in order, an interval per layer within each).
dress_output <- function(out, plan, kinds, colors) {
  intervals <- length(plan$breaks) - 1L
  layer_names <- raster_layer_names(plan, kinds)
  kind_of <- rep(kinds, each = intervals)
  names(out) <- layer_names
  categories <- lapply(seq_along(layer_names), function(i) {
    labels <- switch(kind_of[i], class = plan$classes, reason = reason_levels, NULL)
    if (is.null(labels)) return(NULL)
    rgb <- grDevices::col2rgb(if (kind_of[i] == "class") colors
                              else grDevices::gray.colors(length(labels), 0.3, 0.8), alpha = TRUE)
    table <- data.frame(value = seq_along(labels), label = labels, red = rgb[1L, ], green = rgb[2L, ],
                        blue = rgb[3L, ], alpha = rgb[4L, ])
    names(table)[2L] <- layer_names[i]
    table
  })
  levels(out) <- categories
  for (i in which(kind_of == "class")) {
    terra::coltab(out, layer = i) <- data.frame(value = seq_along(plan$classes), col = unname(colors))
  }
  terra::time(out) <- rep(day_to_date(plan$breaks[-length(plan$breaks)]), length(kinds))
  out
}

# The in-memory output of a classification held as matrices of pixels x
# intervals.
raster_from_values <- function(template, result, plan, kinds, colors) {
  intervals <- length(plan$breaks) - 1L
  out <- terra::rast(template, nlyrs = length(kinds) * intervals)
  values <- do.call(cbind, lapply(kinds, function(kind) {
    v <- result[[kind]]
    storage.mode(v) <- "double"
    v
  }))
  terra::values(out) <- values
  dress_output(out, plan, kinds, colors)
}

# The output assembled from the tiles' files: a virtual raster over the
# tiles of each kind.
raster_from_tiles <- function(template, folder, count, plan, kinds, colors) {
  parts <- lapply(kinds, function(kind) {
    files <- tile_file(folder, seq_len(count), kind)
    terra::vrt(files, filename = file.path(folder, paste0(kind, ".vrt")), overwrite = TRUE)
  })
  out <- if (length(parts) == 1L) parts[[1L]] else do.call(c, parts)
  terra::ext(out) <- terra::ext(template)
  terra::crs(out) <- terra::crs(template)
  dress_output(out, plan, kinds, colors)
}

# Writes the output to its files, each under a temporary name first, and
# returns it read from them.
write_output <- function(out, spec, plan, fn) {
  intervals <- length(plan$breaks) - 1L
  kind_of <- rep(spec$kinds, each = intervals)
  written <- character(0)
  partials <- character(0)
  on.exit(unlink(c(partials, unlist(lapply(partials, sidecars)))), add = TRUE)
  # GDAL keeps the blocks it read and wrote in a cache of 5% of the memory
  # by default: the peak would follow the raster up to that size. 64 MB is
  # as fast here.
  cache <- terra::gdalCache()
  if (is.numeric(cache) && length(cache) == 1L && !is.na(cache) && cache > 64) {
    terra::gdalCache(64)
    on.exit(terra::gdalCache(cache), add = TRUE)
  }
  for (w in spec$writes) {
    if (!w$driver %in% category_drivers) {
      warn(sprintf(paste("%s(): %s files keep neither class names nor colour tables: the class layers",
                         "of %s hold the numbers of the classes (%s)."), fn, w$driver, basename(w$file),
                   paste(sprintf("%d = %s", seq_along(plan$classes), plan$classes), collapse = ", ")),
           "zembrik_warning_output", filename = w$file)
    }
    partial <- file.path(dirname(w$file), paste0(".", basename(w$file), ".part-", Sys.getpid(), ".",
                                                 tools::file_ext(w$file)))
    partials <- c(partials, partial)
    layers <- out[[which(kind_of %in% w$kinds)]]
    # The colours go with the categories, as their red, green, blue and
    # alpha: terra would turn a file of floats with a colour table into
    # bytes, and a GeoTIFF keeps a colour table for its first band only.
    for (i in which(!vapply(terra::coltab(layers), is.null, logical(1)))) {
      terra::coltab(layers, layer = i) <- NULL
    }
    # Blocks of about a million values, whatever the memory, so that the
    # main process's peak does not grow with the raster.
    extra <- spec$extra
    if (is.null(extra$steps)) {
      extra$steps <- max(1, ceiling(terra::ncell(layers) * terra::nlyr(layers) / 2^20))
    }
    args <- c(list(layers, partial, overwrite = TRUE, filetype = w$driver, datatype = w$datatype,
                   gdal = spec$gdal), extra)
    tryCatch(muffle_colour_table(do.call(terra::writeRaster, args)), error = function(e) {
      abort(sprintf("%s(): the result could not be written to %s: %s", fn, w$file, conditionMessage(e)),
            "zembrik_error_output", filename = w$file, parent = e)
    })
    written <- c(written, partial)
  }
  # Every file is complete: move them into place.
  finals <- vapply(spec$writes, `[[`, character(1), "file")
  for (i in seq_along(written)) {
    unlink(paste0(finals[i], c(".aux.xml", ".aux.json")))
    beside <- sidecars(written[i])
    placed <- file.path(dirname(finals[i]), paste0(file_stem(finals[i]),
                                                   substring(basename(beside), nchar(file_stem(written[i])) + 1L)))
    unlink(placed)
    file.rename(beside, placed)
    if (!file.rename(written[i], finals[i])) {
      abort(sprintf("%s(): the result could not be moved into place at %s.", fn, finals[i]),
            "zembrik_error_output", filename = finals[i])
    }
  }
  back <- lapply(finals, terra::rast)
  back <- if (length(back) == 1L) back[[1L]] else do.call(c, unname(back))
  dress_output(back, plan, spec$kinds, spec$colors)
}

# The files that GDAL and terra wrote beside a raster file (categories,
# colours and statistics, layer times, headers): those whose names begin
# with its name without the extension, and a dot. The temporary names are
# unique, so these belong to the file.
sidecars <- function(file) {
  stem <- file_stem(file)
  beside <- list.files(dirname(file), all.files = TRUE, no.. = TRUE)
  beside <- beside[startsWith(beside, paste0(stem, ".")) & beside != basename(file)]
  file.path(dirname(file), beside)
}

file_stem <- function(file) sub("\\.[^.]*$", "", basename(file))

# terra asks for bytes to write a categorical layer's colour table to a
# file of another type; the colours are kept with the categories.
muffle_colour_table <- function(expr) {
  withCallingHandlers(expr, warning = function(w) {
    if (grepl("color-table", conditionMessage(w), fixed = TRUE)) invokeRestart("muffleWarning")
  })
}
