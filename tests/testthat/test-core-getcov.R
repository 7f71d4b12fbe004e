getcov <- function(sigma, w, n, covtype) {
  p <- dim(sigma)[1]; g <- dim(sigma)[3]
  r <- vk("getcov_", sigma = as.double(sigma), as.double(w), as.integer(n),
          as.integer(p), as.integer(g), as.integer(covtype))
  array(r$sigma, dim(sigma))
}

test_that("getcov_ imposes each structure", {
  s <- array(c(2, 1, 1, 2, 6, 3, 3, 6), c(2, 2, 2))
  shared <- matrix(c(3, 1.5, 1.5, 3), 2)
  expect_identical(getcov(s, c(3, 1), 4, 1), array(c(shared, shared), c(2, 2, 2)))
  expect_identical(getcov(s, c(3, 1), 4, 2), array(c(diag(c(3, 3)), diag(c(3, 3))), c(2, 2, 2)))
  expect_identical(getcov(s, c(3, 1), 4, 3), s)
  expect_identical(getcov(s, c(3, 1), 4, 9), s)
  expect_identical(getcov(s, c(3, 1), 4, 4), array(c(diag(c(2, 2)), diag(c(6, 6))), c(2, 2, 2)))
  expect_identical(getcov(array(c(1, 0.5, 0.5, 3), c(2, 2, 1)), 1, 1, 5),
                   array(diag(c(2, 2)), c(2, 2, 1)))
})

test_that("getcov_ pools to the weighted mean and shares it with emptied components", {
  set.seed(3)
  p <- 3; g <- 3; n <- 40
  s <- array(0, c(p, p, g))
  s[, , 1] <- rspd(p); s[, , 2] <- rspd(p)  # component 3 emptied
  w <- c(25, 13.5, 1.5)
  pooled <- (w[1] * s[, , 1] + w[2] * s[, , 2]) / n
  out <- getcov(s, w, n, 1)
  for (k in 1:g) expect_equal(out[, , k], pooled, tolerance = 1e-14, info = paste("k", k))
})
