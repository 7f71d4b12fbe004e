# memory.R -- the memory table: peak resident memory (maximum RSS of a
# fresh process, /usr/bin/time) and CPU use of one fit, Velkora beside
# mclust and scikit-learn:
#   vkmix of n = 1e6, p = 10, g = 4 from a partition, itmax = 20 (1 and 15
#   threads), and with its default starts; the native fit of the first alone
#   (what the threads can keep busy without the R layer's work); mclust's me() (VVV) from the
#   same partition, 20 iterations; scikit-learn's GaussianMixture (full,
#   OpenBLAS as in growth.R), 20 iterations from the partition's means;
#   vkselect of the normal family at n = 1e5, p = 5, g = 1:5 beside Mclust.
# Each process first makes its data (the row "data alone" is that part).
#
# Usage: Rscript bench/memory.R            (the table)
#        Rscript bench/memory.R MODE ARGS  (one measurement; internal)
#        Rscript bench/memory.R phases part|default THREADS
#          (where the time of that vkmix goes: seconds and CPU seconds per
#          second of each phase, the calls to the R layer's functions below
#          timed where they are entered; a function's time includes the
#          phases it calls)

args <- commandArgs(trailingOnly = TRUE)
lib <- Sys.getenv("VELKORA_RLIB")
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
here <- dirname(sub("--file=", "", grep("--file=", commandArgs(), value = TRUE)[1]))

make_data <- function(n, p, g) {
  set.seed(1)
  cl <- rep(seq_len(g), length.out = n)
  x <- matrix(0, n, p)
  for (j in seq_len(p)) x[, j] <- rnorm(n) + cl * 1.5 * ((j + cl) %% 2 + 0.5)
  colnames(x) <- paste0("v", seq_len(p))
  list(x = x, cl = cl)
}

if (length(args) >= 1 && args[1] == "phases") {
  library(velkora)
  d <- make_data(1e6, 10, 4)
  ns <- asNamespace("velkora")
  phases <- c("vk_data", "vk_check_columns", "vk_support_reason", "vk_start_plan", "vk_scaling",
              "vk_standardise", "vk_partitions", "vk_canonical", "vk_near_partitions",
              "vk_native_fit", "vk_native_accel", "vk_degenerate", "vk_make_fit",
              "vk_sym_states", "vk_fit_model", "vk_fit_units")
  spent <- new.env()
  for (nm in phases) local({
    name <- nm  # this phase's, not the loop's last
    f <- get(name, ns)
    timed <- function(...) {
      t0 <- proc.time()
      on.exit({
        d <- proc.time() - t0
        was <- if (exists(name, spent)) get(name, spent) else c(0, 0, 0)
        assign(name, was + c(d[["elapsed"]], d[["user.self"]] + d[["sys.self"]], 1), spent)
      })
      f(...)
    }
    unlockBinding(name, ns)
    assign(name, timed, ns)
    lockBinding(name, ns)
  })
  th <- if (length(args) >= 3) as.integer(args[3]) else 15L
  t0 <- proc.time()
  f <- suppressWarnings(if (identical(args[2], "default")) vkmix(d$x, 4, itmax = 20, threads = th)
                        else vkmix(d$x, 4, start = d$cl, itmax = 20, threads = th))
  t1 <- proc.time() - t0
  cat(sprintf("vkmix (%s, %d threads): %.3f s, %.2f CPU s / s\n", args[2], th, t1[["elapsed"]],
              (t1[["user.self"]] + t1[["sys.self"]]) / t1[["elapsed"]]))
  cat("| phase | calls | seconds | CPU s / s |\n|---|---|---|---|\n")
  for (nm in phases) if (exists(nm, spent)) {
    v <- get(nm, spent)
    cat(sprintf("| %s | %d | %.3f | %.2f |\n", nm, v[3], v[1], v[2] / max(v[1], 1e-9)))
  }
  quit(save = "no")
}

if (length(args) >= 1 && args[1] != "table") {
  mode <- args[1]
  th <- if (length(args) >= 2) as.integer(args[2]) else 1L
  big <- !(mode %in% c("select", "Mclust", "select-data"))
  d <- if (big) make_data(1e6, 10, 4) else make_data(1e5, 5, 3)
  x <- d$x; cl <- d$cl
  if (mode == "sklearn-data" || mode == "sklearn") {
    dir <- args[3]
    writeBin(as.double(x), file.path(dir, "x.bin"))
    writeBin(as.integer(cl - 1L), file.path(dir, "start.bin"))
    quit(save = "no")
  }
  # the package is loaded before the clock starts: the seconds and the CPU
  # use are those of the fit alone
  if (mode %in% c("part", "default", "select", "native")) library(velkora)
  if (mode == "native") {
    # the native fit alone, on the standardised data vkmix makes
    vkn <- asNamespace("velkora")
    z <- vkn$vk_standardise(x, vkn$vk_scaling(x, "unrestricted"))
    native_fit <- vkn$vk_native_fit
    vkn$vk_native_threads(th)
  }
  if (mode %in% c("me", "Mclust")) suppressMessages(library(mclust))
  t0 <- proc.time()
  if (mode == "part") {
    f <- suppressWarnings(vkmix(x, 4, start = cl, itmax = 20, threads = th))
  } else if (mode == "default") {
    f <- suppressWarnings(vkmix(x, 4, itmax = 20, threads = th))
  } else if (mode == "native") {
    f <- native_fit(z, 4L, 3L, 1L, list(clust = cl), 20L, 1e-6)
  } else if (mode == "me") {
    f <- me(x, modelName = "VVV", z = unmap(cl), control = emControl(itmax = 20, tol = c(0, 0)))
  } else if (mode == "select") {
    f <- vkselect(x, g = 1:5, family = "normal", threads = th)
  } else if (mode == "Mclust") {
    f <- Mclust(x, G = 1:5, verbose = FALSE)
  }
  t1 <- proc.time() - t0
  cpu <- sum(t1[c("user.self", "sys.self", "user.child", "sys.child")], na.rm = TRUE)
  cat(sprintf("%.3f %.3f\n", t1[["elapsed"]], cpu / t1[["elapsed"]]))
  quit(save = "no")
}

# One measurement in a fresh process: c(peak MB, seconds, CPU seconds per second).
measure <- function(cmd, cargs, env = character()) {
  tf <- tempfile()
  out <- system2("env", c(env, "/usr/bin/time", "-f", shQuote("MAXRSS %M"), "-o", tf, cmd, cargs),
                 stdout = TRUE, stderr = FALSE)
  rss <- as.numeric(sub("MAXRSS ", "", grep("MAXRSS", readLines(tf), value = TRUE))) / 1024
  v <- as.numeric(strsplit(utils::tail(out, 1), " ")[[1]])
  c(rss, v[1], v[2])
}
rscript <- file.path(R.home("bin"), "Rscript")
me_r <- function(mode, th = 1) measure(rscript, c(file.path(here, "memory.R"), mode, th))
have_mclust <- suppressPackageStartupMessages(require(mclust, quietly = TRUE))

rows <- list(
  list("data alone (n = 1e6, p = 10)", me_r("data")),
  list("vkmix, from the partition, itmax 20, 1 thread", me_r("part", 1)),
  list("vkmix, from the partition, itmax 20, 15 threads", me_r("part", 15)),
  list("vkmix, default starts, itmax 20, 15 threads", me_r("default", 15)),
  list("its native fit alone (standardised data, from the partition), 15 threads",
       me_r("native", 15)))
if (have_mclust) rows[[length(rows) + 1]] <- list("mclust me() VVV from the partition, 20 iterations", me_r("me"))
py <- "/usr/bin/python3"
if (file.exists(py)) {
  dir <- tempfile("vkmem")
  dir.create(dir)
  system2(rscript, c(file.path(here, "memory.R"), "sklearn-data", 1, dir))
  blas <- system2("sh", c(file.path(here, "openblas.sh"), file.path(here, "..", "build", "openblas")),
                  stdout = TRUE)
  code <- paste(
    "import sys, time, numpy as np",
    "from sklearn.mixture import GaussianMixture",
    "from threadpoolctl import threadpool_limits",
    "d = sys.argv[1]; n, p, g = 1000000, 10, 4",
    "x = np.fromfile(d + '/x.bin').reshape((p, n)).T.copy()",
    "cl = np.fromfile(d + '/start.bin', dtype=np.int32)",
    "m = np.array([x[cl == k].mean(axis=0) for k in range(g)])",
    "t0 = time.perf_counter(); c0 = time.process_time()",
    "with threadpool_limits(limits=1):",
    "    GaussianMixture(g, covariance_type='full', max_iter=20, tol=0, means_init=m).fit(x)",
    "t = time.perf_counter() - t0",
    "print(t, (time.process_time() - c0) / t)", sep = "\n")
  rows[[length(rows) + 1]] <- list("scikit-learn GaussianMixture full, 20 iterations, 1 BLAS thread",
    measure(py, c("-c", shQuote(code), dir),
            c("-u", "OPENBLAS_CORETYPE", "-u", "OPENBLAS_L2_SIZE", paste0("LD_LIBRARY_PATH=", blas))))
  unlink(dir, recursive = TRUE)
}
rows[[length(rows) + 1]] <- list("data alone (n = 1e5, p = 5)", me_r("select-data"))
rows[[length(rows) + 1]] <- list("vkselect, normal family, g = 1:5, n = 1e5, 1 thread", me_r("select", 1))
if (have_mclust) rows[[length(rows) + 1]] <- list("Mclust, g = 1:5, n = 1e5", me_r("Mclust"))

cat(sprintf("Peak memory (maximum RSS of the process, MB), seconds and CPU seconds per second; R %s\n",
            getRversion()))
cat("| work | peak MB | seconds | CPU s / s |\n|---|---|---|---|\n")
for (r in rows)
  cat(sprintf("| %s | %.0f | %s | %s |\n", r[[1]], r[[2]][1],
              ifelse(is.na(r[[2]][2]), "-", sprintf("%.2f", r[[2]][2])),
              ifelse(is.na(r[[2]][3]), "-", sprintf("%.2f", r[[2]][3]))))
