# What a fit reports: the selection table at the console width, the two-group
# fit with a fixed null as a mixture fit, information criteria, nearly
# singular components.

vk_mvn_density <- function(x, mu, sigma) {
  r <- sweep(as.matrix(x), 2L, mu)
  q <- rowSums((r %*% solve(sigma)) * r)
  exp(-0.5 * q) / sqrt(det(2 * pi * sigma))
}

test_that("the selection table is printed to the console width and kept whole", {
  set.seed(41)
  s <- vkselect(as.matrix(faithful[1:80, ]), g = 1:2, family = c("normal", "t"),
                structure = "unrestricted", nstart = 1, cores = 1)
  full <- c("rank", "g", "live", "family", "structure", "loglik", "df", "AIC", "BIC", "ICL",
            "status", "code", "iterations", "starts", "nbest", "reason")
  cases <- list(list(width = 60L, shown = c("rank", "g", "family", "structure", "BIC")),
                list(width = 80L, shown = c("loglik", "df", "status", "BIC")),
                list(width = 200L, shown = full[-length(full)]))
  for (c in cases) {
    out <- utils::capture.output(print(s, width = c$width))
    expect_lte(max(nchar(out)), c$width, label = paste("width", c$width))
    header <- strsplit(trimws(grep("^ *rank ", out, value = TRUE)), " +")[[1L]]
    expect_true(all(c$shown %in% header), info = paste("width", c$width))
    expect_identical(any(grepl("not shown to fit the width", out)), c$width < 200L,
                     info = paste("width", c$width))
    expect_identical(names(s$table), full)
  }
  op <- options(width = 70L)
  on.exit(options(op))
  expect_lte(max(nchar(utils::capture.output(print(s)))), 70L)
})

test_that("the two-group fit with a fixed null has the methods of a mixture fit", {
  set.seed(43)
  z <- rbind(matrix(rnorm(360), ncol = 2), matrix(rnorm(40, mean = 3), ncol = 2))
  fit <- vknull(z, mu0 = c(0, 0), sigma0 = diag(2), nstart = 2)
  new <- rbind(c(0, 0), c(3, 3), c(-1, 2))
  pr <- predict(fit, new)
  # posterior of the null by hand, from the fitted parameters
  dens <- sapply(1:2, function(k) fit$pro[k] * vk_mvn_density(new, fit$mu[, k], fit$sigma[, , k]))
  cases <- list(
    list(name = "class", got = inherits(fit, c("vknull", "vkmix"), which = TRUE), want = 1:2),
    list(name = "predict: non-null posterior of new points",
         got = pr$nonnull, want = dens[, 2] / rowSums(dens)),
    list(name = "predict: component names", got = colnames(pr$tau), want = c("null", "comp2")),
    list(name = "fitted: non-null posterior", got = fitted(fit), want = 1 - fit$tau[, 1]),
    list(name = "fitted: partition", got = fitted(fit, "partition"), want = fit$clust),
    list(name = "mixture density", got = dvkmix(new, fit), want = rowSums(dens)),
    list(name = "AIC", got = AIC(fit), want = -2 * fit$loglik + 2 * 6),
    list(name = "BIC", got = BIC(fit), want = -2 * fit$loglik + log(200) * 6),
    list(name = "coef keeps the null", got = unname(coef(fit)$mu[, 1]), want = c(0, 0)),
    list(name = "summary", got = any(grepl("held at the given location",
                                           utils::capture.output(print(summary(fit)))), fixed = TRUE),
         want = TRUE),
    list(name = "print", got = any(grepl("not belonging to the null", utils::capture.output(print(fit)))),
         want = TRUE))
  for (c in cases) expect_equal(c$got, c$want, info = c$name, tolerance = 1e-10)
})

test_that("AIC, BIC and ICL are computed in one place, as the native routines do", {
  # the exported routine's criteria against the R layer's, which no user
  # call compares bit for bit (a fit's are in the data's units)
  ns <- asNamespace("velkora")
  x <- as.matrix(faithful[1:100, ])
  set.seed(45)
  cl <- stats::kmeans(x, 2)$cluster
  fams <- c(normal = 1L, t = 2L, "skew-normal" = 3L, "skew-t" = 4L)
  strs <- c(common = 1L, unrestricted = 3L, spherical = 5L)
  for (fam in names(fams)) for (st in names(strs)) {
    o <- call_tarvofit1(x, 2L, strs[[st]], fams[[fam]], cl, 50L, 1e-6, 5L)
    tau <- matrix(o$tau, ncol = 2)
    cr <- ns$vk_criteria(o$loglik, ns$vk_df(2, 2, st, fam), 100,
                         ns$vk_assigned_logpost(tau, o$clust))
    what <- paste(fam, st)
    expect_identical(cr[["aic"]], o$aic, info = what)
    expect_identical(cr[["bic"]], o$bic, info = what)
    expect_equal(cr[["icl"]], o$bic + 2 * sum(-log(apply(tau, 1, max))), info = what)
  }
})

test_that("summary flags a nearly singular component, whatever the units", {
  fit <- vkmix(as.matrix(faithful), 2, start = as.integer(faithful$eruptions > 3) + 1L)
  s1 <- fit$sigma[, , 1]
  # sigma2 = c sigma1 with equal proportions: the pooled matrix is (1 + c)/2
  # sigma1, so the relative smallest eigenvalues are 2/(1 + c) and 2c/(1 + c)
  for (c in c(4, 1e-12)) {
    f <- fit
    f$pro[] <- 0.5
    f$sigma[, , 2] <- c * s1
    for (scale in c(1, 1e-3)) {
      g <- f
      g$sigma <- g$sigma * scale
      s <- summary(g)
      expect_equal(unname(s$relative_eigen), c(2 / (1 + c), 2 * c / (1 + c)),
                   info = paste(c, scale), tolerance = 1e-8)
      flagged <- grepl("Component 2: its scale matrix is nearly singular",
                       utils::capture.output(print(s)))
      expect_identical(any(flagged), c < 1e-10, info = paste(c, scale))
    }
  }
  expect_false(any(grepl("nearly singular", utils::capture.output(print(summary(fit))))))
})
