# shards_net.R -- seconds per EM iteration of a sharded fit whose workers
# sit behind a network delay (run inside namespace vkc by run.sh; not part
# of make test).  For each family and worker count: the cluster made by
# vkcluster (no-delay sockets) and by plain makePSOCKcluster.
#
# Usage (inside vkc): Rscript shards_net.R DELAY_MS WORKERS N [P G ITERS FAMILIES]
args <- commandArgs(trailingOnly = TRUE)
num <- function(i, d) if (length(args) >= i) as.numeric(args[i]) else d
delay <- num(1, 0); m <- as.integer(num(2, 2)); n <- num(3, 1e6)
p <- as.integer(num(4, 10)); g <- as.integer(num(5, 4)); iters <- as.integer(num(6, 10))
families <- if (length(args) >= 7) strsplit(args[7], ",")[[1]] else c("normal", "skew-t")
lib <- Sys.getenv("VELKORA_RLIB")
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(velkora))
here <- normalizePath(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))))
rsh <- sprintf("sh %s/net.sh exec", here)
hosts <- sprintf("vkh%d", seq_len(m))

rows <- bquote({
  set.seed(100L + shard)
  k <- .(n) %/% nshards
  lab <- sample.int(.(g), k, replace = TRUE)
  x <- matrix(rnorm(k * .(p)), k, .(p)) + 3 * lab
  x[, 1] <- x[, 1] + abs(rnorm(k))
  x
})
start_for <- function(family) {
  list(pro = rep(1 / g, g), mu = matrix(rep(3 * seq_len(g), each = p), p, g) + 0.2,
       sigma = array(diag(p) * 1.5, c(p, p, g)),
       dof = if (family %in% c("t", "skew-t")) rep(20, g),
       delta = if (family %in% c("skew-normal", "skew-t")) matrix(0.3, p, g))
}
elapsed <- function(expr) { t0 <- proc.time()[["elapsed"]]; force(expr); proc.time()[["elapsed"]] - t0 }
fit <- function(sh, family, k)
  suppressWarnings(vkmix(sh, g, family = family, start = start_for(family), itmax = k,
                         tol = 1e-15, accelerate = FALSE))

out <- list()
for (kind in c("vkcluster", "makePSOCKcluster")) {
  cl <- if (kind == "vkcluster")
    vkcluster(hosts, rshcmd = rsh, master = "10.77.0.1", homogeneous = TRUE)
  else parallel::makePSOCKcluster(hosts, rshcmd = rsh, master = "10.77.0.1", homogeneous = TRUE)
  sh <- suppressMessages(vkshards(cl, expr = rows, timeout = 3600))
  for (family in families) {
    a <- elapsed(fit(sh, family, 1L))
    b <- elapsed(fit(sh, family, 1L + iters))
    out[[length(out) + 1L]] <- data.frame(delay_ms = 2 * delay, workers = m, cluster = kind,
                                          family = family, ms_per_iter = 1000 * (b - a) / iters)
  }
  parallel::stopCluster(cl)
}
print(do.call(rbind, out), digits = 4, row.names = FALSE)
