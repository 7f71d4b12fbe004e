# Model-fitting front end: tarvofit1 from a k-means partition, for every
# family and every scale-matrix structure, with AIC and BIC checked against
# their formulas.

# Draws from a two-component mixture of family `distr` (1 normal, 2 t,
# 3 skew normal, 4 skew t): x = mu + (delta |w| + z) / sqrt(v), z ~ N(0, S),
# w ~ N(0, 1), v ~ Gamma(nu/2, rate nu/2) (v = 1 without t, delta = 0
# without skewness).
sim_family <- function(n, distr, seed) {
  set.seed(seed)
  p <- 2L; g <- 2L
  mu <- cbind(c(0, 0), c(7, -5))
  sigma <- array(c(1.0, 0.3, 0.3, 1.2, 1.5, -0.4, -0.4, 0.8), c(p, p, g))
  delta <- if (distr >= 3) cbind(c(1.5, 1), c(-1, 1.5)) else matrix(0, p, g)
  dof <- if (distr %in% c(2, 4)) c(6, 8) else c(Inf, Inf)
  lab <- rep(1:g, length.out = n)
  x <- matrix(0, n, p)
  for (i in seq_len(n)) {
    k <- lab[i]
    z <- drop(crossprod(chol(sigma[, , k]), rnorm(p)))
    v <- if (is.finite(dof[k])) rgamma(1, dof[k] / 2, dof[k] / 2) else 1
    x[i, ] <- mu[, k] + (delta[, k] * abs(rnorm(1)) + z) / sqrt(v)
  }
  list(x = x, labels = lab, p = p, g = g)
}

free_params <- function(covtype, distr, g, p) {
  base <- switch(covtype,
                 (g - 1) + g * p + p * (p + 1) / 2,
                 (g - 1) + g * p + p,
                 (g - 1) + g * p + g * p * (p + 1) / 2,
                 (g - 1) + 2 * g * p,
                 (g - 1) + g * p + g)
  base + switch(distr, 0, g, g * p, g + g * p)
}

best_agreement <- function(got, truth) {
  g <- max(truth)
  perms <- if (g == 2) list(1:2, 2:1) else stop("g = 2 only")
  max(vapply(perms, function(pm) mean(pm[got] == truth), 0))
}

test_that("tarvofit1 fits every family and structure from a k-means partition", {
  for (distr in 1:4) {
    d <- sim_family(160, distr, 100 + distr)
    set.seed(7)
    km <- stats::kmeans(d$x, centers = d$g, nstart = 5)
    for (covtype in 1:5) {
      id <- sprintf("distr %d covtype %d", distr, covtype)
      f <- call_tarvofit1(d$x, d$g, covtype, distr, km$cluster)
      expect_true(f$error %in% c(0L, 1L), info = paste(id, "error", f$error))
      used <- f$lktrace[f$lktrace != 0]
      expect_gt(length(used), 0, label = paste(id, "trace length"))
      expect_equal(used[length(used)], f$loglik, info = id)
      # EM never lowers the log-likelihood (up to rounding).
      steps <- diff(used)
      expect_true(all(steps >= -1e-7 * abs(used[-1])),
                  info = paste(id, "min step", min(c(steps, 0))))
      dd <- free_params(covtype, distr, d$g, d$p)
      expect_equal(f$aic, -2 * f$loglik + 2 * dd, info = id)
      expect_equal(f$bic, dd * log(nrow(d$x)) - 2 * f$loglik, info = id)
      expect_true(all(f$clust %in% 1:2), info = id)
      expect_gt(best_agreement(f$clust, d$labels), 0.9, label = paste(id, "agreement"))
      expect_equal(sum(f$pro), 1, tolerance = 1e-8, info = id)
      if (distr %in% c(2, 4)) expect_true(all(f$dof > 0), info = id)
    }
  }
})

test_that("a start-up failure is reported with its own code and runs no fit", {
  d <- sim_family(40, 1, 9)
  # Every label outside 1..g: all proportions 0, the first start-up E-step
  # cannot form any posterior probability (code 3).
  f <- call_tarvofit1(d$x, 2L, 3L, 1L, rep(0L, 40), itmax = 10L, niter = 2L)
  expect_identical(f$error, 3L)
  expect_identical(f$clust, rep(0L, 40))
  expect_identical(f$lktrace, double(10))
  expect_identical(c(f$aic, f$bic), c(0, 0))
})
