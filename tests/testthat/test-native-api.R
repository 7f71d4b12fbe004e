# The native API of the R layer (R/native.R): one call runs one piece, a
# run continued with its trace is the run in one call, the skew-t start-up
# is recorded in the trace, and parameter lists carry degrees of freedom
# and skewness vectors only where the family has them.  Internal: no
# public path calls one piece alone.
ns <- asNamespace("velkora")
z <- unname(scale(as.matrix(faithful)))
attributes(z) <- list(dim = dim(z))
set.seed(7)
cl <- stats::kmeans(z, 2)$cluster
families <- c(normal = 1L, t = 2L, "skew-normal" = 3L, "skew-t" = 4L)

test_that("a run continued with its trace is the run in one call, bit for bit", {
  for (nm in names(families)) {
    d <- families[[nm]]
    first <- ns$vk_native_fit(z, 2L, 3L, d, list(clust = cl), 12L, 1e-300, niter = 5L)
    # (tolerance 0: no run stops, not even on a trace flat to rounding,
    # which the stopping rule takes as converged at any positive tolerance)
    one <- ns$vk_native_fit(z, 2L, 3L, d, list(par = first$par), 40L, 0)
    a <- ns$vk_native_fit(z, 2L, 3L, d, list(par = first$par), 15L, 0)
    b <- ns$vk_native_fit(z, 2L, 3L, d, list(par = a$par), 25L, 0, prior = a$trace)
    expect_identical(c(a$trace, b$trace), one$trace, info = nm)
    expect_identical(b$par, one$par, info = nm)
    expect_identical(b$tau, one$tau, info = nm)
    expect_identical(b$code, one$code, info = nm)
    expect_identical(a$iterations + b$iterations, one$iterations, info = nm)
    # the stopping rule of one run holds across calls: the continued run
    # stops where the single one converges
    s1 <- ns$vk_native_fit(z, 2L, 3L, d, list(par = first$par), 1000L, 1e-3)
    s2a <- ns$vk_native_fit(z, 2L, 3L, d, list(par = first$par), 5L, 1e-3)
    s2b <- ns$vk_native_fit(z, 2L, 3L, d, list(par = s2a$par), 995L, 1e-3, prior = s2a$trace)
    expect_identical(s1$code, 0L, info = nm)
    expect_identical(s2b$code, 0L, info = nm)
    expect_identical(c(s2a$trace, s2b$trace), s1$trace, info = nm)
    expect_identical(s2b$par, s1$par, info = nm)
  }
})

test_that("the skew-t start-up from a partition is recorded, then the EM continues it", {
  whole <- ns$vk_native_fit(z, 2L, 3L, 4L, list(clust = cl), 30L, 1e-300, niter = 6L)
  expect_length(whole$trace, 30L)
  expect_identical(whole$iterations, 30L)
  # the start-up alone (degrees of freedom held at 4), then the EM from its
  # parameters with the start-up's trace as the run before
  su <- ns$vk_native_startup(z, 2L, 3L, 4L, cl, 6L, 1e-300, 6L)
  expect_identical(su$code, 1L)
  expect_identical(su$par$dof, c(4, 4))
  expect_identical(su$clust, as.integer(cl))
  rest <- ns$vk_native_fit(z, 2L, 3L, 4L, list(par = su$par), 24L, 1e-300, prior = su$trace)
  expect_identical(c(su$trace, rest$trace), whole$trace)
  expect_identical(rest$par, whole$par)
  # a start-up of niter iterations leaves room for one EM iteration at least
  short <- ns$vk_native_fit(z, 2L, 3L, 4L, list(clust = cl), 3L, 1e-300, niter = 10L)
  expect_length(short$trace, 3L)
  expect_identical(short$trace[1:2], whole$trace[1:2])
  expect_false(identical(short$par$dof, c(4, 4)))
})

test_that("parameter lists carry dof and delta where the family has them", {
  for (nm in names(families)) {
    d <- families[[nm]]
    f <- ns$vk_native_fit(z, 2L, 1L, d, list(clust = cl), 5L, 1e-6)
    expect_identical(is.null(f$par$dof), d %in% c(1L, 3L), info = nm)
    expect_identical(is.null(f$par$delta), d %in% c(1L, 2L), info = nm)
    expect_identical(dim(f$par$sigma), c(2L, 2L, 2L), info = nm)
    expect_identical(dim(f$tau), c(nrow(z), 2L), info = nm)
    # AIC and BIC from the family's free parameters
    df <- 1 + 4 + 3 + c(0, 2, 4, 6)[d]
    expect_equal(f$aic, -2 * f$loglik + 2 * df, info = nm)
    expect_equal(f$bic, -2 * f$loglik + log(nrow(z)) * df, info = nm)
    l <- ns$vk_native_labelled(z, 2L, 3L, d, cl, 50L, 1e-6)
    expect_true(l$code %in% c(0L, 1L), info = nm)
    expect_identical(length(l$trace), l$iterations, info = nm)
    expect_identical(is.null(l$par$delta), d %in% c(1L, 2L), info = nm)
    expect_equal(colSums(matrix(l$tau, ncol = 2)), as.numeric(table(cl)), info = nm)
  }
})

test_that("the R layer's table of families agrees with the native family traits", {
  for (nm in names(ns$vk_family_table)) {
    f <- ns$vk_family_table[[nm]]
    tr <- .C("vk_family_r", f$code, traits = integer(3), PACKAGE = "velkora")$traits
    expect_identical(tr, c(1L, as.integer(f$dof), as.integer(f$skew)), info = nm)
  }
  # an unknown code is no family
  expect_identical(.C("vk_family_r", 9L, traits = integer(3), PACKAGE = "velkora")$traits,
                   c(0L, 0L, 0L))
})
