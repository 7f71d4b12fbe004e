# Writes the pictures of the README's R section into man/figures/.
# Run from the repository root after `make rinstall`:
#   VELKORA_RLIB=.rlib Rscript tools/readme-figures.R
lib <- Sys.getenv("VELKORA_RLIB")
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(velkora))
out <- function(name) file.path("man", "figures", name)

set.seed(1)
fit1 <- vkmix(faithful$waiting, 2, family = "skew-normal", itmax = 2000)
grDevices::png(out("README-density.png"), width = 1000, height = 620, res = 120)
plot(fit1, "classification", xlab = "waiting time (min)")
invisible(grDevices::dev.off())

set.seed(1)
fit4 <- vkmix(iris[, 1:4], 3, family = "t")
grDevices::png(out("README-pairs.png"), width = 1100, height = 1050, res = 120)
plot(fit4, "classification")
invisible(grDevices::dev.off())

grDevices::png(out("README-uncertainty.png"), width = 1000, height = 700, res = 120)
plot(fit4, "uncertainty", vars = c("Petal.Length", "Petal.Width"))
invisible(grDevices::dev.off())

set.seed(1)
sel <- vkselect(faithful, g = 1:3, nstart = 3, cores = 4)
grDevices::png(out("README-selection.png"), width = 1100, height = 900, res = 120)
plot(sel, ylim = c(2280, 2700))
invisible(grDevices::dev.off())
