# Calls into the native routines: the one file of the R layer that calls
# .C.  Every array is allocated at the extent the
# routine's contract gives, with the exact storage mode (integer or double);
# the registration table turns any mismatch into an R error.

# Fits of more than 'vk_piece' iterations run in pieces, each continued
# from the parameters the previous one ended with and handed the trace so
# far, so that no buffer grows with 'itmax' alone and the pieces are one run
# (the same EM and the same stopping rule, vk_fit_params1).  'first(m)'
# runs the first piece of m iterations, 'more(o, m, trace)' the next from
# the result o and the trace so far; the result is the last piece's with
# the log-likelihood of every iteration run in 'lktrace'.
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

# The pieces go through the internal entry points vk_tarvofit1_r and
# vk_tarvofit2_r (labelled fits through vk_emskewda_r, the two-group null
# fit through vk_tarvofdr_r): the routines with R's interrupt check between
# iterations.  A fit stopped by an interrupt or a time limit ends, its
# memory released, as an error of class "vk_interrupted".
vk_stopped <- function(o) {
  if (isTRUE(o$stopped == 1L))
    stop(structure(class = c("vk_interrupted", "error", "condition"),
                   list(message = "the fit was stopped by an interrupt or a time limit",
                        call = NULL)))
  o
}

# The n*g work arrays of the fitting routines, the k-th of four: full length
# where the family's driver uses it (t: the first; skew-normal: the first
# two; skew-t: all four), a single element where it never reads or writes it
# (the normal family uses none), which spares large copies on every call.
vk_work <- function(distr, k, ng) double(if (k <= c(0L, 1L, 2L, 4L)[distr]) ng else 1L)

vk_fit_partition1 <- function(x, g, covtype, distr, clust, itmax, tol, niter) {
  n <- nrow(x); p <- ncol(x); ng <- n * g
  vk_stopped(.C("vk_tarvofit1_r",
     x = x, n = as.integer(n), p = as.integer(p), g = as.integer(g),
     covtype = as.integer(covtype), distr = as.integer(distr),
     pro = double(g), mu = double(p * g), sigma = double(p * p * g),
     dof = double(g), delta = double(p * g), tau = double(ng),
     work1 = vk_work(distr, 1L, ng), work2 = vk_work(distr, 2L, ng),
     work3 = vk_work(distr, 3L, ng), work4 = vk_work(distr, 4L, ng),
     sumtau = double(g), wsum1 = double(g), wsum2 = double(g), wsum3 = double(g),
     spare1 = double(1), spare2 = double(1), spare3 = double(1),
     loglik = double(1), lktrace = double(itmax), aic = double(1), bic = double(1),
     clust = as.integer(clust), error = integer(1), itmax = as.integer(itmax),
     epsilon = as.double(tol), niter = as.integer(niter), stopped = integer(1),
     PACKAGE = "velkora"))
}

vk_fit_params <- function(x, g, covtype, distr, par, itmax, tol, prior = numeric()) {
  vk_in_pieces(itmax, function(m) vk_fit_params1(x, g, covtype, distr, par, m, tol, prior),
               function(o, m, tr) vk_fit_params1(x, g, covtype, distr, o, m, tol, c(prior, tr)))
}

# 'prior': the log-likelihoods of the iterations of the run this one
# continues (none: a new run); the stopping rule then reads them as the
# trace before its own, so the continued run stops where one run would.
vk_fit_params1 <- function(x, g, covtype, distr, par, itmax, tol, prior = numeric()) {
  last <- utils::tail(as.double(prior), 10L)
  vk_stopped(do.call(.C, c(list("vk_tarvofit2_r"),
                           vk_fit2_args(x, g, covtype, distr, par, itmax, tol),
                           list(stopped = integer(1),
                                prior = c(last, double(10L - length(last))),
                                done = as.integer(length(prior)), PACKAGE = "velkora"))))
}

# The argument list of tarvofit2 (x to epsilon) from parameters 'par', for
# the entry points that run its EM (vk_tarvofit2_r, vk_anderson_r), with
# the work arrays the family uses.
vk_fit2_args <- function(x, g, covtype, distr, par, itmax, tol) {
  n <- nrow(x); p <- ncol(x); ng <- n * g
  list(x = x, n = as.integer(n), p = as.integer(p), g = as.integer(g),
       covtype = as.integer(covtype), distr = as.integer(distr),
       pro = as.double(par$pro), mu = as.double(par$mu), sigma = as.double(par$sigma),
       dof = if (is.null(par$dof)) double(g) else as.double(par$dof),
       delta = if (is.null(par$delta)) double(p * g) else as.double(par$delta),
       tau = double(ng),
       work1 = vk_work(distr, 1L, ng), work2 = vk_work(distr, 2L, ng),
       work3 = vk_work(distr, 3L, ng), work4 = vk_work(distr, 4L, ng),
       sumtau = double(g), wsum1 = double(g), wsum2 = double(g), wsum3 = double(g),
       loglik = double(1), lktrace = double(itmax), aic = double(1), bic = double(1),
       clust = integer(n), error = integer(1), itmax = as.integer(itmax),
       epsilon = as.double(tol))
}

# The skew-t start from a partition, one start-up iteration at a time so that
# each start-up log-likelihood is recorded: the partition's parameters
# (initfit_ with no iterations), then 'niter' times the skew-t E-step with
# no degrees-of-freedom terms (dofflag 3) and the M-step, the degrees of
# freedom held at 4, as initmst_ runs them.  Returns list(o, trace, code),
# 'o' holding the state the next E-step reads (and the last E-step's tau).
vk_skewt_startup <- function(x, g, covtype, clust, niter) {
  n <- nrow(x); p <- ncol(x); ng <- n * g
  o <- .C("initfit_",
     x = x, n = as.integer(n), p = as.integer(p), g = as.integer(g),
     covtype = as.integer(covtype), distr = 4L,
     pro = double(g), mu = double(p * g), sigma = double(p * p * g),
     dof = double(g), delta = double(p * g), tau = double(ng),
     work1 = double(ng), work2 = double(ng), work3 = double(ng), work4 = double(ng),
     sumtau = double(g), wsum1 = double(g), wsum2 = double(g), wsum3 = double(g),
     spare1 = double(1), spare2 = double(1), spare3 = double(1),
     loglik = double(1), clust = as.integer(clust), error = integer(1),
     niter = 0L, PACKAGE = "velkora")
  trace <- numeric()
  for (it in seq_len(niter)) {
    e <- .C("estepmst_", x = x, n = as.integer(n), p = as.integer(p), g = as.integer(g),
            pro = o$pro, mu = o$mu, sigma = o$sigma, dof = o$dof, delta = o$delta,
            tau = double(ng), eweight = double(ng), dofterm = double(ng),
            eweightu = double(ng), eweightu2 = double(ng), sumtau = double(g),
            sumeweight = double(g), sumeweightu2 = double(g), dofconst = double(g),
            loglik = double(1), error = integer(1), dofflag = rep(3L, g),
            PACKAGE = "velkora")
    o$tau <- e$tau; o$loglik <- e$loglik
    if (e$error != 0L) return(list(o = o, trace = trace, code = e$error))
    trace <- c(trace, e$loglik)
    o$pro <- e$pro
    m <- .C("mstepmst_", x = x, n = as.integer(n), p = as.integer(p), g = as.integer(g),
            covtype = as.integer(covtype), tau = e$tau, eweight = e$eweight,
            eweightu = e$eweightu, eweightu2 = e$eweightu2, sumtau = e$sumtau,
            sumeweight = e$sumeweight, sumeweightu2 = e$sumeweightu2,
            mu = o$mu, sigma = double(p * p * g), delta = o$delta, PACKAGE = "velkora")
    o$mu <- m$mu; o$sigma <- m$sigma; o$delta <- m$delta
  }
  list(o = o, trace = trace, code = 1L)
}

# A labelled-data fit restarts from the labels, so it cannot run in pieces:
# its trace is a bounded allocation, and it runs at most 'vk_labelled_max'
# iterations (labelled fits converge in far fewer).
vk_labelled_max <- 100000L

vk_fit_labelled <- function(x, g, covtype, distr, clust, itmax, tol) {
  n <- nrow(x); p <- ncol(x); ng <- n * g
  itmax <- min(itmax, vk_labelled_max)
  vk_stopped(.C("vk_emskewda_r",
     x = x, n = as.integer(n), p = as.integer(p), g = as.integer(g),
     covtype = as.integer(covtype), distr = as.integer(distr),
     pro = double(g), mu = double(p * g), sigma = double(p * p * g),
     dof = double(g), delta = double(p * g), tau = double(ng),
     work1 = double(ng), work2 = double(ng), work3 = double(ng), work4 = double(ng),
     sumtau = double(g), wsum1 = double(g), wsum2 = double(g), wsum3 = double(g),
     locsum = double(p * g), skewsum = double(p * g), scatsum = double(p * p * g),
     loglik = double(1), lktrace = double(itmax), clust = as.integer(clust),
     itmax = as.integer(itmax), epsilon = as.double(tol), error = integer(1),
     stopped = integer(1), PACKAGE = "velkora"))
}

vk_logden_native <- function(x, distr, par) {
  n <- nrow(x); p <- ncol(x); g <- length(par$pro)
  .C("ddmix",
     x = x, n = as.integer(n), p = as.integer(p), g = as.integer(g),
     distr = as.integer(distr), mu = as.double(par$mu), sigma = as.double(par$sigma),
     dof = if (is.null(par$dof)) double(g) else as.double(par$dof),
     delta = if (is.null(par$delta)) double(p * g) else as.double(par$delta),
     logden = double(n * g), error = integer(1),
     PACKAGE = "velkora")
}

# (the two-group fit's pieces each test the stopping rule from their own
# 20th iteration: its routine does not continue a run)
vk_fit_null_native <- function(x, g, fix, par, itmax, tol) {
  vk_in_pieces(itmax, function(m) vk_fit_null1(x, g, fix, par, m, tol),
               function(o, m, ...) vk_fit_null1(x, g, fix, o, m, tol))
}

vk_fit_null1 <- function(x, g, fix, par, itmax, tol) {
  n <- nrow(x); p <- ncol(x)
  vk_stopped(.C("vk_tarvofdr_r",
     x = x, n = as.integer(n), p = as.integer(p), g = as.integer(g),
     fixflag = as.integer(if (fix) 10L else 0L),
     pro = as.double(par$pro), mu = as.double(par$mu), sigma = as.double(par$sigma),
     tau = double(n * g), sumtau = double(g), loglik = double(1),
     lktrace = double(itmax), clust = integer(n), error = integer(1),
     itmax = as.integer(itmax), epsilon = as.double(tol), stopped = integer(1),
     PACKAGE = "velkora"))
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

# ---- the internal entry points of accelerated fits, shards and threads ------

# The accelerated EM (vk_anderson_r) from parameters 'par', at most 'itmax'
# iterations, extrapolation of order 'm'.
vk_native_anderson <- function(x, g, covtype, distr, par, itmax, tol, m) {
  vk_stopped(do.call(.C, c(list("vk_anderson_r"),
                           vk_fit2_args(x, g, covtype, distr, par, itmax, tol),
                           list(order = as.integer(m), ntrace = integer(1),
                                used = integer(1), stopped = integer(1),
                                PACKAGE = "velkora"))))
}

# One shard's sums of an iteration at the packed parameters 'par' (and its
# posterior probabilities when 'keep').
vk_native_shard_sums <- function(z, distr, g, par, size, keep) {
  m <- nrow(z)
  .C("vk_shard_sums", distr = as.integer(distr), x = z, n = m, p = ncol(z),
     g = as.integer(g), par = par, sums = double(size), keep = as.integer(keep),
     tau = double(if (keep) m * g else 1L), status = integer(1), PACKAGE = "velkora")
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
