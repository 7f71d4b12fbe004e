# Threads: a fit gives the same bits with any number of threads, a fit in a
# process forked after a threaded fit runs (no thread state survives a
# call), and the setting is validated and shared by vkselect's workers.

thread_data <- function(n = 5000L) {
  set.seed(7)
  sim <- rmixnorm(n, c(0.4, 0.6), cbind(c(0, 0, 0), c(3, 1, -1)),
                  array(c(diag(3), diag(3) * 1.5), c(3, 3, 2)))
  sim$x
}

fit_parts <- function(f) list(loglik = f$loglik, coef = coef(f), tau = fitted(f))

test_that("fits give the same bits with one and two threads, every family", {
  x <- thread_data()
  cases <- expand.grid(family = c("normal", "t", "skew-normal", "skew-t"),
                       structure = c("unrestricted", "diagonal"), stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    one <- function(threads) {
      set.seed(3)
      suppressWarnings(vkmix(x, 2, family = cases$family[i], structure = cases$structure[i],
                             nstart = 1, itmax = 15, threads = threads))
    }
    expect_identical(fit_parts(one(1)), fit_parts(one(2)),
                     info = paste(cases$family[i], cases$structure[i]))
  }
})

test_that("a fit forked after a threaded fit runs and gives the same result", {
  skip_on_os("windows")
  x <- thread_data()
  fit <- function() {
    set.seed(5)
    suppressWarnings(vkmix(x, 2, family = "t", nstart = 1, itmax = 20, threads = 2))
  }
  here <- fit_parts(fit())
  job <- parallel::mcparallel(fit_parts(fit()))
  res <- parallel::mccollect(job, wait = FALSE, timeout = 60)
  if (is.null(res)) tools::pskill(job$pid)
  expect_false(is.null(res), info = "the forked fit did not finish within a minute")
  expect_identical(res[[1L]], here)
  # and the same through mclapply, as vkselect's workers are forked
  out <- parallel::mclapply(1:2, function(i) fit_parts(fit()), mc.cores = 2)
  for (o in out) expect_identical(o, here)
})

test_that("threads is validated and the setting stays for direct .C calls", {
  x <- thread_data(200L)
  for (bad in list(0, -1, 1.5, NA, "two", c(1, 2)))
    expect_error(vkmix(x, 2, threads = bad), class = "vk_input_error",
                 info = paste(format(bad), collapse = " "))
  suppressWarnings(vkmix(x, 2, nstart = 1, itmax = 5, threads = 2))
  expect_identical(vk("vk_set_threads", 1L)[[1L]], 2L)
  expect_identical(vk("vk_set_threads", 2L)[[1L]], 1L)
})

test_that("vkselect's workers share the cores and give the threads' result", {
  skip_on_os("windows")
  nc <- parallel::detectCores()
  expect_identical(velkora:::vk_worker_threads(2L, 1L), as.integer(min(2L, nc)))
  expect_identical(velkora:::vk_worker_threads(64L, 4L), as.integer(max(1L, nc %/% 4L)))
  expect_identical(velkora:::vk_worker_threads(8L, 10L * nc), 1L)
  x <- thread_data(3000L)
  run <- function(cores, threads) {
    set.seed(9)
    vkselect(x, g = 1:2, family = "normal", structure = c("unrestricted", "spherical"),
             itmax = 20, cores = cores, threads = threads, progress = FALSE)$table
  }
  expect_identical(suppressWarnings(run(2, 2)), suppressWarnings(run(1, 1)))
})

test_that("a long fit stops on a time limit within about a second and R stays usable", {
  x <- thread_data(20000L)
  clust <- rep_len(1:3, nrow(x))
  lab <- rep_len(1:2, nrow(x))
  # the null fits on data from the null alone: the second component's
  # proportion then shrinks ever more slowly, and EM never settles
  set.seed(8)
  x0 <- matrix(rnorm(60000), ncol = 3)
  null_par <- list(pro = c(0.5, 0.5), mu = c(0, 0, 0, 0.5, 0, 0),
                   sigma = c(diag(3), diag(3)))
  # the native fits (one long piece each: stopped between iterations, class
  # vk_interrupted) and the R functions calling them (the limit may strike
  # in R code, R's own time-limit error, or in a native fit); the
  # accelerated fit from a state two iterations into a skew-t fit
  ns <- asNamespace("velkora")
  r0 <- ns$vk_native_fit(x, 3L, 3L, 4L, list(clust = clust), 2L, 1e-300, 0L)
  cases <- list(
    accelerated = list(class = "vk_interrupted", run = function()
      ns$vk_native_accel(x, 3L, 3L, 4L, r0$par, 5000L, 1e-300, 10L)),
    partition = list(class = "vk_interrupted", run = function()
      ns$vk_native_fit(x, 3L, 3L, 4L, list(clust = clust), 1000000L, 1e-300, 10L)),
    labelled = list(class = "vk_interrupted", run = function()  # tol < 0: never settles
      ns$vk_native_labelled(x, 2L, 3L, 4L, lab, 1000000L, -1)),
    null = list(class = "vk_interrupted", run = function()
      ns$vk_native_null(x0, 2L, TRUE, null_par, 1000000L, 1e-300)),
    vkmix = list(class = "error", run = function()
      vkmix(x, 3, family = "skew-t", nstart = 1, itmax = 1e6, tol = 1e-300, threads = 2)),
    vkclassify = list(class = "error", run = function()
      vkclassify(x, lab, family = "skew-t", itmax = 1e6, tol = 1e-300, threads = 2)),
    vknull = list(class = "error", run = function()
      vknull(x0, c(0, 0, 0), diag(3), g = 2, nstart = 1, itmax = 1e6, tol = 1e-300,
             threads = 2)))
  for (name in names(cases)) {
    t0 <- proc.time()[["elapsed"]]
    res <- tryCatch({
      setTimeLimit(elapsed = 1, transient = TRUE)
      cases[[name]]$run()
    }, error = function(e) e)
    setTimeLimit()
    took <- proc.time()[["elapsed"]] - t0
    stopped <- inherits(res, "vk_interrupted") ||
      (cases[[name]]$class == "error" && inherits(res, "error") &&
         grepl("time limit", conditionMessage(res)))
    expect_true(stopped, info = paste(name, if (inherits(res, "error")) conditionMessage(res)))
    expect_lt(took, 5, label = paste(name, "seconds"))  # about a second, with room for a loaded machine
  }
  small <- thread_data(300L)
  expect_true(is.finite(suppressWarnings(vkmix(small, 2, nstart = 1, itmax = 20))$loglik))
})
