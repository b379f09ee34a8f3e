# Installs from CRAN the named R packages that this R does not have yet.
#
#   Rscript tools/install-r-packages.R [--missing] package...
#
# --missing only prints the names of the packages that are not installed,
# one a line (tools/install-deps.sh asks this first and takes what it can
# from Debian). A package counts as installed when R finds it in one of its
# libraries, so nothing is installed twice.
args <- commandArgs(trailingOnly = TRUE)
mode <- "install"
if (length(args) > 0 && args[1] == "--missing") {
  mode <- "missing"
  args <- args[-1]
}
wanted <- unique(args)
if (length(wanted) == 0) stop("name the packages to install")

is_installed <- function(package) nzchar(system.file(package = package))
missing <- wanted[!vapply(wanted, is_installed, logical(1))]

if (mode == "missing") {
  if (length(missing) > 0) writeLines(missing)
  quit(status = 0)
}
if (length(missing) == 0) quit(status = 0)

repos <- getOption("repos")
if (is.null(repos) || any(repos == "@CRAN@")) {
  stop("no CRAN mirror is configured; set options(repos = ...) in your Rprofile")
}
message("Installing from CRAN: ", paste(missing, collapse = ", "))
install.packages(missing, Ncpus = max(1L, parallel::detectCores() %/% 2L))
still <- missing[!vapply(missing, is_installed, logical(1))]
if (length(still) > 0) stop("could not install: ", paste(still, collapse = ", "))
