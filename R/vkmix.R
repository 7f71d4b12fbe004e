# Fitting one mixture model: starts, native fits, the fitted object.

vkmix <- function(x, g, family = "normal", structure = "unrestricted",
                  start = "kmeans", nstart = 5, itmax = 1000, tol = 1e-6,
                  niter = 10) {
  call <- match.call()
  if (inherits(x, "vkshards"))  # rows held by the workers of a cluster (shards.R)
    return(vk_shard_mix(x, g, vk_family(family, call), vk_structure(structure, call),
                        start, nstart, itmax, tol, niter, call))
  x <- vk_data(x, call = call)
  family <- vk_family(family, call)
  structure <- vk_structure(structure, call)
  if (missing(g) && is.list(start) && !is.null(start$pro)) g <- length(start$pro)
  if (missing(g)) vk_abort("'g' (the number of components) is missing", call)
  g <- vk_check_g(g, nrow(x), ncol(x), structure, call)
  itmax <- vk_itmax(itmax, call)
  tol <- vk_tol(tol, call)
  nstart <- vk_count(nstart, "nstart", 1, call)
  niter <- vk_count(niter, "niter", 0, call)
  vk_check_columns(x, call)
  why <- vk_support_reason(x, g, structure)
  if (nzchar(why)) vk_abort(why, call)
  st <- vk_start_plan(start, x, g, family, structure, call)
  res <- vk_fit_units(x, g, family, structure, st, nstart, itmax, tol, niter)
  if (is.null(res$fit)) {
    cond <- res$failure
    cond$call <- call
    stop(cond)
  }
  fit <- res$fit
  fit$call <- call
  if (!is.null(fit$degenerate)) vk_degenerate_warning(fit, call)
  else if (fit$code == 1L) vk_warn_itmax(itmax, call)
  fit
}

# The start as given by the user: a method name, a partition or parameters.
vk_start_plan <- function(start, x, g, family, structure, call) {
  n <- nrow(x); p <- ncol(x)
  if (is.character(start)) {
    if (length(start) != 1L || !start %in% c("kmeans", "hclust", "random"))
      vk_abort("'start' must be \"kmeans\", \"hclust\", \"random\", a partition or a list of parameters", call)
    return(list(type = start))
  }
  if (is.list(start)) {
    par <- vk_check_params(start, family, p, g, call)
    return(list(type = "params", par = par))
  }
  if (is.numeric(start) || is.factor(start)) {
    cl <- vk_labels(start, n, g, "starting partition", call)
    vk_check_partition_sizes(cl, g, p, structure, call = call)
    return(list(type = "partition", clust = cl))
  }
  vk_abort("'start' must be \"kmeans\", \"hclust\", \"random\", a partition or a list of parameters", call)
}

# Starting partitions for a method.
vk_partitions <- function(x, g, structure, type, nstart) {
  n <- nrow(x); p <- ncol(x)
  if (g == 1L) return(list(rep(1L, n)))
  switch(type,
    kmeans = lapply(seq_len(nstart), function(s) {
      km <- tryCatch(suppressWarnings(stats::kmeans(x, g, iter.max = 50L)),
                     error = function(e) NULL)
      if (is.null(km)) vk_random_partition(n, g, vk_min_members(p, structure))
      else as.integer(km$cluster)
    }),
    hclust = list(vk_hclust_partition(x, g)),
    random = lapply(seq_len(nstart), function(s)
      vk_random_partition(n, g, vk_min_members(p, structure))))
}

# Ward's clustering; on more than 'nmax' observations (its distance matrix
# grows as n^2) it clusters a random subsample and assigns the rest to the
# nearest cluster mean.
vk_hclust_partition <- function(x, g, nmax = 5000L) {
  n <- nrow(x)
  sub <- if (n > nmax) sort(sample.int(n, nmax)) else seq_len(n)
  h <- stats::hclust(stats::dist(x[sub, , drop = FALSE]), method = "ward.D2")
  cl <- as.integer(stats::cutree(h, g))
  if (n == length(sub)) return(cl)
  centres <- vapply(seq_len(g), function(k) colMeans(x[sub[cl == k], , drop = FALSE]),
                    numeric(ncol(x)))
  centres <- matrix(centres, ncol(x), g)
  d <- vapply(seq_len(g), function(k) colSums((t(x) - centres[, k])^2), numeric(n))
  out <- max.col(-matrix(d, n, g), "first")
  out[sub] <- cl
  as.integer(out)
}

vk_random_partition <- function(n, g, need) {
  for (try in 1:100) {
    cl <- sample.int(g, n, replace = TRUE)
    if (all(tabulate(cl, g) >= need)) return(cl)
  }
  # Few observations: deal the needed members out first, then the rest.
  cl <- c(rep(seq_len(g), each = need), sample.int(g, n - g * need, replace = TRUE))
  cl[sample.int(n)]
}

# Skewness vectors from a symmetric fit: each component's residual skewness,
# mapped through the skew-normal moment relation, shrunk and kept away from 0
# so the skew EM can move it.  Location and scale are shifted so the start
# keeps the symmetric fit's mean and covariance where that stays positive
# definite.
vk_residual_start <- function(x, o, g, family) {
  n <- nrow(x); p <- ncol(x)
  tau <- matrix(o$tau, n, g)
  mu <- matrix(o$mu, p, g)
  sigma <- array(o$sigma, c(p, p, g))
  delta <- matrix(0, p, g)
  b <- sqrt(2 / pi)
  for (k in seq_len(g)) {
    w <- tau[, k]
    sw <- sum(w)
    s <- matrix(sigma[, , k], p, p)
    sd <- sqrt(pmax(diag(s), 0))
    if (sw < 2 || any(sd <= 0)) next
    r <- sweep(x, 2L, mu[, k])
    gam <- colSums(w * r^3) / sw / sd^3
    gam[!is.finite(gam)] <- 0
    # skewness of x = d w + e with w half-normal is about 0.218 (d/sd)^3
    ratio <- pmin((abs(gam) / 0.218)^(1 / 3), 0.95) * 0.5
    ratio <- pmax(ratio, 0.01)
    d <- ifelse(gam < 0, -1, 1) * ratio * sd
    for (h in 1:10) {
      s2 <- s - (1 - 2 / pi) * tcrossprod(d)
      if (is_spd(s2)) break
      d <- d / 2
    }
    if (is_spd(s2)) {
      mu[, k] <- mu[, k] - b * d
      sigma[, , k] <- s2
    }
    delta[, k] <- d
  }
  par <- list(pro = o$pro, mu = mu, sigma = sigma, delta = delta,
              dof = if (family == "skew-t") pmin(pmax(o$dof, 1), 200) else NULL)
  if (!all(is.finite(unlist(par)))) return(NULL)
  par
}

vk_nonfinite <- function(o, family) {
  v <- c(o$loglik, o$pro, o$mu, o$sigma, o$tau)
  if (family %in% c("t", "skew-t")) v <- c(v, o$dof)
  if (family %in% c("skew-normal", "skew-t")) v <- c(v, o$delta)
  any(!is.finite(v))
}

# One native fit from a partition or parameters, judged: list(o, code, ok, reason).
vk_candidate <- function(x, g, family, structure, itmax, tol, niter, clust = NULL,
                         par = NULL, distr = vk_families[[family]]) {
  covtype <- vk_structures[[structure]]
  o <- if (is.null(par)) vk_fit_partition(x, g, covtype, distr, clust, itmax, tol, niter)
       else vk_fit_params(x, g, covtype, distr, par, itmax, tol)
  vk_judge_fit(o, x, g, family, tol)
}

# A native fit's outcome judged: a status above 1, or a non-finite
# log-likelihood or parameter, is a failure with its condition.
vk_judge <- function(o, p, g, family) {
  code <- o$error
  if (code > 1L) {
    return(list(o = o, code = code, ok = FALSE,
                cond = vk_failure(code, "fit", par = vk_params_from_native(o, p, g, family), p = p)))
  }
  if (vk_nonfinite(o, family))
    return(list(o = o, code = code, ok = FALSE,
                cond = structure(class = c("vk_fit_error", "vk_error", "error", "condition"),
                                 list(message = sprintf("the fit ended with a non-finite log-likelihood or parameters (status %d); it is treated as failed", code),
                                      call = NULL, code = code, component = NA_integer_))))
  list(o = o, code = code, ok = TRUE, cond = NULL)
}

# The parameters a native fit returned (flat vectors in its result list),
# reshaped, to tell which component failed.
vk_params_from_native <- function(o, p, g, family) {
  list(pro = o$pro, mu = matrix(o$mu, p, g), sigma = array(o$sigma, c(p, p, g)),
       dof = if (family %in% c("t", "skew-t")) o$dof else NULL,
       delta = if (family %in% c("skew-normal", "skew-t")) matrix(o$delta, p, g) else NULL)
}

# All starts of one model; returns list(fit, failure, nstarts, nfailed).
vk_fit_model <- function(x, g, family, structure, st, nstart, itmax, tol, niter) {
  skew <- family %in% c("skew-normal", "skew-t")
  sym <- if (family == "skew-t") "t" else "normal"
  cands <- list()
  kinds <- character()
  add <- function(cand, kind) {
    cands[[length(cands) + 1L]] <<- cand
    kinds[length(kinds) + 1L] <<- kind
  }
  if (st$type == "params") {
    add(vk_candidate(x, g, family, structure, itmax, tol, niter, par = st$par), "parameters")
  } else {
    parts <- if (st$type == "partition") list(st$clust)
             else vk_partitions(x, g, structure, st$type, nstart)
    seen <- list()
    for (cl in parts) {
      key <- paste(cl, collapse = ",")
      if (!is.null(seen[[key]])) {
        for (cand in seen[[key]]) add(cand$c, cand$k)
        next
      }
      these <- list()
      c1 <- vk_candidate(x, g, family, structure, itmax, tol, niter, clust = cl)
      add(c1, "partition")
      these[[1L]] <- list(c = c1, k = "partition")
      if (skew) {
        s1 <- vk_candidate(x, g, sym, structure, itmax, tol, niter, clust = cl)
        par <- if (s1$ok) vk_residual_start(x, s1$o, g, family) else NULL
        if (!is.null(par)) {
          c2 <- vk_candidate(x, g, family, structure, itmax, tol, niter, par = par)
          add(c2, "residual skewness")
          these[[2L]] <- list(c = c2, k = "residual skewness")
        }
      }
      seen[[key]] <- these
    }
  }
  ok <- vapply(cands, `[[`, NA, "ok")
  failure <- vk_starts_failure(cands)
  if (!is.null(failure))
    return(list(fit = NULL, failure = failure, nstarts = length(cands), nfailed = length(cands)))
  b <- vk_best_start(cands, tol)
  best <- b$best
  fit <- vk_make_fit(x, cands[[best]]$o, cands[[best]]$code, g, family, structure)
  fit$degenerate <- cands[[best]]$degenerate
  fit$start <- list(type = st$type, kind = kinds[best], nstarts = length(cands),
                    nbest = b$nbest, nfailed = sum(!ok), ndegenerate = b$ndegenerate,
                    logliks = b$ll)
  list(fit = fit, failure = NULL, nstarts = length(cands), nfailed = sum(!ok))
}

# When every judged start failed, the first one's condition (saying how many
# failed); NULL when some start is usable.
vk_starts_failure <- function(cands) {
  if (any(vapply(cands, `[[`, NA, "ok"))) return(NULL)
  cond <- cands[[1L]]$cond
  if (length(cands) > 1L)
    cond$message <- sprintf("all %d starts failed; the first: %s", length(cands), cond$message)
  cond
}

vk_make_fit <- function(x, o, code, g, family, structure,
                        df = vk_df(g, ncol(x), structure, family)) {
  n <- nrow(x); p <- ncol(x)
  vn <- colnames(x)
  cn <- paste0("comp", seq_len(g))
  tr <- o$lktrace
  iters <- if (any(tr != 0)) max(which(tr != 0)) else 0L
  tau <- matrix(o$tau, n, g, dimnames = list(NULL, cn))
  clust <- o$clust
  crit <- vk_criteria(o$loglik, df, n, tau, clust)
  fit <- list(
    family = family, structure = structure, g = g, n = n, p = p,
    pro = stats::setNames(o$pro, cn),
    mu = matrix(o$mu, p, g, dimnames = list(vn, cn)),
    sigma = array(o$sigma, c(p, p, g), dimnames = list(vn, vn, cn)),
    dof = if (family %in% c("t", "skew-t")) stats::setNames(o$dof, cn) else NULL,
    delta = if (family %in% c("skew-normal", "skew-t"))
      matrix(o$delta, p, g, dimnames = list(vn, cn)) else NULL,
    tau = tau, clust = clust, loglik = o$loglik, lktrace = tr[seq_len(iters)],
    df = df, aic = crit[["aic"]], bic = crit[["bic"]], icl = crit[["icl"]],
    code = code, status = if (code == 0L) "converged" else "iteration limit",
    iterations = iters, data = x, named = is.null(attr(x, "vk_unnamed")))
  class(fit) <- "vkmix"
  fit
}
