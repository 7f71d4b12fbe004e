# The start strategy of vkmix and vkselect: short runs and continuation, the
# accelerated EM against the plain EM from the same start, every iteration
# reported, buffers bounded whatever itmax, work shared across the grid.

ns <- asNamespace("velkora")
geyser <- unname(as.matrix(faithful))

# A skew-t sample of two overlapping, skewed, heavy-tailed components: the
# acceleration's gain shows on every family fitted to it.
skew_sample <- local({
  par <- list(pro = c(0.6, 0.4), mu = cbind(c(0, 0), c(3, 2)),
              sigma = array(c(1, 0.3, 0.3, 1, 0.6, -0.2, -0.2, 1.2), c(2, 2, 2)),
              dof = c(6, 10), delta = cbind(c(2, 1), c(-1, 1.5)))
  set.seed(7)
  ns$vk_rmix(800L, "skew-t", par)$x
})
accel_data <- list(geyser = geyser, skew = skew_sample)

# A short run from a k-means partition, then the accelerated and the plain
# continuation from that same state.
both_ends <- function(family, structure, g, data = "geyser", seed = 3) {
  x <- accel_data[[data]]
  set.seed(seed)
  cl <- stats::kmeans(x, g)$cluster
  pb <- ns$vk_problem(x, g, family, structure, ns$vk_fit_controls(NULL, 5000L, 1e-6, 1L, 10L))
  r0 <- ns$vk_run_start(pb, list(clust = cl), 15L)
  list(acc = ns$vk_converge(pb, r0, TRUE), plain = ns$vk_converge(pb, r0, FALSE),
       ct = pb$covtype, d = pb$distr, x = x)
}

# 'faster': the accelerated fit must take fewer iterations than the plain EM
# (the normal family's fits are not accelerated in vkmix; the skew fits of
# the geyser data climb a long ridge, where the accelerated fit goes on
# further up than the plain EM's stopping rule lets it go).
accel_cases <- data.frame(
  family = c("normal", "t", "t", "skew-normal", "skew-t", "t", "skew-normal", "skew-t"),
  structure = c("unrestricted", "common", "unrestricted", "common", "common",
                rep("unrestricted", 3)),
  g = c(3L, 2L, 3L, 2L, 2L, 2L, 2L, 2L),
  data = c(rep("geyser", 5), rep("skew", 3)),
  faster = c(FALSE, TRUE, TRUE, FALSE, FALSE, TRUE, TRUE, TRUE), stringsAsFactors = FALSE)

test_that("an accelerated fit ends at the plain EM's fixed point, never below it", {
  for (i in seq_len(nrow(accel_cases))) {
    cs <- accel_cases[i, ]
    nm <- paste(cs$family, cs$structure, cs$g, cs$data)
    e <- both_ends(cs$family, cs$structure, cs$g, cs$data)
    la <- e$acc$loglik; lp <- e$plain$loglik
    expect_identical(e$acc$code, 0L, info = nm)
    expect_identical(e$plain$code, 0L, info = nm)
    # never a lower log-likelihood than plain EM from the same start
    expect_gte(la, lp - 1e-9 * abs(lp), label = nm)
    # the same optimum: within the stopping rule's reach of each other
    expect_lt(abs(la - lp), 1e-3 * abs(lp), label = nm)
    # a fixed point of the plain EM: 50 more plain iterations barely move it
    more <- ns$vk_native_fit(e$x, cs$g, e$ct, e$d, list(par = e$acc$par), 50L, 1e-300)
    expect_lt(abs(more$loglik - la), 5e-6 * abs(la), label = nm)
    expect_lt(max(abs(more$par$mu - e$acc$par$mu)), 1e-3 * max(abs(e$acc$par$mu)), label = nm)
    # every step counted: the trace holds one log-likelihood per iteration
    expect_true(all(is.finite(e$acc$trace)), info = nm)
    expect_true(all(diff(e$acc$trace) >= -1e-9 * abs(la)), info = nm)
    expect_equal(e$acc$trace[length(e$acc$trace)], la, info = nm)
    # the acceleration pays
    if (cs$faster) expect_lt(length(e$acc$trace), length(e$plain$trace), label = nm)
  }
})

test_that("the extrapolation's coordinates map back to usable parameters", {
  pars <- list(
    normal = list(pro = c(0.2, 0.8), mu = c(0, 1, 2, 3), sigma = c(diag(2), 2 * diag(2))),
    t1 = list(pro = 1, mu = c(1, 2), sigma = c(diag(2)), dof = 5),
    skewt = list(pro = c(0.5, 0.3, 0.2), mu = 1:6, sigma = rep(c(diag(2)), 3),
                 dof = c(2.5, 30, 200), delta = c(1, -1, 0, 2, 0.5, 0.5)))
  for (nm in names(pars)) {
    par <- pars[[nm]]
    v <- ns$vk_vec(par)
    expect_length(v, length(unlist(par)) - 1L)
    back <- ns$vk_unvec(v, par)
    for (k in names(par)) expect_equal(back[[k]], par[[k]], tolerance = 1e-12, info = paste(nm, k))
    # any vector: proportions positive summing to 1, degrees of freedom in
    # the fitted range
    far <- ns$vk_unvec(v + seq_along(v) * rep_len(c(-40, 40), length(v)), par)
    expect_equal(sum(far$pro), 1, tolerance = 1e-12, info = nm)
    expect_true(all(far$pro > 0), info = nm)
    if (!is.null(par$dof)) expect_true(all(far$dof >= 2.0001 & far$dof <= 200), info = nm)
  }
})

test_that("a run cut into pieces is the same EM as one run", {
  set.seed(1)
  cl <- stats::kmeans(geyser, 2)$cluster
  pb <- ns$vk_problem(geyser, 2L, "t", "unrestricted",
                      ns$vk_fit_controls(NULL, 60L, 1e-300, 1L, 0L))
  one <- ns$vk_run_start(pb, list(clust = cl), 60L)
  r0 <- ns$vk_run_start(pb, list(clust = cl), 4L)
  cut <- ns$vk_em_more(pb, r0, 56L, piece = 7L)
  expect_length(cut$trace, 60L)
  expect_equal(cut$trace, one$trace, tolerance = 1e-12)
  expect_equal(cut$par$mu, one$par$mu, tolerance = 1e-12)
  expect_equal(cut$par$dof, one$par$dof, tolerance = 1e-12)
  expect_identical(cut$code, 1L)
})

test_that("a run continued in pieces stops where one run stops", {
  # (runs that converge by the stopping rule within 2000 plain iterations)
  cases <- data.frame(family = c("normal", "t", "skew-normal"),
                      structure = c("unrestricted", "common", "common"),
                      cut = c(2L, 12L, 25L), piece = c(2L, 7L, 11L),
                      stringsAsFactors = FALSE)
  set.seed(1)
  cl <- stats::kmeans(geyser, 2)$cluster
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    pb <- ns$vk_problem(geyser, 2L, cs$family, cs$structure,
                        ns$vk_fit_controls(NULL, 2000L, 1e-6, 1L, 0L))
    one <- ns$vk_run_start(pb, list(clust = cl), 2000L)
    expect_identical(one$code, 0L, info = cs$family)
    expect_gt(length(one$trace), cs$cut + cs$piece)
    r0 <- ns$vk_run_start(pb, list(clust = cl), cs$cut)
    cut <- ns$vk_em_more(pb, r0, 2000L - cs$cut, piece = cs$piece)
    expect_identical(cut$code, 0L, info = cs$family)
    expect_identical(length(cut$trace), length(one$trace), info = cs$family)
    expect_equal(cut$trace, one$trace, tolerance = 1e-12, info = cs$family)
    expect_equal(cut$par$mu, one$par$mu, tolerance = 1e-12, info = cs$family)
  }
})

test_that("every iteration is reported, the start-up included", {
  set.seed(2)
  lab <- ifelse(geyser[, 1] > 3, 2L, 1L)
  fit <- vkmix(geyser, 2, start = lab, niter = 10)
  # the first entry is the log-likelihood of the partition's own parameters
  # (label frequencies, means, maximum-likelihood covariances)
  dens <- sapply(1:2, function(k) {
    xk <- geyser[lab == k, ]
    m <- colMeans(xk); s <- crossprod(sweep(xk, 2, m)) / nrow(xk)
    r <- sweep(geyser, 2, m)
    q <- rowSums((r %*% solve(s)) * r)
    mean(lab == k) * exp(-q / 2) / (2 * pi * sqrt(det(s)))
  })
  expect_equal(fit$lktrace[1], sum(log(rowSums(dens))), tolerance = 1e-10)
  expect_identical(fit$iterations, length(fit$lktrace))
  # converged: a single start runs in one piece, the start-up included, and
  # the rule (Aitken's estimate, which reads four log-likelihoods) is first
  # tested at iteration 5
  expect_identical(fit$status, "converged")
  expect_gte(fit$iterations, 5L)
  expect_true(all(diff(fit$lktrace) >= -1e-8 * abs(fit$loglik)))
  # a skew-t start-up holds the degrees of freedom at 4: every start-up
  # iteration recorded, then the EM; together the same EM as the exported
  # routine's start-up
  cl1 <- rep(1:2, length.out = nrow(geyser))
  cl1[geyser[, 1] > 3.5] <- 2L; cl1[geyser[, 1] < 2.5] <- 1L
  rt <- ns$vk_native_fit(geyser, 2L, 3L, 4L, list(clust = cl1), 40L, 1e-6, 4L)
  nat <- call_tarvofit1(geyser, 2L, 3L, 4L, cl1, 36L, 1e-6, 4L)
  expect_length(rt$trace, 40L)
  expect_identical(rt$iterations, 40L)
  expect_true(all(is.finite(rt$trace)))
  expect_equal(rt$trace[5:40], nat$lktrace, tolerance = 1e-10)
  expect_equal(rt$par$dof, nat$dof, tolerance = 1e-10)
  expect_identical(rt$code, 1L)
})

test_that("a huge itmax costs nothing until the iterations run", {
  set.seed(3)
  fit <- vkmix(faithful, 2, itmax = 2e9)
  expect_identical(fit$status, "converged")
  expect_lt(length(fit$lktrace), 5000L)
  set.seed(3)
  expect_equal(fit$loglik, vkmix(faithful, 2)$loglik)
  huge <- list(
    null = function(it) vknull(faithful, colMeans(faithful), cov(faithful), itmax = it),
    classify = function(it) vkclassify(faithful, ifelse(faithful$eruptions > 3, "long", "short"),
                                       itmax = it))
  for (nm in names(huge)) {
    big <- huge[[nm]](2e9)
    expect_identical(big$status, "converged", info = nm)
    expect_equal(big$loglik, huge[[nm]](1000)$loglik, info = nm)
  }
  # the pieces of a null fit are the same EM as one run
  z <- unname(scale(as.matrix(faithful)))
  par <- list(pro = c(0.5, 0.5), mu = cbind(c(0, 0), c(1, 1)), sigma = array(diag(2), c(2, 2, 2)))
  # (tolerance 0: no run stops, not even on a trace flat to rounding, which
  # the stopping rule takes as converged at any positive tolerance)
  step <- function(par, m, prior) ns$vk_native_null(z, 2L, TRUE, par, m, 0, prior)
  one <- step(par, 60L, numeric())
  cut <- ns$vk_pieces(step, list(par = par, trace = numeric()), 60L, piece = 9L)
  expect_equal(cut$trace, one$trace, tolerance = 1e-12)
  expect_equal(cut$par$mu, one$par$mu, tolerance = 1e-12)
  expect_identical(cut$code, 1L)
})

test_that("starts are diverse, shared and run once; only the best few go on", {
  set.seed(4)
  x <- geyser
  parts <- ns$vk_partitions(x, 3L, "unrestricted", "mixed", 6L)
  expect_length(parts, 6L)
  # one hierarchical partition first, one random, k-means for the rest
  expect_identical(parts[[1]], ns$vk_hclust_partition(x, 3L))
  # a small problem: every start runs to convergence
  set.seed(4)
  fit <- vkmix(x, 3, nstart = 6)
  expect_identical(fit$start$type, "mixed")
  expect_identical(fit$start$nstarts, 6L)
  expect_true(all(fit$start$continued))
  # a large one: the best two after the short runs
  set.seed(5)
  mu <- cbind(c(0, 0), c(3, 0), c(0, 3))
  big <- rmixnorm(20000, c(0.3, 0.3, 0.4), mu, array(diag(2), c(2, 2, 3)))$x
  fb <- vkmix(big, 3, nstart = 6)
  expect_identical(fb$start$nstarts, 6L)
  expect_lte(sum(fb$start$continued), 2L)
  expect_identical(fb$loglik, max(fb$start$logliks[fb$start$continued]))
  expect_lt(max(abs(sort(fb$mu[1, ]) - c(0, 0, 3))), 0.1)
  # keep = Inf: every start to convergence, the same candidates
  set.seed(5)
  fa <- vkmix(big, 3, nstart = 6, keep = Inf, accelerate = FALSE)
  expect_true(all(fa$start$continued))
  expect_gte(fb$loglik, fa$loglik - 1e-6 * abs(fa$loglik))
})

test_that("partitions a few rows apart run once unless every start goes on", {
  a <- rep(1:3, c(400L, 350L, 250L))
  relabel <- c(3L, 1L, 2L)[a]
  moved <- function(cl, rows, to) { cl[rows] <- to; cl }
  # rows outside the best one-to-one match of the labels
  gaps <- list(
    list(name = "same up to labels", a = a, b = relabel, gap = 0),
    list(name = "one row moved", a = a, b = moved(a, 1L, 2L), gap = 1),
    list(name = "four rows moved, relabelled", a = a, b = c(3L, 1L, 2L)[moved(a, 1:4, 3L)],
         gap = 4),
    list(name = "two labels merged", a = a, b = pmin(a, 2L), gap = 250))
  for (cs in gaps)
    expect_identical(ns$vk_partition_gap(cs$a, cs$b, 3L), cs$gap, info = cs$name)
  expect_identical(ns$vk_near_rows(1000L), 5)
  expect_identical(ns$vk_near_rows(272L), 1)
  # 1000 rows: 4 rows apart is near (below 5), 5 apart is not
  cands <- lapply(list(a, moved(a, 1:4, 2L), moved(a, 1:5, 3L), rep(1:3, length.out = 1000L)),
                  function(cl) list(kind = "partition", clust = cl))
  cands <- c(cands, list(list(kind = "normal fit", par = list())))
  keys0 <- lapply(seq_along(cands), function(i)
    if (is.null(cands[[i]]$par)) ns$vk_canonical(cands[[i]]$clust) else i)
  cases <- list(list(name = "merged", merge = TRUE, near = c(FALSE, TRUE, FALSE, FALSE, FALSE),
                     same = c(1L, 1L, 3L, 4L, 5L)),
                list(name = "every start goes on", merge = FALSE, near = rep(FALSE, 5L),
                     same = 1:5))
  for (cs in cases) {
    keys <- ns$vk_near_partitions(cands, keys0, 3L, cs$merge)
    expect_identical(attr(keys, "near"), cs$near, info = cs$name)
    first <- vapply(keys, function(k) which(vapply(keys, identical, NA, k))[1L], 0L)
    expect_identical(first, cs$same, info = cs$name)
  }
})

test_that("partitions equal up to their labels run once; large data partitioned on a sample", {
  set.seed(6)
  mu <- cbind(c(0, 0), c(4, 0), c(0, 4))
  big <- rmixnorm(6000, c(0.3, 0.3, 0.4), mu, array(diag(2), c(2, 2, 3)))
  # k-means of a sample of 2000 rows, every row joining its nearest centre:
  # every partition has all its classes and recovers the simulated ones
  parts <- ns$vk_partitions(big$x, 3L, "unrestricted", "kmeans", 3L)
  for (k in seq_along(parts)) {
    tab <- table(parts[[k]], big$labels)
    expect_identical(nrow(tab), 3L, info = k)
    expect_gt(sum(apply(tab, 1L, max)) / 6000, 0.95, label = paste("partition", k))
  }
  # a start given twice with its labels renamed: one run, counted twice
  cl <- parts[[1]]
  perm <- c(3L, 1L, 2L)[cl]
  expect_identical(ns$vk_canonical(cl), ns$vk_canonical(perm))
  x <- as.matrix(faithful)
  set.seed(6)
  fit <- vkmix(x, 2, start = "kmeans", nstart = 4)
  z <- ns$vk_standardise(x, ns$vk_scaling(x, "unrestricted"))
  set.seed(6)
  ks <- lapply(ns$vk_partitions(z, 2L, "unrestricted", "kmeans", 4L), ns$vk_canonical)
  expect_lt(sum(!duplicated(ks)), 4L)  # k-means repeats itself here
  expect_identical(fit$start$nstarts, 4L)
  # starts that are one partition share one run: the same log-likelihood
  same <- outer(seq_along(ks), seq_along(ks), Vectorize(function(i, j) identical(ks[[i]], ks[[j]])))
  ll <- fit$start$logliks
  for (i in seq_along(ks)) for (j in seq_along(ks))
    if (same[i, j]) expect_identical(ll[i], ll[j])
})

test_that("a skew model of large data starts from the better partitions and from the symmetric fits", {
  set.seed(8)
  x <- geyser
  parts <- ns$vk_partitions(x, 2L, "unrestricted", "mixed", 4L)
  sm <- ns$vk_fit_model(x, 2L, "normal", "unrestricted", list(type = "mixed"),
                        ns$vk_fit_controls(NULL, 1000L, 1e-6, 4L, 10L), parts = parts)
  expect_gte(length(sm$sym$states), 1L)
  cands <- ns$vk_candidates(x, 2L, "skew-normal", "unrestricted", list(type = "mixed"), 4L,
                            parts, sm$sym)
  kinds <- vapply(cands, `[[`, "", "kind")
  # the partition of the best symmetric fit, then the better half of the
  # starting partitions as the symmetric model ranked them, in their order
  rank <- sm$sym$ranking
  expect_identical(sort(rank), seq_along(parts))
  half <- sort(rank[seq_len(ceiling(length(parts) / 2))])
  expect_identical(sum(kinds == "partition"), length(half) + 1L)
  expect_identical(sum(kinds == "residual skewness"), length(sm$sym$states))
  expect_identical(cands[[1]]$clust, sm$sym$states[[1]]$clust)
  for (k in seq_along(half)) expect_identical(cands[[k + 1L]]$clust, parts[[half[k]]])
  # the winning start of the symmetric fit ranks first
  ll <- sm$fit$start$logliks
  expect_identical(ll[rank[1]], max(ll[sm$fit$start$continued]))
})

test_that("forked selection workers share the cores by threads", {
  # a task function recording when it ran and with how many threads
  log <- tempfile()
  assign("vk_test_slot_task", function(task) {
    t0 <- Sys.time(); Sys.sleep(task$sleep)
    cat(sprintf("%.3f %.3f %d\n", as.numeric(t0), as.numeric(Sys.time()), task$threads),
        file = task$log, append = TRUE)
    list(fit = NULL)
  }, envir = globalenv())
  on.exit(rm("vk_test_slot_task", envir = globalenv()), add = TRUE)
  th <- c(3L, 1L, 1L, 2L, 1L, 1L, 1L, 2L)
  tasks <- lapply(seq_along(th), function(i) list(threads = th[i], sleep = 0.3, log = log))
  ns$vk_run_tasks(tasks, 4L, NULL, FALSE, task_fun = "vk_test_slot_task",
                  prio = rev(seq_along(th)), slots = 4L)
  d <- utils::read.table(log, col.names = c("start", "end", "threads"))
  expect_identical(nrow(d), length(th))
  at <- sort(c(d$start, d$end))
  busy <- vapply(at, function(u) sum(d$threads[d$start <= u & d$end > u]), 0)
  expect_lte(max(busy), 4)
  # the three-thread task went first (highest priority) with company of one
  expect_identical(d$threads[which.min(d$start)], 3L)
})

test_that("the last tasks of a forked run take the threads no task will need", {
  log <- tempfile()
  assign("vk_test_slot_task", function(task) {
    t0 <- Sys.time(); Sys.sleep(task$sleep)
    cat(sprintf("%s %.3f %.3f %d\n", task$name, as.numeric(t0), as.numeric(Sys.time()),
                task$threads), file = task$log, append = TRUE)
    list(fit = NULL)
  }, envir = globalenv())
  on.exit(rm("vk_test_slot_task", envir = globalenv()), add = TRUE)
  # a waits for nothing, b for a, c runs beside them; 4 slots.  When a
  # starts three tasks are left (4 %/% 3 = 1 thread), when c starts two
  # (3 %/% 2 = 1), when b starts one, with 3 slots free: 3 threads, and
  # never more than 'maxthreads'
  cases <- list(list(name = "cap 4", cap = 4L, b = 3L), list(name = "cap 2", cap = 2L, b = 2L))
  for (cs in cases) {
    unlink(log)
    tasks <- list(list(name = "a", sleep = 0.2), list(name = "b", sleep = 0.1),
                  list(name = "c", sleep = 1.5))
    for (i in 1:3) tasks[[i]] <- c(tasks[[i]], list(threads = 1L, maxthreads = cs$cap, log = log))
    ns$vk_run_tasks(tasks, 4L, NULL, FALSE, task_fun = "vk_test_slot_task",
                    dep = list(integer(0), 1L, integer(0)), prio = c(3, 2, 1), slots = 4L)
    d <- utils::read.table(log, col.names = c("name", "start", "end", "threads"))
    th <- stats::setNames(d$threads, d$name)
    expect_identical(th[["a"]], 1L, info = cs$name)
    expect_identical(th[["c"]], 1L, info = cs$name)
    expect_identical(th[["b"]], cs$b, info = cs$name)
    at <- sort(c(d$start, d$end))
    busy <- vapply(at, function(u) sum(d$threads[d$start <= u & d$end > u]), 0)
    expect_lte(max(busy), 4, label = cs$name)
  }
})

test_that("the free slots are shared evenly, the first started first among equals", {
  # base: the jobs' own threads; since: start times; exact shares
  cases <- list(
    list(name = "no free slot", base = c(1, 1, 1), cap = c(7, 7, 7), slots = 3,
         since = c(1, 2, 3), want = c(1, 1, 1)),
    list(name = "an even share", base = c(1, 1, 1), cap = c(7, 7, 7), slots = 15,
         since = c(3, 1, 2), want = c(5, 5, 5)),
    list(name = "an uneven remainder to the first started", base = c(1, 1, 1),
         cap = c(7, 7, 7), slots = 8, since = c(3, 1, 2), want = c(2, 3, 3)),
    list(name = "caps leave slots unused", base = c(1, 2), cap = c(2, 3), slots = 15,
         since = c(2, 1), want = c(2, 3)),
    list(name = "one free slot: the fewest threads, the earlier start", base = c(1, 1, 2),
         cap = c(4, 4, 4), slots = 5, since = c(5, 1, 9), want = c(1, 2, 2)),
    list(name = "a cap reached, the rest to the others", base = c(1, 1, 1),
         cap = c(2, 7, 7), slots = 9, since = c(1, 2, 3), want = c(2, 4, 3)),
    list(name = "bases above the slots stay", base = c(4, 3), cap = c(4, 4), slots = 5,
         since = c(1, 2), want = c(4, 3)))
  for (cs in cases)
    expect_identical(ns$vk_share_slots(cs$base, cs$cap, cs$slots, cs$since), cs$want,
                     info = cs$name)
})

test_that("a task's threads follow the number its scheduler writes", {
  file <- tempfile()
  old <- ns$vk_native_threads(1L)
  on.exit({ ns$vk_follow_stop(); ns$vk_native_threads(old); unlink(file) }, add = TRUE)
  setting <- function() { n <- ns$vk_native_threads(1L); ns$vk_native_threads(n); n }
  expect_false(ns$vk_follow_write(file.path(tempfile(), "none", "here"), 2L),
               info = "a file that cannot be written")
  expect_true(ns$vk_follow_write(file, 1L), info = "a file written")
  ns$vk_follow_start(file, 1L)
  # each case: what the file holds (NULL: no file), the setting after a look
  # (a look once the last is 'vk_follow_every' old)
  cases <- list(list(name = "raised", value = 3L, want = 3L),
                list(name = "lowered", value = 2L, want = 2L),
                list(name = "no file: unchanged", value = NULL, want = 2L),
                list(name = "0: unchanged", value = 0L, want = 2L),
                list(name = "raised again", value = 4L, want = 4L))
  for (cs in cases) {
    if (is.null(cs$value)) unlink(file) else ns$vk_follow_write(file, cs$value)
    Sys.sleep(ns$vk_follow_every + 0.05)
    ns$vk_threads_follow()
    expect_identical(setting(), cs$want, info = cs$name)
    expect_identical(ns$vk_follow$threads, cs$want, info = cs$name)
  }
  # within 'vk_follow_every' of a look the file is not read
  state <- ns$vk_follow
  ns$vk_follow_write(file, 1L)
  state$at <- proc.time()[["elapsed"]] + 60
  ns$vk_threads_follow()
  expect_identical(setting(), 4L, info = "looked at too soon")
  # without a file to follow nothing changes
  ns$vk_follow_stop()
  state$at <- 0
  ns$vk_threads_follow()
  expect_identical(setting(), 4L, info = "stopped")
})

test_that("a running task takes the slots other tasks leave and gives them back", {
  skip_on_os("windows")
  log <- tempfile()
  # a task recording the threads it is given while it runs (as the fits
  # read them between native calls)
  assign("vk_test_follow_task", function(task) {
    ns <- asNamespace("velkora")
    if (!is.null(task$follow)) ns$vk_follow_start(task$follow, task$threads)
    seen <- task$threads
    t0 <- proc.time()[["elapsed"]]
    while (proc.time()[["elapsed"]] - t0 < task$sleep) {
      ns$vk_threads_follow()
      if (!is.null(task$follow)) seen <- c(seen, ns$vk_follow$threads)
      Sys.sleep(0.02)
    }
    cat(task$name, rle(seen)$values, "\n", file = task$log, append = TRUE)
    list(fit = NULL)
  }, envir = globalenv())
  on.exit(rm("vk_test_follow_task", envir = globalenv()), add = TRUE)
  # 3 slots.  a (long) starts with b and d, one thread each; b ends: its
  # slot goes to a (2: it has as few as d and started first); d ends and
  # c, which waited for it, starts on the 2 slots a does not hold, then
  # gives the one beyond its own to a (as few as c, and first; c: 2, then
  # 1); c ends: a has all 3.
  tasks <- list(list(name = "a", sleep = 4), list(name = "b", sleep = 0.5),
                list(name = "c", sleep = 1.2), list(name = "d", sleep = 1.6))
  for (i in seq_along(tasks)) tasks[[i]] <- c(tasks[[i]], list(threads = 1L, maxthreads = 3L, log = log))
  ns$vk_run_tasks(tasks, 3L, NULL, FALSE, task_fun = "vk_test_follow_task",
                  dep = list(integer(0), integer(0), 4L, integer(0)), prio = c(4, 3, 1, 2),
                  slots = 3L)
  seen <- strsplit(readLines(log), " ")
  seen <- stats::setNames(lapply(seen, function(s) as.integer(s[-1])), vapply(seen, `[`, "", 1))
  expect_identical(seen[["a"]], c(1L, 2L, 3L), info = "a")
  expect_identical(seen[["b"]], 1L, info = "b")
  expect_identical(seen[["d"]], 1L, info = "d (b's slot went to a, which started first)")
  expect_identical(seen[["c"]], c(2L, 1L), info = "c")
})

test_that("a skew model of the grid starts from the grid's symmetric fits", {
  set.seed(5)
  s <- vkselect(faithful, g = 2, family = c("normal", "skew-normal"),
                structure = "unrestricted", nstart = 4, cores = 1, progress = FALSE)
  fs <- s$models[["skew-normal/unrestricted/g=2"]]
  fn <- s$models[["normal/unrestricted/g=2"]]
  # the partition of the best normal fit, and a residual start from each
  # distinct normal fit of the grid (a small problem: all of them)
  expect_gte(fs$start$nstarts, 2L)
  expect_lte(fs$start$nstarts, 1L + 4L)
  expect_true(any(is.finite(fs$start$logliks[-1])))
  expect_gte(fs$loglik, fn$loglik - 1e-6 * abs(fn$loglik))
  # the same selection on two workers gives the same table
  set.seed(5)
  s2 <- vkselect(faithful, g = 2, family = c("normal", "skew-normal"),
                 structure = "unrestricted", nstart = 4, cores = 2, progress = FALSE)
  expect_identical(s2$table, s$table)
})

test_that("the progress bar estimates the time left", {
  pb <- ns$vk_progress(10, TRUE, after = 0)
  out <- capture.output({pb$set(4, 2L, 5L); pb$close()})
  expect_match(paste(out, collapse = ""), "40% 2/5 models, 0 s elapsed, 0 s left")
  quiet <- ns$vk_progress(10, FALSE)
  expect_identical(capture.output(quiet$set(5, 1L, 2L)), character())
  old <- options(velkora.progress = FALSE)
  on.exit(options(old))
  expect_identical(capture.output(vkselect(geyser, g = 1, family = "normal",
                                           structure = "spherical", cores = 1))[1],
                   "Velkora model selection: 1 models, ranked by BIC (smaller is better)")
})

test_that("strategy arguments are checked", {
  bad <- list(list(keep = 0), list(keep = 1.5), list(keep = NA), list(keep = "a"),
              list(accelerate = NA), list(accelerate = "yes"), list(start = "ward"))
  for (b in bad) {
    nm <- paste(names(b), format(b[[1]]))
    expect_error(do.call(vkmix, c(list(faithful, 2), b)), class = "vk_input_error", info = nm)
    expect_error(do.call(vkselect, c(list(faithful, g = 2, family = "normal", cores = 1), b)),
                 class = "vk_input_error", info = nm)
  }
})
