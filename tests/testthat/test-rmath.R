test_that("R's pt never warns where the library calls it", {
  # The library evaluates R's pt on worker threads, where a warning must never
  # be raised; it passes pt degrees of freedom in [0.4, 1e300] only
  # (src/core/rmath.hpp).  Over that range, densest where pbeta takes its
  # asymptotic expansion (df > 2, x between about 1 and sqrt(df)), and over
  # the whole line, R's pt gives no warning.
  df <- c(0.4, 0.41, 0.5, 0.75, 0.99, 1, 1.25, 1.5, 1.99, seq(2, 40, by = 0.13),
          10^seq(1.7, 300, by = 0.7), 1e300)
  r <- 10^seq(-300, 300, by = 0.1)
  x <- c(0, r, -r, seq(0.01, 60, by = 0.02), -seq(0.01, 60, by = 0.02))
  warnings_of <- function(x, d) {
    warned <- character()
    withCallingHandlers(stats::pt(x, d),
      warning = function(w) {
        warned <<- c(warned, sprintf("df %g: %s", d, conditionMessage(w)))
        invokeRestart("muffleWarning")
      })
    warned
  }
  warned <- unlist(lapply(df, function(d) warnings_of(x, d)), use.names = FALSE)
  expect_identical(as.character(warned), character(), info = paste(head(warned), collapse = "; "))
  # Outside the range R's pt does warn: the reason for the upper bound.
  expect_match(warnings_of(1e250, 1e307), "lgammacor", all = FALSE)
})
