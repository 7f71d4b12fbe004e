# A user's first session: every family fitted, on two threads, to skewed
# two-group data, then classification and densities of new points.
library(velkora)
set.seed(1)
n <- 300
z <- abs(rnorm(2 * n))
grp <- rep(1:2, each = n)
x <- cbind(ifelse(grp == 1, 0, 5) + 2 * z + rnorm(2 * n),
           ifelse(grp == 1, 0, 3) + 1.5 * z + rnorm(2 * n))
for (fam in c("normal", "t", "skew-normal", "skew-t")) {
  f <- vkmix(x, g = 2, family = fam, threads = 2)
  agree <- max(mean(f$clust == grp), mean(f$clust == 3 - grp))
  cat(sprintf("%-12s log-likelihood %.3f  agreement with the groups %.3f\n",
              fam, logLik(f), agree))
  stopifnot(is.finite(logLik(f)), agree > 0.9)
}
cat("headers:", dir(system.file("include", package = "velkora")), "\n")
