# Bad input: every user function stops with a clear, classed error before
# any native routine runs.

x2 <- as.matrix(faithful[1:40, ])
sp2 <- array(c(1, 0, 0, 1, 1, 0, 0, 1), c(2, 2, 2))
good_par <- list(pro = c(0.5, 0.5), mu = matrix(c(2, 55, 4, 80), 2), sigma = sp2)
with_par <- function(...) modifyList(good_par, list(...))

input_cases <- list(
  list(name = "data frame with a factor column", expr = quote(vkmix(iris, 2)),
       msg = "column 'Species' of x is not numeric"),
  list(name = "character matrix", expr = quote(vkmix(matrix(letters[1:20], 10), 2)),
       msg = "must be numeric"),
  list(name = "logical vector", expr = quote(vkmix(rep(TRUE, 10), 1)),
       msg = "numeric vector, matrix or data frame"),
  list(name = "NA in the data", expr = quote(vkmix(c(1, 2, NA, 4, 5, 6), 1)),
       msg = "NA, NaN or infinite.*\\(NA\\) is in row 3, column 1"),
  list(name = "NaN in the data", expr = quote(vkmix(cbind(1:6, c(1, 2, 3, NaN, 5, 6)), 1)),
       msg = "\\(NaN\\) is in row 4, column 2"),
  list(name = "Inf in the data", expr = quote(vkmix(c(1, Inf, 3, 4), 1)),
       msg = "\\(infinite\\)"),
  list(name = "g = 0", expr = quote(vkmix(x2, 0)), msg = "'g' must be at least 1"),
  list(name = "g not whole", expr = quote(vkmix(x2, 1.5)), msg = "single whole number"),
  list(name = "g missing", expr = quote(vkmix(x2)), msg = "'g'.*is missing"),
  list(name = "n < g", expr = quote(vkmix(x2[1:3, ], 4)), msg = "fewer than g = 4"),
  list(name = "too few for unrestricted matrices",
       expr = quote(vkmix(x2[1:8, ], 3, structure = "unrestricted")),
       msg = "too few for g = 3 components with unrestricted"),
  list(name = "unknown family", expr = quote(vkmix(x2, 2, family = "gamma")),
       msg = "unknown family \"gamma\""),
  list(name = "family code 5", expr = quote(vkmix(x2, 2, family = 5)),
       msg = "unknown family code 5"),
  list(name = "unknown structure", expr = quote(vkmix(x2, 2, structure = "banded")),
       msg = "unknown structure \"banded\""),
  list(name = "structure code 6", expr = quote(vkmix(x2, 2, structure = 6)),
       msg = "unknown structure code 6"),
  list(name = "label outside 1..g", expr = quote(vkmix(x2, 2, start = rep(c(1, 3), 20))),
       msg = "label 3 of observation 2 is outside 1..2"),
  list(name = "partition of the wrong length", expr = quote(vkmix(x2, 2, start = c(1, 2))),
       msg = "vector of 40 labels"),
  list(name = "partition with too small a component",
       expr = quote(vkmix(x2, 2, start = c(1, 1, rep(2, 38)))),
       msg = "component 1 of the starting partition has 2 observation"),
  list(name = "mu of the wrong shape",
       expr = quote(vkmix(x2, 2, start = with_par(mu = matrix(0, 3, 2)))),
       msg = "'mu' is 3 x 2"),
  list(name = "sigma of the wrong shape",
       expr = quote(vkmix(x2, 2, start = with_par(sigma = diag(2)))),
       msg = "'sigma' must be a p x p x g"),
  list(name = "sigma not symmetric",
       expr = quote(vkmix(x2, 2, start = with_par(sigma = array(c(1, 0.5, 0, 1, 1, 0, 0, 1), c(2, 2, 2))))),
       msg = "component 1 is not symmetric positive definite"),
  list(name = "sigma not positive definite",
       expr = quote(vkmix(x2, 2, start = with_par(sigma = array(c(1, 0, 0, 1, 1, 2, 2, 1), c(2, 2, 2))))),
       msg = "component 2 is not symmetric positive definite"),
  list(name = "proportions not summing to 1",
       expr = quote(vkmix(x2, 2, start = with_par(pro = c(0.5, 0.6)))),
       msg = "sum to 1.1"),
  list(name = "skew family without delta",
       expr = quote(vkmix(x2, 2, family = "skew-normal", start = good_par)),
       msg = "needs skewness vectors"),
  list(name = "negative dof",
       expr = quote(vkmix(x2, 2, family = "t", start = with_par(dof = c(4, -1)))),
       msg = "positive finite degrees of freedom"),
  list(name = "itmax 0", expr = quote(vkmix(x2, 2, itmax = 0)), msg = "'itmax' must be a positive"),
  list(name = "itmax negative", expr = quote(vkmix(x2, 2, itmax = -5)), msg = "'itmax'"),
  list(name = "tol 0", expr = quote(vkmix(x2, 2, tol = 0)), msg = "'tol' must be a single positive"),
  list(name = "tol NA", expr = quote(vkmix(x2, 2, tol = NA)), msg = "'tol'"),
  list(name = "unknown start", expr = quote(vkmix(x2, 2, start = "pam")), msg = "'start' must be"),
  list(name = "nstart 0", expr = quote(vkmix(x2, 2, nstart = 0)), msg = "'nstart'"),
  list(name = "select: g = 0", expr = quote(vkselect(x2, g = 0:2)), msg = "at least 1"),
  list(name = "select: unknown family",
       expr = quote(vkselect(x2, family = c("normal", "cauchy"))), msg = "unknown family \"cauchy\""),
  list(name = "select: unknown structure", expr = quote(vkselect(x2, structure = 9)),
       msg = "unknown structure code 9"),
  list(name = "select: bad criterion", expr = quote(vkselect(x2, criterion = "DIC")),
       msg = "'criterion' must be one of .*not \"DIC\""),
  list(name = "select: cores 0", expr = quote(vkselect(x2, cores = 0)), msg = "'cores'"),
  list(name = "select: cl not a cluster", expr = quote(vkselect(x2, cl = 3)),
       msg = "'cl' must be a cluster"),
  list(name = "classify: label outside 1..g",
       expr = quote(vkclassify(x2, rep(c(1, 4), 20), g = 3)), msg = "label 4 of observation 2 is outside 1..3"),
  list(name = "classify: labels of the wrong length",
       expr = quote(vkclassify(x2, factor(c("a", "b")))), msg = "'labels' has 2 entries"),
  list(name = "classify: class too small",
       expr = quote(vkclassify(x2, c(1, 1, rep(2, 38)))), msg = "class '1' has 2 labelled"),
  list(name = "classify: an empty class",
       expr = quote(vkclassify(x2, rep(1:2, 20), g = 3)), msg = "class '3' has 0 labelled"),
  list(name = "classify: NA label", expr = quote(vkclassify(x2, c(NA, rep(1:2, length.out = 39))))
       , msg = "no NA"),
  list(name = "null: mu0 of the wrong length",
       expr = quote(vknull(x2, mu0 = 0, sigma0 = diag(2))), msg = "'mu0' must be the null location"),
  list(name = "null: sigma0 not positive definite",
       expr = quote(vknull(x2, mu0 = c(0, 0), sigma0 = matrix(c(1, 2, 2, 1), 2))),
       msg = "'sigma0' is not symmetric positive definite"),
  list(name = "null: g = 1", expr = quote(vknull(x2, c(0, 0), diag(2), g = 1)),
       msg = "'g' must be a whole number >= 2"),
  list(name = "null: g so large its arrays cannot exist",
       expr = quote(vknull(x2, c(0, 0), diag(2), g = 1e9)), msg = "components are too many"),
  list(name = "null: g beyond the integer range",
       expr = quote(vknull(x2, c(0, 0), diag(2), g = 1e12)), msg = "components are too many"),
  list(name = "params: sigma not positive definite",
       expr = quote(vkparams("normal", pro = 1, mu = c(0, 0), sigma = matrix(c(1, 0, 0, -1), 2))),
       msg = "not symmetric positive definite"),
  list(name = "density: wrong number of variables",
       expr = quote(dvkmix(matrix(0, 2, 3), vkparams("normal", 1, c(0, 0), diag(2)))),
       msg = "'x' has 3 variable"),
  list(name = "density: NA in the points",
       expr = quote(vklogdens(matrix(c(0, NA), 1), vkparams("normal", 1, c(0, 0), diag(2)))),
       msg = "NA, NaN or infinite"),
  list(name = "density: not a model", expr = quote(dvkmix(matrix(0, 2, 2), "model")),
       msg = "'model' must be"),
  list(name = "data frame with no rows", expr = quote(vkmix(faithful[0, ], 1)),
       msg = "'x' has 0 rows and 2 columns"),
  list(name = "data frame with no columns", expr = quote(vkmix(faithful[, 0], 1)),
       msg = "'x' has 272 rows and 0 columns"),
  list(name = "matrix with no rows", expr = quote(vkmix(x2[0, ], 1)), msg = "'x' has 0 rows"),
  list(name = "predict: new data with no rows",
       expr = quote(predict(vkmix(x2, 1), faithful[0, ])), msg = "'newdata' has 0 rows"),
  list(name = "select: data frame with no rows", expr = quote(vkselect(faithful[0, ])),
       msg = "'x' has 0 rows"),
  list(name = "g beyond the integer range", expr = quote(vkmix(faithful, 3e9)),
       msg = "'g' = 3000000000 components are too many"),
  list(name = "g whose arrays cannot exist", expr = quote(vkmix(faithful, 1e8)),
       msg = "'g' = 100000000 components are too many"),
  list(name = "select: one g beyond the integer range",
       expr = quote(vkselect(faithful, g = c(1, 1e10))),
       msg = "'g' = 10000000000 components are too many"),
  list(name = "select: g whose arrays cannot exist, t family",
       expr = quote(vkselect(faithful, g = 5e8, family = "t")),
       msg = "'g' = 500000000 components are too many"),
  list(name = "select: an unknown criterion", expr = quote(vkselect(x2, criterion = "XYZ")),
       msg = "'criterion' must be one of \"BIC\", \"AIC\" or \"ICL\" \\(in any case\\), not \"XYZ\""),
  list(name = "select: two criteria", expr = quote(vkselect(x2, criterion = c("BIC", "AIC"))),
       msg = "'criterion' must be one of"),
  list(name = "data whose squares overflow", expr = quote(vkmix(faithful * 1e200, 2)),
       msg = "'x' is too large in scale.*column 'eruptions'.*Rescale the data, for example x / 1e200"),
  list(name = "select: data whose squares overflow",
       expr = quote(vkselect(-faithful * 1e160, g = 1)), msg = "Rescale the data, for example x / 1e160"),
  list(name = "classify: data whose squares overflow",
       expr = quote(vkclassify(iris[, 1:4] * 1e300, iris$Species)), msg = "'x' is too large in scale"),
  list(name = "null: data whose squares overflow",
       expr = quote(vknull(x2 * 1e200, c(0, 0), diag(2))), msg = "'x' is too large in scale")
)

test_that("bad input stops with a clear vk_input_error before native code", {
  for (c in input_cases) {
    err <- tryCatch({ eval(c$expr); NULL }, error = function(e) e)
    expect_false(is.null(err), info = c$name)
    if (is.null(err)) next
    expect_match(conditionMessage(err), c$msg, info = c$name)
    expect_s3_class(err, "vk_input_error")
  }
})

test_that("family and structure names and codes resolve alike", {
  # the family as parameters carry it, the structure as a selection's table
  # names it
  f <- function(family) vkparams(family, pro = 1, mu = c(0, 0), sigma = diag(2),
                                 delta = c(0, 0))$family
  x <- as.matrix(faithful[1:40, ])
  s <- function(structure) vkselect(x, g = 1, family = "normal", structure = structure,
                                    nstart = 1, cores = 1, progress = FALSE)$table$structure
  expect_identical(vapply(list(1, 2, 3, 4), f, ""), c("normal", "t", "skew-normal", "skew-t"))
  expect_identical(vapply(list("Normal", "mvt", "skewnormal", "skew_t"), f, ""),
                   c("normal", "t", "skew-normal", "skew-t"))
  expect_identical(vapply(list(1, 2, 3, 4, 5), s, ""),
                   c("common", "common-diagonal", "unrestricted", "diagonal", "spherical"))
  expect_identical(s("Common-Diagonal"), "common-diagonal")
})

test_that("a vector is one variable and a numeric data frame its columns", {
  # the data a fit holds, as read
  d <- function(x) suppressWarnings(vkmix(x, 1, family = "normal", nstart = 1))$data
  v <- d(c(3, 1, 2))
  expect_identical(dim(v), c(3L, 1L))
  m <- d(data.frame(a = 1:3, b = c(0.5, 1, 2.5)))
  expect_identical(colnames(m), c("a", "b"))
  expect_identical(storage.mode(m), "double")
  expect_identical(m[, "a"], c(1, 2, 3))
})

test_that("free parameters are counted per structure and family", {
  # the free parameters of a fitted model
  x <- as.matrix(faithful)
  df <- function(g, p, structure, family)
    suppressWarnings(vkmix(x, g, family = family, structure = structure, nstart = 1,
                           itmax = 5))$df
  # p = 2, g = 3
  expect_identical(vapply(c("common", "common-diagonal", "unrestricted", "diagonal", "spherical"),
                          function(s) df(3, 2, s, "normal"), 0L, USE.NAMES = FALSE),
                   c(11L, 10L, 17L, 14L, 11L))
  expect_identical(df(3, 2, "unrestricted", "skew-t"), 26L)
  expect_identical(df(3, 2, "unrestricted", "t"), 20L)
  expect_identical(df(3, 2, "unrestricted", "skew-normal"), 23L)
})

test_that("the criterion is read in any case of its three names", {
  x <- as.matrix(faithful[1:60, ])
  for (c in list(c("bic", "BIC"), c("Aic", "AIC"), c("icl", "ICL"), c("BIC", "BIC")))
    expect_identical(vkselect(x, g = 1, family = "normal", structure = "spherical",
                              criterion = c[1], nstart = 1, cores = 1,
                              progress = FALSE)$criterion, c[2], info = c[1])
  s <- vkselect(x, g = 1:2, family = "normal", structure = "spherical", criterion = "aic",
                nstart = 1, cores = 1)
  expect_identical(s$criterion, "AIC")
  expect_false(is.unsorted(s$table$AIC))
})
