# Shared helpers for the tests: calls go through .C into the installed
# package, exactly as a user's would.
vk <- function(name, ...) .C(name, ..., PACKAGE = "velkora")

# Random symmetric positive definite p x p matrix.
rspd <- function(p, scale = 1) {
  a <- matrix(rnorm(p * p), p, p)
  crossprod(a) / p * scale + diag(p) * scale
}

# Draws from a normal mixture: list(x, labels).
rmixnorm <- function(n, pro, mu, sigma) {
  p <- nrow(mu); g <- ncol(mu)
  lab <- sample.int(g, n, replace = TRUE, prob = pro)
  x <- matrix(0, n, p)
  for (k in seq_len(g)) {
    idx <- which(lab == k)
    if (length(idx)) {
      z <- matrix(rnorm(length(idx) * p), length(idx), p)
      x[idx, ] <- z %*% chol(sigma[, , k]) + matrix(mu[, k], length(idx), p, byrow = TRUE)
    }
  }
  list(x = x, labels = lab)
}

# Closed forms written out here, independently of the library (solve()
# without its condition check: badly scaled matrices are fine here).
ref_logdens <- function(x, family, mu, sigma, dof = NULL, delta = NULL) {
  p <- ncol(x)
  r <- sweep(x, 2L, mu)
  if (family %in% c("skew-normal", "skew-t")) {
    om <- sigma + tcrossprod(delta)
    oi <- solve(om, tol = 0)
    d <- rowSums((r %*% oi) * r)
    e <- drop(r %*% oi %*% delta)
    ld <- as.numeric(determinant(om)$modulus)
    if (family == "skew-normal") {
      a <- e / sqrt(1 - drop(t(delta) %*% oi %*% delta))
      return(log(2) - p / 2 * log(2 * pi) - ld / 2 - d / 2 + pnorm(a, log.p = TRUE))
    }
    nu <- dof
    A <- e * sqrt((1 + drop(t(delta) %*% solve(sigma, tol = 0) %*% delta)) * (p + nu) / (nu + d))
    return(log(2) + lgamma((p + nu) / 2) - lgamma(nu / 2) - p / 2 * log(nu * pi) - ld / 2 -
             (p + nu) / 2 * log1p(d / nu) + pt(A, p + nu, log.p = TRUE))
  }
  d <- rowSums((r %*% solve(sigma, tol = 0)) * r)
  ld <- as.numeric(determinant(sigma)$modulus)
  if (family == "normal") return(-p / 2 * log(2 * pi) - ld / 2 - d / 2)
  nu <- dof
  lgamma((p + nu) / 2) - lgamma(nu / 2) - p / 2 * log(nu * pi) - ld / 2 -
    (p + nu) / 2 * log1p(d / nu)
}
