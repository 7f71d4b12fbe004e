getdof <- function(n, sumtau, dofconst, upper) {
  vk("getdof_", as.integer(n), length(sumtau), as.double(sumtau),
     as.double(dofconst), dof = double(length(sumtau)), as.double(upper))$dof
}

test_that("getdof_ finds the root R's own zero finder finds, bit for bit", {
  n <- 80
  f <- function(nu, a, b) a * (log(nu / 2) - digamma(nu / 2) + 1) + b
  for (nu in c(3, 7.5, 25, 150)) {
    st <- 40
    dc <- -st * (log(nu / 2) - digamma(nu / 2) + 1)
    a <- st / n; b <- dc / n
    u <- uniroot(f, c(2.0001, 200), a = a, b = b, tol = 0.001, maxiter = 30)
    expect_identical(getdof(n, st, dc, 200), u$root, info = paste("nu", nu))
  }
})

test_that("getdof_ falls back to 4 and to the upper end", {
  expect_identical(getdof(50, c(1.999, 30, 30), c(0, -15, -3000), 200), c(4, 200, 200))
  expect_identical(getdof(50, c(30, 30), c(-15, -3000), 50), c(50, 50))
})

test_that("the package reaches its own zero finder, not the R_zeroin2 of R", {
  # R exports an R_zeroin2 of its own and is ahead of the package in the
  # symbol scope; a call of the package through that public name would need
  # a relocation against it.
  readelf <- Sys.which("readelf")
  skip_if(!nzchar(readelf), "readelf not available")
  dll <- getLoadedDLLs()[["velkora"]][["path"]]
  rel <- system2(readelf, c("-rW", shQuote(dll)), stdout = TRUE)
  expect_false(any(grepl("\\b(R_zeroin2|Zeroin_|Tequ)\\b", rel)))
})
