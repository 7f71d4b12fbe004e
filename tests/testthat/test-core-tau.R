test_that("gettau_ gives posterior probabilities and the log-likelihood", {
  set.seed(2)
  n <- 20; g <- 3
  ld <- matrix(rnorm(n * g, -3, 2), n, g)
  pro <- c(0.5, 0, 0.5)
  r <- vk("gettau_", tau = as.double(ld), as.double(pro), loglik = double(1),
          as.integer(n), as.integer(g), error = integer(1))
  w <- sweep(exp(ld), 2, pro, "*")
  expect_identical(r$error, 0L)
  expect_equal(matrix(r$tau, n), w / rowSums(w), tolerance = 1e-13)
  expect_equal(r$loglik, sum(log(rowSums(w))), tolerance = 1e-13)
  expect_true(all(matrix(r$tau, n)[, 2] == 0))
})

test_that("gettau_ reports 6 when every proportion is 0 and gettau2_ does not", {
  ld <- c(-1, -2, -3, -4)
  r <- vk("gettau_", tau = ld, c(0, 0), loglik = 5, 2L, 2L, error = integer(1))
  expect_identical(r$error, 6L)
  expect_identical(r$tau, ld)
  expect_identical(r$loglik, 0)
  r2 <- vk("gettau2_", tau = ld, c(0, 0), loglik = 5, 2L, 2L, error = integer(1))
  expect_identical(r2$error, 0L)
  expect_identical(r2$tau, rep(0, 4))
  expect_identical(r2$loglik, 0)
})

test_that("tau2clust_ gives ties to the later component, tau2clust2_ cuts at 0.8", {
  tau <- rbind(c(0.5, 0.5), c(0.8, 0.2), c(0.1, 0.9))
  a <- vk("tau2clust_", as.double(tau), 3L, 2L, clust = integer(3))$clust
  b <- vk("tau2clust2_", as.double(tau), 3L, 2L, clust = integer(3))$clust
  expect_identical(a, c(2L, 1L, 2L))
  expect_identical(b, c(0L, 1L, 2L))
})
