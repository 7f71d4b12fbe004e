inv3 <- function(s) {
  p <- nrow(s)
  vk("inverse3_", as.double(s), linv = double(p * p), sdet = double(1),
     as.integer(p), cholinfo = integer(1), nrep = integer(1),
     replist = integer(p))
}

test_that("inverse3_ gives the documented results on the worked examples", {
  r <- inv3(matrix(4))
  expect_equal(c(r$linv, r$sdet, r$nrep, r$replist, r$cholinfo), c(0.5, 4, 0, 0, 0))
  r <- inv3(matrix(1e-7))
  expect_identical(r$linv, 1000)
  expect_identical(r$sdet, 1e-6)
  expect_identical(c(r$nrep, r$replist), c(1L, 0L))
  r <- inv3(diag(c(1, 1e-5)))
  expect_identical(c(r$nrep, r$replist[1], r$cholinfo), c(1L, 1L, 0L))
  expect_equal(r$sdet, 1e-4)
  expect_equal(matrix(r$linv, 2), diag(c(1, 100)))
  r <- inv3(matrix(1, 2, 2))
  expect_identical(c(r$nrep, r$replist[1], r$cholinfo), c(1L, 1L, 0L))
  expect_equal(r$sdet, 1e-4)
  r <- inv3(diag(c(2, -3)))
  expect_identical(c(r$nrep, r$replist[1]), c(1L, 1L))
  expect_equal(r$sdet, 2e-4)
})

test_that("inverse3_ whitens a healthy matrix and gives its determinant", {
  set.seed(1)
  for (p in 2:5) {
    s <- rspd(p)
    r <- inv3(s)
    l <- matrix(r$linv, p)
    expect_equal(l %*% s %*% t(l), diag(p), tolerance = 1e-10, info = paste("p", p))
    expect_equal(r$sdet, det(s), tolerance = 1e-10, info = paste("p", p))
    expect_identical(r$nrep, 0L)
  }
})

test_that("inverse4_ gives repaired coordinates variance 1", {
  r <- vk("inverse4_", as.double(matrix(1, 2, 2)), linv = double(4), 2L,
          nrep = integer(1), replist = integer(2))
  expect_equal(matrix(r$linv, 2), diag(2))
  expect_identical(c(r$nrep, r$replist[1]), c(1L, 1L))
})

test_that("myrevsort_ follows its exchange sequence on ties", {
  r <- vk("myrevsort_", vals = c(1, 1, 2), idx = 0:2, 3L)
  expect_identical(r$vals, c(2, 1, 1))
  expect_identical(r$idx, c(2L, 1L, 0L))
})
