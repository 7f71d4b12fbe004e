# denmvn_ against the closed-form normal log-density computed in R.

logdmvn <- function(x, mu, s) {
  r <- chol(s)
  z <- backsolve(r, t(x) - mu, transpose = TRUE)
  -0.5 * (ncol(x) * log(2 * pi) + 2 * sum(log(diag(r))) + colSums(z^2))
}

den <- function(x, mu, sigma) {
  n <- nrow(x); p <- ncol(x); g <- ncol(mu)
  vk("denmvn_", as.double(x), as.integer(n), as.integer(p), as.integer(g),
     as.double(mu), as.double(sigma), logden = double(n * g), error = 0L)
}

test_that("denmvn_ matches the closed-form log-density", {
  set.seed(1)
  for (cs in list(c(n = 30, p = 1, g = 2), c(n = 80, p = 3, g = 3), c(n = 20, p = 7, g = 1))) {
    n <- cs[["n"]]; p <- cs[["p"]]; g <- cs[["g"]]
    x <- matrix(rnorm(n * p, sd = 2), n, p)
    mu <- matrix(rnorm(p * g), p, g)
    sigma <- array(0, c(p, p, g))
    for (k in seq_len(g)) sigma[, , k] <- rspd(p, scale = k)
    out <- den(x, mu, sigma)
    want <- sapply(seq_len(g), function(k) logdmvn(x, mu[, k], sigma[, , k]))
    expect_equal(matrix(out$logden, n, g), matrix(want, n, g), tolerance = 1e-12,
                 info = paste(names(cs), cs, collapse = " "))
    expect_identical(out$error, 0L)
  }
})

test_that("denmvn_ leaves its status alone on success", {
  x <- matrix(c(0.5, -1, 2), 3, 1)
  out <- vk("denmvn_", as.double(x), 3L, 1L, 1L, 0, 4, logden = double(3), error = 7L)
  expect_identical(out$error, 7L)
  expect_equal(out$logden, dnorm(x[, 1], 0, 2, log = TRUE), tolerance = 1e-14)
})

test_that("a wrong argument count or type is an R error", {
  expect_error(vk("denmvn_", 1, 1L, 1L, 1L, 0, 1, double(1)))
  expect_error(vk("denmvn_", 1, 1.0, 1L, 1L, 0, 1, double(1), 0L))
  expect_error(vk("emmvn_", 1))
})
