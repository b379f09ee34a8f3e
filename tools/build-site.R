# Builds the package's website with pkgdown, offline, from the package
# installed in the first library of R_LIBS (make site: build/rlib).
#
#   R_LIBS=build/rlib Rscript tools/build-site.R SITE [SOURCE]
#   Rscript tools/build-site.R --index-only [SOURCE]
#
# SITE is emptied first, so that no page of an earlier build survives.
# SOURCE is the package's source folder (the working directory by default).
# --index-only checks only that _pkgdown.yml indexes every help topic and
# article, which pkgdown requires, and names what it leaves out.
args <- commandArgs(trailingOnly = TRUE)
index_only <- length(args) > 0 && args[1] == "--index-only"
if (index_only) args <- c(NA, args[-1])
if (length(args) < 1 || length(args) > 2) {
  stop("usage: build-site.R SITE [SOURCE] | build-site.R --index-only [SOURCE]", call. = FALSE)
}
source_dir <- normalizePath(if (length(args) == 2) args[2] else ".", mustWork = TRUE)

# Without this, pkgdown 2.0.7 looks the package up on CRAN and Bioconductor
# and stops when it cannot reach them.
options(pkgdown.internet = FALSE)

fail <- function(...) {
  message("build-site.R: ", ...)
  quit(status = 1)
}

# pkgdown's own check of the indexes, which fails on a help topic that no
# section of the reference lists; named here once more, with what to do.
unindexed_topics <- function(source_dir) {
  rd_files <- list.files(file.path(source_dir, "man"), pattern = "[.]Rd$", full.names = TRUE)
  listed <- unlist(lapply(yaml::read_yaml(file.path(source_dir, "_pkgdown.yml"))$reference,
                          function(section) section$contents))
  missing <- character()
  for (file in rd_files) {
    rd <- tools::parse_Rd(file)
    tags <- vapply(rd, function(x) attr(x, "Rd_tag"), character(1))
    field <- function(tag) vapply(rd[tags == tag], function(x) paste(unlist(x), collapse = ""), character(1))
    if ("internal" %in% trimws(field("\\keyword"))) next
    names <- trimws(c(field("\\name"), field("\\alias")))
    if (!any(names %in% listed)) missing <- c(missing, names[1])
  }
  missing
}
checked <- tryCatch({
  pkgdown::check_pkgdown(source_dir)
  TRUE
}, error = function(e) {
  message(conditionMessage(e))
  FALSE
})
if (!checked) {
  missing <- unindexed_topics(source_dir)
  if (length(missing) > 0) {
    fail("_pkgdown.yml lists no section for the help topic(s) ", paste(missing, collapse = ", "),
         ": add each to the reference section of its task in _pkgdown.yml")
  }
  fail("_pkgdown.yml does not index the site's topics and articles as pkgdown needs (above)")
}
if (index_only) quit(status = 0)

site <- normalizePath(args[1], mustWork = FALSE)
installed <- find.package("Zembrik", quiet = TRUE)
if (length(installed) == 0) fail("Zembrik is not installed in ", paste(.libPaths(), collapse = ", "))
# Not a copy installed elsewhere that happens to be on the library path.
wanted <- strsplit(Sys.getenv("R_LIBS"), .Platform$path.sep, fixed = TRUE)[[1]]
if (length(wanted) > 0 && nzchar(wanted[1]) &&
    normalizePath(dirname(installed)) != normalizePath(wanted[1], mustWork = FALSE)) {
  fail("Zembrik is not installed in ", wanted[1], ", the first library of R_LIBS (make install puts it there)")
}
message("Building the site of the package installed in ", dirname(installed), " into ", site)

unlink(site, recursive = TRUE)
# install = FALSE and new_process = FALSE: the help pages' examples and the
# articles run against the installed package; pkgdown neither installs the
# source (which would compile objects into src/) nor loads it with pkgload.
pkgdown::build_site(source_dir, examples = TRUE, install = FALSE, new_process = FALSE,
                    preview = FALSE, override = list(destination = site))

# pkgdown 2.0.7 gives every page of a package without a logo an image of
# the logo with an empty src, which browsers show as a broken image.
for (page in list.files(site, pattern = "[.]html$", recursive = TRUE, full.names = TRUE)) {
  lines <- readLines(page, encoding = "UTF-8", warn = FALSE)
  fixed <- gsub('<img src="" class="logo" alt="">', "", lines, fixed = TRUE)
  if (!identical(fixed, lines)) writeLines(fixed, page, useBytes = TRUE)
}

# The scripts and fonts that pkgdown/templates/head.html loads from the site
# instead of CDNs, too large for the repository, come from R packages that
# the site's build installs: Font Awesome (fontawesome) and MathJax 3
# (mathjaxr).
copy_tree <- function(from, to) {
  if (!dir.exists(from)) fail("cannot find ", from)
  dir.create(to, recursive = TRUE, showWarnings = FALSE)
  ok <- file.copy(list.files(from, full.names = TRUE), to, recursive = TRUE)
  if (!all(ok)) fail("could not copy ", from, " to ", to)
}
vendor <- file.path(site, "vendor")
for (package in c("fontawesome", "mathjaxr")) {
  if (!nzchar(system.file(package = package))) fail("the R package ", package, " is not installed")
}
fontawesome <- system.file("fontawesome", package = "fontawesome")
copy_tree(file.path(fontawesome, "css"), file.path(vendor, "fontawesome", "css"))
copy_tree(file.path(fontawesome, "webfonts"), file.path(vendor, "fontawesome", "webfonts"))
copy_tree(system.file("doc", "mathjax", "es5", package = "mathjaxr"), file.path(vendor, "mathjax"))
message("Site built in ", site)
