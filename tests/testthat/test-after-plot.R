# Classification uncertainty, the plots for every dimension, the selection
# plot and the data-frame methods.

plot_fits <- function() {
  set.seed(6)
  list(p1 = vkmix(faithful$waiting, 2, family = "skew-normal", nstart = 1,
                     itmax = 2000),
       p2 = vkmix(faithful, 2, nstart = 1),
       p4 = vkmix(iris[, 1:4], 3, family = "t", nstart = 1))
}

with_pdf <- function(code) {
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file)
  on.exit(unlink(file))
  force(code)
  grDevices::dev.off()
  file.size(file)
}

test_that("summary reports the classification uncertainty of every observation", {
  f <- plot_fits()$p2
  s <- summary(f)
  expect_equal(s$uncertainty, 1 - apply(f$tau, 1, max))
  expect_true(all(s$uncertainty >= 0 & s$uncertainty <= 0.5))
  out <- capture.output(print(s))
  expect_true(any(grepl("Classification uncertainty", out)))
  expect_true(any(grepl(sprintf("%d of 272 observations have uncertainty above 0.1",
                                sum(s$uncertainty > 0.1)), out, fixed = TRUE)))
})

test_that("every plot type draws for one, two and four variables", {
  fits <- plot_fits()
  cases <- expand.grid(fit = names(fits), what = c("classification", "uncertainty", "loglik"),
                       stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    nm <- paste(cases$fit[i], cases$what[i])
    size <- with_pdf(expect_silent(plot(fits[[cases$fit[i]]], what = cases$what[i])))
    expect_gt(size, 2000, label = nm)
  }
  # a pairs plot of chosen variables, new data, several plots in turn
  expect_gt(with_pdf(expect_silent(plot(fits$p4, "classification", vars = c(1, 3, 4)))), 2000)
  expect_gt(with_pdf(expect_silent(plot(fits$p4, "uncertainty", vars = c("Petal.Length",
                                                                          "Sepal.Width")))), 2000)
  expect_gt(with_pdf(expect_silent(plot(fits$p2, c("classification", "uncertainty"),
                                        data = faithful[1:50, ]))), 2000)
  # the graphical parameters are put back after a pairs plot
  with_pdf({
    before <- par("mfrow")
    plot(fits$p4, "classification")
    expect_identical(par("mfrow"), before)
  })
  with_pdf({
    expect_error(plot(fits$p4, vars = 7), class = "vk_input_error")
    expect_error(plot(fits$p4, vars = c("Sepal.Length", "nope")), class = "vk_input_error")
    expect_error(plot(fits$p4, vars = c(1, 1)), class = "vk_input_error")
    expect_error(plot(fits$p2, "nonsense"))
  })
})

test_that("the component contours enclose their share of each component", {
  # levels of the 50% and 95% regions of a standard bivariate normal from a
  # grid, against the closed-form mass inside a level curve: 1 - exp(-d2/2)
  g1 <- seq(-7, 7, length.out = 300)
  z <- exp(vklogdens(as.matrix(expand.grid(g1, g1)),
                     vkparams("normal", pro = 1, mu = c(0, 0), sigma = diag(2))))[, 1]
  lev <- velkora:::vk_hdr_levels(z, c(0.5, 0.95))
  d2 <- -2 * log(lev * 2 * pi)
  expect_equal(1 - exp(-d2 / 2), c(0.5, 0.95), tolerance = 0.01)
})

test_that("the selection plot draws one panel per family with its legend apart", {
  set.seed(1)
  x <- as.matrix(faithful)
  sel <- vkselect(x, g = 1:2, family = c("normal", "t", "skew-normal"),
                  structure = c("common", "unrestricted", "spherical"), nstart = 1, cores = 1)
  with_pdf({
    before <- par("mfrow")
    expect_silent(plot(sel))
    expect_identical(par("mfrow"), before)
    expect_silent(plot(sel, ylim = c(2250, 2500)))
  })
  one <- vkselect(x, g = 1:2, family = "normal", structure = "spherical", nstart = 1, cores = 1)
  expect_gt(with_pdf(expect_silent(plot(one))), 2000)
})

test_that("a fit and a selection become data frames", {
  f <- plot_fits()
  d2 <- as.data.frame(f$p2)
  expect_named(d2, c("component", "proportion", "size", "mu.eruptions", "mu.waiting"))
  expect_equal(d2$proportion, unname(f$p2$pro))
  expect_equal(d2$mu.waiting, unname(f$p2$mu["waiting", ]))
  expect_identical(d2$size, tabulate(f$p2$clust, 2))
  d4 <- as.data.frame(f$p4)
  expect_identical(nrow(d4), 3L)
  expect_equal(d4$dof, unname(f$p4$dof))
  d1 <- as.data.frame(f$p1)
  expect_named(d1, c("component", "proportion", "size", "mu.V1", "delta.V1"))
  expect_equal(d1$delta.V1, unname(f$p1$delta[1, ]))
  set.seed(2)
  sel <- vkselect(faithful, g = 1:2, family = "normal", structure = "spherical", nstart = 1,
                  cores = 1)
  expect_identical(as.data.frame(sel), sel$table)
})

test_that("a fit whose rows stay on its shards is summarised, and plots and bootstraps ask for data", {
  set.seed(3)
  f <- vkmix(faithful, 2, nstart = 1)
  # what a fit over shards keeps here: no rows, no posteriors, the counts
  # of its partition on each shard
  sh <- f
  sh$data <- structure(list(), class = "vkshards")
  sh$tau <- NULL
  sh$clust <- NULL
  sh$shards <- list(counts = rbind(tabulate(f$clust[1:100], 2), tabulate(f$clust[101:272], 2)))
  expect_identical(summary(sh)$sizes, summary(f)$sizes)
  expect_null(summary(sh)$uncertainty)
  expect_output(print(summary(sh)), "Clustering table")
  expect_identical(as.data.frame(sh), as.data.frame(f))
  with_pdf({
    expect_error(plot(sh, "classification"), "shards", class = "vk_input_error")
    expect_error(plot(sh, "uncertainty"), "shards", class = "vk_input_error")
    expect_silent(plot(sh, "uncertainty", data = faithful))
  })
  expect_error(vkboot(sh, B = 2, cores = 1), "shards", class = "vk_input_error")
  set.seed(1)
  expect_s3_class(vkboot(sh, B = 2, cores = 1, data = faithful), "vkboot")
})
