# emmvnda_: normal components fitted to labelled observations.

fitda <- function(x, g, clust, covtype = 3L, itmax = 50L, eps = 1e-8) {
  n <- nrow(x); p <- ncol(x)
  vk("emmvnda_", as.double(x), as.integer(n), as.integer(p), as.integer(g),
     as.integer(covtype), pro = double(g), mu = double(p * g),
     sigma = double(p * p * g), tau = double(n * g), sumtau = double(g),
     locsum = double(p * g), 0, scatsum = double(p * p * g), loglik = 0,
     lktrace = double(max(itmax, 1L)), as.integer(clust), as.integer(itmax),
     as.double(eps), error = -1L)
}

test_that("emmvnda_ gives the group moments of labelled data", {
  set.seed(7)
  p <- 3; g <- 3
  mu <- matrix(c(0, 0, 0, 3, 1, 0, -2, 4, 1), p, g)
  sigma <- array(0, c(p, p, g))
  for (k in 1:g) sigma[, , k] <- rspd(p, scale = k / 2)
  sim <- rmixnorm(400, c(0.3, 0.3, 0.4), mu, sigma)
  lab <- sim$labels
  lab[1:5] <- 0L  # unlabelled observations belong to no component
  out <- fitda(sim$x, g, lab)
  expect_identical(out$error, 0L)
  for (k in 1:g) {
    xk <- sim$x[lab == k, , drop = FALSE]
    m <- colMeans(xk)
    s <- crossprod(sweep(xk, 2, m)) / nrow(xk)
    info <- paste("component", k)
    expect_equal(out$mu[(k - 1) * p + 1:p], m, tolerance = 1e-12, info = info)
    expect_equal(array(out$sigma, c(p, p, g))[, , k], s, tolerance = 1e-12, info = info)
    expect_equal(out$sumtau[k], nrow(xk), info = info)
    expect_equal(out$pro[k], nrow(xk) / 400, info = info)
    expect_equal(out$locsum[(k - 1) * p + 1:p] / out$sumtau[k], out$mu[(k - 1) * p + 1:p],
                 tolerance = 0, info = info)
  }
  expect_true(all(matrix(out$tau, 400, g)[1:5, ] == 0))
  tr <- out$lktrace[out$lktrace != 0]
  expect_true(length(tr) %in% c(11, 12))
})

test_that("emmvnda_ with itmax 10 runs ten iterations and reports the limit", {
  set.seed(8)
  x <- matrix(rnorm(200), 100, 2)
  out <- fitda(x, 2, rep(1:2, 50), itmax = 10L)
  expect_identical(out$error, 1L)
  expect_true(all(out$lktrace != 0))
})
