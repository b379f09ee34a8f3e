# Installs from CRAN the named R packages that this R does not have yet.
#
#   Rscript tools/install-r-packages.R [--missing] package...
#
# --missing only prints the names of the packages that are not installed,
# one a line (tools/install-deps.sh asks this first and takes what it can
# from Debian). A package counts as installed when R finds it in one of its
# libraries, so nothing is installed twice.
#
# A package may be named with the least version that the project needs,
# as NAME@VERSION (testthat@3.1.7): one that is installed in an older
# version counts as missing, and CRAN's archive gives that very version,
# which works with the versions of its dependencies that were current
# then (the newest release may need newer ones than Debian has).
args <- commandArgs(trailingOnly = TRUE)
mode <- "install"
if (length(args) > 0 && args[1] == "--missing") {
  mode <- "missing"
  args <- args[-1]
}
wanted <- unique(args)
if (length(wanted) == 0) stop("name the packages to install")

name_of <- function(spec) sub("@.*$", "", spec)
least_of <- function(spec) if (grepl("@", spec, fixed = TRUE)) sub("^[^@]*@", "", spec) else NA_character_
is_installed <- function(spec) {
  path <- system.file(package = name_of(spec))
  if (!nzchar(path)) return(FALSE)
  least <- least_of(spec)
  is.na(least) || utils::packageVersion(name_of(spec), lib.loc = dirname(path)) >= least
}
missing <- wanted[!vapply(wanted, is_installed, logical(1))]

if (mode == "missing") {
  # Debian's package serves only where no least version is asked for.
  if (length(missing) > 0) writeLines(missing)
  quit(status = 0)
}
if (length(missing) == 0) quit(status = 0)

versioned <- missing[!is.na(vapply(missing, least_of, ""))]
missing <- setdiff(missing, versioned)
for (spec in versioned) {
  url <- sprintf("%s/src/contrib/Archive/%s/%s_%s.tar.gz", sub("/$", "", getOption("repos")[[1]]),
                 name_of(spec), name_of(spec), least_of(spec))
  message("Installing from CRAN's archive: ", spec)
  install.packages(url, repos = NULL, type = "source")
  if (!is_installed(spec)) stop("could not install ", spec)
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
