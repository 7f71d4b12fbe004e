# Nested families: the fits of the models a family contains are starts of
# its own fits, so that a richer model never ends below the model it
# contains; and collapsed fits (components emptied by the EM) named.
#
# Containment, at the same g and structure:
#   t           contains normal       (a t with the dof at the bound, 200)
#   skew-normal contains normal       (zero skewness)
#   skew-t      contains t            (zero skewness)
#               and skew-normal       (the dof at the bound)
# The EM is monotone, so a fit started from a contained fit ends at least
# as high as that fit taken as a member of the richer family.

# The families 'family' contains directly (vk_family_table's 'contains',
# less itself and what those contain): t and skew-normal contain normal,
# skew-t contains t and skew-normal.
vk_contained <- function(family) {
  own <- setdiff(vk_fam(family)$contains, family)
  deeper <- unlist(lapply(own, function(h) setdiff(vk_fam(h)$contains, h)))
  setdiff(own, deeper)
}

# The upper bound of the fitted degrees of freedom.
vk_dof_bound <- 200

# The skewness given a symmetric fit taken as a start of a skew family, in
# standard deviations of each component: small, so the start's
# log-likelihood is that of the symmetric fit to second order (the first
# order vanishes at a symmetric maximum, where the weighted residuals sum to
# zero), yet not zero, which the skew EM could not leave.
vk_nested_skew <- 1e-3

# A start of 'family' from the state 's' (vk_sym_state) of a fit of the
# contained family 'from': the same parameters, the dof at the bound and a
# small skewness where 'from' lacks them.  NULL when not usable.
vk_nested_start <- function(s, from, family, p, g) {
  par <- list(pro = s$pro, mu = s$mu, sigma = s$sigma, dof = NULL, delta = NULL)
  if (vk_fam(family)$dof)
    par$dof <- if (vk_fam(from)$dof) s$dof else rep(vk_dof_bound, g)
  if (vk_fam(family)$skew) {
    if (vk_fam(from)$skew) par$delta <- s$delta
    else {
      sd <- sqrt(pmax(apply(array(s$sigma, c(p, p, g)), 3L, diag), 0))
      par$delta <- vk_nested_skew * matrix(sd, p, g)
    }
  }
  if (any(!(par$pro > 0)) || !all(is.finite(unlist(par)))) return(NULL)
  par
}

# Starts of 'family' from the contained fits in 'nest' (a list by family of
# vk_sym_states results, whose states are the best distinct fits, best
# first): list(kind, par, must); 'must' marks the best fit of each contained
# family, which always runs to convergence (none when 'must' is FALSE).
vk_nested_candidates <- function(nest, family, p, g, must = TRUE) {
  out <- list()
  for (from in vk_contained(family)) {
    first <- TRUE
    for (s in nest[[from]]$states) {
      par <- vk_nested_start(s, from, family, p, g)
      if (is.null(par)) next
      out[[length(out) + 1L]] <- list(kind = sprintf("%s fit", from), par = par,
                                      must = must && first)
      first <- FALSE
    }
  }
  out
}

# The contained models' fits of 'family' at this g and structure, fitted
# where 'nest' lacks them (each shares the fits it contains: the normal fit
# of a skew-t model serves its t and its skew-normal fit).  Returns 'nest'
# completed; a contained model that failed has an empty list.
vk_nest_fill <- function(x, g, family, structure, st, ctl, parts, nest) {
  for (from in vk_contained(family)) {
    if (!is.null(nest[[from]])) next
    # (a subsample's fit, subsample.R, is of 'family': the contained model
    # runs its own starts, from partitions of its own where the model has none)
    m <- vk_fit_model(x, g, from, structure, st[names(st) != "sub"], ctl,
                      parts = if (is.null(st$sub) || length(parts)) parts, nest = nest)
    nest <- m$nest
    if (is.null(nest[[from]])) nest[from] <- list(list())
  }
  nest
}

# Whether 'nest' holds a fit of a model 'family' contains.
vk_nested <- function(nest, family)
  any(vapply(vk_contained(family), function(f) length(nest[[f]]$states) > 0L, NA))

# A fit of a model as its family's member at the parameters 'par' (in the
# units of z): the log-likelihood and posteriors of one E-step, the status
# 'code' given.  NULL when the densities cannot be computed.
vk_member_fit <- function(z, par, family, structure, code) {
  g <- length(par$pro)
  # (the exact densities, with no floor: near the edge the scale matrix is
  # nearly singular)
  ld <- tryCatch(vk_logden_exact(z, family, vk_shaped_par(par, ncol(z), g, family)),
                 vk_error = function(e) NULL)
  if (is.null(ld)) return(NULL)
  lse <- vk_mix_logdens(ld, par$pro)
  ll <- sum(lse)
  if (!is.finite(ll)) return(NULL)
  tau <- exp(ld + rep(log(par$pro), each = nrow(z)) - lse)
  run <- list(par = par, tau = as.double(tau), clust = max.col(tau, "first"), loglik = ll,
              trace = ll, code = as.integer(code))
  vk_make_fit(z, run, g, family, structure)
}

# The fit of a skew model is at least the finished fit (edge.R) of each
# model it contains taken as its member: those finished fits lie above the
# EM ends its starts came from ('nest' entries' $finished, vk_fit_units).
# A fit below one is replaced by that member, finished at the edge in turn
# (or, when no ascent is taken, converged only as far as the dof bound
# holds: a fit whose log-likelihood rises with the dof below it is not).
vk_nest_guard <- function(fit, z, nest) {
  for (from in vk_contained(fit$family)) {
    fs <- nest[[from]]$finished
    if (is.null(fs)) next
    par <- vk_nested_start(fs, from, fit$family, fit$p, fit$g)
    if (is.null(par)) next
    m <- vk_member_fit(z, par, fit$family, fit$structure, fs$code)
    # any fall beyond rounding: the check is on the standardised data, whose
    # log-likelihood differs from the data's by a constant
    if (is.null(m) || fit$loglik >= m$loglik - 1e-9 * abs(m$loglik)) next
    m <- vk_edge_finish(m, z)
    # not climbed: at its contained fit's convergence only if the
    # log-likelihood does not rise with the dof below the bound
    if (!isTRUE(m$edge_finished) && m$code == 0L && vk_fam(fit$family)$dof) {
      low <- par
      low$dof <- pmin(low$dof, 0.95 * vk_dof_bound)
      ml <- vk_member_fit(z, low, fit$family, fit$structure, 1L)
      if (is.null(ml) || ml$loglik > m$loglik) { m$code <- 1L; m$status <- "iteration limit" }
    }
    m$start <- fit$start
    m$start$kind <- sprintf("%s fit", from)
    fit <- m
  }
  fit
}

# ---- collapsed fits ----------------------------------------------------------

# NULL when every component of the run r keeps a positive proportion, else
# list(components, live, reason): the EM emptied those components
# (proportion 0), so the fit is one of 'live' components.
vk_collapsed <- function(r, g) {
  gone <- which(!(r$par$pro > 0))
  if (!length(gone)) return(NULL)
  live <- g - length(gone)
  list(components = gone, live = live,
       reason = sprintf("component%s %s emptied during the fit (proportion 0): a fit of %d live component%s, not of %d",
                        if (length(gone) > 1L) "s" else "", paste(gone, collapse = ", "),
                        live, if (live == 1L) "" else "s", g))
}

vk_collapsed_warning <- function(fit, call) {
  vk_warn(sprintf("the fit collapsed: %s; its criteria count the live components only (try fewer components or more starts)",
                  fit$collapsed$reason),
          call, class = "vk_collapsed_warning", components = fit$collapsed$components)
}

# For each model of a selection grid (data frame g, family, structure), the
# rows of the models it contains that the grid makes itself (integer(0):
# none), so that it starts from their fits.
vk_nest_deps <- function(grid) {
  key <- paste(grid$family, grid$structure, grid$g)
  lapply(seq_len(nrow(grid)), function(i) {
    d <- match(paste(vk_contained(grid$family[i]), grid$structure[i], grid$g[i]), key)
    as.integer(d[!is.na(d)])
  })
}

# The log-likelihood a model's fit must reach: the largest of its contained
# fits taken as members of its family (the first E-step of each 'must'
# start, less 1e-6 relative), -Inf without them.  A sound fit below it is
# not the model's fit: the contained fit's run went on to a degenerate or
# collapsed one higher up, which is then reported as it is.
vk_nested_floor <- function(cands, judged) {
  v <- -Inf
  for (i in seq_along(cands)) {
    tr <- judged[[i]]$run$trace
    if (isTRUE(cands[[i]]$must) && judged[[i]]$ok && length(tr) && is.finite(tr[1L]))
      v <- max(v, tr[1L] - 1e-6 * abs(tr[1L]))
  }
  v
}

# The priority of each task of a selection: its cost and that of every task
# waiting for it, directly or through others ('dep' as vk_nest_deps gives
# it), so that the chains normal -> skew-normal -> skew-t of the dearest
# models start first.
vk_chain_priority <- function(cost, dep) {
  n <- length(cost)
  after <- lapply(seq_len(n), function(i) which(vapply(dep, function(d) i %in% d, NA)))
  below <- function(i, seen) {
    for (j in after[[i]]) if (!j %in% seen) seen <- below(j, c(seen, j))
    seen
  }
  vapply(seq_len(n), function(i) cost[i] + sum(cost[below(i, integer())]), 0)
}
