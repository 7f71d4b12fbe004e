# shards.R -- the EM over shards beside the single-process fit.
#
# The same n x p data (generated in 16 blocks, each from its own seed, so
# every split of the blocks over workers holds the same rows) are fitted
# with g components by the single-process native driver (one thread) and
# over 1, 2 and 4 local socket workers of one thread each, from the same
# start.  Printed per family: seconds per iteration (a fit of 1 + iters
# iterations less a fit of one), the speed-up over one process, the bytes sent to and received
# from each worker per iteration, and the relative difference of the
# log-likelihoods (which must be below 1e-10).  The bytes are printed again
# at n / 4 rows, to show they do not depend on n.
#
# Usage: Rscript bench/shards.R [n] [p] [g] [iters] [families, comma-separated]
# VELKORA_RLIB: library holding the installed velkora package (optional).

args <- commandArgs(trailingOnly = TRUE)
num <- function(i, d) if (length(args) >= i) as.numeric(args[i]) else d
n <- num(1, 4e6); p <- num(2, 10); g <- num(3, 4); iters <- num(4, 5)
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

# Seconds of a fit of k iterations, and its result.
timed <- function(k, fit) {
  t0 <- proc.time()[["elapsed"]]
  o <- fit(k)
  list(sec = proc.time()[["elapsed"]] - t0, o = o)
}
# Seconds per iteration: a fit of 1 + iters iterations less one of 1, so the
# costs of a fit outside its iterations (copies into and out of the native
# call, scratch) cancel.
per_iteration <- function(iters, fit) {
  a <- timed(1L, fit)
  b <- timed(1L + iters, fit)
  list(sec = (b$sec - a$sec) / iters, o = b$o)
}

# The single-process native fit (standardised data, one thread).
single <- function(x, family, structure, par, iters) {
  sc <- vk$vk_scaling(x, structure)
  z <- vk$vk_standardise(x, sc)
  sp <- vk$vk_par_to_std(par, sc)
  r <- per_iteration(iters, function(k)
    vk$vk_native_fit(z, g, vk$vk_structures[[structure]], vk$vk_families[[family]],
                     list(par = sp), k, 1e-300))
  list(sec = r$sec, loglik = r$o$trace[1L + iters])
}

# The EM over shards (the scaling and standardisation on the workers are
# outside the timing, as they are for the single process).
sharded <- function(sh, family, structure, par, iters) {
  sc <- vk$vk_shard_scaling(sh, structure, NULL)
  sp <- vk$vk_par_to_std(par, sc)
  r <- per_iteration(iters, function(k)
    vk$vk_shard_em(sh, g, family, vk$vk_structures[[structure]], sp, k, 1e-300, NULL))
  list(sec = r$sec, loglik = r$o$trace[1L + iters], bytes = r$o$bytes, code = r$o$code)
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
                                          sent = NA, received = NA, rel_loglik = 0)
  for (m in workers) {
    cl <- parallel::makePSOCKcluster(m)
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
      speedup = s1$sec / r$sec, sent = r$bytes[["sent"]], received = r$bytes[["received"]],
      rel_loglik = abs(r$loglik - s1$loglik) / abs(s1$loglik))
    if (!is.null(small))
      rows[[length(rows) + 1L]] <- data.frame(
        family = family, workers = sprintf("%d worker(s), n/4", m), sec_per_iter = NA,
        speedup = NA, sent = small[["sent"]], received = small[["received"]], rel_loglik = NA)
  }
}
tab <- do.call(rbind, rows)
cat(sprintf("EM over shards: n = %g, p = %d, g = %d, %s matrices, seconds per iteration over %d iterations, one thread per process\n",
            n, p, g, structure, iters))
cat("(sent / received: bytes per iteration per worker, serialised)\n")
print(tab, digits = 4, row.names = FALSE)
