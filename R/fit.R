# The path of a fit, in four named steps:
#   check  vk_fit_controls (the arguments vkmix and vkselect share) and the
#          callers' own checks of the data;
#   plan   vk_problem (data, family, structure and controls of one model),
#          vk_keep_plan (how many starts go on, converge.R), vk_candidates
#          (the starts, the contained models' fits first: nesting.R);
#   run    vk_fit_starts (short runs of every start, the best continued to
#          convergence), over the runs of vk_run_start, vk_em_more and
#          vk_converge, which call the native API one piece at a time
#          (vk_pieces: the one mechanism for fits in pieces);
#   build  vk_fit_object (the one constructor of fitted objects, for matrix
#          and shard fits), vk_make_fit, vk_fit_from_std.
# vk_fit_units runs a model in standardised units (see trust.R) and maps the
# fit back to the data's.

# ---- check -------------------------------------------------------------------

# The controls of a fit, checked: what vkmix and vkselect (and vkmix over
# shards) share.  'short': the iterations of a short run beyond the start-up.
vk_fit_controls <- function(call, itmax, tol, nstart, niter, keep = 2, accelerate = TRUE) {
  list(itmax = vk_itmax(itmax, call), tol = vk_tol(tol, call),
       nstart = vk_count(nstart, "nstart", 1, call), niter = vk_count(niter, "niter", 0, call),
       keep = vk_keep(keep, call), accelerate = vk_flag(accelerate, "accelerate", call),
       short = 5L)
}

# 'keep': how many starts go on to convergence after the short runs (Inf:
# all of them).
vk_keep <- function(keep, call = NULL) {
  if (length(keep) != 1L || !is.numeric(keep) || is.na(keep) || keep < 1 ||
      (is.finite(keep) && keep != round(keep)))
    vk_abort("'keep' must be a whole number >= 1 or Inf", call)
  if (keep < .Machine$integer.max) as.integer(keep) else Inf
}

vk_flag <- function(v, what, call = NULL) {
  if (length(v) != 1L || !is.logical(v) || is.na(v))
    vk_abort(sprintf("'%s' must be TRUE or FALSE", what), call)
  v
}

# The number of components of vkmix: given, or that of starting parameters.
vk_g_arg <- function(given, g, start, call) {
  if (given) return(g)
  if (is.list(start) && !is.null(start$pro)) return(length(start$pro))
  vk_abort("'g' (the number of components) is missing", call)
}

# ---- plan --------------------------------------------------------------------

# One model: its data (a matrix in standardised units, or shards), number of
# components, family, structure, their native codes, and the controls.
vk_problem <- function(x, g, family, structure, ctl) {
  c(list(x = x, g = g, family = family, structure = structure,
         covtype = vk_str(structure)$code, distr = vk_fam(family)$code), ctl)
}

# A problem small enough for every start to run to convergence: n g p,
# weighted by the cost of the family's iteration, at most 1e5.
vk_small <- function(x, g, family)
  nrow(x) * ncol(x) * g * vk_fam(family)$cost[["iteration"]] <= getOption("velkora.small", 1e5)

# The fits the extrapolation is for: n g, weighted by the cost of the
# family's iteration, at least 20000 (smaller fits cost little, and keep the
# plain EM's own path).  Normal fits gain on their slow models (common
# scale matrices with several components: half the iterations on the
# selection bench's data, never a lower log-likelihood).
vk_dear <- function(x, g, family)
  nrow(x) * g * vk_fam(family)$cost[["iteration"]] >= 20000

# Candidate starts of a model: list(kind, clust) or list(kind, par), the
# fits of the models it contains ('nest', nesting.R) first.  'sym': the
# symmetric fits a skew family starts from (vk_sym_states).
vk_candidates <- function(x, g, family, structure, st, nstart, parts, sym, all = FALSE,
                          nest = NULL) {
  if (st$type == "params") return(list(list(kind = "parameters", par = st$par)))
  # (beside a subsample's fit, subsample.R, the contained fits compete by
  # their short runs rather than each running to convergence)
  nested <- vk_nested_candidates(nest, family, ncol(x), g, must = is.null(st$sub))
  c(nested, vk_subsample_candidates(st),
    vk_own_candidates(x, g, family, structure, st, nstart, parts, sym, all,
                      nested = length(nested) > 0L))
}

# The starts of a model besides its contained models' fits (no partition
# starts where vk_own_partitions says so, converge.R).
vk_own_candidates <- function(x, g, family, structure, st, nstart, parts, sym, all,
                              nested = FALSE) {
  if (st$type == "partition") parts <- list(st$clust)
  if (is.null(parts)) parts <- vk_partitions(x, g, structure, st$type, nstart)
  if (!vk_own_partitions(family, nested)) parts <- list()
  out <- lapply(parts, function(cl) list(kind = "partition", clust = cl))
  if (!vk_fam(family)$skew) return(out)
  # Skew families: the sample-skewness start from the starting partitions
  # (on a problem that is not small, the better half by the symmetric
  # model's ranking of them) and from the partition of the best symmetric
  # fit, and the residual-skewness start from each of the best symmetric
  # fits (the symmetric fits alone can miss the skew optimum: on restricted
  # scale matrices a k-means partition often leads to a far better one).
  states <- sym$states
  if (st$type != "partition" && length(states) && !all && length(parts)) {
    rank <- sym$ranking
    if (length(rank) == length(parts))
      out <- out[sort(rank[seq_len(ceiling(length(parts) / 2))])]
    out <- c(list(list(kind = "partition", clust = states[[1L]]$clust)), out)
  }
  for (s in states) {
    par <- vk_residual_start(x, s, g, family)
    if (!is.null(par)) out[[length(out) + 1L]] <- list(kind = "residual skewness", par = par)
  }
  out
}

# ---- run: pieces, starts, continuation -----------------------------------------

# The longest single native run: a run of more iterations is continued from
# the parameters the previous piece ended with, so the trace and every buffer
# grow with the iterations actually run, never with 'itmax' alone.  A
# continued run is the same EM: each piece hands on the parameters of its
# last M-step, which are those the next E-step would have used, and the
# trace so far, so that the stopping rule is that of one run.
vk_piece <- 5000L

# A run (a result of the native API whose trace is that of the whole run)
# continued by 'step(par, m, prior)', one piece of at most 'piece'
# iterations at a time, for at most 'itmax' more iterations or until it
# stops at something other than the iteration limit.
vk_pieces <- function(step, run, itmax, piece = vk_piece) {
  left <- as.integer(itmax)
  while (left > 0L) {
    r <- step(run$par, min(left, piece), run$trace)
    left <- left - r$iterations
    r$trace <- c(run$trace, r$trace)
    run <- r
    if (r$code != 1L) break
  }
  run
}

# One piece of the plain EM from 'par': the native driver on a matrix, the
# EM over the shards on sharded rows (prepared in standardised units by
# vk_shard_scaling).
vk_em_step <- function(pb, par, itmax, prior) {
  if (inherits(pb$x, "vkshards"))
    return(vk_shard_em(pb$x, pb$g, pb$family, pb$covtype, par, itmax, pb$tol, NULL, prior))
  vk_native_fit(pb$x, pb$g, pb$covtype, pb$distr, list(par = par), itmax, pb$tol,
                prior = prior)
}

# Plain EM from the state of 'run' for at most 'itmax' more iterations.
vk_em_more <- function(pb, run, itmax, piece = vk_piece)
  vk_pieces(function(par, m, prior) vk_em_step(pb, par, m, prior), run, itmax, piece)

# A run of 'itmax' iterations from a candidate start (a partition, the
# family's start-up included, or parameters).
vk_run_start <- function(pb, cc, itmax) {
  if (!is.null(cc$par))
    return(vk_em_more(pb, list(par = vk_family_par(cc$par, pb$family), trace = numeric()),
                      itmax))
  r <- vk_native_fit(pb$x, pb$g, pb$covtype, pb$distr, list(clust = cc$clust),
                     min(itmax, vk_piece), pb$tol, pb$niter)
  if (r$code == 1L && itmax > r$iterations) r <- vk_em_more(pb, r, itmax - r$iterations)
  r
}

# EM accelerated by damped Anderson extrapolation with restarts and a
# monotonicity safeguard, in the native driver (at most 'itmax', and at most
# 'vk_piece', EM iterations; order 10): each step proposes an extrapolation
# from the last points of the path in the coordinates of vk_vec, kept when
# its log-likelihood is at least that of the point before, else the plain EM
# step is taken (the failed trial is not part of the fit's path, nor of its
# trace).  The extrapolation stops close to the fixed point; the caller
# finishes with the plain EM and its stopping rule, so an accelerated fit
# ends at a fixed point of the plain EM.
vk_accel_more <- function(pb, run, itmax, order = 10L) {
  r <- vk_native_accel(pb$x, pb$g, pb$covtype, pb$distr, run$par, min(itmax, vk_piece),
                       pb$tol, order)
  r$trace <- c(run$trace, r$trace)
  r
}

# A run continued to convergence (or to 'itmax' iterations in all),
# accelerated when 'accelerate' (never over shards) once the run has
# 'after' iterations (plain EM until then; converge.R, vk_plain_before).
# The extrapolation and stretches of 'vk_plain_stretch' plain iterations
# alternate until the plain EM's stopping rule holds: an extrapolation that
# stops early (a step that gains little) is taken up again while the plain
# EM still climbs.
vk_converge <- function(pb, run, accelerate, after = 0L) {
  left <- pb$itmax - length(run$trace)
  if (left <= 0L || run$code != 1L) return(run)
  if (accelerate && length(run$trace) < after) {
    run <- vk_em_more(pb, run, min(left, after - length(run$trace)))
    left <- pb$itmax - length(run$trace)
    if (left <= 0L || run$code != 1L) return(run)
  }
  fast <- accelerate && !inherits(pb$x, "vkshards")
  repeat {
    if (fast) {
      run <- vk_accel_more(pb, run, left)
      left <- pb$itmax - length(run$trace)
      if (run$code > 1L || left <= 0L) return(run)
    }
    run <- vk_em_more(pb, run, if (fast) min(left, vk_plain_stretch) else left)
    left <- pb$itmax - length(run$trace)
    if (!fast || run$code != 1L || left <= 0L) return(run)
  }
}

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

# ---- run: the starts of one model ------------------------------------------------

# A run judged (vk_judge_fit: failed, non-finite or degenerate):
# list(run, code, ok, cond, degenerate).  A run that only ranks starts
# ('final' FALSE) is judged failed or not; the degenerate test is for the
# runs that can become the fit.
vk_judge_run <- function(run, pb, final = TRUE) {
  j <- if (final) vk_judge_fit(run, pb$x, pb$g, pb$family, pb$tol)
       else vk_judge(run, ncol(pb$x), pb$g, pb$family)
  if (final && j$ok) j$collapsed <- vk_collapsed(run, pb$g)
  j
}

# The judged starts with their log-likelihoods: list(judged, ok, ll).
vk_tally <- function(judged) {
  ok <- vapply(judged, `[[`, NA, "ok")
  list(judged = judged, ok = ok,
       ll = vapply(judged, function(j) if (j$ok) j$run$loglik else -Inf, 0))
}

# The best 'm' starts that did not fail, by log-likelihood.
vk_best_of <- function(s, m) {
  o <- order(-s$ll)
  o <- o[s$ok[o]]
  o[seq_len(min(m, length(o)))]
}

# The starts of one model: short runs from every candidate (a list of
# list(kind, clust) or list(kind, par)), the best third (at most keep + 1)
# a little longer, the best 'keep' continued to convergence (all of them in
# one piece when keep covers them).  Returns list(judged, ok, ll, continued).
vk_stage_starts <- function(pb, cands, keep, fast) {
  nu <- length(cands)
  itmax <- pb$itmax
  # Short runs: the start-up and 'short' more iterations; when every start
  # goes on anyway, each runs as the plain EM for 'vk_plain_first'
  # iterations, then is continued (converge.R).
  len <- if (nu <= keep) min(itmax, pb$niter + vk_plain_first)
         else min(itmax, pb$niter + pb$short)
  final <- len >= itmax
  s <- vk_tally(lapply(cands, function(cc) vk_judge_run(vk_run_start(pb, cc, len), pb, final)))
  continued <- rep(final, nu)
  if (!final) {
    # a run that goes on is continued from its parameters: the posteriors of
    # its short run (the size of the data) are not read again
    for (i in which(s$ok)) if (s$judged[[i]]$code == 1L) s$judged[[i]]$run$tau <- NULL
    # a third of the candidates (at least 'keep', at most one more) run on
    # to iteration 'mid'
    mid <- min(itmax, 3L * len)
    picked <- if (nu > keep && mid > len) vk_best_of(s, min(max(keep, ceiling(nu / 3)), keep + 1L))
    for (i in picked) {
      run <- s$judged[[i]]$run
      if (s$judged[[i]]$code != 1L) next
      s$judged[[i]] <- vk_judge_run(vk_em_more(pb, run, mid - length(run$trace)), pb, FALSE)
      s <- vk_tally(s$judged)
    }
    # the best 'keep' go on to convergence, and the starts that must, best
    # first; once one has converged, the others stop when clearly beaten
    # (converge.R, vk_continue), a contained fit's start only when it
    # starts below the converged one
    # (the best 'keep' of the other starts: a contained fit's start, often
    # the best short run, does not take the place of the model's own)
    is_must <- vapply(cands, function(cc) isTRUE(cc$must), NA)
    must <- which(is_must & s$ok)
    others <- s
    others$ok <- s$ok & !is_must
    go <- union(must, vk_best_of(others, keep))
    go <- go[order(-s$ll[go])]
    top <- -Inf
    for (i in go) {
      run <- s$judged[[i]]$run
      floor <- if (isTRUE(cands[[i]]$must)) run$trace[1L] else -Inf
      if (s$judged[[i]]$code == 1L)
        run <- vk_continue(pb, run, fast, beat = if (floor > top) -Inf else top)
      if (isTRUE(run$beaten)) next
      s$judged[[i]] <- vk_judge_run(run, pb)
      s <- vk_tally(s$judged)
      continued[i] <- TRUE
      j <- s$judged[[i]]
      if (j$ok && is.null(j$degenerate) && is.null(j$collapsed)) top <- max(top, s$ll[i])
    }
  }
  s$continued <- continued
  s
}

# What a skew fit needs from a symmetric fit: its parameters, posterior
# probabilities and partition.
vk_sym_state <- function(fit) {
  list(pro = unname(fit$pro), mu = as.double(fit$mu), sigma = as.double(fit$sigma),
       dof = if (is.null(fit$dof)) NULL else unname(fit$dof),
       delta = if (is.null(fit$delta)) NULL else as.double(fit$delta), tau = as.double(fit$tau),
       clust = fit$clust, loglik = fit$loglik)
}

# vk_sym_state of the fitted object a run would make, from the run itself
# (no fitted object, no copy of its posterior probabilities, which stay an
# n x g matrix).
vk_run_state <- function(run, family) {
  par <- vk_family_par(run$par, family)
  list(pro = as.double(par$pro), mu = as.double(par$mu), sigma = as.double(par$sigma),
       dof = if (is.null(par$dof)) NULL else as.double(par$dof),
       delta = if (is.null(par$delta)) NULL else as.double(par$delta), tau = run$tau,
       clust = run$clust, loglik = run$loglik)
}

# All starts of one model: the plan (the symmetric fits a skew family
# starts from, its candidates, each distinct partition once), the runs
# (vk_fit_starts), the fitted object.  'parts': starting partitions
# (computed here when NULL); 'sym': the symmetric fits for a skew family
# (fitted here when NULL).  Returns list(fit, failure, nstarts, nfailed, sym).
vk_fit_model <- function(x, g, family, structure, st, ctl, parts = NULL, sym = NULL,
                         nest = NULL) {
  if (is.null(parts) && st$type %in% vk_start_methods)
    parts <- vk_partitions(x, g, structure, st$type, ctl$nstart)
  # the contained models' fits (nesting.R), fitted here when not given; a
  # skew family's symmetric fits among them
  skew <- vk_fam(family)$skew
  if (skew && !is.null(sym) && is.null(nest[[vk_symmetric(family)]]))
    nest[vk_symmetric(family)] <- list(sym)
  if (st$type != "params") nest <- vk_nest_fill(x, g, family, structure, st, ctl, parts, nest)
  if (skew) sym <- nest[[vk_symmetric(family)]]
  # how many starts go on (converge.R)
  keep <- vk_keep_plan(x, g, family, ctl$keep,
                       nested = vk_nested(nest, family))
  r <- vk_fit_starts(vk_problem(x, g, family, structure, ctl), st, parts, sym, keep, nest)
  nest[family] <- list(if (is.null(r$sym)) list() else r$sym)
  r$nest <- nest
  r
}

# The runs of a model's starts and the best of them as the fit; a symmetric
# model also returns its best distinct fits, for the skew fits that start
# from them.
vk_fit_starts <- function(pb, st, parts, sym, keep, nest = NULL) {
  cands <- vk_candidates(pb$x, pb$g, pb$family, pb$structure, st, pb$nstart, parts, sym,
                         all = is.infinite(keep), nest = nest)
  nc <- length(cands)
  # Identical partitions (up to the labels' names), and, unless every start
  # is to run to convergence, partitions that differ from an earlier one in
  # a few rows only (vk_near_partitions), are run once and counted as often
  # as they came.
  keys <- lapply(seq_len(nc), function(i)
    if (is.null(cands[[i]]$par)) vk_canonical(cands[[i]]$clust) else i)
  keys <- vk_near_partitions(cands, keys, pb$g, is.finite(keep))
  uniq <- which(!duplicated(keys))
  s <- vk_stage_starts(pb, cands[uniq], keep, pb$accelerate)
  done <- s$ok & s$continued
  if (!any(done)) {
    cond <- s$judged[[which(!s$ok)[1L]]]$cond
    if (nc > 1L)
      cond$message <- sprintf("all %d starts failed; the first: %s", nc, cond$message)
    return(list(fit = NULL, failure = cond, nstarts = nc, nfailed = nc, sym = NULL))
  }
  at <- vapply(keys, function(k) which(vapply(keys[uniq], identical, NA, k))[1L], 0L)
  # the best converged start, a degenerate or collapsed one winning only
  # when no converged start is sound, or when every sound one ends below a
  # contained model's fit (vk_nested_floor)
  sound <- done & vapply(s$judged, function(j) is.null(j$degenerate) && is.null(j$collapsed), NA)
  floor <- vk_nested_floor(cands[uniq], s$judged)
  pool <- if (any(sound) && max(s$ll[sound]) >= floor) sound else done
  lld <- ifelse(pool, s$ll, -Inf)
  best <- which.max(lld)
  s <- vk_creep_finish(s, best, pb)  # the chosen run, stopped creeping, finished (edge.R)
  near <- pool & abs(s$ll - s$ll[best]) <= 10 * pb$tol * max(1, abs(s$ll[best]))
  b <- s$judged[[best]]
  # a collapsed fit's criteria count its live components
  fit <- vk_make_fit(pb$x, b$run, pb$g, pb$family, pb$structure,
                     df = vk_df(if (is.null(b$collapsed)) pb$g else b$collapsed$live,
                                ncol(pb$x), pb$structure, pb$family))
  fit$degenerate <- b$degenerate
  fit$collapsed <- b$collapsed
  fit$finished <- b$run$finished  # a creeping run climbed (edge.R, vk_creep_finish)
  fit$start <- list(type = st$type, kind = vapply(cands[uniq], `[[`, "", "kind")[best],
                    nstarts = nc, nbest = sum(near[at]), nfailed = sum(!s$ok[at]),
                    ndegenerate = sum((done & !sound)[at]), logliks = s$ll[at],
                    continued = s$continued[at] & !attr(keys, "near"))
  list(fit = fit, failure = NULL, nstarts = nc, nfailed = sum(!s$ok[at]),
       sym = if (length(vk_contained(pb$family)) < 2L)
         vk_sym_states(pb, s, pool, lld, best, at, keep))
}

# Rows of 'a' and 'b' (partitions into g labels) outside the largest
# agreement of their labels, matched greedily one to one.
vk_partition_gap <- function(a, b, g) {
  tb <- matrix(vk_native_label_pairs(a, b, g), g, g)  # natively (native.R)
  same <- 0
  for (k in seq_len(g)) {
    m <- max(tb)
    if (m <= 0) break
    at <- which(tb == m, arr.ind = TRUE)[1L, ]
    same <- same + m
    tb[at[1L], ] <- -1
    tb[, at[2L]] <- -1
  }
  length(a) - same
}

# Fewest rows by which two starting partitions must differ to be run both:
# two partitions apart in fewer rows (0.5 % of them) start the EM in the
# same basin (on the selection bench's data, 10 k-means and Ward starts
# give 4-8 distinct partitions, of which 1-2 differ from another in 4 to 40
# of 10000 rows).
vk_near_rows <- function(n) max(1, floor(0.005 * n))

# The keys of the candidates (vk_fit_starts) with each partition whose gap
# to an earlier distinct partition is below vk_near_rows given that
# partition's key ('merge' FALSE: none); attribute "near" marks those (they
# are not run, so not reported as continued).
vk_near_partitions <- function(cands, keys, g, merge = TRUE) {
  attr(keys, "near") <- rep(FALSE, length(keys))
  idx <- which(vapply(cands, function(cc) is.null(cc$par), NA) & !duplicated(keys))
  if (!merge || length(idx) < 2L || g < 2L) return(keys)
  near <- vk_near_rows(length(keys[[idx[1L]]]))
  kept <- idx[1L]
  for (i in idx[-1L]) {
    hit <- NA_integer_
    for (j in kept)
      if (vk_partition_gap(keys[[i]], keys[[j]], g) < near) { hit <- j; break }
    if (is.na(hit)) kept <- c(kept, i)
    else {
      same <- vapply(keys, identical, NA, keys[[i]])
      moved <- attr(keys, "near") | same
      keys[same] <- keys[hit]
      attr(keys, "near") <- moved
    }
  }
  keys
}

# The best distinct converged fits of a symmetric model, and its starts in
# order of how far they got (converged fits first): list(states, ranking).
vk_sym_states <- function(pb, s, pool, lld, best, at, keep) {
  o <- order(-lld)
  o <- o[pool[o]]
  o <- o[!duplicated(round(s$ll[o] / (100 * pb$tol * max(1, abs(s$ll[best])))))]
  if (is.finite(keep)) o <- utils::head(o, 2L)
  list(states = lapply(o, function(i) vk_run_state(s$judged[[i]]$run, pb$family)),
       ranking = order(-ifelse(s$continued[at] & s$ok[at], Inf, s$ll[at]), -s$ll[at]))
}

# vk_fit_model on standardised data, the result in the data's units.
vk_fit_units <- function(x, g, family, structure, st, ctl, ...) {
  sc <- vk_scaling(x, structure)
  z <- vk_standardise(x, sc)
  if (st$type == "params") st$par <- vk_par_to_std(st$par, sc)
  if (!is.null(st$sub)) st$sub <- vk_par_to_std(st$sub, sc)
  res <- vk_fit_model(z, g, family, structure, st, ctl, ...)
  if (!is.null(res$fit)) {
    res$fit <- vk_edge_finish(res$fit, z)  # skew components at the edge (edge.R)
    # a finished fit is above the EM's end the richer models start from:
    # kept for vk_nest_guard
    if (isTRUE(res$fit$edge_finished) && !is.null(res$nest[[family]]))
      res$nest[[family]]$finished <- c(vk_sym_state(res$fit), code = res$fit$code)
    res$fit <- vk_nest_guard(res$fit, z, res$nest)
    res$fit <- vk_fit_from_std(res$fit, sc, x)
    if (!is.null(res$fit$degenerate)) res$fit$status <- "degenerate"
    else if (!is.null(res$fit$collapsed)) res$fit$status <- "collapsed"
    else if (!is.null(res$fit$floor)) res$fit$status <- "variance floor"
  }
  res
}

# ---- judging a run ---------------------------------------------------------------

vk_nonfinite <- function(r, family) {
  par <- vk_family_par(r$par, family)
  v <- c(r$loglik, par$pro, par$mu, par$sigma, par$dof, par$delta)
  any(!is.finite(v)) || !vk_native_finite(r$tau)
}

# A run's outcome judged: a status above 1, or a non-finite log-likelihood
# or parameter, is a failure with its condition.
vk_judge <- function(r, p, g, family) {
  code <- r$code
  if (code > 1L)
    return(list(run = r, code = code, ok = FALSE,
                cond = vk_failure(code, "fit", par = vk_shaped_par(r$par, p, g, family), p = p)))
  if (vk_nonfinite(r, family))
    return(list(run = r, code = code, ok = FALSE,
                cond = structure(class = c("vk_fit_error", "vk_error", "error", "condition"),
                                 list(message = sprintf("the fit ended with a non-finite log-likelihood or parameters (status %d); it is treated as failed", code),
                                      call = NULL, code = code, component = NA_integer_))))
  list(run = r, code = code, ok = TRUE, cond = NULL)
}

# Parameters of the native API (flat vectors) in the shapes of a fitted
# object: mu p x g, sigma p x p x g, delta p x g.
vk_shaped_par <- function(par, p, g, family) {
  out <- vk_family_par(par, family)
  out$mu <- matrix(par$mu, p, g)
  out$sigma <- array(par$sigma, c(p, p, g))
  if (!is.null(out$delta)) out$delta <- matrix(par$delta, p, g)
  out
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

# ---- build -----------------------------------------------------------------------

# The one constructor of fitted objects: the model, its parameters named by
# variable and component, the posterior probabilities and partition (NULL
# over shards, which keep them), the log-likelihood, its trace and the
# criteria 'crit' (aic, bic, icl); '...': what follows in the object.
vk_fit_object <- function(family, structure, g, n, p, vn, par, tau, clust, loglik, trace,
                          df, crit, code, ...) {
  cn <- paste0("comp", seq_len(g))
  f <- vk_fam(family)
  fit <- c(list(
    family = family, structure = structure, g = g, n = n, p = p,
    pro = stats::setNames(par$pro, cn),
    mu = matrix(par$mu, p, g, dimnames = list(vn, cn)),
    sigma = array(par$sigma, c(p, p, g), dimnames = list(vn, vn, cn)),
    dof = if (f$dof) stats::setNames(par$dof, cn) else NULL,
    delta = if (f$skew) matrix(par$delta, p, g, dimnames = list(vn, cn)) else NULL,
    tau = tau, clust = clust, loglik = loglik, lktrace = trace,
    df = df, aic = crit[["aic"]], bic = crit[["bic"]], icl = crit[["icl"]],
    code = code, status = if (code == 0L) "converged" else "iteration limit",
    iterations = length(trace)), list(...))
  class(fit) <- "vkmix"
  fit
}

# A fitted object of a run 'r' on the matrix x (in the units of x).
vk_make_fit <- function(x, r, g, family, structure, df = vk_df(g, ncol(x), structure, family)) {
  n <- nrow(x)
  tau <- vk_native_matrix(r$tau, n, g, list(NULL, paste0("comp", seq_len(g))))  # native.R
  crit <- vk_criteria(r$loglik, df, n, vk_assigned_logpost(tau, r$clust))
  vk_fit_object(family, structure, g, n, ncol(x), colnames(x), r$par, tau, r$clust, r$loglik,
                r$trace, df, crit, r$code, data = x, named = is.null(attr(x, "vk_unnamed")))
}
