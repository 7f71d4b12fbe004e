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

test_that("getdof_ falls back to 4, to the upper end and to the lower end", {
  # a root beyond the upper end gives the upper end, one below 2.0001 the
  # lower end (where the equation, decreasing in nu, already is negative)
  expect_identical(getdof(50, c(1.999, 30, 30), c(0, -15, -3000), 200), c(4, 200, 2.0001))
  expect_identical(getdof(50, c(30, 30), c(-15, -3000), 50), c(50, 2.0001))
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

test_that("the t and skew-t EM never lowers the log-likelihood on heavy-tailed data", {
  # Bivariate Cauchy-like data: the degrees-of-freedom equation has its root
  # below 2.0001, so the update must stay at the lower end, not jump to the
  # upper one (which made the log-likelihood drop by thousands).
  set.seed(11)
  z <- matrix(rnorm(2000), 1000) / sqrt(rchisq(1000, 1))
  cases <- data.frame(name = c("t, g = 1", "skew-t, g = 1", "t, g = 2"),
                      family = c("t", "skew-t", "t"), g = c(1, 1, 2),
                      stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    f <- vkmix(z, cs$g, family = cs$family, nstart = 1)
    tr <- f$lktrace
    drop <- -min(diff(tr))
    expect_lte(drop, 1e-9 * max(abs(tr)), label = cs$name)
    expect_equal(f$status, "converged", info = cs$name)
    expect_true(all(f$dof >= 2.0001 & f$dof < 10), info = cs$name)
    if (cs$g == 1) expect_gt(f$loglik, -4800, label = cs$name)
  }
})
