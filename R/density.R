# Mixture densities and component log-densities at given points.

vkparams <- function(family = "normal", pro, mu, sigma, dof = NULL, delta = NULL) {
  call <- match.call()
  family <- vk_family(family, call)
  if (missing(pro) || missing(mu) || missing(sigma))
    vk_abort("'pro', 'mu' and 'sigma' are all needed", call)
  p <- if (is.null(dim(mu))) {
    if (length(pro) == 1L) length(mu) else 1L
  } else nrow(mu)
  par <- vk_check_params(list(pro = pro, mu = mu, sigma = sigma, dof = dof, delta = delta),
                   family, p, call = call)
  g <- length(par$pro)
  named <- !is.null(dim(mu)) && !is.null(rownames(mu))
  vn <- if (named) rownames(mu) else paste0("V", seq_len(p))
  cn <- paste0("comp", seq_len(g))
  out <- list(family = family, g = g, p = p, named = named,
              pro = stats::setNames(par$pro, cn),
              mu = matrix(par$mu, p, g, dimnames = list(vn, cn)),
              sigma = array(par$sigma, c(p, p, g), dimnames = list(vn, vn, cn)),
              dof = if (is.null(par$dof)) NULL else stats::setNames(par$dof, cn),
              delta = if (is.null(par$delta)) NULL else
                matrix(par$delta, p, g, dimnames = list(vn, cn)))
  class(out) <- "vkparams"
  out
}

print.vkparams <- function(x, ...) {
  cat(sprintf("Velkora %s mixture parameters: %d component(s), p = %d\n",
              x$family, x$g, x$p))
  print(unclass(x)[c("pro", "mu", "sigma", "dof", "delta")][!vapply(
    unclass(x)[c("pro", "mu", "sigma", "dof", "delta")], is.null, NA)])
  invisible(x)
}

vk_model <- function(model, call) {
  if (inherits(model, c("vkmix", "vkparams"))) return(model)
  if (is.list(model) && !is.null(model$pro)) {
    fam <- if (is.null(model$family)) "normal" else model$family
    return(do.call(vkparams, c(list(family = fam),
                               model[intersect(names(model), c("pro", "mu", "sigma", "dof", "delta"))])))
  }
  vk_abort("'model' must be a fitted mixture (vkmix) or parameters (vkparams)", call)
}

# Points at which a model is evaluated ('what': the argument's name; 'na':
# the resolved na.action, the rows left out recorded as vk_data does).
vk_point_data <- function(x, model, call, what = "newdata", na = "fail") {
  if (is.null(dim(x)) && !is.data.frame(x) && model$p > 1L && is.numeric(x) &&
      length(x) == model$p)
    x <- matrix(x, nrow = 1L, dimnames = list(NULL, names(x)))
  vk_newdata(x, model, call, what, na)
}

vklogdens <- function(x, model, na.action = na.fail) {
  call <- match.call()
  model <- vk_model(model, call)
  x <- vk_point_data(x, model, call, "x", vk_na_action(na.action, call, fit = FALSE))
  par <- vk_model_params(model)
  lv <- vk_live(par)
  n <- nrow(x)
  out <- matrix(-Inf, n, model$g, dimnames = list(NULL, paste0("comp", seq_len(model$g))))
  if (length(lv$live)) {
    ld <- tryCatch(vk_logden_exact(x, model$family, lv$par),
                   vk_fit_error = function(e) { e$call <- call; stop(e) })
    out[, lv$live] <- ld
  }
  vk_na_pad(attr(x, "vk_na"), out)
}

dvkmix <- function(x, model, log = FALSE, na.action = na.fail) {
  call <- match.call()
  model <- vk_model(model, call)
  if (inherits(x, "vkshards")) return(vk_shard_density_call(x, model, log, call))
  ld <- vk_call_as(vklogdens(x, model, na.action), call)
  lp <- log(model$pro)
  terms <- sweep(ld, 2L, lp, "+")
  m <- apply(terms, 1L, max)
  m[!is.finite(m)] <- 0
  val <- m + log(rowSums(exp(terms - m)))
  if (log) val else exp(val)
}

# 'expr' with the call of its conditions set to 'call' (a function's errors
# said of the user's call rather than of the internal one).
vk_call_as <- function(expr, call)
  withCallingHandlers(expr, vk_error = function(e) { e$call <- call; stop(e) })
