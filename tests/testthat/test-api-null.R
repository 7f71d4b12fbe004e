# vknull: the null component stays at its given location and scale matrix.

test_that("the two-group fit holds the null and finds the non-null observations", {
  set.seed(29)
  p <- 2
  z <- rbind(matrix(rnorm(2 * 270), ncol = 2),
             matrix(rnorm(2 * 30, mean = 4), ncol = 2))
  truth <- rep(c(FALSE, TRUE), c(270, 30))
  mu0 <- c(0, 0)
  sigma0 <- diag(2)
  fit <- vknull(z, mu0, sigma0, nstart = 3)
  expect_s3_class(fit, "vknull")
  expect_identical(unname(fit$mu[, 1]), mu0)
  expect_identical(unname(fit$sigma[, , 1]), sigma0)
  expect_true(all(fit$nonnull >= 0 & fit$nonnull <= 1))
  expect_identical(fitted(fit), fit$nonnull)
  expect_gt(mean(fit$nonnull[truth]), 0.85)
  expect_lt(mean(fit$nonnull[!truth]), 0.1)
  expect_lt(abs(fit$pro[1] - 0.9), 0.05)
  expect_lt(max(abs(fit$mu[, 2] - 4)), 0.5)
  expect_identical(attr(logLik(fit), "df"), 1L + 2L + 3L)
  expect_equal(AIC(fit), fit$aic)
  expect_identical(fit$clust, max.col(fit$tau, "last"))
  expect_output(print(fit), "fixed null component")
  # a null far from the data: its proportion goes to (near) zero
  far <- vknull(z, c(50, 50), sigma0, nstart = 1)
  expect_lt(far$pro[1], 0.01)
})
