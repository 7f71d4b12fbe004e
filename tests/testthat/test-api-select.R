# vkselect: the ranked table, the best model, failed rows, parallel runs.

sel_data <- function() {
  set.seed(17)
  mu <- cbind(c(0, 0), c(5, 1))
  sigma <- array(c(1, 0.2, 0.2, 1, 0.5, 0, 0, 0.5), c(2, 2, 2))
  rmixnorm(150, c(0.5, 0.5), mu, sigma)$x
}

test_that("a selection ranks every model and returns the best by the criterion", {
  x <- sel_data()
  set.seed(5)
  s <- vkselect(x, g = 1:3, family = c("normal", "t"), structure = c("common", "unrestricted"),
                nstart = 2, itmax = 300, cores = 1)
  expect_s3_class(s, "vkselect")
  tab <- s$table
  expect_identical(nrow(tab), 12L)
  expect_named(tab, c("rank", "g", "live", "family", "structure", "loglik", "df", "AIC", "BIC", "ICL",
                      "status", "code", "iterations", "starts", "nbest", "reason"))
  expect_false(is.unsorted(tab$BIC))
  expect_identical(tab$rank, 1:12)
  expect_identical(s$best$g, 2L)
  expect_identical(s$best$family, tab$family[1])
  expect_equal(s$best$bic, tab$BIC[1])
  expect_true(all(tab$nbest >= 1 & tab$nbest <= tab$starts))
  expect_true(all(tab$status %in% c("converged", "iteration limit")))
  expect_identical(tab$df[tab$g == 2 & tab$family == "t" & tab$structure == "unrestricted"], 13L)
  expect_output(print(s), "ranked by BIC")
  expect_output(print(summary(s)), "Clustering table")
  sa <- vkselect(x, g = 1:2, family = "normal", structure = "unrestricted", criterion = "AIC",
                 nstart = 1, cores = 1)
  expect_false(is.unsorted(sa$table$AIC))
  expect_identical(sa$criterion, "AIC")
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file)
  expect_silent(plot(s))
  grDevices::dev.off()
  unlink(file)
})

test_that("a model that cannot be fitted keeps its row and the others go on", {
  x <- sel_data()[1:20, ]
  set.seed(6)
  s <- vkselect(x, g = c(1, 8), family = "normal", structure = c("common", "unrestricted"),
                nstart = 1, itmax = 100, cores = 1)
  tab <- s$table
  bad <- tab$g == 8 & tab$structure == "unrestricted"
  expect_identical(tab$status[bad], "failed")
  expect_match(tab$reason[bad], "too few")
  expect_true(is.na(tab$BIC[bad]))
  expect_gt(tab$rank[bad], sum(tab$status != "failed"))
  expect_true(all(tab$status[!bad] != "failed" | nzchar(tab$reason[!bad])))
  expect_false(is.null(s$best))
})

test_that("forked workers and a cluster give the sequential result", {
  x <- sel_data()
  args <- list(x = x, g = 1:2, family = c("normal", "skew-normal"),
               structure = c("common", "diagonal"), nstart = 2, itmax = 200)
  set.seed(9); s1 <- do.call(vkselect, c(args, cores = 1))
  after1 <- runif(1)
  set.seed(9); s2 <- do.call(vkselect, c(args, cores = 2))
  after2 <- runif(1)
  expect_identical(s2$table, s1$table)
  # the caller's random stream moves the same way whatever the workers
  expect_identical(after1, after2)
  skip_on_os("windows")
  cl <- parallel::makeCluster(2L)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  set.seed(9); s3 <- do.call(vkselect, c(args, cl = list(cl)))
  after3 <- runif(1)
  expect_identical(s3$table, s1$table)
  expect_identical(after3, after1)
})

test_that("the progress bar shows when asked for", {
  x <- sel_data()
  expect_output(vkselect(x, g = 1:2, family = "normal", structure = "spherical", nstart = 1,
                         cores = 1, progress = TRUE), "100%")
})

test_that("models whose fits break down keep their rows with the reason", {
  set.seed(4)
  x <- matrix(rnorm(60), 30)
  expect_warning(s <- with_native_status(13L, vkselect(x, g = 1:2, family = c("normal", "t"),
                               structure = c("common", "unrestricted"), nstart = 1, cores = 2)),
                 class = "vk_select_warning")
  tab <- s$table
  expect_identical(nrow(tab), 8L)
  expect_true(all(tab$status == "failed"))
  expect_true(all(grepl("status [0-9]+|non-finite", tab$reason)))
  expect_true(all(is.na(tab$BIC)))
  expect_null(s$best)
  expect_error(summary(s), "every model")
})
