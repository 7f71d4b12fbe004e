# r_dump.R OUTDIR -- the user-visible results of a panel of R calls, saved
# one file per section (OUTDIR/<section>.rds), so that a change to the R
# layer can be checked bit for bit against the results before it
# (r_compare.R OLD NEW).  Each section runs in its own forked process from
# its own seed; the fits use two threads (they do not depend on the number).
args <- commandArgs(TRUE)
out <- args[1]
lib <- Sys.getenv("VELKORA_RLIB")
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(velkora))
options(velkora.threads = 2L, velkora.progress = FALSE)
dir.create(out, showWarnings = FALSE, recursive = TRUE)

families <- c("normal", "t", "skew-normal", "skew-t")
structures <- c("common", "common-diagonal", "unrestricted", "diagonal", "spherical")
sets <- list(
  faithful = list(x = as.matrix(faithful), g = 2L,
                  part = ifelse(faithful$eruptions > 3, 2L, 1L)),
  iris = list(x = as.matrix(iris[, 1:4]), g = 3L, part = as.integer(iris$Species)))

# A call's value, or its condition (class and message) when it fails; the
# warnings it gave, by class and message.
capture <- function(expr) {
  warns <- list()
  val <- withCallingHandlers(
    tryCatch(expr, error = function(e) list(error = class(e), message = conditionMessage(e))),
    warning = function(w) {
      warns[[length(warns) + 1L]] <<- list(class = class(w), message = conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  list(value = val, warnings = warns)
}

# Every family x structure on one data set from a start.
grid_fits <- function(d, start, ...) {
  res <- list()
  for (f in families) for (s in structures)
    res[[paste(f, s)]] <- capture(vkmix(d$x, d$g, family = f, structure = s, start = start, ...))
  res
}

sections <- list(
  faithful_default = function() grid_fits(sets$faithful, "mixed"),
  iris_default = function() grid_fits(sets$iris, "mixed"),
  faithful_partition = function() grid_fits(sets$faithful, sets$faithful$part),
  iris_partition = function() grid_fits(sets$iris, sets$iris$part),
  # the staged starts of problems that are not small
  faithful_staged = function() {
    options(velkora.small = 100)
    c(grid_fits(sets$faithful, "kmeans", nstart = 6),
      list(keep1 = capture(vkmix(sets$faithful$x, 3, family = "skew-t", keep = 1)),
           keepInf = capture(vkmix(sets$faithful$x, 3, family = "t", keep = Inf)),
           noaccel = capture(vkmix(sets$faithful$x, 3, family = "skew-normal",
                                   accelerate = FALSE)),
           random = capture(vkmix(sets$faithful$x, 2, start = "random", nstart = 4)),
           hclust = capture(vkmix(sets$faithful$x, 2, start = "hclust", family = "skew-t"))))
  },
  iris_staged = function() {
    options(velkora.small = 100)
    grid_fits(sets$iris, "mixed", nstart = 5)
  },
  # fits dear enough for the accelerated EM
  large = function() {
    n <- 7000
    cl <- sample.int(3, n, replace = TRUE)
    x <- matrix(rnorm(2 * n), n, 2) + cbind(c(0, 3, 6)[cl], c(0, 2, -1)[cl])
    x[, 1] <- x[, 1] + abs(rnorm(n)) * (cl == 2) * 2
    xs <- x[1:2000, ]
    list(normal = capture(vkmix(x, 3, structure = "common", nstart = 4)),
         t = capture(vkmix(x, 3, family = "t", structure = "common-diagonal", nstart = 4)),
         sn = capture(vkmix(xs, 3, family = "skew-normal", nstart = 4)),
         st = capture(vkmix(xs, 3, family = "skew-t", structure = "common", nstart = 4)),
         itmax = capture(vkmix(xs, 3, family = "skew-t", itmax = 30, nstart = 3)))
  },
  # runs longer than one native piece (5000 iterations)
  long = function() {
    withr_small <- function(expr) {
      op <- options(velkora.small = 100)
      on.exit(options(op))
      expr
    }
    d <- sets$faithful
    list(normal = capture(vkmix(d$x, 2, start = d$part, itmax = 11000, tol = 1e-300)),
         sn = capture(vkmix(d$x, 2, family = "skew-normal", start = d$part, itmax = 11000,
                            tol = 1e-300)),
         t = capture(vkmix(sets$iris$x, 3, family = "t", start = sets$iris$part,
                           itmax = 6000, tol = 1e-300)),
         staged = capture(withr_small(vkmix(d$x, 2, family = "skew-t", nstart = 3, keep = 1,
                                            itmax = 7000, tol = 1e-300))),
         st = capture(vkmix(d$x, 2, family = "skew-t", start = d$part, itmax = 5200,
                            tol = 1e-300)),
         null = capture(vknull(d$x, colMeans(faithful), cov(faithful), nstart = 1,
                               itmax = 5300, tol = 1e-300)))
  },
  params = function() {
    f0 <- vkmix(sets$iris$x, 3, family = "normal")
    st <- list(pro = f0$pro, mu = f0$mu, sigma = f0$sigma)
    res <- list()
    for (f in families)
      res[[f]] <- capture(vkmix(sets$iris$x, 3, family = f, start = c(st, list(dof = rep(10, 3),
                                delta = matrix(0.1, 4, 3)))))
    res$itmax <- capture(vkmix(sets$faithful$x, 2, family = "t", itmax = 5))
    res$niter0 <- capture(vkmix(sets$faithful$x, 2, family = "skew-t", niter = 0))
    res$g1 <- capture(vkmix(sets$faithful$x, 1, family = "skew-t"))
    res$bad <- capture(vkmix(sets$faithful$x, 2, start = rep(1, 272)))
    res$badfam <- capture(vkmix(sets$faithful$x, 2, family = "cauchy"))
    res$vec <- capture(vkmix(faithful$waiting, 2, family = "skew-normal"))
    res$df <- capture(vkmix(faithful, 2, family = 3, structure = 4))
    res
  },
  select = function() {
    list(a = capture(vkselect(sets$faithful$x, g = 1:3, family = c("normal", "t", "skew-normal"),
                              structure = c("common", "unrestricted"), cores = 1)),
         b = capture(vkselect(sets$iris$x, g = 2:3, family = c("t", "skew-t"),
                              structure = c("diagonal", "unrestricted"), cores = 2,
                              criterion = "ICL", nstart = 4)),
         c = capture(vkselect(sets$faithful$x, g = c(1, 80), family = "normal",
                              structure = "spherical", cores = 1, start = "kmeans")))
  },
  null_classify = function() {
    res <- list(null = capture(vknull(sets$faithful$x, colMeans(faithful[faithful$eruptions < 3, ]),
                                      cov(faithful[faithful$eruptions < 3, ]), g = 3)))
    for (f in families) for (s in c("unrestricted", "diagonal", "common"))
      res[[paste("classify", f, s)]] <- capture(vkclassify(sets$iris$x, iris$Species, family = f,
                                                           structure = s))
    res
  },
  da = function() {
    list(da = capture(vkda(sets$iris$x, iris$Species, g = 1:2, family = c("normal", "t"),
                           structure = c("unrestricted", "diagonal"), cv = 3, cores = 1)))
  },
  boot = function() {
    f <- vkmix(sets$faithful$x, 2, family = "t")
    fs <- vkmix(sets$iris$x, 2, family = "skew-normal", structure = "diagonal")
    list(np = capture(vkboot(f, B = 8, cores = 1)),
         par = capture(vkboot(f, B = 8, type = "parametric", cores = 2)),
         skew = capture(vkboot(fs, B = 6, cores = 1)))
  },
  predict_density_simulate = function() {
    res <- list()
    for (f in families) {
      fit <- vkmix(sets$iris$x, 3, family = f, structure = "unrestricted")
      nd <- sets$iris$x[c(1, 60, 120), ] + 0.05
      res[[f]] <- list(predict = capture(predict(fit, nd)), dens = capture(dvkmix(nd, fit)),
                       logd = capture(dvkmix(nd, fit, log = TRUE)),
                       sim = capture(simulate(fit, nsim = 2, seed = 3, n = 5)),
                       summary = capture(summary(fit)), coef = coef(fit),
                       df = as.data.frame(fit), print = utils::capture.output(print(fit)),
                       psum = utils::capture.output(print(summary(fit))))
    }
    res
  },
  shards = function() {
    cl <- parallel::makePSOCKcluster(2L)
    on.exit(parallel::stopCluster(cl))
    parallel::clusterCall(cl, function(lib) .libPaths(c(lib, .libPaths())), lib)
    sh <- vkshards(cl, expr = quote({
      set.seed(shard)
      x <- as.matrix(faithful)
      x[seq(shard, nrow(x), by = nshards), ]
    }))
    # (the fit's key and data set name the shard set, whose id holds the
    # process id and time, as do the bytes sent in an exchange)
    strip <- function(r) {
      if (!is.null(r$value$data)) r$value$data <- NULL
      if (!is.null(r$value$shards$key)) r$value$shards$key <- NULL
      if (!is.null(r$value$shards$bytes)) r$value$shards$bytes[["sent"]] <- NA
      if (!is.null(r$value$call)) r$value$call <- NULL
      r
    }
    res <- list()
    for (f in families)
      res[[f]] <- strip(capture(vkmix(sh, 2, family = f, structure = "unrestricted", nstart = 3)))
    fit <- vkmix(sh, 2, family = "t")
    res$fitted <- fitted(fit)
    res$predict <- predict(fit, sh, collect = TRUE)[c("counts", "clust", "tau")]
    res$dens <- dvkmix(sh, fit)
    res$sel <- capture(vkselect(sh, g = 1:2, family = c("normal", "skew-normal"),
                                structure = "diagonal"))
    res$sel$value$best <- strip(list(value = res$sel$value$best))$value
    res$sel$value$models <- lapply(res$sel$value$models, function(m)
      strip(list(value = m))$value)
    res
  })

which <- if (length(args) > 1L) args[-1L] else names(sections)
done <- parallel::mclapply(which, function(nm) {
  set.seed(match(nm, names(sections)))
  r <- tryCatch(sections[[nm]](), error = function(e) list(dump_error = conditionMessage(e)))
  saveRDS(r, file.path(out, paste0(nm, ".rds")))
  nm
}, mc.cores = min(8L, length(which)), mc.preschedule = FALSE)
print(unlist(done))
