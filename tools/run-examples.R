# Runs the examples of every help page of the package installed in the
# library given as the first argument, \donttest parts included, as
# R CMD check --as-cran does, and ends on one line with the counts.
args <- commandArgs(trailingOnly = TRUE)
.libPaths(c(args[1], .libPaths()))
suppressPackageStartupMessages(library(Zembrik))
grDevices::pdf(NULL)
pages <- tools::Rd_db("Zembrik", lib.loc = args[1])
passed <- 0L
failed <- character()
for (page in sort(names(pages))) {
  code <- tempfile(fileext = ".R")
  tools::Rd2ex(pages[[page]], code, commentDontrun = TRUE, commentDonttest = FALSE)
  if (!file.exists(code)) next
  set.seed(1)
  ok <- tryCatch({
    source(code, local = new.env(parent = globalenv()), echo = FALSE)
    TRUE
  }, error = function(e) {
    message(sprintf("Example of %s failed: %s", page, conditionMessage(e)))
    FALSE
  })
  unlink(code)
  if (ok) passed <- passed + 1L else failed <- c(failed, page)
}
cat(sprintf("examples: %d passed, %d failed\n", passed, length(failed)))
quit(status = if (length(failed) > 0L) 1L else 0L)
