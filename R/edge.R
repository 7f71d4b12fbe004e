# Skew components at the edge of their family.
#
# A skew-normal (skew-t) component x = mu + delta |U| + e, e ~ N(0, Sigma)
# (a t in the skew-t family), spreads over Omega = Sigma + delta delta'.
# Its scale matrix keeps the share 1 / (1 + delta' Sigma^-1 delta) of that
# spread along the skewness direction; as the share tends to 0 the component
# tends to a half-normal (half-t) along that direction: the edge of the
# family, where many maxima lie (a population pressed against a boundary).
# Such a component is a proper fit, not a collapse, as long as Omega is well
# conditioned.  The EM reaches the edge sublinearly, and the native variance
# floor on the scale matrix (1e-4 of the data's variance) stops it short, so
# a skew fit near the edge is finished here by a quasi-Newton ascent of the
# log-likelihood itself, in coordinates where the edge is at infinity
# (log-Cholesky factors of the scale matrices) and with no floor.

# expr's value, or 'value' when it fails; an interrupt or a time limit
# still ends the run (vk_stop_if_interrupted).
vk_edge_try <- function(expr, value)
  tryCatch(expr, error = function(e) { vk_stop_if_interrupted(e); value })

# Shares below this make a component "near the edge" (delta' Sigma^-1 delta
# above 1000: the EM has carried it well towards the edge, where it crawls).
vk_edge_share <- 1e-3

# The share of each live component of skew parameters 'par' (NA for a
# dropped component; 0 when Sigma is numerically singular).
vk_edge_shares <- function(par) {
  g <- length(par$pro); p <- nrow(as.matrix(par$mu))
  out <- rep(NA_real_, g)
  if (is.null(par$delta)) return(out)
  sig <- array(par$sigma, c(p, p, g)); del <- matrix(par$delta, p, g)
  for (k in seq_len(g)) {
    if (!(par$pro[k] > 0)) next
    s <- matrix(sig[, , k], p, p)
    u <- vk_edge_try(solve(s, del[, k], tol = 0), NULL)
    out[k] <- if (is.null(u) || !all(is.finite(u))) 0 else 1 / (1 + max(0, sum(del[, k] * u)))
  }
  out
}

# The components of a skew fit near the edge, as a data frame (component,
# variable, share), the variable being the one whose variance in Omega the
# scale matrix keeps least of; NULL when none is.  'vn': variable names.
vk_edge_components <- function(par, vn = NULL) {
  if (is.null(par$delta)) return(NULL)
  sh <- vk_edge_shares(par)
  near <- which(!is.na(sh) & sh < vk_edge_share)
  if (!length(near)) return(NULL)
  p <- nrow(as.matrix(par$mu)); g <- length(par$pro)
  if (is.null(vn)) vn <- paste0("V", seq_len(p))
  sig <- array(par$sigma, c(p, p, g)); del <- matrix(par$delta, p, g)
  var <- vapply(near, function(k) {
    s <- diag(matrix(sig[, , k], p, p))
    vn[which.min(s / (s + del[, k]^2))]
  }, "")
  data.frame(component = near, variable = var, share = sh[near], stringsAsFactors = FALSE)
}

# ---- the log-likelihood and its gradient, without a floor --------------------

# The structure's scale-matrix coordinates: which components own a factor
# (one shared factor for the common structures) and whether it is a full
# lower triangle, a diagonal or a multiple of the identity.  With
# unrestricted matrices each component is taken in the coordinates of its
# density 2 f(x; mu, Omega) F(eta'(x - mu)) (f, F normal or t): the
# factor of Omega and eta, so that the boundary a component is pressed
# against, the hyperplane eta'(x - mu) = 0, turns freely as |eta| grows;
# the other structures constrain Sigma itself, whose factor they use (their
# edge lies along a coordinate axis, or is shared).
vk_edge_forms <- c("iso", "diag", "full")  # (their codes in src/core/edge.hpp: 0, 1, 2)
vk_edge_shape <- function(structure)
  switch(structure,
         "common" = list(shared = TRUE, form = "full", dp = FALSE),
         "common-diagonal" = list(shared = TRUE, form = "diag", dp = FALSE),
         "unrestricted" = list(shared = FALSE, form = "full", dp = TRUE),
         "diagonal" = list(shared = FALSE, form = "diag", dp = FALSE),
         "spherical" = list(shared = FALSE, form = "iso", dp = FALSE))

# Lower Cholesky factor L (Sigma = L L') as coordinates: log diagonal, the
# entries below it (full), the log diagonal (diag), or log of the common
# standard deviation (iso).
vk_chol_coords <- function(s, form) {
  if (form == "iso") return(0.5 * log(mean(diag(s))))
  if (form == "diag") return(0.5 * log(diag(s)))
  l <- t(chol(s))
  c(log(diag(l)), l[lower.tri(l)])
}
vk_coords_chol <- function(v, p, form) {
  if (form == "iso") return(diag(exp(v), p))
  if (form == "diag") return(diag(exp(v), p))
  l <- diag(exp(v[seq_len(p)]), p)
  l[lower.tri(l)] <- v[-seq_len(p)]
  l
}
vk_ncoords <- function(p, form) switch(form, iso = 1L, diag = p, full = p * (p + 1L) / 2L)
# (The gradient in those coordinates from the symmetric gradient G in Sigma,
# 2 G L taken to them, is native: src/core/edge.cpp.)

# Degrees of freedom from a coordinate on the whole line, within the
# fitted range [2.0001, 200] (src/core/edge.hpp's kDofLo and kDofHi, for the
# native unpacking with the gradient).
vk_dof_lo <- 2.0001
vk_dof_hi <- 200
vk_dof_from <- function(v) vk_dof_lo + (vk_dof_hi - vk_dof_lo) * stats::plogis(v)
vk_dof_to <- function(d) stats::qlogis(min(max((d - vk_dof_lo) / (vk_dof_hi - vk_dof_lo), 1e-12), 1 - 1e-12))

# Omega and eta = Sigma^-1 delta / sqrt(1 + delta' Sigma^-1 delta) of one
# component from its Sigma (lower factor l) and delta, and back.
vk_to_dp <- function(l, delta) {
  u <- backsolve(t(l), forwardsolve(l, delta), upper.tri = TRUE)
  list(omega = tcrossprod(l) + tcrossprod(delta), eta = u / sqrt(1 + sum(delta * u)))
}
# (Sigma = M (I + b b')^-1 M' with M M' = Omega, b = M'eta, formed in an
# orthonormal basis led by b so that its small eigenvalue 1 / (1 + |b|^2)
# is not a difference of large numbers.)
vk_from_dp <- function(omega, eta) {
  m <- t(chol(omega))
  b <- drop(crossprod(m, eta))
  nb <- sqrt(sum(b^2))
  delta <- drop(m %*% b) / sqrt(1 + nb^2)
  if (!(nb > 0)) return(list(sigma = omega, delta = delta))
  q <- qr.Q(qr(cbind(b / nb, diag(length(b)))))
  mq <- m %*% q
  list(sigma = mq %*% (t(mq) * c(1 / (1 + nb^2), rep(1, length(b) - 1L))), delta = delta)
}

# Parameters (live components only) as the ascent's coordinates and back:
# log ratios of the proportions to the last, locations, delta (eta), the
# dof's coordinate, the factors' coordinates.
vk_edge_pack <- function(par, family, structure) {
  g <- length(par$pro); p <- nrow(par$mu)
  sh <- vk_edge_shape(structure)
  sig <- array(par$sigma, c(p, p, g))
  own <- if (sh$shared) 1L else seq_len(g)
  skew <- matrix(par$delta, p, g)
  mats <- lapply(own, function(k) matrix(sig[, , k], p, p))
  if (sh$dp) for (k in own) {
    dp <- vk_to_dp(t(chol(mats[[k]])), skew[, k])
    skew[, k] <- dp$eta
    mats[[k]] <- dp$omega
  }
  c(log(par$pro[-g] / par$pro[g]), par$mu, skew,
    if (vk_fam(family)$dof) vapply(par$dof, vk_dof_to, 0),
    unlist(lapply(mats, vk_chol_coords, form = sh$form)))
}
# (The same unpacking with the gradient is native: src/core/edge.cpp.)
vk_edge_unpack <- function(v, g, p, family, structure, held = NULL) {
  sh <- vk_edge_shape(structure)
  e <- exp(c(v[seq_len(g - 1L)], 0))
  at <- g - 1L
  take <- function(m) { out <- v[at + seq_len(m)]; at <<- at + m; out }
  par <- list(pro = e / sum(e), mu = matrix(take(p * g), p, g))
  skew <- matrix(take(p * g), p, g)
  par$dof <- if (vk_fam(family)$dof) vk_dof_from(take(g)) else NULL
  nc <- vk_ncoords(p, sh$form)
  ls <- lapply(seq_len(if (sh$shared) 1L else g), function(k) vk_coords_chol(take(nc), p, sh$form))
  if (sh$shared) ls <- rep(ls, g)
  par$chol <- ls
  if (sh$dp) {
    par$skew <- skew
    for (k in which(!is.na(held))) skew[, k] <- held[k] * skew[, k] / sqrt(sum(skew[, k]^2))
    par$eta <- skew
    par$delta <- skew
    par$sigma <- array(0, c(p, p, g))
    for (k in seq_len(g)) {
      pz <- vk_from_dp(tcrossprod(ls[[k]]), skew[, k])
      par$sigma[, , k] <- pz$sigma
      par$delta[, k] <- pz$delta
    }
  } else {
    par$delta <- skew
    par$sigma <- array(vapply(ls, tcrossprod, matrix(0, p, p)), c(p, p, g))
  }
  par
}

# The log-density 2 f(x; mu, Omega) F(eta'(x - mu)) of one component
# (Sigma's lower factor l, delta, dof: NULL for the skew-normal family) at
# the rows of x; NULL when Omega cannot be factorised.  Omega = Sigma +
# delta delta' is factorised itself and eta formed from Sigma^-1 delta
# (natively, src/core/edge.hpp), so nothing cancels as Sigma tends to
# singular along delta.
vk_edge_comp <- function(x, mu, delta, l, dof = NULL) {
  o <- vk_native_edge(x, !is.null(dof), FALSE, FALSE, 1L, 0L, 0L, mu, l, delta,
                      if (is.null(dof)) 0 else dof, c(0, 0), 0)
  if (is.null(o)) NULL else o$ld[, 1L]
}

# The log-likelihood of parameters at coordinates v, with its gradient in
# them (attribute "gradient"); -Inf where a matrix cannot be factorised.
# 'free': the components whose parameters vary (the others' coordinates get
# a zero gradient and their log-densities come from the columns of 'cache').
# 'dof': the components whose degrees of freedom vary (their derivative is
# a central difference, the costly part of the skew-t gradient).
# 'held' (unrestricted matrices): NA, or for each component the norm its
# eta is held at, its coordinates then giving the direction only.  'w': for
# g = 1, weights of the rows (the weighted log-likelihood of one component).
# Without the gradient the value carries the posterior probabilities (tau),
# the parameters (par) and the component log-densities (ld) as attributes.
vk_edge_loglik <- function(v, x, g, family, structure, grad = TRUE, free = seq_len(g),
                           cache = NULL, dof = free, held = NULL, w = NULL) {
  if (grad) return(vk_edge_objective(x, g, family, structure, free, cache, dof, held, w)(v))
  vk_edge_try(vk_edge_loglik0(v, x, g, family, structure, free, cache, held, w), -Inf)
}

# vk_edge_loglik with the gradient as a function of v, its other arguments
# fixed (checked and converted once, for the climb's many evaluations).
# The value with the gradient is native from the coordinates on
# (vk_native_climber).
vk_edge_objective <- function(x, g, family, structure, free = seq_len(g), cache = NULL,
                              dof = free, held = NULL, w = NULL) {
  sh <- vk_edge_shape(structure)
  ks <- seq_len(g)
  fr <- ks %in% free
  f <- vk_native_climber(x, g, vk_fam(family)$dof, sh$dp, sh$shared,
                         match(sh$form, vk_edge_forms) - 1L, held, fr, fr & ks %in% dof, cache, w)
  function(v) {
    o <- vk_edge_try(f(v), NULL)
    if (is.null(o) || !is.finite(o[1L])) return(-Inf)
    structure(o[1L], gradient = o[-1L])
  }
}

# Without the gradient: the coordinates unpacked here, the densities and
# posteriors from vk_native_edge.
vk_edge_loglik0 <- function(v, x, g, family, structure, free, cache, held, w) {
  sh <- vk_edge_shape(structure)
  tdist <- vk_fam(family)$dof
  ks <- seq_len(g)
  par <- vk_edge_unpack(v, g, ncol(x), family, structure, held)
  o <- vk_native_edge(x, tdist, sh$dp, FALSE, is.null(cache) | ks %in% free, logical(g),
                      logical(g), par$mu, unlist(par$chol), if (sh$dp) par$eta else par$delta,
                      if (tdist) par$dof else double(g), double(2L * g), log(par$pro), cache, w)
  if (is.null(o) || !is.finite(o$out[1L])) return(-Inf)
  structure(o$out[1L], tau = o$tau, par = par, ld = o$ld)
}

# ---- finishing a fit at the edge ---------------------------------------------

# The coordinates of the components 'comps' (and the proportions') in the
# vector of vk_edge_pack (structures with a factor per component).
vk_edge_index <- function(g, p, family, structure, comps) {
  nc <- vk_ncoords(p, vk_edge_shape(structure)$form)
  st <- vk_fam(family)$dof
  per <- function(k) c((g - 1L) + (k - 1L) * p + seq_len(p),
                       (g - 1L) + p * g + (k - 1L) * p + seq_len(p),
                       if (st) (g - 1L) + 2L * p * g + k,
                       (g - 1L) + 2L * p * g + (if (st) g else 0L) + (k - 1L) * nc + seq_len(nc))
  c(seq_len(g - 1L), unlist(lapply(comps, per)))
}

# f(v) for the climb: -Inf where it fails or where its gradient is not
# finite (far past a component's edge a row's derivative overflows while the
# value does not); nlminb then steps back as from a point outside the
# domain, where a non-finite gradient would end its run.
vk_climb_value <- function(f, v) {
  a <- vk_edge_try(f(v), -Inf)
  if (is.finite(a) && !all(is.finite(attr(a, "gradient")))) -Inf else a
}

# nlminb's ascent of f (a function of coordinates returning the value with
# its gradient as attribute) from v, restarted while a restart gains (its
# quasi-Newton model is rebuilt: near the edge the first run often stops
# on a stale one).  list(v, value, converged).
vk_edge_climb <- function(f, v, restarts = 3L, iter = 400L) {
  # (the last point evaluated, for the gradient nlminb asks for there, and
  # the best, where a restart begins: nlminb ends on a copy of it)
  last <- list(v = NULL, val = NULL)
  top <- list(v = NULL, val = -Inf)
  ev <- function(v) {
    if (identical(v, last$v)) return(last$val)
    last <<- if (identical(v, top$v)) top else list(v = v, val = vk_climb_value(f, v))
    if (isTRUE(last$val > top$val)) top <<- last
    last$val
  }
  fn <- function(v) { a <- ev(v); if (is.finite(a)) -as.numeric(a) else Inf }
  gr <- function(v) { a <- ev(v); if (is.finite(a)) -attr(a, "gradient") else rep(0, length(v)) }
  best <- -fn(v)
  ok <- FALSE
  for (i in seq_len(restarts + 1L)) {
    op <- vk_edge_try(stats::nlminb(v, fn, gr, control = list(eval.max = 3L * iter,
                                                               iter.max = iter, rel.tol = 1e-15)),
                      NULL)
    if (is.null(op)) break
    if (!(-op$objective > best)) { ok <- TRUE; break }
    gain <- -op$objective - best
    v <- op$par; best <- -op$objective
    ok <- op$convergence == 0L || grepl("singular|false|X-conv", op$message)
    if (gain < 1e-9 * max(1, abs(best))) break
  }
  list(v = v, value = best, converged = ok)
}

# How far the ascent goes towards the edge: |eta| is raised until the share
# 1 / (1 + eta'Omega eta) is at most this (the log-likelihood then within
# rounding of its limit), and held there.
vk_edge_cap <- 1e-14

# The stages of |eta| (powers of 4, the same for data in any units) from
# that of 'eta' up.
vk_edge_stage0 <- function(eta) max(0, ceiling(log(sqrt(sum(eta^2)), 4)))

# The staged climb of one component's weighted log-likelihood: 'held(cc)'
# the objective with |eta| held at cc (the coordinates 'sk' of v then its
# direction), 'free' the objective with eta free, 'omega(v)' its Omega at
# coordinates v (eta in place).  |eta| is raised through the powers of 4
# from that of the start, the boundary placed at each from the last, up to
# the cap (where it stays held) or until a stage gains nothing (the maximum
# is inside: a free climb ends from the best).  list(v, value, held): the
# best coordinates, eta in place, and the norm it is held at (NA: free);
# NULL when Omega degenerates on the way (a collapse).
vk_edge_stages <- function(held, free, v, sk, omega, restarts) {
  best <- list(v = v, value = as.numeric(free(v)), held = NA_real_)
  if (!is.finite(best$value)) return(NULL)
  j <- vk_edge_stage0(v[sk])
  th <- v; th[sk] <- v[sk] / sqrt(sum(v[sk]^2))
  capped <- FALSE
  repeat {
    cc <- 4^j
    cl <- vk_edge_climb(held(cc), th, restarts = restarts)
    if (!(cl$value > best$value)) break
    th <- cl$v
    u <- th[sk] / sqrt(sum(th[sk]^2))
    th[sk] <- u
    vb <- th; vb[sk] <- cc * u
    om <- omega(vb)
    # a component whose Omega degenerates is collapsing, not at an edge
    if (nzchar(vk_matrix_problem(om, rep("", nrow(om))))) return(NULL)
    best <- list(v = vb, value = cl$value, held = cc)
    if (1 / (1 + cc^2 * sum(u * (om %*% u))) <= vk_edge_cap) {
      capped <- TRUE
      break
    }
    j <- j + 1
  }
  if (!capped) {
    cl <- vk_edge_climb(free, best$v)
    if (cl$value > best$value) best <- list(v = cl$v, value = cl$value, held = NA_real_)
  }
  best
}

# One skew-normal component fitted to the rows of x with weights w, in the
# coordinates of its density with Omega profiled out (its maximum given mu
# and eta is the weighted mean of (x - mu)(x - mu)'), from mu and eta, by
# the stages of vk_edge_stages.  Near the edge the weighted log-likelihood
# is a cliff of width 1/|eta| across the boundary eta'(x - mu) = 0: a free
# climb lets |eta| run ahead of the boundary's place and stalls.
# list(mu, eta, omega, held).
vk_edge_profile_fit <- function(x, w, mu, eta) {
  n <- nrow(x); p <- ncol(x); sw <- sum(w)
  if (!is.double(x)) storage.mode(x) <- "double"
  w <- as.double(w)
  # (the value, its gradient and S native: vk_native_profile)
  f <- function(m, e) {
    o <- vk_edge_try(vk_native_profile(x, w, m, e), NULL)
    if (is.null(o)) return(-Inf)
    structure(o[1L], gmu = o[1L + seq_len(p)], geta = o[1L + p + seq_len(p)],
              S = matrix(o[-seq_len(1L + 2L * p)], p, p))
  }
  free <- function(th) {
    a <- f(th[seq_len(p)], th[p + seq_len(p)])
    if (!is.finite(a)) return(-Inf)
    structure(as.numeric(a), gradient = c(attr(a, "gmu"), attr(a, "geta")))
  }
  # |eta| = cc, its direction u / |u|
  held <- function(cc) function(th) {
    u <- th[p + seq_len(p)]; nu <- sqrt(sum(u^2)); e <- cc * u / nu
    a <- f(th[seq_len(p)], e)
    if (!is.finite(a)) return(-Inf)
    ge <- attr(a, "geta")
    structure(as.numeric(a), gradient = c(attr(a, "gmu"), cc * (ge - e * sum(e * ge) / cc^2) / nu))
  }
  st <- vk_edge_stages(held, free, c(mu, eta), p + seq_len(p),
                       function(th) attr(f(th[seq_len(p)], th[p + seq_len(p)]), "S"),
                       restarts = 1L)
  if (is.null(st)) return(NULL)
  best <- list(th = st$v, held = st$held)
  m <- best$th[seq_len(p)]
  r <- x - rep(m, each = n)
  list(mu = m, eta = best$th[p + seq_len(p)], omega = crossprod(r, r * w) / sw, held = best$held)
}

# One skew-t component fitted to the rows of x with weights w (unrestricted
# matrix), from its coordinates v (those of vk_edge_pack for g = 1), by the
# stages of vk_edge_stages with Omega and the dof among the coordinates.
vk_edge_comp_fit <- function(x, w, v, family) {
  p <- ncol(x)
  sk <- p + seq_len(p)
  # (the dof held through the stages: its central difference is the costly
  # part of the gradient, and the boundary's place hardly depends on it)
  f <- function(hh, dof = if (is.null(hh)) 1L else integer())
    vk_edge_objective(x, 1L, family, "unrestricted", held = hh, w = w, dof = dof)
  vk_edge_stages(f, f(NULL), v, sk,
                 function(th) tcrossprod(vk_edge_unpack(th, 1L, p, family, "unrestricted")$chol[[1L]]),
                 restarts = 0L)
}

# The ascent from parameters 'par' (standardised units, live components
# only): list(par, loglik, tau, converged) or NULL when it cannot start or
# does not improve on 'll0'.
# With unrestricted matrices the components near the edge first move there
# by the EM whose missing data are the labels alone (each component's step
# the ascent of its weighted log-likelihood, vk_edge_profile_fit or
# vk_edge_comp_fit: the latent half-normal variable, whose information
# vanishes at the edge and makes the family's EM crawl, is not part of
# it); with the other structures (the edge along an axis, or shared) they
# climb with the others held.  Then all parameters climb together, the
# norms of eta held where they reached the cap, the degrees of freedom of
# the components not near the edge held (their derivatives are the costly
# part).
# 'dofs': the components whose degrees of freedom climb in the joint climb
# (NULL: those near the edge); 'skew' FALSE holds the skewness at its value
# (a t fit climbed as a skew-t fit of skewness 0); 'collapse' TRUE returns
# the state where a component collapsed (converged FALSE) instead of NULL.
vk_edge_ascent <- function(z, par, family, structure, ll0, rounds = 3L, dofs = NULL,
                           skew = TRUE, collapse = FALSE) {
  g <- length(par$pro); p <- ncol(z)
  if (g == 1L) structure <- vk_edge_single(structure)
  sh <- vk_edge_shape(structure)
  v <- vk_edge_try(vk_edge_pack(par, family, structure), NULL)
  if (is.null(v) || !all(is.finite(v))) return(NULL)
  held <- rep(NA_real_, g)
  ev <- function(v, ...) vk_edge_loglik(v, z, g, family, structure, grad = FALSE, held = held, ...)
  a <- ev(v)
  if (!is.finite(a)) return(NULL)
  near <- which(vk_edge_shares(attr(a, "par")) < vk_edge_share)
  if (sh$dp) {
    ll <- as.numeric(a)
    for (it in seq_len(rounds)) {
      q <- attr(a, "par"); tau <- attr(a, "tau")
      near <- union(near, which(vk_edge_shares(q) < vk_edge_share))
      near <- near[colSums(tau)[near] >= 3 * (p + 1)]
      v1 <- v; h1 <- held
      for (k in near) {
        idx <- setdiff(vk_edge_index(g, p, family, structure, k), seq_len(g - 1L))
        # (rows of weight below 1e-10 left out: the step is judged on the
        # whole mixture below)
        rows <- which(tau[, k] > 1e-10)
        if (!vk_fam(family)$dof) {
          pf <- vk_edge_profile_fit(z[rows, , drop = FALSE], tau[rows, k], q$mu[, k], q$eta[, k])
          if (is.null(pf) || is.null(vk_edge_try(chol(pf$omega), NULL))) next
          v1[idx] <- c(pf$mu, pf$eta, vk_chol_coords(pf$omega, "full"))
          h1[k] <- pf$held
        } else {
          vk1 <- v[idx]
          vk1[p + seq_len(p)] <- q$eta[, k]
          cf <- vk_edge_try(vk_edge_comp_fit(z[rows, , drop = FALSE], tau[rows, k], vk1, family),
                            NULL)
          if (is.null(cf)) next
          v1[idx] <- cf$v
          h1[k] <- cf$held
        }
      }
      if (g > 1L) {
        pr <- colMeans(tau)
        v1[seq_len(g - 1L)] <- log(pr[-g] / pr[g])
      }
      a1 <- vk_edge_loglik(v1, z, g, family, structure, grad = FALSE, held = h1)
      if (!is.finite(a1) || a1 <= ll) break
      gain <- a1 - ll
      v <- v1; held <- h1; a <- a1; ll <- as.numeric(a1)
      if (g == 1L || gain < 1e-8 * max(1, abs(ll))) break
    }
    # (a component that collapsed on its way ends the ascent here; with
    # 'collapse' TRUE that end is returned, for the caller to name)
    if (vk_edge_collapsed(attr(a, "par"), colnames(z))) {
      if (!collapse) return(NULL)
      q <- attr(a, "par")
      return(list(par = list(pro = q$pro, mu = q$mu, sigma = q$sigma, dof = q$dof, delta = q$delta),
                  loglik = as.numeric(a), tau = attr(a, "tau"), converged = FALSE))
    }
  } else if (length(near) && length(near) < g && !sh$shared) {
    idx <- vk_edge_index(g, p, family, structure, near)
    obj <- vk_edge_objective(z, g, family, structure, free = near, cache = attr(a, "ld"))
    fs <- function(vs) {
      w <- v; w[idx] <- vs
      r <- obj(w)
      if (is.finite(r)) attr(r, "gradient") <- attr(r, "gradient")[idx]
      r
    }
    cl <- vk_edge_climb(fs, v[idx])
    v[idx] <- cl$v
  }
  keep <- seq_along(v)
  if (is.null(dofs)) dofs <- near
  if (vk_fam(family)$dof && length(dofs) < g)
    keep <- setdiff(keep, (g - 1L) + 2L * p * g + setdiff(seq_len(g), dofs))
  if (!skew) keep <- setdiff(keep, (g - 1L) + p * g + seq_len(p * g))
  obj <- vk_edge_objective(z, g, family, structure, dof = if (vk_fam(family)$dof) dofs,
                           held = held)
  fk <- function(vs) {
    w <- v; w[keep] <- vs
    r <- obj(w)
    if (is.finite(r)) attr(r, "gradient") <- attr(r, "gradient")[keep]
    r
  }
  # (quasi-Newton needs iterations in proportion to the coordinates: 400
  # stopped banknote's skew-normal g = 9 fit, 137 coordinates, short; and
  # restarts while they gain: near a shared edge each run ends on a stale
  # model, diabetes' one-component skew-normal fit gaining over 7 of them)
  cl <- vk_edge_climb(fk, v[keep], restarts = 8L, iter = max(400L, 10L * length(keep)))
  v[keep] <- cl$v
  fin <- ev(v)
  if (!is.finite(fin) || fin < ll0) return(NULL)
  q <- attr(fin, "par")
  list(par = list(pro = q$pro, mu = q$mu, sigma = q$sigma, dof = q$dof, delta = q$delta),
       loglik = as.numeric(fin), tau = attr(fin, "tau"), converged = cl$converged,
       objective = fk, at = cl$v)
}

# The structure a one-component fit of 'structure' is climbed in: the one
# of the same form whose matrices are not pooled (one component's pooled
# matrix is its own), so that the unrestricted form's staged ascent to the
# edge serves it (in the pooled form's coordinates diabetes' one-component
# skew-normal fit climbed into a numerically singular scale matrix, past
# the edge's true supremum).
vk_edge_single <- function(structure) {
  s <- vk_str(structure)
  if (!s$pooled) return(structure)
  for (o in names(vk_structure_table)) {
    t <- vk_str(o)
    if (!t$pooled && t$diagonal == s$diagonal && t$scalar == s$scalar) return(o)
  }
  structure
}

# Whether the climb's end 'v' of objective f (value with its gradient as
# attribute) is at a maximum: the gain a step along the gradient would
# still make, |g|^2 / (2 c) with c the curvature along it (a difference of
# the gradient over a step of 1e-4), below tol |loglik| -- the stopping
# rule's measure of the gain still to come.  Coordinates at their bounds
# (a dof at 200, through the logistic map; |eta| held at the cap) have a
# vanishing gradient and do not count against it.
vk_climb_settled <- function(f, v, tol) {
  a <- vk_edge_try(f(v), -Inf)
  if (!is.finite(a)) return(FALSE)
  gr <- attr(a, "gradient")
  ng <- sqrt(sum(gr^2))
  lim <- tol * max(1, abs(as.numeric(a)))
  if (!(ng > 0)) return(TRUE)
  h <- 1e-4
  u <- gr / ng
  b <- vk_edge_try(f(v + h * u), -Inf)
  if (!is.finite(b)) return(FALSE)
  curv <- -(sum(attr(b, "gradient") * u) - ng) / h
  # (no curvature along the gradient: a step of h gains about h |g| already)
  if (!(curv > 0)) return(h * ng < lim)
  ng^2 / (2 * curv) < lim
}

# ---- handing a creeping EM over to the climb ----------------------------------

# The climb of a creeping run (converge.R, vk_creeping) of a t, skew-normal
# or skew-t model on the matrix pb$x: the quasi-Newton climb of every
# parameter (the ascent of vk_edge_ascent: the components near the edge of
# a skew family staged towards it, then all parameters together, the
# degrees of freedom too; a t fit climbs as a skew-t fit of skewness 0).
# The run with the climb's end as its parameters, posteriors, partition
# and last log-likelihood, status 0; NULL when the climb cannot start,
# gains nothing or is not at a maximum.  A climb that collapses a component
# (its supremum a degenerate fit: a component on too few rows) returns its
# end marked 'collapsing'.  The components the EM emptied (proportion 0)
# stay so: the live ones climb.
vk_creep_climb <- function(pb, run) {
  z <- pb$x; g <- pb$g; p <- ncol(z)
  par <- run$par
  sym <- !vk_fam(pb$family)$skew
  fam <- if (sym) vk_skewed(pb$family) else pb$family
  full <- list(pro = par$pro, mu = matrix(par$mu, p, g), sigma = array(par$sigma, c(p, p, g)),
               dof = par$dof, delta = if (sym) matrix(0, p, g) else matrix(par$delta, p, g))
  lv <- vk_live(full)
  if (!length(lv$live)) return(NULL)
  q <- lv$par
  # (the dofs the EM holds at the bound stay there: their central
  # differences are the costly part of the gradient)
  dofs <- if (!is.null(q$dof)) which(q$dof < vk_dof_hi)
  res <- vk_edge_ascent(z, q, fam, pb$structure, run$loglik, dofs = dofs, skew = !sym,
                        collapse = TRUE)
  if (is.null(res) || !(res$loglik > run$loglik)) return(NULL)
  collapsing <- vk_edge_collapsed(res$par, colnames(z))
  # at a maximum: by the gradient, or where a component ends near the edge
  # (the log-likelihood a cliff of width 1 / |eta| across its boundary, so
  # steep in the boundary's direction that the gradient says nothing of the
  # gain left) by the quasi-Newton model's convergence, as vk_edge_finish
  near <- any(vk_edge_shares(res$par) < vk_edge_share, na.rm = TRUE)
  if (!collapsing &&
      !(if (near) res$converged else vk_climb_settled(res$objective, res$at, pb$tol)))
    return(NULL)
  live <- lv$live
  full$pro[] <- 0; full$pro[live] <- res$par$pro
  full$mu[, live] <- res$par$mu
  full$sigma[, , live] <- res$par$sigma
  if (!is.null(full$dof)) full$dof[live] <- res$par$dof
  full$delta[, live] <- res$par$delta
  run$par <- list(pro = full$pro, mu = full$mu, sigma = full$sigma, dof = full$dof,
                  delta = if (!sym) full$delta)
  run$tau <- matrix(0, nrow(z), g)
  run$tau[, live] <- res$tau
  run$clust <- max.col(run$tau, "first")
  run$loglik <- res$loglik
  run$trace <- c(run$trace, res$loglik)
  run$code <- 0L
  run$collapsing <- if (collapsing) TRUE
  run
}

# The judged starts 's' (vk_tally) with the chosen one, 'best', finished
# where its run was stopped creeping (run$creep: its problem and
# acceleration) or carried by the EM to the iteration limit: by
# vk_creep_climb (run$finished TRUE), or where the climb ends at no maximum
# by the rest of its EM iterations (a creeping run), before the fit and the
# fits handed to the models that contain it are made of it.  Where neither
# reaches a sound fit and the climb or the EM ends in a collapse, the run
# is that degenerate end (named so by its judgement, not left at the
# limit); else it keeps where it stopped.  The runs drop 'creep'.
vk_creep_finish <- function(s, best, pb) {
  for (i in seq_along(s$judged)) {
    run <- s$judged[[i]]$run
    creep <- run$creep
    s$judged[[i]]$run$creep <- NULL
    if (i != best) next
    # (a chosen run the EM carried to the iteration limit still climbing:
    # too fast for the creep rule, too slowly for itmax)
    if (is.null(creep) && !(vk_at_itmax(run, pb) && vk_creep_watched(pb))) next
    run$creep <- NULL
    done <- vk_creep_climb(pb, run)
    ends <- list()
    if (isTRUE(done$collapsing)) { ends <- list(done); done <- NULL }
    if (is.null(done) && !is.null(creep))
      done <- vk_converge(pb, run, creep$fast, after = vk_plain_before(pb$x, pb$g, pb$family))
    else if (!is.null(done)) done$finished <- TRUE
    if (!is.null(done)) {
      j <- vk_judge_run(done, pb)
      # (the rest of the EM that ends at the limit where the climb
      # collapses a component: the collapse names the fit)
      if (j$ok && is.null(j$degenerate) && is.null(j$collapsed) &&
          (done$code == 0L || !length(ends))) { s$judged[[i]] <- j; next }
      ends <- c(list(done), ends)
    }
    for (e in ends) {
      if (e$code != 0L) next
      e$collapsing <- NULL
      j <- vk_judge_run(e, pb)
      if (j$ok && (!is.null(j$degenerate) || !is.null(j$collapsed))) { s$judged[[i]] <- j; break }
    }
  }
  s$ll[best] <- s$judged[[best]]$run$loglik
  s
}

# Whether run r of problem pb stopped at an iteration limit of at least
# 'vk_climb_itmax' iterations (the default): a smaller limit asks for a
# short EM, whose end the climb (a quasi-Newton method's, depending on the
# data's rounding more than the EM's path does) should not replace.
vk_climb_itmax <- 1000L
vk_at_itmax <- function(r, pb)
  r$code == 1L && pb$itmax >= vk_climb_itmax && length(r$trace) >= pb$itmax

# A skew fit 'fit' of standardised data z (a vkmix object before the
# return to the data's units) with a live component near the edge, finished
# by the ascent; other fits unchanged.  The finished fit's parameters,
# posteriors, partition, log-likelihood and criteria are those of the
# ascent's end; a fit held at the floor that the ascent cannot finish is
# marked (fit$floor).
vk_edge_finish <- function(fit, z) {
  # (a fit the climb has already finished: vk_creep_finish)
  finished <- isTRUE(fit$finished)
  fit$finished <- NULL
  if (!vk_fam(fit$family)$skew || !is.null(fit$degenerate)) return(fit)
  if (finished) {
    fit$edge_finished <- !is.null(vk_edge_components(vk_model_params(fit)))
    return(fit)
  }
  par <- vk_model_params(fit)
  edge <- vk_edge_components(par)
  if (is.null(edge)) return(fit)
  # a component of few rows reaches the edge only by collapsing onto them:
  # at least 3 (p + 1) rows' weight for the ascent
  if (!any(fit$pro[edge$component] * fit$n >= 3 * (fit$p + 1))) {
    fit$floor <- vk_floor_held(par, colnames(z))
    return(fit)
  }
  lv <- vk_live(par)
  # (spherical matrices in p > 1 dimensions have no edge: Sigma singular
  # along the skewness is singular along every direction)
  res <- if (fit$structure != "spherical" || fit$p == 1L)
    vk_edge_ascent(z, lv$par, fit$family, fit$structure, fit$loglik)
  # an ascent that ends in a collapse (Omega itself singular: a component
  # on a line through too few points) is not taken
  if (!is.null(res) && vk_edge_collapsed(res$par, colnames(z))) res <- NULL
  if (is.null(res)) {
    fit$floor <- vk_floor_held(par, colnames(z))
    return(fit)
  }
  g <- fit$g; p <- fit$p; live <- lv$live
  fit$pro[] <- 0; fit$pro[live] <- res$par$pro
  fit$mu[, live] <- res$par$mu
  fit$sigma[, , live] <- res$par$sigma
  fit$delta[, live] <- res$par$delta
  if (!is.null(fit$dof)) fit$dof[live] <- res$par$dof
  fit$tau[] <- 0; fit$tau[, live] <- res$tau
  fit$clust <- live[max.col(res$tau, "first")]
  fit$loglik <- res$loglik
  fit$lktrace <- c(fit$lktrace, res$loglik)
  crit <- vk_criteria(res$loglik, fit$df, fit$n, vk_assigned_logpost(fit$tau, fit$clust))
  fit$aic <- crit[["aic"]]; fit$bic <- crit[["bic"]]; fit$icl <- crit[["icl"]]
  if (res$converged) { fit$code <- 0L; fit$status <- "converged" }
  fit$edge_finished <- TRUE
  fit
}

# Whether a live component of skew parameters (standardised units) is
# degenerate by vk_skew_problem.
vk_edge_collapsed <- function(par, vn) {
  p <- nrow(par$mu); g <- length(par$pro)
  sig <- array(par$sigma, c(p, p, g))
  any(vapply(which(par$pro > 0), function(k)
    nzchar(vk_skew_problem(matrix(sig[, , k], p, p), par$delta[, k], vn)), NA))
}

# The components of skew parameters (standardised units) near the edge
# whose scale matrix sits at the native variance floor along the edge's
# variable: list(component, variable) of the first, or NULL.
vk_floor_held <- function(par, vn) {
  e <- vk_edge_components(par, vn)
  if (is.null(e)) return(NULL)
  p <- nrow(par$mu)
  fl <- vk_variance_floor(p)
  for (i in seq_len(nrow(e))) {
    k <- e$component[i]
    s <- diag(matrix(array(par$sigma, c(p, p, length(par$pro)))[, , k], p, p))
    if (min(s) < 1.01 * fl) return(list(component = k, variable = vn[which.min(s)]))
  }
  NULL
}

# Summary lines for the components near the edge (a data frame of
# vk_edge_components); nothing when there are none.
vk_print_edge <- function(edge, family) {
  if (is.null(edge) || !nrow(edge)) return(invisible())
  half <- if (vk_fam(family)$dof) "half-t" else "half-normal"
  for (i in seq_len(nrow(edge)))
    cat(sprintf("Component %d is near the edge of the %s family along %s: its scale matrix keeps %.2g of its spread along the skewness direction (nearly %s there, as a population pressed against a boundary); a proper fit\n",
                edge$component[i], family, edge$variable[i], edge$share[i], half))
  invisible()
}

# Log-density (data's units) of component k of skew parameters 'par', or
# NULL when its scale matrix cannot be factorised.
vk_edge_logden <- function(x, par, k) {
  p <- ncol(x)
  s <- matrix(array(par$sigma, c(p, p, length(par$pro)))[, , k], p, p)
  l <- vk_edge_try(t(chol((s + t(s)) / 2)), NULL)
  if (is.null(l)) return(NULL)
  vk_edge_comp(x, as.matrix(par$mu)[, k], as.matrix(par$delta)[, k], l,
               if (is.null(par$dof)) NULL else par$dof[k])
}

# The line of a fit held at the variance floor (status "variance floor").
vk_print_floor <- function(x) {
  if (is.null(x$floor)) return(invisible())
  cat(sprintf("HELD AT THE VARIANCE FLOOR: component %d is near the edge of its family along %s, where the fitting routines' floor on the scale matrix's variances stopped it; its log-likelihood is below the family's maximum\n",
              x$floor$component, x$floor$variable))
  invisible()
}
