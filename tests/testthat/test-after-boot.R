# vkboot: replicates, label matching, reproducibility across workers,
# summaries, vcov and confint, coverage of the intervals, errors.

boot_fit <- function(family = "normal", structure = "unrestricted", n = 150, seed = 8) {
  mu <- cbind(c(0, 0), c(5, 2))
  model <- vkparams(family, pro = c(0.45, 0.55), mu = mu,
                    sigma = array(c(1, 0.2, 0.2, 1, 0.7, 0, 0, 0.7), c(2, 2, 2)),
                    dof = if (family %in% c("t", "skew-t")) c(6, 6),
                    delta = if (family %in% c("skew-normal", "skew-t")) cbind(c(1, 0), c(0, -1)))
  d <- simulate(model, n = n, seed = seed)
  withCallingHandlers(
    vkmix(d[, 1:2], 2, family = family, structure = structure, start = d$component,
          itmax = 500),
    vk_itmax_warning = function(w) invokeRestart("muffleWarning"))
}

quiet_boot <- function(...) withCallingHandlers(vkboot(...),
  vk_boot_warning = function(w) invokeRestart("muffleWarning"))

test_that("a bootstrap names every free parameter and summarises the replicates", {
  fit <- boot_fit()
  set.seed(4)
  b <- vkboot(fit, B = 40, cores = 1)
  expect_s3_class(b, "vkboot")
  nm <- c("pro.comp1", "pro.comp2", "mu.comp1[V1]", "mu.comp1[V2]", "mu.comp2[V1]",
          "mu.comp2[V2]", "sigma.comp1[V1,V1]", "sigma.comp1[V1,V2]", "sigma.comp1[V2,V2]",
          "sigma.comp2[V1,V1]", "sigma.comp2[V1,V2]", "sigma.comp2[V2,V2]")
  expect_named(b$estimate, nm)
  expect_equal(unname(b$estimate), unname(
               c(fit$pro, fit$mu, fit$sigma[, , 1][c(1, 3, 4)], fit$sigma[, , 2][c(1, 3, 4)])))
  expect_identical(dim(b$replicates), c(40L, 12L))
  expect_true(all(b$ok))
  v <- vcov(b)
  expect_identical(dimnames(v), list(nm, nm))
  expect_equal(v, t(v))
  s <- summary(b, level = 0.9)$table
  expect_equal(s$se, unname(sqrt(diag(v))))
  ci <- confint(b, level = 0.9)
  expect_identical(colnames(ci), c("5 %", "95 %"))
  expect_equal(unname(ci[, 1]), s$lower)
  expect_true(all(ci[, 1] <= ci[, 2]))
  # well separated components: no replicate swaps them, so the spread of a
  # location is far below the distance between the locations
  expect_lt(s$se[s$parameter == "mu" & s$component == 1 & s$variable == "V1"], 0.5)
  expect_identical(rownames(confint(b, "mu.comp2[V1]")), "mu.comp2[V1]")
  expect_error(confint(b, "nonsense"), class = "vk_input_error")
  expect_error(summary(b, level = 1.5), class = "vk_input_error")
  df <- as.data.frame(b)
  expect_identical(df$name, nm)
  expect_named(df, c("name", "parameter", "component", "variable", "estimate", "se", "lower",
                     "upper"))
  expect_output(print(b), "40 of 40 refits succeeded")
  # refits stopped at the iteration limit are kept and counted
  set.seed(4)
  bi <- vkboot(fit, B = 5, cores = 1, itmax = 2)
  expect_true(all(bi$code == 1L))
  expect_output(print(bi), "5 refit\\(s\\) stopped at the iteration limit")
})

test_that("every family and structure gives its parameters in both bootstrap types", {
  # every family and every structure at least once
  cases <- data.frame(family = c("normal", "t", "skew-normal", "skew-t", "t", "skew-t"),
                      structure = c("common", "common-diagonal", "unrestricted", "diagonal",
                                    "spherical", "unrestricted"),
                      stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    fam <- cases$family[i]; str <- cases$structure[i]
    nm <- paste(fam, str)
    fit <- boot_fit(fam, str, n = 120)
    nsig <- switch(str, "common" = 3, "common-diagonal" = 2, "unrestricted" = 6,
                   "diagonal" = 4, "spherical" = 2)
    nexp <- 2 + 4 + nsig + (fam %in% c("skew-normal", "skew-t")) * 4 + (fam %in% c("t", "skew-t")) * 2
    for (type in c("nonparametric", "parametric")) {
      set.seed(i)
      b <- quiet_boot(fit, B = 4, type = type, cores = 1, itmax = 200)
      expect_length(b$estimate, nexp)
      expect_gte(sum(b$ok), 2L)
      expect_true(all(is.finite(b$replicates[b$ok, ])), label = paste(nm, type))
      # proportions of each replicate sum to one
      expect_equal(rowSums(b$replicates[b$ok, 1:2, drop = FALSE]), rep(1, sum(b$ok)),
                   label = paste(nm, type))
    }
  }
})

test_that("set.seed fixes the replicates whatever the number of workers", {
  fit <- boot_fit("t", n = 100)
  set.seed(12); b1 <- vkboot(fit, B = 6, cores = 1)
  after1 <- runif(1)
  set.seed(12); b2 <- vkboot(fit, B = 6, cores = 3)
  after2 <- runif(1)
  expect_identical(b2$replicates, b1$replicates)
  expect_identical(after1, after2)
  set.seed(12); bp <- vkboot(fit, B = 6, cores = 1, type = "parametric")
  expect_false(isTRUE(all.equal(bp$replicates, b1$replicates)))
  skip_on_os("windows")
  cl <- parallel::makeCluster(2L)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  set.seed(12); b3 <- vkboot(fit, B = 6, cl = cl)
  expect_identical(b3$replicates, b1$replicates)
})

test_that("refitted components are matched to the fit's by their posterior overlap", {
  # the overlap of original component j with refitted component k
  C <- matrix(c(1, 80, 5,
                60, 2, 3,
                4, 1, 90), 3, byrow = TRUE)
  expect_identical(velkora:::vk_assign(C), c(2L, 1L, 3L))
  # the greedy rule beyond seven components finds a plain permutation
  perm <- c(3L, 1L, 8L, 2L, 5L, 4L, 7L, 6L)
  C8 <- matrix(1, 8, 8)
  C8[cbind(1:8, perm)] <- 50
  expect_identical(velkora:::vk_assign(C8), perm)
  p3 <- velkora:::vk_permutations(3L)
  expect_identical(nrow(unique(p3)), 6L)
  expect_identical(p3[1, ], 1:3)
  # a replicate is put in the order of the posterior probabilities it is
  # matched to
  fit <- boot_fit(n = 120)
  task <- list(x = fit$data, g = 2L, family = "normal", structure = "unrestricted",
               par = velkora:::vk_model_params(fit), tau0 = fit$tau, type = "nonparametric", seed = 5L,
               itmax = 200L, tol = 1e-6)
  r1 <- velkora:::vk_boot_task(task)
  task$tau0 <- fit$tau[, 2:1]
  r2 <- velkora:::vk_boot_task(task)
  expect_false(r1$relabelled)
  expect_true(r2$relabelled)
  expect_identical(r2$fit[c(2, 1, 5, 6, 3, 4)], r1$fit[1:6])
  # a fit whose components are given in the other order bootstraps to the
  # same intervals, with the labels of that fit
  swapped <- vkmix(fit$data, 2, start = 3L - fit$clust)
  expect_equal(unname(swapped$mu[, 2:1]), unname(fit$mu), tolerance = 1e-6)
  set.seed(3); b1 <- vkboot(fit, B = 10, cores = 1)
  set.seed(3); b2 <- vkboot(swapped, B = 10, cores = 1)
  expect_equal(b2$replicates[, "mu.comp2[V1]"], b1$replicates[, "mu.comp1[V1]"], tolerance = 1e-6)
})

test_that("a component dropped by the fit is left out of the bootstrap", {
  set.seed(1)
  x <- rbind(matrix(rnorm(100), 50), matrix(rnorm(100, 5), 50))
  st <- c(rep(1, 50), rep(2, 50))
  st[c(10, 60, 70)] <- 3
  fit <- vkmix(x, 3, start = st, structure = "spherical")
  expect_identical(unname(fit$pro[3]), 0)
  set.seed(2)
  b <- vkboot(fit, B = 6, cores = 1)
  expect_identical(b$live, 1:2)
  expect_false(any(grepl("comp3", names(b$estimate))))
  expect_identical(names(b$estimate)[7:8], c("sigma.comp1[V1,V1]", "sigma.comp2[V1,V1]"))
  expect_true(all(b$ok))
  expect_output(print(b), "Component\\(s\\) 3, dropped by the fit")
  # and never drawn
  expect_false(3L %in% simulate(fit, seed = 1)$component)
})

test_that("failed refits are left out and reported", {
  set.seed(3)
  x <- c(rnorm(60), 8 + rnorm(3, sd = 0.1))
  fit <- vkmix(x, 2, start = c(rep(1, 60), rep(2, 3)))
  set.seed(1)
  expect_warning(b <- vkboot(fit, B = 30, cores = 1), "refits failed", class = "vk_boot_warning")
  expect_true(any(!b$ok))
  expect_true(all(is.na(b$replicates[!b$ok, ])))
  expect_match(b$reason[!b$ok][1], "emptied")
  expect_output(print(b), sprintf("%d of 30 refits succeeded", sum(b$ok)))
  expect_output(print(b), "Failed refits")
  expect_identical(nrow(stats::na.omit(b$replicates)), sum(b$ok))
})

test_that("percentile and standard-error intervals cover the truth at about their level", {
  truth <- vkparams("normal", pro = c(0.4, 0.6), mu = matrix(c(0, 4), 1),
                    sigma = array(c(1, 1.5), c(1, 1, 2)))
  tv <- c(0.4, 0.6, 0, 4, 1, 1.5)
  for (type in c("nonparametric", "parametric")) {
    set.seed(20)
    pct <- se <- NULL
    for (r in 1:18) {
      d <- simulate(truth, n = 200)
      fit <- vkmix(d$V1, 2, start = d$component)
      o <- order(fit$mu)
      b <- vkboot(fit, B = 40, type = type, cores = 1)
      # components by increasing location, as in the truth
      nm <- c(paste0("pro.comp", o), paste0("mu.comp", o, "[V1]"),
              paste0("sigma.comp", o, "[V1,V1]"))
      ci <- confint(b, nm, level = 0.9)
      pct <- c(pct, ci[, 1] <= tv & tv <= ci[, 2])
      se <- c(se, abs(b$estimate[nm] - tv) <= qnorm(0.95) * sqrt(diag(vcov(b)))[nm])
    }
    expect_gt(mean(pct), 0.8, label = type)
    expect_lt(mean(pct), 0.97, label = type)
    expect_gt(mean(se), 0.8, label = type)
    expect_lt(mean(se), 0.97, label = type)
  }
})

test_that("vkboot checks its arguments", {
  fit <- boot_fit(n = 80)
  set.seed(1)
  sel <- vkselect(fit$data, g = 1:2, family = "normal", structure = "spherical", nstart = 1,
                  cores = 1)
  other <- sel$models[[2]]
  lab <- vkclassify(fit$data, fit$clust)
  nul <- vknull(fit$data, mu0 = c(0, 0), sigma0 = diag(2))
  cases <- list(
    list(name = "not a fit", expr = quote(vkboot(list(a = 1)))),
    list(name = "labelled fit", expr = quote(vkboot(lab))),
    list(name = "fit with a fixed null", expr = quote(vkboot(nul))),
    list(name = "B of 1", expr = quote(vkboot(fit, B = 1))),
    list(name = "unknown type", expr = quote(vkboot(fit, type = "jackknife"))),
    list(name = "no data kept", expr = quote(vkboot(other, B = 2))),
    list(name = "data of another size", expr = quote(vkboot(fit, data = fit$data[1:10, ]))),
    list(name = "cl not a cluster", expr = quote(vkboot(fit, cl = 3))),
    list(name = "cores 0", expr = quote(vkboot(fit, cores = 0))))
  for (cs in cases) expect_error(eval(cs$expr), label = cs$name)
  for (cs in cases[-5])
    expect_error(eval(cs$expr), class = "vk_input_error", label = cs$name)
  # a degenerate fit (a component collapsed onto nearly one point) is refused
  set.seed(1)
  xd <- cbind(c(rnorm(40), 5, 5, 5, 5.000001), c(rnorm(40), 5, 5, 5, 5.000001))
  deg <- suppressWarnings(vkmix(xd, 2, start = c(rep(1, 40), rep(2, 4))))
  expect_identical(deg$status, "degenerate")
  expect_error(vkboot(deg, B = 3, cores = 1), "degenerate", class = "vk_fit_error")
  # a model of the selection bootstraps once given its data
  set.seed(2)
  expect_s3_class(quiet_boot(other, B = 3, data = fit$data, cores = 1), "vkboot")
})
