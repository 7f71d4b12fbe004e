# compare.R -- Velkora beside mclust's me() on the same normal fits.
#
# For each of the five structures both fit the same simulated data from the
# same start: mclust's mstep() turns a starting partition into parameters,
# me() iterates from that partition (its first M-step gives those same
# parameters), and Velkora's normal driver emmvn_ (through the installed
# package) iterates from the parameters.  Both run exactly `iters` EM
# iterations, single-threaded, and the script prints seconds per iteration,
# the ratio and both final log-likelihoods, which must agree.  me() stops
# early when its log-likelihood stops changing at all (tolerance 0); its
# time per iteration is then taken over the iterations it ran, and Velkora's
# last log-likelihood is that of the same fixed point.
#
# Usage: Rscript bench/compare.R [n] [p] [g] [iters]
# VELKORA_RLIB: library holding the installed velkora package (optional).

args <- commandArgs(trailingOnly = TRUE)
num <- function(i, d) if (length(args) >= i) as.numeric(args[i]) else d
n <- num(1, 100000); p <- num(2, 10); g <- num(3, 4); iters <- num(4, 100)

lib <- Sys.getenv("VELKORA_RLIB")
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages({
  library(velkora)
  library(mclust)
})

# g components with distinct locations and correlated scale matrices.
set.seed(20261220)
lab <- sample.int(g, n, replace = TRUE)
x <- matrix(rnorm(n * p), n, p)
for (k in seq_len(g)) {
  a <- matrix(rnorm(p * p, sd = 0.3), p, p) + diag(p)
  i <- which(lab == k)
  x[i, ] <- x[i, ] %*% a + matrix(2.5 * ((seq_len(p) + k) %% 3 == 0) + 0.5 * k,
                                  length(i), p, byrow = TRUE)
}
# Start: the true partition with a tenth of the labels redrawn.
start <- lab
flip <- sample.int(n, n %/% 10)
start[flip] <- sample.int(g, length(flip), replace = TRUE)
z0 <- unmap(start, groups = seq_len(g))

models <- data.frame(covtype = 1:5, mclust = c("EEE", "EEI", "VVV", "VVI", "VII"),
                     what = c("one unrestricted matrix", "one diagonal matrix",
                              "unrestricted per component", "diagonal per component",
                              "multiple of I per component"),
                     stringsAsFactors = FALSE)

velkora_fit <- function(covtype, par) {
  sig <- par$variance$sigma
  .C("emmvn_", as.double(x), as.integer(n), as.integer(p), as.integer(g),
     as.integer(covtype), pro = as.double(par$pro), mu = as.double(par$mean),
     sigma = as.double(sig), tau = double(n * g), sumtau = double(g),
     loglik = double(1), lktrace = double(iters), error = integer(1),
     as.integer(iters), as.double(0), PACKAGE = "velkora")
}

time_it <- function(f) {
  t <- system.time(r <- f())[["elapsed"]]
  list(t = t, r = r)
}

rows <- list()
for (m in seq_len(nrow(models))) {
  mod <- models$mclust[m]
  par <- mstep(x, modelName = mod, z = z0)$parameters
  ctl <- emControl(tol = c(0, sqrt(.Machine$double.eps)), itmax = c(iters, iters))
  mc <- time_it(function() me(x, modelName = mod, z = z0, control = ctl))
  vk <- time_it(function() velkora_fit(models$covtype[m], par))
  # me() reports the count negated when it stopped at the limit.
  mc_iter <- abs(attr(mc$r, "info")[[1]])
  ll_vk <- vk$r$lktrace[iters]
  ll_mc <- mc$r$loglik
  rows[[m]] <- data.frame(
    model = sprintf("%d %s", models$covtype[m], mod),
    structure = models$what[m],
    velkora_s_per_iter = vk$t / iters,
    mclust_s_per_iter = mc$t / mc_iter,
    ratio = (vk$t / iters) / (mc$t / mc_iter),
    loglik_velkora = ll_vk, loglik_mclust = ll_mc,
    mclust_iters = mc_iter,
    agree = isTRUE(abs(ll_vk - ll_mc) <= 1e-7 * abs(ll_mc)) && vk$r$error == 1L,
    stringsAsFactors = FALSE)
}
tab <- do.call(rbind, rows)

cat(sprintf("Normal EM, n = %d, p = %d, g = %d, %d iterations from the same start, single thread\n",
            n, p, g, iters))
cat(sprintf("R %s, mclust %s, %s\n", getRversion(), packageVersion("mclust"),
            Sys.info()[["machine"]]))
fmt <- data.frame(model = tab$model, structure = tab$structure,
                  velkora = sprintf("%.4f", tab$velkora_s_per_iter),
                  mclust = sprintf("%.4f", tab$mclust_s_per_iter),
                  ratio = sprintf("%.3f", tab$ratio),
                  loglik_velkora = sprintf("%.6f", tab$loglik_velkora),
                  loglik_mclust = sprintf("%.6f", tab$loglik_mclust),
                  mclust_iters = tab$mclust_iters,
                  agree = ifelse(tab$agree, "yes", "NO"))
names(fmt)[3:4] <- c("velkora s/iter", "mclust s/iter")
print(fmt, row.names = FALSE, right = FALSE)
if (!all(tab$agree)) {
  cat("log-likelihoods disagree\n")
  quit(status = 1)
}
