# Answers that can be trusted: fits that do not depend on the units of the
# data, degenerate fits named and never ranked best, data that cannot
# support a model, densities exact for tiny variances and huge dof.

quiet <- function(expr) withCallingHandlers(expr,
  vk_itmax_warning = function(w) invokeRestart("muffleWarning"),
  vk_degenerate_warning = function(w) invokeRestart("muffleWarning"))

# Smallest variance of the live components relative to the data's variances.
min_rel_var <- function(f) {
  v <- apply(f$data, 2L, var)
  min(vapply(which(f$pro > 0), function(k) min(diag(f$sigma[, , k]) / v), 0))
}

test_that("fits of rescaled data are the rescaled fits, for every family and structure", {
  set.seed(3)
  x <- rbind(matrix(rnorm(100), 50) %*% matrix(c(1, .5, 0, 1), 2), matrix(rnorm(100, 4), 50))
  colnames(x) <- c("a", "b")
  n <- nrow(x)
  cases <- expand.grid(family = c("normal", "t", "skew-normal", "skew-t"),
                       structure = eval(formals(vkselect)$structure), stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    fam <- cases$family[i]; st <- cases$structure[i]
    # one common factor for spherical matrices, a factor per column otherwise
    cc <- if (st == "spherical") c(0.01, 0.01) else c(1e-3, 1e2)
    name <- sprintf("%s/%s x (%g, %g)", fam, st, cc[1], cc[2])
    set.seed(1); f0 <- quiet(vkmix(x, 2, family = fam, structure = st, nstart = 1, itmax = 300))
    set.seed(1); f1 <- quiet(vkmix(sweep(x, 2L, cc, "*"), 2, family = fam, structure = st,
                                   nstart = 1, itmax = 300))
    rel <- function(a, b) max(abs(a - b)) / max(abs(b), 1e-300)
    expect_identical(f1$clust, f0$clust, label = name)
    expect_lt(rel(f1$mu, f0$mu * cc), 1e-8, label = name)
    expect_lt(rel(f1$sigma, sweep(sweep(f0$sigma, 1L, cc, "*"), 2L, cc, "*")), 1e-8, label = name)
    if (!is.null(f0$delta)) expect_lt(rel(f1$delta, f0$delta * cc), 1e-8, label = name)
    if (!is.null(f0$dof)) expect_lt(rel(f1$dof, f0$dof), 1e-8, label = name)
    jac <- n * sum(log(cc))
    expect_equal(f1$loglik, f0$loglik - jac, tolerance = 1e-10, label = name)
    expect_equal(c(f1$aic, f1$bic, f1$icl), c(f0$aic, f0$bic, f0$icl) + 2 * jac,
                 tolerance = 1e-10, label = name)
    expect_equal(f1$lktrace, f0$lktrace - jac, tolerance = 1e-10, label = name)
    # the log-likelihood is that of the returned parameters, in the data's
    # units (to the last M-step, one step after the reported E-step)
    expect_equal(sum(dvkmix(f1$data, f1, log = TRUE)), f1$loglik,
                 tolerance = 1e-3, label = name)
  }
  # iris in centimetres and in metres: the same partition (the issue's case)
  set.seed(2); a <- vkmix(iris[, 1:4], 3)
  set.seed(2); b <- vkmix(iris[, 1:4] * 0.01, 3)
  expect_identical(b$clust, a$clust)
  expect_equal(b$loglik, a$loglik - 150 * 4 * log(0.01), tolerance = 1e-10)
})

test_that("labelled fits and fits with a null component do not depend on the units", {
  cc <- c(1e-3, 1e2)
  x <- as.matrix(faithful)
  xs <- sweep(x, 2L, cc, "*")
  jac <- nrow(x) * sum(log(cc))
  lab <- ifelse(faithful$eruptions > 3, "long", "short")
  a <- vkclassify(x, lab, family = "t")
  b <- vkclassify(xs, lab, family = "t")
  expect_equal(b$loglik, a$loglik - jac, tolerance = 1e-10)
  expect_equal(b$mu, a$mu * cc, tolerance = 1e-8)
  expect_identical(b$clust, a$clust)
  n1 <- vknull(x, c(3.5, 70), diag(c(1, 150)), nstart = 2)
  n2 <- vknull(xs, c(3.5, 70) * cc, diag(c(1, 150) * cc^2), nstart = 2)
  expect_equal(n2$loglik, n1$loglik - jac, tolerance = 1e-10)
  expect_equal(n2$sigma, sweep(sweep(n1$sigma, 1L, cc, "*"), 2L, cc, "*"), tolerance = 1e-8)
  expect_identical(n2$clust, n1$clust)
  expect_identical(unname(n2$mu[, 1]), c(3.5, 70) * cc)
})

test_that("degenerate fits are named, lose to sound starts and are never ranked best", {
  # 29 setosa with Petal.Width 0.2 as one starting component: it collapses
  x <- iris[, 1:4]
  cl <- ifelse(iris$Species == "setosa" & iris$Petal.Width == 0.2, 1L,
               ifelse(iris$Species == "virginica", 3L, 2L))
  w <- tryCatch(vkmix(x, 3, start = cl), vk_degenerate_warning = function(w) w)
  expect_s3_class(w, "vk_degenerate_warning")
  expect_identical(w$component, 1L)
  expect_match(conditionMessage(w), "Petal.Width.*collapsed")
  f <- quiet(vkmix(x, 3, start = cl))
  expect_identical(f$status, "degenerate")
  expect_identical(f$degenerate$component, 1L)
  expect_output(print(f), "DEGENERATE")

  # 25 identical rows far from two clusters: starts that give them a
  # component of their own reach a higher reported log-likelihood, and lose
  set.seed(4)
  z <- rbind(matrix(rnorm(80), 40), cbind(rnorm(40, 6), rnorm(40)),
             matrix(c(0, 8), 25, 2, byrow = TRUE))
  set.seed(1); fz <- quiet(vkmix(z, 2, nstart = 6))
  expect_gt(fz$start$ndegenerate, 0)
  expect_lt(fz$loglik, max(fz$start$logliks))
  expect_identical(fz$status, "converged")
  expect_gt(min_rel_var(fz), 1e-4)

  # selections: the table keeps degenerate rows, ranked after every sound one
  cases <- list(
    list(name = "iris", x = x, g = 1:3, structure = eval(formals(vkselect)$structure)),
    list(name = "faithful g = 1:9", x = faithful, g = 1:9,
         structure = c("diagonal", "unrestricted")),
    list(name = "identical rows", x = z, g = 1:3, structure = c("diagonal", "unrestricted")))
  for (cs in cases) {
    set.seed(1)
    s <- vkselect(cs$x, g = cs$g, family = "normal", structure = cs$structure, nstart = 2,
                  cores = 2)
    tab <- s$table
    deg <- tab$status == "degenerate"
    expect_false(is.null(s$best), label = cs$name)
    expect_false(identical(s$best$status, "degenerate"), label = cs$name)
    expect_gt(min_rel_var(s$best), 1e-4, label = cs$name)
    expect_true(all(nzchar(tab$reason[deg])), label = cs$name)
    if (any(deg)) expect_gt(min(tab$rank[deg]), max(tab$rank[!deg & tab$status != "failed"]),
                            label = cs$name)
  }
  expect_true(any(deg))
  expect_output(print(s), "degenerate")
})

test_that("data that cannot support a model say so", {
  set.seed(8)
  x <- cbind(a = rnorm(40), b = rnorm(40))
  xc <- cbind(x, c = 2)
  few <- x[rep(1:4, 10), ]
  err <- function(expr) tryCatch({ quiet(expr); NULL }, vk_input_error = function(e) e)
  cases <- list(
    list(name = "vkmix, constant column", f = function() vkmix(xc, 2), msg = "column 'c'.*constant"),
    list(name = "vkmix, constant vector", f = function() vkmix(rep(1, 20), 1), msg = "constant"),
    list(name = "vkselect, constant column", f = function() vkselect(xc, g = 1:2, cores = 1),
         msg = "constant"),
    list(name = "vknull, constant column",
         f = function() vknull(xc, rep(0, 3), diag(3)), msg = "constant"),
    list(name = "vkclassify, constant column",
         f = function() vkclassify(xc, rep(1:2, 20)), msg = "constant"),
    list(name = "vkmix, 4 distinct rows for 2 unrestricted components",
         f = function() vkmix(few, 2), msg = "4 distinct row"),
    list(name = "vkclassify, a class of identical rows",
         f = function() vkclassify(rbind(x, matrix(1, 10, 2)), rep(1:2, c(40, 10))),
         msg = "class '2' has 1 distinct"))
  for (cs in cases) {
    e <- err(cs$f())
    expect_s3_class(e, "vk_input_error")
    if (!is.null(e)) expect_match(conditionMessage(e), cs$msg, label = cs$name)
  }
  # in a selection the model keeps its row, with the reason
  s <- vkselect(few, g = 1:2, family = "normal", structure = "unrestricted", cores = 1)
  expect_match(s$table$reason[s$table$g == 2], "distinct")
  expect_identical(s$best$g, 1L)
})

test_that("densities are exact for tiny variances and huge degrees of freedom", {
  set.seed(12)
  tiny <- rspd(3) * 1e-9
  cases <- list(
    list(name = "issue: diag(1, 1e-5) at the origin", p = 2, sigma = diag(c(1, 1e-5)), s = 1),
    list(name = "correlated, variances 1e-9", p = 3, sigma = tiny, s = sqrt(1e-9)),
    list(name = "one variable, variance 1e-12", p = 1, sigma = matrix(1e-12), s = 1e-6),
    list(name = "mixed scales 1e6 and 1e-6", p = 2,
         sigma = matrix(c(1e12, 0.5, 0.5, 1e-12), 2), s = 1))
  for (cs in cases) {
    p <- cs$p
    for (fam in eval(formals(vkselect)$family)) {
      name <- paste(cs$name, fam)
      mu <- rep(0.1, p) * cs$s
      delta <- seq(-1, 1, length.out = p) * sqrt(diag(cs$sigma))
      par <- vkparams(fam, pro = 1, mu = mu, sigma = cs$sigma,
                      dof = if (fam %in% c("t", "skew-t")) 5.5,
                      delta = if (fam %in% c("skew-normal", "skew-t")) delta)
      pts <- rbind(mu - sqrt(diag(cs$sigma)) * 0.5, mu + sqrt(diag(cs$sigma)) * 0.7)
      ref <- ref_logdens(pts, fam, mu, cs$sigma, 5.5, delta)
      expect_equal(unname(vklogdens(pts, par)[, 1]), ref, tolerance = 1e-9, label = name)
    }
  }
  expect_equal(dvkmix(c(0, 0), vkparams(pro = 1, mu = c(0, 0), sigma = diag(c(1, 1e-5)))),
               1 / (2 * pi * sqrt(1e-5)), tolerance = 1e-12)
  # predict with two tiny components: the posterior of the exact densities
  mu <- cbind(c(0, 0), c(3e-4, 0))
  sg <- array(c(diag(2) * 1e-8, diag(2) * 2e-8), c(2, 2, 2))
  fit <- quiet(vkmix(matrix(rnorm(60), 30), 2, nstart = 1))
  fit$pro[] <- c(0.4, 0.6); fit$mu[] <- mu; fit$sigma[] <- sg
  pts <- rbind(c(1e-4, 0), c(2e-4, 1e-4))
  ld <- sapply(1:2, function(k) ref_logdens(pts, "normal", mu[, k], sg[, , k]))
  post <- exp(sweep(ld, 2L, log(c(0.4, 0.6)), "+"))
  post <- post / rowSums(post)
  expect_gt(min(post), 0.01)
  expect_equal(unname(predict(fit, pts)$tau), post, tolerance = 1e-9)
  # dof = 1e300 (the issue's case) is the normal, and the skew-normal, limit
  nrm <- vklogdens(c(.5, -1), list(family = "normal", pro = 1, mu = c(0, 0), sigma = diag(2)))
  big <- vklogdens(c(.5, -1), list(family = "t", pro = 1, mu = c(0, 0), sigma = diag(2), dof = 1e300))
  expect_equal(big, nrm, tolerance = 1e-14)
  expect_equal(unname(big[1, 1]), -log(2 * pi) - 1.25 / 2, tolerance = 1e-14)
  for (nu in c(1e12, 1e300)) {
    sn <- vklogdens(rbind(c(.5, -1), c(-2, 1)),
                    list(family = "skew-normal", pro = 1, mu = c(0, 1), sigma = diag(2),
                         delta = c(1, -0.5)))
    st <- vklogdens(rbind(c(.5, -1), c(-2, 1)),
                    list(family = "skew-t", pro = 1, mu = c(0, 1), sigma = diag(2),
                         delta = c(1, -0.5), dof = nu))
    expect_equal(st, sn, tolerance = 1e-10, label = paste("skew-t dof", nu))
  }
})
