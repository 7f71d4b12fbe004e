# Fitting one mixture model: its checks and its start; the path of the fit
# is in fit.R.

vkmix <- function(x, g, family = "normal", structure = "unrestricted",
                  start = "mixed", nstart = 10, itmax = 1000, tol = 1e-6,
                  niter = 10, keep = 2, accelerate = TRUE, threads = NULL,
                  na.action = na.fail) {
  call <- match.call()
  given <- !missing(g)
  if (inherits(x, "vkshards"))  # rows held by the workers of a cluster (shards.R)
    return(vk_shard_mix(x, vk_g_arg(given, if (given) g, start, call),
                        vk_family(family, call), vk_structure(structure, call), start,
                        vk_fit_controls(call, itmax, tol, nstart, niter, keep, accelerate),
                        call))
  # a valid thread setting applies from the first pass over the data (the
  # data checks run over the threads); an invalid one is reported below, in
  # its turn
  early <- tryCatch(vk_threads_arg(threads, call), vk_input_error = function(e) NULL)
  if (!is.null(early)) vk_use_threads(early)
  x <- vk_data(x, call = call, na = vk_na_action(na.action, call))
  family <- vk_family(family, call)
  structure <- vk_structure(structure, call)
  g <- vk_check_g(vk_g_arg(given, if (given) g, start, call), nrow(x), ncol(x), structure, call)
  ctl <- vk_fit_controls(call, itmax, tol, nstart, niter, keep, accelerate)
  threads <- vk_threads_arg(threads, call)
  vk_check_columns(x, call)
  why <- vk_support_reason(x, g, structure)
  if (nzchar(why)) vk_abort(why, call)
  st <- vk_start_plan(start, x, g, family, structure, call)
  vk_use_threads(threads)
  res <- vk_fit_units(x, g, family, structure, st, ctl)
  if (is.null(res$fit)) {
    cond <- res$failure
    cond$call <- call
    stop(cond)
  }
  res$fit$na.action <- attr(x, "vk_na")
  vk_fit_done(res$fit, ctl$itmax, call)
}

# A fit handed to the user: its call, and the warning a degenerate fit or
# one stopped at the iteration limit gives.
vk_fit_done <- function(fit, itmax, call) {
  fit$call <- call
  if (!is.null(fit$degenerate)) vk_degenerate_warning(fit, call)
  else if (!is.null(fit$collapsed)) vk_collapsed_warning(fit, call)
  else if (fit$code == 1L) vk_warn_itmax(itmax, call)
  fit
}

# The start as given by the user: a method name, a partition or parameters.
vk_start_plan <- function(start, x, g, family, structure, call) {
  n <- nrow(x); p <- ncol(x)
  if (is.character(start)) {
    if (length(start) != 1L || !start %in% vk_start_methods)
      vk_abort("'start' must be \"mixed\", \"kmeans\", \"hclust\", \"random\", a partition or a list of parameters", call)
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
  vk_abort("'start' must be \"mixed\", \"kmeans\", \"hclust\", \"random\", a partition or a list of parameters", call)
}

vk_start_methods <- c("mixed", "kmeans", "hclust", "random")

# Starting partitions for a method.  "mixed" spreads 'nstart' starts over
# the methods: one hierarchical (Ward), one random (from 3 starts on), the
# rest k-means with different seeds.  'tree': a Ward tree of the data made
# by vk_hclust_tree, so that several g share one.  On more than 'nmax'
# observations k-means clusters a systematic sample of 'nmax' rows (every
# (n / nmax)-th row) and the others join the nearest cluster mean.
vk_partitions <- function(x, g, structure, type, nstart, tree = NULL, nmax = 2000L) {
  n <- nrow(x); p <- ncol(x)
  if (g == 1L) return(list(rep(1L, n)))
  need <- vk_min_members(p, structure)
  rows <- if (n > nmax) as.integer(round(seq(1, n, length.out = nmax)))
  xs <- if (is.null(rows)) x else x[rows, , drop = FALSE]
  km <- function(m) lapply(seq_len(m), function(s) {
    k <- tryCatch(suppressWarnings(stats::kmeans(xs, g, iter.max = 50L)),
                  error = function(e) { vk_stop_if_interrupted(e); NULL })
    if (is.null(k)) vk_random_partition(n, g, need)
    else if (is.null(rows)) as.integer(k$cluster)
    else vk_nearest(x, t(k$centers))
  })
  hc <- function() list(vk_hclust_partition(x, g, tree))
  rnd <- function(m) lapply(seq_len(m), function(s) vk_random_partition(n, g, need))
  switch(type,
    mixed = c(hc(), if (nstart >= 3L) rnd(1L), km(max(1L, nstart - 1L - (nstart >= 3L)))),
    kmeans = km(nstart),
    hclust = hc(),
    random = rnd(nstart))
}

# A partition with its labels renamed in order of first appearance: two
# partitions that differ only in the labels' names become identical
# (natively, native.R).
vk_canonical <- function(cl) vk_native_canonical(cl)

# The nearest of the columns of 'centres' (p x g) to every row of x, in
# squared Euclidean distance (the first on ties), natively (native.R).
vk_nearest <- function(x, centres) vk_native_nearest(x, centres)

# Ward's clustering; on more than 'nmax' observations (its distance matrix
# grows as n^2) it clusters a random subsample and assigns the rest to the
# nearest cluster mean.  The tree is made once and cut at every g.
# NULL when the distances cannot be formed (data too large to square).
vk_hclust_tree <- function(x, nmax = 1000L) {
  n <- nrow(x)
  sub <- if (n > nmax) sort(sample.int(n, nmax)) else seq_len(n)
  d <- stats::dist(x[sub, , drop = FALSE])
  if (!all(is.finite(d))) return(NULL)
  list(sub = sub, tree = stats::hclust(d, method = "ward.D2"))
}

vk_hclust_partition <- function(x, g, tree = NULL, nmax = 1000L) {
  if (is.null(tree)) tree <- vk_hclust_tree(x, nmax)
  n <- nrow(x)
  if (is.null(tree)) return(vk_random_partition(n, g, 2L))
  sub <- tree$sub
  cl <- as.integer(stats::cutree(tree$tree, g))
  if (n == length(sub)) return(cl)
  centres <- vapply(seq_len(g), function(k) colMeans(x[sub[cl == k], , drop = FALSE]),
                    numeric(ncol(x)))
  out <- vk_nearest(x, matrix(centres, ncol(x), g))
  out[sub] <- cl
  as.integer(out)
}

# A random partition of n observations into g components of at least
# 'need' members each where n allows it (otherwise as many as n allows,
# n %/% g: the shared starts of a selection are made for the most demanding
# structure, and the models the data cannot support are failed rows).
vk_random_partition <- function(n, g, need) {
  need <- max(0L, min(need, n %/% g))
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
              dof = if (vk_fam(family)$dof) pmin(pmax(o$dof, 1), 200) else NULL)
  if (!all(is.finite(unlist(par)))) return(NULL)
  par
}
