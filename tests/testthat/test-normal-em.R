# emmvn_ recovers the parameters of a simulated normal mixture under each of
# the five scale-matrix structures, with a log-likelihood trace that never
# decreases by more than rounding.

fit <- function(x, g, covtype, pro, mu, sigma, itmax = 300L, eps = 1e-10) {
  n <- nrow(x); p <- ncol(x)
  vk("emmvn_", as.double(x), as.integer(n), as.integer(p), as.integer(g),
     as.integer(covtype), pro = as.double(pro), mu = as.double(mu),
     sigma = as.double(sigma), tau = double(n * g), sumtau = double(g),
     loglik = 0, lktrace = double(itmax), error = 0L, as.integer(itmax),
     as.double(eps))
}

structured <- function(covtype, p, g) {
  s <- array(0, c(p, p, g))
  base <- matrix(c(1.0, 0.4, 0.4, 0.8), 2, 2)
  for (k in seq_len(g)) {
    s[, , k] <- switch(covtype,
      base,                          # 1 shared full
      diag(c(1.2, 0.6)),             # 2 shared diagonal
      base * k + diag(c(0, 0.2 * k)),# 3 full per component
      diag(c(0.5 * k, 1.5 / k)),     # 4 diagonal per component
      diag(2) * (0.4 * k))           # 5 spherical per component
  }
  s
}

test_that("emmvn_ recovers a simulated mixture for every structure", {
  set.seed(42)
  p <- 2; g <- 3; n <- 1500
  pro <- c(0.5, 0.3, 0.2)
  mu <- matrix(c(0, 0, 6, 0, 0, 6), p, g)
  for (ct in 1:5) {
    sigma <- structured(ct, p, g)
    sim <- rmixnorm(n, pro, mu, sigma)
    start_sigma <- array(diag(p), c(p, p, g))
    out <- fit(sim$x, g, ct, rep(1 / g, g), mu + 0.7, start_sigma)
    info <- paste("covtype", ct)
    expect_true(out$error %in% c(0L, 1L), info = info)
    expect_lt(max(abs(out$pro - pro)), 0.05, label = paste(info, "pro"))
    expect_lt(max(abs(out$mu - mu)), 0.2, label = paste(info, "mu"))
    expect_lt(max(abs(out$sigma - sigma) / (1 + abs(sigma))), 0.2,
              label = paste(info, "sigma"))
    tr <- out$lktrace[out$lktrace != 0]
    expect_true(length(tr) >= 20, info = info)
    expect_true(all(diff(tr) >= -1e-9 * abs(tr[-1])), info = info)
    expect_equal(out$loglik, tr[length(tr)], info = info)
  }
})

test_that("emmvn_ with itmax 0 does nothing and epsilon 0 runs to the limit", {
  set.seed(3)
  x <- matrix(rnorm(100), 50, 2)
  s <- array(diag(2), c(2, 2, 2))
  mu <- matrix(c(-1, 0, 1, 0), 2, 2)
  out0 <- fit(x, 2, 3, c(0.5, 0.5), mu, s, itmax = 0L)
  expect_identical(out0$error, 0L)
  expect_identical(out0$mu, as.double(mu))
  out <- fit(x, 2, 3, c(0.5, 0.5), mu, s, itmax = 25L, eps = 0)
  expect_identical(out$error, 1L)
  expect_true(all(out$lktrace != 0))
})
