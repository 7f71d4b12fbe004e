# growth.R -- the cost-growth table: one EM iteration of the normal family
# (unrestricted, diagonal, spherical) on one thread, beside mclust's me()
# (VVV, VVI, VII) and scikit-learn's GaussianMixture (full, diag,
# spherical; OpenBLAS limited to one thread), over p and g at n = 1e5 and
# over n at p = 10, g = 4, all from the same data and start partition.
#
# Velkora's iteration is timed in-process (build/velkora_thread_series,
# VELKORA_ONLY=normal, one thread); mclust's from R (one iteration of me());
# scikit-learn's by bench/sklearn_iter.py with Debian's OpenBLAS unpacked
# by bench/openblas.sh and put on the LD_LIBRARY_PATH of that process
# alone (OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE unset there).  Medians of
# `reps` runs, seconds per iteration.
#
# VELKORA_SERIES_BEFORE=path/to/an/earlier/velkora_thread_series adds
# Velkora's time with that build: the two builds run alternately, three
# rounds each (their times the median of the rounds' medians), and the table
# says whether both gave the same bits (digest of every output).  mclust's
# column is then left out unless VELKORA_PEERS=1.
#
# Usage: Rscript bench/growth.R [reps] [quick]

args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) >= 1) as.integer(args[1]) else 3L
quick <- length(args) >= 2 && args[2] == "quick"
lib <- Sys.getenv("VELKORA_RLIB")
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
have_mclust <- suppressPackageStartupMessages(require(mclust, quietly = TRUE))
here <- dirname(sub("--file=", "", grep("--file=", commandArgs(), value = TRUE)[1]))
series_bin <- Sys.getenv("VELKORA_THREAD_SERIES", file.path(here, "..", "build", "velkora_thread_series"))
blas_dir <- system2("sh", c(file.path(here, "openblas.sh"), file.path(here, "..", "build", "openblas")),
                    stdout = TRUE)
py <- "/usr/bin/python3"
before_bin <- Sys.getenv("VELKORA_SERIES_BEFORE")
peers <- !nzchar(before_bin) || Sys.getenv("VELKORA_PEERS") == "1"
if (!peers) have_mclust <- FALSE

shapes <- rbind(expand.grid(n = 1e5, p = c(2, 10, 60), g = c(2, 8, 20)),
                data.frame(n = c(1e4, 1e6), p = 10, g = 4))
if (quick) shapes <- shapes[shapes$p < 60 & shapes$n < 1e6, ]
models <- data.frame(structure = c("unrestricted", "diagonal", "spherical"),
                     mclust = c("VVV", "VVI", "VII"), sklearn = c("full", "diag", "spherical"),
                     stringsAsFactors = FALSE)

one_shape <- function(n, p, g) {
  set.seed(20270102)
  lab <- sample.int(g, n, replace = TRUE)
  x <- matrix(rnorm(n * p), n, p) + 3 * outer(lab, seq_len(p), function(k, j) (k + j) %% 3 == 0) +
    0.5 * lab
  start <- lab
  flip <- sample.int(n, n %/% 10)
  start[flip] <- sample.int(g, length(flip), replace = TRUE)
  dir <- tempfile("vkgrowth")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  writeBin(as.double(x), file.path(dir, "x.bin"))
  writeBin(as.integer(start - 1L), file.path(dir, "start.bin"))
  series <- function(bin) {
    out <- system2("env", c("VELKORA_ONLY=normal", bin, dir,
                            sprintf("%d", as.integer(c(n, p, g, reps, 1)))), stdout = TRUE)
    read.table(text = out, col.names = c("family", "structure", "threads", "seconds", "hash", "cpu"),
               colClasses = c("character", "character", "integer", "numeric", "character", "numeric"))
  }
  vb <- NULL
  if (nzchar(before_bin)) {
    rounds <- lapply(1:3, function(r) list(before = series(before_bin), after = series(series_bin)))
    med <- function(which) {
      v <- rounds[[1]][[which]]
      v$seconds <- apply(sapply(rounds, function(r) r[[which]]$seconds), 1, median)
      v
    }
    vb <- med("before")
    vk <- med("after")
  } else {
    vk <- series(series_bin)
  }
  sk <- NULL
  if (file.exists(py)) {
    out <- system2("env", c("-u", "OPENBLAS_CORETYPE", "-u", "OPENBLAS_L2_SIZE",
                            paste0("LD_LIBRARY_PATH=", blas_dir), py,
                            file.path(here, "sklearn_iter.py"), dir, n, p, g, reps, "1"),
                   stdout = TRUE)
    sk <- read.table(text = out, header = TRUE, stringsAsFactors = FALSE)
  }
  rows <- list()
  for (i in seq_len(nrow(models))) {
    m <- models[i, ]
    mc <- NA_real_
    if (have_mclust) {
      z0 <- mclust::unmap(start, groups = seq_len(g))
      ctl <- mclust::emControl(tol = c(0, sqrt(.Machine$double.eps)), itmax = c(1, 1))
      tt <- vapply(seq_len(reps), function(r)
        system.time(mclust::me(x, modelName = m$mclust, z = z0, control = ctl))[["elapsed"]], 0)
      mc <- median(tt)
    }
    v <- vk$seconds[vk$structure == m$structure]
    s <- if (is.null(sk)) NA_real_ else sk$seconds[sk$covariance == m$sklearn]
    rows[[i]] <- data.frame(n = n, p = p, g = g, structure = m$structure, velkora = v,
                            mclust = mc, sklearn = s,
                            before = if (is.null(vb)) NA_real_ else vb$seconds[vb$structure == m$structure],
                            same = if (is.null(vb)) NA else
                              vb$hash[vb$structure == m$structure] == vk$hash[vk$structure == m$structure],
                            stringsAsFactors = FALSE)
  }
  do.call(rbind, rows)
}

tab <- do.call(rbind, lapply(seq_len(nrow(shapes)), function(i)
  one_shape(shapes$n[i], shapes$p[i], shapes$g[i])))
cat(sprintf("One normal EM iteration on one thread, seconds (median of %d); R %s%s; scikit-learn with OpenBLAS (1 thread)\n",
            reps, getRversion(),
            if (have_mclust) sprintf(", mclust %s", packageVersion("mclust")) else ""))
f <- function(v) ifelse(is.na(v), "-", sprintf("%.4f", v))
r <- function(a, b) ifelse(is.na(b), "-", sprintf("%.2f", a / b))
if (nzchar(before_bin)) {
  cat(sprintf("Velkora before: %s, after: %s\n", before_bin, series_bin))
  cat("| n | p | g | structure | before | after | after / before | same bits | sklearn | before / sklearn | after / sklearn |\n")
  cat("|---|---|---|---|---|---|---|---|---|---|---|\n")
  for (i in seq_len(nrow(tab))) {
    t <- tab[i, ]
    cat(sprintf("| %g | %d | %d | %s | %s | %s | %s | %s | %s | %s | %s |\n", t$n, t$p, t$g,
                t$structure, f(t$before), f(t$velkora), r(t$velkora, t$before),
                if (isTRUE(t$same)) "yes" else "no", f(t$sklearn), r(t$before, t$sklearn),
                r(t$velkora, t$sklearn)))
  }
} else {
  cat("| n | p | g | structure | Velkora | mclust | sklearn | / mclust | / sklearn |\n")
  cat("|---|---|---|---|---|---|---|---|---|\n")
  for (i in seq_len(nrow(tab))) {
    t <- tab[i, ]
    cat(sprintf("| %g | %d | %d | %s | %s | %s | %s | %s | %s |\n", t$n, t$p, t$g, t$structure,
                f(t$velkora), f(t$mclust), f(t$sklearn), r(t$velkora, t$mclust),
                r(t$velkora, t$sklearn)))
  }
}
