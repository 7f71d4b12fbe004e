# Two-group normal fit with a fixed null component.

vknull <- function(x, mu0, sigma0, g = 2, nstart = 5, itmax = 1000, tol = 1e-6) {
  call <- match.call()
  x <- vk_data(x, call = call)
  n <- nrow(x); p <- ncol(x)
  if (missing(mu0) || !is.numeric(mu0) || length(mu0) != p || any(!is.finite(mu0)))
    vk_abort(sprintf("'mu0' must be the null location, %d finite number(s)", p), call)
  if (missing(sigma0) || !is.numeric(sigma0) || length(sigma0) != p * p)
    vk_abort(sprintf("'sigma0' must be the null scale matrix, %d x %d", p, p), call)
  sigma0 <- matrix(as.double(sigma0), p, p)
  if (!is_spd(sigma0))
    vk_abort("'sigma0' is not symmetric positive definite", call)
  if (length(g) != 1L || !is_whole(g) || g < 2)
    vk_abort("'g' must be a whole number >= 2 (the null component and at least one other)", call)
  # every array handed to the native routines has at most 2^31 - 1 elements
  if (g > .Machine$integer.max || as.double(n) * g > .Machine$integer.max ||
      as.double(p) * p * g > .Machine$integer.max)
    vk_abort(sprintf("g = %.0f components are too many for arrays of n x g or p x p x g elements", g), call)
  g <- as.integer(g)
  need <- (as.double(g) - 1) * (p + 1) + 1
  if (n < need)
    vk_abort(sprintf("n = %d observations are too few for %d non-null components in p = %d dimensions (at least %.0f needed)",
                     n, g - 1L, p, need), call)
  nstart <- vk_count(nstart, "nstart", 1, call)
  itmax <- vk_itmax(itmax, call)
  tol <- vk_tol(tol, call)

  vk_check_columns(x, call)
  d2 <- stats::mahalanobis(x, mu0, sigma0)
  qs <- c(0.9, 0.95, 0.8, 0.99, 0.7)
  best <- NULL
  lls <- numeric()
  first_fail <- NULL
  # fitted in standard deviation units, mapped back (see vk_fit_units)
  sc <- vk_scaling(x, "unrestricted")
  z <- vk_standardise(x, sc)
  for (s in seq_len(nstart)) {
    par <- vk_null_start(x, d2, mu0, sigma0, g, qs[(s - 1L) %% length(qs) + 1L])
    o <- vk_fit_null_native(z, g, TRUE, vk_par_to_std(par, sc), itmax, tol)
    if (o$error > 1L) {
      if (is.null(first_fail))
        first_fail <- vk_failure(o$error, "fit", vk_native_par(o, p, g, "normal"), p, call = call)
      lls[s] <- NA
      next
    }
    if (any(!is.finite(c(o$loglik, o$pro, o$mu, o$sigma, o$tau)))) {
      lls[s] <- NA
      if (is.null(first_fail))
        first_fail <- structure(class = c("vk_fit_error", "vk_error", "error", "condition"),
          list(message = "the fit ended with a non-finite log-likelihood or parameters",
               call = call, code = o$error, component = NA_integer_))
      next
    }
    lls[s] <- o$loglik
    # a degenerate start loses to any sound one
    o$degenerate <- vk_degenerate(z, o, g, "normal", tol)
    if (is.null(best) || (is.null(o$degenerate) && !is.null(best$degenerate)) ||
        (is.null(o$degenerate) == is.null(best$degenerate) && o$loglik > best$loglik)) best <- o
  }
  if (is.null(best)) {
    if (nstart > 1L) first_fail$message <- sprintf("all %d starts failed; the first: %s",
                                                   nstart, first_fail$message)
    stop(first_fail)
  }
  o <- best
  # back to the data's units; the null component is the caller's own
  shift <- n * sum(log(sc$scale))
  sd2 <- tcrossprod(sc$scale)
  mu <- matrix(o$mu, p, g) * sc$scale + sc$centre
  sigma <- array(o$sigma, c(p, p, g))
  for (k in seq_len(g)) sigma[, , k] <- sigma[, , k] * sd2
  mu[, 1L] <- mu0
  sigma[, , 1L] <- sigma0
  o$mu <- mu
  o$sigma <- sigma
  o$loglik <- o$loglik - shift
  lls <- lls - shift
  o$lktrace[o$lktrace != 0] <- o$lktrace[o$lktrace != 0] - shift
  vn <- colnames(x)
  cn <- c("null", paste0("comp", seq_len(g - 1L) + 1L))
  tau <- matrix(o$tau, n, g, dimnames = list(NULL, cn))
  tr <- o$lktrace
  iters <- if (any(tr != 0)) max(which(tr != 0)) else 0L
  df <- as.integer((g - 1) + (g - 1) * p + (g - 1) * p * (p + 1) / 2)
  fit <- list(g = g, n = n, p = p, mu0 = stats::setNames(as.double(mu0), vn),
              sigma0 = matrix(sigma0, p, p, dimnames = list(vn, vn)),
              pro = stats::setNames(o$pro, cn),
              mu = matrix(o$mu, p, g, dimnames = list(vn, cn)),
              sigma = array(o$sigma, c(p, p, g), dimnames = list(vn, vn, cn)),
              tau = tau, nonnull = 1 - tau[, 1L], clust = o$clust,
              loglik = o$loglik, lktrace = tr[seq_len(iters)], df = df,
              aic = -2 * o$loglik + 2 * df, bic = log(n) * df - 2 * o$loglik,
              code = o$error, status = if (o$error == 0L) "converged" else "iteration limit",
              iterations = iters,
              nbest = sum(abs(lls - o$loglik) <= 10 * tol * max(1, abs(o$loglik)), na.rm = TRUE),
              nstarts = nstart, call = call)
  fit$degenerate <- o$degenerate
  if (!is.null(fit$degenerate)) fit$status <- "degenerate"
  class(fit) <- "vknull"
  if (!is.null(fit$degenerate)) vk_degenerate_warning(fit, call)
  else if (fit$code == 1L)
    vk_warn(sprintf("the iteration limit (itmax = %d) was reached before convergence", itmax),
            call, class = "vk_itmax_warning")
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
  cat(sprintf("n = %d, p = %d: log-likelihood %s, %s after %d iterations\n", x$n, x$p,
              format(x$loglik, digits = digits + 3L),
              if (x$code == 0L) "converged" else "stopped at the iteration limit",
              x$iterations))
  cat("\nMixing proportions:\n")
  print(round(x$pro, digits))
  cat("\nLocations (column 'null' held fixed):\n")
  print(round(x$mu, digits))
  cat(sprintf("\n%d observation(s) with posterior probability of not belonging to the null above 0.5\n",
              sum(x$nonnull > 0.5)))
  invisible(x)
}

logLik.vknull <- function(object, ...)
  structure(object$loglik, df = object$df, nobs = object$n, class = "logLik")

nobs.vknull <- function(object, ...) object$n

coef.vknull <- function(object, ...) list(pro = object$pro, mu = object$mu, sigma = object$sigma)

fitted.vknull <- function(object, ...) object$nonnull
