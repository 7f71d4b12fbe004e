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

# Runs 'expr' with the package's native fits reporting status 'code' (their
# results otherwise as computed), to test how the R layer reports a fit that
# breaks down whatever the data.
with_native_status <- function(code, expr) {
  ns <- asNamespace("velkora")
  saved <- mget(c("vk_fit_partition", "vk_fit_params"), envir = ns)
  for (nm in names(saved)) {
    f <- saved[[nm]]
    utils::assignInNamespace(nm, local({
      f <- f
      function(...) { o <- f(...); o$error <- as.integer(code); o }
    }), "velkora")
  }
  on.exit(for (nm in names(saved)) utils::assignInNamespace(nm, saved[[nm]], "velkora"))
  expr
}
