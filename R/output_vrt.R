# The result assembled as GDAL virtual rasters (VRT) over the tiles' files,
# instead of files written from them: the main process writes a few
# kilobytes of XML, whatever the raster's size.
#
# A VRT only references the tile files; they go into a folder beside it,
# named by its file and a token of the run (`map_tiles_1a2b3c/` beside
# `map.vrt`), and each VRT refers to it by a path relative to itself, so
# that the two move together. The token makes a run's folder its own: a run
# that replaces a VRT puts its tiles beside the old ones, moves the new VRT
# into place in one rename, and only then removes the folder of the old
# one. Until then the old VRT reads its own tiles, unchanged.
#
# What terra keeps of a GeoTIFF is written into the VRT: each band's name,
# type and no-data value, the class and reason categories as a raster
# attribute table with their colours (as terra writes them to a GeoTIFF's
# .aux.xml), a GDAL colour table on class bands, and the layers' times in
# the `.aux.json` beside the VRT, where terra reads them.

# GDAL's names of terra's data types.
vrt_data_types <- c(INT1U = "Byte", INT2U = "UInt16", FLT4S = "Float32", FLT8S = "Float64")

# The folder of the tiles of a VRT, for a run's token.
vrt_tile_folder <- function(file, token) {
  file.path(dirname(file), paste0(file_stem(file), "_tiles_", token))
}

# Writes the VRTs of `spec$writes` over the tiles in `folder` (complete),
# moves the tiles to a folder beside the first VRT, and returns the result
# read from the VRTs. A VRT at a link is written where the link points,
# with its tiles beside it there, and a VRT whose first bands are classes
# gets a QGIS style beside it (see write_output()).
write_vrt_output <- function(folder, tiles, template, spec, plan, colors, fn) {
  intervals <- length(plan$breaks) - 1L
  files <- vapply(spec$writes, `[[`, character(1), "target")
  token <- substring(basename(tempfile("")), 5L)
  final_folder <- vrt_tile_folder(files[1L], token)
  partials <- character(0)
  on.exit(unlink(partials), add = TRUE)
  # The tile folders of the VRTs being replaced, removed once the new ones
  # are in place.
  replaced <- unique(unlist(lapply(files, vrt_own_folders)))
  layer_names <- raster_layer_names(plan, spec$kinds)
  kind_of <- rep(spec$kinds, each = intervals)
  starts <- format(day_to_date(plan$breaks[-length(plan$breaks)]))
  for (w in spec$writes) {
    at <- which(kind_of %in% w$kinds)
    # A VRT opened through a link in another folder would look for
    # relative paths there.
    folders <- normalizePath(dirname(c(w$file, w$target, final_folder)))
    tile_dir <- if (all(folders == folders[3L])) {
      list(path = basename(final_folder), relative = TRUE)
    } else {
      list(path = final_folder, relative = FALSE)
    }
    xml <- vrt_xml(template, tiles, tile_dir, kind_of[at], rep(seq_len(intervals), length(w$kinds)),
                   layer_names[at], spec$datatypes, plan, colors)
    partial <- file.path(dirname(w$target), paste0(".", basename(w$target), ".part-", Sys.getpid()))
    times <- paste0(partial, ".aux.json")
    style <- paste0(partial, ".qml")
    partials <- c(partials, partial, times, style)
    tryCatch({
      writeLines(xml, partial)
      writeLines(c("{", sprintf("\"time\":[%s],", paste0("\"", rep(starts, length(w$kinds)), "\"",
                                                         collapse = ",")),
                   "\"timestep\":\"days\"", "}"), times)
      if (w$kinds[1L] %in% category_kinds) write_qml(style, w$kinds, plan, colors)
    }, error = function(e) {
      abort(sprintf("%s(): the virtual raster %s could not be written: %s", fn, w$file, conditionMessage(e)),
            "zembrik_error_output", filename = w$file, parent = e)
    })
  }
  # The tiles' files go with the VRTs; the run's records do not.
  unlink(c(file.path(folder, "manifest.txt"), list.files(folder, "\\.txt$|\\.part-", full.names = TRUE)))
  if (!file.rename(folder, final_folder)) {
    abort(sprintf("%s(): the tiles of %s could not be moved into place at %s.", fn, files[1L], final_folder),
          "zembrik_error_output", filename = files[1L])
  }
  for (i in seq_along(files)) {
    partial <- partials[3L * i - 2L]
    unlink(c(paste0(files[i], ".aux.xml"), qml_file(files[i])))
    file.rename(paste0(partial, ".aux.json"), paste0(files[i], ".aux.json"))
    if (file.exists(paste0(partial, ".qml"))) file.rename(paste0(partial, ".qml"), qml_file(files[i]))
    if (!file.rename(partial, files[i])) {
      abort(sprintf("%s(): the result could not be moved into place at %s.", fn, files[i]),
            "zembrik_error_output", filename = files[i])
    }
    place_link_qml(spec$writes[[i]], fn)
  }
  unlink(setdiff(replaced, final_folder), recursive = TRUE)
  back <- lapply(spec$writes, function(w) terra::rast(w$file))
  back <- if (length(back) == 1L) back[[1L]] else do.call(c, unname(back))
  dress_output(back, plan, spec$kinds, colors)
}

# The tile folders that an existing VRT of this package refers to: those
# beside it named as vrt_tile_folder() names them.
vrt_own_folders <- function(file) {
  # A file that cannot be read refers to no folder that can be known.
  if (!file.exists(file) || file.access(file, 4L) != 0L) return(character(0))
  lines <- readLines(file, warn = FALSE)
  sources <- sub(".*<SourceFilename relativeToVRT=\"1\">([^<]*)</SourceFilename>.*", "\\1",
                 grep("<SourceFilename relativeToVRT=\"1\">", lines, value = TRUE))
  folders <- unique(dirname(sources))
  prefix <- paste0(file_stem(file), "_tiles_")
  folders <- folders[startsWith(folders, prefix) &
                       grepl("^[A-Za-z0-9]+$", substring(folders, nchar(prefix) + 1L))]
  file.path(dirname(file), folders)
}

# The XML of a VRT of the bands given by their kind and interval, each
# made of the same band of every tile's file of its kind.
vrt_xml <- function(template, tiles, tile_dir, kinds, intervals, names, datatypes, plan, colors) {
  e <- as.vector(terra::ext(template))
  res <- terra::res(template)
  geo <- sprintf("%.17g, %.17g, 0, %.17g, 0, %.17g", e[[1L]], res[1L], e[[4L]], -res[2L])
  crs <- terra::crs(template)
  bands <- vapply(seq_along(kinds), function(b) {
    kind <- kinds[b]
    type <- datatypes[[kind]]
    nodata <- switch(type, INT1U = "255", INT2U = "65535", "nan")
    codes <- category_table(kind, plan, colors)
    labels <- codes$labels
    rgb <- codes$rgb
    sources <- vapply(seq_len(nrow(tiles)), function(i) {
      t <- tiles[i, ]
      file <- basename(tile_file("", i, kind))
      paste0("    <SimpleSource>\n",
             sprintf("      <SourceFilename relativeToVRT=\"%d\">%s</SourceFilename>\n", as.integer(tile_dir$relative),
                     xml_escape(file.path(tile_dir$path, file))),
             sprintf("      <SourceBand>%d</SourceBand>\n", intervals[b]),
             sprintf("      <SrcRect xOff=\"0\" yOff=\"0\" xSize=\"%d\" ySize=\"%d\"/>\n", t$ncols, t$nrows),
             sprintf("      <DstRect xOff=\"%d\" yOff=\"%d\" xSize=\"%d\" ySize=\"%d\"/>\n", t$col - 1L, t$row - 1L,
                     t$ncols, t$nrows),
             "    </SimpleSource>")
    }, character(1))
    paste(c(sprintf("  <VRTRasterBand dataType=\"%s\" band=\"%d\">", vrt_data_types[[type]], b),
            sprintf("    <Description>%s</Description>", xml_escape(names[b])),
            sprintf("    <NoDataValue>%s</NoDataValue>", nodata),
            if (kind == "class") c("    <ColorInterp>Palette</ColorInterp>", vrt_colour_table(rgb)),
            if (!is.null(labels)) vrt_categories(names[b], labels, rgb),
            sources, "  </VRTRasterBand>"), collapse = "\n")
  }, character(1))
  c(sprintf("<VRTDataset rasterXSize=\"%d\" rasterYSize=\"%d\">", terra::ncol(template), terra::nrow(template)),
    if (nzchar(crs)) sprintf("  <SRS dataAxisToSRSAxisMapping=\"1,2\">%s</SRS>", xml_escape(crs)),
    sprintf("  <GeoTransform>%s</GeoTransform>", geo), bands, "</VRTDataset>")
}

# A GDAL colour table: entry 0 (no class) transparent, then the classes.
vrt_colour_table <- function(rgb) {
  entries <- sprintf("      <Entry c1=\"%d\" c2=\"%d\" c3=\"%d\" c4=\"%d\"/>", rgb[1L, ], rgb[2L, ], rgb[3L, ], rgb[4L, ])
  c("    <ColorTable>", "      <Entry c1=\"0\" c2=\"0\" c3=\"0\" c4=\"0\"/>", entries, "    </ColorTable>")
}

# The categories as terra writes them to a GeoTIFF: a thematic raster
# attribute table of value, label (named by the layer) and colour.
vrt_categories <- function(name, labels, rgb) {
  fields <- list(c("value", 0L), c(name, 2L), c("red", 0L), c("green", 0L), c("blue", 0L), c("alpha", 0L))
  defs <- vapply(seq_along(fields), function(i) {
    sprintf("      <FieldDefn index=\"%d\"><Name>%s</Name><Type>%s</Type><Usage>0</Usage></FieldDefn>",
            i - 1L, xml_escape(fields[[i]][1L]), fields[[i]][2L])
  }, character(1))
  rows <- vapply(seq_along(labels), function(k) {
    sprintf("      <Row index=\"%d\"><F>%d</F><F>%s</F><F>%d</F><F>%d</F><F>%d</F><F>%d</F></Row>", k - 1L, k,
            xml_escape(labels[k]), rgb[1L, k], rgb[2L, k], rgb[3L, k], rgb[4L, k])
  }, character(1))
  c("    <GDALRasterAttributeTable tableType=\"thematic\">", defs, rows, "    </GDALRasterAttributeTable>")
}

xml_escape <- function(x) {
  x <- gsub("&", "&amp;", x, fixed = TRUE)
  x <- gsub("<", "&lt;", x, fixed = TRUE)
  x <- gsub(">", "&gt;", x, fixed = TRUE)
  gsub("\"", "&quot;", x, fixed = TRUE)
}
