# Discriminant analysis with a mixture per class: each class's model (number
# of components, family, structure) chosen by an information criterion,
# classification by the class posterior probabilities, cross-validated error.

vkda <- function(x, labels, g = 1:3, family = "normal",
                 structure = c("common", "common-diagonal", "unrestricted", "diagonal",
                               "spherical"),
                 criterion = c("BIC", "AIC", "ICL"), prior = NULL, cv = 0L,
                 nstart = 5, itmax = 1000, tol = 1e-6,
                 cores = getOption("mc.cores", 2L), cl = NULL, na.action = na.fail) {
  call <- match.call()
  x <- vk_data(x, call = call, na = vk_na_action(na.action, call))
  n <- nrow(x)
  # the labels of the rows left out for missing values go with them
  omit <- attr(x, "vk_na")
  if (!is.null(omit) && !missing(labels) && length(labels) == n + length(omit))
    labels <- labels[-omit]
  criterion <- match.arg(criterion)
  lab <- vk_class_labels(if (missing(labels)) NULL else labels, n, NULL, call)
  nclass <- length(lab$classes)
  cnt <- tabulate(lab$clust, nclass)
  if (nclass < 2L) vk_abort("'labels' must have at least two classes", call)
  if (any(cnt == 0L))
    vk_abort(sprintf("class '%s' has no observations", lab$classes[which(cnt == 0L)[1L]]), call)
  prior <- vk_da_prior(prior, lab$classes, cnt / n, call)
  if (length(cv) != 1L || !is_whole(cv) || cv < 0 || cv == 1 || cv > n)
    vk_abort(sprintf("'cv' must be 0 (no cross-validation) or a number of folds between 2 and n = %d", n),
             call)
  cv <- as.integer(cv)
  if (cv > 0L && any(cnt < cv))
    vk_abort(sprintf("class '%s' has %d observation(s), fewer than the cv = %d folds",
                     lab$classes[which(cnt < cv)[1L]], min(cnt), cv), call)
  args <- list(g = g, family = family, structure = structure, criterion = criterion,
               nstart = nstart, itmax = itmax, tol = tol, cores = cores, cl = cl)
  # Arguments of the class selections are checked once, here.
  vk_da_check(args, call)
  # Folds are drawn before any fit, class by class (each class spread over
  # every fold), so set.seed() fixes the whole run.
  folds <- if (cv > 0L) vk_da_folds(lab$clust, nclass, cv) else NULL
  fit <- vk_da_fit(x, lab$clust, lab$classes, args, call)
  fit$prior <- prior
  pr <- vk_da_predict(fit, x)
  out <- c(fit, list(call = call, classes = lab$classes, n = n, p = ncol(x),
                     criterion = criterion, counts = stats::setNames(cnt, lab$classes),
                     labels = factor(lab$classes[lab$clust], levels = lab$classes),
                     fitted = pr$class, posterior = pr$posterior,
                     confusion = vk_table(factor(lab$classes[lab$clust], levels = lab$classes),
                                          pr$class), na.action = omit))
  if (cv > 0L)
    out$cv <- vk_interruptible(vk_da_cv(x, lab, folds, cv, args, prior, call),
                               "the cross-validation")
  class(out) <- "vkda"
  out
}

vk_da_prior <- function(prior, classes, freq, call) {
  if (is.null(prior)) return(stats::setNames(freq, classes))
  if (!is.numeric(prior) || length(prior) != length(classes) || any(!is.finite(prior)) ||
      any(prior <= 0) || abs(sum(prior) - 1) > 1e-6)
    vk_abort(sprintf("'prior' must hold %d positive class probabilities summing to 1",
                     length(classes)), call)
  if (!is.null(names(prior))) {
    if (!setequal(names(prior), classes))
      vk_abort("the names of 'prior' must be the classes of 'labels'", call)
    prior <- prior[classes]
  }
  stats::setNames(as.double(prior), classes)
}

vk_da_check <- function(args, call) {
  vk_families_arg(args$family, call)
  vk_structures_arg(args$structure, call)
  if (!is.numeric(args$g) || length(args$g) < 1L || !is_whole(args$g) || any(args$g < 1))
    vk_abort("'g' must be a vector of whole numbers of at least 1", call)
  vk_count(args$nstart, "nstart", 1, call)
  vk_itmax(args$itmax, call)
  vk_tol(args$tol, call)
  vk_count(args$cores, "cores", 1, call)
  if (!is.null(args$cl) && !inherits(args$cl, "cluster"))
    vk_abort("'cl' must be a cluster made with parallel::makeCluster", call)
  invisible(TRUE)
}

vk_da_folds <- function(clust, nclass, K) {
  folds <- integer(length(clust))
  for (c in seq_len(nclass)) {
    idx <- which(clust == c)
    folds[idx] <- sample(rep_len(seq_len(K), length(idx)))
  }
  folds
}

# One mixture per class, each the best of a selection over the grid:
# list(models, tables).
vk_da_fit <- function(x, clust, classes, args, call) {
  models <- vector("list", length(classes))
  tables <- vector("list", length(classes))
  names(models) <- names(tables) <- classes
  for (c in seq_along(classes)) {
    xc <- x[clust == c, , drop = FALSE]
    # what the class's data cannot support is said of the class
    sel <- tryCatch(withCallingHandlers(
      do.call(vkselect, c(list(x = xc), args, list(progress = FALSE))),
      vk_select_warning = function(w) invokeRestart("muffleWarning")),
      vk_error = function(e) {
        e$message <- sprintf("class '%s' (%d observations): %s", classes[c], nrow(xc),
                             conditionMessage(e))
        e$call <- call
        stop(e)
      })
    if (is.null(sel$best)) {
      reason <- sel$table$reason[nzchar(sel$table$reason)][1L]
      vk_abort(sprintf("no model could be fitted to class '%s' (%d observations): %s",
                       classes[c], nrow(xc), reason), call, class = "vk_fit_error")
    }
    best <- sel$best
    best$data <- NULL
    models[[c]] <- best
    tables[[c]] <- sel$table
  }
  list(models = models, tables = tables)
}

# Class posterior probabilities: prior times the class mixture density,
# normalised on the log scale.
vk_da_predict <- function(object, x, call = NULL) {
  lp <- vapply(seq_along(object$models), function(c)
    log(object$prior[[c]]) + dvkmix(x, object$models[[c]], log = TRUE), numeric(nrow(x)))
  lp <- matrix(lp, nrow(x), length(object$models))
  m <- apply(lp, 1L, max)
  none <- !is.finite(m)
  post <- exp(lp - ifelse(none, 0, m))
  post <- post / rowSums(post)
  post[none, ] <- NA_real_
  classes <- names(object$models)
  dimnames(post) <- list(NULL, classes)
  cls <- rep(NA_integer_, nrow(x))
  cls[!none] <- max.col(post[!none, , drop = FALSE], "first")
  if (any(none))
    vk_warn(sprintf("%d observation(s) have zero density under every class; their class is NA",
                    sum(none)), call, class = "vk_da_warning")
  list(class = factor(classes[cls], levels = classes), posterior = post)
}

# K-fold cross-validation: each fold's observations classified by class
# models selected and fitted without them.
vk_da_cv <- function(x, lab, folds, K, args, prior, call) {
  pred <- factor(rep(NA_character_, nrow(x)), levels = lab$classes)
  err <- numeric(K)
  for (k in seq_len(K)) {
    test <- folds == k
    fit <- vk_da_fit(x[!test, , drop = FALSE], lab$clust[!test], lab$classes, args, call)
    fit$prior <- prior
    pk <- vk_da_predict(fit, x[test, , drop = FALSE], call)$class
    pred[test] <- pk
    err[k] <- mean(is.na(pk) | as.integer(pk) != lab$clust[test])
  }
  known <- factor(lab$classes[lab$clust], levels = lab$classes)
  list(K = K, folds = folds, class = pred,
       error = mean(is.na(pred) | as.integer(pred) != lab$clust),
       se = stats::sd(err) / sqrt(K), fold.error = err, confusion = vk_table(known, pred))
}

# Without newdata, the training data's classes and posteriors, padded with
# NA at the rows left out when the fit's na.action was na.exclude.
predict.vkda <- function(object, newdata, na.action = na.fail, ...) {
  call <- sys.call()
  if (missing(newdata) || is.null(newdata))
    return(list(class = vk_na_pad(object$na.action, object$fitted),
                posterior = vk_na_pad(object$na.action, object$posterior)))
  m <- object$models[[1L]]
  x <- vk_point_data(newdata, m, call, na = vk_na_action(na.action, call, fit = FALSE))
  pr <- vk_da_predict(object, x, call)
  omit <- attr(x, "vk_na")
  list(class = vk_na_pad(omit, pr$class), posterior = vk_na_pad(omit, pr$posterior))
}

vk_da_models <- function(object) {
  data.frame(class = object$classes, n = as.integer(object$counts),
             prior = unname(object$prior),
             family = vapply(object$models, `[[`, "", "family"),
             structure = vapply(object$models, `[[`, "", "structure"),
             g = vapply(object$models, `[[`, 0L, "g"),
             loglik = vapply(object$models, `[[`, 0, "loglik"),
             BIC = vapply(object$models, `[[`, 0, "bic"),
             row.names = NULL, stringsAsFactors = FALSE)
}

print.vkda <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(sprintf("Velkora discriminant analysis: %d classes, a mixture per class chosen by %s\n",
              length(x$classes), x$criterion))
  cat(sprintf("n = %d training observations, p = %d variables\n\n", x$n, x$p))
  print(vk_da_models(x), digits = digits + 2L, row.names = FALSE)
  cat("\nTraining data, known against predicted class:\n")
  tab <- x$confusion
  attr(tab, "error.rate") <- NULL
  print(tab)
  cat(sprintf("Training error rate: %.4g\n", attr(x$confusion, "error.rate")))
  if (!is.null(x$cv))
    cat(sprintf("%d-fold cross-validated error rate: %.4g (standard error %.2g)\n",
                x$cv$K, x$cv$error, x$cv$se))
  invisible(x)
}

as.data.frame.vkda <- function(x, row.names = NULL, optional = FALSE, ...) {
  out <- vk_da_models(x)
  if (!is.null(row.names)) rownames(out) <- row.names
  out
}
