# Installs the named CRAN packages (by default those the tests need) that
# this R does not have yet, from the repositories R is configured with.
wanted <- commandArgs(trailingOnly = TRUE)
if (length(wanted) == 0) wanted <- c("testthat", "dtw")
have <- rownames(installed.packages())
missing <- setdiff(wanted, have)
if (length(missing) > 0) {
  repos <- getOption("repos")
  if (is.null(repos) || any(repos == "@CRAN@")) {
    stop("no CRAN mirror is configured; set options(repos = ...) in your Rprofile")
  }
  message("Installing from CRAN: ", paste(missing, collapse = ", "))
  install.packages(missing, Ncpus = max(1L, parallel::detectCores() %/% 2L))
  still <- setdiff(missing, rownames(installed.packages()))
  if (length(still) > 0) stop("could not install: ", paste(still, collapse = ", "))
}
