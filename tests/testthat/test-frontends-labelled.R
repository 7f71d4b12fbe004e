# Labelled-data and prediction front ends (emskewda_, emskewpred_): fits to
# labelled training data predict held-out data about as well as the
# generating model does.  Component densities come from ddmix, which
# test-frontends-ddmix.R checks against closed forms.

# .C into the installed package; the routine name goes to .NAME so that an
# argument called n cannot be taken for it by partial matching.
cvk <- function(.NAME, ...) .C(.NAME, ..., PACKAGE = "velkora")

# A two-component model of each family, overlapping enough that the best
# classifier errs now and then.
model <- function(distr) {
  p <- 2L; g <- 2L
  list(p = p, g = g, pro = c(0.4, 0.6),
       mu = cbind(c(0, 0), c(2.5, -1.5)),
       sigma = array(c(1.0, 0.3, 0.3, 1.2, 1.5, -0.4, -0.4, 0.8), c(p, p, g)),
       dof = if (distr %in% c(2, 4)) c(5, 9) else c(Inf, Inf),
       delta = if (distr >= 3) cbind(c(1.2, 0.8), c(-0.7, 1.3)) else matrix(0, p, g))
}
draw <- function(m, n) {
  lab <- sample.int(m$g, n, replace = TRUE, prob = m$pro)
  x <- matrix(0, n, m$p)
  for (i in seq_len(n)) {
    k <- lab[i]
    z <- drop(crossprod(chol(m$sigma[, , k]), rnorm(m$p)))
    v <- if (is.finite(m$dof[k])) rgamma(1, m$dof[k] / 2, m$dof[k] / 2) else 1
    x[i, ] <- m$mu[, k] + (m$delta[, k] * abs(rnorm(1)) + z) / sqrt(v)
  }
  list(x = x, labels = lab)
}
# Component log-densities (n x g) of family distr through ddmix.
logden <- function(distr, x, mu, sigma, dof, delta) {
  g <- length(dof)
  r <- cvk("ddmix", x = as.double(x), n = nrow(x), p = ncol(x), g = as.integer(g),
           distr = as.integer(distr), mu = as.double(mu), sigma = as.double(sigma),
           dof = as.double(dof), delta = as.double(delta),
           logden = double(nrow(x) * g), error = 0L)
  stopifnot(r$error == 0L)
  matrix(r$logden, nrow(x))
}

call_emskewda <- function(x, labels, distr, g, covtype = 3L, itmax = 100L) {
  n <- nrow(x); p <- ncol(x); ng <- n * g
  cvk("emskewda_", x = as.double(x), n = n, p = p, g = as.integer(g),
     covtype = as.integer(covtype), distr = as.integer(distr),
     pro = double(g), mu = double(p * g), sigma = double(p * p * g),
     dof = double(g), delta = double(p * g), tau = double(ng),
     work1 = double(ng), work2 = double(ng), work3 = double(ng), work4 = double(ng),
     sumtau = double(g), wsum1 = double(g), wsum2 = double(g), wsum3 = double(g),
     locsum = double(p * g), skewsum = double(p * g), scatsum = double(p * p * g),
     loglik = double(1), lktrace = double(itmax), clust = as.integer(labels),
     itmax = as.integer(itmax), epsilon = 1e-8, error = integer(1))
}
call_emskewpred <- function(x, distr, pro, mu, sigma, dof, delta, g) {
  n <- nrow(x)
  cvk("emskewpred_", x = as.double(x), n = n, p = ncol(x), g = as.integer(g),
     distr = as.integer(distr), pro = as.double(pro), mu = as.double(mu),
     sigma = as.double(sigma), dof = as.double(dof), delta = as.double(delta),
     tau = double(n * g), clust = integer(n), error = integer(1))
}

test_that("labelled fits predict held-out data about as well as the true model", {
  set.seed(23)
  for (distr in 1:4) {
    id <- paste("distr", distr)
    m <- model(distr)
    train <- draw(m, 400)
    test <- draw(m, 400)
    f <- call_emskewda(train$x, train$labels, distr, m$g)
    expect_true(f$error %in% c(0L, 1L), info = paste(id, "error", f$error))
    expect_equal(f$pro, as.numeric(table(factor(train$labels, 1:2))) / 400, info = id)
    if (distr <= 2) expect_identical(f$delta, double(4))
    pr <- call_emskewpred(test$x, distr, f$pro, f$mu, f$sigma, f$dof,
                          if (distr <= 2) c(9, 9, 9, 9) else f$delta, m$g)
    expect_identical(pr$error, 0L)
    if (distr <= 2) expect_identical(pr$delta, double(4))
    tau <- matrix(pr$tau, 400)
    expect_equal(rowSums(tau), rep(1, 400), tolerance = 1e-12)
    expect_identical(pr$clust, ifelse(tau[, 2] >= tau[, 1], 2L, 1L))
    # Posterior probabilities under the fitted parameters.
    ld <- logden(distr, test$x, f$mu, f$sigma, f$dof, f$delta)
    w <- sweep(exp(ld), 2, f$pro, "*")
    expect_equal(tau, w / rowSums(w), tolerance = 1e-8, info = id)
    # Accuracy against the generating model's own classifier.
    lt <- logden(distr, test$x, m$mu, m$sigma, ifelse(is.finite(m$dof), m$dof, 1),
                 m$delta)
    bayes <- max.col(sweep(lt, 2, log(m$pro), "+"), ties.method = "last")
    acc_true <- mean(bayes == test$labels)
    acc_fit <- mean(pr$clust == test$labels)
    expect_gt(acc_true, 0.75)
    expect_gt(acc_fit, acc_true - 0.04)
  }
})

test_that("emskewpred_ partitions whatever tau holds for codes outside 1..4", {
  m <- model(3)
  x <- matrix(c(0.1, 0.5, -0.2, 1, 3, 2), 3)
  for (distr in c(0L, 5L)) {
    n <- 3L
    r <- cvk("emskewpred_", x = as.double(x), n = n, p = 2L, g = 2L, distr = distr,
            pro = m$pro, mu = as.double(m$mu), sigma = as.double(m$sigma),
            dof = c(4, 4), delta = c(1, 2, 3, 4), tau = c(0.7, 0.5, 0.1, 0.3, 0.5, 0.9),
            clust = integer(3), error = 5L)
    expect_identical(r$error, 0L)
    expect_identical(r$tau, c(0.7, 0.5, 0.1, 0.3, 0.5, 0.9))
    expect_identical(r$clust, c(1L, 2L, 2L))
    expect_identical(r$delta, if (distr <= 2) double(4) else c(1, 2, 3, 4))
  }
})
