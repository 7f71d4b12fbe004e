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
    list(name = "at the default threshold", n = 20000, opts = list(), rows = 2000L),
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
  task <- list(family = "t", parts = list(1:3))
  out <- ns$vk_subsample_take(task, list(fit = fit))
  expect_identical(out$parts, list(), info = "usable start")
  expect_identical(out$sub$mu, fit$mu, info = "usable start")
  expect_identical(ns$vk_subsample_take(task, list(fit = NULL)), task, info = "failed first round")
  # a normal model keeps its own partitions beside the start
  out <- ns$vk_subsample_take(modifyList(task, list(family = "normal")), list(fit = fit))
  expect_identical(out$parts, task$parts, info = "normal model")
  expect_identical(out$sub$mu, fit$mu, info = "normal model")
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
  # but a normal one from a partition of its own
  fam <- vapply(two$models, function(m) m$family, "")
  expect_gt(sum(kinds == "subsample fit"), nrow(two$table) / 2)
  expect_false(any(kinds == "partition" & fam != "normal"))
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

test_that("the two rounds are one schedule: each second-round model waits for its own first-round fit", {
  x <- sub_data(1500, 4)
  args <- function() ns$vk_select_args(x, 1:3, c("normal", "t", "skew-normal"), "common", "BIC",
                                       "mixed", 10, 1000, 1e-6, 10, 2, TRUE, 2, NULL, FALSE, 1L,
                                       NULL)
  cases <- list(list(name = "one round", opts = list(velkora.subsample_from = Inf), two = FALSE),
                list(name = "two rounds", two = TRUE,
                     opts = list(velkora.subsample_from = 1000, velkora.subsample_size = 300)))
  for (cs in cases) {
    op <- options(cs$opts)
    set.seed(1)
    plan <- ns$vk_subsample_plan(args())
    options(op)
    nt <- nrow(plan$grid)
    expect_identical(nt, 9L, info = cs$name)
    expect_identical(plan$keep, (if (cs$two) nt else 0L) + seq_len(nt), info = cs$name)
    expect_identical(length(plan$tasks), if (cs$two) 2L * nt else nt, info = cs$name)
    own <- ns$vk_nest_deps(plan$grid)
    for (j in seq_len(nt)) {
      i <- plan$keep[j]
      t <- plan$tasks[[i]]
      info <- sprintf("%s: %s/g=%d", cs$name, plan$grid$family[j], plan$grid$g[j])
      expect_identical(nrow(t$x), 1500L, info = info)
      if (!cs$two) {
        expect_null(t$from, info = info)
        expect_identical(plan$dep[[i]], own[[j]], info = info)
        next
      }
      # its own first-round task on the subsample, then its contained
      # models of the second round
      expect_identical(t$from, j, info = info)
      expect_identical(nrow(plan$tasks[[j]]$x), 300L, info = info)
      expect_setequal(plan$dep[[i]], c(j, own[[j]] + nt))
      expect_identical(plan$dep[[j]], own[[j]], info = info)
      # a first-round task ranks above its own second round, and costs its
      # share of the rows
      expect_gt(plan$prio[j], plan$prio[i], label = info)
      expect_equal(plan$cost[j], plan$cost[i] * 300 / 1500, info = info)
    }
    if (cs$two) {
      # what can run first: first-round tasks only, the normal model of the
      # largest g (the dearest chain) ahead
      ready <- which(vapply(plan$dep, length, 0L) == 0L)
      expect_true(all(ready <= nt), info = cs$name)
      top <- ready[which.max(plan$prio[ready])]
      expect_identical(c(plan$grid$family[top], plan$grid$g[top]), c("normal", "3"))
    }
  }
})

test_that("a second-round task receives its first-round fit as a start, not its contained fits", {
  assign("vk_test_from_task", function(task)
    list(fit = list(status = "converged", pro = c(0.5, 0.5), mu = matrix(task$id, 1, 2),
                    sigma = array(1, c(1, 1, 2))),
         nest = list(normal = list(states = task$id)),
         got = list(sub = task$sub, parts = task$parts, nest = task$nest$normal$states,
                    from = task$from)),
    envir = globalenv())
  on.exit(rm("vk_test_from_task", envir = globalenv()), add = TRUE)
  # 1: a first-round model; 2: another model's first round; 3: the second
  # round of 1, after 2's second round (4) as its contained model
  tasks <- list(list(id = 1), list(id = 2),
                list(id = 3, family = "t", from = 1L, parts = list(1:2)),
                list(id = 4, family = "t", from = 2L, parts = list(1:2)))
  dep <- list(integer(0), integer(0), c(1L, 4L), 2L)
  for (cores in c(1L, 2L)) {
    res <- ns$vk_run_tasks(tasks, cores, NULL, FALSE, task_fun = "vk_test_from_task", dep = dep,
                           prio = c(4, 3, 2, 1))
    got <- res[[3]]$got
    info <- sprintf("%d worker(s)", cores)
    expect_identical(got$sub$mu, matrix(1, 1, 2), info = info)
    expect_identical(got$parts, list(), info = info)
    expect_null(got$from, info = info)
    # the contained model's fits of its own round (4), not those of its
    # first round (1)
    expect_identical(got$nest, 4, info = info)
    expect_identical(res[[4]]$got$sub$mu, matrix(2, 1, 2), info = info)
  }
})
