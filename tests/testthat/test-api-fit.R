# vkmix and its methods: recovery of simulated parameters, every family and
# structure, starts, reproducibility, status conditions, densities.

quiet_fit <- function(...) withCallingHandlers(vkmix(...),
  vk_itmax_warning = function(w) invokeRestart("muffleWarning"))

two_groups <- function(n = 300, seed = 11) {
  set.seed(seed)
  mu <- cbind(c(0, 0), c(4, 3))
  sigma <- array(c(1, 0.3, 0.3, 1, 0.6, -0.2, -0.2, 0.8), c(2, 2, 2))
  d <- rmixnorm(n, c(0.4, 0.6), mu, sigma)
  list(x = d$x, labels = d$labels, mu = mu, sigma = sigma, pro = c(0.4, 0.6))
}

test_that("a normal fit recovers the simulated mixture and reports consistent criteria", {
  d <- two_groups()
  set.seed(1)
  fit <- vkmix(d$x, 2, nstart = 3)
  expect_s3_class(fit, "vkmix")
  expect_identical(fit$status, "converged")
  o <- order(fit$mu[1, ])
  expect_lt(max(abs(fit$mu[, o] - d$mu)), 0.3)
  expect_lt(max(abs(fit$sigma[, , o] - d$sigma)), 0.35)
  expect_lt(max(abs(fit$pro[o] - d$pro)), 0.07)
  expect_gt(mean(o[fit$clust] == d$labels), 0.95)
  n <- nrow(d$x)
  expect_identical(fit$df, 11L)
  expect_equal(fit$aic, -2 * fit$loglik + 2 * 11)
  expect_equal(fit$bic, log(n) * 11 - 2 * fit$loglik)
  ll <- logLik(fit)
  expect_identical(attr(ll, "df"), 11L)
  expect_identical(attr(ll, "nobs"), n)
  expect_equal(AIC(fit), fit$aic)
  expect_equal(BIC(fit), fit$bic)
  expect_identical(nobs(fit), n)
  expect_identical(fit$iterations, length(fit$lktrace))
  expect_true(all(diff(fit$lktrace) >= -1e-8 * abs(fit$loglik)))
  expect_equal(rowSums(fit$tau), rep(1, n))
  expect_identical(fitted(fit, "partition"), fit$clust)
  expect_identical(fitted(fit), fit$tau)
  expect_gte(fit$start$nbest, 1L)
  expect_identical(fit$start$nstarts, 3L)
  # the ICL adds the entropy of the partition to the BIC
  expect_gte(fit$icl, fit$bic)
  # the mixture log-likelihood of the data under the fitted parameters
  expect_equal(sum(dvkmix(d$x, fit, log = TRUE)), fit$loglik, tolerance = 1e-6)
  cf <- coef(fit)
  expect_named(cf, c("pro", "mu", "sigma"))
  expect_output(print(fit), "normal mixture, 2 components")
  expect_output(print(summary(fit)), "Clustering table")
})

test_that("every family and structure fits, with the structure imposed", {
  d <- two_groups(n = 160, seed = 3)
  fams <- c("normal", "t", "skew-normal", "skew-t")
  strs <- c("common", "common-diagonal", "unrestricted", "diagonal", "spherical")
  for (fam in fams) for (s in strs) {
    nm <- paste(fam, s)
    set.seed(2)
    fit <- quiet_fit(d$x, 2, family = fam, structure = s, nstart = 1, itmax = 300)
    expect_true(is.finite(fit$loglik), info = nm)
    # (g = 2, p = 2) the proportion, locations, scale matrices, and the
    # family's degrees of freedom and skewness vectors
    scale <- c(common = 3L, "common-diagonal" = 2L, unrestricted = 6L, diagonal = 4L,
               spherical = 2L)[[s]]
    extra <- c(normal = 0L, t = 2L, "skew-normal" = 4L, "skew-t" = 6L)[[fam]]
    expect_identical(fit$df, 1L + 4L + scale + extra, info = nm)
    expect_identical(is.null(fit$dof), !fam %in% c("t", "skew-t"), info = nm)
    expect_identical(is.null(fit$delta), !fam %in% c("skew-normal", "skew-t"), info = nm)
    expect_true(all(fit$clust %in% 1:2), info = nm)
    s1 <- fit$sigma[, , 1]; s2 <- fit$sigma[, , 2]
    if (s %in% c("common", "common-diagonal")) expect_identical(s1, s2, label = nm)
    if (s %in% c("common-diagonal", "diagonal", "spherical"))
      expect_identical(c(s1[1, 2], s2[2, 1]), c(0, 0), label = nm)
    if (s == "spherical") expect_identical(s2[1, 1], s2[2, 2], label = nm)
    if (s == "unrestricted") expect_false(isTRUE(all.equal(s1, s2)), label = nm)
  }
})

test_that("set.seed makes k-means and random starts reproducible", {
  d <- two_groups(n = 120, seed = 5)
  for (st in c("kmeans", "random")) {
    set.seed(42); f1 <- quiet_fit(d$x, 3, start = st, nstart = 2, itmax = 100)
    set.seed(42); f2 <- quiet_fit(d$x, 3, start = st, nstart = 2, itmax = 100)
    expect_identical(f1$loglik, f2$loglik, label = st)
    expect_identical(f1$mu, f2$mu, label = st)
  }
})

test_that("hierarchical, partition and parameter starts work", {
  d <- two_groups(n = 200, seed = 8)
  fh <- vkmix(d$x, 2, start = "hclust")
  expect_identical(fh$start$type, "hclust")
  expect_identical(fh$start$nstarts, 1L)
  # on a subsample when the data are large, the others joining the nearest mean
  sub <- velkora:::vk_hclust_partition(d$x, 2L, nmax = 60L)
  agree <- mean(sub == d$labels)
  expect_gt(max(agree, 1 - agree), 0.9)
  fp <- vkmix(d$x, 2, start = d$labels)
  expect_identical(fp$start$type, "partition")
  expect_equal(fp$loglik, fh$loglik, tolerance = 1e-6)
  # a start from fitted parameters stays at the same optimum
  fq <- vkmix(d$x, start = coef(fp))
  expect_identical(fq$g, 2L)
  expect_equal(fq$loglik, fp$loglik, tolerance = 1e-6)
  # a data frame and its matrix give the same fit
  df <- as.data.frame(d$x)
  expect_equal(vkmix(df, 2, start = d$labels)$loglik, fp$loglik)
  # a vector is one variable
  f1 <- vkmix(d$x[, 1], 2, start = d$labels)
  expect_identical(f1$p, 1L)
})

test_that("the iteration limit gives a warning and a usable fit", {
  d <- two_groups(n = 100, seed = 9)
  expect_warning(fit <- vkmix(d$x, 2, start = d$labels, itmax = 5),
                 class = "vk_itmax_warning")
  expect_identical(fit$status, "iteration limit")
  expect_identical(fit$code, 1L)
  expect_identical(fit$iterations, 5L)
  expect_true(is.finite(fit$bic))
})

test_that("a fit that breaks down is an error naming the failure", {
  set.seed(4)
  x <- matrix(rnorm(60), 30)
  err <- tryCatch(with_native_status(13L, vkmix(x, 2, nstart = 2)), error = function(e) e)
  expect_s3_class(err, "vk_fit_error")
  expect_match(conditionMessage(err), "status|non-finite")
  expect_match(conditionMessage(err), "all 2 starts failed.*rescale them.*status 13")
})

test_that("status codes become messages naming the step", {
  # the error of a fit whose native runs report the status
  d <- two_groups(n = 100, seed = 9)
  txt <- function(code) conditionMessage(tryCatch(
    with_native_status(code, vkmix(d$x, 2, start = d$labels)), error = function(e) e))
  expect_match(txt(12L), "EM iteration failed in the E-step.*density.*status 12")
  expect_match(txt(13L), "posterior probabilities.*status 13")
  expect_match(txt(2L), "start-up")
  expect_match(txt(99L), "scratch memory")
  # (no user function reports the prediction routines' statuses)
  expect_match(velkora:::vk_status_text(22L, "predict"), "prediction failed")
  # the component whose matrix is not positive definite is named
  cond <- tryCatch(with_native_status(12L, {
    assignInNamespace("vk_native_fit", local({
      f <- get("vk_native_fit", asNamespace("velkora"))
      function(...) { o <- f(...); o$par$sigma[5:8] <- c(1, 2, 2, 1); o }
    }), "velkora")
    vkmix(d$x, 2, start = d$labels)
  }), error = function(e) e)
  expect_s3_class(cond, "vk_fit_error")
  expect_identical(cond$component, 2L)
  expect_match(conditionMessage(cond), "component 2")
})

test_that("skew fits are not trapped at zero skewness", {
  # mildly skewed data whose sample-skewness start is exactly zero: the fits
  # run in standard deviation units, so the sample skewness of every
  # variable must lie in the start's dead zone (at most 0.1)
  set.seed(21)
  n <- 2000
  w <- abs(rnorm(n))
  x <- cbind(0.05 * (0.6 * w + rnorm(n)), 0.1 * rnorm(n))
  fn <- vkmix(x, 1, family = "normal")
  fs <- quiet_fit(x, 1, family = "skew-normal", itmax = 2000)
  # the normal fit with a small skewness, the sample-skewness start, the
  # partition of the normal fit (the same partition, run once), the residual
  # start
  expect_identical(fs$start$nstarts, 4L)
  # the sample-skewness start stays at the normal fit; the residual start does not
  expect_equal(fs$start$logliks[2], fn$loglik, tolerance = 1e-6)
  expect_identical(fs$start$kind, "residual skewness")
  expect_gt(abs(fs$delta[1, 1]), 0.01)
  expect_gt(fs$loglik, fn$loglik + 1)
  ft <- quiet_fit(x, 1, family = "skew-t", itmax = 2000)
  expect_gt(abs(ft$delta[1, 1]), 0.01)
  expect_gt(ft$loglik, fn$loglik + 1)
})

test_that("predict gives the partition and posteriors of new observations", {
  d <- two_groups(n = 200, seed = 12)
  fit <- vkmix(d$x, 2, start = d$labels)
  pr <- predict(fit, d$x)
  expect_equal(pr$tau, fit$tau, tolerance = 1e-4, ignore_attr = TRUE)
  expect_identical(mean(pr$clust == fit$clust) > 0.99, TRUE)
  own <- predict(fit)
  expect_identical(own$clust, fit$clust)
  nd <- data.frame(V2 = c(0, 3), V1 = c(0, 4))
  p2 <- predict(fit, nd)
  expect_identical(p2$clust, predict(fit, cbind(c(0, 4), c(0, 3)))$clust)
  expect_identical(predict(fit, c(4, 3))$clust, p2$clust[2])
  expect_error(predict(fit, cbind(1, 2, 3)), class = "vk_input_error")
  for (fam in c("t", "skew-normal", "skew-t")) {
    set.seed(3)
    f <- quiet_fit(d$x, 2, family = fam, start = d$labels, itmax = 200)
    pf <- predict(f, d$x[1:20, ])
    expect_equal(rowSums(pf$tau), rep(1, 20), label = fam)
    expect_identical(pf$clust, max.col(pf$tau, "last"), label = fam)
  }
})

test_that("component log-densities and mixture densities match their closed forms", {
  set.seed(31)
  cases <- list(list(name = "normal p3", family = "normal", p = 3L),
                list(name = "t p2", family = "t", p = 2L),
                list(name = "skew-normal p2", family = "skew-normal", p = 2L),
                list(name = "skew-t p3", family = "skew-t", p = 3L))
  for (c in cases) {
    g <- 2L; p <- c$p
    mu <- matrix(rnorm(p * g), p, g)
    sigma <- array(c(rspd(p), rspd(p, 2)), c(p, p, g))
    dof <- c(3.5, 9)
    delta <- matrix(runif(p * g, -1, 1), p, g)
    par <- vkparams(c$family, pro = c(0.3, 0.7), mu = mu, sigma = sigma,
                    dof = if (c$family %in% c("t", "skew-t")) dof,
                    delta = if (c$family %in% c("skew-normal", "skew-t")) delta)
    x <- matrix(rnorm(25 * p), 25, p)
    ld <- vklogdens(x, par)
    ref <- sapply(1:g, function(k) ref_logdens(x, c$family, mu[, k], sigma[, , k], dof[k],
                                              delta[, k]))
    expect_equal(unname(ld), ref, tolerance = 1e-9, label = c$name)
    mix <- log(0.3 * exp(ref[, 1]) + 0.7 * exp(ref[, 2]))
    expect_equal(dvkmix(x, par, log = TRUE), mix, tolerance = 1e-9, label = c$name)
    expect_equal(dvkmix(x, par), exp(mix), tolerance = 1e-9, label = c$name)
  }
  # one point given as a vector; a plain list of parameters
  one <- vklogdens(c(0, 0), list(family = "normal", pro = 1, mu = c(0, 0), sigma = diag(2)))
  expect_equal(unname(one[1, 1]), -log(2 * pi))
})

test_that("plots draw for one, two and more variables", {
  d <- two_groups(n = 120, seed = 14)
  f2 <- vkmix(d$x, 2, start = d$labels)
  f1 <- vkmix(d$x[, 1], 2, start = d$labels)
  f3 <- vkmix(cbind(d$x, d$x[, 1] + rnorm(120)), 2, start = d$labels)
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file)
  expect_silent(plot(f2))
  expect_silent(plot(f1, what = "classification"))
  expect_silent(plot(f3, what = "classification"))
  expect_silent(plot(f2, what = "loglik"))
  grDevices::dev.off()
  expect_gt(file.size(file), 1000)
  unlink(file)
})
