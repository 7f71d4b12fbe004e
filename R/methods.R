# Methods for fitted mixtures (class "vkmix").

# A fitted model's (or parameter object's) parameters as a plain list in the
# native shapes, without names.
vk_model_params <- function(object) {
  list(pro = unname(object$pro), mu = unname(object$mu), sigma = unname(object$sigma),
       dof = unname(object$dof), delta = unname(object$delta))
}

# Parameters restricted to the components with positive proportion (a
# component dropped during the fit has proportion 0 and a zero scale matrix).
vk_live <- function(par) {
  live <- which(par$pro > 0)
  p <- nrow(par$mu)
  sub <- list(pro = par$pro[live], mu = par$mu[, live, drop = FALSE],
              sigma = par$sigma[, , live, drop = FALSE],
              dof = if (is.null(par$dof)) NULL else par$dof[live],
              delta = if (is.null(par$delta)) NULL else par$delta[, live, drop = FALSE])
  dim(sub$sigma) <- c(p, p, length(live))
  list(live = live, par = sub)
}

print.vkmix <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  live <- if (is.null(x$collapsed)) x$g else x$collapsed$live
  cat(sprintf("Velkora %s mixture, %d component%s%s, %s scale matrices\n",
              x$family, live, if (live == 1L) "" else "s",
              if (live < x$g) sprintf(" live of %d fitted", x$g) else "", x$structure))
  cat(sprintf("n = %d, p = %d: log-likelihood %s, df %d, AIC %s, BIC %s\n", x$n, x$p,
              format(x$loglik, digits = digits + 3L), x$df,
              format(x$aic, digits = digits + 3L), format(x$bic, digits = digits + 3L)))
  cat(sprintf("%s after %d iterations%s\n", if (x$code == 0L) "Converged" else
              "Stopped at the iteration limit", x$iterations,
              if (isTRUE(x$edge_finished)) " and an ascent at the edge of the family" else ""))
  if (length(x$na.action))
    cat(sprintf("%d row(s) with missing values left out (na.action = na.%s)\n",
                length(x$na.action), class(x$na.action)[1L]))
  if (identical(x$status, "degenerate"))
    cat(sprintf("DEGENERATE fit, %s; its log-likelihood and criteria are not those of a proper fit\n",
                x$degenerate$reason))
  if (identical(x$status, "collapsed"))
    cat(sprintf("COLLAPSED fit, %s; df and the criteria count the live components\n",
                x$collapsed$reason))
  vk_print_floor(x)
  cat("\nMixing proportions:\n")
  print(round(x$pro, digits))
  cat("\nLocations:\n")
  print(round(x$mu, digits))
  invisible(x)
}

summary.vkmix <- function(object, ...) {
  s <- object[c("family", "structure", "g", "n", "p", "pro", "mu", "sigma", "dof", "delta",
                "loglik", "df", "aic", "bic", "icl", "status", "code", "iterations", "start",
                "degenerate", "collapsed", "floor")]
  s$sizes <- stats::setNames(vk_fit_sizes(object), names(object$pro))
  s$relative_eigen <- vk_relative_eigen(object$pro, object$sigma)
  s$edge <- vk_edge_components(vk_model_params(object), rownames(object$mu))  # edge.R
  # a fit over shards keeps its posteriors on the workers
  tau <- vk_tau(object)
  s$uncertainty <- if (is.null(tau)) NULL else vk_uncertainty(tau)
  class(s) <- "summary.vkmix"
  s
}

# For each component with positive proportion, the smallest eigenvalue of its
# scale matrix relative to the pooled scale matrix (the proportion-weighted
# mean of them all), which does not depend on the units of the variables; NA
# for a dropped component, 0 when the pooled matrix itself is singular.
vk_relative_eigen <- function(pro, sigma) {
  p <- dim(sigma)[1L]
  live <- which(pro > 0)
  out <- stats::setNames(rep(NA_real_, length(pro)), names(pro))
  pooled <- matrix(0, p, p)
  for (k in live) pooled <- pooled + pro[k] * matrix(sigma[, , k], p, p)
  r <- tryCatch(chol(pooled), error = function(e) NULL)
  for (k in live) {
    out[k] <- if (is.null(r)) 0 else {
      a <- backsolve(r, t(backsolve(r, matrix(sigma[, , k], p, p), transpose = TRUE)),
                     transpose = TRUE)
      min(eigen((a + t(a)) / 2, symmetric = TRUE, only.values = TRUE)$values)
    }
  }
  out
}

print.summary.vkmix <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(strrep("-", 60), "\n", sep = "")
  cat(sprintf("Velkora %s mixture with %s scale matrices (%d component%s)\n",
              x$family, x$structure, x$g, if (x$g == 1L) "" else "s"))
  cat(strrep("-", 60), "\n", sep = "")
  tab <- data.frame("log-likelihood" = x$loglik, n = x$n, p = x$p, df = x$df,
                    AIC = x$aic, BIC = x$bic, ICL = x$icl, check.names = FALSE)
  print(tab, digits = digits + 3L, row.names = FALSE)
  cat(sprintf("\nStatus: %s (%d iterations)", x$status, x$iterations))
  if (!is.null(x$start))
    cat(sprintf("; best of %d start%s (%s), %d reached the best log-likelihood%s",
                x$start$nstarts, if (x$start$nstarts == 1L) "" else "s", x$start$type,
                x$start$nbest,
                if (x$start$nfailed > 0) sprintf(", %d failed", x$start$nfailed) else ""))
  if (!is.null(x$degenerate))
    cat(sprintf("\nDEGENERATE fit, %s", x$degenerate$reason))
  if (!is.null(x$collapsed))
    cat(sprintf("\nCOLLAPSED fit, %s", x$collapsed$reason))
  if (!is.null(x$floor)) { cat("\n"); vk_print_floor(x) }
  cat("\n\nClustering table:\n")
  print(x$sizes)
  vk_print_uncertainty(x$uncertainty, digits)
  dropped <- which(x$pro <= 0)
  if (length(dropped))
    cat(sprintf("Component(s) %s dropped during the fit (proportion 0)\n",
                paste(dropped, collapse = ", ")))
  cat("\nMixing proportions:\n")
  vk_print_num(x$pro, digits)
  cat("\nLocations:\n")
  vk_print_num(x$mu, digits)
  cat("\nScale matrices:\n")
  for (k in seq_len(x$g)) {
    cat(sprintf("[component %d]\n", k))
    vk_print_num(x$sigma[, , k, drop = TRUE], digits)
  }
  # (a fit already named degenerate says why above)
  near <- if (is.null(x$degenerate)) which(x$relative_eigen < 1e-10) else integer()
  near <- setdiff(near, x$edge$component)
  vk_print_edge(x$edge, x$family)
  for (k in near)
    cat(sprintf("Component %d: its scale matrix is nearly singular (smallest eigenvalue %.2g relative to the pooled scale matrix); the fit is probably degenerate\n",
                k, x$relative_eigen[k]))
  if (!is.null(x$dof)) {
    cat("\nDegrees of freedom:\n")
    vk_print_num(x$dof, digits)
  }
  if (!is.null(x$delta)) {
    cat("\nSkewness vectors:\n")
    vk_print_num(x$delta, digits)
  }
  if (!is.null(x$selection)) {
    counts <- vk_select_counts_text(x$selection$counts, x$selection$models)
    cat(sprintf("\n%s of %d models by %s%s\n",
                if (isTRUE(x$selection$first)) "No sound converged fit: the first ranked" else "Best",
                x$selection$models, x$selection$criterion,
                if (nzchar(counts)) paste0("; ", counts) else ""))
  }
  invisible(x)
}

# Numbers printed each to 'digits' significant digits, without the zeros a
# common format pads them with (36.0462 as 36.05, 0.17 as 0.17 beside it),
# keeping names and dimensions.
vk_print_num <- function(v, digits, fixed = FALSE) {
  out <- vapply(as.vector(v), function(e)
    if (fixed) format(e, digits = digits, scientific = FALSE) else format(e, digits = digits), "")
  if (is.null(dim(v))) names(out) <- names(v)
  else out <- array(out, dim(v), dimnames(v))
  print(noquote(out), right = TRUE)
  invisible(v)
}

coef.vkmix <- function(object, ...) {
  out <- list(pro = object$pro, mu = object$mu, sigma = object$sigma)
  if (!is.null(object$dof)) out$dof <- object$dof
  if (!is.null(object$delta)) out$delta <- object$delta
  out
}

logLik.vkmix <- function(object, ...) {
  structure(object$loglik, df = object$df, nobs = object$n, class = "logLik")
}

nobs.vkmix <- function(object, ...) object$n

fitted.vkmix <- function(object, type = c("posterior", "partition"), ...) {
  type <- match.arg(type)
  if (!is.null(object$shards)) return(vk_shard_fitted(object, type))
  vk_na_pad(object$na.action, if (type == "posterior") vk_tau(object) else vk_clust(object))
}

# Reads newdata as the model's variables, checked like the training data
# ('what': the argument's name in messages).  When both the model (fitted
# to named data) and newdata carry variable names, the model's variables
# are taken by name, as predict.lm does: other columns (a factor of
# classes, say) are left aside, and every variable of the model must be
# there, once.  Unnamed data are taken by position.
vk_newdata <- function(newdata, object, call, what = "newdata", na = "fail") {
  vars <- rownames(object$mu)
  have <- if (is.data.frame(newdata)) names(newdata) else colnames(newdata)
  if (!isFALSE(object$named) && !is.null(vars) && !is.null(have)) {
    quote_names <- function(v) paste0("'", v, "'", collapse = ", ")
    dup <- unique(have[duplicated(have) & have %in% vars])
    if (length(dup))
      vk_abort(sprintf("'%s' has the column name(s) %s more than once", what, quote_names(dup)),
               call)
    lacking <- setdiff(vars, have)
    unknown <- setdiff(have, vars)
    if (length(lacking))
      vk_abort(sprintf("the columns of '%s' must include the model's variables %s: %s missing%s",
                       what, quote_names(vars), quote_names(lacking),
                       if (length(unknown)) sprintf("; %s unknown to the model", quote_names(unknown))
                       else ""), call)
    newdata <- newdata[, vars, drop = FALSE]
  }
  x <- vk_data(newdata, what, call, fit = FALSE, na = na)
  if (ncol(x) != object$p)
    vk_abort(sprintf("'%s' has %d variable(s); the model has %d", what, ncol(x), object$p), call)
  x
}

# 'na.action': what rows of newdata with NA or NaN give (see vk_na_action);
# without newdata, the fitted posteriors and partition, padded with NA at
# the rows the fit left out when its na.action was na.exclude (as
# predict.lm does).
predict.vkmix <- function(object, newdata, na.action = na.fail, ...) {
  call <- sys.call()
  if ((missing(newdata) || is.null(newdata)) && !is.null(object$shards))
    return(list(clust = vk_shard_fitted(object, "partition"), tau = vk_shard_fitted(object, "posterior")))
  if (missing(newdata) || is.null(newdata))
    return(list(clust = fitted(object, "partition"), tau = fitted(object, "posterior")))
  if (inherits(newdata, "vkshards"))
    return(vk_shard_predict_call(object, newdata, isTRUE(list(...)$collect), call))
  x <- vk_point_data(newdata, object, call, na = vk_na_action(na.action, call, fit = FALSE))
  pr <- vk_predict_params(x, object$family, vk_model_params(object), call)
  omit <- attr(x, "vk_na")
  list(clust = vk_na_pad(omit, pr$clust), tau = vk_na_pad(omit, pr$tau))
}

# The posterior probabilities and partition of a fit: those it holds, or
# (for a model of a selection that keeps only its parameters) computed from
# its parameters and the data the selection holds once.
vk_tau <- function(object) {
  if (!is.null(object$tau) || is.null(object$held)) return(object$tau)
  vk_recompute(object)$tau
}
vk_clust <- function(object) {
  if (!is.null(object$clust) || is.null(object$held)) return(object$clust)
  vk_recompute(object)$clust
}
vk_recompute <- function(object) {
  x <- object$held$x
  if (is.null(x)) return(list(tau = NULL, clust = NULL))
  vk_predict_params(x, object$family, vk_model_params(object), NULL)
}

# Posterior probabilities from the exact component densities (see
# vk_logden_exact); the partition takes the largest, a tie going to the
# later component.
vk_predict_params <- function(x, family, par, call) {
  g <- length(par$pro)
  lv <- vk_live(par)
  ld <- tryCatch(vk_logden_exact(x, family, lv$par), vk_fit_error = function(e) {
    e$message <- sub("a component's", "prediction failed: a component's", e$message)
    e$call <- call
    stop(e)
  })
  terms <- sweep(ld, 2L, log(lv$par$pro), "+")
  m <- apply(terms, 1L, max)
  if (any(!is.finite(m)))
    vk_abort(sprintf("prediction failed: observation %d has zero density under every component",
                     which(!is.finite(m))[1L]), call, class = "vk_fit_error", code = 23L)
  post <- exp(terms - m)
  post <- post / rowSums(post)
  n <- nrow(x)
  tau <- matrix(0, n, g, dimnames = list(NULL, paste0("comp", seq_len(g))))
  tau[, lv$live] <- post
  if (any(!is.finite(tau)))
    vk_abort("prediction gave non-finite posterior probabilities", call, class = "vk_fit_error")
  list(clust = lv$live[max.col(post, "last")], tau = tau)
}
