# The R layer's passes over the data without copies of it: each native pass
# gives the bits of the R expression it replaces, the data and the user's
# vectors are read in place and never written, and distinct rows are
# counted only as far as asked.

ns <- asNamespace("velkora")

test_that("column summaries have the bits of the R expressions", {
  set.seed(11)
  n <- 5001  # over two chunks of rows, an odd tail
  cases <- list(
    list(name = "standard normal", x = matrix(rnorm(3 * n), n)),
    list(name = "large offset, tiny spread (the mean refinement matters)",
         x = matrix(rnorm(2 * n, 1e6, 1e-3), n)),
    list(name = "tiny values", x = matrix(runif(2 * n) * 1e-200, n)),
    list(name = "huge values (squares overflow)", x = matrix(c(1e200, 1e160, rep(1, n - 2)), n)),
    list(name = "integers in doubles", x = matrix(round(rnorm(2 * n) * 3), n)),
    list(name = "two rows", x = matrix(c(1, 3, -2, 7), 2)),
    list(name = "one row", x = matrix(c(4, 5), 1)))
  for (cs in cases) {
    x <- cs$x
    s <- ns$vk_native_columns(x, moments = TRUE)
    for (j in seq_len(ncol(x))) {
      v <- x[, j]
      at <- sprintf("%s, column %d", cs$name, j)
      expect_identical(s[["min", j]], min(v), info = at)
      expect_identical(s[["max", j]], max(v), info = at)
      expect_identical(s[["sumsq", j]], colSums(x * x)[[j]], info = at)
      expect_identical(s[["sumabs", j]], colSums(abs(x))[[j]], info = at)
      expect_identical(s[["mean", j]], colMeans(x)[[j]], info = at)
      if (nrow(x) >= 2L) expect_identical(s[["var", j]], stats::var(v), info = at)
      expect_identical(unname(s[c("nan", "nonfinite"), j]), c(0, 0), info = at)
    }
  }
})

test_that("column summaries flag missing and infinite values per column", {
  x <- cbind(a = c(1, 2, 3), b = c(1, NA, 3), c = c(NaN, 2, 3), d = c(1, Inf, 3),
             e = c(-Inf, 2, NA))
  want <- rbind(nan = c(0, 1, 1, 0, 1), nonfinite = c(0, 1, 1, 1, 1))
  s <- ns$vk_native_columns(x)
  for (j in seq_len(ncol(x)))
    expect_identical(unname(s[c("nan", "nonfinite"), j]), unname(want[, j]),
                     info = colnames(x)[j])
})

test_that("the standardised copy and the scaling have the bits of the column-wise formulas", {
  set.seed(12)
  cases <- list(
    list(name = "offset data over several chunks", x = matrix(rnorm(3 * 9000, 1e4, 2), 9000)),
    list(name = "mixed scales", x = cbind(rnorm(700) * 1e-8, rnorm(700) * 1e8, runif(700))))
  for (cs in cases) for (st in c("unrestricted", "spherical")) {
    at <- paste(cs$name, st)
    x <- cs$x
    sc <- ns$vk_scaling(x, st)
    s <- sqrt(apply(x, 2L, stats::var))
    if (st == "spherical") s <- rep(sqrt(mean(s^2)), ncol(x))
    expect_identical(sc$centre, unname(colMeans(x)), info = at)
    expect_identical(sc$scale, s, info = at)
    z <- ns$vk_standardise(x, sc)
    expect_identical(c(z), c(sweep(sweep(x, 2L, sc$centre), 2L, sc$scale, "/")), info = at)
  }
})

test_that("distinct rows are counted up to the limit asked", {
  set.seed(13)
  ties <- matrix(sample(1:3, 2000, TRUE), 1000)
  storage.mode(ties) <- "double"
  cont <- matrix(rnorm(3000), 1000)
  cases <- list(
    list(name = "many ties, limit above the count", x = ties, limit = 100, want = 9L),
    list(name = "many ties, limit below the count", x = ties, limit = 4, want = 4L),
    list(name = "many ties, limit at the count", x = ties, limit = 9, want = 9L),
    list(name = "all distinct, small limit", x = cont, limit = 12, want = 12L),
    list(name = "all distinct, no limit", x = cont, limit = Inf, want = 1000L),
    list(name = "all equal, limit 2", x = matrix(1, 500, 2), limit = 2, want = 1L))
  for (cs in cases) {
    expect_identical(ns$vk_distinct_rows(cs$x, cs$limit), cs$want, info = cs$name)
    expect_identical(ns$vk_distinct_rows(cs$x, cs$limit),
                     as.integer(min(cs$limit, sum(!duplicated(cs$x)))), info = cs$name)
  }
})

test_that("log-densities on per-component scaled rows are those of the scaled copies", {
  set.seed(14)
  n <- 140001  # more than one block of rows, an odd tail
  p <- 3
  x <- matrix(rnorm(n * p, 5, 3), n)
  sd <- cbind(c(2.5, 0.7, 4), c(1, 3, 0.5))
  shift <- c(0.25, -1.5)
  par <- list(pro = c(0.4, 0.6), mu = cbind(c(1, 2, 1.5), c(3, 0, 1)),
              sigma = array(c(rspd(p), rspd(p)), c(p, p, 2)), dof = c(6, 12),
              delta = cbind(c(0.5, -0.3, 0.2), c(-1, 0.4, 0)))
  for (distr in 1:4) {
    got <- ns$vk_native_logden(x, distr, par, sd, shift)
    for (k in 1:2) {
      at <- sprintf("%s, component %d", c("normal", "t", "skew-normal", "skew-t")[distr], k)
      want <- .C("ddmix", x = x / rep(sd[, k], each = n), n = as.integer(n),
                 p = as.integer(p), g = 1L, distr = as.integer(distr), mu = par$mu[, k],
                 sigma = c(par$sigma[, , k]), dof = par$dof[k], delta = par$delta[, k],
                 logden = double(n), error = 0L, PACKAGE = "velkora")
      expect_identical(got$code, want$error, info = at)
      expect_identical(got$logden[, k], want$logden - shift[k], info = at)
    }
  }
})

test_that("the mixture log-density of every row has the bits of the R expression", {
  rexpr <- function(ld, logpro) {
    terms <- ld + rep(logpro, each = nrow(ld))
    m <- terms[, 1L]
    for (k in seq_len(ncol(terms))[-1L]) m <- pmax(m, terms[, k])
    m[!is.finite(m)] <- 0
    m + log(rowSums(exp(terms - m)))
  }
  set.seed(15)
  ord <- matrix(rnorm(3 * 6000, -20, 8), 6000)
  cases <- list(
    list(name = "ordinary values over several chunks", ld = ord, logpro = log(c(0.2, 0.5, 0.3))),
    list(name = "a component of zero density", ld = cbind(rnorm(50), -Inf),
         logpro = log(c(0.5, 0.5))),
    list(name = "a row of zero density", ld = rbind(c(-Inf, -Inf), c(-1, -2)),
         logpro = log(c(0.4, 0.6))),
    list(name = "far in the tail", ld = cbind(c(-1e5, -745, -800), c(-1e5 - 3, -746, -700)),
         logpro = log(c(0.5, 0.5))),
    list(name = "one component", ld = matrix(rnorm(40), 40), logpro = 0))
  for (cs in cases)
    expect_identical(ns$vk_native_mixdens(cs$ld, cs$logpro), rexpr(cs$ld, cs$logpro),
                     info = cs$name)
  expect_null(ns$vk_native_mixdens(cbind(c(1, NaN), c(2, 3)), log(c(0.5, 0.5))),
              info = "NaN: left to R")
})

test_that("the nearest centre of every row is the R expression's, the first on ties", {
  rexpr <- function(x, centres) {
    n <- nrow(x); g <- ncol(centres)
    tx <- t(x)
    d <- vapply(seq_len(g), function(k) colSums((tx - centres[, k])^2), numeric(n))
    max.col(-matrix(d, n, g), "first")
  }
  set.seed(17)
  ints <- matrix(sample(0:4, 3 * 5000, TRUE), 5000)
  storage.mode(ints) <- "double"
  cases <- list(
    list(name = "continuous, several chunks", x = matrix(rnorm(4 * 9000), 9000),
         centres = matrix(rnorm(4 * 6), 4)),
    list(name = "integer grid, many ties", x = ints, centres = cbind(c(1, 1, 1), c(3, 3, 3), c(1, 1, 1), c(2, 2, 2))),
    list(name = "one centre", x = matrix(rnorm(30), 10), centres = matrix(0, 3, 1)),
    list(name = "one variable", x = matrix(c(0.5, 1.5, 2.5, 1), 4), centres = matrix(c(1, 2), 1)))
  for (cs in cases)
    expect_identical(ns$vk_nearest(cs$x, cs$centres), rexpr(cs$x, cs$centres), info = cs$name)
})

test_that("the finiteness check and the assigned log posteriors have the R expressions' values", {
  set.seed(18)
  tau <- matrix(runif(3 * 7000), 7000)
  tau <- tau / rowSums(tau)
  cl <- max.col(tau, "first")
  tiny <- tau
  tiny[1:5, ] <- 0
  cases <- list(
    list(name = "posteriors over several chunks", tau = tau, clust = cl),
    list(name = "zero posteriors floored", tau = tiny, clust = cl),
    list(name = "labels of the least likely component", tau = tau,
         clust = max.col(-tau, "first")))
  for (cs in cases)
    expect_identical(ns$vk_assigned_logpost(cs$tau, cs$clust),
                     sum(log(pmax(cs$tau[cbind(seq_len(nrow(cs$tau)), cs$clust)],
                                  .Machine$double.xmin))), info = cs$name)
  expect_error(ns$vk_assigned_logpost(tau, c(4L, cl[-1L])), "subscript out of bounds",
               info = "a label outside 1..g")
  fin <- list(
    list(name = "finite", v = tau, want = TRUE),
    list(name = "NA far in", v = replace(tau, 20000, NA), want = FALSE),
    list(name = "NaN first", v = replace(tau, 1, NaN), want = FALSE),
    list(name = "-Inf last", v = replace(tau, length(tau), -Inf), want = FALSE),
    list(name = "empty", v = double(), want = TRUE),
    list(name = "integer vector", v = c(1L, NA), want = FALSE))
  for (cs in fin) expect_identical(ns$vk_native_finite(cs$v), cs$want, info = cs$name)
})

test_that("fits read the data and the user's vectors in place without writing them", {
  set.seed(16)
  d <- rmixnorm(400, c(0.5, 0.5), cbind(c(0, 0), c(4, 4)), array(diag(2), c(2, 2, 2)))
  x <- d$x
  colnames(x) <- c("a", "b")
  cl <- as.integer(d$labels)
  cases <- list(
    list(name = "vkmix from a partition",
         run = function(x, cl) vkmix(x, 2, start = cl, itmax = 50)),
    list(name = "vkmix from parameters",
         run = function(x, cl) vkmix(x, 2, start = list(pro = c(0.5, 0.5),
                                                        mu = cbind(c(0, 0), c(4, 4)),
                                                        sigma = array(diag(2), c(2, 2, 2))))),
    list(name = "vkclassify from labels", run = function(x, cl) vkclassify(x, cl)),
    list(name = "vknull", run = function(x, cl) vknull(x, c(0, 0), diag(2))))
  for (cs in cases) {
    x0 <- x + 0
    cl0 <- cl + 0L
    f <- cs$run(x, cl)
    expect_identical(x, x0, info = cs$name)
    expect_identical(cl, cl0, info = cs$name)
  }
})

test_that("the data are not copied when they need no change, and changed as before when they do", {
  x <- matrix(c(1, 2, 3, 4, 5, 7, 8, 9), 4, dimnames = list(NULL, c("u", "v")))
  copied <- function(v) {
    tracemem(v)
    on.exit(untracemem(v))
    out <- utils::capture.output(y <- ns$vk_data(v))
    list(copied = any(grepl("tracemem", out)), y = y)
  }
  skip_if_not(capabilities("profmem"), "R without memory profiling")
  r <- copied(x)
  expect_false(r$copied, info = "a named double matrix")
  expect_identical(r$y, x, info = "a named double matrix")
  cases <- list(
    list(name = "row names dropped",
         x = matrix(c(1, 2, 3, 4), 2, dimnames = list(c("r1", "r2"), c("u", "v"))),
         want = matrix(c(1, 2, 3, 4), 2, dimnames = list(NULL, c("u", "v")))),
    list(name = "names given", x = matrix(c(1, 2, 3, 4), 2),
         want = structure(matrix(c(1, 2, 3, 4), 2, dimnames = list(NULL, c("V1", "V2"))),
                          vk_unnamed = TRUE)),
    list(name = "integer storage", x = matrix(1:4, 2, dimnames = list(NULL, c("u", "v"))),
         want = matrix(c(1, 2, 3, 4), 2, dimnames = list(NULL, c("u", "v")))),
    list(name = "a data frame", x = data.frame(u = 1:2, v = c(3.5, 4)),
         want = matrix(c(1, 2, 3.5, 4), 2, dimnames = list(NULL, c("u", "v")))))
  for (cs in cases) expect_identical(ns$vk_data(cs$x), cs$want, info = cs$name)
})

test_that("missing and infinite values are found a column at a time as in row order", {
  x <- cbind(c(1, 2, NA, 4, 5, 6), c(1, 2, NaN, NA, 5, 6), c(1, 2, 3, 4, Inf, 6))
  cases <- list(
    list(name = "the first in row order, the first column on a tie", na = "fail",
         msg = "contains 4 NA, NaN or infinite value\\(s\\); the first \\(NA\\) is in row 3, column 1"),
    list(name = "infinite values counted apart from missing ones", na = "omit",
         msg = "contains 1 infinite value\\(s\\); the first \\(infinite\\) is in row 5, column 3"))
  for (cs in cases)
    expect_error(ns$vk_data(x, na = cs$na), cs$msg, class = "vk_input_error", info = cs$name)
  y <- ns$vk_data(x[, 1:2], na = "exclude")
  expect_identical(c(y), c(1, 2, 5, 6, 1, 2, 5, 6), info = "rows with NA or NaN left out")
  expect_identical(as.integer(attr(y, "vk_na")), c(3L, 4L), info = "the rows left out")
  expect_s3_class(attr(y, "vk_na"), "exclude")
})

test_that("the .Call entry points refuse arguments of the wrong type or length", {
  x <- matrix(rnorm(20), 10)
  args <- function(...) {
    a <- list(x = x, dims = c(10L, 2L, 1L, 3L, 1L), ctl = c(5L, 0L, 1L, 0L, 0L), tol = 1e-6,
              prior = double(10), par = double(2 + 4 + 4), start = rep(1L, 10),
              clust = integer(10), tau = double(10), trace = double(5), res = double(3),
              info = integer(4))
    m <- list(...)
    a[names(m)] <- m
    a
  }
  cases <- list(
    list(name = "short posterior array", a = args(tau = double(9)), msg = "'tau'"),
    list(name = "integer data", a = args(x = matrix(1:20, 10)), msg = "'x'"),
    list(name = "partition of the wrong length", a = args(start = rep(1L, 9)), msg = "'start'"),
    list(name = "short trace", a = args(trace = double(4)), msg = "'trace'"),
    list(name = "double partition output", a = args(clust = double(10)), msg = "'clust'"))
  for (cs in cases)
    expect_error(do.call(.Call, c(list("vk_fit_r"), unname(cs$a), PACKAGE = "velkora")),
                 cs$msg, info = cs$name)
  # a sound call fills its fresh outputs: the one-component normal fit of
  # the data, whose log-likelihood has a closed form
  res <- double(3); info <- integer(4)
  a <- args(res = res, info = info)
  do.call(.Call, c(list("vk_fit_r"), unname(a), PACKAGE = "velkora"))
  S <- stats::cov(x) * 9 / 10
  r <- sweep(x, 2L, colMeans(x))
  want <- sum(-0.5 * rowSums((r %*% solve(S)) * r)) - 10 * (log(2 * pi) + 0.5 * log(det(S)))
  expect_identical(info[1L], 0L, info = "the sound call: status")
  expect_equal(res[1L], want, tolerance = 1e-10, info = "the sound call: log-likelihood")
})

test_that("canonical labels, label pair tables and label checks have the R expressions' values", {
  set.seed(21)
  n <- 5001  # over two chunks of rows, an odd tail
  a <- sample.int(4L, n, replace = TRUE)
  canon <- list(
    list(name = "four labels, first seen out of order", cl = c(3L, 3L, 1L, a)),
    list(name = "one component (g = 1)", cl = rep(1L, n)),
    list(name = "labels with gaps and negative ones", cl = c(9L, -2L, 9L, 5L, -2L, 0L)),
    list(name = "ties: a label repeated only", cl = rep(7L, 3)),
    list(name = "no labels", cl = integer()),
    list(name = "NA among the labels (left to R)", cl = c(2L, NA, 1L, NA, 2L)),
    list(name = "labels far apart (left to R)", cl = c(1L, 2000000L, 1L, -5L)),
    list(name = "double labels (left to R)", cl = c(2, 1, 2, 3)))
  for (cs in canon)
    expect_identical(ns$vk_native_canonical(cs$cl), match(cs$cl, unique(cs$cl)), info = cs$name)
  pairs <- list(
    list(name = "two partitions into 4", a = a, b = sample.int(4L, n, replace = TRUE), g = 4L),
    list(name = "one component (g = 1)", a = rep(1L, 9), b = rep(1L, 9), g = 1L),
    list(name = "identical partitions, g as a double", a = a, b = a, g = 4),
    list(name = "a label above g (left to R)", a = c(1L, 5L, 2L), b = c(1L, 1L, 2L), g = 4L),
    list(name = "a label 0 (left to R)", a = c(1L, 2L), b = c(0L, 2L), g = 2L),
    list(name = "NA among the labels (left to R)", a = c(1L, NA, 2L), b = c(1L, 1L, 2L),
         g = 2L))
  for (cs in pairs)
    expect_identical(ns$vk_native_label_pairs(cs$a, cs$b, cs$g),
                     tabulate((cs$a - 1L) * cs$g + cs$b, cs$g * cs$g), info = cs$name)
  # the R definition: code 1 for NA or a non-whole label, 2 (with the first
  # index) for one outside 1..g
  rdef <- function(v, g) {
    if (anyNA(v) || !ns$is_whole(v)) return(c(1L, 0L))
    bad <- which(v < 1 | v > g)
    if (length(bad)) c(2L, bad[1L]) else c(0L, 0L)
  }
  checks <- list(
    list(name = "integer labels in range", v = a, g = 4L),
    list(name = "whole doubles in range", v = as.double(a), g = 4L),
    list(name = "one component (g = 1)", v = rep(1L, 5), g = 1L),
    list(name = "a fraction", v = c(1, 2.5, 9), g = 2L),
    list(name = "NA integer after a label outside", v = c(7L, 1L, NA), g = 2L),
    list(name = "NaN", v = c(1, NaN), g = 2L),
    list(name = "infinite", v = c(1, Inf), g = 2L),
    list(name = "the first outside, below", v = c(1L, 2L, 0L, 3L), g = 2L),
    list(name = "the first outside, above among several", v = c(2, 1, 4, -1, 3), g = 3L),
    list(name = "a label outside at the last row", v = c(a, 5L), g = 4L))
  for (cs in checks)
    expect_identical(ns$vk_native_check_labels(cs$v, cs$g), rdef(cs$v, cs$g), info = cs$name)
})

test_that("outputs the entry points allocate equal outputs given to them, on 1 and 4 threads", {
  set.seed(22)
  d <- rmixnorm(6000, c(0.4, 0.6), cbind(c(0, 0, 0), c(3, 3, 1)),
                array(c(diag(3), 2 * diag(3)), c(3, 3, 2)))
  x <- d$x
  n <- nrow(x); p <- 3L; g <- 2L
  cl <- as.integer(d$labels)
  good <- c(0.5, 0.5, c(0, 0, 0, 3, 3, 1), c(diag(3), diag(3)), 0, 0, double(p * g))
  bad <- good
  bad[g + seq_len(p * g)] <- 1e200  # every density 0: the posteriors cannot be formed
  fits <- list(
    list(name = "normal from a partition", entry = "vk_fit_r", distr = 1L, from = 1L,
         par = double(length(good))),
    list(name = "t from parameters", entry = "vk_fit_r", distr = 2L, from = 0L,
         par = replace(good, 2L * g + p * g + p * p * g - c(1L, 0L), 10)),
    list(name = "a failing start (status above 1)", entry = "vk_fit_r", distr = 1L,
         from = 0L, par = bad),
    list(name = "the accelerated normal fit", entry = "vk_accel_r", distr = 1L, from = 0L,
         par = good))
  run <- function(cs, fresh, threads) {
    old <- ns$vk_native_threads(threads)
    on.exit(ns$vk_native_threads(old))
    par <- cs$par + 0
    clust <- if (!fresh) integer(n)
    tau <- if (!fresh) matrix(0, n, g)
    trace <- double(30); res <- double(3); info <- integer(4)
    o <- do.call(.Call, list(cs$entry, x, c(n, p, g, 3L, cs$distr), c(30L, 0L, cs$from, 0L, 5L),
                             1e-8, double(10), par, cl, clust, tau, trace, res, info,
                             PACKAGE = "velkora"))
    if (!fresh) o <- list(clust, tau)
    list(par = par, clust = o[[1L]], tau = o[[2L]], trace = trace, res = res, info = info)
  }
  for (cs in fits) {
    given <- run(cs, FALSE, 1L)
    expect_identical(run(cs, TRUE, 1L), given, info = paste(cs$name, "1 thread"))
    expect_identical(run(cs, TRUE, 4L), given, info = paste(cs$name, "4 threads"))
  }
  expect_true(run(fits[[3L]], TRUE, 4L)$info[1L] > 1L, info = "the failing start: its status")
  # the passes over the data
  sc <- list(centre = colMeans(x), scale = c(2, 0.5, 3))
  mu <- cbind(c(0, 0, 0), c(3, 3, 1))
  lpar <- list(pro = c(0.4, 0.6), mu = mu, sigma = array(c(diag(3), 2 * diag(3)), c(3, 3, 2)))
  passes <- list(
    list(name = "standardised copy", fresh = function() ns$vk_native_standardise(x, sc$centre, sc$scale),
         given = function() {
           z <- matrix(0, n, p)
           .Call("vk_standardise_r", x, sc$centre, sc$scale, z, integer(1), PACKAGE = "velkora")
           z
         }),
    list(name = "log-densities", fresh = function() ns$vk_native_logden(x, 1L, lpar)$logden,
         given = function() {
           ld <- matrix(0, n, g)
           .Call("vk_logden_r", x, 1L, as.double(mu), as.double(lpar$sigma), double(g),
                 double(p * g), matrix(1, p, g), double(g), ld, integer(1), PACKAGE = "velkora")
           ld
         }),
    list(name = "nearest centres", fresh = function() ns$vk_native_nearest(x, mu),
         given = function() {
           out <- integer(n)
           .Call("vk_nearest_r", x, as.double(mu), out, integer(1), PACKAGE = "velkora")
           out
         }))
  for (cs in passes) {
    old <- ns$vk_native_threads(1L)
    want <- cs$given()
    expect_identical(cs$fresh(), want, info = paste(cs$name, "1 thread"))
    ns$vk_native_threads(4L)
    expect_identical(cs$fresh(), want, info = paste(cs$name, "4 threads"))
    ns$vk_native_threads(old)
  }
})

test_that("matrices copied natively are R's matrix(), and a run's state is its fitted object's", {
  set.seed(23)
  n <- 5001
  v <- rnorm(3 * n)
  dn <- list(NULL, paste0("comp", 1:3))
  cases <- list(
    list(name = "an n x 3 copy with column names", v = v, nrow = n, ncol = 3L, dn = dn),
    list(name = "without dimnames", v = v, nrow = n, ncol = 3L, dn = NULL),
    list(name = "a matrix given, its own dims dropped", v = matrix(v, 3), nrow = n, ncol = 3L,
         dn = dn),
    list(name = "one column (g = 1)", v = v[1:n], nrow = n, ncol = 1L, dn = list(NULL, "comp1")),
    list(name = "integers (left to R)", v = 1:6, nrow = 3L, ncol = 2L, dn = NULL),
    list(name = "a short vector recycled (left to R)", v = c(1, 2), nrow = 2L, ncol = 2L,
         dn = NULL))
  for (cs in cases) for (th in c(1L, 4L)) {
    old <- ns$vk_native_threads(th)
    got <- ns$vk_native_matrix(cs$v, cs$nrow, cs$ncol, cs$dn)
    ns$vk_native_threads(old)
    expect_identical(got, matrix(cs$v, cs$nrow, cs$ncol, dimnames = cs$dn),
                     info = sprintf("%s, %d thread(s)", cs$name, th))
  }
  # the state a skew fit starts from, taken from a run without its fitted
  # object, has the values vk_sym_state takes from that object
  x <- as.matrix(faithful)
  cl <- ifelse(faithful$eruptions > 3, 2L, 1L)
  for (fam in c("normal", "t")) {
    r <- ns$vk_native_fit(x, 2L, 3L, ns$vk_fam(fam)$code, list(clust = cl), 50L, 1e-6)
    a <- ns$vk_run_state(r, fam)
    b <- ns$vk_sym_state(ns$vk_make_fit(x, r, 2L, fam, "unrestricted"))
    for (nm in names(b))
      expect_identical(if (nm == "tau") as.double(a[[nm]]) else a[[nm]], b[[nm]],
                       info = paste(fam, nm))
    expect_identical(names(a), names(b), info = fam)
  }
})
