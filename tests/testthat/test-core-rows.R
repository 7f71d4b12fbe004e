# The data checks of the R layer: distinct rows counted natively as
# duplicated() counts them, constant columns found, the standardised copy
# and the scaling as the column-wise formulas give them.

test_that("distinct rows are counted as duplicated() counts them", {
  set.seed(4)
  ints <- matrix(sample(1:3, 3000, TRUE), 1000)
  storage.mode(ints) <- "double"
  withna <- ints
  withna[5, 2] <- NA; withna[7, 1] <- NaN; withna[9, 1] <- NaN; withna[11, 3] <- NA
  signed <- rbind(c(0, 1), c(-0, 1), c(1, 0), c(1, -0), c(2, 2))
  cases <- list(
    list(name = "integers in doubles, many ties", x = ints),
    list(name = "NA and NaN (NA and NaN differ, NaN equals NaN)", x = withna),
    list(name = "signed zeros equal", x = signed),
    list(name = "one column", x = matrix(c(1, 2, 2, 3, 1), ncol = 1)),
    list(name = "one row", x = matrix(c(1, 2, 3), nrow = 1)),
    list(name = "continuous, all distinct", x = matrix(rnorm(4000), 1000)),
    list(name = "integer storage", x = matrix(c(1L, 1L, 2L, 2L, 3L, 3L), 3)),
    list(name = "all rows equal", x = matrix(5, 50, 3)))
  for (cs in cases)
    expect_identical(velkora:::vk_distinct_rows(cs$x), sum(!duplicated(cs$x)), info = cs$name)
})

test_that("constant columns are named; scaling and standardisation column by column", {
  x <- cbind(a = c(1, 2, 3, 4), b = c(2, 2, 2, 2), c = c(0, 1, 0, 1))
  expect_error(velkora:::vk_check_columns(x, NULL), "column 'b' of x is constant")
  expect_true(velkora:::vk_check_columns(x[, c(1, 3)], NULL))
  set.seed(9)
  y <- matrix(rnorm(300, 5, 3), 100, dimnames = list(NULL, c("u", "v", "w")))
  attr(y, "vk_unnamed") <- TRUE
  for (st in c("unrestricted", "spherical")) {
    sc <- velkora:::vk_scaling(y, st)
    s <- unname(apply(y, 2L, var))^0.5
    if (st == "spherical") s <- rep(sqrt(mean(s^2)), 3)
    expect_identical(sc$centre, unname(colMeans(y)), info = st)
    expect_identical(sc$scale, s, info = st)
    z <- velkora:::vk_standardise(y, sc)
    want <- sweep(sweep(y, 2L, sc$centre), 2L, sc$scale, "/")
    expect_identical(c(z), c(want), info = st)
    expect_identical(dimnames(z), dimnames(y), info = st)
    expect_identical(attr(z, "vk_unnamed"), TRUE, info = st)
  }
})
