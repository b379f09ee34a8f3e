# The result of a raster as a GIS reads it: categories with one colour
# table on every class layer, integer codes, times, reason layers, terra's
# write options; files that are complete or absent; runs that resume.

skip_if_not_installed("terra")

values <- stack_values()
patterns <- build_patterns(crop_samples)
years <- seq(as.Date("2015-01-01"), as.Date("2021-01-01"), by = "year")
starts <- years[-length(years)]
from_array <- suppressWarnings(classify_map(values, patterns, years, dates = crop_series$date))
classify_quietly <- function(...) {
  suppressWarnings(classify_map(...), classes = "zembrik_warning_unclassified")
}

# The colour of each value of each class layer, as plot() takes them.
layer_colours <- function(r, layers) {
  lapply(terra::coltab(r)[layers], function(table) {
    grDevices::rgb(table$red, table$green, table$blue, table$alpha, maxColorValue = 255)[match(1:3, table$value)]
  })
}

test_that("class layers carry the same colour table, in memory and in files, with codes in bytes", {
  output <- file.path(tempdir(), "zembrik-colours")
  files <- c(class = paste0(output, "-class.tif"), distance = paste0(output, "-distance.tif"),
             reason = paste0(output, "-reason.tif"))
  colours <- c(maize = "#FFD700")
  for (stack in list(as_stack(values), as_file_stack(values))) {
    memory <- classify_quietly(stack, patterns, years, colors = colours, layers = c("class", "distance", "reason"))
    written <- classify_quietly(stack, patterns, years, colors = colours, filename = files, overwrite = TRUE,
                                layers = c("class", "distance", "reason"), datatype = "FLT4S",
                                gdal = "COMPRESS=DEFLATE")
    back <- c(terra::rast(files[["class"]]), terra::rast(files[["distance"]]), terra::rast(files[["reason"]]))
    # Soybean and cotton keep the colours of their names, maize takes the caller's.
    want <- c("#0072B2", "#FFD700", "#8C564B")
    for (r in list(memory, written, back)) {
      expect_identical(unique(layer_colours(r, 1:6)), list(paste0(want, "FF")))
      expect_identical(names(r), c(paste0("class_", starts), paste0("distance_", starts), paste0("reason_", starts)))
      expect_identical(terra::time(r), rep(starts, 3))
      expect_identical(terra::is.factor(r), rep(c(TRUE, FALSE, TRUE), each = 6))
      reasons <- terra::values(r[[13:18]])
      expect_identical(matrix(terra::levels(r)[[13]][[2]][reasons], 120), unname(from_array$reason))
    }
    expect_identical(terra::datatype(back), rep(c("INT1U", "FLT4S", "INT1U"), each = 6))
    expect_match(paste(terra::describe(files[["class"]]), collapse = "\n"), "COMPRESSION=DEFLATE")
    expect_identical(raster_result(back[[1:12]], names(patterns))$class, unname(from_array$class))
    expect_equal(raster_result(back[[1:12]], names(patterns))$distance, unname(from_array$distance),
                 tolerance = 1e-6)
  }
  # One file of classes only is of bytes; write options as terra has them.
  only <- paste0(output, "-only.tif")
  out <- classify_quietly(as_stack(values), patterns, years, layers = "class", filename = only, overwrite = TRUE,
                          wopt = list(gdal = "COMPRESS=LZW"))
  expect_identical(terra::datatype(terra::rast(only)), rep("INT1U", 6))
  expect_identical(terra::levels(terra::rast(only)), terra::levels(out))
})

test_that("a format that keeps no class names says so", {
  skip_if_not("ENVI" %in% terra::gdal(drivers = TRUE)$name)
  output <- file.path(tempdir(), "zembrik-plain.envi")
  expect_warning(classify_quietly(as_stack(values), patterns, years, filename = output, overwrite = TRUE),
                 class = "zembrik_warning_output")
  expect_true(file.exists(output))
})

test_that("a failed or interrupted run leaves the old file as it was, and resumes", {
  stack <- as_file_stack(values)
  folder <- file.path(tempdir(), "zembrik-atomic")
  unlink(folder, recursive = TRUE)
  dir.create(folder)
  output <- file.path(folder, "map.tif")
  # The classes go to map.tif, the distances beside it.
  outputs <- c(output, file.path(folder, "map_distance.tif"))
  written <- c("map.qml", "map.tif", "map.tif.aux.json", "map.tif.aux.xml", "map_distance.qml", "map_distance.tif",
               "map_distance.tif.aux.json")
  whole <- classify_quietly(stack, patterns, years, filename = output)
  want <- raster_result(whole, names(patterns))
  before <- tools::md5sum(outputs)
  # A tile that stops the call part way (an interrupt, here in its third
  # tile), with a tile count that leaves some done.
  local_mocked_bindings(raster_tiles = function(rows, columns, size) {
    tile_tasks(data.frame(row = c(1L, 4L, 7L, 10L), nrows = 3L, col = 1L, ncols = 10L))
  }, .package = "Zembrik")
  original <- Zembrik:::task_work
  stopping <- function(number, signal) {
    function(...) {
      inner <- original(...)
      function(job) {
        if (job$task$index == number) signal()
        inner(job)
      }
    }
  }
  interrupt <- function() stop(structure(list(message = "interrupted", call = NULL),
                                         class = c("interrupt", "condition")))
  got <- with_mocked_bindings(
    tryCatch(classify_quietly(stack, patterns, years, filename = output, overwrite = TRUE),
             interrupt = function(i) "interrupted"),
    task_work = stopping(3L, interrupt), .package = "Zembrik")
  expect_identical(got, "interrupted")
  expect_identical(tools::md5sum(outputs), before)
  expect_identical(list.files(folder), written)
  # The same call resumed classifies only the tiles that are missing.
  sent <- 0
  run_tasks <- Zembrik:::run_tasks
  counting <- function(count, ...) {
    sent <<- sent + count
    run_tasks(count, ...)
  }
  resumed <- with_mocked_bindings(
    classify_quietly(stack, patterns, years, filename = output, overwrite = TRUE, resume = TRUE),
    run_tasks = counting, .package = "Zembrik")
  expect_identical(sent, 2)
  expect_identical(raster_result(resumed, names(patterns)), want)
  expect_identical(list.files(folder, all.files = TRUE, no.. = TRUE), written)

  # An input file that goes away part way: the tile that could not read it
  # says so, and no file is left.
  unlink(outputs)
  doomed <- file.path(tempdir(), "zembrik-doomed.tif")
  file.copy(terra::sources(stack[["ndvi"]]), doomed, overwrite = TRUE)
  going <- terra::sds(list(ndvi = terra::rast(doomed), evi = stack[["evi"]]))
  vanish <- function() unlink(doomed)
  # (GDAL warns of the missing file too.)
  e <- suppressWarnings(with_mocked_bindings(
    expect_error(classify_quietly(going, patterns, years, filename = output, dates = crop_series$date),
                 class = "zembrik_error_tile"),
    task_work = stopping(2L, vanish), .package = "Zembrik"))
  expect_identical(e$block, 2L)
  expect_s3_class(e, "zembrik_error_read")
  expect_identical(e$filename, doomed)
  expect_match(conditionMessage(e), paste("classify_map(): tile 2 (rows 4 to 6, columns 1 to 10): the file",
                                          doomed, "could not be read (it no longer exists)"), fixed = TRUE)
  expect_false(file.exists(output))

  # Bad values: an error that names the pixel and date, no new file.
  unlink(outputs)
  bad <- values
  bad[64, 9, 1] <- Inf
  e <- expect_error(classify_quietly(as_file_stack(bad), patterns, years, filename = output),
                    class = "zembrik_error_input")
  expect_identical(e$series, "pixel (row 7, column 4)")
  expect_false(file.exists(output))
  # A resume with other settings or other input is refused.
  expect_error(classify_quietly(as_file_stack(values), patterns, years, filename = output, resume = TRUE),
               class = "zembrik_error_resume")
  expect_error(classify_quietly(as_file_stack(bad), patterns, years, filename = output, resume = TRUE,
                                max_distance = 3), class = "zembrik_error_resume")
  # Without `resume`, a run starts again.
  again <- classify_quietly(as_file_stack(values), patterns, years, filename = output)
  expect_identical(raster_result(again, names(patterns)), want)
})

test_that("a worker that dies fails its tile; the run resumes to the uninterrupted result", {
  skip_on_cran()
  skip_if_not_installed("future")
  stack <- as_file_stack(values)
  output <- file.path(tempdir(), "zembrik-killed.tif")
  unlink(output)
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  want <- raster_result(classify_quietly(stack, patterns, years), names(patterns))
  original <- Zembrik:::task_work
  dying <- function(...) {
    inner <- original(...)
    function(job) {
      if (job$task$index == 6L) tools::pskill(Sys.getpid())
      inner(job)
    }
  }
  local_mocked_bindings(raster_tiles = function(rows, columns, size) {
    tile_tasks(data.frame(row = 1:12, nrows = 1L, col = 1L, ncols = 10L))
  }, .package = "Zembrik")
  e <- with_mocked_bindings(
    expect_error(classify_quietly(stack, patterns, years, filename = output), class = "zembrik_error_worker"),
    task_work = dying, .package = "Zembrik")
  expect_identical(e$block, 6L)
  expect_match(conditionMessage(e), "tile 6 (rows 6 to 6, columns 1 to 10)", fixed = TRUE)
  expect_false(file.exists(output))
  # New workers for the one that died.
  future::plan(future::multisession, workers = 2)
  resumed <- classify_quietly(stack, patterns, years, filename = output, resume = TRUE)
  expect_identical(raster_result(resumed, names(patterns)), want)
})

test_that("a stack in memory written to a file resumes too, and only with the same values", {
  output <- file.path(tempdir(), "zembrik-memory.tif")
  unlink(output)
  local_mocked_bindings(raster_tiles = function(rows, columns, size) {
    tile_tasks(data.frame(row = c(1L, 7L), nrows = 6L, col = 1L, ncols = 10L))
  }, .package = "Zembrik")
  original <- Zembrik:::task_work
  interrupting <- function(...) {
    inner <- original(...)
    function(job) {
      if (job$task$index == 2L) stop(structure(list(message = "interrupted", call = NULL),
                                               class = c("interrupt", "condition")))
      inner(job)
    }
  }
  run <- function(v, ...) classify_quietly(as_stack(v), patterns, years, filename = output, ...)
  with_mocked_bindings(tryCatch(run(values), interrupt = function(i) NULL), task_work = interrupting,
                       .package = "Zembrik")
  expect_false(file.exists(output))
  other <- values
  other[5, 5, 1] <- 0.5
  expect_error(run(other, resume = TRUE), class = "zembrik_error_resume")
  resumed <- run(values, resume = TRUE)
  expect_identical(raster_result(resumed, names(patterns))$class, unname(from_array$class))
  expect_identical(raster_result(resumed, names(patterns))$distance, unname(from_array$distance))
})

test_that("a virtual raster over the tiles reads back as the file does, and is put in place only when complete", {
  stack <- as_file_stack(values)
  folder <- file.path(tempdir(), "zembrik-vrt")
  unlink(folder, recursive = TRUE)
  dir.create(folder)
  kinds <- c("class", "distance", "reason")
  file <- classify_quietly(stack, patterns, years, filename = file.path(folder, "map.tif"), layers = kinds,
                           colors = c(maize = "#FFD700"))
  output <- file.path(folder, "map.vrt")
  vrt <- classify_quietly(stack, patterns, years, filename = output, assembly = "vrt", layers = kinds,
                          colors = c(maize = "#FFD700"))
  tile_folders <- function() list.files(folder, "^map_tiles_")
  expect_length(tile_folders(), 1L)
  expect_identical(terra::sources(vrt), normalizePath(output))
  # Moved elsewhere with its folder, it still reads: the tiles are found
  # beside it.
  moved <- file.path(tempdir(), "zembrik-vrt-moved")
  unlink(moved, recursive = TRUE)
  dir.create(moved)
  file.copy(file.path(folder, c("map.vrt", "map.vrt.aux.json", tile_folders())), moved, recursive = TRUE)
  for (r in list(vrt, terra::rast(output), terra::rast(file.path(moved, "map.vrt")))) {
    expect_identical(terra::values(r), terra::values(terra::rast(terra::sources(file))))
    expect_identical(names(r), names(file))
    expect_identical(terra::time(r), rep(starts, 3))
    expect_identical(terra::is.factor(r), rep(c(TRUE, FALSE, TRUE), each = 6))
    expect_identical(terra::levels(r), terra::levels(file))
    expect_identical(layer_colours(r, 1:6), layer_colours(file, 1:6))
  }
  # Each kind in its own type (a GeoTIFF of all three holds doubles).
  types <- regmatches(readLines(output), regexpr("dataType=\"[A-Za-z0-9]+\"", readLines(output)))
  expect_identical(types, paste0("dataType=\"", rep(c("Byte", "Float64", "Byte"), each = 6), "\""))

  # A run stopped part way leaves the VRT and its tiles as they were; so
  # does a first run, with no VRT at all.
  before <- tools::md5sum(output)
  old_tiles <- tile_folders()
  local_mocked_bindings(raster_tiles = function(rows, columns, size) {
    tile_tasks(data.frame(row = c(1L, 4L, 7L, 10L), nrows = 3L, col = 1L, ncols = 10L))
  }, .package = "Zembrik")
  original <- Zembrik:::task_work
  stopping <- function(...) {
    inner <- original(...)
    function(job) {
      if (job$task$index == 3L) stop(structure(list(message = "interrupted", call = NULL),
                                               class = c("interrupt", "condition")))
      inner(job)
    }
  }
  run <- function(file, ...) {
    classify_quietly(stack, patterns, years, filename = file, assembly = "vrt", layers = "class",
                     overwrite = TRUE, ...)
  }
  for (target in c(output, file.path(folder, "new.vrt"))) {
    with_mocked_bindings(tryCatch(run(target), interrupt = function(i) NULL), task_work = stopping,
                         .package = "Zembrik")
  }
  expect_identical(tools::md5sum(output), before)
  expect_identical(tile_folders(), old_tiles)
  expect_identical(terra::values(terra::rast(output)), terra::values(vrt))
  expect_false(any(startsWith(list.files(folder), "new")))
  # The same call resumed replaces the VRT, and the folder of the old one
  # goes with it.
  resumed <- run(output, resume = TRUE)
  expect_length(tile_folders(), 1L)
  expect_false(identical(tile_folders(), old_tiles))
  expect_identical(terra::values(terra::rast(output)), terra::values(vrt[[1:6]]))
  expect_identical(terra::levels(terra::rast(output)), terra::levels(file)[1:6])

  # What a VRT needs.
  cases <- list(list(filename = "", class = "zembrik_error_argument"),
                list(filename = file.path(folder, "map2.tif"), class = "zembrik_error_output"),
                list(filename = file.path(folder, "map2.vrt"), assembly = "file", class = "zembrik_error_output"),
                list(filename = file.path(folder, "map2.vrt"), assembly = "tiles", class = "zembrik_error_argument"))
  for (case in cases) {
    args <- list(stack, patterns, years, filename = case$filename, assembly = case$assembly %||% "vrt")
    expect_error(do.call(classify_map, args), class = case$class, info = case$filename)
  }
})

test_that("support and margin layers hold what an array's classification and classify_series() report", {
  own <- sample_patterns(crop_samples)
  kinds <- c("class", "distance", "reason", "support", "margin")
  want <- suppressWarnings(classify_map(values, own, years, dates = crop_series$date, mode = "interval", k = 5))
  # With 36 patterns and a vote of five, the support says something.
  expect_gt(length(unique(as.vector(want$support))), 3)
  one <- classify_series(data.frame(date = crop_series$date, ndvi = values[2, , 1], evi = values[2, , 2]), own,
                         years, mode = "interval", k = 5)$intervals
  expect_identical(one$support, unname(want$support[2, ]))
  expect_identical(one$margin, unname(want$margin[2, ]))
  folder <- file.path(tempdir(), "zembrik-support")
  unlink(folder, recursive = TRUE)
  dir.create(folder)
  run <- function(stack, ...) {
    classify_quietly(stack, own, years, mode = "interval", k = 5, layers = kinds, ...)
  }
  single <- function(x) {
    storage.mode(x) <- "double"
    # Single precision, as written.
    readBin(writeBin(as.vector(x), raw(), size = 4), "double", length(x), size = 4)
  }
  results <- list(memory = run(as_stack(values)),
                  file = run(as_file_stack(values), filename = file.path(folder, "map.tif")),
                  vrt = run(as_file_stack(values), filename = file.path(folder, "map.vrt"), assembly = "vrt"))
  for (form in names(results)) {
    r <- results[[form]]
    expect_identical(names(r), paste0(rep(kinds, each = 6), "_", rep(starts, 5)), info = form)
    expect_identical(terra::time(r), rep(starts, 5), info = form)
    got <- terra::values(r[[grep("^(support|margin)_", names(r))]])
    got[is.nan(got)] <- NA
    exact <- unname(cbind(want$support, want$margin))
    if (form == "memory") expect_identical(unname(got), exact) else expect_identical(unname(got), matrix(single(exact), 120))
  }
  expect_identical(terra::datatype(terra::rast(file.path(folder, "map_support.tif"))), rep("FLT4S", 6))
  expect_identical(terra::datatype(terra::rast(file.path(folder, "map_margin.tif"))), rep("FLT4S", 6))
  types <- regmatches(readLines(file.path(folder, "map.vrt")), regexpr("dataType=\"[A-Za-z0-9]+\"",
                                                                       readLines(file.path(folder, "map.vrt"))))
  expect_identical(types, paste0("dataType=\"", rep(c("Byte", "Float64", "Byte", "Float32", "Float32"), each = 6),
                                 "\""))
})

test_that("one file name writes the class layers as codes that GIS tools colour, each other kind beside it", {
  folder <- file.path(tempdir(), "zembrik-gis")
  unlink(folder, recursive = TRUE)
  dir.create(folder)
  # Three intervals: three bands of bytes are red, green and blue to GDAL
  # unless told otherwise.
  three <- years[1:4]
  file <- file.path(folder, "crops.tif")
  kinds <- c("class", "distance", "reason", "support")
  out <- classify_quietly(as_stack(values), patterns, three, filename = file, layers = kinds,
                          colors = c(maize = "#FFD700"))
  files <- file.path(folder, c("crops.tif", "crops_distance.tif", "crops_reason.tif", "crops_support.tif"))
  expect_identical(terra::sources(out), files)
  expect_setequal(list.files(folder, "\\.(tif|qml)$"),
                  c(basename(files), "crops.qml", "crops_distance.qml", "crops_reason.qml", "crops_support.qml"))
  expect_identical(lapply(files, function(f) unique(terra::datatype(terra::rast(f)))),
                   list("INT1U", "FLT8S", "INT1U", "FLT4S"))
  expect_false(any(grepl("ColorInterp=(Red|Green|Blue|Alpha)", terra::describe(file))))
  # What terra reads back of the files is what the call returned.
  back <- terra::rast(files)
  expect_identical(names(back), names(out))
  expect_identical(terra::time(back), rep(starts[1:3], 4))
  expect_identical(terra::levels(back), terra::levels(out))
  expect_identical(unique(layer_colours(back, 1:3)), list(paste0(c("#0072B2", "#FFD700", "#8C564B"), "FF")))
  # The styles that QGIS takes as the files' own: codes in their colours
  # with their names, numbers in greys.
  entries <- function(style) {
    lines <- readLines(file.path(folder, style))
    expect_length(grep("<rasterrenderer type=\"paletted\" band=\"1\"", lines), 1L)
    sub("^ *", "", grep("<paletteEntry ", lines, value = TRUE))
  }
  expect_identical(entries("crops.qml"),
                   sprintf("<paletteEntry value=\"%d\" color=\"%s\" alpha=\"255\" label=\"%s\"/>", 1:3,
                           c("#0072b2", "#ffd700", "#8c564b"), names(patterns)))
  expect_identical(sub(".*label=\"([^\"]*)\".*", "\\1", entries("crops_reason.qml")), Zembrik:::reason_levels)
  support <- paste(readLines(file.path(folder, "crops_support.qml")), collapse = "\n")
  expect_match(support, "type=\"singlebandgray\" grayBand=\"1\"")
  expect_match(support, "<minValue>0</minValue>\\s*<maxValue>1</maxValue>")
  # A file of one band holds its colour table itself, without the .aux.xml.
  one <- file.path(folder, "one.tif")
  classify_quietly(as_stack(values), patterns, years[1:2], filename = one, layers = "class",
                   colors = c(maize = "#FFD700"))
  alone <- file.path(folder, "alone")
  dir.create(alone)
  file.copy(one, alone)
  expect_identical(layer_colours(terra::rast(file.path(alone, "one.tif")), 1L),
                   list(paste0(c("#0072B2", "#FFD700", "#8C564B"), "FF")))
})

test_that("a file name that is a link is written through to its target, and counts as an existing file", {
  root <- file.path(tempdir(), "zembrik-links")
  unlink(root, recursive = TRUE)
  dir.create(file.path(root, "real"), recursive = TRUE)
  dir.create(file.path(root, "here"))
  run <- function(file, ...) classify_quietly(as_stack(values), patterns, years, layers = "class", filename = file, ...)
  want <- terra::values(run(file.path(root, "plain.tif")))
  cases <- list(
    list(name = "existing.tif", to = "../real/existing.tif", target = "real/existing.tif", exists = TRUE),
    list(name = "dangling.tif", to = "../real/dangling.tif", target = "real/dangling.tif", exists = FALSE),
    list(name = "absolute.tif", to = file.path(root, "real", "absolute.tif"), target = "real/absolute.tif",
         exists = TRUE),
    list(name = "chain.tif", to = "existing.tif", target = "real/existing.tif", exists = TRUE),
    list(name = "virtual.vrt", to = "../real/virtual.vrt", target = "real/virtual.vrt", exists = FALSE,
         assembly = "vrt"))
  for (case in cases) {
    link <- file.path(root, "here", case$name)
    target <- file.path(root, case$target)
    if (case$exists) writeLines("old", target)
    file.symlink(case$to, link)
    args <- list(link, assembly = case$assembly %||% "file")
    # Dangling or not, a link is a file that exists.
    e <- expect_error(do.call(run, args), class = "zembrik_error_output", info = case$name)
    expect_identical(e$filename, link, info = case$name)
    expect_identical(file.exists(target), case$exists, info = case$name)
    do.call(run, c(args, overwrite = TRUE))
    # The link stays, its target holds the result, the sidecars lie beside
    # the target, and QGIS finds the style under either name.
    expect_identical(Sys.readlink(link), case$to, info = case$name)
    expect_identical(Sys.readlink(target), "", info = case$name)
    expect_identical(terra::values(terra::rast(link)), want, info = case$name)
    expect_identical(terra::levels(terra::rast(link))[[1L]], terra::levels(terra::rast(file.path(root, "plain.tif")))[[1L]],
                     info = case$name)
    expect_true(file.exists(paste0(target, if (is.null(case$assembly)) ".aux.xml" else ".aux.json")), info = case$name)
    expect_true(all(file.exists(file.path(root, c(sub("\\.[a-z]+$", ".qml", case$target),
                                                  file.path("here", sub("\\.[a-z]+$", ".qml", case$name)))))),
                info = case$name)
    expect_false(any(grepl("\\.part-", list.files(root, recursive = TRUE, all.files = TRUE))), info = case$name)
  }
  # A link into a folder that does not exist says so.
  file.symlink("../nowhere/map.tif", file.path(root, "here", "lost.tif"))
  expect_error(run(file.path(root, "here", "lost.tif"), overwrite = TRUE), class = "zembrik_error_output")
})

# A wrapper of task_work() whose work on `tile` fails in its first run
# only, before the tile is classified (`when = "before"`) or after its files
# and record are written (`when = "after"`), with an error that is not the
# package's (as a lost node or a scheduler's status read fails); every run
# of every tile is logged to `log`. The runs of the workers share files
# only, so the first run leaves a mark in `folder`.
flaky_work <- function(tile, when, folder, log, always = FALSE) {
  original <- Zembrik:::task_work
  function(...) {
    inner <- original(...)
    function(job) {
      index <- job$task$index
      cat(index, "\n", file = log, append = TRUE)
      mark <- file.path(folder, sprintf("failed-%d", index))
      first <- index %in% tile && (always || !file.exists(mark))
      if (first) file.create(mark)
      if (first && when == "before") stop("the node running this job was lost")
      back <- inner(job)
      if (first && when == "after") stop("the job's status could not be read")
      back
    }
  }
}

test_that("a tile whose future fails counts if its files are complete, and runs again if not", {
  skip_on_cran()
  skip_if_not_installed("future")
  stack <- as_file_stack(values)
  want <- raster_result(classify_quietly(stack, patterns, years), names(patterns))
  local_mocked_bindings(raster_tiles = function(rows, columns, size) {
    tile_tasks(data.frame(row = c(1L, 4L, 7L, 10L), nrows = 3L, col = 1L, ncols = 10L))
  }, .package = "Zembrik")
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  folder <- tempfile("zembrik-flaky-")
  dir.create(folder)
  on.exit(unlink(folder, recursive = TRUE), add = TRUE)
  output <- file.path(folder, "map.tif")
  cases <- data.frame(when = c("after", "before"), runs_of_tile = c(1L, 2L),
                      note = c("its files were complete: it counts", "was run again"))
  for (k in seq_len(nrow(cases))) {
    log <- file.path(folder, sprintf("runs-%d.txt", k))
    unlink(file.path(folder, "failed-2"))
    warned <- NULL
    got <- withCallingHandlers(
      with_mocked_bindings(classify_quietly(stack, patterns, years, filename = output, overwrite = TRUE),
                           task_work = flaky_work(2L, cases$when[k], folder, log), .package = "Zembrik"),
      zembrik_warning_worker = function(w) {
        warned <<- w
        invokeRestart("muffleWarning")
      })
    expect_identical(raster_result(got, names(patterns)), want)
    runs <- scan(log, quiet = TRUE)
    expect_identical(sum(runs == 2), cases$runs_of_tile[k], info = cases$when[k])
    expect_identical(sort(unique(runs)), c(1, 2, 3, 4))
    expect_s3_class(warned, "zembrik_warning_worker")
    expect_identical(warned$tasks, "tile 2 (rows 4 to 6, columns 1 to 10)")
    expect_match(conditionMessage(warned), cases$note[k], fixed = TRUE)
    expect_match(conditionMessage(warned), if (cases$when[k] == "after") "status could not be read" else
                   "node running this job was lost", fixed = TRUE)
  }
})

test_that("a tile that keeps failing stops the call after the retries, with every error; bad values at once", {
  skip_on_cran()
  skip_if_not_installed("future")
  stack <- as_file_stack(values)
  local_mocked_bindings(raster_tiles = function(rows, columns, size) {
    tile_tasks(data.frame(row = c(1L, 7L), nrows = 6L, col = 1L, ncols = 10L))
  }, .package = "Zembrik")
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  folder <- tempfile("zembrik-failing-")
  dir.create(folder)
  on.exit(unlink(folder, recursive = TRUE), add = TRUE)
  output <- file.path(folder, "map.tif")
  # zembrik.retries: how often a failed tile runs again (2 when unset).
  for (retries in list(NULL, 0L, 1L)) {
    log <- file.path(folder, sprintf("runs-%d.txt", length(retries)))
    unlink(log)
    old_option <- options(zembrik.retries = retries)
    e <- with_mocked_bindings(
      expect_error(classify_quietly(stack, patterns, years, filename = output, overwrite = TRUE),
                   class = "zembrik_error_worker"),
      task_work = flaky_work(2L, "before", folder, log, always = TRUE), .package = "Zembrik")
    options(old_option)
    runs <- if (is.null(retries)) 3L else retries + 1L
    expect_identical(sum(scan(log, quiet = TRUE) == 2), runs)
    expect_identical(e$block, 2L)
    expect_length(e$errors, runs)
    expect_match(conditionMessage(e), "tile 2 (rows 7 to 12, columns 1 to 10) of the work failed", fixed = TRUE)
    if (runs > 1L) expect_match(conditionMessage(e), sprintf("%d errors in all", runs), fixed = TRUE)
    expect_false(file.exists(output))
  }
  old_option <- options(zembrik.retries = -1)
  expect_error(classify_quietly(stack, patterns, years), class = "zembrik_error_argument")
  options(old_option)
  # Bad values are the package's own error: never run again.
  bad <- values
  bad[64, 9, 1] <- Inf
  log <- file.path(folder, "runs-bad.txt")
  with_mocked_bindings(
    expect_error(classify_quietly(as_file_stack(bad), patterns, years, filename = output, overwrite = TRUE),
                 class = "zembrik_error_input"),
    task_work = flaky_work(integer(0), "before", folder, log), .package = "Zembrik")
  expect_identical(sum(scan(log, quiet = TRUE) == 2), 1L)
})

# A run of `stack` to `output` in four tiles that stops in its third (an
# interrupt): the first two are done, their files and records in the
# tiles' folder.
stopped_run <- function(stack, output) {
  original <- Zembrik:::task_work
  interrupting <- function(...) {
    inner <- original(...)
    function(job) {
      if (job$task$index == 3L) stop(structure(list(message = "interrupted", call = NULL),
                                               class = c("interrupt", "condition")))
      inner(job)
    }
  }
  with_mocked_bindings(
    tryCatch(classify_quietly(stack, patterns, years, filename = output, overwrite = TRUE),
             interrupt = function(i) NULL),
    raster_tiles = function(rows, columns, size) {
      tile_tasks(data.frame(row = c(1L, 4L, 7L, 10L), nrows = 3L, col = 1L, ncols = 10L))
    },
    task_work = interrupting, .package = "Zembrik")
  expect_false(file.exists(output))
  file.path(dirname(output), paste0(".", basename(output), ".zembrik-tiles"))
}

test_that("a resume knows its input by content: a file rewritten in place with its times kept is refused", {
  folder <- tempfile("zembrik-rewritten-")
  dir.create(folder)
  on.exit(unlink(folder, recursive = TRUE))
  output <- file.path(folder, "map.tif")
  # Uncompressed, so that a value can be found among the file's bytes.
  files <- c(ndvi = file.path(folder, "ndvi.tif"), evi = file.path(folder, "evi.tif"))
  for (a in names(files)) {
    terra::writeRaster(stack_layer(values, a), files[[a]], datatype = "FLT8S", gdal = "COMPRESS=NONE")
  }
  open_stack <- function() terra::sds(lapply(files, terra::rast))
  stack <- open_stack()
  input <- files[["ndvi"]]
  tiles <- stopped_run(stack, output)
  expect_true(file.exists(file.path(tiles, "tile-000002.txt")))
  # One value of the file rewritten in place, its size and times kept (as
  # a tool that writes into the file, or `cp -p` of a changed copy and
  # `touch -r`, leaves it): an observation of pixel 115, in a tile that
  # the stopped run did not reach.
  size <- file.size(input)
  time <- file.mtime(input)
  bytes <- readBin(input, "raw", size)
  date <- which(!is.na(values[115, , "ndvi"]))[1L]
  was <- writeBin(values[115, date, "ndvi"], raw(), size = 8L, endian = "little")
  at <- which(bytes == was[1L])
  at <- at[vapply(at, function(i) identical(bytes[i + 0:7], was), logical(1))]
  expect_length(at, 1L)
  bytes[at + 0:7] <- writeBin(values[115, date, "ndvi"] + 0.2, raw(), size = 8L, endian = "little")
  writeBin(bytes, input)
  Sys.setFileTime(input, time)
  expect_identical(file.size(input), size)
  expect_identical(file.mtime(input), time)
  e <- expect_error(classify_quietly(open_stack(), patterns, years, filename = output, resume = TRUE),
                    class = "zembrik_error_resume")
  expect_match(conditionMessage(e), "input files (their content differs)", fixed = TRUE)
  expect_identical(e$argument, "resume")
  expect_false(file.exists(output))
})

test_that("a resume with fewer workers keeps the stopped run's tiles and gives the same map", {
  skip_on_cran()
  skip_if_not_installed("future")
  folder <- tempfile("zembrik-fewer-")
  dir.create(folder)
  on.exit(unlink(folder, recursive = TRUE), add = TRUE)
  output <- file.path(folder, "map.tif")
  stack <- as_file_stack(values)
  want <- raster_result(classify_quietly(stack, patterns, years), names(patterns))
  # Blocks of 2 pixels cut the 12 x 10 raster into 12 tiles of a row on 3
  # workers, 6 of two rows on 2: a resume on 2 keeps the 12.
  original <- Zembrik:::task_work
  dying <- function(...) {
    inner <- original(...)
    function(job) {
      if (job$task$index == 7L) tools::pskill(Sys.getpid())
      inner(job)
    }
  }
  old <- future::plan(future::multisession, workers = 3)
  on.exit(future::plan(old), add = TRUE)
  e <- with_mocked_bindings(
    expect_error(classify_quietly(stack, patterns, years, filename = output, block_size = 2),
                 class = "zembrik_error_worker"),
    task_work = dying, .package = "Zembrik")
  expect_match(conditionMessage(e), "fewer workers", fixed = TRUE)
  tiles <- file.path(folder, ".map.tif.zembrik-tiles")
  manifest <- readLines(file.path(tiles, "manifest.txt"))
  expect_identical(manifest[3L], "tiles 12")
  done <- length(list.files(tiles, pattern = "^tile-[0-9]+\\.txt$"))
  expect_gt(done, 0L)
  expect_lt(done, 12L)
  future::plan(future::multisession, workers = 2)
  sent <- 0
  run_tasks <- Zembrik:::run_tasks
  resumed <- with_mocked_bindings(
    classify_quietly(stack, patterns, years, filename = output, block_size = 2, resume = TRUE),
    run_tasks = function(count, ...) {
      sent <<- sent + count
      run_tasks(count, ...)
    }, .package = "Zembrik")
  expect_equal(sent, 12 - done)
  expect_identical(raster_result(resumed, names(patterns)), want)
  # Without a resume, 2 workers cut 6 tiles.
  again <- with_mocked_bindings(
    classify_quietly(stack, patterns, years, filename = file.path(folder, "again.tif"), block_size = 2),
    run_tasks = function(count, ...) {
      sent <<- count
      run_tasks(count, ...)
    }, .package = "Zembrik")
  expect_equal(sent, 6)
  expect_identical(raster_result(again, names(patterns)), want)
})

test_that("tile records and manifests that do not parse are refused in words", {
  folder <- tempfile("zembrik-garbled-")
  dir.create(folder)
  on.exit(unlink(folder, recursive = TRUE))
  output <- file.path(folder, "map.tif")
  stack <- as_file_stack(values)
  tiles <- stopped_run(stack, output)
  record <- file.path(tiles, "tile-000002.txt")
  manifest <- file.path(tiles, "manifest.txt")
  good <- list(record = readLines(record), manifest = readLines(manifest))
  expect_identical(good$record[1:2], c("zembrik tile record 2", "tile 4 3 1 10"))
  garble <- list(
    list(file = "record", lines = "garbage", says = record),
    list(file = "record", lines = sub("^series .*", "series many", good$record), says = record),
    # The record of another tile.
    list(file = "record", lines = sub("^tile .*", "tile 1 3 1 10", good$record), says = record),
    list(file = "record", lines = character(0), says = record),
    list(file = "manifest", lines = good$manifest[1:2], says = manifest),
    list(file = "manifest", lines = sub("^key .*", "key (function() stop())()", good$manifest), says = manifest),
    list(file = "manifest", lines = c(good$manifest, "1 1 1 1"), says = manifest),
    list(file = "manifest", lines = sub("^1 3 1 10$", "1 x 1 10", good$manifest), says = manifest))
  for (g in garble) {
    path <- if (g$file == "record") record else manifest
    writeLines(g$lines, path)
    e <- expect_error(classify_quietly(stack, patterns, years, filename = output, resume = TRUE),
                      class = "zembrik_error_resume")
    expect_match(conditionMessage(e), path, fixed = TRUE)
    expect_match(conditionMessage(e), "run without `resume` to start again", fixed = TRUE)
    writeLines(good[[g$file]], path)
  }
  expect_false(file.exists(output))
  # Put back as they were, they resume.
  resumed <- classify_quietly(stack, patterns, years, filename = output, resume = TRUE)
  expect_identical(raster_result(resumed, names(patterns)),
                   raster_result(classify_quietly(stack, patterns, years), names(patterns)))
})

test_that("a resumed run reports what its earlier tiles left unclassified, as the whole run does", {
  folder <- tempfile("zembrik-tally-")
  dir.create(folder)
  on.exit(unlink(folder, recursive = TRUE))
  output <- file.path(folder, "map.tif")
  # Pixels of the first tile stored as integers of a scale of 10000.
  scaled <- values
  scaled[2:5, , ] <- scaled[2:5, , ] * 10000
  stack <- as_file_stack(scaled)
  said <- function(...) {
    message <- NULL
    withCallingHandlers(classify_map(...), zembrik_warning_unclassified = function(w) {
      message <<- conditionMessage(w)
      invokeRestart("muffleWarning")
    })
    message
  }
  whole <- said(stack, patterns, years)
  expect_match(whole, "In 4 series every match paired the whole pattern with a single observation, and their values",
               fixed = TRUE)
  stopped_run(stack, output)
  expect_identical(said(stack, patterns, years, filename = output, resume = TRUE), whole)
})
