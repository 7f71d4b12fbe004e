# Skew-t log-densities and latent moments against the closed form
# 2 t_p(x; mu, Omega, nu) T(A; nu + p), written here independently.

st_closed_form <- function(x, mu, sigma, delta, nu) {
  # x: n x p; mu, delta: p; sigma: p x p (symmetric)
  p <- ncol(x)
  omega <- sigma + tcrossprod(delta)
  oinv <- solve(omega)
  r <- sweep(x, 2, mu)
  d <- rowSums((r %*% oinv) * r)
  e <- drop(r %*% oinv %*% delta)
  lam2 <- 1 - drop(t(delta) %*% oinv %*% delta)
  A <- e / sqrt(lam2) * sqrt((nu + p) / (nu + d))
  logt <- lgamma((nu + p) / 2) - lgamma(nu / 2) - p / 2 * log(nu * pi) -
    0.5 * determinant(omega)$modulus - (nu + p) / 2 * log1p(d / nu)
  list(logden = as.vector(log(2) + logt + pt(A, nu + p, log.p = TRUE)), d = d)
}

run_denmst2 <- function(x, mu, sigma, dof, delta, dofflag = rep(1L, ncol(mu))) {
  n <- nrow(x); p <- ncol(x); g <- ncol(mu)
  vk("denmst2_", as.double(x), as.integer(n), as.integer(p), as.integer(g),
     as.double(mu), as.double(sigma), as.double(dof), as.double(delta),
     logden = double(n * g), eweight = double(n * g), dofterm = double(n * g),
     eweightu = double(n * g), eweightu2 = double(n * g), error = 5L,
     dofflag = as.integer(dofflag))
}

random_params <- function(p, g, dscale = 1.5) {
  sigma <- array(0, c(p, p, g))
  for (k in 1:g) sigma[, , k] <- rspd(p)
  list(mu = matrix(rnorm(p * g), p, g), sigma = sigma,
       delta = matrix(rnorm(p * g, sd = dscale), p, g), dof = runif(g, 2.5, 30))
}

test_that("denmst_ and denmst2_ match the closed form for random parameters", {
  set.seed(201)
  for (case in 1:4) {
    p <- c(1, 2, 3, 4)[case]; g <- c(1, 2, 3, 2)[case]; n <- 40
    x <- matrix(rnorm(n * p, sd = 2), n, p)
    th <- random_params(p, g)
    out1 <- vk("denmst_", as.double(x), as.integer(n), as.integer(p), as.integer(g),
               as.double(th$mu), as.double(th$sigma), as.double(th$dof),
               as.double(th$delta), logden = double(n * g), error = 5L)
    out2 <- run_denmst2(x, th$mu, th$sigma, th$dof, th$delta)
    expect_identical(out1$error, 0L, info = paste("case", case))
    expect_identical(out2$error, 0L, info = paste("case", case))
    expect_identical(out1$logden, out2$logden, info = paste("case", case))
    ld <- matrix(out1$logden, n, g)
    for (k in 1:g) {
      ref <- st_closed_form(x, th$mu[, k], th$sigma[, , k], th$delta[, k], th$dof[k])
      expect_equal(ld[, k], ref$logden, tolerance = 1e-10,
                   info = paste("case", case, "component", k))
    }
  }
})

test_that("zero skewness gives the t density, t weights and eweightu2 = 1", {
  set.seed(202)
  p <- 3; g <- 2; n <- 25
  x <- matrix(rnorm(n * p), n, p)
  th <- random_params(p, g)
  th$delta[] <- 0
  out <- run_denmst2(x, th$mu, th$sigma, th$dof, th$delta)
  expect_identical(out$error, 0L)
  ew <- matrix(out$eweight, n, g)
  for (k in 1:g) {
    ref <- st_closed_form(x, th$mu[, k], th$sigma[, , k], th$delta[, k], th$dof[k])
    d <- mahalanobis(x, th$mu[, k], th$sigma[, , k])
    nu <- th$dof[k]
    tlog <- lgamma((nu + p) / 2) - lgamma(nu / 2) - p / 2 * log(nu * pi) -
      0.5 * determinant(th$sigma[, , k])$modulus - (nu + p) / 2 * log1p(d / nu)
    expect_equal(matrix(out$logden, n, g)[, k], as.vector(tlog), tolerance = 1e-10)
    expect_equal(ew[, k], (p + nu) / (d + nu), tolerance = 1e-12)
  }
  expect_identical(out$eweightu2, rep(1, n * g))
  expect_true(all(out$eweightu > 0))
})

test_that("dofflag 3 zeroes dofterm of its component only", {
  set.seed(203)
  p <- 2; g <- 3; n <- 15
  x <- matrix(rnorm(n * p), n, p)
  th <- random_params(p, g)
  a <- run_denmst2(x, th$mu, th$sigma, th$dof, th$delta, c(1L, 1L, 1L))
  b <- run_denmst2(x, th$mu, th$sigma, th$dof, th$delta, c(3L, 0L, 3L))
  dta <- matrix(a$dofterm, n, g); dtb <- matrix(b$dofterm, n, g)
  expect_identical(dtb[, c(1, 3)], matrix(0, n, 2))
  expect_identical(dtb[, 2], dta[, 2])
  expect_identical(b[c("logden", "eweight", "eweightu", "eweightu2")],
                   a[c("logden", "eweight", "eweightu", "eweightu2")])
})

test_that("denmst3_ gives posterior probabilities and the log-likelihood", {
  set.seed(204)
  p <- 2; g <- 2; n <- 30
  x <- matrix(rnorm(n * p, sd = 2), n, p)
  th <- random_params(p, g)
  pro <- c(0.3, 0.7)
  out <- vk("denmst3_", as.double(x), as.integer(n), as.integer(p), as.integer(g),
            as.double(pro), as.double(th$mu), as.double(th$sigma), as.double(th$dof),
            as.double(th$delta), tau = double(n * g), eweight = double(n * g),
            dofterm = double(n * g), eweightu = double(n * g),
            eweightu2 = double(n * g), elatent = double(n * g), loglik = 0,
            error = 5L, dofflag = rep(1L, g))
  expect_identical(out$error, 0L)
  dens <- sapply(1:g, function(k) pro[k] * exp(st_closed_form(
    x, th$mu[, k], th$sigma[, , k], th$delta[, k], th$dof[k])$logden))
  expect_equal(matrix(out$tau, n, g), dens / rowSums(dens), tolerance = 1e-10)
  expect_equal(out$loglik, sum(log(rowSums(dens))), tolerance = 1e-10)
  # no component with a positive proportion: the posterior step fails
  out0 <- vk("denmst3_", as.double(x), as.integer(n), as.integer(p), as.integer(g),
             c(0, 0), as.double(th$mu), as.double(th$sigma), as.double(th$dof),
             as.double(th$delta), tau = double(n * g), eweight = double(n * g),
             dofterm = double(n * g), eweightu = double(n * g),
             eweightu2 = double(n * g), elatent = double(n * g), loglik = 0,
             error = 5L, dofflag = rep(1L, g))
  expect_identical(out0$error, 23L)
})
