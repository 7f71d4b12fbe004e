# Calls into the native routines: the one file of the R layer that calls
# .C and .Call.  Every array is allocated at the extent the routine's
# contract gives, with the exact storage mode (integer or double); the
# registration table turns any mismatch into an R error.  The fits go
# through the internal entry points vk_fit_r, vk_accel_r, vk_labelled_r and
# vk_null_r (src/frontends/init.cpp): the data, the dimensions, the
# parameters packed in one vector, the controls, the trace and the status;
# the native side obtains every work array itself and checks for an
# interrupt between iterations.  Each call runs one piece of a fit (the
# caller continues a run with 'prior').
#
# The fits, the passes over the data and the rows a shard's worker holds
# are .Call entry points: they read
# the data in place (.C would copy every argument), and fill outputs this
# file allocates fresh just before the call, which no other R object
# refers to; an input that is also an output (the packed parameters) is a
# fresh vector too.  Outputs of the size of the data (posterior
# probabilities, partitions, the standardised copy, log-densities) are
# passed as NULL and allocated by the entry point, which returns them: R
# would zero-fill them on one thread, the entry point writes (or clears)
# them over the threads.

# A fit stopped by an interrupt or a time limit ends, its memory released,
# as an error of class "vk_interrupted".
vk_stopped <- function(stopped) {
  if (isTRUE(stopped == 1L))
    stop(structure(class = c("vk_interrupted", "error", "condition"),
                   list(message = "the fit was stopped by an interrupt or a time limit",
                        call = NULL)))
  invisible(NULL)
}

# Parameters packed as the native side reads them: pro, mu, sigma, dof,
# delta, every block present (zeros for the ones the family lacks).
vk_pack <- function(par, p, g)
  c(as.double(par$pro), as.double(par$mu), as.double(par$sigma),
    if (is.null(par$dof)) double(g) else as.double(par$dof),
    if (is.null(par$delta)) double(p * g) else as.double(par$delta))

# The packed vector v back as a parameter list, dof and delta NULL where
# family 'distr' (by its code, R/families.R) has none.
vk_unpack <- function(v, p, g, distr) {
  f <- vk_family_table[[match(distr, vk_families)]]
  at <- c(0L, g, g + p * g, g + p * g + p * p * g, 2L * g + p * g + p * p * g)
  list(pro = v[seq_len(g)], mu = matrix(v[at[2L] + seq_len(p * g)], p, g),
       sigma = array(v[at[3L] + seq_len(p * p * g)], c(p, p, g)),
       dof = if (f$dof) v[at[4L] + seq_len(g)] else NULL,
       delta = if (f$skew) matrix(v[at[5L] + seq_len(p * g)], p, g) else NULL)
}

# The last (at most 10) log-likelihoods of 'prior', as the entry points
# read them, and their count.
vk_prior_tail <- function(prior) {
  last <- utils::tail(as.double(prior), 10L)
  c(last, double(10L - length(last)))
}

# The log-likelihoods of the iterations an entry point ran (info: status,
# iterations); a failed iteration's is NA.
vk_native_trace <- function(o) {
  k <- o$info[2L]
  trace <- o$trace[seq_len(k)]
  if (o$info[1L] > 1L && k > 0L) trace[k] <- NA_real_
  trace
}

# The result of a fit entry point as the API returns it.
vk_native_result <- function(o, p, g, distr) {
  list(par = vk_unpack(o$par, p, g, distr), tau = o$tau,
       loglik = o$res[1L], trace = vk_native_trace(o), code = o$info[1L],
       iterations = o$info[2L], aic = o$res[2L], bic = o$res[3L], clust = o$clust)
}

vk_fit_call <- function(entry, x, g, covtype, distr, par, start, itmax, tol, niter, from,
                        prior, order = 0L) {
  n <- nrow(x); p <- ncol(x)
  vk_threads_follow()
  # (the entry point by name, one of the two registered fit entry points)
  entry <- match.arg(entry, c("vk_fit_r", "vk_accel_r"))
  # par (from vk_pack or double()) is fresh: the call fills it in place;
  # the partition and the n x g posterior probabilities come back from it
  trace <- double(itmax); res <- double(3); info <- integer(4)
  # (through do.call: the check of registered calls reads a literal name)
  o <- do.call(.Call, list(entry, x, as.integer(c(n, p, g, covtype, distr)),
                           as.integer(c(itmax, niter, from, length(prior), order)),
                           as.double(tol), vk_prior_tail(prior), par, start, NULL, NULL, trace,
                           res, info, PACKAGE = "velkora"))
  vk_stopped(info[3L])
  list(par = par, clust = o[[1L]], tau = o[[2L]], trace = trace, res = res, info = info)
}

# A fit from list(clust = partition) (the family's start-up from it with
# 'niter' start-up iterations, at most itmax - 1 so that one EM iteration
# follows; only the skew-t family's start-up differs from its EM) or
# list(par = parameters), at most 'itmax' iterations in all, continuing the
# run whose log-likelihoods are 'prior'.
vk_native_fit <- function(x, g, covtype, distr, start, itmax, tol, niter = 0L,
                          prior = numeric()) {
  if (!is.null(start$clust))
    return(vk_native_startup(x, g, covtype, distr, start$clust, itmax, tol,
                             min(niter, itmax - 1L)))
  o <- vk_fit_call("vk_fit_r", x, g, covtype, distr, vk_pack(start$par, ncol(x), g),
                   integer(), itmax, tol, 0L, 0L, prior)
  vk_native_result(o, ncol(x), g, distr)
}

# The start from partition 'clust': min(niter, itmax) start-up iterations
# (itmax of them: the start-up alone, status 1), then the EM.
vk_native_startup <- function(x, g, covtype, distr, clust, itmax, tol, niter) {
  p <- ncol(x)
  o <- vk_fit_call("vk_fit_r", x, g, covtype, distr, double(2L * g + 2L * p * g + p * p * g),
                   as.integer(clust), itmax, tol, niter, 1L, numeric())
  vk_native_result(o, p, g, distr)
}

# The damped Anderson accelerated EM from 'par' (order 'order'): the
# result of vk_native_fit plus 'used' (every iteration run, failed trials
# included); its trace holds the path's log-likelihoods.
vk_native_accel <- function(x, g, covtype, distr, par, itmax, tol, order) {
  o <- vk_fit_call("vk_accel_r", x, g, covtype, distr, vk_pack(par, ncol(x), g),
                   integer(), itmax, tol, 0L, 0L, numeric(), order)
  r <- vk_native_result(o, ncol(x), g, distr)
  r$aic <- r$bic <- NA_real_  # the accelerated run forms no criteria
  r$used <- o$info[4L]
  r
}

# The labelled-data fit from the labels 'clust'.  It restarts from the
# labels, so it cannot run in pieces:
# its trace is a bounded allocation, and it runs at most 'vk_labelled_max'
# iterations (labelled fits converge in far fewer).
vk_labelled_max <- 100000L

vk_native_labelled <- function(x, g, covtype, distr, clust, itmax, tol) {
  n <- nrow(x); p <- ncol(x)
  itmax <- min(itmax, vk_labelled_max)
  par <- double(2L * g + 2L * p * g + p * p * g)
  trace <- double(itmax); res <- double(1); sums <- double(2L * p * g + p * p * g)
  info <- integer(3)
  out <- .Call("vk_labelled_r", x, as.integer(c(n, p, g, covtype, distr)), as.integer(itmax),
               as.double(tol), par, as.integer(clust), NULL, NULL, trace, res, sums, info,
               PACKAGE = "velkora")
  vk_stopped(info[3L])
  o <- list(trace = trace, info = info)
  list(par = vk_unpack(par, p, g, distr), tau = out[[2L]],
       loglik = res[1L], trace = vk_native_trace(o), code = info[1L],
       iterations = info[2L], locsum = matrix(sums[seq_len(p * g)], p, g),
       skewsum = matrix(sums[p * g + seq_len(p * g)], p, g),
       scatsum = array(sums[2L * p * g + seq_len(p * p * g)], c(p, p, g)))
}

# The two-group normal fit whose first component keeps its location and
# scale matrix when 'fix', from 'par', continuing the run of 'prior'.
vk_native_null <- function(x, g, fix, par, itmax, tol, prior = numeric()) {
  n <- nrow(x); p <- ncol(x)
  v <- c(as.double(par$pro), as.double(par$mu), as.double(par$sigma))
  trace <- double(itmax); res <- double(1); info <- integer(3)
  out <- .Call("vk_null_r", x, as.integer(c(n, p, g, if (fix) 1L else 0L)),
               as.integer(c(itmax, length(prior))), as.double(tol), vk_prior_tail(prior), v,
               NULL, NULL, trace, res, info, PACKAGE = "velkora")
  vk_stopped(info[3L])
  o <- list(trace = trace, info = info)
  list(par = list(pro = v[seq_len(g)], mu = matrix(v[g + seq_len(p * g)], p, g),
                  sigma = array(v[g + p * g + seq_len(p * p * g)], c(p, p, g))),
       tau = out[[2L]], loglik = res[1L], trace = vk_native_trace(o),
       code = info[1L], iterations = info[2L], clust = out[[1L]])
}

# Component log-densities of family 'distr' at 'par' at the rows of x, the
# column j divided by sd[j, k] for component k (sd: p x g), less shift[k]
# (no copy of the data: the scaled rows are formed a block at a time
# natively, a component at a time): list(logden (n x g), code).
vk_native_logden <- function(x, distr, par, sd = matrix(1, ncol(x), length(par$pro)),
                             shift = double(length(par$pro))) {
  n <- nrow(x); p <- ncol(x); g <- length(par$pro)
  if (!is.double(x)) storage.mode(x) <- "double"
  code <- integer(1)
  logden <- .Call("vk_logden_r", x, as.integer(distr), as.double(par$mu), as.double(par$sigma),
                  if (is.null(par$dof)) double(g) else as.double(par$dof),
                  if (is.null(par$delta)) double(p * g) else as.double(par$delta),
                  as.double(sd), as.double(shift), NULL, code, PACKAGE = "velkora")
  list(logden = logden, code = code)
}

# The edge climb's log-likelihood of g skew-normal ('tdist' FALSE) or
# skew-t components at the rows of x, with its gradient (src/core/edge.hpp):
# mu (p x g), fac (lower factors, p x p x g) and skew (p x g) of Omega and
# eta ('dp') or of Sigma and delta, dof, dofpm (2 per component: the
# degrees of freedom of the central difference in the dof), logpro; 'eval'
# the components evaluated (the others' log-densities the columns of
# 'cache'), with 'grad' the gradient of the components 'sums' ('dofd': with
# the difference); 'w' row weights (g = 1) or NULL.  list(ld, tau, out): out
# the log-likelihood, the column sums of tau and per component its gradient
# in mu and in skew, the sums of tau ld at the two of dofpm and G (p x p);
# NULL when a component's Omega cannot be factorised.
vk_native_edge <- function(x, tdist, dp, grad, eval, sums, dofd, mu, fac, skew, dof, dofpm,
                           logpro, cache = NULL, w = NULL) {
  g <- length(eval); p <- ncol(x)
  vk_threads_follow()
  if (!is.double(x)) storage.mode(x) <- "double"
  out <- double(1L + g + g * (2L * p + 2L + p * p)); status <- integer(1)
  o <- .Call("vk_edge_r", x, as.integer(c(tdist, dp, grad)), as.integer(eval), as.integer(sums),
             as.integer(dofd), as.double(mu), as.double(fac), as.double(skew), as.double(dof),
             as.double(dofpm), as.double(logpro), if (is.null(cache)) double() else as.double(cache),
             if (is.null(w)) double() else as.double(w), NULL, NULL, out, status,
             PACKAGE = "velkora")
  if (status == 1L) return(NULL)
  if (status != 0L) stop(vk_failure(status, "density"))
  list(ld = o[[1L]], tau = o[[2L]], out = out)
}

# The climb's objective (src/core/edge.hpp, climb): a function of the
# coordinates v (vk_edge_pack) of g components at the rows of x returning
# the log-likelihood followed by its gradient in them.  'tdist' (skew-t),
# 'dp', 'shared' and 'form' (0 iso, 1 diag, 2 full) as vk_edge_shape says;
# 'held' (g norms, NA where eta is free, or NULL); 'free' and 'dofs' (g
# logicals: the components whose parameters vary, and whose dof vary too);
# 'cache' (n x g, or NULL); 'w' (row weights for g = 1, or NULL).  The
# arguments are checked and converted once, here.  The function returns
# NULL where a component's Omega cannot be factorised, and the value alone
# where it is not finite.
vk_native_climber <- function(x, g, tdist, dp, shared, form, held, free, dofs, cache, w) {
  if (!is.double(x)) storage.mode(x) <- "double"
  ctl <- as.integer(c(tdist, dp, shared, form, g))
  held <- if (is.null(held)) double() else as.double(held)
  free <- as.integer(free); dofs <- as.integer(dofs)
  cache <- if (is.null(cache)) double() else as.double(cache)
  w <- if (is.null(w)) double() else as.double(w)
  function(v) {
    vk_threads_follow()
    status <- integer(1)
    o <- .Call("vk_edge_climb_r", x, ctl, as.double(v), held, free, dofs, cache, w, status,
               PACKAGE = "velkora")
    if (status == 1L) return(NULL)
    if (status != 0L) stop(vk_failure(status, "density"))
    if (!is.finite(o[1L])) o[1L] else o
  }
}

# One skew-normal component's weighted log-likelihood at mu and eta with
# Omega profiled out (src/core/edge.hpp, profile) for the rows of x with
# weights w: c(value, gradient in mu, in eta, the weighted scatter S), or
# NULL when S cannot be factorised.
vk_native_profile <- function(x, w, mu, eta) {
  if (!is.double(x)) storage.mode(x) <- "double"
  status <- integer(1)
  o <- .Call("vk_edge_profile_r", x, as.double(w), as.double(mu), as.double(eta), status,
             PACKAGE = "velkora")
  if (status == 1L) return(NULL)
  if (status != 0L) stop(vk_failure(status, "density"))
  o
}

# log sum_k exp(ld[, k] + logpro[k]) of every row of the n x g matrix ld,
# with the bits of that R expression (dvkmix_par); NULL when ld holds NA or
# NaN (the caller then evaluates the expression itself).
vk_native_mixdens <- function(ld, logpro) {
  status <- integer(1)
  out <- .Call("vk_mixdens_r", ld, as.double(logpro), NULL, status, PACKAGE = "velkora")
  if (status == 1L) return(NULL)
  if (status != 0L) stop(vk_failure(status, "density"))
  out
}

# The summaries of the columns of the numeric matrix x, one pass over each
# (the moments, colMeans and var, when 'moments'): a matrix of 8 rows
# (nan, nonfinite, min, max, sumsq, sumabs, mean, var) and a column per
# column of x, with the bits of the R expressions in
# src/frontends/datachecks.hpp.
vk_native_columns <- function(x, moments = FALSE) {
  if (!is.double(x)) storage.mode(x) <- "double"
  out <- double(8L * ncol(x)); status <- integer(1)
  .Call("vk_columns_r", x, as.integer(moments), out, status, PACKAGE = "velkora")
  if (status != 0L) stop(vk_failure(status, "fit"))
  dim(out) <- c(8L, ncol(x))
  dimnames(out) <- list(c("nan", "nonfinite", "min", "max", "sumsq", "sumabs", "mean", "var"),
                        NULL)
  out
}

# (x[, j] - centre[j]) / scale[j] for every column j, as a fresh double
# matrix without dimnames.
vk_native_standardise <- function(x, centre, scale) {
  if (!is.double(x)) storage.mode(x) <- "double"
  status <- integer(1)
  z <- .Call("vk_standardise_r", x, as.double(centre), as.double(scale), NULL, status,
             PACKAGE = "velkora")
  if (status != 0L) stop(vk_failure(status, "fit"))
  z
}

# ---- status codes as R conditions -------------------------------------------

# What a native status means, by the kind of call that produced it.
vk_status_text <- function(code, context = c("fit", "labelled", "predict", "density")) {
  context <- match.arg(context)
  if (code == 99L) return("scratch memory could not be obtained (status 99)")
  txt <- switch(context,
    fit = switch(as.character(code),
      "2" = "the start-up from the partition failed in an E-step: a component density could not be evaluated (its scale matrix could not be factorised)",
      "3" = "the start-up from the partition failed in an E-step: the posterior probabilities could not be formed (an observation has zero density under every component; if the data take very large or very small values, rescale them, for example with scale(x), and fit again)",
      "12" = "an EM iteration failed in the E-step: a component density could not be evaluated (its scale matrix could not be factorised)",
      "13" = "an EM iteration failed in the E-step: the posterior probabilities could not be formed (an observation has zero density under every component; if the data take very large or very small values, rescale them, for example with scale(x), and fit again)",
      NULL),
    labelled = switch(as.character(code),
      "2" = "the labelled-data fit failed in an E-step: a component density could not be evaluated (its scale matrix could not be factorised)",
      "3" = "the labelled-data fit failed in an E-step: the posterior probabilities could not be formed",
      "4" = "the start-up iterations of the skew-normal labelled-data fit failed",
      "6" = "the start-up iterations of the labelled-data fit failed: a component density could not be evaluated",
      "7" = "the start-up iterations of the labelled-data fit failed: the posterior probabilities could not be formed",
      NULL),
    predict = switch(as.character(code),
      "22" = "prediction failed: a component density could not be evaluated (its scale matrix could not be factorised)",
      "23" = "prediction failed: the posterior probabilities could not be formed (an observation has zero density under every component)",
      NULL),
    density = switch(as.character(code),
      "5" = "a component's scale matrix could not be factorised",
      "11" = "a component's scale matrix could not be factorised",
      "22" = "a component's scale matrix plus the outer product of its skewness vector could not be factorised",
      NULL))
  if (is.null(txt)) txt <- sprintf("the native routine reported an unexpected status")
  sprintf("%s (status %d)", txt, code)
}

# First component whose matrix (or scale matrix plus skewness outer product)
# is not positive definite, as far as R can tell; NA when none is found.
vk_bad_component <- function(par, p) {
  g <- length(par$pro)
  for (k in seq_len(g)) {
    if (!is.finite(par$pro[k]) || par$pro[k] <= 0) next
    s <- matrix(par$sigma[, , k], p, p)
    s[lower.tri(s)] <- t(s)[lower.tri(s)]
    if (!is_spd(s, tol = Inf)) return(k)
    if (!is.null(par$delta)) {
      d <- par$delta[, k]
      if (!is_spd(s + tcrossprod(d), tol = Inf)) return(k)
    }
  }
  NA_integer_
}

vk_failure <- function(code, context, par = NULL, p = NULL, what = NULL, call = NULL) {
  msg <- vk_status_text(code, context)
  comp <- NA_integer_
  if (!is.null(par) && code %in% c(2L, 4L, 5L, 6L, 11L, 12L, 22L))
    comp <- vk_bad_component(par, p)
  if (!is.na(comp)) msg <- sprintf("%s; component %d is the first whose matrix is not positive definite", msg, comp)
  if (!is.null(what)) msg <- paste0(what, ": ", msg)
  structure(class = c("vk_fit_error", "vk_error", "error", "condition"),
            list(message = msg, call = call, code = as.integer(code), component = comp))
}

# ---- the internal entry points of shards and threads --------------------------

# One piece's sums of an iteration at the packed parameters 'par' (and its
# posterior probabilities when 'keep'), through the .C routine.
vk_native_shard_sums <- function(z, distr, g, par, size, keep) {
  m <- nrow(z)
  .C("vk_shard_sums", distr = as.integer(distr), x = z, n = m, p = ncol(z),
     g = as.integer(g), par = par, sums = double(size), keep = as.integer(keep),
     tau = double(if (keep) m * g else 1L), status = integer(1), PACKAGE = "velkora")
}

# The rows a worker holds for its fits (src/frontends/init.cpp): .Call on
# the vectors in place, outputs allocated here just before each call.
# A holder (an external pointer) holding the n x p matrix z in pieces of
# 'rows' rows; status 0, or 99 when its memory could not be obtained.
vk_native_shard_hold <- function(z, rows) {
  ptr <- .Call("vk_shard_new_r", PACKAGE = "velkora")
  status <- integer(1)
  .Call("vk_shard_hold_r", ptr, z, as.integer(dim(z)), as.integer(rows), status,
        PACKAGE = "velkora")
  list(ptr = ptr, status = status)
}

# Releases what the holder holds, before the collector would.
vk_native_shard_free <- function(ptr) invisible(.Call("vk_shard_free_r", ptr, PACKAGE = "velkora"))

# One iteration's sums over the held rows at 'par' (and the n x g posterior
# probabilities when 'keep'): list(sums, tau, status).
vk_native_shard_step <- function(ptr, n, distr, g, par, size, keep, threads) {
  sums <- double(size)
  tau <- double(if (keep) n * g else 1L)
  status <- integer(1)
  .Call("vk_shard_step_r", ptr, as.integer(c(distr, g, keep, threads)), par, sums, tau,
        status, PACKAGE = "velkora")
  list(sums = sums, tau = tau, status = status)
}

# Piece j of the held rows (m x p); NULL when the holder holds none.
vk_native_shard_piece <- function(ptr, j, m, p) {
  out <- matrix(0, m, p)
  status <- integer(1)
  .Call("vk_shard_piece_r", ptr, as.integer(j), out, status, PACKAGE = "velkora")
  if (status == 0L) out
}

vk_native_shard_size <- function(distr, p, g)
  .C("vk_shard_size", as.integer(distr), as.integer(p), as.integer(g),
     size = integer(1), PACKAGE = "velkora")$size

# The M-step from the shards' added sums: list(par, status).
vk_native_shard_finish <- function(distr, N, p, g, covtype, total, v)
  .C("vk_shard_finish", as.integer(distr), as.integer(N), as.integer(p),
     as.integer(g), as.integer(covtype), total, par = v, status = integer(1),
     PACKAGE = "velkora")

# Whether the stopping rule holds after iteration 'iter' of 'trace'.
vk_native_shard_settled <- function(trace, iter, tol)
  .C("vk_shard_settled", trace, as.integer(iter), as.double(tol),
     stop = integer(1), PACKAGE = "velkora")$stop == 1L

# Sets the number of threads of the native calls that follow; returns the
# previous setting.
vk_native_threads <- function(threads)
  .C("vk_set_threads", n = as.integer(threads), PACKAGE = "velkora")$n

# The nearest of the columns of 'centres' (p x g) to every row of x in
# squared Euclidean distance (the first on ties), natively: no transposed
# copy of the data, no n x g distances.
vk_native_nearest <- function(x, centres) {
  if (!is.double(x)) storage.mode(x) <- "double"
  status <- integer(1)
  out <- .Call("vk_nearest_r", x, as.double(centres), NULL, status, PACKAGE = "velkora")
  if (status != 0L) stop(vk_failure(status, "fit"))
  out
}

# Whether every value of the double vector v is finite, natively (no
# logical vector of its length).
vk_native_finite <- function(v) {
  if (!is.double(v)) return(all(is.finite(v)))
  out <- integer(1)
  .Call("vk_finite_r", v, out, PACKAGE = "velkora")
  out == 1L
}

# sum(log(pmax(tau[cbind(seq_len(n), clust)], .Machine$double.xmin))) with
# its bits, natively (no index matrix, no vector of the picked values); NULL
# where the caller evaluates the expression itself.
vk_native_logpost <- function(tau, clust) {
  if (!is.double(tau) || !is.matrix(tau) || !is.integer(clust) || length(clust) != nrow(tau))
    return(NULL)
  out <- double(1); status <- integer(1)
  .Call("vk_logpost_r", tau, clust, out, status, PACKAGE = "velkora")
  if (status == 1L) return(NULL)  # a label outside 1..g: R's subscript says so
  if (status != 0L) stop(vk_failure(status, "fit"))
  out
}

# The number of distinct rows of a numeric matrix, counted natively (one
# hash table of row numbers; duplicated() on a matrix makes an R vector of
# every row), up to 'limit' when it is given (a count of 'limit' then means
# at least that many).
vk_native_distinct_rows <- function(x, limit = Inf) {
  if (!is.double(x)) storage.mode(x) <- "double"
  count <- integer(1)
  lim <- if (is.finite(limit)) as.integer(min(max(limit, 1), .Machine$integer.max)) else 0L
  .Call("vk_count_distinct_rows", x, lim, count, PACKAGE = "velkora")
  if (count < 0L) sum(!duplicated(x)) else count
}

# match(cl, unique(cl)) with its values, natively for integer labels (one
# table of first appearances, no hash of the vector): the labels renamed in
# order of first appearance.
vk_native_canonical <- function(cl) {
  if (!is.integer(cl)) return(match(cl, unique(cl)))
  status <- integer(1)
  out <- .Call("vk_canonical_r", cl, status, PACKAGE = "velkora")
  if (status == 1L) return(match(cl, unique(cl)))  # NA or far-apart labels
  if (status != 0L) stop(vk_failure(status, "fit"))
  out
}

# tabulate((a - 1L) * g + b, g * g) with its values, natively for integer
# labels in 1..g (no vector of the pairs' codes).
vk_native_label_pairs <- function(a, b, g) {
  if (!is.integer(a) || !is.integer(b) || length(a) != length(b) || length(g) != 1L ||
      !isTRUE(g >= 1 && g == round(g) && g <= 46340))
    return(tabulate((a - 1L) * g + b, g * g))
  status <- integer(1)
  out <- .Call("vk_label_pairs_r", a, b, as.integer(g), status, PACKAGE = "velkora")
  if (status == 1L) return(tabulate((a - 1L) * g + b, g * g))  # labels outside 1..g
  if (status != 0L) stop(vk_failure(status, "fit"))
  out
}

# The labels v (an integer or double vector) as labels of g components: c(code,
# index), code 1 when one is NA or not a whole number, 2 when one is outside
# 1..g (index: the first such), else 0, natively (R's anyNA, is_whole and
# which make logical vectors of the length of v).
vk_native_check_labels <- function(v, g) {
  res <- integer(2)
  .Call("vk_check_labels_r", v, as.integer(g), res, PACKAGE = "velkora")
  res
}

# matrix(v, nrow, length(v) / nrow, dimnames = dimnames) for a double vector
# v of a whole number of columns, copied natively over the threads (R copies
# it on one thread); R's matrix() otherwise.
vk_native_matrix <- function(v, nrow, ncol, dimnames = NULL) {
  if (!is.double(v) || length(v) != as.double(nrow) * ncol || nrow < 1 ||
      !(is.null(dimnames) || (is.list(dimnames) && length(dimnames) == 2L)))
    return(matrix(v, nrow, ncol, dimnames = dimnames))
  status <- integer(1)
  out <- .Call("vk_matrix_r", v, as.integer(nrow), dimnames, status, PACKAGE = "velkora")
  if (status != 0L) stop(vk_failure(status, "fit"))
  out
}

