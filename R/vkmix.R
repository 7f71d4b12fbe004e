# Fitting one mixture model: starts, native fits, the fitted object.

vkmix <- function(x, g, family = "normal", structure = "unrestricted",
                  start = "mixed", nstart = 10, itmax = 1000, tol = 1e-6,
                  niter = 10, keep = 2, accelerate = TRUE, threads = NULL) {
  call <- match.call()
  if (inherits(x, "vkshards"))  # rows held by the workers of a cluster (shards.R)
    return(vk_shard_mix(x, g, vk_family(family, call), vk_structure(structure, call),
                        start, nstart, itmax, tol, niter, call, keep = vk_keep(keep, call),
                        accelerate = vk_flag(accelerate, "accelerate", call)))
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
  keep <- vk_keep(keep, call)
  accelerate <- vk_flag(accelerate, "accelerate", call)
  threads <- vk_threads_arg(threads, call)
  vk_check_columns(x, call)
  why <- vk_support_reason(x, g, structure)
  if (nzchar(why)) vk_abort(why, call)
  st <- vk_start_plan(start, x, g, family, structure, call)
  vk_use_threads(threads)
  res <- vk_fit_units(x, g, family, structure, st, nstart, itmax, tol, niter,
                      keep = keep, accelerate = accelerate)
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

# 'keep': how many starts go on to convergence after the short runs (Inf:
# all of them).
vk_keep <- function(keep, call = NULL) {
  if (length(keep) != 1L || !is.numeric(keep) || is.na(keep) || keep < 1 ||
      (is.finite(keep) && keep != round(keep)))
    vk_abort("'keep' must be a whole number >= 1 or Inf", call)
  if (is.finite(keep) && keep <= .Machine$integer.max) as.integer(keep) else .Machine$integer.max
}

vk_flag <- function(v, what, call = NULL) {
  if (length(v) != 1L || !is.logical(v) || is.na(v))
    vk_abort(sprintf("'%s' must be TRUE or FALSE", what), call)
  v
}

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
                  error = function(e) NULL)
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
# partitions that differ only in the labels' names become identical.
vk_canonical <- function(cl) match(cl, unique(cl))

# The nearest of the columns of 'centres' (p x g) to every row of x, in
# squared Euclidean distance (the first on ties).
vk_nearest <- function(x, centres) {
  n <- nrow(x); g <- ncol(centres)
  tx <- t(x)
  d <- vapply(seq_len(g), function(k) colSums((tx - centres[, k])^2), numeric(n))
  max.col(-matrix(d, n, g), "first")
}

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
              dof = if (vk_fam(family)$dof) pmin(pmax(o$dof, 1), 200) else NULL)
  if (!all(is.finite(unlist(par)))) return(NULL)
  par
}

vk_nonfinite <- function(o, family) {
  v <- c(o$loglik, o$pro, o$mu, o$sigma, o$tau)
  if (vk_fam(family)$dof) v <- c(v, o$dof)
  if (vk_fam(family)$skew) v <- c(v, o$delta)
  any(!is.finite(v))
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
  par <- vk_family_par(o, family)
  par$mu <- matrix(o$mu, p, g)
  par$sigma <- array(o$sigma, c(p, p, g))
  if (!is.null(par$delta)) par$delta <- matrix(o$delta, p, g)
  par
}

# ---- running the native EM in bounded pieces --------------------------------

# The longest single native run: a run of more iterations is continued from
# the parameters the previous piece ended with, so the trace and every buffer
# grow with the iterations actually run, never with 'itmax' alone.  A
# continued run is the same EM: each piece hands on the parameters of its
# last M-step, which are those the next E-step would have used, and the
# trace so far, so that the stopping rule is that of one run.
vk_piece <- 5000L

# Parameters of a native result, as the next E-step reads them.
vk_state_par <- function(o, family) vk_family_par(o, family)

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

# A run: the native result 'o' of its last piece, the whole trace, the status.
vk_run <- function(o, trace, code) list(o = o, trace = trace, code = code)

# Plain EM from the state of 'run' for at most 'itmax' more iterations.
vk_em_more <- function(x, g, covtype, distr, family, run, itmax, tol, piece = vk_piece) {
  left <- as.integer(itmax)
  while (left > 0L) {
    m <- min(left, piece)
    o <- vk_driver(x, g, covtype, distr, vk_state_par(run$o, family), m, tol, run$trace)
    k <- vk_ran(o, m)
    run <- vk_run(o, c(run$trace, o$lktrace[seq_len(min(k, m))]), o$error)
    left <- left - k
    if (o$error != 1L) break
  }
  run
}

# A start from a partition run for 'itmax' iterations, the start-up
# included, every log-likelihood recorded.  For the normal, t and
# skew-normal families the start-up iterations are the family's EM
# iterations, so they run in the driver; the skew-t start-up (degrees of
# freedom held at 4) runs one step at a time before the driver takes over.
vk_run_partition <- function(x, g, covtype, distr, family, clust, itmax, tol, niter) {
  su <- min(niter, itmax - 1L)
  if (vk_fam(family)$startup && su > 0L) {
    run <- vk_skewt_startup(x, g, covtype, clust, su)
    if (run$code > 1L) return(run)
    return(vk_em_more(x, g, covtype, distr, family, run, itmax - su, tol))
  }
  m <- min(itmax, vk_piece)
  o <- vk_fit_partition(x, g, covtype, distr, clust, m, tol, 0L)
  k <- vk_ran(o, m)
  run <- vk_run(o, o$lktrace[seq_len(min(k, m))], o$error)
  left <- itmax - k
  if (run$code == 1L && left > 0L) run <- vk_em_more(x, g, covtype, distr, family, run, left, tol)
  run
}

vk_run_params <- function(x, g, covtype, distr, family, par, itmax, tol) {
  vk_em_more(x, g, covtype, distr, family, list(o = par, trace = numeric()), itmax, tol)
}

# ---- Anderson acceleration of the EM ----------------------------------------

# Parameters as one vector and back, in the coordinates the extrapolation
# works in: log ratios of the proportions to the last one, locations, scale
# matrices, log(dof - 2), skewness vectors.  Proportions stay positive and
# sum to 1, and degrees of freedom stay in the fitted range [2.0001, 200],
# whatever the vector.
vk_vec <- function(par) {
  g <- length(par$pro)
  c(log(par$pro[-g] / par$pro[g]), par$mu, par$sigma,
    if (!is.null(par$dof)) log(par$dof - 2), par$delta)
}
vk_unvec <- function(v, like) {
  g <- length(like$pro)
  e <- exp(c(v[seq_len(g - 1L)], 0))
  out <- like
  out$pro <- e / sum(e)
  at <- g - 1L
  for (nm in c("mu", "sigma", "dof", "delta")) {
    if (is.null(like[[nm]])) next
    len <- length(like[[nm]])
    out[[nm]] <- v[at + seq_len(len)]
    at <- at + len
  }
  # degrees of freedom within the range the fits use
  if (!is.null(out$dof)) out$dof <- pmin(pmax(2 + exp(out$dof), 2.0001), 200)
  out
}

# A parameter set the E-step can use: positive proportions summing to 1,
# positive definite scale matrices, degrees of freedom in the fitted range.
vk_valid_par <- function(par, p, g) {
  if (!all(is.finite(unlist(par))) || any(par$pro <= 0)) return(FALSE)
  if (!is.null(par$dof) && any(par$dof < 2.0001 | par$dof > 200)) return(FALSE)
  s <- array(par$sigma, c(p, p, g))
  for (k in seq_len(g)) if (!is_spd(matrix(s[, , k], p, p))) return(FALSE)
  TRUE
}

# EM accelerated by damped Anderson extrapolation with restarts and a
# monotonicity safeguard, in the native driver vk_anderson_r (at most
# 'itmax', and at most 'vk_piece', EM iterations; 'm' the order of the
# extrapolation): each step proposes an extrapolation from the last points
# of the path in the coordinates of vk_vec, kept when its log-likelihood is
# at least that of the point before, else the plain EM step is taken (the
# failed trial is not part of the fit's path, nor of its trace).  The
# extrapolation stops close to the fixed point; the caller finishes with
# the plain EM driver and its stopping rule, so an accelerated fit ends at a
# fixed point of the plain EM.  Rows held by shards are not extrapolated.
vk_anderson <- function(x, g, covtype, distr, family, run, itmax, tol, m = 10L) {
  if (inherits(x, "vkshards")) return(list(run = run, used = 0L))
  itmax <- min(itmax, vk_piece)
  par <- vk_state_par(run$o, family)
  o <- vk_native_anderson(x, g, covtype, distr, par, itmax, tol, m)
  tr <- o$lktrace[seq_len(o$ntrace)]
  # a failed iteration has no log-likelihood
  if (o$error > 1L && length(tr)) tr[length(tr)] <- NA_real_
  o$lktrace <- tr
  list(run = vk_run(o, c(run$trace, tr), o$error), used = o$used)
}

# A problem small enough for every start to run to convergence: n g p,
# weighted by the cost of the family's iteration, at most 1e5.
vk_small <- function(x, g, family)
  nrow(x) * ncol(x) * g * vk_fam(family)$cost[["iteration"]] <=
    getOption("velkora.small", 1e5)

# The fits the extrapolation is for: n g, weighted by the cost of the
# family's iteration, at least 20000 (smaller fits cost little, and keep the
# plain EM's own path).  Normal fits gain on their slow models (common
# scale matrices with several components: half the iterations on the
# selection bench's data, never a lower log-likelihood).
vk_dear <- function(x, g, family)
  nrow(x) * g * vk_fam(family)$cost[["iteration"]] >= 20000

# A run continued to convergence (or to 'itmax' iterations in all).
vk_converge <- function(x, g, covtype, distr, family, run, itmax, tol, accelerate) {
  left <- itmax - length(run$trace)
  if (left <= 0L || run$code != 1L) return(run)
  if (accelerate) {
    s <- vk_anderson(x, g, covtype, distr, family, run, left, tol)
    run <- s$run
    left <- itmax - length(run$trace)
    if (run$code > 1L || left <= 0L) return(run)
  }
  vk_em_more(x, g, covtype, distr, family, run, left, tol)
}

# ---- the starts of one model ------------------------------------------------

# One start judged as a native fit is (vk_judge_fit: failed, non-finite or
# degenerate), its run kept: list(run, o, code, ok, cond, degenerate).  A
# run that only ranks starts ('final' FALSE) is judged failed or not; the
# degenerate test is for the runs that can become the fit.
vk_judge_run <- function(run, x, g, family, tol, final = TRUE) {
  run$o$error <- run$code
  j <- if (final) vk_judge_fit(run$o, x, g, family, tol) else vk_judge(run$o, ncol(x), g, family)
  j$run <- run
  j
}

# Candidate starts of a model: list(kind, clust) or list(kind, par).
vk_candidates <- function(x, g, family, structure, st, nstart, parts, sym, all = FALSE) {
  if (st$type == "params") return(list(list(kind = "parameters", par = st$par)))
  if (st$type == "partition") parts <- list(st$clust)
  if (is.null(parts)) parts <- vk_partitions(x, g, structure, st$type, nstart)
  if (!vk_fam(family)$skew)
    return(lapply(parts, function(cl) list(kind = "partition", clust = cl)))
  # Skew families: the sample-skewness start from the starting partitions
  # (on a problem that is not small, the better half by the symmetric
  # model's ranking of them) and from the partition of the best symmetric
  # fit, and the residual-skewness start from each of the best symmetric
  # fits (the symmetric fits alone can miss the skew optimum: on restricted
  # scale matrices a k-means partition often leads to a far better one).
  out <- lapply(parts, function(cl) list(kind = "partition", clust = cl))
  if (st$type != "partition" && length(sym) && !all) {
    # of the starting partitions, the better half of the symmetric model's
    rank <- attr(sym, "ranking")
    if (length(rank) == length(parts))
      out <- out[sort(rank[seq_len(ceiling(length(parts) / 2))])]
    out <- c(list(list(kind = "partition", clust = sym[[1L]]$clust)), out)
  }
  for (s in sym) {
    par <- vk_residual_start(x, s, g, family)
    if (!is.null(par)) out[[length(out) + 1L]] <- list(kind = "residual skewness", par = par)
  }
  out
}

# What a skew fit needs from a symmetric fit: its parameters, posterior
# probabilities and partition.
vk_sym_state <- function(fit) {
  list(pro = unname(fit$pro), mu = as.double(fit$mu), sigma = as.double(fit$sigma),
       dof = if (is.null(fit$dof)) NULL else unname(fit$dof), tau = as.double(fit$tau),
       clust = fit$clust, loglik = fit$loglik)
}

# A run of 'itmax' iterations from a candidate start (a partition or
# parameters).
vk_run_start <- function(x, g, covtype, distr, family, cc, itmax, tol, niter) {
  if (is.null(cc$par)) vk_run_partition(x, g, covtype, distr, family, cc$clust, itmax, tol, niter)
  else vk_run_params(x, g, covtype, distr, family, cc$par, itmax, tol)
}

# The starts of one model on data x: short runs from every candidate (a
# list of list(kind, clust) or list(kind, par)), the best third (at most
# keep + 1) a little longer, the best 'keep' continued to convergence (all
# of them in one piece when keep covers them).  Returns list(judged, ok,
# ll, continued).
vk_stage_starts <- function(x, g, covtype, distr, family, cands, itmax, tol, niter, keep,
                            fast, short) {
  nu <- length(cands)
  # Short runs: the start-up and 'short' more iterations; when every start
  # goes on anyway, each runs in one piece, as the plain EM from its start.
  len <- if (nu <= keep) itmax else min(itmax, niter + short)
  start_run <- function(cc, m) vk_run_start(x, g, covtype, distr, family, cc, m, tol, niter)
  judged <- lapply(cands, function(cc)
    vk_judge_run(start_run(cc, len), x, g, family, tol, final = len >= itmax))
  ok <- vapply(judged, `[[`, NA, "ok")
  ll <- vapply(judged, function(j) if (j$ok) j$run$o$loglik else -Inf, 0)
  continued <- rep(len >= itmax, nu)
  goon <- function(i, run, final = TRUE) {
    judged[[i]] <<- vk_judge_run(run, x, g, family, tol, final)
    ok[i] <<- judged[[i]]$ok
    ll[i] <<- if (ok[i]) run$o$loglik else -Inf
  }
  best_of <- function(m) { o <- order(-ll); o <- o[ok[o]]; o[seq_len(min(m, length(o)))] }
  if (len < itmax) {
    # a third of the candidates (at least 'keep', at most one more) run on
    # to iteration 'mid'
    mid <- min(itmax, 3L * len)
    if (nu > keep && mid > len) {
      for (i in best_of(min(max(keep, ceiling(nu / 3)), keep + 1L))) {
        if (judged[[i]]$code != 1L) next
        goon(i, vk_em_more(x, g, covtype, distr, family, judged[[i]]$run,
                           mid - length(judged[[i]]$run$trace), tol), final = FALSE)
      }
    }
    # the best 'keep' go on to convergence
    for (i in best_of(keep)) {
      run <- judged[[i]]$run
      if (judged[[i]]$code == 1L)
        run <- vk_converge(x, g, covtype, distr, family, run, itmax, tol, fast)
      goon(i, run)
      continued[i] <- TRUE
    }
  }
  list(judged = judged, ok = ok, ll = ll, continued = continued)
}

# All starts of one model: short runs from every candidate, then the 'keep'
# best continued to convergence (every start when keep >= their number).
# 'parts': starting partitions (computed here when NULL); 'sym': states of
# the best symmetric fits for a skew family (fitted here when NULL).
# Returns list(fit, failure, nstarts, nfailed, sym).
vk_fit_model <- function(x, g, family, structure, st, nstart, itmax, tol, niter,
                         parts = NULL, sym = NULL, keep = 2, accelerate = TRUE,
                         short = 5L) {
  covtype <- vk_str(structure)$code
  distr <- vk_fam(family)$code
  skew <- vk_fam(family)$skew
  fast <- accelerate && vk_dear(x, g, family)
  # On a small problem every start runs to convergence: it costs little.
  # A skew family's starts come from the best symmetric fits already: one
  # fewer goes on.
  if (vk_small(x, g, family)) keep <- .Machine$integer.max
  else if (skew && keep < .Machine$integer.max) keep <- max(1L, keep - 1L)
  if (is.null(parts) && st$type %in% vk_start_methods)
    parts <- vk_partitions(x, g, structure, st$type, nstart)
  if (skew && is.null(sym) && st$type != "params") {
    sm <- vk_fit_model(x, g, vk_symmetric(family), structure, st, nstart, itmax, tol, niter,
                       parts = parts, keep = keep, accelerate = accelerate, short = short)
    sym <- sm$sym
  }
  cands <- vk_candidates(x, g, family, structure, st, nstart, parts, sym,
                         all = keep == .Machine$integer.max)
  nc <- length(cands)
  # Identical partitions (up to the labels' names) are run once and counted
  # as often as they came.
  keys <- lapply(seq_len(nc), function(i)
    if (is.null(cands[[i]]$par)) vk_canonical(cands[[i]]$clust) else i)
  uniq <- which(!duplicated(keys))
  s <- vk_stage_starts(x, g, covtype, distr, family, cands[uniq], itmax, tol, niter, keep,
                       fast, short)
  judged <- s$judged; ok <- s$ok; ll <- s$ll; continued <- s$continued
  done <- ok & continued
  kinds <- vapply(cands[uniq], `[[`, "", "kind")
  at <- vapply(keys, function(k) which(vapply(keys[uniq], identical, NA, k))[1L], 0L)
  if (!any(done)) {
    cond <- judged[[which(!ok)[1L]]]$cond
    if (nc > 1L)
      cond$message <- sprintf("all %d starts failed; the first: %s", nc, cond$message)
    return(list(fit = NULL, failure = cond, nstarts = nc, nfailed = nc, sym = NULL))
  }
  # the best converged start, a degenerate one winning only when no
  # converged start is sound
  sound <- done & vapply(judged, function(j) is.null(j$degenerate), NA)
  pool <- if (any(sound)) sound else done
  lld <- ifelse(pool, ll, -Inf)
  best <- which.max(lld)
  near <- pool & abs(ll - ll[best]) <= 10 * tol * max(1, abs(ll[best]))
  b <- judged[[best]]
  fit <- vk_make_fit(x, b$run$o, b$code, g, family, structure, b$run$trace)
  fit$degenerate <- b$degenerate
  fit$start <- list(type = st$type, kind = kinds[best], nstarts = nc,
                    nbest = sum(near[at]), nfailed = sum(!ok[at]),
                    ndegenerate = sum((done & !sound)[at]), logliks = ll[at],
                    continued = continued[at])
  # the best distinct converged fits, for the skew fits that start from them
  symst <- NULL
  if (!skew) {
    o <- order(-lld)
    o <- o[pool[o]]
    o <- o[!duplicated(round(ll[o] / (100 * tol * max(1, abs(ll[best])))))]
    if (keep < .Machine$integer.max) o <- utils::head(o, 2L)
    symst <- lapply(o, function(i) vk_sym_state(
      vk_make_fit(x, judged[[i]]$run$o, judged[[i]]$code, g, family, structure, judged[[i]]$run$trace)))
    # the starts in order of how far they got (converged fits first)
    attr(symst, "ranking") <- order(-ifelse(continued[at] & ok[at], Inf, ll[at]), -ll[at])
  }
  list(fit = fit, failure = NULL, nstarts = nc, nfailed = sum(!ok[at]), sym = symst)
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

vk_make_fit <- function(x, o, code, g, family, structure, trace = NULL,
                        df = vk_df(g, ncol(x), structure, family)) {
  n <- nrow(x); p <- ncol(x)
  vn <- colnames(x)
  cn <- paste0("comp", seq_len(g))
  if (is.null(trace)) {
    tr <- o$lktrace
    trace <- tr[seq_len(if (any(tr != 0)) max(which(tr != 0)) else 0L)]
  }
  iters <- length(trace)
  tau <- matrix(o$tau, n, g, dimnames = list(NULL, cn))
  clust <- o$clust
  crit <- vk_criteria(o$loglik, df, n, tau, clust)
  fit <- list(
    family = family, structure = structure, g = g, n = n, p = p,
    pro = stats::setNames(o$pro, cn),
    mu = matrix(o$mu, p, g, dimnames = list(vn, cn)),
    sigma = array(o$sigma, c(p, p, g), dimnames = list(vn, vn, cn)),
    dof = if (vk_fam(family)$dof) stats::setNames(o$dof, cn) else NULL,
    delta = if (vk_fam(family)$skew)
      matrix(o$delta, p, g, dimnames = list(vn, cn)) else NULL,
    tau = tau, clust = clust, loglik = o$loglik, lktrace = trace,
    df = df, aic = crit[["aic"]], bic = crit[["bic"]], icl = crit[["icl"]],
    code = code, status = if (code == 0L) "converged" else "iteration limit",
    iterations = iters, data = x, named = is.null(attr(x, "vk_unnamed")))
  class(fit) <- "vkmix"
  fit
}
