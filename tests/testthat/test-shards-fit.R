# Fits over shards held by the workers of a local socket cluster (loopback
# only) against the fit of the concatenated rows.  One cluster for the file:
# starting one costs seconds.
cl <- vkcluster(2L)
# Pieces of 100 rows on the workers (the native calls take one piece each),
# so that the sums of several pieces per shard are exercised.
invisible(parallel::clusterCall(cl, options, velkora.piece_rows = 100L))

shard_data <- function(n, seed) {
  set.seed(seed)
  mu <- cbind(c(0, 0, 0), c(4, 0, 2), c(0, 5, -3))
  sigma <- array(0, c(3, 3, 3))
  for (k in 1:3) sigma[, , k] <- rspd(3, 0.5 + k / 4)
  d <- rmixnorm(n, c(0.3, 0.3, 0.4), mu, sigma)
  x <- d$x
  colnames(x) <- c("a", "b", "c")
  list(x = x, mu = mu)
}
d <- shard_data(600, 11)
cut <- 250L  # uneven shards, not on any block boundary
sh <- vkshards(cl, expr = bquote(.(d$x)[if (shard == 1L) 1:.(cut) else (.(cut) + 1L):600, ,
                                       drop = FALSE]))
rel <- function(a, b) max(abs(a - b) / pmax(abs(a), abs(b), 1e-12))

test_that("the shards report their sizes and columns, not their rows", {
  expect_s3_class(sh, "vkshards")
  expect_equal(sh$n, c(250, 350))
  expect_equal(dim(sh), c(600L, 3L))
  expect_equal(sh$colnames, c("a", "b", "c"))
  expect_null(sh$x)
})

test_that("a fit over shards equals the fit of the concatenated rows from the same start", {
  cases <- expand.grid(family = c("normal", "t", "skew-normal", "skew-t"),
                       structure = c("unrestricted", "common", "diagonal", "spherical",
                                     "common-diagonal"), stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    fam <- cases$family[i]; st <- cases$structure[i]
    name <- sprintf("%s/%s", fam, st)
    start <- list(pro = c(0.3, 0.3, 0.4), mu = d$mu + 0.3,
                  sigma = array(diag(3), c(3, 3, 3)),
                  dof = if (fam %in% c("t", "skew-t")) c(10, 10, 10),
                  delta = if (fam %in% c("skew-normal", "skew-t")) matrix(0.2, 3, 3))
    a <- suppressWarnings(vkmix(d$x, 3, family = fam, structure = st, start = start, itmax = 60,
                                accelerate = FALSE))
    b <- suppressWarnings(vkmix(sh, 3, family = fam, structure = st, start = start, itmax = 60))
    expect_equal(b$iterations, a$iterations, info = name)
    expect_equal(b$code, a$code, info = name)
    expect_lt(rel(b$loglik, a$loglik), 1e-10, label = name)
    for (v in c("pro", "mu", "sigma", "dof", "delta"))
      if (!is.null(a[[v]])) expect_lt(rel(b[[v]], a[[v]]), 1e-10, label = paste(name, v))
    expect_lt(rel(c(b$aic, b$bic, b$icl), c(a$aic, a$bic, a$icl)), 1e-10, label = name)
    expect_null(b$tau, info = name)
    if (fam == "t" && st == "unrestricted") {
      tau <- fitted(b)
      expect_lt(max(abs(tau - a$tau)), 1e-10)
      expect_equal(fitted(b, "partition"), a$clust)
    }
  }
})

test_that("starts come from a reproducible sample of every shard and recover the mixture", {
  set.seed(5)
  f1 <- vkmix(sh, 3)
  set.seed(5)
  f2 <- vkmix(sh, 3)
  expect_identical(f1$loglik, f2$loglik)
  expect_identical(f1$mu, f2$mu)
  o <- order(f1$mu["a", ] + 10 * f1$mu["b", ])
  expect_lt(max(abs(f1$mu[, o] - d$mu[, c(1, 2, 3)][, order(d$mu[1, ] + 10 * d$mu[2, ])])), 0.3)
  expect_match(f1$start$kind, "sample of")
  expect_equal(rowSums(f1$shards$counts), c(250, 350))
  s <- summary(f1)
  expect_equal(unname(s$sizes), tabulate(fitted(f1, "partition"), 3))
  expect_null(s$uncertainty)
  expect_error(plot(f1), "stay on the workers", class = "vk_input_error")
})

test_that("predict and dvkmix on shards give the matrix answers, in shard order", {
  m <- vkmix(d$x, 3, family = "skew-normal", nstart = 1)
  pm <- predict(m, d$x)
  ps <- predict(m, sh)
  expect_equal(ps$counts[1, ], tabulate(pm$clust[1:cut], 3))
  expect_null(ps$tau)
  pc <- predict(m, sh, collect = TRUE)
  expect_equal(pc$clust, pm$clust)
  expect_lt(max(abs(pc$tau - pm$tau)), 1e-12)
  expect_lt(rel(dvkmix(sh, m, log = TRUE), dvkmix(d$x, m, log = TRUE)), 1e-12)
})

test_that("str of what holds shards shows one line for them, not the cluster", {
  m <- vkmix(d$x, 2, nstart = 1)
  fs <- suppressWarnings(vkmix(sh, 2, nstart = 1))
  cases <- list(
    list(name = "the shards", obj = sh, lines = 1L),
    list(name = "a prediction on shards", obj = predict(m, sh), lines = 8L),
    list(name = "a collected prediction", obj = predict(m, sh, collect = TRUE), lines = 12L),
    list(name = "a fit over shards", obj = fs, lines = 60L))
  for (cs in cases) {
    out <- utils::capture.output(utils::str(cs$obj))
    expect_lte(length(out), cs$lines, label = cs$name)
    expect_true(any(grepl("Velkora sharded data: 600 rows of 3 variable\\(s\\) over 2 worker",
                          out)), info = cs$name)
    expect_false(any(grepl("sockconn|connection|host", out)), info = cs$name)
  }
})

test_that("what travels per iteration does not grow with the number of rows", {
  big <- shard_data(6000, 12)
  sh2 <- vkshards(cl, expr = bquote(.(big$x)[if (shard == 1L) 1:2500 else 2501:6000, , drop = FALSE]))
  start <- list(pro = c(0.3, 0.3, 0.4), mu = d$mu, sigma = array(diag(3), c(3, 3, 3)))
  b1 <- vkmix(sh, 3, start = start)
  b2 <- vkmix(sh2, 3, start = start)
  expect_equal(b1$shards$bytes, b2$shards$bytes)
  expect_lt(sum(b1$shards$bytes), 4000)
})

test_that("vkselect ranks models fitted over shards", {
  set.seed(2)
  s <- vkselect(sh, g = 2:3, family = "normal", structure = c("unrestricted", "diagonal"),
                progress = FALSE)
  expect_equal(nrow(s$table), 4L)
  expect_equal(s$table$g[1], 3L)
  expect_s3_class(s$best$data, "vkshards")
  expect_equal(s$best$bic, min(s$table$BIC))
})

test_that("a degenerate fit over shards is named as the matrix fit is", {
  set.seed(3)
  x <- rbind(matrix(rnorm(400), 200, 2),
             matrix(c(10, 10), 6, 2, byrow = TRUE) + rnorm(12, sd = 1e-6))
  shd <- vkshards(cl, expr = bquote(.(x)[if (shard == 1L) 1:100 else 101:206, ]))
  st <- list(pro = c(0.9, 0.1), mu = cbind(c(0, 0), c(10, 10)), sigma = array(diag(2), c(2, 2, 2)))
  a <- tryCatch(vkmix(x, 2, start = st), vk_degenerate_warning = function(w) w)
  b <- tryCatch(vkmix(shd, 2, start = st), vk_degenerate_warning = function(w) w)
  expect_s3_class(b, "vk_degenerate_warning")
  expect_identical(conditionMessage(b), conditionMessage(a))
  expect_equal(b$component, 2L)
})

test_that("shards are checked as data are", {
  expect_error(vkshards(cl, files = "one.rds"), class = "vk_input_error")
  expect_error(vkshards(cl, expr = quote(if (shard == 1) matrix(1:4, 2) else matrix(1:6, 2))),
               "same columns", class = "vk_input_error")
  expect_error(vkshards(cl, expr = quote(data.frame(a = letters[1:3]))), "shard 1",
               class = "vk_input_error")
  f <- tempfile(fileext = ".rds")
  saveRDS(d$x[1:300, ], f)
  g <- tempfile(fileext = ".csv")
  utils::write.csv(d$x[301:600, ], g, row.names = FALSE)
  shf <- vkshards(cl, files = c(f, g))
  expect_equal(shf$n, c(300, 300))
  start <- list(pro = c(0.3, 0.3, 0.4), mu = d$mu, sigma = array(diag(3), c(3, 3, 3)))
  expect_lt(rel(vkmix(shf, 3, start = start)$loglik, vkmix(d$x, 3, start = start)$loglik), 1e-10)
  const <- vkshards(cl, expr = quote(cbind(a = rnorm(5), b = 1)))
  expect_error(vkmix(const, 2), "constant", class = "vk_input_error")
})

parallel::stopCluster(cl)
