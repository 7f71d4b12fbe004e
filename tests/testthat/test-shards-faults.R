# Faults of fits over shards: a worker that stops answering, dies mid-fit,
# or cannot be reached ends the fit with an error naming it, within the time
# limit, and leaves the session and the other workers usable.  Its own
# local cluster (loopback only), as its workers are stopped and killed.
cl <- vkcluster(2L)
pids <- unlist(parallel::clusterCall(cl, Sys.getpid))
sh <- vkshards(cl, expr = quote({
  set.seed(shard)
  matrix(rnorm(3000 * 3), 3000, 3) + rep(c(0, 3), each = 1500)
}), timeout = 2)
start <- list(pro = c(0.5, 0.5), mu = cbind(c(0, 0, 0), c(3, 3, 3)),
              sigma = array(diag(3), c(3, 3, 2)))
good <- suppressWarnings(vkmix(sh, 2, start = start, itmax = 30))

test_that("a worker that stops answering ends the fit within the time limit", {
  tools::pskill(pids[2], tools::SIGSTOP)
  t0 <- Sys.time()
  e <- tryCatch(vkmix(sh, 2, start = start, itmax = 30), error = function(e) e)
  took <- as.numeric(difftime(Sys.time(), t0, units = "secs"))
  tools::pskill(pids[2], tools::SIGCONT)
  expect_s3_class(e, "vk_shard_error")
  expect_s3_class(e, "vk_error")
  expect_equal(e$worker, 2L)
  expect_match(conditionMessage(e), "worker 2.*did not answer within 2 seconds")
  expect_lt(took, 5)
  # once it answers again, the late answer is discarded and fits agree
  again <- suppressWarnings(vkmix(sh, 2, start = start, itmax = 30))
  expect_identical(again$loglik, good$loglik)
})

test_that("a worker killed mid-fit ends the fit with an error naming it", {
  system(sprintf("sh -c 'sleep 0.5; kill -9 %d' >/dev/null 2>&1 &", pids[2]))
  t0 <- Sys.time()
  slow <- c(start, list(dof = c(10, 10), delta = matrix(0.1, 3, 2)))
  e <- tryCatch(vkmix(sh, 2, family = "skew-t", start = slow, itmax = 100000L, tol = 1e-300),
                error = function(e) e)
  took <- as.numeric(difftime(Sys.time(), t0, units = "secs"))
  expect_s3_class(e, "vk_shard_error")
  expect_equal(e$worker, 2L)
  expect_match(conditionMessage(e), "worker 2.*lost")
  expect_match(conditionMessage(e), "vkshards\\(\\) on a cluster of live workers")
  expect_lt(took, 10)
})

test_that("an unreachable shard is an error at once; the other worker stays usable", {
  # the error alone: no warning of R's about the connection besides it
  e <- tryCatch(expect_no_warning(vkmix(sh, 2, start = start)), error = function(e) e)
  expect_s3_class(e, "vk_shard_error")
  expect_equal(e$worker, 2L)
  expect_match(conditionMessage(e), "worker 2.*(cannot be reached|is lost)")
  # in the package's words: what happened and what to do, no R internals
  expect_match(conditionMessage(e), "vkshards\\(\\) on a cluster of live workers")
  expect_no_match(conditionMessage(e), "SIGPIPE|ignoring|error reading|invalid connection")
  expect_no_warning(expect_error(predict(good, sh), class = "vk_shard_error"))
  one <- vkshards(cl[1], expr = quote(matrix(rnorm(300), 100, 3)))
  f <- vkmix(one, 2, nstart = 1)
  expect_true(is.finite(f$loglik))
  expect_equal(unlist(parallel::clusterCall(cl[1], function() 1 + 1)), 2)
})

try(parallel::stopCluster(cl[1]), silent = TRUE)
try(close(cl[[2]]$con), silent = TRUE)
