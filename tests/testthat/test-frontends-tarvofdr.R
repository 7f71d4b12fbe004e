# Two-group normal fit with a fixed null component, through .C.

cvk <- function(.NAME, ...) .C(.NAME, ..., PACKAGE = "velkora")

test_that("tarvofdr_ holds the null component and finds the other", {
  set.seed(5)
  n <- 300L; p <- 2L; g <- 2L
  lab <- ifelse(runif(n) < 0.7, 1L, 2L)
  x <- matrix(rnorm(n * p), n, p)
  x[lab == 2, ] <- x[lab == 2, ] %*% chol(matrix(c(1.5, 0.5, 0.5, 1), 2)) +
    matrix(c(5, -4), sum(lab == 2), 2, byrow = TRUE)
  null_mu <- c(0, 0); null_sigma <- diag(2)
  itmax <- 500L
  f <- cvk("tarvofdr_", x = as.double(x), n = n, p = p, g = g, fixflag = 10L,
           pro = c(0.5, 0.5), mu = c(null_mu, 3, -3), sigma = c(null_sigma, diag(2)),
           tau = double(n * g), sumtau = double(g), loglik = double(1),
           lktrace = double(itmax), clust = integer(n), error = integer(1),
           itmax = itmax, epsilon = 1e-8)
  expect_identical(f$error, 0L)
  expect_identical(f$mu[1:2], null_mu)
  expect_identical(f$sigma[1:4], as.double(null_sigma))
  expect_equal(f$pro[1], mean(lab == 1), tolerance = 0.03)
  expect_equal(f$mu[3:4], colMeans(x[lab == 2, ]), tolerance = 0.05)
  tau <- matrix(f$tau, n)
  expect_identical(f$clust, ifelse(tau[, 2] >= tau[, 1], 2L, 1L))
  expect_gt(mean(f$clust == lab), 0.97)
  used <- f$lktrace[f$lktrace != 0]
  expect_true(all(diff(used) >= -1e-9 * abs(used[-1])))
  expect_equal(used[length(used)], f$loglik)
})
