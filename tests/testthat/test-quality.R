# Masking observations by their quality flags, and scaling them, in tables,
# arrays and rasters.

# Two series of a long table: numeric ids and class codes, which are never
# masked, integer indices stored at scale 1e-4, a Date besides the date.
quality_table <- function(qa = c(0L, 1L, 2L, 3L, NA)) {
  data.frame(id = c(1, 1, 2, 2, 2), class = c(5L, 5L, 7L, 7L, 7L),
             date = as.Date("2020-01-01") + 16 * c(0, 1, 0, 1, 2),
             observed = as.Date("2020-01-03") + 16 * c(0, 1, 0, 1, 2),
             ndvi = c(2100L, 8200L, 5100L, 300L, 6600L), evi = c(1500L, 4100L, 3000L, 200L, 3900L),
             qa = qa)
}

# The plain definition, cell by cell.
masked_by_hand <- function(values, accepted, scale) {
  out <- values * scale
  for (i in seq_along(out)) if (!accepted[i]) out[i] <- NA
  out
}

test_that("tables: rejected flags become NA, the rest is scaled, other columns stay as they were", {
  cases <- list(
    "marginal kept"      = list(qa = c(0L, 1L, 2L, 3L, NA), keep = c(0, 1), accepted = c(TRUE, TRUE, FALSE, FALSE, FALSE)),
    "good only"          = list(qa = c(0L, 1L, 2L, 3L, NA), keep = 0, accepted = c(TRUE, FALSE, FALSE, FALSE, FALSE)),
    "missing flag kept"  = list(qa = c(0L, 1L, 2L, 3L, NA), keep = c(0, 1, NA), accepted = c(TRUE, TRUE, FALSE, FALSE, TRUE)),
    "function, NA out"   = list(qa = c(0L, 1L, 2L, 3L, NA), keep = function(q) q != 3, accepted = c(TRUE, TRUE, TRUE, FALSE, FALSE)),
    "function, NA in"    = list(qa = c(0L, 1L, 2L, 3L, NA), keep = function(q) is.na(q) | q == 2, accepted = c(FALSE, FALSE, TRUE, FALSE, TRUE)),
    # Bit-packed: the two lowest bits hold the flag, the others something else.
    "bit-packed flags"   = list(qa = c(4L, 13L, 2L, 7L, 8L), keep = function(q) bitwAnd(q, 3L) <= 1L, accepted = c(TRUE, TRUE, FALSE, FALSE, TRUE)),
    "double flags"       = list(qa = c(0, 1, 0.5, 3, 1), keep = c(0, 1), accepted = c(TRUE, TRUE, FALSE, FALSE, TRUE))
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    x <- quality_table(case$qa)
    for (scale in c(1e-4, 1)) {
      got <- mask_quality(x, "qa", keep = case$keep, scale = scale)
      want <- x
      want$ndvi <- masked_by_hand(x$ndvi, case$accepted, scale)
      want$evi <- masked_by_hand(x$evi, case$accepted, scale)
      if (scale == 1) {
        want$ndvi <- as.integer(want$ndvi)
        want$evi <- as.integer(want$evi)
      }
      expect_identical(got, want, info = paste(name, scale))
    }
  }
  # Named attributes: only those; the rows keep their order whatever it is.
  x <- quality_table()[c(4, 1, 5, 3, 2), ]
  got <- mask_quality(x, "qa", attributes = "evi", scale = 0.5)
  expect_identical(got$ndvi, x$ndvi)
  expect_identical(got$evi, c(NA, 750, NA, NA, 2050))
  expect_identical(rownames(got), rownames(x))
  # A column named like a position is fine once the attributes are named.
  x$lat <- 45.2
  expect_identical(mask_quality(x, "qa", attributes = c("ndvi", "evi")),
                   transform(mask_quality(x[names(x) != "lat"], "qa"), lat = 45.2))
})

test_that("arrays: one flag per series and date masks every attribute, or the named ones", {
  set.seed(3)
  values <- array(sample(0:10000, 3 * 4 * 2), c(3, 4, 2), dimnames = list(NULL, NULL, c("ndvi", "evi")))
  flags <- matrix(sample(c(0:3, NA), 12, replace = TRUE), 3, 4)
  keeps <- list(c(0, 1), function(q) !is.na(q) & q < 2)
  for (k in seq_along(keeps)) {
    accepted <- !is.na(flags) & flags <= 1
    got <- mask_quality(values, flags, keep = keeps[[k]], scale = 1e-4)
    want <- values * 1e-4
    for (a in 1:2) want[, , a] <- masked_by_hand(values[, , a], accepted, 1e-4)
    expect_identical(got, want, info = k)
    # A matrix is one attribute.
    expect_identical(mask_quality(values[, , "evi"], flags, keep = keeps[[k]], scale = 1e-4),
                     want[, , "evi"], info = k)
  }
  only_evi <- mask_quality(values, flags, attributes = "evi", scale = 1e-4)
  expect_identical(only_evi[, , "ndvi"], values[, , "ndvi"] + 0)
  expect_identical(only_evi[, , "evi"], want[, , "evi"])
  # Scale 1 keeps the type.
  want <- values
  want[rep(is.na(flags) | flags > 1, 2)] <- NA
  expect_identical(mask_quality(values, flags), want)
})

test_that("rasters: layers are masked by the quality layer of their date, as the array would be", {
  skip_if_not_installed("terra")
  set.seed(5)
  cells <- 6
  ndvi <- matrix(sample(0:10000, cells * 4), cells, 4)
  evi <- matrix(sample(0:10000, cells * 4), cells, 4)
  flags <- matrix(sample(c(0:3, NA), cells * 4, replace = TRUE), cells, 4)
  layers <- function(v) {
    r <- terra::rast(nrows = 2, ncols = 3, nlyrs = 4, vals = v)
    names(r) <- paste0("d", 1:4)
    terra::time(r) <- as.Date("2020-01-01") + 16 * 0:3
    r
  }
  q <- layers(flags)
  for (keep in list(c(0, 1), function(q) bitwAnd(q, 3L) <= 1L)) {
    got <- mask_quality(layers(ndvi), q, keep = keep, scale = 1e-4)
    expect_equal(unname(terra::values(got)), mask_quality(ndvi, flags, scale = 1e-4))
    expect_identical(names(got), paste0("d", 1:4))
    expect_identical(terra::time(got), as.Date("2020-01-01") + 16 * 0:3)
    # A dataset: every attribute, or the named ones.
    both <- terra::sds(list(layers(ndvi), layers(evi)))
    names(both) <- c("ndvi", "evi")
    got <- mask_quality(both, q, keep = keep, scale = 1e-4)
    expect_identical(names(got), c("ndvi", "evi"))
    expect_equal(unname(terra::values(got[["evi"]])), mask_quality(evi, flags, scale = 1e-4))
    got <- mask_quality(both, q, keep = keep, attributes = "evi")
    expect_equal(unname(terra::values(got[["ndvi"]])), ndvi)
    expect_equal(unname(terra::values(got[["evi"]])), mask_quality(evi, flags))
  }
  expect_snapshot({
    wider <- terra::rast(nrows = 2, ncols = 4, nlyrs = 4)
    shifted <- terra::shift(q, dx = 120)
    print_errors(alist(
      "quality a matrix"         = mask_quality(layers(ndvi), flags),
      "quality of other layers"  = mask_quality(layers(ndvi), q[[1:3]]),
      "quality of other columns" = mask_quality(layers(ndvi), wider),
      "quality of other extent"  = mask_quality(layers(ndvi), shifted),
      "attributes of one raster" = mask_quality(layers(ndvi), q, attributes = "ndvi"),
      "unknown attribute"        = mask_quality(terra::sds(list(ndvi = layers(ndvi))), q, attributes = "evi"),
      "keep of wrong length"     = mask_quality(layers(ndvi), q, keep = function(q) TRUE)
    ))
  })
})

test_that("rasters keep their names, variable names and times, so that extract_samples() reads them", {
  skip_if_not_installed("terra")
  set.seed(6)
  dates <- as.Date("2020-01-01") + 16 * 0:3
  # Read from files, as a user's rasters are: terra names each by its file.
  stored <- function(attribute, v) {
    r <- terra::rast(nrows = 2, ncols = 3, nlyrs = 4, vals = v, crs = "EPSG:32722",
                     xmin = 0, xmax = 90, ymin = 0, ymax = 60)
    names(r) <- paste0(attribute, "_", format(dates, "%Y%j"))
    terra::time(r) <- dates
    terra::longnames(r) <- paste(attribute, "times 10000")
    file <- file.path(tempfile("masked"), paste0(attribute, ".tif"))
    dir.create(dirname(file))
    terra::writeRaster(r, file, datatype = "INT2S")
    terra::rast(file)
  }
  ndvi <- stored("ndvi", sample(0:10000, 24))
  evi <- stored("evi", sample(0:10000, 24))
  flags <- terra::rast(ndvi)
  terra::values(flags) <- sample(0:3, 24, replace = TRUE)
  expect_identical(terra::varnames(ndvi), "ndvi")
  same_names <- function(got, want, info) {
    expect_identical(names(got), names(want), info = info)
    expect_identical(terra::varnames(got), terra::varnames(want), info = info)
    expect_identical(terra::longnames(got), terra::longnames(want), info = info)
    expect_identical(terra::time(got), terra::time(want), info = info)
  }
  cases <- list(
    "scale only"      = list(quality = NULL, keep = c(0, 1), scale = 1e-4),
    "flags and scale" = list(quality = flags, keep = c(0, 1), scale = 1e-4),
    "flags only"      = list(quality = flags, keep = 0, scale = 1),
    "flags by a function" = list(quality = flags, keep = function(q) q < 2, scale = 1e-4))
  points <- data.frame(x = c(15, 75), y = c(15, 45), class = c("crop", "forest"))
  for (name in names(cases)) {
    case <- cases[[name]]
    got <- mask_quality(ndvi, case$quality, keep = case$keep, scale = case$scale)
    same_names(got, ndvi, name)
    # The next step of the workflow reads the attribute from the variable name.
    samples <- extract_samples(got, points)
    expect_named(samples, c("id", "class", "date", "ndvi"))
    expect_equal(samples$ndvi, as.vector(t(terra::extract(got, cbind(points$x, points$y)))), info = name)
    both <- terra::sds(list(ndvi = ndvi, evi = evi))
    terra::longnames(both) <- c("NDVI", "EVI")
    for (attributes in list(NULL, "evi")) {
      got <- mask_quality(both, case$quality, keep = case$keep, scale = case$scale, attributes = attributes)
      expect_identical(names(got), names(both), info = name)
      expect_identical(terra::varnames(got), terra::varnames(both), info = name)
      expect_identical(terra::longnames(got), terra::longnames(both), info = name)
      same_names(got[["ndvi"]], ndvi, name)
      same_names(got[["evi"]], evi, name)
      expect_named(extract_samples(got, points), c("id", "class", "date", "ndvi", "evi"))
    }
  }
})

test_that("bad arguments are refused, naming the argument", {
  x <- quality_table()
  x$flag <- factor(x$qa)
  values <- array(1:24, c(3, 4, 2), dimnames = list(NULL, NULL, c("ndvi", "evi")))
  flags <- matrix(0, 3, 4)
  expect_snapshot(print_errors(alist(
    "x a list"               = mask_quality(as.list(x), "qa"),
    "quality not a name"     = mask_quality(x, 1),
    "quality missing"        = mask_quality(x, "QA"),
    "quality not numeric"    = mask_quality(x, "flag"),
    "attribute unknown"      = mask_quality(x, "qa", attributes = c("ndvi", "nir")),
    "attribute not numeric"  = mask_quality(x, "qa", attributes = "date"),
    "attribute the quality"  = mask_quality(x, "qa", attributes = c("ndvi", "qa")),
    "attribute repeated"     = mask_quality(x, "qa", attributes = c("ndvi", "ndvi")),
    "doubtful default"       = mask_quality(transform(x, doy = 1L, sun_zenith = 30), "qa"),
    "nothing to mask"        = mask_quality(x[c("id", "date", "qa")], "qa"),
    "keep a string"          = mask_quality(x, "qa", keep = "good"),
    "keep returns numbers"   = mask_quality(x, "qa", keep = function(q) q + 1),
    "keep returns one value" = mask_quality(x, "qa", keep = function(q) TRUE),
    "scale zero"             = mask_quality(x, "qa", scale = 0),
    "scale negative"         = mask_quality(x, "qa", scale = -1e-4),
    "scale NA"               = mask_quality(x, "qa", scale = NA_real_),
    "scale two numbers"      = mask_quality(x, "qa", scale = c(1e-4, 1)),
    "scale a string"         = mask_quality(x, "qa", scale = "1e-4"),
    "array, quality short"   = mask_quality(values, flags[, 1:3]),
    "array, quality 3-d"     = mask_quality(values, array(0, c(3, 4, 1))),
    "array, quality table"   = mask_quality(values, as.data.frame(flags)),
    "array, quality strings" = mask_quality(values, matrix("0", 3, 4)),
    "array of 4 dimensions"  = mask_quality(array(0, c(3, 4, 2, 1)), flags),
    "array, attribute"       = mask_quality(values, flags, attributes = "nir"),
    "array without names"    = mask_quality(unname(values), flags, attributes = "ndvi"),
    "matrix, attribute"      = mask_quality(values[, , 1], flags, attributes = "ndvi")
  )))
})

test_that("masked and scaled MODIS data build patterns that align with its series without a scale warning", {
  masked <- mask_quality(modis_series, "qa", scale = 1e-4)
  expect_identical(is.na(masked$ndvi), !modis_series$qa %in% c(0, 1))
  expect_identical(masked[c("id", "class", "date", "observed", "qa")],
                   modis_series[c("id", "class", "date", "observed", "qa")])
  year <- as.integer(format(masked$date, "%Y"))
  samples <- masked[year <= 2009, c("id", "class", "date", "ndvi", "evi")]
  samples$id <- paste(samples$id, year[year <= 2009])
  patterns <- build_patterns(samples, attributes = c("ndvi", "evi"))
  expect_true(all(vapply(patterns, function(p) all(abs(p[c("ndvi", "evi")]) <= 1), logical(1))))
  later <- masked$id == "IT-Col" & year >= 2010
  expect_no_warning(align_pattern(patterns$DBF, masked[later, c("date", "ndvi", "evi")]))
  # The stored integers against the same patterns are what the check is for.
  found <- character(0)
  withCallingHandlers(align_pattern(patterns$DBF, modis_series[later, c("date", "ndvi", "evi")]),
                      warning = function(w) {
                        found <<- c(found, conditionMessage(w))
                        invokeRestart("muffleWarning")
                      })
  expect_match(found, "on different scales", all = FALSE)
})

test_that("scaling alone needs no quality flags", {
  x <- quality_table()
  got <- mask_quality(x[c("id", "date", "ndvi", "evi")], scale = 1e-4)
  expect_identical(got$ndvi, x$ndvi * 1e-4)
  expect_identical(got$evi, x$evi * 1e-4)
  values <- array(1:24, c(3, 4, 2), dimnames = list(NULL, NULL, c("ndvi", "evi")))
  expect_identical(mask_quality(values, scale = 0.5), values * 0.5)
  expect_identical(mask_quality(values, attributes = "evi", scale = 0.5)[, , "evi"], values[, , "evi"] * 0.5)
  expect_error(mask_quality(values), class = "zembrik_error_argument")
  skip_if_not_installed("terra")
  r <- terra::rast(nrows = 2, ncols = 3, nlyrs = 4, vals = 1:24)
  expect_identical(terra::values(mask_quality(r, scale = 1e-4)), terra::values(r) * 1e-4)
})
