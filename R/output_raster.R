# The result of classifying a raster: per interval a class layer
# (categorical, with one colour table for every class layer), a distance
# layer and, where asked for, support and margin layers (the rule's
# confidence in the class) and a reason layer (categorical: why the
# interval was left unclassified), each layer's time the interval's start.
#
# Files are written as terra writes them: `datatype`, `gdal` and `wopt`
# passed through; class and reason codes in the smallest integer type,
# distances in the float type asked for, support and margin in single
# precision. A GeoTIFF holds one data type for all its bands, so one file
# name for several kinds holds the class layers, each other kind going to
# a file of its own beside it (crops.tif, crops_distance.tif, ...). A
# file is written under a temporary name beside it (beside the target of
# a link) and moved into place when complete, so that a failed run leaves
# the old file as it was, or none.

raster_kinds <- c("class", "distance", "reason", "support", "margin")

# The kinds whose layers are codes with categories.
category_kinds <- c("class", "reason")

# The output's settings for the classes of a plan, checked before any
# work: the files (one per kind, or a VRT for all), their drivers and
# data types, GDAL options, the colours of the classes.
raster_output_spec <- function(output, plan, fn) {
  output <- validate_map_output(output, fn, "output")
  kinds <- output_kinds(output$layers, fn)
  wopt <- output$wopt
  datatype <- output$datatype %||% wopt$datatype %||% "FLT8S"
  gdal <- c(wopt$gdal, output$gdal)
  class_type <- if (length(plan$classes) <= 254L) "INT1U" else "INT2U"
  datatypes <- list(class = class_type, distance = datatype, support = "FLT4S", margin = "FLT4S",
                    reason = "INT1U")[kinds]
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
  } else if (length(files) == 1L && is.null(names(files))) {
    files <- kind_files(files, kinds)
  }
  writes <- lapply(seq_along(files), function(i) {
    file <- files[[i]]
    held <- if (is.null(names(files))) kinds else names(files)[i]
    list(file = file, target = link_target(file, fn), kinds = held,
         driver = if (assembly == "vrt") "VRT" else output_driver(file, wopt$filetype, fn),
         datatype = file_datatype(unlist(datatypes[held])))
  })
  for (w in writes) {
    if (output_exists(w$file) && !output$overwrite) {
      link <- if (is_link(w$file)) sprintf(" (a link to %s)", Sys.readlink(w$file)) else ""
      abort(sprintf("%s(): the file %s exists%s; give `overwrite = TRUE` to replace it.", fn, w$file, link),
            "zembrik_error_output", filename = w$file)
    }
  }
  list(to_file = length(files) > 0L, assembly = assembly, writes = writes, kinds = kinds, datatypes = datatypes,
       gdal = gdal %||% character(0), extra = wopt[setdiff(names(wopt), c("datatype", "gdal", "filetype"))],
       colors = class_colors(output$colors, plan$classes, fn), resume = output$resume)
}

# One file name for several kinds of layers: the class layers in it, each
# other kind in a file beside it named by the kind (crops.tif,
# crops_distance.tif, crops_reason.tif).
kind_files <- function(file, kinds) {
  extension <- tools::file_ext(file)
  beside <- file.path(dirname(file), paste0(file_stem(file), "_", kinds,
                                            if (nzchar(extension)) paste0(".", extension)))
  stats::setNames(ifelse(kinds == "class", file, beside), kinds)
}

# The one data type of a file that holds layers of these types: the
# widest.
file_datatype <- function(types) {
  order <- c("INT1U", "INT2U", "FLT4S", "FLT8S")
  order[max(match(types, order))]
}

# Whether something is at `file`: a file or folder, or a link, even one
# whose target is missing (file.exists() follows links).
output_exists <- function(file) {
  file.exists(file) || is_link(file)
}

is_link <- function(file) {
  to <- Sys.readlink(file)
  !is.na(to) && nzchar(to)
}

# Where a file is written: at `file`, or where the link at `file` points
# (through links of links), so that the link stays and the file it points
# to gets the new content. The target's folder must exist.
link_target <- function(file, fn) {
  target <- file
  steps <- 0L
  while (is_link(target)) {
    steps <- steps + 1L
    if (steps > 40L) {
      stop_arg(fn, "filename", "a file, or a link that leads to one", sprintf("\"%s\" (a loop of links)", file),
               class = "zembrik_error_output", filename = file)
    }
    to <- Sys.readlink(target)
    target <- if (grepl("^(/|[A-Za-z]:[/\\\\]|\\\\\\\\)", to)) to else file.path(dirname(target), to)
  }
  if (identical(target, file)) return(file)
  if (!dir.exists(dirname(target))) {
    stop_arg(fn, "filename", "a file, or a link to a file in an existing folder",
             sprintf("\"%s\" (a link to %s, whose folder does not exist)", file, target),
             class = "zembrik_error_output", filename = file)
  }
  file.path(normalizePath(dirname(target)), basename(target))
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
    return(memory_sink("raster", source, plan, kinds = spec$kinds, function(collector) {
      raster_from_values(source$template, collector$value(), plan, spec$kinds, spec$colors)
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

# The labels and colours (a matrix of red, green, blue and alpha, a column
# per code) of the codes of a kind of layer; NULL for a kind of numbers.
category_table <- function(kind, plan, colors) {
  labels <- switch(kind, class = plan$classes, reason = reason_levels, NULL)
  if (is.null(labels)) return(NULL)
  palette <- if (kind == "class") colors else grDevices::gray.colors(length(labels), 0.3, 0.8)
  list(labels = labels, rgb = grDevices::col2rgb(palette, alpha = TRUE))
}

# Names, categories with their colours, colour tables and times of the
# output's layers (kinds in order, an interval per layer within each).
dress_output <- function(out, plan, kinds, colors) {
  intervals <- length(plan$breaks) - 1L
  layer_names <- raster_layer_names(plan, kinds)
  kind_of <- rep(kinds, each = intervals)
  names(out) <- layer_names
  categories <- lapply(seq_along(layer_names), function(i) {
    codes <- category_table(kind_of[i], plan, colors)
    if (is.null(codes)) return(NULL)
    rgb <- codes$rgb
    table <- data.frame(value = seq_along(codes$labels), label = codes$labels, red = rgb[1L, ],
                        green = rgb[2L, ], blue = rgb[3L, ], alpha = rgb[4L, ])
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

# Writes the output to its files, each under a temporary name beside its
# target first, and returns it read from them.
#
# A file of codes (class or reason layers) is one that GIS tools colour:
# its colour table in the file where the format holds it (terra writes the
# first layer's; a GeoTIFF of several bands holds none, GDAL refusing one
# on a band of a multi-sample TIFF), the categories with their colours in
# the .aux.xml beside a GeoTIFF, and a QGIS style beside it (crops.qml
# for crops.tif), which QGIS takes as the layer's style: without it QGIS
# shows three bands or more as the red, green and blue of one picture. A
# file of numbers of one kind gets a style too, its first band in greys.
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
    codes <- all(w$kinds %in% category_kinds)
    if (codes && !w$driver %in% category_drivers) {
      warn(sprintf(paste("%s(): %s files keep neither class names nor colour tables: the class layers",
                         "of %s hold the numbers of the classes (%s)."), fn, w$driver, basename(w$file),
                   paste(sprintf("%d = %s", seq_along(plan$classes), plan$classes), collapse = ", ")),
           "zembrik_warning_output", filename = w$file)
    }
    partial <- file.path(dirname(w$target), paste0(".", basename(w$target), ".part-", Sys.getpid(), ".",
                                                   tools::file_ext(w$target)))
    partials <- c(partials, partial)
    layers <- out[[which(kind_of %in% w$kinds)]]
    single <- terra::nlyr(layers) == 1L
    # The colours go with the categories, as their red, green, blue and
    # alpha, and as a colour table only in a file of codes of one band:
    # terra would turn a file of floats with a colour table into bytes, and
    # fails on a colour table for a GeoTIFF of several bands.
    for (i in which(!vapply(terra::coltab(layers), is.null, logical(1)))) {
      terra::coltab(layers, layer = i) <- NULL
    }
    if (codes && single) {
      rgb <- category_table(w$kinds, plan, spec$colors)$rgb
      terra::coltab(layers, layer = 1L) <- data.frame(
        value = seq_len(ncol(rgb)), col = grDevices::rgb(rgb[1L, ], rgb[2L, ], rgb[3L, ], rgb[4L, ],
                                                         maxColorValue = 255))
    }
    gdal <- spec$gdal
    # Three or four bands of bytes are red, green, blue (and alpha) to
    # GDAL unless told otherwise.
    if (codes && !single && w$driver == "GTiff" && !any(startsWith(toupper(gdal), "PHOTOMETRIC="))) {
      gdal <- c(gdal, "PHOTOMETRIC=MINISBLACK")
    }
    # Blocks of about a million values, whatever the memory, so that the
    # main process's peak does not grow with the raster.
    extra <- spec$extra
    if (is.null(extra$steps)) {
      extra$steps <- max(1, ceiling(terra::ncell(layers) * terra::nlyr(layers) / 2^20))
    }
    args <- c(list(layers, partial, overwrite = TRUE, filetype = w$driver, datatype = w$datatype,
                   gdal = gdal), extra)
    tryCatch({
      muffle_colour_table(do.call(terra::writeRaster, args))
      # Beside the file as its other sidecars, moved into place with them.
      style <- file.path(dirname(partial), paste0(file_stem(partial), ".qml"))
      if (codes) {
        write_qml(style, w$kinds, plan, spec$colors)
      } else if (length(w$kinds) == 1L) {
        write_number_qml(style, w$kinds, partial)
      }
    }, error = function(e) {
      abort(sprintf("%s(): the result could not be written to %s: %s", fn, w$file, conditionMessage(e)),
            "zembrik_error_output", filename = w$file, parent = e)
    })
    written <- c(written, partial)
  }
  # Every file is complete: move them into place.
  for (i in seq_along(written)) {
    w <- spec$writes[[i]]
    final <- w$target
    unlink(c(paste0(final, c(".aux.xml", ".aux.json")), qml_file(final)))
    beside <- sidecars(written[i])
    placed <- file.path(dirname(final), paste0(file_stem(final),
                                               substring(basename(beside), nchar(file_stem(written[i])) + 1L)))
    unlink(placed)
    file.rename(beside, placed)
    if (!file.rename(written[i], final)) {
      abort(sprintf("%s(): the result could not be moved into place at %s.", fn, final),
            "zembrik_error_output", filename = final)
    }
    place_link_qml(w, fn)
  }
  back <- lapply(spec$writes, function(w) terra::rast(w$file))
  back <- if (length(back) == 1L) back[[1L]] else do.call(c, unname(back))
  dress_output(back, plan, spec$kinds, spec$colors)
}

# The QGIS style of a file: beside it, of its name with the extension .qml.
qml_file <- function(file) file.path(dirname(file), paste0(file_stem(file), ".qml"))

# QGIS looks for the style beside the name that it opens, and does not
# follow a link to its target: a file written through a link gets a copy
# of the style beside the link too.
place_link_qml <- function(w, fn) {
  own <- qml_file(w$target)
  at_link <- qml_file(w$file)
  if (identical(own, at_link) || !file.exists(own)) return(invisible())
  partial <- file.path(dirname(at_link), paste0(".", basename(at_link), ".part-", Sys.getpid()))
  if (!file.copy(own, partial, overwrite = TRUE) || !file.rename(partial, at_link)) {
    unlink(partial)
    warn(sprintf("%s(): the QGIS style %s could not be written beside the link %s.", fn, at_link, w$file),
         "zembrik_warning_output", filename = w$file)
  }
  invisible()
}

# A QGIS style for a file of numbers of one kind: its first band in greys,
# black to white over 0 to 1 for support and margin, over the band's range
# for distances.
write_number_qml <- function(file, kind, raster_file) {
  range <- c(0, 1)
  if (kind == "distance") {
    band <- terra::rast(raster_file)[[1L]]
    range <- unlist(terra::global(band, "range", na.rm = TRUE), use.names = FALSE)
    if (!all(is.finite(range))) range <- c(0, 1)
  }
  writeLines(c("<!DOCTYPE qgis PUBLIC 'http://mrcc.com/qgis.dtd' 'SYSTEM'>",
               "<qgis version=\"3.22.0\" styleCategories=\"Symbology\">",
               "  <pipe>",
               paste("    <rasterrenderer type=\"singlebandgray\" grayBand=\"1\" gradient=\"BlackToWhite\"",
                     "opacity=\"1\" alphaBand=\"-1\">"),
               "      <rasterTransparency/>",
               "      <minMaxOrigin><limits>None</limits><extent>WholeRaster</extent></minMaxOrigin>",
               "      <contrastEnhancement>",
               sprintf("        <minValue>%.17g</minValue>", range[1L]),
               sprintf("        <maxValue>%.17g</maxValue>", range[2L]),
               "        <algorithm>StretchToMinimumMaximum</algorithm>",
               "      </contrastEnhancement>",
               "    </rasterrenderer>",
               "  </pipe>",
               "</qgis>"), file)
}

# A QGIS style (.qml) for a file whose bands are codes of a kind of layer:
# a paletted renderer of its first band, each code in its colour with its
# name.
write_qml <- function(file, kinds, plan, colors) {
  codes <- category_table(kinds[1L], plan, colors)
  rgb <- codes$rgb
  entries <- sprintf("        <paletteEntry value=\"%d\" color=\"%s\" alpha=\"%d\" label=\"%s\"/>",
                     seq_along(codes$labels), tolower(grDevices::rgb(rgb[1L, ], rgb[2L, ], rgb[3L, ],
                                                                     maxColorValue = 255)),
                     rgb[4L, ], xml_escape(codes$labels))
  writeLines(c("<!DOCTYPE qgis PUBLIC 'http://mrcc.com/qgis.dtd' 'SYSTEM'>",
               "<qgis version=\"3.22.0\" styleCategories=\"Symbology\">",
               "  <pipe>",
               "    <rasterrenderer type=\"paletted\" band=\"1\" opacity=\"1\" alphaBand=\"-1\" nodataColor=\"\">",
               "      <rasterTransparency/>",
               "      <colorPalette>", entries, "      </colorPalette>",
               "    </rasterrenderer>",
               "  </pipe>",
               "</qgis>"), file)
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
