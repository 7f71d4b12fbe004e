# Velkora showcase: model selection on the Old Faithful geyser data shipped
# with R, the best model's summary and a picture of the clustering.
lib <- Sys.getenv("VELKORA_RLIB")
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(velkora))

options(width = 110)
out <- Sys.getenv("VELKORA_DEMO_PNG", "demo-faithful.png")
cores <- max(1L, min(4L, parallel::detectCores(), na.rm = TRUE))
have <- names(getDLLRegisteredRoutines("velkora")$.C)

if ("tarvofit1" %in% have) {
  cat("Old Faithful: 272 eruptions, duration (min) and waiting time (min)\n\n")
  set.seed(2024)
  t0 <- proc.time()[["elapsed"]]
  sel <- vkselect(faithful, g = 1:3,
                  family = c("normal", "t", "skew-normal", "skew-t"),
                  structure = c("common", "common-diagonal", "unrestricted",
                                "diagonal", "spherical"),
                  criterion = "BIC", nstart = 3, cores = cores, progress = FALSE)
  cat(sprintf("Model selection: %d models fitted on %d core(s) in %.1f s\n\n",
              nrow(sel$table), cores, proc.time()[["elapsed"]] - t0))
  print(sel, n = 12L)
  cat("\nThe best model by BIC:\n")
  print(summary(sel$best))

  best <- sel$best
  grDevices::png(out, width = 1400, height = 650, res = 110)
  op <- graphics::par(mfrow = c(1, 2))
  plot(best, what = "classification")
  plot(best, what = "loglik")
  graphics::par(op)
  grDevices::dev.off()
  cat(sprintf("\nClustering plot written to %s\n", normalizePath(out)))

  if ("emskewda_" %in% have && "emskewpred_" %in% have) {
    cat("\nClassification of iris species from a labelled half of the data:\n")
    set.seed(1)
    train <- sample(nrow(iris), 75)
    cl <- vkclassify(iris[train, 1:4], iris$Species[train], family = "normal")
    tab <- vkconfusion(cl, iris[-train, 1:4], iris$Species[-train])
    print(tab[, ])
    cat(sprintf("test error rate %.3f\n", attr(tab, "error.rate")))
  }
} else {
  # The model-fitting front end is not built yet: a normal mixture fitted by
  # the EM driver from a k-means start computed here.
  x <- as.matrix(faithful)
  n <- nrow(x); p <- ncol(x); g <- 2L
  set.seed(2024)
  km <- kmeans(x, g, nstart = 5)
  tau <- outer(km$cluster, seq_len(g), "==") * 1
  sigma <- array(0, c(p, p, g))
  for (k in seq_len(g)) sigma[, , k] <- cov.wt(x[km$cluster == k, ], method = "ML")$cov
  itmax <- 500L
  fit <- .C("emmvn_", x = as.double(x), n = as.integer(n), p = as.integer(p), g = g,
            covtype = 3L, pro = as.double(colMeans(tau)), mu = as.double(t(km$centers)),
            sigma = as.double(sigma), tau = double(n * g), sumtau = double(g),
            loglik = double(1), lktrace = double(itmax), error = integer(1),
            itmax = itmax, epsilon = 1e-6, PACKAGE = "velkora")
  cat("Normal mixture, g = 2, unrestricted scale matrices, fitted to faithful\n")
  cat("proportions:", format(fit$pro, digits = 5), "\n")
  cat("locations:\n"); print(matrix(fit$mu, p, g, dimnames = list(colnames(x), NULL)))
  cat("scale matrices:\n"); print(array(fit$sigma, c(p, p, g)))
  cat(sprintf("log-likelihood %.4f, status %d, iterations %d\n", fit$loglik, fit$error,
              sum(fit$lktrace != 0)))
  grDevices::png(out, width = 700, height = 650, res = 110)
  plot(x, col = max.col(matrix(fit$tau, n, g)) + 1L, pch = 19, cex = 0.7,
       main = "faithful: normal mixture, g = 2")
  grDevices::dev.off()
  cat(sprintf("Clustering plot written to %s\n", normalizePath(out)))
}
