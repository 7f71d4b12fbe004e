# Simulation from a fitted mixture or from given parameters.
#
# Component k of each family is drawn through the stochastic representation
# of the density the library evaluates:
#   normal       x = mu + e,                       e ~ N(0, Sigma)
#   t            x = mu + e / sqrt(u),             u ~ Gamma(nu/2, rate nu/2)
#   skew-normal  x = mu + delta |w| + e,           w ~ N(0, 1)
#   skew-t       x = mu + (delta |w| + e) / sqrt(u)
# so that the skew-normal density is 2 phi(x; mu, Omega) Phi(a) with
# Omega = Sigma + delta delta', and the skew-t density
# 2 t(x; mu, Omega, nu) T(A; nu + p), the forms of the density routines.

# n draws from a mixture: list(x = n x p matrix, labels = component of each).
# The random numbers are taken in a fixed order (labels, then for each
# component in turn its normal matrix, its half-normal and gamma variates),
# so a seed fixes the whole sample.
vk_rmix <- function(n, family, par, call = NULL) {
  p <- nrow(par$mu)
  g <- length(par$pro)
  labels <- if (g == 1L) rep(1L, n) else sample.int(g, n, replace = TRUE, prob = par$pro)
  x <- matrix(0, n, p)
  for (k in seq_len(g)) {
    idx <- which(labels == k)
    m <- length(idx)
    if (!m) next
    s <- matrix(par$sigma[, , k], p, p)
    s[lower.tri(s)] <- t(s)[lower.tri(s)]
    r <- tryCatch(chol(s), error = function(e) NULL)
    if (is.null(r))
      vk_abort(sprintf("the scale matrix of component %d is not positive definite; no data can be drawn from it", k),
               call, class = "vk_fit_error")
    z <- matrix(stats::rnorm(m * p), m, p) %*% r
    if (vk_fam(family)$skew)
      z <- z + outer(abs(stats::rnorm(m)), par$delta[, k])
    if (vk_fam(family)$dof) {
      nu <- par$dof[k]
      z <- z / sqrt(stats::rgamma(m, shape = nu / 2, rate = nu / 2))
    }
    x[idx, ] <- z + rep(par$mu[, k], each = m)
  }
  list(x = x, labels = as.integer(labels))
}

# The random-number handling of stats::simulate: with 'seed' the stream is
# set for the call and put back afterwards; the state used is returned as
# the "seed" attribute.
vk_with_seed <- function(seed, expr) {
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) stats::runif(1)
  if (is.null(seed)) {
    rng <- get(".Random.seed", envir = globalenv())
  } else {
    old <- get(".Random.seed", envir = globalenv())
    on.exit(assign(".Random.seed", old, envir = globalenv()))
    set.seed(seed)
    rng <- structure(seed, kind = as.list(RNGkind()))
  }
  list(value = expr, seed = rng)
}

vk_simulate <- function(object, nsim, seed, n, call) {
  nsim <- vk_count(nsim, "nsim", 1, call)
  n <- vk_count(n, "n", 1, call)
  if (!is.null(seed) && (length(seed) != 1L || !is_whole(seed)))
    vk_abort("'seed' must be NULL or a single whole number", call)
  vn <- rownames(object$mu)
  if (is.null(vn)) vn <- paste0("V", seq_len(object$p))
  par <- vk_model_params(object)
  r <- vk_with_seed(seed, lapply(seq_len(nsim), function(s) vk_rmix(n, object$family, par, call)))
  sims <- r$value
  # the draws are stacked data set by data set
  out <- as.data.frame(do.call(rbind, lapply(sims, `[[`, "x")))
  names(out) <- vn
  out$component <- unlist(lapply(sims, `[[`, "labels"))
  out$sim <- rep(seq_len(nsim), each = n)
  attr(out, "seed") <- r$seed
  out
}

simulate.vkmix <- function(object, nsim = 1, seed = NULL, n = object$n, ...) {
  vk_simulate(object, nsim, seed, n, sys.call())
}

simulate.vkparams <- function(object, nsim = 1, seed = NULL, n, ...) {
  call <- sys.call()
  if (missing(n)) vk_abort("'n' (the number of observations to draw) is missing", call)
  vk_simulate(object, nsim, seed, n, call)
}
