# Skew-t EM fit (emmst_) of heavy-tailed, skewed data simulated in R,
# compared with the t (emmvt_) and skew-normal (emmsn_) fits of the same data.

# x = mu + (delta |u0| + Sigma^(1/2) z) / sqrt(w), w ~ Gamma(nu/2, rate nu/2).
rmst <- function(n, mu, sigma, delta, nu) {
  p <- length(mu)
  w <- rgamma(n, nu / 2, rate = nu / 2)
  u0 <- abs(rnorm(n))
  z <- matrix(rnorm(n * p), n, p) %*% chol(sigma)
  (outer(u0, delta) + z) / sqrt(w) + matrix(mu, n, p, byrow = TRUE)
}

st_fit <- function(x, mu, sigma, delta, dof, itmax = 500L, eps = 1e-8,
                   covtype = 3L) {
  n <- nrow(x); p <- ncol(x); g <- length(dof)
  vk("emmst_", as.double(x), as.integer(n), as.integer(p), as.integer(g),
     as.integer(covtype), pro = rep(1 / g, g), mu = as.double(mu),
     sigma = as.double(sigma), dof = as.double(dof), delta = as.double(delta),
     tau = double(n * g), eweight = double(n * g), dofterm = double(n * g),
     eweightu = double(n * g), eweightu2 = double(n * g), sumtau = double(g),
     sumeweight = double(g), sumeweightu2 = double(g), dofconst = double(g),
     loglik = double(1), lktrace = double(max(itmax, 1L)), error = 5L,
     itmax = as.integer(itmax), epsilon = eps)
}

have_routine <- function(name) name %in% names(getDLLRegisteredRoutines("velkora")$.C)

test_that("emmst_ fits skewed heavy-tailed data better than the t and skew-normal fits", {
  set.seed(3031)
  n <- 500
  delta <- c(3, -2)
  x <- rmst(n, c(0, 1), matrix(c(1, 0.4, 0.4, 1), 2), delta, 4)
  m0 <- colMeans(x)
  s0 <- crossprod(sweep(x, 2, m0)) / n
  fit <- st_fit(x, m0, s0, c(0, 0), 10)
  expect_true(fit$error %in% c(0L, 1L))
  expect_identical(sign(fit$delta), sign(delta))
  expect_gt(fit$dof, 2.0001)
  expect_lt(fit$dof, 15)
  it <- sum(fit$lktrace != 0)
  expect_equal(fit$lktrace[it], fit$loglik)
  expect_true(all(diff(fit$lktrace[1:it]) > -1e-6 * abs(fit$loglik)))

  # skew-normal fit of the same data
  sk <- vk("skew_", as.double(x), as.integer(n), 2L, 1L, rep(1, n), as.double(n),
           as.double(m0), as.double(s0), delta = double(2))
  sn <- vk("emmsn_", as.double(x), as.integer(n), 2L, 1L, 3L, pro = 1,
           mu = as.double(m0), sigma = as.double(s0), delta = sk$delta,
           tau = double(n), ew = double(n), ew2 = double(n), sumtau = double(1),
           sumew2 = double(1), loglik = double(1), lktrace = double(500),
           error = 0L, itmax = 500L, epsilon = 1e-8)
  expect_true(sn$error %in% c(0L, 1L))
  expect_gt(fit$loglik, sn$loglik)

  skip_if(!have_routine("emmvt_"), "emmvt_ not built yet")
  tf <- vk("emmvt_", as.double(x), as.integer(n), 2L, 1L, 3L, pro = 1,
           mu = as.double(m0), sigma = as.double(s0), dof = 10, tau = double(n),
           tweight = double(n), sumtau = double(1), sumtauw = double(1),
           dofconst = double(1), loglik = double(1), lktrace = double(500),
           error = 0L, itmax = 500L, epsilon = 1e-8)
  expect_true(tf$error %in% c(0L, 1L))
  expect_gt(fit$loglik, tf$loglik)
})

test_that("emmst_ recovers two skewed components", {
  set.seed(3032)
  n1 <- 250; n2 <- 350
  x <- rbind(rmst(n1, c(0, 0), diag(2), c(2, 1), 5),
             rmst(n2, c(7, -5), matrix(c(1, -0.3, -0.3, 0.6), 2), c(-1.5, -1.5), 6))
  lab <- rep(1:2, c(n1, n2))
  mu <- sapply(1:2, function(k) colMeans(x[lab == k, ]))
  sigma <- array(0, c(2, 2, 2))
  for (k in 1:2) sigma[, , k] <- cov(x[lab == k, ])
  fit <- st_fit(x, mu, sigma, matrix(0, 2, 2), c(10, 10))
  expect_true(fit$error %in% c(0L, 1L))
  expect_equal(fit$pro, c(n1, n2) / (n1 + n2), tolerance = 0.05)
  expect_identical(sign(fit$delta), c(1, 1, -1, -1))
  cl <- max.col(matrix(fit$tau, n1 + n2, 2), ties.method = "last")
  expect_gt(mean(cl == lab), 0.98)
})

test_that("emmst_ with itmax 0 changes nothing and an E-step failure is 13", {
  set.seed(3033)
  x <- rmst(50, c(0, 0), diag(2), c(1, 1), 5)
  m0 <- colMeans(x); s0 <- cov(x)
  f0 <- st_fit(x, m0, s0, c(0.5, 0.5), 6, itmax = 0L)
  expect_identical(f0$error, 0L)
  expect_identical(f0$mu, as.double(m0))
  expect_identical(f0$dof, 6)
  f1 <- vk("emmst_", as.double(x), 50L, 2L, 1L, 3L, pro = 0, mu = as.double(m0),
           sigma = as.double(s0), dof = 6, delta = c(0.5, 0.5), tau = double(50),
           eweight = double(50), dofterm = double(50), eweightu = double(50),
           eweightu2 = double(50), sumtau = 0, sumeweight = 0, sumeweightu2 = 0,
           dofconst = 0, loglik = 0, lktrace = double(5), error = 5L, itmax = 5L,
           epsilon = 1e-6)
  expect_identical(f1$error, 13L)
  expect_identical(f1$lktrace, double(5))
})
