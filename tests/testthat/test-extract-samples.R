# Samples from labelled points: the season of each point's label, and the
# points' own columns carried onto every row of their series.

skip_if_not_installed("terra")

values <- stack_values()

# Pixels 2, 15 and 64 of the stack, each labelled in some of the years of
# crop_series with the crop that grew there (crop_truth), pixel 2 twice;
# the fields group the pixels. A last point lies outside the raster.
season_points <- function(stack) {
  centre <- terra::xyFromCell(stack[[1L]], c(2, 15, 64, 2))
  points <- data.frame(x = c(centre[, 1L], 400000), y = c(centre[, 2L], 7000100),
                       field = c("north", "south", "south", "north", "east"),
                       year = c(2016L, 2017L, 2016L, 2019L, 2016L))
  truth <- crop_truth[match(points$year, as.integer(format(crop_truth$start_date, "%Y"))), ]
  points$class <- as.character(truth$class)
  points$start <- truth$start_date
  points$end <- truth$end_date - 1
  # The third point's label holds for part of its season only.
  points$start[3] <- as.Date("2016-03-15")
  points$end[3] <- as.Date("2016-05-31")
  points
}

test_that("each point gives the dates of its season, with every column of the points on every row", {
  stack <- as_stack(values)
  points <- season_points(stack)
  expect_warning(samples <- extract_samples(stack, points, season = c("start", "end")),
                 "1 of 5 points lie outside the raster", class = "zembrik_warning_dropped")
  # The coordinates are the points' places and the season is read off in
  # the rows' dates: neither is a column of the samples.
  expect_named(samples, c("id", "class", "date", "ndvi", "evi", "field", "year"))
  # Read plainly: the layers whose date lies in the season, point by point.
  cells <- c(2, 15, 64, 2)
  rows <- lapply(1:4, function(p) which(crop_series$date >= points$start[p] & crop_series$date <= points$end[p]))
  expect_identical(lengths(rows), c(23L, 23L, 5L, 22L))
  expect_identical(samples$id, rep(1:4, lengths(rows)))
  expect_identical(samples$class, rep(points$class[1:4], lengths(rows)))
  expect_identical(samples$date, crop_series$date[unlist(rows)])
  for (a in c("ndvi", "evi")) {
    expect_identical(samples[[a]], unlist(lapply(1:4, function(p) values[cells[p], rows[[p]], a])))
  }
  expect_identical(samples$field, rep(points$field[1:4], lengths(rows)))
  expect_identical(samples$year, rep(points$year[1:4], lengths(rows)))

  # Date columns `start` and `end` are the seasons without being named.
  expect_identical(suppressWarnings(extract_samples(stack, points)), samples)

  # One season for every point: what filtering the whole series by hand gave.
  window <- as.Date(c("2016-01-01", "2016-12-31"))
  undated <- points[setdiff(names(points), c("start", "end"))]
  everything <- suppressWarnings(extract_samples(stack, undated))
  expect_named(everything, c("id", "class", "date", "ndvi", "evi", "field", "year"))
  by_hand <- everything[everything$date >= window[1] & everything$date <= window[2], ]
  rownames(by_hand) <- NULL
  expect_identical(suppressWarnings(extract_samples(stack, undated, season = window)), by_hand)

  # Columns of other types keep their type; a SpatVector's columns too, with
  # its own id column and the season under other names.
  points$sown <- points$start + 10
  points$soil <- factor(c("clay", "sand", "clay", "clay", "sand"))
  names(points)[names(points) %in% c("start", "end")] <- c("from", "to")
  points$site <- c("a", "b", "c", "d", "e")
  vector <- terra::vect(as.matrix(points[1:4, c("x", "y")]), crs = terra::crs(stack[[1L]]),
                        atts = points[1:4, setdiff(names(points), c("x", "y"))])
  samples <- extract_samples(stack, vector, id = "site", season = c("from", "to"))
  expect_named(samples, c("site", "class", "date", "ndvi", "evi", "field", "year", "sown", "soil"))
  expect_identical(samples$sown, rep(points$sown[1:4], lengths(rows)))
  expect_identical(samples$soil, rep(points$soil[1:4], lengths(rows)))
  expect_identical(samples$site, rep(c("a", "b", "c", "d"), lengths(rows)))
})

test_that("the samples of one call train a classifier that holds out whole fields", {
  stack <- as_stack(values)
  # Pixels 2, 15, 64 and 90 in four fields, each labelled in every year.
  cells <- c(2, 15, 64, 90)
  centre <- terra::xyFromCell(stack[[1L]], cells)
  points <- data.frame(x = rep(centre[, 1L], each = 6), y = rep(centre[, 2L], each = 6),
                       field = rep(c("a", "b", "c", "d"), each = 6),
                       class = rep(as.character(crop_truth$class), 4),
                       start = rep(crop_truth$start_date, 4), end = rep(crop_truth$end_date - 1, 4))
  samples <- extract_samples(stack, points, season = c("start", "end"))
  expect_identical(as.vector(table(samples$field)), rep(137L, 4))
  classifier <- train_classifier(samples, group = "field")
  expect_s3_class(classifier, "zembrik_classifier")
})

test_that("points whose season holds no date of the layers are left out, counted", {
  stack <- as_stack(values)
  points <- season_points(stack)[1:4, ]
  # A season between two dates of the layers, and one after the last date.
  points$start[2] <- points$end[2] <- as.Date("2017-03-01")
  points$start[4] <- as.Date("2030-01-01")
  points$end[4] <- as.Date("2030-12-31")
  w <- expect_warning(samples <- extract_samples(stack, points, season = c("start", "end")),
                      "2 of 4 points have a season that holds no date of the layers",
                      class = "zembrik_warning_dropped")
  expect_identical(w$count, 2L)
  expect_identical(unique(samples$id), c(1L, 3L))
  # With no date in any season, nothing is left.
  points$start[c(1, 3)] <- points$end[c(1, 3)] <- as.Date("2017-03-01")
  expect_error(extract_samples(stack, points, season = c("start", "end")), class = "zembrik_error_argument")
})

test_that("seasons and columns that cannot be read are refused, saying why", {
  stack <- as_stack(values)
  points <- season_points(stack)[1:3, ]
  text_season <- transform(points, start = format(start))
  open_season <- points
  open_season$end[2] <- NA
  reversed <- points
  reversed$end[3] <- reversed$start[3] - 1
  expect_snapshot(print_errors(alist(
    "one column"          = extract_samples(stack, points, season = "start"),
    "no such column"      = extract_samples(stack, points, season = c("start", "finish")),
    "dates as text"       = extract_samples(stack, points, season = c("2016-01-01", "2016-12-31")),
    "season of text"      = extract_samples(stack, text_season, season = c("start", "end")),
    "season without end"  = extract_samples(stack, open_season, season = c("start", "end")),
    "season reversed"     = extract_samples(stack, reversed, season = c("start", "end")),
    "one season reversed" = extract_samples(stack, points, season = as.Date(c("2017-01-01", "2016-01-01"))),
    "season of numbers"   = extract_samples(stack, points, season = c(16801, 17166)),
    "column named date"   = extract_samples(stack, transform(points, date = start)),
    "column of attribute" = extract_samples(stack, transform(points, ndvi = 0.5))
  )))
  for (bad in list(transform(points, date = start), transform(points, ndvi = 0.5))) {
    e <- expect_error(extract_samples(stack, bad), class = "zembrik_error_argument")
    expect_identical(e$argument, "points")
  }
})
