# threads.R -- the thread series: one EM iteration of every family at
# n = 1e6, p = 10, g = 4 with 1, 2, 4, 8 threads and all cores, beside
# mclust's me() (single-threaded) and scikit-learn's GaussianMixture
# (bench/sklearn_iter.py with Debian's OpenBLAS unpacked by
# bench/openblas.sh, limited to 1 thread and to all cores),
# all from the same data and the same start.
#
# One iteration: E-step plus M-step through the family's driver
# (tarvofit2 with itmax = 1, from the parameters the start partition
# gives), timed in-process by build/velkora_thread_series (R's .C would
# add copies of some 250 MB of arguments); the median of `reps` runs.  The
# results of every thread count are checked to have the same bits.  "cores
# busy": the processor time of all threads over the seconds at all cores.
#
# Usage: Rscript bench/threads.R [n] [p] [g] [reps]
# VELKORA_THREAD_SERIES: the timing binary (default build/velkora_thread_series).

args <- commandArgs(trailingOnly = TRUE)
num <- function(i, d) if (length(args) >= i) as.numeric(args[i]) else d
n <- num(1, 1e6); p <- num(2, 10); g <- num(3, 4); reps <- num(4, 3)

lib <- Sys.getenv("VELKORA_RLIB")
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
have_mclust <- suppressPackageStartupMessages(require(mclust, quietly = TRUE))
cores <- parallel::detectCores()
series <- unique(c(1L, 2L, 4L, 8L, cores))
series <- series[series <= cores]

set.seed(20261221)
lab <- sample.int(g, n, replace = TRUE)
x <- matrix(rnorm(n * p), n, p)
for (k in seq_len(g)) {
  a <- matrix(rnorm(p * p, sd = 0.3), p, p) + diag(p)
  i <- which(lab == k)
  x[i, ] <- x[i, ] %*% a + matrix(2.5 * ((seq_len(p) + k) %% 3 == 0) + 0.5 * k,
                                  length(i), p, byrow = TRUE)
}
# x skewed a little, so the skew families have something to fit
x[, 1] <- x[, 1] + 0.5 * abs(rnorm(n))
start <- lab
flip <- sample.int(n, n %/% 10)
start[flip] <- sample.int(g, length(flip), replace = TRUE)

# The start's parameters: proportions, means and covariances of the
# partition (the same for every program).
pro <- tabulate(start, g) / n
mu <- sapply(seq_len(g), function(k) colMeans(x[start == k, , drop = FALSE]))
sigma <- array(0, c(p, p, g))
for (k in seq_len(g)) sigma[, , k] <- cov(x[start == k, , drop = FALSE]) * (sum(start == k) - 1) / sum(start == k)

cases <- data.frame(family = c("normal", "normal", "normal", "t", "skew-normal", "skew-t"),
                    distr = c(1, 1, 1, 2, 3, 4),
                    structure = c("unrestricted", "diagonal", "spherical", "unrestricted",
                                  "unrestricted", "unrestricted"),
                    covtype = c(3, 4, 5, 3, 3, 3), mclust = c("VVV", "VVI", "VII", NA, NA, NA),
                    sklearn = c("full", "diag", "spherical", NA, NA, NA),
                    stringsAsFactors = FALSE)

# The data and start for the other programs.
here <- dirname(sub("--file=", "", grep("--file=", commandArgs(), value = TRUE)[1]))
dir <- tempfile("vkbench")
dir.create(dir)
writeBin(as.double(x), file.path(dir, "x.bin"))
writeBin(as.integer(start - 1L), file.path(dir, "start.bin"))

# Velkora: build/velkora_thread_series times the iterations in its own
# process (tarvofit2, itmax = 1), every thread count of the series.
series_bin <- Sys.getenv("VELKORA_THREAD_SERIES", file.path(here, "..", "build", "velkora_thread_series"))
out <- system2(series_bin, c(dir, sprintf("%d", as.integer(c(n, p, g, reps, series)))), stdout = TRUE)
vk <- read.table(text = out, col.names = c("family", "structure", "threads", "seconds", "hash", "cpu"),
                 colClasses = c("character", "character", "integer", "numeric", "character", "numeric"))

# scikit-learn: the same data and start through bench/sklearn_iter.py.
sk <- NULL
py <- "/usr/bin/python3"
script <- file.path(here, "sklearn_iter.py")
if (file.exists(py) && file.exists(script) &&
    system2(py, c("-c", shQuote("import sklearn")), stdout = FALSE, stderr = FALSE) == 0) {
  # Debian's OpenBLAS for this process alone (bench/openblas.sh)
  blas <- system2("sh", c(file.path(here, "openblas.sh"), file.path(here, "..", "build", "openblas")),
                  stdout = TRUE)
  out <- system2("env", c("-u", "OPENBLAS_CORETYPE", "-u", "OPENBLAS_L2_SIZE",
                          paste0("LD_LIBRARY_PATH=", blas), py, script, dir, n, p, g, reps),
                 stdout = TRUE)
  sk <- read.table(text = out, header = TRUE, stringsAsFactors = FALSE)
}
unlink(dir, recursive = TRUE)

rows <- list()
for (i in seq_len(nrow(cases))) {
  cs <- cases[i, ]
  v <- vk[vk$family == cs$family & vk$structure == cs$structure, ]
  times <- v$seconds[match(series, v$threads)]
  # cores kept busy with all threads: processor time over seconds
  busy <- v$cpu[match(max(series), v$threads)] / times[length(times)]
  same <- length(unique(v$hash)) == 1L
  mc <- NA_real_
  if (have_mclust && !is.na(cs$mclust)) {
    z0 <- mclust::unmap(start, groups = seq_len(g))
    ctl <- mclust::emControl(tol = c(0, sqrt(.Machine$double.eps)), itmax = c(1, 1))
    tt <- numeric(reps)
    for (r in seq_len(reps))
      tt[r] <- system.time(mclust::me(x, modelName = cs$mclust, z = z0, control = ctl))[["elapsed"]]
    mc <- median(tt)
  }
  sk1 <- skall <- NA_real_
  if (!is.null(sk) && !is.na(cs$sklearn)) {
    sk1 <- sk$seconds[sk$covariance == cs$sklearn & sk$blas == "1"]
    skall <- sk$seconds[sk$covariance == cs$sklearn & sk$blas == "all"]
  }
  row <- data.frame(family = cs$family, structure = cs$structure, stringsAsFactors = FALSE)
  for (j in seq_along(series)) row[[sprintf("t%d", series[j])]] <- times[j]
  row$speedup <- times[1] / times[length(times)]
  row$busy <- busy
  row$mclust <- mc
  row$sklearn_1 <- sk1
  row$sklearn_all <- skall
  row$same_bits <- same
  rows[[i]] <- row
}
tab <- do.call(rbind, rows)
cat(sprintf("One EM iteration, n = %d, p = %d, g = %d, seconds (median of %d); %d cores; R %s%s\n",
            n, p, g, reps, cores, getRversion(),
            if (have_mclust) sprintf(", mclust %s", packageVersion("mclust")) else ""))
cat("| family | structure |", paste(sprintf("%d thr", series), collapse = " | "),
    "| 1 -> all | cores busy | mclust | sklearn 1 | sklearn all | same bits |\n")
cat("|", paste(rep("---", 8 + length(series)), collapse = " | "), "|\n")
f <- function(v) ifelse(is.na(v), "-", sprintf("%.3f", v))
for (i in seq_len(nrow(tab))) {
  r <- tab[i, ]
  cat("|", r$family, "|", r$structure, "|",
      paste(f(unlist(r[sprintf("t%d", series)])), collapse = " | "), "|",
      sprintf("%.1fx", r$speedup), "|", sprintf("%.1f", r$busy), "|", f(r$mclust), "|",
      f(r$sklearn_1), "|",
      f(r$sklearn_all), "|", if (r$same_bits) "yes" else "NO", "|\n")
}
if (!all(tab$same_bits)) quit(status = 1)
