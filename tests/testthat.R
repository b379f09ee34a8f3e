library(testthat)
library(Zembrik)

test_check("Zembrik")
