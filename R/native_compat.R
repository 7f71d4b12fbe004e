# The native calls of the R layer before its pipeline was rebuilt, written
# over the native API of native.R and returning the list shapes they
# returned (the fields of the .C results the callers read).  To be deleted
# with the callers.

vk_compat_shape <- function(r, itmax = length(r$trace)) {
  par <- r$par
  tr <- r$trace
  if (length(tr) && is.na(tr[length(tr)])) tr[length(tr)] <- 0
  list(pro = par$pro, mu = as.double(par$mu), sigma = as.double(par$sigma),
       dof = if (is.null(par$dof)) double(length(par$pro)) else par$dof,
       delta = if (is.null(par$delta)) double(length(par$mu)) else as.double(par$delta),
       tau = as.double(r$tau), loglik = r$loglik,
       lktrace = c(tr, double(max(0L, itmax - length(tr)))),
       aic = if (is.null(r$aic)) 0 else r$aic, bic = if (is.null(r$bic)) 0 else r$bic,
       clust = r$clust, error = r$code, itmax = as.integer(itmax))
}

vk_in_pieces <- function(itmax, first, more, piece = vk_piece) {
  m <- min(itmax, piece)
  o <- first(m)
  if (itmax <= piece) return(o)
  trace <- o$lktrace[seq_len(vk_ran(o, m))]
  left <- itmax - m
  while (o$error == 1L && left > 0L) {
    m <- min(left, piece)
    o <- more(o, m, trace)
    trace <- c(trace, o$lktrace[seq_len(vk_ran(o, m))])
    left <- left - m
  }
  o$lktrace <- trace
  o$itmax <- as.integer(itmax)
  o
}

vk_fit_partition <- function(x, g, covtype, distr, clust, itmax, tol, niter) {
  vk_in_pieces(itmax, function(m) vk_fit_partition1(x, g, covtype, distr, clust, m, tol, niter),
               function(o, m, tr) vk_fit_params1(x, g, covtype, distr, o, m, tol, tr))
}

# (the start-up iterations are not part of its trace nor of itmax)
vk_fit_partition1 <- function(x, g, covtype, distr, clust, itmax, tol, niter) {
  r <- vk_native_startup(x, g, covtype, distr, clust, itmax + niter, tol, niter)
  if (niter > 0L) r$trace <- r$trace[-seq_len(min(niter, length(r$trace)))]
  vk_compat_shape(r, itmax)
}

vk_fit_params <- function(x, g, covtype, distr, par, itmax, tol, prior = numeric()) {
  vk_in_pieces(itmax, function(m) vk_fit_params1(x, g, covtype, distr, par, m, tol, prior),
               function(o, m, tr) vk_fit_params1(x, g, covtype, distr, o, m, tol, c(prior, tr)))
}

vk_fit_params1 <- function(x, g, covtype, distr, par, itmax, tol, prior = numeric()) {
  tr <- vk_native_family(distr)
  par <- list(pro = par$pro, mu = par$mu, sigma = par$sigma,
              dof = if (tr$dof) par$dof, delta = if (tr$delta) par$delta)
  vk_compat_shape(vk_native_fit(x, g, covtype, distr, list(par = par), itmax, tol,
                                prior = prior), itmax)
}

vk_skewt_startup <- function(x, g, covtype, clust, niter) {
  r <- vk_native_startup(x, g, covtype, 4L, clust, niter, 1, niter)
  o <- vk_compat_shape(r)
  trace <- r$trace
  if (r$code > 1L) trace <- trace[-length(trace)]
  list(o = o, trace = trace, code = r$code)
}

vk_labelled_max <- 100000L

vk_fit_labelled <- function(x, g, covtype, distr, clust, itmax, tol) {
  itmax <- min(itmax, vk_labelled_max)
  r <- vk_native_labelled(x, g, covtype, distr, clust, itmax, tol)
  o <- vk_compat_shape(r, itmax)
  o$clust <- as.integer(clust)
  o$aic <- o$bic <- NULL
  o$locsum <- as.double(r$locsum); o$skewsum <- as.double(r$skewsum)
  o$scatsum <- as.double(r$scatsum)
  o
}

vk_logden_native <- function(x, distr, par) {
  r <- vk_native_logden(x, distr, par)
  list(logden = as.double(r$logden), error = r$code)
}

vk_fit_null_native <- function(x, g, fix, par, itmax, tol) {
  vk_in_pieces(itmax, function(m) vk_fit_null1(x, g, fix, par, m, tol),
               function(o, m, ...) vk_fit_null1(x, g, fix, o, m, tol))
}

vk_fit_null1 <- function(x, g, fix, par, itmax, tol) {
  r <- vk_native_null(x, g, fix, par, itmax, tol)
  tr <- r$trace
  if (length(tr) && is.na(tr[length(tr)])) tr[length(tr)] <- 0
  list(pro = r$par$pro, mu = as.double(r$par$mu), sigma = as.double(r$par$sigma),
       tau = as.double(r$tau), loglik = r$loglik,
       lktrace = c(tr, double(max(0L, itmax - length(tr)))), clust = r$clust,
       error = r$code, itmax = as.integer(itmax))
}

vk_native_anderson <- function(x, g, covtype, distr, par, itmax, tol, m) {
  r <- vk_native_accel(x, g, covtype, distr, par, itmax, tol, m)
  o <- vk_compat_shape(r, itmax)
  o$ntrace <- r$iterations
  o$used <- r$used
  o$aic <- o$bic <- 0
  o
}
