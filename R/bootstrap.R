# Bootstrap of a fitted mixture: standard errors, percentile intervals and
# the covariance matrix of the estimates.

vkboot <- function(object, B = 100, type = c("nonparametric", "parametric"),
                   data = NULL, itmax = 1000, tol = 1e-6,
                   cores = getOption("mc.cores", 2L), cl = NULL,
                   progress = interactive()) {
  call <- match.call()
  # labelled fits and fits with a fixed null component are other models than
  # the free mixture a refit would fit
  if (!inherits(object, "vkmix") || inherits(object, c("vkclassify", "vknull")))
    vk_abort("'object' must be a mixture fitted by vkmix() (or a model of vkselect())", call)
  type <- match.arg(type)
  B <- vk_count(B, "B", 2, call)
  itmax <- vk_itmax(itmax, call)
  tol <- vk_tol(tol, call)
  cores <- vk_count(cores, "cores", 1, call)
  if (!is.null(cl) && !inherits(cl, "cluster"))
    vk_abort("'cl' must be a cluster made with parallel::makeCluster", call)
  if (length(progress) != 1L || is.na(progress) || !is.logical(progress))
    vk_abort("'progress' must be TRUE or FALSE", call)
  x <- if (!is.null(data)) vk_newdata(data, object, call) else vk_held_data(object, call)
  if (identical(object$status, "degenerate"))
    vk_abort(sprintf("the fit is degenerate (%s); its estimates have no sampling distribution to bootstrap",
                     object$degenerate$reason), call, class = "vk_fit_error")
  if (nrow(x) != object$n)
    vk_abort(sprintf("'data' has %d observations; the model was fitted to %d", nrow(x), object$n), call)
  # Components dropped by the fit (proportion 0) take no part.
  lv <- vk_live(vk_model_params(object))
  g <- length(lv$live)
  # the fit's posterior probabilities of the observations resampled
  tau0 <- if (type == "parametric") NULL else
    (if (is.null(data)) object$tau else predict(object, x)$tau)[, lv$live, drop = FALSE]
  theta0 <- vk_theta(lv$par, object$family, object$structure)
  info <- vk_theta_info(object, lv$live)
  names(theta0) <- info$name
  # One seed per replicate from the caller's stream: the replicates do not
  # depend on the number of workers, and set.seed() makes them reproducible.
  seeds <- sample.int(.Machine$integer.max, B)
  tasks <- lapply(seq_len(B), function(b)
    list(x = x, g = g, family = object$family, structure = object$structure,
         par = lv$par, tau0 = tau0, type = type, seed = seeds[b], itmax = itmax, tol = tol))
  res <- vk_interruptible(vk_run_tasks(tasks, cores, cl, progress, task_fun = "vk_boot_task"),
                          "the bootstrap")
  reps <- matrix(NA_real_, B, length(theta0), dimnames = list(NULL, info$name))
  ok <- vapply(res, function(r) !is.null(r$fit), NA)
  for (b in which(ok)) reps[b, ] <- res[[b]]$fit
  reasons <- vapply(res, function(r) if (is.null(r$reason)) "" else r$reason, "")
  codes <- vapply(res, function(r) if (is.null(r$code)) NA_integer_ else as.integer(r$code), 0L)
  nok <- sum(ok)
  if (nok < 2L)
    vk_abort(sprintf("only %d of %d bootstrap refits succeeded; the first failure: %s", nok, B,
                     reasons[!ok][1L]), call, class = "vk_fit_error")
  if (nok < B)
    vk_warn(sprintf("%d of %d bootstrap refits failed and are left out of the summaries; the first: %s",
                    B - nok, B, reasons[!ok][1L]), call, class = "vk_boot_warning")
  out <- list(call = call, type = type, B = B, estimate = theta0, replicates = reps,
              info = info, ok = ok, code = codes, reason = reasons,
              relabelled = sum(vapply(res, function(r) isTRUE(r$relabelled), NA)),
              family = object$family, structure = object$structure, g = object$g,
              live = lv$live)
  class(out) <- "vkboot"
  out
}

# The estimates as one vector: proportions, locations, the distinct entries
# of the scale matrices (one matrix for the common structures, diagonals for
# the diagonal ones, one variance for spherical ones), skewness vectors and
# degrees of freedom.
vk_theta <- function(par, family, structure) {
  p <- nrow(par$mu); g <- length(par$pro)
  ut <- which(upper.tri(diag(p), diag = TRUE))
  dg <- which(diag(p) == 1)
  sig <- function(k, at) matrix(par$sigma[, , k], p, p)[at]
  st <- vk_str(structure)
  at <- if (st$scalar) 1L else if (st$diagonal) dg else ut
  s <- unlist(lapply(if (st$pooled) 1L else seq_len(g), sig, at = at))
  f <- vk_fam(family)
  c(par$pro, par$mu, s, if (f$skew) par$delta, if (f$dof) par$dof)
}

# What each entry of the vector is: parameter, component, variable(s), name.
vk_theta_info <- function(object, live) {
  vn <- rownames(object$mu)
  if (is.null(vn)) vn <- paste0("V", seq_len(object$p))
  p <- object$p
  rows <- function(parameter, comp, variable) {
    data.frame(parameter = parameter, component = comp, variable = variable,
               stringsAsFactors = FALSE)
  }
  ij <- which(upper.tri(diag(p), diag = TRUE), arr.ind = TRUE)
  ij <- ij[order(ij[, 2L], ij[, 1L]), , drop = FALSE]
  pairs <- paste(vn[ij[, 1L]], vn[ij[, 2L]], sep = ",")
  diagv <- paste(vn, vn, sep = ",")
  st <- vk_str(object$structure)
  v <- if (st$scalar) diagv[1L] else if (st$diagonal) diagv else pairs
  s <- if (st$pooled) rows("sigma", NA_integer_, v)
       else rows("sigma", rep(live, each = length(v)), rep(v, length(live)))
  f <- vk_fam(object$family)
  tab <- rbind(rows("pro", live, ""),
               rows("mu", rep(live, each = p), rep(vn, length(live))),
               s,
               if (f$skew) rows("delta", rep(live, each = p), rep(vn, length(live))),
               if (f$dof) rows("dof", live, ""))
  tab$name <- paste0(tab$parameter, ifelse(is.na(tab$component), "", paste0(".comp", tab$component)),
                     ifelse(nzchar(tab$variable), paste0("[", tab$variable, "]"), ""))
  tab
}

# One bootstrap replicate, never raising: the resampled (or simulated) data
# refitted from the original estimates, its components matched to the
# original ones by the overlap of the refit's posterior probabilities with
# the drawn observations' membership of the original components.
# list(fit = parameter vector or NULL, code, reason, relabelled).
vk_boot_task <- function(task) {
  set.seed(task$seed)
  x <- task$x
  n <- nrow(x); g <- task$g
  fail <- function(reason, code = NA_integer_)
    list(fit = NULL, code = code, reason = reason, relabelled = FALSE)
  tryCatch({
    # 'ref' holds each drawn observation's membership of the fit's
    # components: its posterior probabilities for a resampled observation,
    # the component it was drawn from for a simulated one
    if (task$type == "nonparametric") {
      idx <- sample.int(n, n, replace = TRUE)
      xb <- x[idx, , drop = FALSE]
      ref <- task$tau0[idx, , drop = FALSE]
    } else {
      sim <- vk_rmix(n, task$family, task$par)
      # the simulated data carry the fitted data's variables (and names)
      xb <- sim$x
      dimnames(xb) <- list(NULL, colnames(x))
      attr(xb, "vk_unnamed") <- attr(x, "vk_unnamed")
      ref <- outer(sim$labels, seq_len(g), "==") * 1
    }
    m <- vk_fit_units(xb, g, task$family, task$structure, list(type = "params", par = task$par),
                      vk_fit_controls(NULL, task$itmax, task$tol, 1L, 0L))
    f <- m$fit
    if (is.null(f)) return(fail(conditionMessage(m$failure), m$failure$code))
    if (!is.null(f$degenerate))
      return(fail(sprintf("the refit is degenerate, %s", f$degenerate$reason), f$code))
    par <- vk_model_params(f)
    if (any(par$pro <= 0))
      return(fail("a component was emptied (proportion 0) by the refit", f$code))
    perm <- vk_assign(crossprod(ref, f$tau))
    par <- vk_permute(par, perm)
    list(fit = vk_theta(par, task$family, task$structure), code = f$code, reason = "",
         relabelled = !identical(perm, seq_len(g)))
  }, error = function(e) {
    # an interrupt or a time limit ends the bootstrap (interrupt.R)
    vk_stop_if_interrupted(e, "the bootstrap")
    fail(conditionMessage(e))
  })
}

# The permutation 'perm' (original component j <- refitted component
# perm[j]) maximising the total overlap sum_j C[j, perm[j]]: exhaustive for
# up to 7 components, greedy beyond.
vk_assign <- function(C) {
  g <- nrow(C)
  if (g == 1L) return(1L)
  if (g <= 7L) {
    perms <- vk_permutations(g)
    score <- rowSums(vapply(seq_len(g), function(j) C[j, perms[, j]], numeric(nrow(perms))))
    return(perms[which.max(score), ])
  }
  perm <- integer(g)
  for (s in seq_len(g)) {
    w <- which(C == max(C), arr.ind = TRUE)[1L, ]
    perm[w[1L]] <- w[2L]
    C[w[1L], ] <- -Inf
    C[, w[2L]] <- -Inf
  }
  perm
}

# All permutations of 1..g, one per row, the identity first.
vk_permutations <- function(g) {
  if (g == 1L) return(matrix(1L, 1L, 1L))
  sub <- vk_permutations(g - 1L)
  do.call(rbind, lapply(g:1, function(pos) {
    m <- nrow(sub)
    out <- matrix(0L, m, g)
    out[, pos] <- g
    out[, -pos] <- sub
    out
  }))
}

vk_permute <- function(par, perm) {
  list(pro = par$pro[perm], mu = par$mu[, perm, drop = FALSE],
       sigma = par$sigma[, , perm, drop = FALSE],
       dof = if (is.null(par$dof)) NULL else par$dof[perm],
       delta = if (is.null(par$delta)) NULL else par$delta[, perm, drop = FALSE])
}

vk_boot_table <- function(object, level) {
  if (length(level) != 1L || !is.numeric(level) || !is.finite(level) || level <= 0 || level >= 1)
    vk_abort("'level' must be a single number between 0 and 1", sys.call(-1L))
  r <- object$replicates[object$ok, , drop = FALSE]
  a <- (1 - level) / 2
  q <- apply(r, 2L, stats::quantile, probs = c(a, 1 - a), names = FALSE)
  data.frame(object$info[, c("parameter", "component", "variable")],
             estimate = unname(object$estimate), se = unname(apply(r, 2L, stats::sd)),
             lower = q[1L, ], upper = q[2L, ], row.names = object$info$name,
             stringsAsFactors = FALSE)
}

summary.vkboot <- function(object, level = 0.95, ...) {
  tab <- vk_boot_table(object, level)
  out <- list(table = tab, level = level, type = object$type, B = object$B,
              nok = sum(object$ok), relabelled = object$relabelled,
              nitmax = sum(object$ok & object$code %in% 1L),
              reason = object$reason[!object$ok], family = object$family,
              structure = object$structure, g = object$g, live = object$live)
  class(out) <- "summary.vkboot"
  out
}

print.summary.vkboot <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(sprintf("Velkora %s bootstrap of a %s mixture (%s scale matrices, g = %d)\n",
              x$type, x$family, x$structure, x$g))
  cat(sprintf("%d of %d refits succeeded", x$nok, x$B))
  if (x$relabelled) cat(sprintf("; %d had their components relabelled to match the fit", x$relabelled))
  cat("\n")
  dropped <- setdiff(seq_len(x$g), x$live)
  if (length(dropped))
    cat(sprintf("Component(s) %s, dropped by the fit (proportion 0), are left out\n",
                paste(dropped, collapse = ", ")))
  if (x$nitmax)
    cat(sprintf("%d refit(s) stopped at the iteration limit; their last estimates are kept (raise 'itmax')\n",
                x$nitmax))
  if (length(x$reason))
    cat(sprintf("Failed refits (left out): %s\n",
                paste(utils::head(unique(x$reason), 3L), collapse = "; ")))
  tab <- x$table
  cat(sprintf("\nEstimates, bootstrap standard errors and %g%% percentile intervals:\n",
              100 * x$level))
  show <- vapply(tab[c("estimate", "se", "lower", "upper")], formatC, character(nrow(tab)),
                 digits = digits, format = "g")
  show <- matrix(show, nrow(tab), dimnames = list(rownames(tab), c("estimate", "se", "lower", "upper")))
  print(noquote(show), right = TRUE)
  invisible(x)
}

print.vkboot <- function(x, ...) {
  print(summary(x), ...)
  invisible(x)
}

vcov.vkboot <- function(object, ...) {
  stats::cov(object$replicates[object$ok, , drop = FALSE])
}

confint.vkboot <- function(object, parm, level = 0.95, ...) {
  tab <- vk_boot_table(object, level)
  a <- (1 - level) / 2
  ci <- as.matrix(tab[, c("lower", "upper")])
  colnames(ci) <- paste(format(100 * c(a, 1 - a), trim = TRUE, scientific = FALSE,
                               digits = 3L), "%")
  if (!missing(parm)) {
    if (is.character(parm)) {
      bad <- setdiff(parm, rownames(ci))
      if (length(bad))
        vk_abort(sprintf("unknown parameter '%s'; the names are those of coef-like vector names(x$estimate)",
                         bad[1L]), sys.call())
    }
    ci <- ci[parm, , drop = FALSE]
  }
  ci
}

as.data.frame.vkboot <- function(x, row.names = NULL, optional = FALSE, level = 0.95, ...) {
  tab <- vk_boot_table(x, level)
  tab <- data.frame(name = rownames(tab), tab, stringsAsFactors = FALSE)
  rownames(tab) <- row.names
  tab
}
