# selection.R -- model selection timed beside mclust, and the quality panel.
#
# Part 1, the three rows of the selection table, on simulated data (n =
# 10000, p = 5, three t-like clusters), in one run:
#   - the normal family, 5 structures, g = 1:5, on 1 core, beside mclust's
#     Mclust(x, G = 1:5, modelNames = c("EEE", "EEI", "VVV", "VVI", "VII"))
#     (one thread: mclust runs on one);
#   - the whole grid, 4 families x 5 structures x g = 1:5, on CORES cores,
#     its time against mclust's normal selection, the cores it kept busy on
#     average (CPU seconds of the process and its workers per second), the
#     rows at the iteration limit and the nesting check of part 2;
#   - one fit per family with g = 5, unrestricted scale matrices, default
#     starts, on 1 core (one thread).
# Best BIC of each side (Velkora's BIC is -2 log L + d log n, smaller is
# better; mclust's is its negative).
#
# Part 2, the default grids (g = 1:9, four families, five structures; g = 1:4
# for the counts) of faithful, iris, mclust's banknote and two Poisson count
# columns, on GRID_CORES cores (default 4), beside Mclust's default on the
# same data: the times and their ratio, the best BIC of each side, the rows
# stopped at the iteration limit, and the nesting check (rows whose fit is
# below the fit of a model it contains taken as a member of its family: t
# against the normal fit at the dof bound 200, skew-normal against normal,
# skew-t against t and against the skew-normal fit at the bound; 1e-6
# relative; the contained fit converged or at the limit).
#
# Part 3, the panel: for every data set and every family and structure at
# the data's number of classes, the best log-likelihood of the default start
# strategy (which runs every start to convergence on small problems), of the
# staged strategy forced on every problem (short runs, the best continued),
# of every start run to convergence without extrapolation (5 k-means
# starts, the previous default), and for the normal models of mclust (its
# hierarchical start).
#
# Part 4 (only when asked for: it takes minutes), the default grid of 5e4
# simulated rows of 4 variables (three t-like clusters, one skewed column)
# on GRID_CORES cores, with the same columns as part 2 and the number of
# models whose fit started from their fit on the subsample (data this
# large are selected in two rounds, the grid on a subsample first).
# BIG_ROWS sets the number of rows (a smaller proxy, e.g. 20000);
# BIG_SUB_FROM and BIG_SUB_SIZE set the options velkora.subsample_from and
# velkora.subsample_size (two rounds forced on a smaller proxy, e.g. 5000
# and 1000); BIG_ONE_ROUND=1 also runs the grid in one round (the rule
# turned off) and counts the two-round rows below and above their one-round
# fits (by more than 1e-6 relative; degenerate, collapsed and failed rows
# left out), with the largest gaps each way.
#
# Rows at the iteration limit are counted as print() counts them: every row
# that is not failed and whose fit stopped at the limit (status code 1),
# whatever its status.
#
# Usage: Rscript bench/selection.R [cores] [part]   (part: all, table, grids, panel, big)
# VELKORA_RLIB: library holding the installed velkora package (optional).

args <- commandArgs(trailingOnly = TRUE)
cores <- if (length(args) >= 1L) as.integer(args[1]) else 15L
part <- if (length(args) >= 2L) args[2] else "all"
lib <- Sys.getenv("VELKORA_RLIB")
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages({
  library(velkora)
  library(mclust)
})

structures <- c(common = "EEE", "common-diagonal" = "EEI", unrestricted = "VVV",
                diagonal = "VVI", spherical = "VII")
# CPU seconds of this process and of its collected children (the forked
# workers of a selection).
cpu_seconds <- function() {
  t <- proc.time()
  sum(t[c("user.self", "sys.self", "user.child", "sys.child")], na.rm = TRUE)
}
elapsed <- function(expr) {
  t <- system.time(v <- expr)[["elapsed"]]
  list(value = v, seconds = t)
}

# A fit of a contained family as a member of 'family': the dof at the bound,
# zero skewness.
as_member <- function(f, family) {
  par <- list(family = family, pro = f$pro, mu = f$mu, sigma = f$sigma)
  if (family %in% c("t", "skew-t")) par$dof <- if (is.null(f$dof)) rep(200, f$g) else f$dof
  if (family %in% c("skew-normal", "skew-t"))
    par$delta <- if (is.null(f$delta)) f$mu * 0 else f$delta
  par
}

# Rows of a selection below a contained fit, of the rows compared.
nesting <- function(s, x) {
  pairs <- list(c("t", "normal"), c("skew-normal", "normal"), c("skew-t", "t"),
                c("skew-t", "skew-normal"))
  tab <- s$table
  below <- 0L; compared <- 0L; worst <- 0
  for (i in seq_len(nrow(tab))) for (pr in pairs) {
    if (tab$family[i] != pr[1]) next
    key <- function(f) sprintf("%s/%s/g=%d", f, tab$structure[i], tab$g[i])
    rich <- s$models[[key(pr[1])]]; base <- s$models[[key(pr[2])]]
    if (is.null(rich) || is.null(base) || !base$status %in% c("converged", "iteration limit"))
      next
    floor <- sum(dvkmix(x, as_member(base, pr[1]), log = TRUE))
    compared <- compared + 1L
    gap <- rich$loglik - floor
    if (gap < -1e-6 * abs(floor)) below <- below + 1L
    worst <- min(worst, gap)
  }
  list(below = below, compared = compared, worst = worst)
}

# Rows of a selection's table stopped at the iteration limit.
at_limit <- function(tab) sum(tab$status != "failed" & tab$code %in% 1L)

issue_data <- function() {
  set.seed(20261221)
  n <- 10000; p <- 5
  lab <- sample.int(3, n, replace = TRUE, prob = c(0.5, 0.3, 0.2))
  x <- matrix(rt(n * p, df = 5), n, p)
  cen <- rbind(rep(0, p), c(4, 4, 0, 0, 0), c(0, -3, 4, 2, 1))
  for (k in 1:3) {
    i <- lab == k
    a <- matrix(rnorm(p * p, sd = 0.4), p, p) + diag(p)
    x[i, ] <- x[i, ] %*% a + matrix(cen[k, ], sum(i), p, byrow = TRUE)
  }
  colnames(x) <- paste0("v", 1:p)
  x
}

if (part %in% c("all", "table")) {
  x <- issue_data()
  cat(sprintf("Selection on simulated data: n = %d, p = %d, three t-like clusters\n\n",
              nrow(x), ncol(x)))
  set.seed(1)
  v1 <- elapsed(vkselect(x, g = 1:5, family = "normal", structure = names(structures),
                         cores = 1, threads = 1, progress = FALSE))
  m1 <- elapsed(Mclust(x, G = 1:5, modelNames = unname(structures), verbose = FALSE))
  b1 <- v1$value$table[1, ]
  cat(sprintf("normal, 5 structures, g = 1:5, 1 core: Velkora %.2f s, %.2f of mclust's time (best %s/g=%d, BIC %.2f); mclust %.2f s (best %s/g=%d, BIC %.2f as Velkora counts it)\n",
              v1$seconds, v1$seconds / m1$seconds, b1$structure, b1$g, b1$BIC, m1$seconds, m1$value$modelName,
              m1$value$G, -m1$value$bic))
  set.seed(1)
  cpu0 <- cpu_seconds()
  v2 <- elapsed(vkselect(x, g = 1:5, cores = cores, progress = FALSE))
  busy <- (cpu_seconds() - cpu0) / v2$seconds
  b2 <- v2$value$table[1, ]
  n2 <- nesting(v2$value, x)
  cat(sprintf("whole grid, 4 families x 5 structures x g = 1:5, %d cores: Velkora %.1f s, %.1f times mclust's normal selection, %.1f cores busy on average (best %s/%s/g=%d, BIC %.2f; %d rows at the iteration limit; %d/%d below a contained fit, worst gap %.3f)\n",
              cores, v2$seconds, v2$seconds / m1$seconds, busy, b2$family, b2$structure, b2$g,
              b2$BIC, at_limit(v2$value$table), n2$below, n2$compared, n2$worst))
  for (fam in c("normal", "t", "skew-normal", "skew-t")) {
    set.seed(1)
    f <- elapsed(suppressWarnings(vkmix(x, 5, family = fam, threads = 1)))
    cat(sprintf("one fit, g = 5, unrestricted, %s: %.2f s, %d iterations, log-likelihood %.3f, %s\n",
                fam, f$seconds, f$value$iterations, f$value$loglik, f$value$status))
  }
  cat("\n")
}

# ---- the default grids ---------------------------------------------------------

# One row of the grids' table: a default grid of x timed beside Mclust's
# default, its best fits, rows at the limit and the nesting check.
grid_row <- function(name, x, g, gcores, kinds = FALSE, keep = FALSE) {
  set.seed(1)
  v <- elapsed(suppressWarnings(vkselect(x, g = g, cores = gcores, progress = FALSE)))
  m <- elapsed(Mclust(x, G = g, verbose = FALSE))
  tab <- v$value$table
  nt <- nesting(v$value, x)
  best <- v$value$best
  out <- data.frame(
    data = name, models = nrow(tab), "Velkora (s)" = round(v$seconds, 1),
    "Mclust (s)" = round(m$seconds, 2), ratio = round(v$seconds / m$seconds, 1),
    "best" = if (is.null(best)) "-" else sprintf("%s/%s/g=%d", best$family, best$structure, best$g),
    "BIC" = if (is.null(best)) NA else round(best$bic, 2),
    "mclust BIC" = round(-m$value$bic, 2),
    "at itmax" = at_limit(tab),
    "below contained" = sprintf("%d/%d", nt$below, nt$compared),
    "worst gap" = round(nt$worst, 3), check.names = FALSE)
  if (kinds)
    out[["from subsample"]] <- sum(vapply(v$value$models, function(f)
      !is.null(f) && identical(f$start$kind, "subsample fit"), NA))
  if (keep) attr(out, "selection") <- v$value
  out
}

if (part %in% c("all", "grids")) {
  gcores <- as.integer(Sys.getenv("GRID_CORES", "4"))
  data("banknote", package = "mclust", envir = environment())
  set.seed(5)
  counts <- cbind(a = rpois(300, 4), b = rpois(300, 9))
  sets <- list(list(name = "faithful", x = as.matrix(faithful), g = 1:9),
               list(name = "iris", x = as.matrix(iris[, 1:4]), g = 1:9),
               list(name = "banknote", x = as.matrix(banknote[, -1]), g = 1:9),
               list(name = "counts (2 Poisson columns)", x = counts, g = 1:4))
  cat(sprintf("Default grids, %d cores, beside Mclust's default\n", gcores))
  rows <- lapply(sets, function(d) grid_row(d$name, d$x, d$g, gcores))
  op <- options(width = 200L)
  print(do.call(rbind, rows), row.names = FALSE)
  options(op)
  cat("\n")
}

# ---- the panel ----------------------------------------------------------------

simulate <- function(family, structure, n = 400, g = 3, p = 2, seed = 1) {
  set.seed(seed)
  mu <- matrix(c(0, 0, 4, 1, 1, 4)[seq_len(p * g)], p, g)
  base <- matrix(c(1, 0.5, 0.5, 1.5), 2, 2)
  sig <- array(0, c(p, p, g))
  for (k in 1:g) sig[, , k] <- switch(structure,
    common = base, "common-diagonal" = diag(diag(base)),
    unrestricted = base * k^0.5 * c(1, -1, -1, 1)^(k - 1),
    diagonal = diag(c(k, 1 / k)), spherical = diag(p) * k / 2)
  lab <- sample.int(g, n, replace = TRUE)
  x <- matrix(0, n, p)
  for (k in 1:g) {
    i <- which(lab == k)
    z <- matrix(rnorm(length(i) * p), ncol = p) %*% chol(sig[, , k])
    if (family %in% c("t", "skew-t")) z <- z / sqrt(rchisq(length(i), 4) / 4)
    if (family %in% c("skew-normal", "skew-t"))
      z <- z + outer(abs(rnorm(length(i))), c(2, -1.5))
    x[i, ] <- z + matrix(mu[, k], length(i), p, byrow = TRUE)
  }
  list(x = x, g = g, name = sprintf("simulated %s, %s", family, structure))
}

panel_data <- function() {
  sets <- list(
    simulate("normal", "common", seed = 1),
    simulate("t", "common-diagonal", seed = 2),
    simulate("skew-normal", "unrestricted", seed = 3),
    simulate("skew-t", "diagonal", seed = 4),
    simulate("normal", "spherical", seed = 5))
  set.seed(6)
  heavy <- rbind(matrix(rt(300, 2), 150), matrix(rt(300, 2), 150) + 5)
  data("diabetes", package = "mclust", envir = environment())
  data("banknote", package = "mclust", envir = environment())
  data("thyroid", package = "mclust", envir = environment())
  c(sets, list(
    list(x = as.matrix(iris[, 1:4]), g = 3, name = "iris"),
    list(x = as.matrix(faithful), g = 2, name = "faithful"),
    list(x = heavy, g = 2, name = "heavy-tailed (t, 2 df)"),
    list(x = as.matrix(diabetes[, -1]), g = 3, name = "diabetes (mclust)"),
    list(x = as.matrix(banknote[, -1]), g = 2, name = "banknote (mclust)"),
    list(x = as.matrix(thyroid[, -1]), g = 3, name = "thyroid (mclust)"),
    # large enough for the staged strategy to be the default
    list(x = issue_data(), g = 3, name = "selection table's data (t-like)")))
}

# Log-likelihood of each model's fit; NA for a failed, degenerate (a
# component collapsed onto too few points) or collapsed (components
# emptied) one: not a proper fit however large its value.
best_ll <- function(sel) {
  t <- sel$table
  stats::setNames(ifelse(t$status %in% c("degenerate", "collapsed"), NA_real_, t$loglik),
                  paste(t$family, t$structure))
}

if (part %in% c("all", "panel")) {
  rows <- list()
  for (d in panel_data()) {
    set.seed(7)
    a <- elapsed(suppressWarnings(vkselect(d$x, g = d$g, cores = cores, progress = FALSE)))
    # the staged strategy even where the problem is small enough for every
    # start to run to convergence
    set.seed(7)
    op <- options(velkora.small = 0)
    st <- elapsed(suppressWarnings(vkselect(d$x, g = d$g, cores = cores, progress = FALSE)))
    options(op)
    set.seed(7)
    b <- elapsed(suppressWarnings(vkselect(d$x, g = d$g, cores = cores, progress = FALSE,
                                           start = "kmeans", nstart = 5, keep = Inf,
                                           accelerate = FALSE)))
    la <- best_ll(a$value); lb <- best_ll(b$value)[names(la)]
    ls <- best_ll(st$value)[names(la)]
    mc <- vapply(names(structures), function(s) {
      m <- Mclust(d$x, G = d$g, modelNames = structures[[s]], verbose = FALSE)
      if (is.null(m)) NA_real_ else m$loglik
    }, 0)
    ln <- la[paste("normal", names(structures))]
    tol <- 1e-6 * abs(la)
    rows[[length(rows) + 1L]] <- data.frame(
      data = d$name, n = nrow(d$x), p = ncol(d$x), g = d$g,
      models = length(la),
      "new >= all-starts" = sprintf("%d/%d", sum(la >= lb - tol, na.rm = TRUE), sum(!is.na(lb))),
      "worst new - all-starts" = round(min(la - lb, na.rm = TRUE), 3),
      "best new - all-starts" = round(max(la - lb, na.rm = TRUE), 3),
      "staged >= all-starts" = sprintf("%d/%d", sum(ls >= lb - tol, na.rm = TRUE), sum(!is.na(lb))),
      "worst staged - all-starts" = round(min(ls - lb, na.rm = TRUE), 3),
      "normal: new >= mclust" = sprintf("%d/%d", sum(ln >= mc - 1e-6 * abs(mc), na.rm = TRUE),
                                        sum(!is.na(mc))),
      "worst new - mclust" = round(min(ln - mc, na.rm = TRUE), 3),
      "time new (s)" = round(a$seconds, 1), "time staged (s)" = round(st$seconds, 1),
      "time all-starts (s)" = round(b$seconds, 1),
      check.names = FALSE)
  }
  panel <- do.call(rbind, rows)
  cat(sprintf("Panel: best log-likelihood per family and structure at the data's number of classes (%d cores)\n", cores))
  print(panel, row.names = FALSE)
}

# ---- the large grid -------------------------------------------------------------

big_data <- function(n = 50000) {
  set.seed(11)
  p <- 4
  lab <- sample.int(3, n, replace = TRUE, prob = c(0.5, 0.3, 0.2))
  x <- matrix(rt(n * p, df = 6), n, p)
  cen <- rbind(rep(0, p), c(4, 3, 0, 0), c(0, -3, 4, 2))
  for (k in 1:3) {
    i <- lab == k
    x[i, ] <- x[i, ] %*% (diag(p) + 0.3) + matrix(cen[k, ], sum(i), p, byrow = TRUE)
  }
  x[, 1] <- x[, 1] + abs(rnorm(n)) * 1.5
  colnames(x) <- paste0("v", 1:p)
  x
}

if (part == "big") {
  gcores <- as.integer(Sys.getenv("GRID_CORES", "4"))
  n <- as.integer(Sys.getenv("BIG_ROWS", "50000"))
  sub <- Sys.getenv(c("BIG_SUB_FROM", "BIG_SUB_SIZE"))
  if (nzchar(sub[1])) options(velkora.subsample_from = as.numeric(sub[1]))
  if (nzchar(sub[2])) options(velkora.subsample_size = as.numeric(sub[2]))
  one <- Sys.getenv("BIG_ONE_ROUND") == "1"
  cat(sprintf("Default grid of %d x 4 simulated rows, %d cores, beside Mclust's default\n", n, gcores))
  x <- big_data(n)
  name <- sprintf("%d x 4 (t-like, one skewed column)", n)
  row <- grid_row(name, x, 1:9, gcores, kinds = TRUE, keep = one)
  if (one) {
    op <- options(velkora.subsample_from = Inf)
    row1 <- grid_row(paste(name, "one round"), x, 1:9, gcores, kinds = TRUE, keep = TRUE)
    options(op)
    # the two-round rows against the one-round rows of the same models
    sound <- function(t) t$status %in% c("converged", "iteration limit")
    t2 <- attr(row, "selection")$table; t1 <- attr(row1, "selection")$table
    t1 <- t1[match(paste(t2$family, t2$structure, t2$g), paste(t1$family, t1$structure, t1$g)), ]
    both <- sound(t2) & sound(t1)
    gap <- (t2$loglik - t1$loglik)[both]
    tol <- 1e-6 * abs(t1$loglik[both])
    row <- rbind(row, row1)
    row[["vs one round: below/above/compared"]] <- c(
      sprintf("%d/%d/%d", sum(gap < -tol), sum(gap > tol), length(gap)), "-")
    row[["worst, best gap"]] <- c(sprintf("%.3f, %.3f", min(gap), max(gap)), "-")
  }
  attr(row, "selection") <- NULL
  op <- options(width = 250L)
  print(row, row.names = FALSE)
  options(op)
}
