# vkda: a mixture per class chosen by BIC, prediction, cross-validation.

da_data <- function(n = 240, seed = 21) {
  # class "a" is two separated groups, class "b" one group between them
  a <- vkparams("normal", pro = c(0.5, 0.5), mu = cbind(c(-4, 0), c(4, 0)),
                sigma = array(diag(2) * 0.6, c(2, 2, 2)))
  b <- vkparams("normal", pro = 1, mu = matrix(c(0, 2.5)), sigma = diag(c(1, 0.4)))
  da <- simulate(a, n = n / 2, seed = seed)
  db <- simulate(b, n = n / 2, seed = seed + 1)
  list(x = rbind(da[, 1:2], db[, 1:2]), y = factor(rep(c("a", "b"), each = n / 2)),
       a = a, b = b)
}

test_that("each class gets its own number of components and structure by BIC", {
  d <- da_data()
  set.seed(1)
  m <- vkda(d$x, d$y, g = 1:3, structure = c("spherical", "unrestricted"), cores = 1,
            nstart = 2)
  expect_s3_class(m, "vkda")
  expect_identical(unname(vapply(m$models, `[[`, 0L, "g")), c(2L, 1L))
  # the chosen model of each class is the best row of its own selection
  for (cl in c("a", "b")) {
    tab <- m$tables[[cl]]
    expect_identical(m$models[[cl]]$bic, tab$BIC[1], label = cl)
    expect_identical(m$models[[cl]]$structure, tab$structure[1], label = cl)
    expect_identical(nrow(tab), 6L, label = cl)
  }
  expect_equal(unname(m$prior), c(0.5, 0.5))
  # class posteriors: prior times the class mixture density, normalised
  dens <- cbind(dvkmix(d$x, m$models$a), dvkmix(d$x, m$models$b))
  expect_equal(unname(m$posterior), unname(dens / rowSums(dens)), tolerance = 1e-10)
  expect_identical(levels(m$fitted), c("a", "b"))
  expect_lt(attr(m$confusion, "error.rate"), 0.03)
  pr <- predict(m, data.frame(V1 = c(-4, 0, 4), V2 = c(0, 2.5, 0)))
  expect_identical(as.character(pr$class), c("a", "b", "a"))
  expect_equal(rowSums(pr$posterior), rep(1, 3))
  expect_identical(predict(m)$class, m$fitted)
  df <- as.data.frame(m)
  expect_named(df, c("class", "n", "prior", "family", "structure", "g", "loglik", "BIC"))
  expect_identical(df$g, c(2L, 1L))
  expect_output(print(m), "a mixture per class chosen by BIC")
})

test_that("mixtures per class separate classes that one component per class cannot", {
  # two classes of two groups each, placed crosswise: both classes have mean
  # 0 and the same spread, so one spherical normal per class cannot tell
  # them apart
  grp <- vkparams("normal", pro = c(0.5, 0.5), mu = cbind(c(-3, -3), c(3, 3)),
                  sigma = array(diag(2) * 0.5, c(2, 2, 2)))
  a <- simulate(grp, n = 100, seed = 1)[, 1:2]
  b <- simulate(grp, n = 100, seed = 2)[, 1:2]
  b$V2 <- -b$V2
  x <- rbind(a, b)
  y <- rep(c("a", "b"), each = 100)
  set.seed(2)
  one <- vkda(x, y, g = 1, structure = "spherical", cores = 1, nstart = 1)
  set.seed(2)
  many <- vkda(x, y, g = 1:3, structure = "spherical", cores = 1, nstart = 2)
  expect_gt(attr(one$confusion, "error.rate"), 0.3)
  expect_lt(attr(many$confusion, "error.rate"), 0.02)
  expect_identical(unname(vapply(many$models, `[[`, 0L, "g")), c(2L, 2L))
})

test_that("cross-validation is reproducible under set.seed and honest", {
  d <- da_data(n = 120)
  args <- list(x = d$x, labels = d$y, g = 1:2, structure = c("spherical", "unrestricted"),
               nstart = 1, cv = 4)
  set.seed(8); m1 <- do.call(vkda, c(args, cores = 1))
  set.seed(8); m2 <- do.call(vkda, c(args, cores = 2))
  expect_identical(m2$cv, m1$cv)
  cv <- m1$cv
  expect_identical(cv$K, 4L)
  # every class is spread over every fold
  expect_true(all(table(d$y, cv$folds) >= 15))
  expect_equal(cv$error, mean(cv$class != d$y))
  expect_equal(cv$error, mean(cv$fold.error), tolerance = 0.02)
  expect_equal(attr(cv$confusion, "error.rate"), cv$error)
  expect_gte(cv$error, 0)
  expect_lt(cv$error, 0.1)
  expect_output(print(m1), "4-fold cross-validated error rate")
  # fold 1 classified by models fitted without it
  set.seed(3)
  train <- cv$folds != 1
  m_train <- vkda(d$x[train, ], d$y[train], g = 1:2, structure = c("spherical", "unrestricted"),
                  nstart = 1, cores = 1, prior = m1$prior)
  expect_gt(mean(predict(m_train, d$x[!train, ])$class == cv$class[!train]), 0.95)
})

test_that("a prior changes the classification as Bayes' rule says", {
  d <- da_data(n = 120)
  set.seed(4)
  m <- vkda(d$x, d$y, g = 1:2, structure = "spherical", nstart = 1, cores = 1,
            prior = c(b = 0.9, a = 0.1))
  expect_equal(m$prior, c(a = 0.1, b = 0.9))
  dens <- cbind(0.1 * dvkmix(d$x, m$models$a), 0.9 * dvkmix(d$x, m$models$b))
  expect_equal(unname(m$posterior), unname(dens / rowSums(dens)), tolerance = 1e-10)
})

test_that("vkda checks its arguments and reports classes it cannot fit", {
  d <- da_data(n = 60)
  y3 <- factor(c(as.character(d$y[-1]), "c"))
  cases <- list(
    list(name = "labels missing", expr = quote(vkda(d$x))),
    list(name = "one class", expr = quote(vkda(d$x, rep("a", 60)))),
    list(name = "labels of another length", expr = quote(vkda(d$x, d$y[-1]))),
    list(name = "cv of 1", expr = quote(vkda(d$x, d$y, cv = 1))),
    list(name = "cv above a class size", expr = quote(vkda(d$x, d$y, cv = 31))),
    list(name = "prior not summing to 1", expr = quote(vkda(d$x, d$y, prior = c(0.5, 0.6)))),
    list(name = "prior with other names", expr = quote(vkda(d$x, d$y, prior = c(a = 0.5, z = 0.5)))),
    list(name = "bad g", expr = quote(vkda(d$x, d$y, g = 0))),
    list(name = "bad family", expr = quote(vkda(d$x, d$y, family = "gamma"))))
  for (cs in cases) expect_error(eval(cs$expr), class = "vk_input_error", label = cs$name)
  expect_error(vkda(d$x, y3, g = 1, structure = "unrestricted", cores = 1),
               "class 'c' \\(1 observations\\)", class = "vk_error")
  # a class whose data cannot support a model is named with the reason
  x2 <- d$x
  x2[d$y == "b", 2] <- 1
  expect_error(vkda(x2, d$y, g = 1:2, structure = "unrestricted", cores = 1, nstart = 1),
               "class 'b' .*constant", class = "vk_error")
})
