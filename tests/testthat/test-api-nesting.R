# The richer families fitted at least to the maximum of the models they
# contain, collapsed fits named, fits at the iteration limit never the best,
# and one-component skew fits at sn's maximum: through vkselect and vkmix.

# (as_member, nest_pairs and expect_nested: helper-velkora.R)

test_that("every richer fit of a selection is at least the fit it contains", {
  skip_if_not_installed("mclust")
  data("banknote", package = "mclust", envir = environment())
  panel <- list(
    list(name = "faithful", x = as.matrix(faithful), g = 1:3,
         structure = c("common", "common-diagonal", "unrestricted", "diagonal", "spherical")),
    list(name = "iris", x = as.matrix(iris[, 1:4]), g = 3:4, structure = c("common", "diagonal")),
    list(name = "banknote", x = as.matrix(banknote[, -1]), g = 3, structure = "common"))
  for (d in panel) {
    set.seed(1)
    s <- suppressWarnings(vkselect(d$x, g = d$g, structure = d$structure, cores = 2,
                                   progress = FALSE))
    n <- expect_nested(s, d$x, d$name)
    # every row whose contained fit is sound was compared
    expect_gt(n, 0L, label = d$name)
  }
})

test_that("a skew-t fit is at least the skew-normal fit finished at the edge", {
  # iris, diagonal, g = 9, seed 2: the skew-normal fit is finished at the
  # edge (its scale matrices nearly singular along the skewness) 5 units in
  # standard units above the EM's end its skew-t starts came from
  cases <- list(list(name = "iris, diagonal, g = 9, seed 2", x = as.matrix(iris[, 1:4]), g = 9,
                     structure = "diagonal", seed = 2))
  for (cs in cases) {
    set.seed(cs$seed)
    s <- suppressWarnings(vkselect(cs$x, g = cs$g, structure = cs$structure, cores = 1,
                                   progress = FALSE))
    n <- expect_nested(s, cs$x, cs$name)
    expect_gte(n, 3L, label = cs$name)
    sn <- s$models[[sprintf("skew-normal/%s/g=%d", cs$structure, cs$g)]]
    expect_true(isTRUE(sn$edge_finished), info = cs$name)
  }
})

test_that("a richer vkmix fit is at least the fit it contains", {
  skip_if_not_installed("mclust")
  data("banknote", package = "mclust", envir = environment())
  cases <- list(
    list(name = "banknote, common, g = 3", x = as.matrix(banknote[, -1]), g = 3,
         structure = "common"),
    list(name = "faithful, diagonal, g = 6", x = as.matrix(faithful), g = 6,
         structure = "diagonal"),
    list(name = "iris, diagonal, g = 4", x = as.matrix(iris[, 1:4]), g = 4,
         structure = "diagonal"))
  for (cs in cases) {
    fits <- list()
    for (fam in c("normal", "t", "skew-normal", "skew-t")) {
      set.seed(1)
      fits[[fam]] <- suppressWarnings(vkmix(cs$x, cs$g, family = fam, structure = cs$structure))
    }
    for (pr in nest_pairs) {
      info <- sprintf("%s: %s vs %s", cs$name, pr[1], pr[2])
      if (!fits[[pr[2]]]$status %in% c("converged", "iteration limit")) next
      floor <- sum(dvkmix(cs$x, as_member(fits[[pr[2]]], pr[1]), log = TRUE))
      expect_gte(fits[[pr[1]]]$loglik, floor - 1e-6 * abs(floor), label = info)
    }
  }
})

test_that("a fit whose components empty is named, warned of and counted on its live components", {
  x <- as.matrix(faithful)
  # a third component of tiny weight between the two clusters is emptied at
  # the first M-step
  st <- list(pro = c(0.5, 0.5 - 1e-6, 1e-6), mu = cbind(c(2, 55), c(4.3, 80), c(3.3, 68)),
             sigma = array(c(0.1, 0, 0, 30), c(2, 2, 3)))
  expect_warning(f <- vkmix(x, 3, start = st, structure = "diagonal"),
                 class = "vk_collapsed_warning")
  expect_identical(f$status, "collapsed")
  expect_identical(f$collapsed$components, 3L)
  expect_identical(f$collapsed$live, 2L)
  expect_match(f$collapsed$reason, "component 3 emptied")
  # df and the criteria are those of the two live components: a fit of two
  # components from the live parameters is the same fit
  f2 <- vkmix(x, 2, start = list(pro = f$pro[1:2], mu = f$mu[, 1:2], sigma = f$sigma[, , 1:2]),
              structure = "diagonal")
  expect_identical(f$df, f2$df)
  expect_equal(f$loglik, f2$loglik, tolerance = 1e-8)
  expect_equal(f$bic, f2$bic, tolerance = 1e-8)
  out <- utils::capture.output(print(f))
  expect_match(out[1], "2 components live of 3 fitted")
  expect_true(any(grepl("COLLAPSED", out)))
})

test_that("no fit at the iteration limit is the best of a selection, and print counts them", {
  x <- as.matrix(faithful)
  cases <- list(
    list(name = "every fit at the limit", family = "skew-normal", itmax = 12, best = FALSE),
    list(name = "some fits at the limit", family = c("normal", "skew-normal"), itmax = 40,
         best = TRUE))
  for (cs in cases) {
    set.seed(2)
    w <- NULL
    s <- withCallingHandlers(
      vkselect(x, g = 2:3, family = cs$family, structure = c("unrestricted", "diagonal"),
               itmax = cs$itmax, cores = 1, progress = FALSE),
      vk_select_warning = function(c) { w <<- c; invokeRestart("muffleWarning") })
    tab <- s$table
    nlim <- sum(tab$status == "iteration limit")
    expect_gt(nlim, 0L, label = cs$name)
    expect_identical(!is.null(s$best), cs$best, info = cs$name)
    # the best is the converged row of smallest BIC
    conv <- tab[tab$status == "converged", ]
    if (cs$best) {
      expect_identical(s$best$status, "converged", info = cs$name)
      expect_equal(s$best$bic, min(conv$BIC), info = cs$name)
    } else expect_false(is.null(w), info = cs$name)
    # print counts every row that stopped at the limit (status code 1)
    out <- paste(utils::capture.output(print(s, width = 1000L)), collapse = " ")
    stopped <- sum(tab$status != "failed" & tab$code %in% 1L)
    expect_true(grepl(sprintf("%d stopped at the iteration limit", stopped), out),
                info = cs$name)
  }
})

test_that("one-component skew fits reach sn's maximum", {
  skip_if_not_installed("sn")
  data("ais", package = "sn", envir = environment())
  x <- as.matrix(ais[, "Bfat", drop = FALSE])
  # sn's skew-t estimate of nu goes far above 200: it is fixed at 200
  cases <- list(
    list(family = "skew-normal", ref = function() sn::selm(x ~ 1, family = "SN")),
    list(family = "skew-t", ref = function()
      sn::selm(x ~ 1, family = "ST", fixed.param = list(nu = 200))))
  for (cs in cases) {
    f <- vkmix(x, 1, family = cs$family)
    ref <- cs$ref()@logL
    expect_identical(f$status, "converged", info = cs$family)
    expect_gte(f$loglik, ref - 0.01, label = cs$family)
  }
})
