# Writes the README's picture (man/figures/README-faithful.png) and prints
# the selection table the README shows.  Run from the repository root after
# `make rinstall`:
#   VELKORA_RLIB=.rlib Rscript tools/readme-figures.R
lib <- Sys.getenv("VELKORA_RLIB")
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(velkora))
options(width = 80)

set.seed(1)
sel <- vkselect(faithful, g = 1:3, cores = 2, progress = FALSE)
print(sel, n = 5L)
grDevices::png(file.path("man", "figures", "README-faithful.png"),
               width = 1400, height = 650, res = 120)
op <- graphics::par(mfrow = c(1, 2))
plot(sel$best, what = c("classification", "loglik"))
graphics::par(op)
invisible(grDevices::dev.off())
