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

# Shares below this make a component "near the edge".
vk_edge_share <- 1e-2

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
    u <- tryCatch(solve(s, del[, k], tol = 0), error = function(e) NULL)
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
# lower triangle, a diagonal or a multiple of the identity.
vk_edge_shape <- function(structure)
  switch(structure,
         "common" = list(shared = TRUE, form = "full"),
         "common-diagonal" = list(shared = TRUE, form = "diag"),
         "unrestricted" = list(shared = FALSE, form = "full"),
         "diagonal" = list(shared = FALSE, form = "diag"),
         "spherical" = list(shared = FALSE, form = "iso"))

# Lower Cholesky factor L (Sigma = L L') as coordinates: log diagonal, the
# entries below it (full), the log diagonal (diag), or log of the common
# standard deviation (iso).
vk_chol_coords <- function(s, form) {
  p <- nrow(s)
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
# The gradient in those coordinates from the symmetric gradient G in Sigma.
vk_coords_grad <- function(G, l, form) {
  if (form == "iso") return(sum(diag(G)) * 2 * l[1L, 1L]^2)
  if (form == "diag") return(diag(G) * 2 * diag(l)^2)
  d <- 2 * G %*% l
  c(diag(d) * diag(l), d[lower.tri(d)])
}

# Degrees of freedom from a coordinate on the whole line, within the
# fitted range [2.0001, 200].
vk_dof_lo <- 2.0001
vk_dof_hi <- 200
vk_dof_from <- function(v) vk_dof_lo + (vk_dof_hi - vk_dof_lo) * stats::plogis(v)
vk_dof_to <- function(d) stats::qlogis(min(max((d - vk_dof_lo) / (vk_dof_hi - vk_dof_lo), 1e-12), 1 - 1e-12))

# Parameters (live components only) as the ascent's coordinates and back.
vk_edge_pack <- function(par, family, structure) {
  g <- length(par$pro); p <- nrow(par$mu)
  sh <- vk_edge_shape(structure)
  sig <- array(par$sigma, c(p, p, g))
  own <- if (sh$shared) 1L else seq_len(g)
  c(log(par$pro[-g] / par$pro[g]), par$mu, par$delta,
    if (family == "skew-t") vapply(par$dof, vk_dof_to, 0),
    unlist(lapply(own, function(k) vk_chol_coords(matrix(sig[, , k], p, p), sh$form))))
}
vk_edge_unpack <- function(v, g, p, family, structure) {
  sh <- vk_edge_shape(structure)
  e <- exp(c(v[seq_len(g - 1L)], 0))
  at <- g - 1L
  take <- function(m) { out <- v[at + seq_len(m)]; at <<- at + m; out }
  par <- list(pro = e / sum(e), mu = matrix(take(p * g), p, g),
              delta = matrix(take(p * g), p, g))
  par$dof <- if (family == "skew-t") vk_dof_from(take(g)) else NULL
  nc <- vk_ncoords(p, sh$form)
  ls <- lapply(seq_len(if (sh$shared) 1L else g), function(k) vk_coords_chol(take(nc), p, sh$form))
  if (sh$shared) ls <- rep(ls, g)
  par$chol <- ls
  par$sigma <- array(vapply(ls, tcrossprod, matrix(0, p, p)), c(p, p, g))
  par
}

# One component's log-density at the rows of x and the per-observation
# pieces of its gradient; 'l' the lower factor of its scale matrix.
# Omega = Sigma + delta delta' is factorised itself, and the skewness
# direction enters through eta = Sigma^-1 delta / sqrt(1 + delta' Sigma^-1
# delta) = sqrt(kappa) Omega^-1 delta, so nothing cancels as Sigma tends to
# singular along delta.
vk_edge_comp <- function(x, mu, delta, l, dof = NULL) {
  n <- nrow(x); p <- ncol(x)
  r <- x - rep(mu, each = n)
  om <- tcrossprod(l) + tcrossprod(delta)
  ro <- tryCatch(chol(om), error = function(e) NULL)
  if (is.null(ro)) return(NULL)
  oi <- chol2inv(ro)
  u <- backsolve(t(l), forwardsolve(l, delta), upper.tri = TRUE)
  kappa <- 1 + sum(delta * u)
  eta <- u / sqrt(kappa)
  w <- r %*% oi                                 # rows: (Omega^-1 r_i)'
  d <- rowSums(w * r)
  q <- drop(r %*% eta)
  logdet <- 2 * sum(log(diag(ro)))
  if (is.null(dof)) {
    ld <- log(2) - 0.5 * p * log(2 * pi) - 0.5 * logdet - 0.5 * d + stats::pnorm(q, log.p = TRUE)
    z <- exp(stats::dnorm(q, log = TRUE) - stats::pnorm(q, log.p = TRUE))
    b <- rep(-0.5, n)
  } else {
    nu <- dof
    s <- sqrt((nu + p) / (nu + d))
    y <- q * s
    lt <- stats::pt(y, nu + p, log.p = TRUE)
    ld <- log(2) + lgamma((nu + p) / 2) - lgamma(nu / 2) - 0.5 * p * log(nu * pi) -
      0.5 * logdet - 0.5 * (nu + p) * log1p(d / nu) + lt
    h <- exp(stats::dt(y, nu + p, log = TRUE) - lt)
    z <- h * s
    b <- -(nu + p) / (2 * (nu + d)) - h * y / (2 * (nu + d))
  }
  list(ld = ld, w = w, q = q, z = z, b = b, eta = eta, kappa = kappa, oi = oi)
}

# The log-likelihood of parameters at coordinates v, with its gradient in
# them (attribute "gradient"); -Inf where a matrix cannot be factorised.
vk_edge_loglik <- function(v, x, g, family, structure, grad = TRUE) {
  n <- nrow(x); p <- ncol(x)
  par <- vk_edge_unpack(v, g, p, family, structure)
  comps <- vector("list", g)
  ld <- matrix(0, n, g)
  for (k in seq_len(g)) {
    comps[[k]] <- vk_edge_comp(x, par$mu[, k], par$delta[, k], par$chol[[k]], par$dof[k])
    if (is.null(comps[[k]])) return(-Inf)
    ld[, k] <- comps[[k]]$ld
  }
  terms <- ld + rep(log(par$pro), each = n)
  m <- terms[, 1L]
  for (k in seq_len(g)[-1L]) m <- pmax(m, terms[, k])
  val <- m + log(rowSums(exp(terms - m)))
  ll <- sum(val)
  if (!is.finite(ll)) return(-Inf)
  if (!grad) return(structure(ll, tau = exp(terms - val), par = par))
  tau <- exp(terms - val)
  sh <- vk_edge_shape(structure)
  gmu <- gdel <- matrix(0, p, g)
  gdof <- numeric(if (family == "skew-t") g else 0L)
  gs <- vector("list", g)
  for (k in seq_len(g)) {
    ck <- comps[[k]]; tk <- tau[, k]
    st <- sum(tk)
    mz <- drop(crossprod(ck$w, tk * ck$z))
    od <- drop(ck$oi %*% par$delta[, k])
    gmu[, k] <- -2 * drop(crossprod(ck$w, tk * ck$b)) - sum(tk * ck$z) * ck$eta
    gdel[, k] <- -st * od - 2 * drop(crossprod(ck$w, tk * ck$b * drop(ck$w %*% par$delta[, k]))) +
      mz / sqrt(ck$kappa)
    G <- -0.5 * st * ck$oi - crossprod(ck$w, ck$w * (tk * ck$b)) -
      0.5 * (tcrossprod(ck$eta, mz) + tcrossprod(mz, ck$eta)) -
      0.5 * sum(tk * ck$z * ck$q) * tcrossprod(ck$eta)
    gs[[k]] <- G
    if (family == "skew-t") {
      # the dof by a central difference in its coordinate
      h <- 1e-5
      vd <- vk_dof_to(par$dof[k])
      f <- function(a) sum(tk * vk_edge_comp(x, par$mu[, k], par$delta[, k], par$chol[[k]],
                                             vk_dof_from(a))$ld)
      gdof[k] <- (f(vd + h) - f(vd - h)) / (2 * h)
    }
  }
  gpro <- colSums(tau)[-g] - n * par$pro[-g]
  gsig <- if (sh$shared) {
    G <- Reduce(`+`, gs)
    vk_coords_grad(G, par$chol[[1L]], sh$form)
  } else unlist(lapply(seq_len(g), function(k) vk_coords_grad(gs[[k]], par$chol[[k]], sh$form)))
  structure(ll, gradient = c(gpro, gmu, gdel, gdof, gsig))
}

# ---- finishing a fit at the edge ---------------------------------------------

# The ascent from parameters 'par' (standardised units, live components
# only): list(par, loglik, tau, converged) or NULL when it cannot start or
# does not improve on 'll0'.
vk_edge_ascent <- function(z, par, family, structure, ll0, maxit = 2000L) {
  g <- length(par$pro); p <- ncol(z)
  v0 <- tryCatch(vk_edge_pack(par, family, structure), error = function(e) NULL)
  if (is.null(v0) || !all(is.finite(v0))) return(NULL)
  last <- list(v = NULL, val = NULL)
  ev <- function(v) {
    if (!identical(v, last$v))
      last <<- list(v = v, val = tryCatch(vk_edge_loglik(v, z, g, family, structure),
                                          error = function(e) -Inf))
    last$val
  }
  fn <- function(v) { f <- ev(v); if (is.finite(f)) -as.numeric(f) else .Machine$double.xmax }
  gr <- function(v) { f <- ev(v); if (is.finite(f)) -attr(f, "gradient") else rep(0, length(v)) }
  op <- tryCatch(stats::optim(v0, fn, gr, method = "BFGS",
                              control = list(maxit = maxit, reltol = 1e-14)),
                 error = function(e) NULL)
  if (is.null(op)) return(NULL)
  fin <- vk_edge_loglik(op$par, z, g, family, structure, grad = FALSE)
  if (!is.finite(fin) || fin < ll0) return(NULL)
  q <- attr(fin, "par")
  list(par = list(pro = q$pro, mu = q$mu, sigma = q$sigma, dof = q$dof, delta = q$delta),
       loglik = as.numeric(fin), tau = attr(fin, "tau"), converged = op$convergence == 0L)
}

# A skew fit 'fit' of standardised data z (a vkmix object before the
# return to the data's units) with a live component near the edge, finished
# by the ascent; other fits unchanged.  The finished fit's parameters,
# posteriors, partition, log-likelihood and criteria are those of the
# ascent's end; a fit held at the floor that the ascent cannot finish is
# marked (fit$floor).
vk_edge_finish <- function(fit, z) {
  if (!fit$family %in% c("skew-normal", "skew-t") || !is.null(fit$degenerate)) return(fit)
  par <- vk_model_params(fit)
  edge <- vk_edge_components(par)
  if (is.null(edge)) return(fit)
  lv <- vk_live(par)
  res <- vk_edge_ascent(z, lv$par, fit$family, fit$structure, fit$loglik)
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
  crit <- vk_criteria(res$loglik, fit$df, fit$n, fit$tau, fit$clust)
  fit$aic <- crit[["aic"]]; fit$bic <- crit[["bic"]]; fit$icl <- crit[["icl"]]
  if (res$converged) { fit$code <- 0L; fit$status <- "converged" }
  fit$edge_finished <- TRUE
  fit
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
  half <- if (family == "skew-t") "half-t" else "half-normal"
  for (i in seq_len(nrow(edge)))
    cat(sprintf("Component %d is near the edge of the %s family along %s: its scale matrix keeps %.2g of its spread along the skewness direction (nearly %s there, as a population pressed against a boundary); a proper fit\n",
                edge$component[i], family, edge$variable[i], edge$share[i], half))
  invisible()
}
