check_step_pattern <- function(x, fn, arg) matrix(as.integer(unclass(validate_step_pattern(x, fn, arg))), ncol = 4L)
check_scale <- function(p, s, fn) invisible()
scale_hint <- function(p, s) NULL
check_day_range <- function(day, fn, arg) invisible()
