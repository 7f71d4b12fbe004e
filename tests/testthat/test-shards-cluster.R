# vkcluster: a socket cluster whose workers open their sockets with
# no-delay, find the package and use the threads given; vkshards says once
# when its cluster was not made that way.

test_that("vkcluster's workers have no-delay sockets, the package and their threads", {
  cl <- vkcluster(2, threads = 2)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  expect_s3_class(cl, "SOCKcluster")
  got <- parallel::clusterEvalQ(cl, list(opt = getOption("socketOptions"),
                                         threads = getOption("velkora.threads"),
                                         pkg = requireNamespace("velkora", quietly = TRUE)))
  for (i in seq_along(got)) {
    expect_identical(got[[i]]$opt, "no-delay", info = sprintf("worker %d", i))
    expect_identical(got[[i]]$threads, 2L, info = sprintf("worker %d", i))
    expect_true(got[[i]]$pkg, info = sprintf("worker %d", i))
  }
  # the caller's own option is left as it was
  expect_identical(getOption("socketOptions"), NULL)
  x <- as.matrix(faithful)
  expect_silent(sh <- vkshards(cl, expr = bquote(.(x)[if (shard == 1L) 1:136 else 137:272, ])))
  expect_identical(sh$threads, 2L)
  start <- coef(suppressWarnings(vkmix(x, 2, family = "normal", itmax = 5)))
  fit <- vkmix(sh, 2, family = "normal", start = start)
  ref <- vkmix(x, 2, family = "normal", start = start)
  expect_equal(fit$loglik, ref$loglik, tolerance = 1e-10)
})

test_that("a cluster not made by vkcluster works, with one message", {
  cl <- parallel::makePSOCKcluster(2L)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  x <- as.matrix(faithful)
  rows <- bquote(.(x)[if (shard == 1L) 1:136 else 137:272, ])
  expect_message(sh <- vkshards(cl, expr = rows), "no-delay", class = "vk_cluster_message")
  expect_identical(sh$threads, 1L)
  expect_silent(vkshards(cl, expr = rows))
})

test_that("vkcluster checks its arguments", {
  cases <- list(
    "zero workers" = list(workers = 0),
    "empty host" = list(workers = ""),
    "NA host" = list(workers = NA_character_),
    "bad threads" = list(workers = 1, threads = 0),
    "bad rscript_args" = list(workers = 1, rscript_args = 1))
  for (nm in names(cases))
    expect_error(do.call(vkcluster, cases[[nm]]), class = "vk_input_error", info = nm)
})
