# shards.R -- the EM over shards beside the single-process fit.
#
# The same n x p data (generated in 16 blocks, each from its own seed, so
# every split of the blocks over workers holds the same rows) are fitted
# with g components by the single-process native driver and over 1, 2 and
# 4 local socket workers (a cluster made by vkcluster: no-delay sockets on
# both ends), every process with the same number of threads (1 by default),
# from the same start, with no stopping test (tol 0, every iteration run).
# The comparison is one process against m processes of the same thread
# count on one machine, so the ideal speed-up at m workers is m.  Printed
# per family: seconds per iteration (a fit of 1 + iters iterations less a
# fit of one; the median of `reps` such measurements), the speed-up over one
# process, the CPU seconds per iteration of each worker (their mean) and the
# share of the iteration the busiest worker computes (up to its number of
# threads), the caller's CPU milliseconds per iteration and the share of
# the iteration it waits, the bytes sent to and received from each worker
# per iteration, and the relative difference of the log-likelihoods (which
# must be below 1e-10).  The CPU times separate what the workers and the
# caller compute from the time they wait, which a loaded machine makes
# longer.  The bytes are printed again at n / 4 rows, to show they do not
# depend on n.
#
# Usage: Rscript bench/shards.R [n] [p] [g] [iters] [families, comma-separated] [reps] [threads]
# VELKORA_RLIB: library holding the installed velkora package (optional).

args <- commandArgs(trailingOnly = TRUE)
num <- function(i, d) if (length(args) >= i) as.numeric(args[i]) else d
n <- num(1, 4e6); p <- num(2, 10); g <- num(3, 4); iters <- num(4, 5); reps <- num(6, 1)
threads <- as.integer(num(7, 1))
workers <- c(1L, 2L, 4L)
nblocks <- 16L

lib <- Sys.getenv("VELKORA_RLIB")
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(velkora))
vk <- asNamespace("velkora")

# Block b of the data: rows of a g-component mixture with skewed noise.
block <- function(b, n, p, g, nblocks) {
  set.seed(1000L + b)
  m <- n %/% nblocks
  lab <- sample.int(g, m, replace = TRUE)
  centres <- matrix(rep(seq_len(g) * 3, each = p), p, g)
  x <- matrix(stats::rnorm(m * p), m, p) + t(centres)[lab, , drop = FALSE]
  x[, 1] <- x[, 1] + abs(stats::rnorm(m))
  x
}
shard_expr <- function(n, p, g, nblocks, block) {
  bquote({
    per <- .(nblocks) %/% nshards
    b <- ((shard - 1L) * per + 1L):(shard * per)
    blk <- .(block)
    do.call(rbind, lapply(b, blk, .(n), .(p), .(g), .(nblocks)))
  })
}

start_for <- function(family, p, g) {
  sc <- seq_len(g) * 3
  list(pro = rep(1 / g, g), mu = matrix(rep(sc, each = p), p, g) + 0.2,
       sigma = array(diag(p) * 1.5, c(p, p, g)),
       dof = if (family == "skew-t") rep(20, g),
       delta = if (family == "skew-t") matrix(0.3, p, g))
}

# CPU seconds of this process and of each worker of cl.
cpu_now <- function() sum(proc.time()[c("user.self", "sys.self")])
worker_cpu <- function(cl)
  if (is.null(cl)) numeric() else unlist(parallel::clusterCall(cl, cpu_now))

# Seconds and CPU seconds (the caller's, the workers') of a fit of k
# iterations, and its result.
timed <- function(k, fit, cl) {
  w0 <- worker_cpu(cl)
  c0 <- cpu_now()
  t0 <- proc.time()[["elapsed"]]
  o <- fit(k)
  sec <- proc.time()[["elapsed"]] - t0
  list(sec = sec, cpu = cpu_now() - c0, wcpu = worker_cpu(cl) - w0, o = o)
}
# Per iteration: a fit of 1 + iters iterations less one of 1, so the costs
# of a fit outside its iterations (copies into and out of the native call,
# scratch) cancel; the median over reps.
per_iteration <- function(iters, fit, cl = NULL) {
  one <- function() {
    a <- timed(1L, fit, cl)
    b <- timed(1L + iters, fit, cl)
    stopifnot(b$o$iterations == 1L + iters)
    list(sec = (b$sec - a$sec) / iters, cpu = (b$cpu - a$cpu) / iters,
         wcpu = (b$wcpu - a$wcpu) / iters, o = b$o)
  }
  r <- lapply(seq_len(reps), function(i) one())
  mid <- order(vapply(r, `[[`, 0, "sec"))[(reps + 1L) %/% 2L]
  r[[mid]]
}

# The single-process native fit (standardised data).
single <- function(x, family, structure, par, iters) {
  sc <- vk$vk_scaling(x, structure)
  z <- vk$vk_standardise(x, sc)
  sp <- vk$vk_par_to_std(par, sc)
  vk$vk_use_threads(threads)
  r <- per_iteration(iters, function(k)
    vk$vk_native_fit(z, g, vk$vk_structures[[structure]], vk$vk_families[[family]],
                     list(par = sp), k, 0))
  list(sec = r$sec, loglik = r$o$trace[1L + iters])
}

# The EM over shards (the scaling and standardisation on the workers are
# outside the timing, as they are for the single process).
sharded <- function(sh, family, structure, par, iters) {
  sc <- vk$vk_shard_scaling(sh, structure, NULL)
  sp <- vk$vk_par_to_std(par, sc)
  r <- per_iteration(iters, function(k)
    vk$vk_shard_em(sh, g, family, vk$vk_structures[[structure]], sp, k, 0, NULL), sh$cl)
  list(sec = r$sec, loglik = r$o$trace[1L + iters], bytes = r$o$bytes, code = r$o$code,
       cpu = r$cpu, wcpu = r$wcpu)
}

families <- if (length(args) >= 5) strsplit(args[5], ",")[[1]] else c("normal", "skew-t")
structure <- "unrestricted"
rows <- list()
for (family in families) {
  par <- start_for(family, p, g)
  x <- do.call(rbind, lapply(seq_len(nblocks), block, n, p, g, nblocks))
  s1 <- single(x, family, structure, par, iters)
  rm(x); invisible(gc())
  rows[[length(rows) + 1L]] <- data.frame(family = family, workers = "1 process",
                                          sec_per_iter = s1$sec, speedup = 1,
                                          worker_cpu = NA, busiest = NA, caller_ms = NA,
                                          caller_waits = NA,
                                          sent = NA, received = NA, rel_loglik = 0)
  for (m in workers) {
    cl <- vkcluster(m, threads = threads)
    sh <- vkshards(cl, expr = shard_expr(n, p, g, nblocks, block), timeout = 3600)
    r <- sharded(sh, family, structure, par, iters)
    small <- NULL
    if (m == max(workers)) {
      shs <- vkshards(cl, expr = shard_expr(n / 4, p, g, nblocks, block), timeout = 3600)
      small <- sharded(shs, family, structure, par, 1L)$bytes
    }
    parallel::stopCluster(cl)
    rows[[length(rows) + 1L]] <- data.frame(
      family = family, workers = sprintf("%d worker(s)", m), sec_per_iter = r$sec,
      speedup = s1$sec / r$sec, worker_cpu = mean(r$wcpu), busiest = max(r$wcpu) / r$sec,
      caller_ms = 1000 * r$cpu, caller_waits = 1 - r$cpu / r$sec,
      sent = r$bytes[["sent"]], received = r$bytes[["received"]],
      rel_loglik = abs(r$loglik - s1$loglik) / abs(s1$loglik))
    if (!is.null(small))
      rows[[length(rows) + 1L]] <- data.frame(
        family = family, workers = sprintf("%d worker(s), n/4", m), sec_per_iter = NA,
        speedup = NA, worker_cpu = NA, busiest = NA, caller_ms = NA, caller_waits = NA,
        sent = small[["sent"]], received = small[["received"]], rel_loglik = NA)
  }
}
tab <- do.call(rbind, rows)
cat(sprintf("EM over shards: n = %g, p = %d, g = %d, %s matrices, seconds per iteration over %d iterations (median of %d), %d thread(s) per process, workers from vkcluster()\n",
            n, p, g, structure, iters, reps, threads))
cat("(worker_cpu: CPU seconds per iteration per worker; busiest: the busiest worker's CPU share of the iteration;\n caller_ms: the caller's CPU milliseconds per iteration; caller_waits: its share of the iteration spent waiting;\n sent / received: bytes per iteration per worker, serialised)\n")
options(width = 200)
print(tab, digits = 4, row.names = FALSE)
