# Two-group normal fit with a fixed null component.

vknull <- function(x, mu0, sigma0, g = 2, nstart = 5, itmax = 1000, tol = 1e-6,
                   threads = NULL) {
  call <- match.call()
  threads <- vk_threads_arg(threads, call)
  x <- vk_data(x, call = call)
  n <- nrow(x); p <- ncol(x)
  if (missing(mu0) || !is.numeric(mu0) || length(mu0) != p || any(!is.finite(mu0)))
    vk_abort(sprintf("'mu0' must be the null location, %d finite number(s)", p), call)
  if (missing(sigma0) || !is.numeric(sigma0) || length(sigma0) != p * p)
    vk_abort(sprintf("'sigma0' must be the null scale matrix, %d x %d", p, p), call)
  sigma0 <- matrix(as.double(sigma0), p, p)
  if (!is_spd(sigma0))
    vk_abort("'sigma0' is not symmetric positive definite", call)
  g <- vk_null_g(g, n, p, call)
  nstart <- vk_count(nstart, "nstart", 1, call)
  itmax <- vk_itmax(itmax, call)
  tol <- vk_tol(tol, call)
  vk_check_columns(x, call)
  vk_use_threads(threads)
  fit <- vk_null_fit(x, mu0, sigma0, g, nstart, itmax, tol, call)
  vk_fit_done(vk_null_object(fit, x, mu0, sigma0, nstart), itmax, call)
}

# The number of components of a null fit: the null and at least one other,
# each with the observations it needs.
vk_null_g <- function(g, n, p, call) {
  if (length(g) != 1L || !is_whole(g) || g < 2)
    vk_abort("'g' must be a whole number >= 2 (the null component and at least one other)", call)
  vk_check_g_size(g, n, p, call)
  g <- as.integer(g)
  need <- (as.double(g) - 1) * (p + 1) + 1
  if (n < need)
    vk_abort(sprintf("n = %d observations are too few for %d non-null components in p = %d dimensions (at least %.0f needed)",
                     n, g - 1L, p, need), call)
  g
}

# The best of 'nstart' starts far from the null, fitted in standard
# deviation units and mapped back (see vk_fit_units).
vk_null_fit <- function(x, mu0, sigma0, g, nstart, itmax, tol, call) {
  p <- ncol(x)
  d2 <- stats::mahalanobis(x, mu0, sigma0)
  qs <- c(0.9, 0.95, 0.8, 0.99, 0.7)
  sc <- vk_scaling(x, "unrestricted")
  z <- vk_standardise(x, sc)
  step <- function(par, m, prior) vk_native_null(z, g, TRUE, par, m, tol, prior)
  cands <- lapply(seq_len(nstart), function(s) {
    par <- vk_null_start(x, d2, mu0, sigma0, g, qs[(s - 1L) %% length(qs) + 1L])
    r <- vk_pieces(step, list(par = vk_par_to_std(par, sc), trace = numeric()), itmax)
    vk_judge_fit(r, z, g, "normal", tol)
  })
  ok <- vapply(cands, `[[`, NA, "ok")
  failure <- vk_starts_failure(cands)
  if (!is.null(failure)) {
    failure$call <- call
    stop(failure)
  }
  b <- vk_best_start(cands, tol)
  # The null's location and scale matrix are fixed: the free parameters are
  # the g - 1 free proportions and the g - 1 other components.
  df <- vk_df(g - 1L, p, "unrestricted", "normal") + 1L
  fit <- vk_make_fit(z, cands[[b$best]]$run, g, "normal", "unrestricted", df = df)
  fit$degenerate <- cands[[b$best]]$degenerate
  fit$start <- list(type = "far from the null", kind = "far from the null", nstarts = nstart,
                    nbest = b$nbest, nfailed = sum(!ok), ndegenerate = b$ndegenerate,
                    logliks = b$ll)
  fit <- vk_fit_from_std(fit, sc, x)
  # the null component is the caller's own, not its round trip
  fit$mu[, 1L] <- mu0
  fit$sigma[, , 1L] <- sigma0
  if (!is.null(fit$degenerate)) fit$status <- "degenerate"
  fit
}

# The null fit as a "vknull" object: its components named, the null's
# parameters and each observation's probability of not belonging to it.
vk_null_object <- function(fit, x, mu0, sigma0, nstart) {
  p <- ncol(x)
  cn <- c("null", paste0("comp", seq_len(fit$g - 1L) + 1L))
  names(fit$pro) <- cn
  dimnames(fit$mu)[[2L]] <- cn
  dimnames(fit$sigma)[[3L]] <- cn
  colnames(fit$tau) <- cn
  fit$mu0 <- stats::setNames(as.double(mu0), colnames(x))
  fit$sigma0 <- matrix(sigma0, p, p, dimnames = list(colnames(x), colnames(x)))
  fit$nonnull <- 1 - fit$tau[, 1L]
  fit$nbest <- fit$start$nbest
  fit$nstarts <- nstart
  class(fit) <- c("vknull", "vkmix")
  fit
}

# A start: observations far from the null (Mahalanobis distance beyond the
# q-quantile of the chi-square law) seed the non-null components.
vk_null_start <- function(x, d2, mu0, sigma0, g, q) {
  n <- nrow(x); p <- ncol(x)
  k1 <- g - 1L
  need <- 2L * k1 * (p + 1L)
  cand <- which(d2 > stats::qchisq(q, p))
  if (length(cand) < need) cand <- order(d2, decreasing = TRUE)[seq_len(min(n, need))]
  xc <- x[cand, , drop = FALSE]
  lab <- if (k1 == 1L) rep(1L, nrow(xc)) else {
    km <- tryCatch(suppressWarnings(stats::kmeans(xc, k1, iter.max = 50L)),
                   error = function(e) NULL)
    if (is.null(km)) vk_random_partition(nrow(xc), k1, p + 1L) else km$cluster
  }
  mu <- matrix(0, p, g)
  sigma <- array(0, c(p, p, g))
  mu[, 1L] <- mu0
  sigma[, , 1L] <- sigma0
  ridge <- diag(pmax(apply(x, 2L, stats::var), 1e-8) * 1e-3, p)
  for (k in seq_len(k1)) {
    xk <- xc[lab == k, , drop = FALSE]
    if (nrow(xk) < 2L) xk <- xc
    m <- colMeans(xk)
    s <- crossprod(sweep(xk, 2L, m)) / nrow(xk)
    if (!is_spd(s)) s <- s + ridge
    mu[, k + 1L] <- m
    sigma[, , k + 1L] <- s
  }
  pi0 <- min(0.95, max(0.05, 1 - length(cand) / n))
  pro <- c(pi0, (1 - pi0) * tabulate(lab, k1) / length(lab))
  list(pro = pro, mu = mu, sigma = sigma)
}

print.vknull <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(sprintf("Velkora two-group normal fit with a fixed null component (%d components)\n", x$g))
  cat(sprintf("n = %d, p = %d: log-likelihood %s, df %d, AIC %s, BIC %s\n", x$n, x$p,
              format(x$loglik, digits = digits + 3L), x$df,
              format(x$aic, digits = digits + 3L), format(x$bic, digits = digits + 3L)))
  cat(sprintf("%s after %d iterations\n", if (x$code == 0L) "Converged" else
              "Stopped at the iteration limit", x$iterations))
  cat("\nMixing proportions:\n")
  print(round(x$pro, digits))
  cat("\nLocations (column 'null' held fixed):\n")
  print(round(x$mu, digits))
  cat(sprintf("\n%d of %d observations have a posterior probability of not belonging to the null above 0.5\n",
              sum(x$nonnull > 0.5), x$n))
  invisible(x)
}

summary.vknull <- function(object, ...) {
  s <- NextMethod()
  s$mu0 <- object$mu0
  s$nonnull <- sum(object$nonnull > 0.5)
  class(s) <- c("summary.vknull", class(s))
  s
}

print.summary.vknull <- function(x, ...) {
  NextMethod()
  cat("\nComponent 'null' is held at the given location and scale matrix;\n")
  cat(sprintf("%d of %d observations have a posterior probability of not belonging to the null above 0.5\n",
              x$nonnull, x$n))
  invisible(x)
}

# The fitted object's posterior probability of not belonging to the null, or
# what fitted() gives for any mixture fit.
fitted.vknull <- function(object, type = c("nonnull", "posterior", "partition"), ...) {
  type <- match.arg(type)
  if (type == "nonnull") object$nonnull else NextMethod(type = type)
}

# Prediction under the fitted two-group model, with each new observation's
# posterior probability of not belonging to the null.
predict.vknull <- function(object, newdata, ...) {
  r <- NextMethod()
  colnames(r$tau) <- names(object$pro)
  r$nonnull <- 1 - r$tau[, 1L]
  r
}
