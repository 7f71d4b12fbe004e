# The R-level native API the fit pipeline calls (one piece per call), for
# now written over the single-piece functions of native.R.  Each result is
# list(par, tau, loglik, trace, code, iterations, ...): par the parameters
# the next E-step would read (dof / delta NULL where the family has none),
# tau the n x g posterior probabilities of the last E-step, trace the
# log-likelihood of every iteration this call ran (a failed iteration
# contributes NA as its last element).

# The traits of the family of native code 'distr'.
vk_shim_family <- function(distr) names(vk_families)[match(distr, vk_families)]

# A .C result of 'itmax' iterations at most in the API's form.
vk_shim_result <- function(o, n, g, distr, itmax, trace = NULL) {
  if (is.null(trace)) {
    trace <- o$lktrace[seq_len(min(vk_ran(o, itmax), itmax))]
    if (o$error > 1L && length(trace)) trace[length(trace)] <- NA_real_
  }
  list(par = vk_family_par(o, vk_shim_family(distr)), tau = matrix(o$tau, n, g),
       loglik = o$loglik, trace = trace, code = o$error, iterations = length(trace),
       aic = o$aic, bic = o$bic, clust = o$clust)
}

# Iterations a native run went through, from its status and trace: all of
# them at the limit, up to the last recorded log-likelihood otherwise (a
# failing E-step ends its iteration before recording).
vk_ran <- function(o, itmax) {
  if (o$error == 1L) return(as.integer(itmax))
  tr <- o$lktrace
  nz <- which(tr != 0)
  n <- if (length(nz)) max(nz) else 0L
  if (o$error > 1L) n <- n + 1L
  as.integer(n)
}

vk_native_fit <- function(x, g, covtype, distr, start, itmax, tol, niter = 0L,
                          prior = numeric()) {
  n <- nrow(x)
  if (!is.null(start$par)) {
    o <- vk_fit_params1(x, g, covtype, distr, start$par, itmax, tol, prior)
    return(vk_shim_result(o, n, g, distr, itmax))
  }
  su <- min(niter, itmax - 1L)
  if (!vk_fam(vk_shim_family(distr))$startup || su <= 0L) {
    # the start-up iterations of the other families are their EM iterations
    o <- vk_fit_partition1(x, g, covtype, distr, start$clust, itmax, tol, 0L)
    return(vk_shim_result(o, n, g, distr, itmax))
  }
  s <- vk_skewt_startup(x, g, covtype, start$clust, su)
  if (s$code > 1L) {
    s$o$error <- s$code
    return(vk_shim_result(s$o, n, g, distr, su, trace = c(s$trace, NA_real_)))
  }
  par <- vk_family_par(s$o, vk_shim_family(distr))
  o <- vk_fit_params1(x, g, covtype, distr, par, itmax - su, tol, s$trace)
  r <- vk_shim_result(o, n, g, distr, itmax - su)
  r$trace <- c(s$trace, r$trace)
  r$iterations <- length(r$trace)
  r
}

vk_native_accel <- function(x, g, covtype, distr, par, itmax, tol, order) {
  o <- vk_native_anderson(x, g, covtype, distr, par, itmax, tol, order)
  tr <- o$lktrace[seq_len(o$ntrace)]
  # a failed iteration has no log-likelihood
  if (o$error > 1L && length(tr)) tr[length(tr)] <- NA_real_
  r <- vk_shim_result(o, nrow(x), g, distr, itmax, trace = tr)
  r$used <- o$used
  r
}

vk_native_labelled <- function(x, g, covtype, distr, clust, itmax, tol) {
  o <- vk_fit_labelled(x, g, covtype, distr, clust, itmax, tol)
  tr <- o$lktrace
  trace <- tr[seq_len(if (any(tr != 0)) max(which(tr != 0)) else 0L)]
  list(par = vk_family_par(o, vk_shim_family(distr)), tau = matrix(o$tau, nrow(x), g),
       loglik = o$loglik, trace = trace, code = o$error, iterations = length(trace),
       locsum = o$locsum, skewsum = o$skewsum, scatsum = o$scatsum)
}

# (today's two-group routine does not continue a run: 'prior' is not read,
# each piece tests the stopping rule from its own 20th iteration)
vk_native_null <- function(x, g, fix, par, itmax, tol, prior = numeric()) {
  o <- vk_fit_null1(x, g, fix, par, itmax, tol)
  trace <- o$lktrace[seq_len(min(vk_ran(o, itmax), itmax))]
  if (o$error > 1L && length(trace)) trace[length(trace)] <- NA_real_
  list(par = list(pro = o$pro, mu = o$mu, sigma = o$sigma), tau = matrix(o$tau, nrow(x), g),
       loglik = o$loglik, trace = trace, code = o$error, iterations = length(trace),
       clust = o$clust)
}

vk_native_logden <- function(x, distr, par) {
  o <- vk_logden_native(x, distr, par)
  list(logden = matrix(o$logden, nrow(x), length(par$pro)), code = o$error)
}
