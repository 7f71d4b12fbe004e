# Large selections in two rounds: the grid on a subsample first, its fits
# starting the models on all rows; small data in one round, as before.

ns <- asNamespace("velkora")

# Three clusters, one of them skewed and heavy-tailed.
sub_data <- function(n, seed) {
  set.seed(seed)
  lab <- sample.int(3, n, replace = TRUE, prob = c(0.5, 0.3, 0.2))
  x <- matrix(rt(2 * n, df = 6), n, 2)
  cen <- rbind(c(0, 0), c(5, 3), c(-1, 6))
  x <- x + cen[lab, ]
  x[lab == 1, 1] <- x[lab == 1, 1] + 1.5 * abs(rnorm(sum(lab == 1)))
  x
}

test_that("the rows of the first round, and no round below the threshold", {
  cases <- list(
    list(name = "below the default threshold", n = 19999, opts = list(), rows = 0L),
    list(name = "at the default threshold", n = 20000, opts = list(), rows = 5000L),
    list(name = "options lowered", n = 1500, rows = 400L,
         opts = list(velkora.subsample_from = 1000, velkora.subsample_size = 400)),
    list(name = "subsample as large as the data", n = 1500, rows = 0L,
         opts = list(velkora.subsample_from = 1000, velkora.subsample_size = 1500)),
    list(name = "sharded rows", n = 50000, opts = list(), rows = 0L, sharded = TRUE))
  for (cs in cases) {
    op <- options(cs$opts)
    set.seed(3)
    before <- .Random.seed
    r <- ns$vk_subsample_rows(cs$n, isTRUE(cs$sharded))
    after <- .Random.seed
    options(op)
    if (cs$rows == 0L) {
      expect_null(r, info = cs$name)
      # one round: the caller's stream does not move
      expect_identical(after, before, info = cs$name)
    } else {
      expect_identical(length(r), cs$rows, info = cs$name)
      expect_false(is.unsorted(r, strictly = TRUE), info = cs$name)
      expect_true(all(r >= 1L & r <= cs$n), info = cs$name)
    }
  }
})

test_that("a first-round result starts its model only when it is a sound fit", {
  fit <- list(status = "converged", pro = c(0.4, 0.6), mu = matrix(1:4, 2),
              sigma = array(diag(2), c(2, 2, 2)), dof = NULL, delta = NULL)
  cases <- list(
    list(name = "converged", r = list(fit = fit), usable = TRUE),
    list(name = "at the iteration limit", r = list(fit = modifyList(fit, list(status = "iteration limit"))),
         usable = TRUE),
    list(name = "failed", r = list(fit = NULL), usable = FALSE),
    list(name = "degenerate", r = list(fit = modifyList(fit, list(status = "degenerate"))),
         usable = FALSE),
    list(name = "collapsed", r = list(fit = modifyList(fit, list(status = "collapsed"))),
         usable = FALSE),
    list(name = "a proportion 0", r = list(fit = modifyList(fit, list(pro = c(0, 1)))),
         usable = FALSE),
    list(name = "a non-finite location",
         r = list(fit = modifyList(fit, list(mu = matrix(c(1, NaN, 3, 4), 2)))), usable = FALSE))
  for (cs in cases) {
    par <- ns$vk_subsample_start(cs$r)
    expect_identical(!is.null(par), cs$usable, info = cs$name)
    if (cs$usable) {
      expect_identical(par$pro, cs$r$fit$pro, info = cs$name)
      expect_identical(par$sigma, cs$r$fit$sigma, info = cs$name)
    }
  }
  # the second round's tasks: a usable start replaces the model's own
  # partitions, an unusable one leaves the task as it was
  task <- list(parts = list(1:3))
  out <- ns$vk_subsample_take(task, list(fit = fit))
  expect_identical(out$parts, list(), info = "usable start")
  expect_identical(out$sub$mu, fit$mu, info = "usable start")
  expect_identical(ns$vk_subsample_take(task, list(fit = NULL)), task, info = "failed first round")
})

test_that("two rounds give the one-round selection's best model, nested rows", {
  x <- sub_data(1600, 11)
  grid <- list(g = 2:4, family = c("normal", "t", "skew-normal"),
               structure = c("common", "unrestricted"))
  run <- function(opts) {
    op <- options(opts)
    on.exit(options(op))
    set.seed(2)
    suppressWarnings(vkselect(x, g = grid$g, family = grid$family, structure = grid$structure,
                              cores = 2, progress = FALSE))
  }
  one <- run(list(velkora.subsample_from = Inf))
  two <- run(list(velkora.subsample_from = 1000, velkora.subsample_size = 500))
  kinds <- vapply(two$models, function(m) m$start$kind, "")
  # the second round ran: models started from their subsample fits, none
  # from a partition of their own
  expect_gt(sum(kinds == "subsample fit"), nrow(two$table) / 2)
  expect_false(any(kinds == "partition"))
  expect_false(any(vapply(one$models, function(m) m$start$kind, "") == "subsample fit"))
  key <- function(b) sprintf("%s/%s/g=%d", b$family, b$structure, b$g)
  expect_identical(key(two$best), key(one$best))
  # (the same model at a maximum within 1e-4 relative: on this case 0.2
  # below, of 6788)
  expect_lte(abs(two$best$loglik - one$best$loglik), 1e-4 * abs(one$best$loglik))
  # no richer row below the fit it contains, every row compared
  expect_identical(expect_nested(two, x, "two rounds"), 12L)
  # the same selection on one worker gives the same table
  op <- options(velkora.subsample_from = 1000, velkora.subsample_size = 500)
  set.seed(2)
  two1 <- suppressWarnings(vkselect(x, g = grid$g, family = grid$family,
                                    structure = grid$structure, cores = 1, progress = FALSE))
  options(op)
  expect_identical(two1$table, two$table)
})
