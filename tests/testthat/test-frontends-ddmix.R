# Component density dispatcher (ddmix) against closed-form densities.

# .C into the installed package; the routine name goes to .NAME so that an
# argument called n cannot be taken for it by partial matching.
cvk <- function(.NAME, ...) .C(.NAME, ..., PACKAGE = "velkora")

# Closed-form component log-densities, one observation per row of x.
maha <- function(x, mu, S) {
  r <- sweep(x, 2, mu)
  rowSums((r %*% solve(S)) * r)
}
ld_normal <- function(x, mu, S) {
  p <- ncol(x)
  -0.5 * (p * log(2 * pi) + log(det(S)) + maha(x, mu, S))
}
ld_t <- function(x, mu, S, nu) {
  p <- ncol(x)
  lgamma((p + nu) / 2) - p / 2 * log(nu * pi) - lgamma(nu / 2) - 0.5 * log(det(S)) -
    (p + nu) / 2 * log1p(maha(x, mu, S) / nu)
}
ld_skewnormal <- function(x, mu, S, delta) {
  O <- S + tcrossprod(delta)
  oi <- solve(O)
  e <- drop(sweep(x, 2, mu) %*% oi %*% delta)
  a <- pmax(e / sqrt(1 - drop(t(delta) %*% oi %*% delta)), -10)
  log(2) + ld_normal(x, mu, O) + pnorm(a, log.p = TRUE)
}
ld_skewt <- function(x, mu, S, nu, delta) {
  p <- ncol(x)
  O <- S + tcrossprod(delta)
  e <- drop(sweep(x, 2, mu) %*% solve(O) %*% delta)
  a <- drop(t(delta) %*% solve(S) %*% delta)
  d <- maha(x, mu, O)
  A <- e * sqrt((a + 1) * (p + nu) / (nu + d))
  log(2) + ld_t(x, mu, O, nu) + pt(A, p + nu, log.p = TRUE)
}
ld_family <- function(distr, x, mu, S, nu, delta) {
  switch(distr, ld_normal(x, mu, S), ld_t(x, mu, S, nu),
         ld_skewnormal(x, mu, S, delta), ld_skewt(x, mu, S, nu, delta))
}

# A two-component model of each family, overlapping enough that the best
# classifier errs now and then.
model <- function(distr) {
  p <- 2L; g <- 2L
  list(p = p, g = g, pro = c(0.4, 0.6),
       mu = cbind(c(0, 0), c(2.5, -1.5)),
       sigma = array(c(1.0, 0.3, 0.3, 1.2, 1.5, -0.4, -0.4, 0.8), c(p, p, g)),
       dof = if (distr %in% c(2, 4)) c(5, 9) else c(Inf, Inf),
       delta = if (distr >= 3) cbind(c(1.2, 0.8), c(-0.7, 1.3)) else matrix(0, p, g))
}
draw <- function(m, n) {
  lab <- sample.int(m$g, n, replace = TRUE, prob = m$pro)
  x <- matrix(0, n, m$p)
  for (i in seq_len(n)) {
    k <- lab[i]
    z <- drop(crossprod(chol(m$sigma[, , k]), rnorm(m$p)))
    v <- if (is.finite(m$dof[k])) rgamma(1, m$dof[k] / 2, m$dof[k] / 2) else 1
    x[i, ] <- m$mu[, k] + (m$delta[, k] * abs(rnorm(1)) + z) / sqrt(v)
  }
  list(x = x, labels = lab)
}
logden_matrix <- function(distr, x, m, mu = m$mu, sigma = m$sigma, dof = m$dof,
                          delta = m$delta) {
  sapply(seq_len(m$g), function(k)
    ld_family(distr, x, mu[, k], sigma[, , k], dof[k], delta[, k]))
}

call_ddmix <- function(x, distr, mu, sigma, dof, delta, g, error = 0L) {
  cvk("ddmix", x = as.double(x), n = nrow(x), p = ncol(x), g = as.integer(g),
     distr = as.integer(distr), mu = as.double(mu), sigma = as.double(sigma),
     dof = as.double(dof), delta = as.double(delta),
     logden = double(nrow(x) * g), error = as.integer(error))
}

test_that("ddmix gives the closed-form log-density of every family", {
  set.seed(11)
  for (distr in 1:4) {
    m <- model(distr)
    x <- draw(m, 50)$x
    dof <- ifelse(is.finite(m$dof), m$dof, 1e300)  # not read for 1 and 3
    r <- call_ddmix(x, distr, m$mu, m$sigma, dof, m$delta, m$g)
    expect_identical(r$error, 0L)
    want <- logden_matrix(distr, x, m)
    expect_equal(matrix(r$logden, nrow(x)), want, tolerance = 1e-10,
                 info = paste("distr", distr))
  }
})

test_that("ddmix writes no status of its own", {
  m <- model(1)
  x <- matrix(c(0.1, 0.5, -0.2, 1), 2)
  expect_identical(call_ddmix(x, 1, m$mu, m$sigma, c(-1, -1), m$delta, 2, 3L)$error, 3L)
  m3 <- model(3)
  expect_identical(call_ddmix(x, 3, m3$mu, m3$sigma, c(4, 4), m3$delta, 2, 3L)$error, 0L)
  for (distr in c(0L, 5L)) {
    r <- call_ddmix(x, distr, m$mu, m$sigma, c(4, 4), m$delta, 2, 7L)
    expect_identical(r$error, 7L)
    expect_identical(r$logden, double(4))
  }
})
