# Skew-normal log-densities and latent moments against the closed form
# 2 phi_p(x; mu, Omega) Phi(a), written here independently.

sn_closed_form <- function(x, mu, sigma, delta) {
  # x: n x p; mu, delta: p; sigma: p x p (symmetric)
  omega <- sigma + tcrossprod(delta)
  r <- sweep(x, 2, mu)
  oinv <- solve(omega)
  m <- rowSums((r %*% oinv) * r)
  o <- drop(r %*% oinv %*% delta)
  q <- drop(t(delta) %*% oinv %*% delta)
  t1 <- sqrt(1 - q)
  a <- pmax(o / t1, -10)
  p <- ncol(x)
  logden <- log(2) - p / 2 * log(2 * pi) - 0.5 * determinant(omega)$modulus -
    0.5 * m + pnorm(a, log.p = TRUE)
  ratio <- dnorm(a) / pnorm(a)
  list(logden = as.vector(logden), ew = o + ratio * t1,
       ew2 = o^2 + (1 - q) + o * ratio * t1)
}

run_denmsn2 <- function(x, mu, sigma, delta) {
  n <- nrow(x); p <- ncol(x); g <- ncol(mu)
  vk("denmsn2_", as.double(x), as.integer(n), as.integer(p), as.integer(g),
     as.double(mu), as.double(sigma), as.double(delta),
     logden = double(n * g), ew = double(n * g), ew2 = double(n * g),
     error = 5L)
}

test_that("denmsn2_ matches the closed form for random parameters", {
  set.seed(101)
  for (case in 1:4) {
    p <- c(1, 2, 3, 2)[case]; g <- c(1, 2, 2, 3)[case]; n <- 30
    x <- matrix(rnorm(n * p, sd = 2), n, p)
    mu <- matrix(rnorm(p * g), p, g)
    delta <- matrix(rnorm(p * g, sd = 2), p, g)
    sigma <- array(0, c(p, p, g))
    for (k in 1:g) sigma[, , k] <- rspd(p)
    out <- run_denmsn2(x, mu, sigma, delta)
    expect_identical(out$error, 0L, info = paste("case", case))
    ld <- matrix(out$logden, n, g); ew <- matrix(out$ew, n, g)
    ew2 <- matrix(out$ew2, n, g)
    for (k in 1:g) {
      cf <- sn_closed_form(x, mu[, k], matrix(sigma[, , k], p, p), delta[, k])
      expect_equal(ld[, k], cf$logden, tolerance = 1e-10,
                   info = paste("case", case, "k", k))
      expect_equal(ew[, k], cf$ew, tolerance = 1e-10,
                   info = paste("case", case, "k", k))
      expect_equal(ew2[, k], cf$ew2, tolerance = 1e-10,
                   info = paste("case", case, "k", k))
    }
    # The density is a density: for p = 1 it integrates to 1.
    if (p == 1 && g == 1) {
      f <- function(t) {
        exp(run_denmsn2(matrix(t, ncol = 1), mu, sigma, delta)$logden)
      }
      expect_equal(integrate(f, -Inf, Inf)$value, 1, tolerance = 1e-6)
    }
  }
})

test_that("zero skewness gives the normal log-density and truncated-normal moments", {
  set.seed(102)
  p <- 2; n <- 20
  x <- matrix(rnorm(n * p), n, p)
  s <- rspd(p)
  out <- run_denmsn2(x, matrix(0.5, p, 1), s, matrix(0, p, 1))
  expect_identical(out$error, 0L)
  r <- sweep(x, 2, c(0.5, 0.5))
  normal <- -0.5 * (p * log(2 * pi) + log(det(s)) + rowSums((r %*% solve(s)) * r))
  expect_equal(out$logden, normal, tolerance = 1e-12)
  expect_identical(out$ew, rep(2 * dnorm(0), n))
  expect_identical(out$ew2, rep(1, n))
})

test_that("denmsn_ writes the same log-densities and clears error", {
  set.seed(103)
  p <- 2; g <- 2; n <- 15
  x <- matrix(rnorm(n * p), n, p)
  mu <- matrix(rnorm(p * g), p, g); delta <- matrix(rnorm(p * g), p, g)
  sigma <- array(c(rspd(p), rspd(p)), c(p, p, g))
  one <- vk("denmsn_", as.double(x), as.integer(n), as.integer(p),
            as.integer(g), as.double(mu), as.double(sigma), as.double(delta),
            logden = double(n * g), error = 7L)
  expect_identical(one$error, 0L)
  expect_identical(one$logden, run_denmsn2(x, mu, sigma, delta)$logden)
})
