# Fits that can be trusted: independent of the units of the data, degenerate
# fits named, and densities exact for any positive definite matrix.
#
# The native routines floor every variance at 1e-4 (1e-6 when p = 1) in
# absolute terms.  Fits are therefore run on standardised data, where that
# floor means "singular relative to the data's scale", and mapped back; a
# fitted component whose matrix the floor would touch is degenerate.

# ---- what the data can support ------------------------------------------

# Stops with a vk_input_error when a column is constant.
vk_check_columns <- function(x, call) {
  # min and max of every column natively: no copy of the data
  cs <- vk_native_columns(x)
  for (j in seq_len(ncol(x))) {
    if (isTRUE(cs["max", j] - cs["min", j] == 0))
      vk_abort(sprintf("column '%s' of x is constant (every value is %s): no density of %d variables can be fitted to it; drop the column",
                       colnames(x)[j], format(x[1L, j]), ncol(x)), call)
  }
  invisible(TRUE)
}

# The number of distinct rows of x, counted up to 'limit' (a count of
# 'limit' means at least that many).
vk_distinct_rows <- function(x, limit = Inf) vk_native_distinct_rows(x, limit)

# Stops with a vk_input_error when a class of labelled observations has
# fewer distinct rows than its component needs.
vk_check_class_rows <- function(x, clust, classes, structure, call) {
  need <- vk_min_members(ncol(x), structure)
  for (k in seq_along(classes)) {
    nd <- vk_distinct_rows(x[clust == k, , drop = FALSE], need)
    if (nd < need)
      vk_abort(sprintf("class '%s' has %d distinct observation(s); a class needs at least %d for %s scale matrices (identical rows give a singular matrix)",
                       classes[k], nd, need, structure), call)
  }
  invisible(TRUE)
}

# "" when the distinct rows of x support g components of this structure,
# otherwise the reason.
vk_support_reason <- function(x, g, structure, nd = NULL) {
  need <- vk_min_n(g, ncol(x), structure)
  # counted only as far as the need: the count is exact when it falls short
  if (is.null(nd)) nd <- vk_distinct_rows(x, need)
  if (nd >= need) return("")
  sprintf("x has %d distinct row(s); g = %d components with %s scale matrices in p = %d dimensions need at least %d",
          nd, g, structure, ncol(x), need)
}

# ---- units ---------------------------------------------------------------

# Centre and scale of the standardisation: column means and standard
# deviations, or one common scale (the root mean variance) for spherical
# matrices, which must stay multiples of the identity.
vk_scaling <- function(x, structure) {
  # colMeans and var of every column natively, with their bits, without a
  # copy of the data
  cs <- vk_native_columns(x, moments = TRUE)
  m <- cs["mean", ]
  s <- sqrt(cs["var", ])
  if (nrow(x) < 2L || any(!is.finite(s)) || any(s <= 0)) s <- rep(1, ncol(x))
  if (structure == "spherical") s <- rep(sqrt(mean(s^2)), ncol(x))
  list(centre = unname(m), scale = unname(s))
}

vk_standardise <- function(x, sc) {
  # (x - centre) / scale into one fresh copy, natively (sweep makes two
  # more of the size of x)
  z <- vk_native_standardise(x, sc$centre, sc$scale)
  dimnames(z) <- dimnames(x)
  attr(z, "vk_unnamed") <- attr(x, "vk_unnamed")
  z
}

# Parameters between data units and standardised units.
vk_par_to_std <- function(par, sc) {
  p <- length(sc$scale); g <- length(par$pro)
  s <- sc$scale
  mu <- (matrix(par$mu, p, g) - sc$centre) / s
  sigma <- array(par$sigma, c(p, p, g))
  for (k in seq_len(g)) sigma[, , k] <- sigma[, , k] / tcrossprod(s)
  par$mu <- mu
  par$sigma <- sigma
  if (!is.null(par$delta)) par$delta <- matrix(par$delta, p, g) / s
  par
}

# A fitted object of standardised data brought back to the data's units:
# locations, scale matrices and skewness vectors transformed, the
# log-likelihood (and its trace) shifted by the log-Jacobian, the criteria
# with it.  Proportions, degrees of freedom and posteriors are unchanged.
vk_fit_from_std <- function(fit, sc, x) {
  p <- fit$p; g <- fit$g
  s <- sc$scale
  fit$mu[] <- fit$mu * s + sc$centre
  for (k in seq_len(g)) {
    fit$sigma[, , k] <- fit$sigma[, , k] * tcrossprod(s)
    # a dropped component keeps its zero location
    if (fit$pro[k] <= 0) fit$mu[, k] <- 0
  }
  if (!is.null(fit$delta)) fit$delta[] <- fit$delta * s
  shift <- fit$n * sum(log(s))
  fit$loglik <- fit$loglik - shift
  fit$lktrace <- fit$lktrace - shift
  fit$aic <- fit$aic + 2 * shift
  fit$bic <- fit$bic + 2 * shift
  fit$icl <- fit$icl + 2 * shift
  if (!is.null(fit$start$logliks)) fit$start$logliks <- fit$start$logliks - shift
  fit$data <- x
  fit
}

# ---- degenerate fits -------------------------------------------------------

# Smallest variance the factorisation uses as it is, as in inverse3_.
vk_variance_floor <- function(p) if (p == 1L) 1e-6 else 1e-4
# Largest condition number (ratio of extreme eigenvalues) still usable.
vk_max_condition <- 1e12

# Why the scale matrix s of one component (in standardised units) cannot be
# used as it is, or "" when it can.
vk_matrix_problem <- function(s, vn, what = "scale matrix") {
  p <- nrow(s)
  v <- diag(s)
  if (!all(is.finite(s))) return(sprintf("its %s is not finite", what))
  j <- which.min(v)
  if (v[j] < vk_variance_floor(p))
    return(sprintf("the variance of %s in its %s is %.3g times the data's, below %g: the component collapsed onto too few distinct points",
                   vn[j], what, v[j], vk_variance_floor(p)))
  ev <- eigen((s + t(s)) / 2, symmetric = TRUE, only.values = TRUE)$values
  if (ev[p] <= 0) return(sprintf("its %s is not positive definite", what))
  if (ev[1L] / ev[p] > vk_max_condition)
    return(sprintf("its %s is singular to working precision (condition number %.3g)", what,
                   ev[1L] / ev[p]))
  ""
}

# The same for a skew component, judged by what it spreads over, its scale
# matrix plus the outer product of its skewness vector: a scale matrix
# nearly singular along the skewness direction alone, with that sum well
# conditioned, is a component near the edge of the family (half-normal or
# half-t along that direction), a proper fit (edge.R).
vk_skew_problem <- function(s, d, vn) {
  why <- vk_matrix_problem(s + tcrossprod(d), vn, "scale matrix plus skewness outer product")
  if (nzchar(why) || !nzchar(vk_matrix_problem(s, vn))) return(why)
  if (is_spd(s, tol = Inf)) return("")
  "its scale matrix is not positive definite"
}

# NULL for a sound run r (of the native API) of standardised data z, otherwise
# list(component, reason): the first component with a matrix the
# factorisation would repair (or whose condition is hopeless), or a
# reported log-likelihood that is not that of the returned parameters.
vk_degenerate <- function(z, r, g, family, tol, loglik = TRUE) {
  p <- ncol(z)
  par <- vk_shaped_par(r$par, p, g, family)
  for (k in seq_len(g)) {
    if (!(par$pro[k] > 0)) next
    s <- matrix(par$sigma[, , k], p, p)
    why <- if (is.null(par$delta)) vk_matrix_problem(s, colnames(z))
           else vk_skew_problem(s, par$delta[, k], colnames(z))
    if (nzchar(why)) return(list(component = k, reason = sprintf("component %d: %s", k, why)))
  }
  # The reported value is that of the last E-step, one M-step before the
  # returned parameters: after convergence they agree to the tolerance.
  if (!loglik || r$code != 0L) return(NULL)
  ll <- tryCatch(sum(dvkmix_par(z, family, par, log = TRUE)),
                 error = function(e) { vk_stop_if_interrupted(e); NA_real_ })
  vk_loglik_gap(r$loglik, ll, tol)
}

# NULL when 'll', the log-likelihood of the returned parameters, is the
# reported one to the tolerance, otherwise list(component = NA, reason).
vk_loglik_gap <- function(reported, ll, tol) {
  if (!is.finite(ll) || abs(ll - reported) > max(1e-6, 1e3 * tol) * max(1, abs(reported)))
    return(list(component = NA_integer_,
                reason = sprintf("the reported log-likelihood %.6g is not that of the returned parameters (%.6g)",
                                 reported, ll)))
  NULL
}

# vk_judge, and for a fit that did not fail, whether it is degenerate.
vk_judge_fit <- function(r, z, g, family, tol) {
  cand <- vk_judge(r, ncol(z), g, family)
  if (cand$ok) cand$degenerate <- vk_degenerate(z, r, g, family, tol)
  cand
}

# The best of judged starts (at least one ok): the largest log-likelihood
# among the sound ones, a degenerate start winning only when none is sound.
# list(best, ll, nbest, ndegenerate).
vk_best_start <- function(cands, tol) {
  ok <- vapply(cands, `[[`, NA, "ok")
  ll <- vapply(cands, function(cc) if (cc$ok) cc$run$loglik else -Inf, 0)
  sound <- ok & vapply(cands, function(cc) is.null(cc$degenerate), NA)
  pool <- if (any(sound)) sound else ok
  best <- which.max(ifelse(pool, ll, -Inf))
  nbest <- sum(pool & abs(ll - ll[best]) <= 10 * tol * max(1, abs(ll[best])))
  list(best = best, ll = ll, nbest = nbest, ndegenerate = sum(ok & !sound))
}

vk_degenerate_warning <- function(fit, call) {
  vk_warn(sprintf("the fit is degenerate, %s; its log-likelihood and criteria are not those of a proper mixture fit (try fewer components, another structure or more starts)",
                  fit$degenerate$reason),
          call, class = "vk_degenerate_warning", component = fit$degenerate$component,
          reason = fit$degenerate$reason)
}

# ---- exact densities -----------------------------------------------------

# Component log-densities (n x g, live components only) of parameters in the
# data's units: each component is evaluated on coordinates scaled by its own
# standard deviations (unit variances, so the factorisation's floor does not
# touch a usable matrix) and the log-Jacobian is added back.
vk_logden_exact <- function(x, family, par) {
  n <- nrow(x); p <- ncol(x); g <- length(par$pro)
  distr <- vk_fam(family)$code
  edge <- vk_edge_shares(par)
  at_edge <- vector("list", g)
  # each component on its own scaled coordinates: its location, matrix and
  # skewness vector divided by its standard deviations, the data too (sds)
  one <- list(pro = par$pro, mu = matrix(0, p, g), sigma = array(0, c(p, p, g)),
              dof = par$dof, delta = if (is.null(par$delta)) NULL else matrix(0, p, g))
  sds <- matrix(1, p, g)
  shift <- double(g)
  for (k in seq_len(g)) {
    s <- matrix(par$sigma[, , k], p, p)
    # a component near the edge, whose scale matrix the floor would repair
    # even in its own units, without the native factorisation (edge.R)
    if (!is.na(edge[k]) && edge[k] < vk_edge_share) {
      at_edge[k] <- list(vk_edge_logden(x, par, k))
      if (!is.null(at_edge[[k]])) next
    }
    sd <- sqrt(diag(s))
    if (!all(is.finite(sd)) || any(sd <= 0)) sd <- rep(1, p)
    one$mu[, k] <- par$mu[, k] / sd
    one$sigma[, , k] <- s / tcrossprod(sd)
    if (!is.null(par$delta)) one$delta[, k] <- par$delta[, k] / sd
    sds[, k] <- sd
    shift[k] <- sum(log(sd))
  }
  # the other components in one native call, the data scaled a block of
  # rows at a time (no scaled copy of the data)
  nat <- which(vapply(at_edge, is.null, NA))
  out <- if (length(nat) < g) matrix(0, n, g)
  for (k in setdiff(seq_len(g), nat)) out[, k] <- at_edge[[k]]
  if (!length(nat)) return(out)
  sub <- list(pro = one$pro[nat], mu = one$mu[, nat, drop = FALSE],
              sigma = one$sigma[, , nat, drop = FALSE],
              dof = if (is.null(one$dof)) NULL else one$dof[nat],
              delta = if (is.null(one$delta)) NULL else one$delta[, nat, drop = FALSE])
  o <- vk_native_logden(x, distr, sub, sds[, nat, drop = FALSE], shift[nat])
  if (o$code != 0L) stop(vk_failure(o$code, "density", par, p))
  if (length(nat) == g) return(o$logden)
  out[, nat] <- o$logden
  out
}

# log of the mixture density at the rows of x (live components only).
dvkmix_par <- function(x, family, par, log = FALSE) {
  lv <- vk_live(par)
  val <- vk_mix_logdens(vk_logden_exact(x, family, lv$par), lv$par$pro)
  if (log) val else exp(val)
}

# log sum_k pro[k] exp(ld[, k]) at every row of the component
# log-densities ld (n x g): natively, row by row; R's expression, with the
# same bits, when ld holds NA or NaN.
vk_mix_logdens <- function(ld, pro) {
  val <- vk_native_mixdens(ld, log(pro))
  if (!is.null(val)) return(val)
  terms <- ld + rep(log(pro), each = nrow(ld))
  # the row maxima, a column at a time (apply over rows is slow on large n)
  m <- terms[, 1L]
  for (k in seq_len(ncol(terms))[-1L]) m <- pmax(m, terms[, k])
  m[!is.finite(m)] <- 0
  m + log(rowSums(exp(terms - m)))
}
