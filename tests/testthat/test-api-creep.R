# Fits whose EM creeps towards its maximum (increases shrinking slower than
# geometrically: a skew component on its way to the edge of its family, a
# dof drifting along a flat profile) are finished by the climb and reported
# converged only at a maximum.

# The log-likelihood of a t fit with component k's dof moved by h (through
# dvkmix, independent of the fit's own evaluation).
t_loglik_at <- function(x, fit, k, h) {
  par <- list(family = "t", pro = fit$pro, mu = fit$mu, sigma = fit$sigma, dof = fit$dof)
  par$dof[k] <- par$dof[k] + h
  sum(dvkmix(x, par, log = TRUE))
}

test_that("a t fit whose dof drift along a flat profile is fitted to its maximum", {
  x <- as.matrix(faithful)
  set.seed(1)
  fit <- vkmix(x, 5, family = "t", structure = "common-diagonal")
  # before the hand-over: 1000 EM iterations, two dofs still drifting from
  # the bound (154 and 119), stopped at the iteration limit at -1118.223
  expect_identical(fit$status, "converged")
  expect_lt(fit$iterations, 1000)
  expect_gt(fit$loglik, -1118.2227 + 0.02)
  expect_equal(sum(dvkmix(x, fit, log = TRUE)), fit$loglik, tolerance = 1e-10)
  # at the maximum in every dof: the central difference of the
  # log-likelihood is 0 inside the range, not negative at the bound 200
  h <- 1e-3
  for (k in seq_len(fit$g)) {
    d <- unname(fit$dof[k])
    slope <- if (d >= 200 - 1e-6) (fit$loglik - t_loglik_at(x, fit, k, -h)) / h
             else (t_loglik_at(x, fit, k, h) - t_loglik_at(x, fit, k, -h)) / (2 * h)
    if (d >= 200 - 1e-6) expect_gt(slope, -1e-3, label = sprintf("component %d at the bound", k))
    else expect_lt(abs(slope), 1e-3, label = sprintf("component %d, dof %.2f", k, d))
  }
})

test_that("grid rows that stopped at the iteration limit are converged at or above their old value", {
  x <- as.matrix(faithful)
  set.seed(1)
  s <- suppressWarnings(vkselect(x, g = 5, structure = c("common", "common-diagonal", "spherical"),
                                 cores = 1, progress = FALSE))
  tab <- s$table
  # the log-likelihoods these rows had when they stopped at itmax = 1000
  cases <- list(
    list(name = "t, common-diagonal", family = "t", structure = "common-diagonal", old = -1118.222711),
    list(name = "skew-normal, common", family = "skew-normal", structure = "common", old = -1106.291317),
    list(name = "skew-t, common", family = "skew-t", structure = "common", old = -1106.165568),
    list(name = "skew-t, spherical", family = "skew-t", structure = "spherical", old = -1112.225383))
  for (cs in cases) {
    row <- tab[tab$family == cs$family & tab$structure == cs$structure, ]
    expect_identical(row$status, "converged", info = cs$name)
    expect_gte(row$loglik, cs$old - 1e-6)
    m <- s$models[[sprintf("%s/%s/g=5", cs$family, cs$structure)]]
    expect_equal(sum(dvkmix(x, m, log = TRUE)), m$loglik, tolerance = 1e-8, info = cs$name)
  }
  # fewer rows at the limit than the seven of before
  expect_lte(sum(tab$status == "iteration limit"), 2L)
})

test_that("one-component skew fits of sn's ais data reach sn::selm's maximum", {
  skip_if_not_installed("sn")
  data("ais", package = "sn", envir = environment())
  cases <- list(
    list(name = "Bfat", vars = "Bfat"),
    list(name = "BMI + Bfat", vars = c("BMI", "Bfat")),
    list(name = "BMI + Bfat + LBM", vars = c("BMI", "Bfat", "LBM")))
  for (cs in cases) {
    x <- as.matrix(ais[, cs$vars, drop = FALSE])
    d <- as.data.frame(x)
    fm <- stats::as.formula(sprintf("cbind(%s) ~ 1", paste(cs$vars, collapse = ", ")))
    sn_sn <- sn::selm(fm, data = d, family = "SN")@logL
    st <- sn::selm(fm, data = d, family = "ST")
    nu <- if (length(cs$vars) == 1L) st@param$dp[["nu"]] else st@param$dp$nu
    # the skew-t oracle with its dof held at Velkora's bound where sn's free
    # dof run past it
    sn_st <- if (nu > 200) sn::selm(fm, data = d, family = "ST", fixed.param = list(nu = 200))@logL
             else st@logL
    for (fam in list(list(family = "skew-normal", oracle = sn_sn),
                     list(family = "skew-t", oracle = sn_st))) {
      what <- sprintf("%s, %s", cs$name, fam$family)
      set.seed(1)
      fit <- suppressWarnings(vkmix(x, 1, family = fam$family))
      expect_identical(fit$status, "converged", info = what)
      expect_gte(fit$loglik, fam$oracle - 0.01)
      # the log-likelihood is that of the returned parameters, by sn's own
      # density in its parametrisation (Omega = Sigma + delta delta', alpha)
      S <- fit$sigma[, , 1]; dl <- fit$delta[, 1]; om <- S + tcrossprod(dl)
      u <- solve(S, dl)
      alpha <- u / sqrt(1 + sum(dl * u)) * sqrt(diag(om))
      ll <- if (fam$family == "skew-normal")
        sum(sn::dmsn(x, xi = fit$mu[, 1], Omega = om, alpha = alpha, log = TRUE))
      else sum(sn::dmst(x, xi = fit$mu[, 1], Omega = om, alpha = alpha, nu = fit$dof[[1]], log = TRUE))
      expect_equal(ll, fit$loglik, tolerance = 1e-6, info = what)
    }
  }
})
