# Skew-normal fit from labelled data (emmsnda_) and prediction
# (predmixdamsn_), through .C.

sn_logden <- function(x, mu, sigma, delta) {
  omega <- sigma + tcrossprod(delta)
  r <- sweep(x, 2, mu)
  oinv <- solve(omega)
  o <- drop(r %*% oinv %*% delta)
  q <- drop(t(delta) %*% oinv %*% delta)
  log(2) - ncol(x) / 2 * log(2 * pi) - 0.5 * log(det(omega)) -
    0.5 * rowSums((r %*% oinv) * r) + pnorm(pmax(o / sqrt(1 - q), -10), log.p = TRUE)
}

test_that("emmsnda_ fits labelled skewed groups and predmixdamsn_ classifies new data", {
  set.seed(31)
  sim <- function(n) {
    lab <- rep(1:2, length.out = n)
    w <- abs(rnorm(n))
    x <- cbind(ifelse(lab == 1, 0, 6) + 2.5 * w + rnorm(n),
               ifelse(lab == 1, 0, -3) - 1.5 * w + rnorm(n, sd = 0.7))
    list(x = x, lab = lab)
  }
  d <- sim(400)
  n <- 400L; p <- 2L; g <- 2L; itmax <- 300L
  fit <- vk("emmsnda_", as.double(d$x), n, p, g, 3L,
            pro = double(g), mu = double(p * g), sigma = double(p * p * g),
            delta = double(p * g), tau = double(n * g), ew = double(n * g),
            ew2 = double(n * g), sumtau = double(g), sumew2 = double(g),
            locsum = double(p * g), skewsum = double(p * g),
            scatsum = double(p * p * g), loglik = double(1),
            lktrace = double(itmax), clust = as.integer(d$lab), itmax = itmax,
            epsilon = 1e-8, error = -1L)
  expect_true(fit$error %in% c(0L, 1L))
  expect_identical(fit$pro, c(0.5, 0.5))
  expect_identical(fit$tau, as.double(outer(d$lab, 1:g, "==")))
  delta <- matrix(fit$delta, p, g)
  # simulated: delta (2.5, -1.5) in both groups, locations (0, 0), (6, -3)
  expect_true(all(delta[1, ] > 1.5 & delta[1, ] < 3.5))
  expect_true(all(delta[2, ] < -0.8 & delta[2, ] > -2.2))
  expect_lt(max(abs(fit$mu - c(0, 0, 6, -3))), 0.5)
  expect_equal(fit$sumtau, c(200, 200))

  new <- sim(200)
  m <- 200L
  pr <- vk("predmixdamsn_", as.double(new$x), m, p, g, fit$pro, fit$mu,
           fit$sigma, fit$delta, tau = double(m * g), error = -1L)
  expect_identical(pr$error, 0L)
  mu <- matrix(fit$mu, p, g); sg <- array(fit$sigma, c(p, p, g))
  ld <- sapply(1:g, function(k) sn_logden(new$x, mu[, k], sg[, , k], delta[, k]))
  post <- exp(ld) * rep(fit$pro, each = m)
  post <- post / rowSums(post)
  expect_equal(matrix(pr$tau, m, g), post, tolerance = 1e-10)
  expect_gt(mean(max.col(post) == new$lab), 0.95)
})
