# Classification: components fitted to labelled data, then prediction.

vk_class_labels <- function(labels, n, g, call) {
  if (is.null(labels)) vk_abort("'labels' is missing", call)
  if (is.factor(labels) || is.character(labels)) {
    if (anyNA(labels)) vk_abort("'labels' contains NA", call)
    if (length(labels) != n)
      vk_abort(sprintf("'labels' has %d entries; x has %d observations", length(labels), n), call)
    f <- factor(labels)
    empty <- if (is.factor(labels)) setdiff(levels(labels), levels(f)) else character()
    if (!is.null(g)) {
      g <- vk_count(g, "g", 1, call)
      if (nlevels(f) != g)
        vk_abort(sprintf("'g' = %d contradicts 'labels', which has %d class%s with members%s; leave 'g' out or give g = %d",
                         g, nlevels(f), if (nlevels(f) == 1L) "" else "es",
                         if (length(empty)) sprintf(" (level%s %s without members)",
                                                    if (length(empty) == 1L) "" else "s",
                                                    paste0("'", empty, "'", collapse = ", ")) else "",
                         nlevels(f)), call)
    }
    if (length(empty))
      vk_warn(sprintf("level%s %s of 'labels' ha%s no observations and %s dropped: the classifier has %d classes",
                      if (length(empty) == 1L) "" else "s", paste0("'", empty, "'", collapse = ", "),
                      if (length(empty) == 1L) "s" else "ve",
                      if (length(empty) == 1L) "is" else "are", nlevels(f)),
              call, class = "vk_dropped_level_warning")
    return(list(clust = as.integer(f), classes = levels(f)))
  }
  if (!is.numeric(labels)) vk_abort("'labels' must be a factor, or whole numbers 1..g", call)
  if (is.null(g)) {
    if (anyNA(labels) || !is_whole(labels))
      vk_abort("'labels' must hold whole numbers with no NA", call)
    g <- max(1L, as.integer(max(labels)))
  }
  g <- vk_count(g, "g", 1, call)
  cl <- vk_labels(labels, n, g, "labels", call)
  list(clust = cl, classes = as.character(seq_len(g)))
}

vkclassify <- function(x, labels, family = "normal", structure = "unrestricted",
                       g = NULL, itmax = 1000, tol = 1e-6, threads = NULL,
                       na.action = na.fail) {
  call <- match.call()
  x <- vk_data(x, call = call, na = vk_na_action(na.action, call))
  n <- nrow(x); p <- ncol(x)
  # the labels of the rows left out for missing values go with them
  omit <- attr(x, "vk_na")
  if (!is.null(omit) && !missing(labels) && length(labels) == n + length(omit))
    labels <- labels[-omit]
  family <- vk_family(family, call)
  structure <- vk_structure(structure, call)
  lab <- vk_class_labels(if (missing(labels)) NULL else labels, n, g, call)
  g <- length(lab$classes)
  g <- vk_check_g(g, n, p, structure, call)
  need <- vk_min_members(p, structure)
  cnt <- tabulate(lab$clust, g)
  small <- which(cnt < need)
  if (length(small))
    vk_abort(sprintf("class '%s' has %d labelled observation(s); each class needs at least %d for %s scale matrices",
                     lab$classes[small[1L]], cnt[small[1L]], need, structure), call)
  itmax <- vk_itmax(itmax, call)
  tol <- vk_tol(tol, call)
  threads <- vk_threads_arg(threads, call)
  vk_check_columns(x, call)
  vk_check_class_rows(x, lab$clust, lab$classes, structure, call)
  vk_use_threads(threads)
  # fitted in standard deviation units, mapped back (see vk_fit_units)
  sc <- vk_scaling(x, structure)
  z <- vk_standardise(x, sc)
  r <- vk_native_labelled(z, g, vk_str(structure)$code, vk_fam(family)$code, lab$clust,
                          itmax, tol)
  code <- r$code
  if (code > 1L)
    stop(vk_failure(code, "labelled", vk_shaped_par(r$par, p, g, family), p, call = call))
  if (vk_nonfinite(r, family))
    vk_abort(sprintf("the labelled-data fit ended with a non-finite log-likelihood or parameters (status %d)", code),
             call, class = "vk_fit_error", code = code)
  # The labelled fit's own posterior array holds the label indicators; the
  # fitted object carries the posterior probabilities under the fitted model.
  r$clust <- lab$clust
  fit <- vk_make_fit(z, r, g, family, structure)
  fit$degenerate <- vk_degenerate(z, r, g, family, tol, loglik = FALSE)
  fit <- vk_fit_from_std(fit, sc, x)
  if (!is.null(fit$degenerate)) fit$status <- "degenerate"
  pr <- vk_predict_params(x, family, vk_model_params(fit), call)
  fit$tau <- pr$tau
  fit$clust <- pr$clust
  crit <- vk_criteria(fit$loglik, fit$df, n, vk_assigned_logpost(pr$tau, pr$clust))
  fit$aic <- crit[["aic"]]
  fit$bic <- crit[["bic"]]
  fit$icl <- crit[["icl"]]
  fit$classes <- lab$classes
  fit$labels <- factor(lab$classes[lab$clust], levels = lab$classes)
  fit$confusion <- vk_table(fit$labels, factor(lab$classes[pr$clust], levels = lab$classes))
  fit$na.action <- omit
  class(fit) <- c("vkclassify", "vkmix")
  vk_fit_done(fit, itmax, call)
}

# Known against predicted classes.  The table need not be square (the known
# labels may hold classes the model lacks), so the error rate counts the
# observations whose predicted class is not their known one, by name.
vk_table <- function(known, predicted) {
  tab <- table(known = known, predicted = predicted)
  attr(tab, "error.rate") <- mean(as.character(known) != as.character(predicted))
  tab
}

predict.vkclassify <- function(object, newdata, ...) {
  r <- NextMethod()
  r$class <- factor(object$classes[r$clust], levels = object$classes)
  r
}

vkconfusion <- function(object, newdata, labels) {
  call <- match.call()
  if (!inherits(object, "vkmix"))
    vk_abort("'object' must be a fitted model from vkclassify() or vkmix()", call)
  if (missing(newdata)) {
    if (!missing(labels)) vk_abort("'labels' needs 'newdata'", call)
    if (!is.null(object$confusion)) return(object$confusion)
    vk_abort("'newdata' and 'labels' are needed for a model fitted without labels", call)
  }
  if (missing(labels)) vk_abort("'labels' (the known classes of newdata) is missing", call)
  x <- vk_newdata(newdata, object, call)
  if (length(labels) != nrow(x))
    vk_abort(sprintf("'labels' has %d entries; newdata has %d observations", length(labels),
                     nrow(x)), call)
  if (anyNA(labels)) vk_abort("'labels' contains NA", call)
  pr <- vk_predict_params(x, object$family, vk_model_params(object), call)
  classes <- if (is.null(object$classes)) as.character(seq_len(object$g)) else object$classes
  known <- if (is.factor(labels) || is.character(labels)) factor(labels) else
    factor(labels, levels = sort(unique(c(labels, seq_len(object$g)))))
  predicted <- factor(classes[pr$clust], levels = classes)
  if (all(levels(known) %in% classes)) known <- factor(as.character(known), levels = classes)
  vk_table(known, predicted)
}

print.vkclassify <- function(x, ...) {
  cat(sprintf("Velkora %s classifier, %d classes (%s), %s scale matrices\n",
              x$family, x$g, paste(x$classes, collapse = ", "), x$structure))
  cat(sprintf("Fitted to n = %d labelled observations, p = %d: log-likelihood %s\n",
              x$n, x$p, format(x$loglik, digits = 8L)))
  cat("\nTraining data, known against predicted class:\n")
  tab <- x$confusion
  attr(tab, "error.rate") <- NULL
  print(tab)
  cat(sprintf("Training error rate: %.4g\n", attr(x$confusion, "error.rate")))
  invisible(x)
}
