# Velkora showcase: model selection on the Old Faithful geyser data shipped
# with R across every family and structure, the best model's summary, and a
# picture of its clustering written to a PNG file.
lib <- Sys.getenv("VELKORA_RLIB")
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(velkora))

options(width = 110)
out <- Sys.getenv("VELKORA_DEMO_PNG", "demo-faithful.png")
cores <- max(1L, min(4L, parallel::detectCores(), na.rm = TRUE))

cat("Old Faithful: 272 eruptions, duration (min) and waiting time (min)\n\n")
set.seed(2024)
t0 <- proc.time()[["elapsed"]]
sel <- vkselect(faithful, g = 1:3,
                family = c("normal", "t", "skew-normal", "skew-t"),
                structure = c("common", "common-diagonal", "unrestricted",
                              "diagonal", "spherical"),
                criterion = "BIC", nstart = 3, cores = cores, progress = interactive())
cat(sprintf("Model selection: %d models fitted on %d core(s) in %.1f s\n\n",
            nrow(sel$table), cores, proc.time()[["elapsed"]] - t0))
print(sel, n = 12L)

cat("\nThe best model by BIC:\n")
print(summary(sel$best))

grDevices::png(out, width = 1400, height = 650, res = 110)
op <- graphics::par(mfrow = c(1, 2))
plot(sel$best, what = c("classification", "loglik"))
graphics::par(op)
invisible(grDevices::dev.off())
cat(sprintf("\nClustering plot written to %s\n", normalizePath(out)))

cat("\nA t mixture of the same data (g = 2, unrestricted scale matrices):\n")
set.seed(2024)
tfit <- vkmix(faithful, g = 2, family = "t", structure = "unrestricted")
cat(sprintf("log-likelihood %.2f, BIC %.2f, %s after %d iterations\n",
            tfit$loglik, tfit$bic, tfit$status, tfit$iterations))
cat("degrees of freedom:\n")
print(round(coef(tfit)$dof, 2))

cat("\nClassification of iris species from a labelled half of the data:\n")
set.seed(1)
train <- sample(nrow(iris), 75)
cl <- vkclassify(iris[train, 1:4], iris$Species[train], family = "normal")
tab <- vkconfusion(cl, iris[-train, 1:4], iris$Species[-train])
print(tab[, ])
cat(sprintf("test error rate %.3f\n", attr(tab, "error.rate")))

cat("\nBootstrap of the t mixture (100 resamples, each refitted from its estimates):\n")
set.seed(2024)
bt <- vkboot(tfit, B = 100, cores = cores)
tab <- summary(bt, level = 0.95)$table
print(tab[tab$parameter %in% c("pro", "mu", "dof"), c("estimate", "se", "lower", "upper")],
      digits = 4)

cat("\nThe same species, a mixture per class chosen by BIC, 5-fold cross-validated:\n")
set.seed(1)
da <- vkda(iris[, 1:4], iris$Species, g = 1:2, structure = c("common", "unrestricted"),
           nstart = 2, cv = 5, cores = cores)
print(as.data.frame(da)[, c("class", "structure", "g", "BIC")], row.names = FALSE)
cat(sprintf("cross-validated error rate %.3f (standard error %.3f)\n", da$cv$error, da$cv$se))
