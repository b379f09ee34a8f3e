# Fixtures of the R interface tests.

small_pattern <- function() {
  data.frame(date = as.Date("2000-03-01") + c(0, 16, 32, 48),
             ndvi = c(0.2, 0.6, 0.8, 0.3), evi = c(0.1, 0.4, 0.5, 0.2))
}

small_series <- function() {
  dates <- as.Date("2015-01-05") + 16 * (0:45)
  doy <- as.POSIXlt(dates)$yday + 1
  bump <- exp(-((doy - 85) / 25)^2)
  data.frame(date = dates, ndvi = 0.2 + 0.6 * bump, evi = 0.1 + 0.4 * bump)
}

# Evaluates each call, expecting an error, and prints its message: a table
# of bad inputs whose messages a snapshot pins.
print_errors <- function(calls, env = parent.frame()) {
  for (name in names(calls)) {
    message <- tryCatch({
      eval(calls[[name]], env)
      "(no error)"
    }, error = conditionMessage)
    cat(sprintf("%-28s %s\n", paste0(name, ":"), message))
  }
}

# All calls fail, and none changes the objects it was given. The objects
# are serialized before the first call: a copy kept as an R object would
# share its memory with the original, and so change with it when native
# code writes into an argument in place.
expect_all_fail_cleanly <- function(calls, objects, env = parent.frame()) {
  serialized <- function() lapply(mget(objects, envir = env), serialize, connection = NULL)
  before <- serialized()
  for (name in names(calls)) {
    expect_error(eval(calls[[name]], env), info = name)
    expect_identical(serialized(), before, info = name)
  }
}
