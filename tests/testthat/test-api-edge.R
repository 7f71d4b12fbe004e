# Skew components at the edge of their family (a scale matrix singular
# along the skewness direction, the spread Sigma + delta delta' well
# conditioned): proper fits, fitted to the maximum the native floor would
# stop short of, reported as such.  Oracle: sn::selm.

skip_if_not_installed("sn")

# The variable a summary's edge note names for a component.
edge_note <- function(fit) paste(capture.output(summary(fit)), collapse = "\n")

# The half-normal sample of the issue: the maximum lies at the edge along a.
half_normal <- function() {
  set.seed(3)
  cbind(a = abs(rnorm(2000)) * 3 + 10, b = rnorm(2000) * 2)
}

test_that("one-component skew fits of a half-normal sample reach sn::selm's maximum", {
  x <- half_normal()
  d <- as.data.frame(x)
  sn_st <- sn::selm(cbind(a, b) ~ 1, data = d, family = "ST")
  # sn's free dof run past Velkora's bound of 200: the skew-t oracle holds it there
  expect_gt(sn_st@param$dp$nu, 200)
  cases <- list(
    list(name = "skew-normal", family = "skew-normal",
         oracle = sn::selm(cbind(a, b) ~ 1, data = d, family = "SN")@logL),
    list(name = "skew-t, dof at the bound", family = "skew-t",
         oracle = sn::selm(cbind(a, b) ~ 1, data = d, family = "ST",
                           fixed.param = list(nu = 200))@logL))
  for (cs in cases) {
    fit <- vkmix(x, 1, family = cs$family)
    expect_identical(fit$status, "converged", info = cs$name)
    expect_null(fit$degenerate, info = cs$name)
    expect_gte(fit$loglik, cs$oracle - 0.01)
    # the log-likelihood is that of the returned parameters
    expect_equal(sum(dvkmix(x, fit, log = TRUE)), fit$loglik, tolerance = 1e-8,
                 info = cs$name)
    # past the native floor: the scale matrix's variance of a is below 1e-4 of the data's
    expect_lt(fit$sigma["a", "a", 1] / var(x[, "a"]), 1e-4, label = cs$name)
    note <- edge_note(fit)
    expect_match(note, sprintf("Component 1 is near the edge of the %s family along a", cs$family),
                 info = cs$name)
    if (cs$family == "skew-t") expect_equal(unname(fit$dof), 200, tolerance = 1e-3, info = cs$name)
  }
})

test_that("a two-component mixture with one component against a boundary is fitted to its maximum", {
  set.seed(7)
  na <- 600; nb <- 400
  xa <- cbind(u = 5 + 2 * abs(rnorm(na)), v = rnorm(na))
  xb <- cbind(u = rnorm(nb, 15, 1.5), v = rnorm(nb, 4, 1) + 0.5 * rexp(nb))
  x <- rbind(xa, xb)
  lab <- rep(1:2, c(na, nb))
  # The mixture's maximum is at least that of the parameters of separate
  # sn::selm fits to the two classes with their shares as proportions.
  bound <- sum(vapply(1:2, function(k) {
    d <- as.data.frame(x[lab == k, ])
    sn::selm(cbind(u, v) ~ 1, data = d, family = "SN")@logL +
      sum(lab == k) * log(mean(lab == k))
  }, 0))
  fit <- vkmix(x, 2, family = "skew-normal")
  edge <- summary(fit)$edge
  ka <- unname(which.min(fit$mu["u", ]))
  cases <- list(
    list(name = "sound and converged", ok = is.null(fit$degenerate) && fit$status == "converged"),
    list(name = "partition recovered", ok = all(fit$clust == ifelse(lab == 1L, ka, 3L - ka))),
    list(name = "the bounded component is the one near the edge, along u",
         ok = identical(edge$component, ka) && identical(edge$variable, "u")),
    list(name = "its location sits at the boundary",
         ok = abs(fit$mu["u", ka] - min(xa[, "u"])) < 0.02),
    list(name = "the other component is not near the edge", ok = nrow(edge) == 1L))
  for (cs in cases) expect_true(cs$ok, info = cs$name)
  expect_gte(fit$loglik, bound - 0.01)
  expect_equal(sum(dvkmix(x, fit, log = TRUE)), fit$loglik, tolerance = 1e-8)
})

test_that("gated data like flow cytometry's: the population at the detection bound is a sound fit, named in the summary", {
  set.seed(11)
  n <- c(700, 500, 300)
  # population 1 pressed against the lower detection bound of CD3
  p1 <- cbind(CD4 = rnorm(n[1], 200, 40), CD8b = rnorm(n[1], 150, 30),
              CD3 = 100 + abs(rnorm(n[1])) * 60, CD8 = rnorm(n[1], 120, 25))
  p1[, "CD8b"] <- p1[, "CD8b"] + 0.3 * (p1[, "CD3"] - 100)
  p2 <- cbind(CD4 = sn::rsn(n[2], 450, 60, 3), CD8b = rnorm(n[2], 300, 40),
              CD3 = rnorm(n[2], 420, 50), CD8 = rnorm(n[2], 300, 40))
  p3 <- cbind(CD4 = rnorm(n[3], 250, 40), CD8b = sn::rsn(n[3], 500, 50, -3),
              CD3 = rnorm(n[3], 350, 40), CD8 = sn::rsn(n[3], 520, 50, 2))
  x <- rbind(p1, p2, p3)
  lab <- rep(1:3, n)
  for (fam in c("skew-normal", "skew-t")) {
    fit <- expect_no_warning(vkmix(x, 3, family = fam))
    k1 <- fit$clust[1L]
    expect_null(fit$degenerate, info = fam)
    expect_identical(fit$status, "converged", info = fam)
    expect_equal(as.vector(table(fit$clust[lab == 1L])), n[1], info = fam)
    # below the variance the judgement by the scale matrix alone called a collapse
    expect_lt(fit$sigma["CD3", "CD3", k1] / var(x[, "CD3"]), 1e-4, label = fam)
    expect_equal(sum(dvkmix(x, fit, log = TRUE)), fit$loglik, tolerance = 1e-8, info = fam)
    edge <- summary(fit)$edge
    expect_identical(edge$component, k1, info = fam)
    expect_identical(edge$variable, "CD3", info = fam)
    expect_match(edge_note(fit), sprintf("Component %d is near the edge of the %s family along CD3", k1, fam),
                 info = fam)
  }
})

test_that("a skew component is judged by what it spreads over", {
  vn <- c("t", "u")
  cases <- list(
    list(name = "scale matrix singular along the skewness only: near the edge, sound",
         s = diag(c(1e-9, 1)), d = c(2, 0), want = ""),
    list(name = "singular across the skewness: collapsed onto a line",
         s = diag(c(1, 1e-9)), d = c(0.5, 0), want = "scale matrix plus skewness outer product"),
    list(name = "scale matrix not positive definite", s = matrix(c(1e-9, 0.1, 0.1, 1), 2), d = c(2, 0),
         want = "not positive definite"),
    list(name = "interior", s = diag(2), d = c(1, 1), want = ""))
  for (cs in cases) {
    why <- velkora:::vk_skew_problem(cs$s, cs$d, vn)
    if (nzchar(cs$want)) expect_match(why, cs$want, info = cs$name)
    else expect_identical(why, "", info = cs$name)
  }
})

test_that("a fit over shards, which the ascent does not finish, says the native floor held it", {
  cl <- parallel::makePSOCKcluster(2L)
  on.exit(parallel::stopCluster(cl))
  x <- half_normal()
  sh <- vkshards(cl, expr = bquote(.(x)[if (shard == 1L) 1:1000 else 1001:2000, , drop = FALSE]))
  fit <- vkmix(sh, 1, family = "skew-normal")
  expect_identical(fit$status, "variance floor")
  expect_identical(fit$floor, list(component = 1L, variable = "a"))
  expect_match(paste(capture.output(print(fit)), collapse = "\n"),
               "HELD AT THE VARIANCE FLOOR: component 1 is near the edge of its family along a")
  # the same rows in memory reach the maximum, above it
  expect_gt(vkmix(x, 1, family = "skew-normal")$loglik, fit$loglik + 1)
})
