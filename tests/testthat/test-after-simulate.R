# simulate(): draws follow the density the library evaluates, for every
# family; seeds behave as stats::simulate's; fits recover the parameters.

sim_cases <- function() {
  list(
    list(name = "normal", family = "normal", dof = NULL, delta = NULL),
    list(name = "t", family = "t", dof = c(3, 8), delta = NULL),
    list(name = "skew-normal", family = "skew-normal", dof = NULL, delta = c(2, -1.5)),
    list(name = "skew-t", family = "skew-t", dof = c(4, 10), delta = c(-2, 1)))
}

# Distribution function of a one-variable mixture, integrating the density
# the library evaluates on a fine grid (trapezoids).
mixture_cdf <- function(model, lo, hi, m = 20001L) {
  grid <- seq(lo, hi, length.out = m)
  d <- dvkmix(matrix(grid), model)
  cum <- c(0, cumsum((d[-1] + d[-m]) / 2 * diff(grid)))
  stats::approxfun(grid, cum, yleft = 0, yright = cum[m])
}

test_that("one-variable draws of every family follow the library's density", {
  for (cs in sim_cases()) {
    model <- vkparams(cs$family, pro = c(0.35, 0.65), mu = matrix(c(-1, 3), 1),
                      sigma = array(c(0.8, 1.5), c(1, 1, 2)), dof = cs$dof,
                      delta = if (is.null(cs$delta)) NULL else matrix(cs$delta, 1))
    d <- simulate(model, n = 4000, seed = 11)
    cdf <- mixture_cdf(model, -60, 60)
    # the grid holds (almost) all the mass
    expect_gt(cdf(60), 0.995, label = cs$name)
    ks <- suppressWarnings(stats::ks.test(d$V1, function(q) cdf(q) / cdf(60)))
    expect_gt(ks$p.value, 0.01, label = cs$name)
    expect_equal(mean(d$component == 1), 0.35, tolerance = 0.05, label = cs$name)
  }
})

test_that("two-variable draws have the closed-form mean and covariance of their family", {
  sigma <- matrix(c(1, 0.4, 0.4, 2), 2)
  mu <- c(1, -2)
  delta <- c(1.5, -1)
  nu <- 7
  b <- sqrt(nu / pi) * exp(lgamma((nu - 1) / 2) - lgamma(nu / 2))
  v <- nu / (nu - 2)
  expected <- list(
    normal = list(mean = mu, cov = sigma),
    t = list(mean = mu, cov = v * sigma),
    "skew-normal" = list(mean = mu + sqrt(2 / pi) * delta,
                         cov = sigma + (1 - 2 / pi) * tcrossprod(delta)),
    "skew-t" = list(mean = mu + b * delta,
                    cov = v * (sigma + tcrossprod(delta)) - b^2 * tcrossprod(delta)))
  for (fam in names(expected)) {
    model <- vkparams(fam, pro = 1, mu = matrix(mu), sigma = sigma,
                      dof = if (fam %in% c("t", "skew-t")) nu,
                      delta = if (fam %in% c("skew-normal", "skew-t")) matrix(delta))
    d <- simulate(model, n = 40000, seed = 5)
    x <- as.matrix(d[, c("V1", "V2")])
    ex <- expected[[fam]]
    expect_lt(max(abs(colMeans(x) - ex$mean)), 0.04, label = fam)
    expect_lt(max(abs(stats::cov(x) - ex$cov) / sqrt(diag(ex$cov) %o% diag(ex$cov))), 0.06,
              label = fam)
    expect_identical(unique(d$component), 1L, label = fam)
  }
})

test_that("seeds behave as for stats::simulate and nsim stacks the data sets", {
  set.seed(1)
  fit <- vkmix(faithful, 2, nstart = 1)
  set.seed(99)
  before <- .Random.seed
  s1 <- simulate(fit, nsim = 3, seed = 42)
  # a given seed leaves the caller's stream where it was
  expect_identical(.Random.seed, before)
  expect_identical(simulate(fit, nsim = 3, seed = 42), s1)
  expect_identical(as.integer(attr(s1, "seed")), 42L)
  expect_named(s1, c("eruptions", "waiting", "component", "sim"))
  expect_identical(nrow(s1), 3L * 272L)
  expect_identical(s1$sim, rep(1:3, each = 272L))
  expect_true(all(s1$component %in% 1:2))
  # without a seed the stream moves and its state before is the attribute
  s2 <- simulate(fit, n = 10)
  expect_identical(attr(s2, "seed"), before)
  expect_false(identical(.Random.seed, before))
  assign(".Random.seed", before, envir = globalenv())
  expect_identical(simulate(fit, n = 10)[1:3], s2[1:3])
  # the first data set of several is the data set of one
  expect_identical(simulate(fit, nsim = 1, seed = 42)[, 1:3], s1[s1$sim == 1, 1:3])
})

test_that("simulate checks its arguments", {
  set.seed(1)
  fit <- vkmix(faithful, 2, nstart = 1)
  model <- vkparams("normal", pro = 1, mu = 0, sigma = 1)
  cases <- list(
    list(name = "nsim 0", expr = quote(simulate(fit, nsim = 0))),
    list(name = "nsim fractional", expr = quote(simulate(fit, nsim = 1.5))),
    list(name = "seed not a number", expr = quote(simulate(fit, seed = "a"))),
    list(name = "n 0", expr = quote(simulate(fit, n = 0))),
    list(name = "parameters without n", expr = quote(simulate(model))))
  for (cs in cases)
    expect_error(eval(cs$expr), class = "vk_input_error", label = cs$name)
})

test_that("fits of simulated data recover the parameters of every family", {
  mu <- cbind(c(0, 0), c(6, 3))
  sigma <- array(c(1, 0.3, 0.3, 1, 1.5, -0.4, -0.4, 0.8), c(2, 2, 2))
  # location and skewness trade off against each other in the skew families
  tol <- c("normal" = 0.3, "t" = 0.3, "skew-normal" = 0.5, "skew-t" = 0.7)
  for (cs in sim_cases()) {
    delta <- if (is.null(cs$delta)) NULL else cbind(c(1.5, 0.5), c(-1, 1))
    dof <- if (is.null(cs$dof)) NULL else c(5, 5)
    model <- vkparams(cs$family, pro = c(0.4, 0.6), mu = mu, sigma = sigma, dof = dof,
                      delta = delta)
    d <- simulate(model, n = 1500, seed = 3)
    x <- d[, 1:2]
    fit <- withCallingHandlers(
      vkmix(x, 2, family = cs$family, start = d$component, itmax = 2000),
      vk_itmax_warning = function(w) invokeRestart("muffleWarning"))
    # the maximum likelihood is at least the likelihood of the truth
    expect_gt(fit$loglik, sum(dvkmix(x, model, log = TRUE)) - 1e-6, label = cs$name)
    expect_lt(max(abs(fit$pro - c(0.4, 0.6))), 0.04, label = cs$name)
    expect_lt(max(abs(fit$mu - mu)), tol[[cs$name]], label = cs$name)
    expect_lt(max(abs(fit$sigma - sigma)), tol[[cs$name]] + 0.1, label = cs$name)
    if (!is.null(delta)) expect_lt(max(abs(fit$delta - delta)), tol[[cs$name]], label = cs$name)
    if (!is.null(dof)) expect_true(all(fit$dof > 2.5 & fit$dof < 12), label = cs$name)
    # the fit classifies as well as the rule built on the true parameters
    bayes <- max.col(sweep(vklogdens(x, model), 2, log(model$pro), "+"))
    expect_gt(mean(fit$clust == d$component), mean(bayes == d$component) - 0.01,
              label = cs$name)
    expect_gt(mean(bayes == d$component), 0.9, label = cs$name)
  }
})
