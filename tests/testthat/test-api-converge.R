# What a look at a continued run decides from its trace of
# log-likelihoods: whether it creeps (handed over to the climb), is beaten
# by the best converged fit, or goes on.

creeping <- function(l, itmax = 1000) velkora:::vk_creeping(l, 1e-6, itmax)
look <- function(l, beat, handover = TRUE)
  velkora:::vk_look(l, 1e-6, 1000, beat, watch = TRUE, handover = handover)

test_that("creep and beaten verdicts on a table of traces", {
  i <- seq_len(300)
  # 'gain': what the trace still gains after its last value (closed form)
  cases <- list(
    list(name = "geometric convergence, rate 0.9", l = -1000 - 5 * 0.9^i, gain = 5 * 0.9^300,
         creeping = FALSE,
         verdicts = c("-Inf" = "go", "0.5" = "go", "2" = "beaten")),
    list(name = "slow creep, increases 50 / i^2", l = -1000 - 50 / i, gain = 50 / 300,
         creeping = TRUE,
         verdicts = c("-Inf" = "creep", "-0.1" = "creep", "0.1" = "below", "0.5" = "beaten")),
    list(name = "geometric creep, rate 0.995", l = -1000 - 0.5 * 0.995^i, gain = 0.5 * 0.995^300,
         creeping = TRUE,
         verdicts = c("-Inf" = "creep", "0.01" = "below", "0.2" = "below", "0.5" = "beaten")),
    list(name = "steady climb, 0.01 an iteration", l = -1003 - 0.01 * (300 - i), gain = Inf,
         creeping = FALSE,
         verdicts = c("-Inf" = "go", "0.5" = "go", "100" = "go")),
    list(name = "noisy plateau", l = -1000 + 1e-7 * sin(2.3 * i), gain = 0,
         creeping = FALSE,
         verdicts = c("-Inf" = "go", "1" = "go", "2" = "beaten")))
  for (cs in cases) {
    l <- cs$l; top <- l[length(l)]
    expect_identical(creeping(l), cs$creeping, label = paste(cs$name, "creeping"))
    for (b in names(cs$verdicts)) {
      beat <- top + as.numeric(b)
      v <- look(l, beat)
      expect_identical(v, cs$verdicts[[b]], label = sprintf("%s, best %s above", cs$name, b))
      # a run stopped as beaten cannot reach the best; one above the best
      # is never beaten
      if (v == "beaten") expect_lt(top + cs$gain, beat, label = paste(cs$name, b, "beaten rightly"))
      if (beat <= top) expect_false(v == "beaten", label = paste(cs$name, b, "above the best"))
      # the climb only for a run at or above the best, and only when it may
      # be handed over
      if (v == "creep")
        expect_identical(look(l, beat, handover = FALSE), "go", label = paste(cs$name, b, "no hand-over"))
    }
  }
})

test_that("a creep is not handed over without the iterations to save", {
  # the same slow creep, 600 iterations in: 400 left of itmax 1000, fewer
  # than the climb costs; with itmax 2000 it is handed over
  l <- -1000 - 50 / seq_len(600)
  expect_false(creeping(l), label = "400 iterations left")
  expect_true(creeping(l, itmax = 2000), label = "1400 iterations left")
  # too early to tell: 150 iterations
  expect_false(creeping(-1000 - 50 / seq_len(150)), label = "150 iterations")
})

test_that("a dear problem's creep is handed over whatever the iterations left", {
  ns <- asNamespace("velkora")
  # n g times the cost of the family's iteration (normal 1, t 1.5,
  # skew-normal 5, skew-t 18) against 2e5, with the default limit 1000 or
  # more; otherwise the 500 iterations of before
  pb <- function(n, g, family, itmax = 1000L)
    list(x = matrix(0, n, 1), g = g, family = family, itmax = itmax)
  cases <- list(
    list(name = "1e4 rows, skew-t, g = 4 (720000)", pb = pb(10000, 4, "skew-t"), saving = 0L),
    list(name = "5e4 rows, t, g = 3 (225000)", pb = pb(50000, 3, "t"), saving = 0L),
    list(name = "1e4 rows, skew-normal, g = 4 (exactly 2e5)", pb = pb(10000, 4, "skew-normal"),
         saving = 0L),
    list(name = "1e4 rows, skew-normal, g = 3 (150000)", pb = pb(10000, 3, "skew-normal"),
         saving = 500L),
    list(name = "faithful's size, skew-t, g = 9 (44064)", pb = pb(272, 9, "skew-t"), saving = 500L),
    list(name = "1e4 rows, skew-t, g = 4, itmax 999", pb = pb(10000, 4, "skew-t", 999L),
         saving = 500L),
    list(name = "1e4 rows, skew-t, g = 4, itmax 5000", pb = pb(10000, 4, "skew-t", 5000L),
         saving = 0L))
  # the slow creep of above, 600 iterations in (400 left of 1000) and 960
  # in (40 left)
  l600 <- -1000 - 50 / seq_len(600)
  l960 <- -1000 - 50 / seq_len(960)
  for (cs in cases) {
    sv <- ns$vk_creep_saving_of(cs$pb)
    expect_identical(sv, cs$saving, label = cs$name)
    it <- cs$pb$itmax
    expect_identical(ns$vk_creeping(l600, 1e-6, it, sv), cs$saving == 0L || it - 600 >= 500,
                     label = paste(cs$name, "600 iterations"))
    expect_identical(ns$vk_look(l960, 1e-6, it, -Inf, saving = sv),
                     if (cs$saving == 0L || it - 960 >= 500) "creep" else "go",
                     label = paste(cs$name, "960 iterations"))
  }
})

test_that("the projected gain of a creeping run bounds what it still gains", {
  # closed forms of the gain left after iteration n: geometric creeps
  # c a^n, and the hyperbolic c / n (increases shrinking slower than any
  # geometric rate: the window ratio underestimates it)
  n <- 300; i <- seq_len(n)
  cases <- list(
    list(name = "geometric, rate 0.995", l = -1000 - 0.5 * 0.995^i, gain = 0.5 * 0.995^n,
         ratio = c(3, 3.5)),
    list(name = "geometric, rate 0.999", l = -2000 - 0.2 * 0.999^i, gain = 0.2 * 0.999^n,
         ratio = c(3, 3.5)),
    list(name = "hyperbolic, 50 / n", l = -1000 - 50 / i, gain = 50 / n, ratio = c(1, 2)))
  for (cs in cases) {
    expect_true(creeping(cs$l), label = paste(cs$name, "creeps"))
    left <- velkora:::vk_creep_left(cs$l, 1e-6, 1000)
    r <- left[["rate"]] / cs$gain
    expect_gt(r, cs$ratio[1], label = paste(cs$name, "estimate over the gain left"))
    expect_lt(r, cs$ratio[2], label = paste(cs$name, "estimate over the gain left"))
    # the pace bound: tol |loglik| for each of the 700 iterations left
    expect_equal(left[["pace"]], 700 * 1e-6 * abs(cs$l[n]), tolerance = 1e-12,
                 label = paste(cs$name, "pace"))
  }
})

test_that("a creeping start below the best fit is stopped, the fit unchanged", {
  # iris, t, common scale matrix, g = 8: the first start creeps below the
  # best from iteration 415; it used to run on to the iteration limit
  # (1000), ending at -180.97561, below the best fit's -180.96309
  set.seed(1)
  fit <- suppressWarnings(vkmix(iris[, 1:4], 8, family = "t", structure = "common"))
  expect_identical(fit$status, "converged")
  expect_equal(fit$loglik, -180.963094903209, tolerance = 1e-10)
  expect_equal(sum(dvkmix(iris[, 1:4], fit, log = TRUE)), fit$loglik, tolerance = 1e-8)
  st <- fit$start
  expect_identical(which(st$continued), 13L, label = "starts continued to convergence")
  expect_lt(st$logliks[1], -180.97561, label = "the stopped start, where it stopped")
})
