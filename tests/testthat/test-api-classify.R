# vkclassify, predict and vkconfusion on labelled data.

test_that("components fitted to labelled data classify new observations", {
  set.seed(23)
  train <- sample(nrow(iris), 100)
  xtr <- iris[train, 1:4]
  xte <- iris[-train, 1:4]
  for (fam in c("normal", "t", "skew-normal")) {
    cl <- withCallingHandlers(vkclassify(xtr, iris$Species[train], family = fam, itmax = 200),
                              vk_itmax_warning = function(w) invokeRestart("muffleWarning"))
    expect_s3_class(cl, c("vkclassify", "vkmix"))
    expect_identical(cl$classes, levels(iris$Species), label = fam)
    # the class means of the training data, for the normal family
    if (fam == "normal")
      for (k in 1:3)
        expect_equal(unname(cl$mu[, k]),
                     unname(colMeans(xtr[iris$Species[train] == levels(iris$Species)[k], ])),
                     label = paste(fam, k))
    expect_equal(sum(cl$pro), 1)
    pr <- predict(cl, xte)
    expect_s3_class(pr$class, "factor")
    expect_identical(levels(pr$class), levels(iris$Species))
    expect_identical(as.integer(pr$class), pr$clust)
    tab <- vkconfusion(cl, xte, iris$Species[-train])
    expect_identical(dim(tab), c(3L, 3L))
    expect_identical(sum(tab), 50L)
    expect_equal(attr(tab, "error.rate"), mean(as.character(pr$class) != iris$Species[-train]))
    expect_lt(attr(tab, "error.rate"), 0.15, label = fam)
    expect_identical(unclass(vkconfusion(cl))[, ], unclass(cl$confusion)[, ])
    expect_identical(sum(cl$confusion), 100L)
  }
  expect_output(print(cl), "Training error rate")
})

test_that("numeric labels are classes 1..g", {
  set.seed(24)
  mu <- cbind(c(0, 0), c(3, 3))
  d <- rmixnorm(120, c(0.5, 0.5), mu, array(diag(2), c(2, 2, 2)))
  cl <- vkclassify(d$x, d$labels, structure = "common")
  expect_identical(cl$classes, c("1", "2"))
  expect_identical(cl$sigma[, , 1], cl$sigma[, , 2])
  tab <- vkconfusion(cl, d$x, d$labels)
  expect_gt(sum(diag(tab)), 110)
  expect_error(vkconfusion(cl, d$x), class = "vk_input_error")
})
