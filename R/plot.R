# Plots of a fitted mixture, in base graphics.

vk_palette <- function(g) {
  base <- c("#1B9E77", "#D95F02", "#7570B3", "#E7298A", "#66A61E", "#E6AB02",
            "#A6761D", "#666666")
  if (g <= length(base)) base[seq_len(g)] else grDevices::hcl.colors(g, "Dark 3")
}

plot.vkmix <- function(x, what = c("classification", "loglik"), data = NULL,
                       ngrid = 100L, ...) {
  what <- match.arg(what, several.ok = TRUE)
  if (length(what) > 1L && grDevices::dev.interactive()) {
    old <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(old), add = TRUE)
  }
  for (w in what) {
    if (w == "classification") vk_plot_classification(x, data, ngrid, ...)
    else vk_plot_trace(x, ...)
  }
  invisible(x)
}

vk_plot_trace <- function(object, ...) {
  tr <- object$lktrace
  if (!length(tr)) {
    graphics::plot.new()
    graphics::title(main = "No EM iteration was run")
    return(invisible())
  }
  # a trace that does not move at the printed precision gets a range of its own
  yl <- range(tr)
  pad <- max(abs(yl)) * 1e-6
  if (diff(yl) < pad) yl <- yl + c(-1, 1) * max(pad, 1e-8)
  graphics::plot(seq_along(tr), tr, type = "l", xlab = "iteration", ylab = "log-likelihood",
                 ylim = yl, main = sprintf("Log-likelihood trace (%s)", object$status), ...)
  graphics::points(length(tr), tr[length(tr)], pch = 19)
}

vk_plot_classification <- function(object, data, ngrid, ...) {
  x <- if (is.null(data)) object$data else vk_newdata(data, object, sys.call())
  if (is.null(x)) stop("the fitted object holds no data; pass 'data'")
  cl <- if (is.null(data)) object$clust else predict(object, x)$clust
  cols <- vk_palette(object$g)
  main <- sprintf("%s mixture, %s, g = %d", object$family, object$structure, object$g)
  if (object$p == 1L) {
    h <- graphics::hist(x[, 1L], breaks = "FD", plot = FALSE)
    grid <- seq(min(x), max(x), length.out = 4L * ngrid)
    dens <- dvkmix(matrix(grid), object)
    graphics::hist(x[, 1L], breaks = h$breaks, freq = FALSE, col = "grey90", border = "grey60",
                   xlab = colnames(x)[1L], main = main,
                   ylim = c(0, max(h$density, dens)), ...)
    graphics::lines(grid, dens, lwd = 2)
    graphics::rug(x[, 1L], col = cols[cl])
  } else if (object$p == 2L) {
    graphics::plot(x[, 1L], x[, 2L], col = cols[cl], pch = 19, cex = 0.7,
                   xlab = colnames(x)[1L], ylab = colnames(x)[2L], main = main, ...)
    r1 <- range(x[, 1L]); r2 <- range(x[, 2L])
    e1 <- diff(r1) * 0.05; e2 <- diff(r2) * 0.05
    g1 <- seq(r1[1L] - e1, r1[2L] + e1, length.out = ngrid)
    g2 <- seq(r2[1L] - e2, r2[2L] + e2, length.out = ngrid)
    pts <- as.matrix(expand.grid(g1, g2))
    colnames(pts) <- colnames(x)
    z <- matrix(dvkmix(pts, object), ngrid, ngrid)
    lev <- pretty(range(z[is.finite(z)]), 10L)
    graphics::contour(g1, g2, z, levels = lev, add = TRUE, drawlabels = FALSE,
                      col = "grey40")
    live <- which(object$pro > 0)
    m <- vk_component_means(object)
    graphics::points(m[1L, live], m[2L, live], pch = 4, cex = 2, lwd = 3)
    graphics::legend("topleft", legend = paste("component", live), col = cols[live],
                     pch = 19, bty = "n", cex = 0.8)
  } else {
    graphics::pairs(x, col = cols[cl], pch = 19, cex = 0.5, main = main, ...)
  }
}

plot.vknull <- function(x, ...) {
  graphics::hist(x$nonnull, breaks = 20L, col = "grey80", border = "white",
                 xlab = "posterior probability of not belonging to the null",
                 main = "Two-group fit with a fixed null component", ...)
  invisible(x)
}

# Component means: the location plus the mean shift of the skewness term
# (sqrt(2/pi) delta for the skew normal; for the skew t the factor
# sqrt(nu/pi) Gamma((nu-1)/2)/Gamma(nu/2), defined for nu > 1).
vk_component_means <- function(object) {
  m <- object$mu
  if (is.null(object$delta)) return(m)
  for (k in seq_len(object$g)) {
    f <- if (object$family == "skew-normal") sqrt(2 / pi) else {
      nu <- object$dof[k]
      if (nu > 1) sqrt(nu / pi) * exp(lgamma((nu - 1) / 2) - lgamma(nu / 2)) else 0
    }
    m[, k] <- m[, k] + f * object$delta[, k]
  }
  m
}
