# Runs the testthat suite against the package installed in VELKORA_RLIB and
# fails (non-zero exit) when any expectation fails or errors.
lib <- Sys.getenv("VELKORA_RLIB")
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages({
  library(testthat)
  library(velkora)
})
res <- testthat::test_dir("tests/testthat", package = "velkora",
                          load_package = "installed",
                          reporter = ProgressReporter$new(show_praise = FALSE),
                          stop_on_failure = FALSE)
df <- as.data.frame(res)
failed <- sum(df$failed) + sum(df$error)
passed <- sum(df$nb) - sum(df$failed) - sum(df$skipped)
cat(sprintf("testthat: %d passed, %d failed\n", passed, failed))
if (failed > 0) quit(status = 1)
