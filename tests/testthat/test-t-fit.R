# t mixtures through .C: the density against its closed form, and fits of
# simulated heavy-tailed mixtures that recover their parameters.

rmixt <- function(n, pro, mu, sigma, nu) {
  p <- nrow(mu); g <- ncol(mu)
  lab <- sample.int(g, n, replace = TRUE, prob = pro)
  x <- matrix(0, n, p)
  for (k in seq_len(g)) {
    idx <- which(lab == k)
    m <- length(idx)
    if (m) {
      z <- matrix(rnorm(m * p), m, p) %*% chol(sigma[, , k])
      w <- rchisq(m, nu[k]) / nu[k]
      x[idx, ] <- z / sqrt(w) + matrix(mu[, k], m, p, byrow = TRUE)
    }
  }
  list(x = x, labels = lab)
}

logdmvt <- function(x, mu, s, nu) {
  p <- ncol(x)
  m <- mahalanobis(x, mu, s)
  ld <- as.numeric(determinant(s, logarithm = TRUE)$modulus)
  lgamma((nu + p) / 2) - lgamma(nu / 2) - p / 2 * log(nu * pi) - ld / 2 -
    (nu + p) / 2 * log1p(m / nu)
}
# Within k standard errors of a scale matrix estimated from m observations.
expect_scale_near <- function(est, truth, m, k = 4, label = "") {
  d <- diag(truth)
  se <- sqrt((outer(d, d) + truth^2) / m)
  expect_true(all(abs(est - truth) < k * se), label = label)
}

logdmvn <- function(x, mu, s) {
  p <- ncol(x)
  ld <- as.numeric(determinant(s, logarithm = TRUE)$modulus)
  -p / 2 * log(2 * pi) - ld / 2 - mahalanobis(x, mu, s) / 2
}

den2 <- function(x, mu, sigma, dof, error = 0L) {
  n <- nrow(x); p <- ncol(x); g <- length(dof)
  vk("denmvt2_", as.double(x), as.integer(n), as.integer(p), as.integer(g),
     as.double(mu), as.double(sigma), as.double(dof), logden = double(n * g),
     tweight = double(n * g), error = as.integer(error))
}

test_that("denmvt2_ and denmvt match the closed-form t log-density", {
  set.seed(11)
  for (case in list(list(p = 1, g = 1), list(p = 3, g = 2), list(p = 5, g = 3))) {
    p <- case$p; g <- case$g; n <- 50
    mu <- matrix(rnorm(p * g), p, g)
    sigma <- array(0, c(p, p, g))
    for (k in seq_len(g)) sigma[, , k] <- rspd(p)
    dof <- runif(g, 1, 40)
    x <- matrix(rnorm(n * p, sd = 2), n, p)
    r <- den2(x, mu, sigma, dof)
    r1 <- vk("denmvt", as.double(x), as.integer(n), as.integer(p), as.integer(g),
             as.double(mu), as.double(sigma), as.double(dof), logden = double(n * g),
             error = 0L)
    expect_identical(r$error, 0L)
    expect_identical(r1$logden, r$logden)
    ld <- matrix(r$logden, n, g); tw <- matrix(r$tweight, n, g)
    for (k in seq_len(g)) {
      s <- matrix(sigma[, , k], p, p)
      expect_equal(ld[, k], logdmvt(x, mu[, k], s, dof[k]), tolerance = 1e-12,
                   info = sprintf("p=%d k=%d", p, k))
      expect_equal(tw[, k], (p + dof[k]) / (dof[k] + mahalanobis(x, mu[, k], s)),
                   tolerance = 1e-12, info = sprintf("p=%d k=%d", p, k))
    }
  }
})

test_that("as the degrees of freedom grow the t density becomes the normal one", {
  set.seed(12)
  p <- 3; n <- 40
  mu <- rnorm(p); s <- rspd(p)
  x <- matrix(rnorm(n * p), n, p)
  gaps <- sapply(c(1e2, 1e4, 1e6), function(nu) {
    r <- den2(x, mu, s, nu)
    c(max(abs(r$logden - logdmvn(x, mu, s))), max(abs(r$tweight - 1)))
  })
  expect_true(all(diff(gaps[1, ]) < 0))
  expect_lt(gaps[1, 3], 1e-4)
  expect_lt(gaps[2, 3], 1e-4)
})

fit_t <- function(x, g, pro, mu, sigma, dof, covtype = 3L, itmax = 500L, eps = 1e-8) {
  n <- nrow(x); p <- ncol(x)
  vk("emmvt_", as.double(x), as.integer(n), as.integer(p), as.integer(g),
     as.integer(covtype), pro = as.double(pro), mu = as.double(mu),
     sigma = as.double(sigma), dof = as.double(dof), tau = double(n * g),
     tweight = double(n * g), sumtau = double(g), sumtauw = double(g),
     dofconst = double(g), loglik = double(1), lktrace = double(itmax),
     error = integer(1), itmax = as.integer(itmax), epsilon = as.double(eps))
}

test_that("emmvt_ recovers a simulated heavy-tailed mixture", {
  set.seed(13)
  p <- 2; g <- 2; n <- 1500
  mu <- cbind(c(0, 0), c(7, 3))
  sigma <- array(c(1, 0.4, 0.4, 1, 2, -0.5, -0.5, 1), c(p, p, g))
  nu <- c(3, 10)
  sim <- rmixt(n, c(0.4, 0.6), mu, sigma, nu)
  start_s <- array(c(diag(2), diag(2)), c(p, p, g))
  f <- fit_t(sim$x, g, c(0.5, 0.5), mu + 0.5, start_s, c(4, 4))
  expect_true(f$error %in% c(0L, 1L))
  fm <- matrix(f$mu, p, g)
  fs <- array(f$sigma, c(p, p, g))
  expect_lt(max(abs(fm - mu)), 0.12)
  for (k in 1:g) expect_scale_near(fs[, , k], sigma[, , k], f$sumtau[k], label = paste("component", k))
  expect_true(all(f$dof > 2.0001 & f$dof <= 200))
  expect_lt(f$dof[1], f$dof[2])
  expect_lt(max(abs(f$pro - c(0.4, 0.6))), 0.06)
  it <- sum(f$lktrace != 0)
  expect_equal(f$loglik, f$lktrace[it])
})

test_that("a component left without data is dropped with 4 degrees of freedom", {
  set.seed(14)
  p <- 2; g <- 3; n <- 300
  mu <- cbind(c(0, 0), c(6, 0))
  sigma <- array(c(diag(2), diag(2)), c(p, p, 2))
  sim <- rmixt(n, c(0.5, 0.5), mu, sigma, c(4, 4))
  start_mu <- cbind(mu, c(500, 500))
  start_s <- array(c(diag(2), diag(2), 0.01 * diag(2)), c(p, p, g))
  f <- fit_t(sim$x, g, rep(1 / 3, 3), start_mu, start_s, c(4, 4, 50), itmax = 200L)
  expect_true(f$error %in% c(0L, 1L))
  expect_identical(f$pro[3], 0)
  expect_identical(f$dof[3], 4)
  expect_identical(f$mu[5:6], c(0, 0))
  expect_identical(f$sigma[9:12], rep(0, 4))
  expect_true(all(f$dof == 4 | (f$dof > 2.0001 & f$dof <= 200)))
})

test_that("emmvtda_ fits labelled t components", {
  set.seed(15)
  p <- 2; g <- 2; n <- 400
  mu <- cbind(c(0, 0), c(2, 2))
  sigma <- array(c(1, 0.3, 0.3, 1, 1.5, 0, 0, 0.5), c(p, p, g))
  sim <- rmixt(n, c(0.5, 0.5), mu, sigma, c(3, 20))
  itmax <- 300L
  f <- vk("emmvtda_", as.double(sim$x), as.integer(n), as.integer(p), as.integer(g), 3L,
          pro = double(g), mu = double(p * g), sigma = double(p * p * g), dof = double(g),
          tau = double(n * g), tweight = double(n * g), sumtau = double(g),
          sumtauw = double(g), dofconst = double(g), locsum = double(p * g), spare = double(1),
          scatsum = double(p * p * g), loglik = double(1), lktrace = double(itmax),
          clust = as.integer(sim$labels), itmax = itmax, epsilon = 1e-8, error = integer(1))
  expect_true(f$error %in% c(0L, 1L))
  expect_equal(f$sumtau, as.numeric(tabulate(sim$labels, g)))
  fm <- matrix(f$mu, p, g)
  expect_lt(max(abs(fm - mu)), 0.2)
  expect_equal(fm, matrix(f$locsum, p, g) / rep(f$sumtauw, each = p))
  fs <- array(f$sigma, c(p, p, g))
  for (k in 1:g) expect_scale_near(fs[, , k], sigma[, , k], f$sumtau[k], label = paste("component", k))
  expect_true(all(f$dof > 2.0001 & f$dof <= 200))
})
