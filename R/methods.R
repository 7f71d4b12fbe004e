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

vk_family_label <- function(family) {
  switch(family, "normal" = "normal", "t" = "t", "skew-normal" = "skew-normal",
         "skew-t" = "skew-t")
}

print.vkmix <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(sprintf("Velkora %s mixture, %d component%s, %s scale matrices\n",
              vk_family_label(x$family), x$g, if (x$g == 1L) "" else "s", x$structure))
  cat(sprintf("n = %d, p = %d: log-likelihood %s, df %d, AIC %s, BIC %s\n", x$n, x$p,
              format(x$loglik, digits = digits + 3L), x$df,
              format(x$aic, digits = digits + 3L), format(x$bic, digits = digits + 3L)))
  cat(sprintf("%s after %d iterations%s\n", if (x$code == 0L) "Converged" else
              "Stopped at the iteration limit", x$iterations,
              if (isTRUE(x$edge_finished)) " and an ascent at the edge of the family" else ""))
  if (identical(x$status, "degenerate"))
    cat(sprintf("DEGENERATE fit, %s; its log-likelihood and criteria are not those of a proper fit\n",
                x$degenerate$reason))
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
                "degenerate", "floor")]
  s$sizes <- stats::setNames(vk_fit_sizes(object), names(object$pro))
  s$relative_eigen <- vk_relative_eigen(object$pro, object$sigma)
  s$edge <- vk_edge_components(vk_model_params(object), rownames(object$mu))  # edge.R
  # a fit over shards keeps its posteriors on the workers
  s$uncertainty <- if (is.null(object$tau)) NULL else vk_uncertainty(object$tau)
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
              vk_family_label(x$family), x$structure, x$g, if (x$g == 1L) "" else "s"))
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
  if (!is.null(x$floor)) { cat("\n"); vk_print_floor(x) }
  cat("\n\nClustering table:\n")
  print(x$sizes)
  vk_print_uncertainty(x$uncertainty, digits)
  dropped <- which(x$pro <= 0)
  if (length(dropped))
    cat(sprintf("Component(s) %s dropped during the fit (proportion 0)\n",
                paste(dropped, collapse = ", ")))
  cat("\nMixing proportions:\n")
  print(round(x$pro, digits))
  cat("\nLocations:\n")
  print(round(x$mu, digits))
  cat("\nScale matrices:\n")
  for (k in seq_len(x$g)) {
    cat(sprintf("[component %d]\n", k))
    print(signif(x$sigma[, , k, drop = TRUE], digits))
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
    print(round(x$dof, digits))
  }
  if (!is.null(x$delta)) {
    cat("\nSkewness vectors:\n")
    print(round(x$delta, digits))
  }
  invisible(x)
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
  if (type == "posterior") object$tau else object$clust
}

# Reads newdata as the model's variables, checked like the training data.
# When both the model (fitted to named data) and newdata carry variable
# names, columns are matched by name and every name must match; unnamed
# data are taken by position.
vk_newdata <- function(newdata, object, call) {
  vars <- rownames(object$mu)
  have <- if (is.data.frame(newdata)) names(newdata) else colnames(newdata)
  if (!isFALSE(object$named) && !is.null(vars) && !is.null(have)) {
    quote_names <- function(v) paste0("'", v, "'", collapse = ", ")
    dup <- unique(have[duplicated(have)])
    if (length(dup))
      vk_abort(sprintf("'newdata' has the column name(s) %s more than once", quote_names(dup)), call)
    lacking <- setdiff(vars, have)
    unknown <- setdiff(have, vars)
    if (length(lacking) || length(unknown))
      vk_abort(sprintf("the columns of 'newdata' must be the model's variables %s: %s%s%s",
                       quote_names(vars),
                       if (length(lacking)) sprintf("%s missing", quote_names(lacking)) else "",
                       if (length(lacking) && length(unknown)) "; " else "",
                       if (length(unknown)) sprintf("%s unknown to the model", quote_names(unknown))
                       else ""), call)
    newdata <- newdata[, vars, drop = FALSE]
  }
  x <- vk_data(newdata, "newdata", call)
  if (ncol(x) != object$p)
    vk_abort(sprintf("'newdata' has %d variable(s); the model has %d", ncol(x), object$p), call)
  x
}

predict.vkmix <- function(object, newdata, ...) {
  call <- sys.call()
  if ((missing(newdata) || is.null(newdata)) && !is.null(object$shards))
    return(list(clust = vk_shard_fitted(object, "partition"), tau = vk_shard_fitted(object, "posterior")))
  if (missing(newdata) || is.null(newdata))
    return(list(clust = object$clust, tau = object$tau))
  if (inherits(newdata, "vkshards"))
    return(vk_shard_predict_call(object, newdata, isTRUE(list(...)$collect), call))
  x <- vk_point_data(newdata, object, call)
  vk_predict_params(x, object$family, vk_model_params(object), call)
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
