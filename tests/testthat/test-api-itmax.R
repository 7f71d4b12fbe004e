# Fits that used to stop at the iteration limit on the default grids: the
# chosen run is climbed to its maximum (reported converged) or, where its
# supremum is a collapse, named degenerate; none is left at the limit.

data("diabetes", package = "mclust", envir = environment())

# A one-model selection with the seed and controls of the default grid.
one_model <- function(x, g, structure, family) {
  set.seed(1)
  suppressWarnings(vkselect(x, g = g, structure = structure, family = family, cores = 1,
                            progress = FALSE))
}

test_that("rows that stopped at the iteration limit climb to a maximum above their old value", {
  cases <- list(
    # the climb's quasi-Newton run ended on a point whose gradient overflowed
    list(name = "faithful, skew-normal, common-diagonal, g = 5", x = as.matrix(faithful), g = 5,
         structure = "common-diagonal", old = -1101.879594, gain = 10),
    # the EM still climbing at itmax, too fast for the creep rule
    list(name = "faithful, skew-normal, common, g = 4", x = as.matrix(faithful), g = 4,
         structure = "common", old = -1111.005563, gain = 2),
    # the EM still climbing at itmax on diabetes
    list(name = "diabetes, skew-normal, diagonal, g = 7", x = as.matrix(diabetes[, -1]), g = 7,
         structure = "diagonal", old = -2258.894845, gain = 1),
    # one component of a pooled structure, climbed in the unpooled form
    list(name = "diabetes, skew-normal, common, g = 1", x = as.matrix(diabetes[, -1]), g = 1,
         structure = "common", old = -2482.295990, gain = 3))
  for (cs in cases) {
    s <- one_model(cs$x, cs$g, cs$structure, "skew-normal")
    row <- s$table[1, ]
    expect_identical(row$status, "converged", info = cs$name)
    expect_identical(row$code, 0L, info = cs$name)
    expect_gt(row$loglik, cs$old + cs$gain)
    m <- s$models[[sprintf("skew-normal/%s/g=%d", cs$structure, cs$g)]]
    # the log-likelihood is that of the returned parameters
    expect_equal(sum(dvkmix(cs$x, m, log = TRUE)), m$loglik, tolerance = 1e-8, info = cs$name)
  }
})

test_that("a one-component fit of a pooled structure reaches the unpooled fit and sn::selm", {
  x <- as.matrix(diabetes[, -1])
  pooled <- one_model(x, 1, "common", "skew-normal")$table
  own <- one_model(x, 1, "unrestricted", "skew-normal")$table
  # one component's pooled matrix is its own: the same model
  expect_equal(pooled$loglik, own$loglik, tolerance = 1e-6)
  skip_if_not_installed("sn")
  d <- as.data.frame(x)
  oracle <- sn::selm(cbind(glucose, insulin, sspg) ~ 1, data = d, family = "SN")@logL
  expect_gte(pooled$loglik, oracle - 0.01)
})

test_that("a chosen run whose climb collapses a component is named degenerate, not left at the limit", {
  x <- as.matrix(iris[, 1:4])
  # before: skew-t/spherical/g = 7 stopped creeping at -168.9886, continued
  # by the EM into a collapse and reported at the iteration limit
  s <- one_model(x, 7, "spherical", c("normal", "t", "skew-normal", "skew-t"))
  tab <- s$table
  row <- tab[tab$family == "skew-t", ]
  expect_identical(row$status, "degenerate")
  expect_identical(row$code, 0L)
  expect_true(nzchar(row$reason))
  expect_false(identical(s$best$family, "skew-t"))
  # no row of this grid is left at the iteration limit
  expect_identical(sum(tab$code %in% 1L), 0L)
})
