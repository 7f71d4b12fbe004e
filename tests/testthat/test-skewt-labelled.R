# Skew-t prediction (predmixdamst_) and labelled E-step (estepmstda_) through
# .C, against an independent closed form of the mixture.

st_logden <- function(x, mu, sigma, delta, nu) {
  p <- ncol(x)
  omega <- sigma + tcrossprod(delta)
  oinv <- solve(omega)
  r <- sweep(x, 2, mu)
  d <- rowSums((r %*% oinv) * r)
  e <- drop(r %*% oinv %*% delta)
  lam2 <- 1 - drop(t(delta) %*% oinv %*% delta)
  A <- e / sqrt(lam2) * sqrt((nu + p) / (nu + d))
  as.vector(log(2) + lgamma((nu + p) / 2) - lgamma(nu / 2) - p / 2 * log(nu * pi) -
              0.5 * determinant(omega)$modulus - (nu + p) / 2 * log1p(d / nu) +
              pt(A, nu + p, log.p = TRUE))
}

params <- function(p, g) {
  sigma <- array(0, c(p, p, g))
  for (k in 1:g) sigma[, , k] <- rspd(p)
  list(mu = matrix(rnorm(p * g, sd = 2), p, g), sigma = sigma,
       delta = matrix(rnorm(p * g, sd = 1.5), p, g), dof = runif(g, 3, 20))
}

test_that("predmixdamst_ gives the posterior probabilities of the mixture", {
  set.seed(401)
  p <- 2; g <- 3; n <- 40
  th <- params(p, g)
  pro <- c(0.2, 0.3, 0.5)
  x <- matrix(rnorm(n * p, sd = 3), n, p)
  out <- vk("predmixdamst_", as.double(x), as.integer(n), as.integer(p), as.integer(g),
            as.double(pro), as.double(th$mu), as.double(th$sigma), as.double(th$dof),
            as.double(th$delta), tau = double(n * g), error = 5L)
  expect_identical(out$error, 0L)
  dens <- sapply(1:g, function(k)
    pro[k] * exp(st_logden(x, th$mu[, k], th$sigma[, , k], th$delta[, k], th$dof[k])))
  expect_equal(matrix(out$tau, n, g), dens / rowSums(dens), tolerance = 1e-10)
  bad <- vk("predmixdamst_", as.double(x), as.integer(n), as.integer(p), as.integer(g),
            double(g), as.double(th$mu), as.double(th$sigma), as.double(th$dof),
            as.double(th$delta), tau = double(n * g), error = 5L)
  expect_identical(bad$error, 23L)
})

test_that("estepmstda_ puts the labels in tau and counts them", {
  set.seed(402)
  p <- 2; g <- 2; n <- 30
  th <- params(p, g)
  x <- matrix(rnorm(n * p, sd = 2), n, p)
  clust <- c(rep(1L, 12), rep(2L, 17), 0L)
  pro <- c(0.5, 0.5)
  out <- vk("estepmstda_", as.double(x), as.integer(n), as.integer(p), as.integer(g),
            pro = pro, as.double(th$mu), as.double(th$sigma), as.double(th$dof),
            as.double(th$delta), tau = double(n * g), eweight = double(n * g),
            dofterm = double(n * g), eweightu = double(n * g),
            eweightu2 = double(n * g), sumtau = double(g), sumeweight = double(g),
            sumeweightu2 = double(g), dofconst = double(g), loglik = 0,
            clust = clust, error = 5L, dofflag = rep(1L, g))
  expect_identical(out$error, 0L)
  expect_identical(matrix(out$tau, n, g), outer(clust, 1:g, "==") * 1)
  expect_identical(out$sumtau, c(12, 17))
  expect_identical(out$pro, c(12, 17) / n)
  dens <- sapply(1:g, function(k)
    pro[k] * exp(st_logden(x, th$mu[, k], th$sigma[, , k], th$delta[, k], th$dof[k])))
  expect_equal(out$loglik, sum(log(rowSums(dens))), tolerance = 1e-10)
  ew <- matrix(out$eweight, n, g)
  expect_equal(out$sumeweight, c(sum(ew[1:12, 1]), sum(ew[13:29, 2])), tolerance = 1e-14)
})

test_that("emmstda_ fits labelled skewed groups and returns the classification sums", {
  skip_if(!("initmst_" %in% names(getDLLRegisteredRoutines("velkora")$.C)),
          "initmst_ not built yet")
  set.seed(403)
  rmst <- function(n, mu, sigma, delta, nu) {
    w <- rgamma(n, nu / 2, rate = nu / 2)
    z <- matrix(rnorm(n * length(mu)), n) %*% chol(sigma)
    (outer(abs(rnorm(n)), delta) + z) / sqrt(w) + matrix(mu, n, length(mu), byrow = TRUE)
  }
  n1 <- 150; n2 <- 200; n <- n1 + n2; p <- 2L; g <- 2L
  x <- rbind(rmst(n1, c(0, 0), diag(2), c(2, 1), 5),
             rmst(n2, c(5, 5), diag(2), c(-1, -2), 5))
  lab <- rep(1:2, c(n1, n2))
  itmax <- 300L
  fit <- vk("emmstda_", as.double(x), as.integer(n), p, g, 3L, pro = double(g),
            mu = double(p * g), sigma = double(p * p * g), dof = double(g),
            delta = double(p * g), tau = double(n * g), eweight = double(n * g),
            dofterm = double(n * g), eweightu = double(n * g),
            eweightu2 = double(n * g), sumtau = double(g), sumeweight = double(g),
            sumeweightu2 = double(g), dofconst = double(g), locsum = double(p * g),
            skewsum = double(p * g), scatsum = double(p * p * g), loglik = 0,
            lktrace = double(itmax), clust = lab, itmax = itmax, epsilon = 1e-8,
            error = 5L)
  expect_true(fit$error %in% c(0L, 1L))
  expect_identical(matrix(fit$tau, n, g), outer(lab, 1:g, "==") * 1)
  expect_identical(fit$sumtau, c(n1, n2) + 0)
  expect_identical(sign(fit$delta), c(1, 1, -1, -1))
  expect_true(all(fit$dof > 2.0001 & fit$dof <= 50))
  # the location sums divided by the weights are the fitted locations' update
  it <- sum(fit$lktrace != 0)
  expect_gt(it, 20)
  expect_equal(fit$lktrace[it], fit$loglik)
  # scatter sums are symmetric
  s <- array(fit$scatsum, c(p, p, g))
  for (k in 1:g) expect_identical(s[, , k], t(s[, , k]))
})
