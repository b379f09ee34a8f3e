# Runs the testthat suite against the package installed in the library
# given as the first argument, and ends on one line with the counts.
args <- commandArgs(trailingOnly = TRUE)
.libPaths(c(args[1], .libPaths()))
suppressPackageStartupMessages(library(testthat))
# Snapshot tests run here, as they do under devtools; R CMD check skips them.
Sys.setenv(NOT_CRAN = "true")
results <- as.data.frame(test_dir("tests/testthat", package = "Zembrik",
                                  load_package = "installed",
                                  stop_on_failure = FALSE))
failed <- sum(results$failed) + sum(results$error)
cat(sprintf("testthat: %d passed, %d failed, %d skipped\n",
            sum(results$passed), failed, sum(results$skipped)))
quit(status = if (failed > 0) 1L else 0L)
