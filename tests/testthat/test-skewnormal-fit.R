# Skew-normal EM fit (emmsn_) on data simulated in R, started from the
# sample-skewness vectors of skew_.

sn_fit <- function(x, itmax = 1000L, eps = 1e-10) {
  n <- nrow(x); p <- ncol(x); g <- 1L
  tau <- rep(1, n)
  mu <- colMeans(x)
  sigma <- crossprod(sweep(x, 2, mu)) / n
  st <- vk("skew_", as.double(x), as.integer(n), as.integer(p), g,
           as.double(tau), as.double(n), as.double(mu), as.double(sigma),
           delta = double(p))
  fit <- vk("emmsn_", as.double(x), as.integer(n), as.integer(p), g, 3L,
            pro = 1, mu = as.double(mu), sigma = as.double(sigma),
            delta = st$delta, tau = double(n), ew = double(n), ew2 = double(n),
            sumtau = double(1), sumew2 = double(1), loglik = double(1),
            lktrace = double(itmax), error = 0L, itmax = as.integer(itmax),
            epsilon = eps)
  fit$start <- st$delta
  fit
}

test_that("emmsn_ recovers the sign and size of a simulated skewness", {
  set.seed(2026)
  n <- 400
  delta <- c(4, 0)
  w <- abs(rnorm(n))
  e <- matrix(rnorm(n * 2), n, 2) %*% chol(matrix(c(1, 0.3, 0.3, 0.8), 2))
  x <- cbind(1 + delta[1] * w, -2 + delta[2] * w) + e
  fit <- sn_fit(x)
  expect_true(fit$error %in% c(0L, 1L))
  expect_identical(fit$start[1], 5)  # right tail: +5 from skew_
  expect_gt(fit$delta[1], 2.5)
  expect_lt(fit$delta[1], 5.5)
  expect_lt(abs(fit$delta[2]), 1)
  expect_equal(fit$mu, c(1, -2), tolerance = 0.5)
  # Better than the normal fit of the same data.
  s <- crossprod(sweep(x, 2, colMeans(x))) / n
  nfit <- vk("emmvn_", as.double(x), as.integer(n), 2L, 1L, 3L, pro = 1,
             mu = as.double(colMeans(x)), sigma = as.double(s),
             tau = double(n), sumtau = double(1), loglik = double(1),
             lktrace = double(100), error = 0L, itmax = 100L, epsilon = 1e-10)
  expect_true(nfit$error %in% c(0L, 1L))
  expect_equal(nfit$loglik, -n / 2 * (2 * log(2 * pi) + log(det(s)) + 2),
               tolerance = 1e-8)
  expect_gt(fit$loglik, nfit$loglik + 10)
  # The trace is that of the iterations run, zero afterwards.
  it <- sum(fit$lktrace != 0)
  expect_equal(fit$lktrace[it], fit$loglik)
  expect_true(all(fit$lktrace[-seq_len(it)] == 0))
})

test_that("a left-skewed variable gets a negative skewness", {
  set.seed(7)
  n <- 300
  w <- abs(rnorm(n))
  x <- cbind(rnorm(n), 3 - 3 * w + rnorm(n, sd = 0.7))
  fit <- sn_fit(x)
  expect_true(fit$error %in% c(0L, 1L))
  expect_identical(fit$start[2], -5)
  expect_lt(fit$delta[2], -1.5)
  expect_gt(fit$delta[2], -4.5)
  expect_lt(abs(fit$delta[1]), 1)
})
