# Plots of fitted mixtures and model selections, in base graphics.

vk_palette <- function(g) {
  base <- c("#1B9E77", "#D95F02", "#7570B3", "#E7298A", "#66A61E", "#E6AB02",
            "#A6761D", "#666666")
  if (g <= length(base)) base[seq_len(g)] else grDevices::hcl.colors(g, "Dark 3")
}

plot.vkmix <- function(x, what = c("classification", "uncertainty", "loglik"), data = NULL,
                       ngrid = 100L, vars = NULL, ...) {
  what <- if (missing(what)) c("classification", "loglik") else
    match.arg(what, several.ok = TRUE)
  if (length(what) > 1L && grDevices::dev.interactive()) {
    old <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(old), add = TRUE)
  }
  for (w in what) {
    switch(w,
      classification = vk_plot_classification(x, data, ngrid, vars, ...),
      uncertainty = vk_plot_uncertainty(x, data, vars, ...),
      loglik = vk_plot_trace(x, ...))
  }
  invisible(x)
}

# Calls a plotting function with its defaults, which arguments given by the
# user (in ...) replace.
vk_draw <- function(fun, defaults, ...) do.call(fun, utils::modifyList(defaults, list(...)))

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
  vk_draw(graphics::plot, list(x = seq_along(tr), y = tr, type = "l", xlab = "iteration",
                               ylab = "log-likelihood", ylim = yl,
                               main = sprintf("Log-likelihood trace (%s)", object$status)), ...)
  graphics::points(length(tr), tr[length(tr)], pch = 19)
}

# The data a fit holds in this session, or a reason it holds none (a model
# of a selection other than the best, or a fit whose rows stay on the
# workers of its shards).
vk_held_data <- function(object, call) {
  if (inherits(object$data, "vkshards"))
    vk_abort("the fit's rows stay on the workers of its shards; pass 'data' (rows in this R session, such as a sample)",
             call)
  if (is.null(object$data))
    vk_abort("the fitted object holds no data (models of a selection other than the best do not); pass 'data'",
             call)
  object$data
}

# The data of a plot and its classification: the fit's own, or new data
# classified by the model.  list(x, clust, tau).
vk_plot_data <- function(object, data, call) {
  if (is.null(data))
    return(list(x = vk_held_data(object, call), clust = object$clust, tau = object$tau))
  x <- vk_newdata(data, object, call, "data")
  pr <- predict(object, x)
  list(x = x, clust = pr$clust, tau = pr$tau)
}

vk_plot_vars <- function(vars, object, call) {
  if (is.null(vars)) return(seq_len(object$p))
  vn <- rownames(object$mu)
  v <- if (is.character(vars)) match(vars, vn) else vars
  if (!length(v) || anyNA(v) || !is_whole(v) || any(v < 1 | v > object$p) || anyDuplicated(v))
    vk_abort(sprintf("'vars' must name or number distinct variables of the model (1..%d)", object$p),
             call)
  as.integer(v)
}

vk_plot_title <- function(object) {
  sprintf("%s mixture, %s, g = %d", object$family, object$structure, object$g)
}

# The model restricted to the variables 'v': each component's marginal is a
# component of the same family with the corresponding entries of its
# location, scale matrix and skewness vector (and the same degrees of
# freedom).
vk_marginal <- function(object, v) {
  q <- length(v)
  sig <- object$sigma[v, v, , drop = FALSE]
  dim(sig) <- c(q, q, object$g)
  structure(list(family = object$family, g = object$g, p = q, pro = object$pro,
                 mu = object$mu[v, , drop = FALSE], sigma = sig, dof = object$dof,
                 delta = if (is.null(object$delta)) NULL else object$delta[v, , drop = FALSE]),
            class = "vkparams")
}

vk_plot_classification <- function(object, data, ngrid, vars, ...) {
  call <- sys.call(-1L)
  d <- vk_plot_data(object, data, call)
  v <- vk_plot_vars(vars, object, call)
  cols <- vk_palette(object$g)
  main <- vk_plot_title(object)
  if (length(v) == 1L) {
    vk_panel_density(object, d$x, v, d$clust, cols, main = main, legend = TRUE, ...)
  } else if (length(v) == 2L) {
    vk_panel_scatter(object, d$x, v, d$clust, cols, ngrid, main = main, ...)
  } else {
    ng <- min(ngrid, 60L)
    vk_pairs(d$x, v, main,
             offdiag = function(i, j) {
               graphics::points(d$x[, j], d$x[, i], col = cols[d$clust], pch = 19, cex = 0.45)
               vk_component_contours(object, c(j, i), cols, ng)
             },
             ondiag = function(j) vk_panel_density(object, d$x, j, d$clust, cols, inner = TRUE),
             legend = function() {
               live <- which(object$pro > 0)
               graphics::legend("bottom", legend = c(paste("component", live), "50% region",
                                                     "95% region"),
                                col = c(cols[live], "grey30", "grey30"),
                                pch = c(rep(19, length(live)), NA, NA),
                                lty = c(rep(NA, length(live)), 1, 2), lwd = c(rep(1, length(live)), 2, 1),
                                ncol = min(length(live) + 2L, 5L), bty = "n", cex = 0.85,
                                text.width = max(graphics::strwidth("component 10", cex = 0.85)))
             })
  }
  invisible()
}

# One variable: the histogram, the mixture density and each component's
# share pro_k f_k of it.
vk_panel_density <- function(object, x, j, clust, cols, main = "", legend = FALSE,
                             inner = FALSE, ...) {
  xj <- x[, j]
  m <- vk_marginal(object, j)
  h <- graphics::hist(xj, breaks = "FD", plot = FALSE)
  r <- range(h$breaks)
  grid <- seq(r[1L], r[2L], length.out = 400L)
  ld <- vklogdens(matrix(grid), m)
  comp <- exp(sweep(ld, 2L, log(object$pro), "+"))
  comp[, object$pro <= 0] <- 0
  dens <- rowSums(comp)
  top <- max(h$density, dens) * if (legend) 1.15 else if (inner) 1.25 else 1.05
  vn <- rownames(object$mu)[j]
  if (inner) {
    graphics::plot.window(xlim = grDevices::extendrange(xj), ylim = c(0, top))
    graphics::rect(h$breaks[-length(h$breaks)], 0, h$breaks[-1L], h$density, col = "grey90",
                   border = "grey70")
  } else {
    vk_draw(graphics::hist, list(x = xj, breaks = h$breaks, freq = FALSE, col = "grey90",
                                 border = "grey70", xlab = vn, main = main, ylim = c(0, top)),
            ...)
  }
  live <- which(object$pro > 0)
  for (k in live) graphics::lines(grid, comp[, k], col = cols[k], lwd = 2, lty = 2)
  graphics::lines(grid, dens, lwd = 2)
  vk_rug(xj, clust, cols, ticksize = if (inner) 0.05 else 0.03)
  if (inner) graphics::mtext(vn, side = 3, line = -1.3, cex = 0.8, font = 2)
  if (legend)
    graphics::legend("topright", legend = c("mixture", paste("component", live)),
                     col = c("black", cols[live]), lty = c(1, rep(2, length(live))), lwd = 2,
                     bty = "n", cex = 0.8)
}

# A rug of the values x coloured by component (graphics::rug takes one
# colour: one rug per component).
vk_rug <- function(x, clust, cols, ...) {
  for (k in sort(unique(clust))) graphics::rug(x[clust == k], col = cols[k], ...)
}

# Two variables: the data coloured by component, contours of the mixture
# density and each component's mean.
vk_panel_scatter <- function(object, x, v, clust, cols, ngrid, main = "", ...) {
  a <- x[, v[1L]]; b <- x[, v[2L]]
  vn <- rownames(object$mu)[v]
  vk_draw(graphics::plot, list(x = a, y = b, col = cols[clust], pch = 19, cex = 0.7,
                               xlab = vn[1L], ylab = vn[2L], main = main), ...)
  g1 <- seq(min(a) - diff(range(a)) * 0.05, max(a) + diff(range(a)) * 0.05, length.out = ngrid)
  g2 <- seq(min(b) - diff(range(b)) * 0.05, max(b) + diff(range(b)) * 0.05, length.out = ngrid)
  z <- matrix(dvkmix(unname(as.matrix(expand.grid(g1, g2))), vk_marginal(object, v)), ngrid, ngrid)
  lev <- pretty(range(z[is.finite(z)]), 10L)
  graphics::contour(g1, g2, z, levels = lev, add = TRUE, drawlabels = FALSE, col = "grey40")
  live <- which(object$pro > 0)
  m <- vk_component_means(object)
  graphics::points(m[v[1L], live], m[v[2L], live], pch = 4, cex = 2, lwd = 3)
  graphics::legend("topleft", legend = paste("component", live), col = cols[live],
                   pch = 19, bty = "n", cex = 0.8)
}

# The regions of highest density holding 50% (solid) and 95% (dashed) of
# each component's marginal on variables v = c(horizontal, vertical),
# found on a grid over the panel.
vk_component_contours <- function(object, v, cols, ngrid, mass = c(0.5, 0.95)) {
  u <- graphics::par("usr")
  g1 <- seq(u[1L], u[2L], length.out = ngrid)
  g2 <- seq(u[3L], u[4L], length.out = ngrid)
  ld <- vklogdens(unname(as.matrix(expand.grid(g1, g2))), vk_marginal(object, v))
  for (k in which(object$pro > 0)) {
    z <- exp(ld[, k])
    z[!is.finite(z)] <- 0
    if (sum(z) <= 0) next
    lev <- vk_hdr_levels(z, mass)
    graphics::contour(g1, g2, matrix(z, ngrid, ngrid), levels = lev, add = TRUE,
                      drawlabels = FALSE, col = cols[k], lwd = c(2, 1), lty = c(1, 2))
  }
}

# Density levels whose upper sets hold the fractions 'mass' of the total of
# the density values z on an even grid.
vk_hdr_levels <- function(z, mass) {
  s <- sort(z, decreasing = TRUE)
  cum <- cumsum(s) / sum(s)
  s[pmin(findInterval(mass, cum) + 1L, length(s))]
}

# A scatter-plot matrix of the variables v drawn panel by panel, so each
# panel knows its variables: offdiag(i, j) draws variable j (horizontal)
# against variable i (vertical), ondiag(j) the panel of variable j.
# legend() draws the legend in the strip below the panels.
vk_pairs <- function(x, v, main, offdiag, ondiag, legend) {
  q <- length(v)
  op <- graphics::par(mfrow = c(q, q), mar = rep(0.2, 4), oma = c(5.5, 3.5, 3.5, 3.5),
                      mgp = c(2, 0.5, 0), tcl = -0.3, cex.axis = 0.75)
  on.exit(graphics::par(op))
  lim <- lapply(v, function(j) grDevices::extendrange(x[, j]))
  for (a in seq_len(q)) for (b in seq_len(q)) {
    graphics::plot.new()
    graphics::plot.window(xlim = lim[[b]], ylim = lim[[a]])
    if (a == b) ondiag(v[b]) else offdiag(v[a], v[b])
    graphics::box(col = "grey40")
    if (a == q && b %% 2L == 1L) graphics::axis(1L)
    if (a == 1L && b %% 2L == 0L) graphics::axis(3L)
    if (b == 1L && a %% 2L == 0L && a != b) graphics::axis(2L)
    if (b == q && a %% 2L == 1L && a != b) graphics::axis(4L)
  }
  graphics::mtext(main, side = 3L, outer = TRUE, line = 2, font = 2)
  graphics::par(fig = c(0, 1, 0, 1), oma = c(0.3, 0, 0, 0), mar = rep(0, 4), new = TRUE)
  graphics::plot.new()
  legend()
}

# Classification uncertainty, 1 minus the largest posterior probability, of
# each observation; NULL when the posteriors are not held here (shards).
vk_uncertainty <- function(tau) if (is.null(tau)) NULL else 1 - apply(tau, 1L, max)

vk_plot_uncertainty <- function(object, data, vars, ...) {
  call <- sys.call(-1L)
  d <- vk_plot_data(object, data, call)
  v <- vk_plot_vars(vars, object, call)
  u <- vk_uncertainty(d$tau)
  cols <- vk_palette(object$g)
  # the largest possible uncertainty is 1 - 1/g
  umax <- 1 - 1 / max(1L, sum(object$pro > 0))
  size <- 0.3 + 2.2 * if (umax > 0) pmin(u / umax, 1) else 0
  o <- order(u)
  main <- sprintf("Classification uncertainty (%s, g = %d)", object$family, object$g)
  if (length(v) == 1L) {
    xj <- d$x[, v]
    vk_draw(graphics::plot, list(x = xj, y = u, type = "h", col = cols[d$clust],
                                 ylim = c(0, max(umax, u, 0.05)), xlab = rownames(object$mu)[v],
                                 ylab = "1 - largest posterior probability", main = main), ...)
    vk_rug(xj, d$clust, cols)
    if (object$p == 1L) {
      grid <- seq(min(xj), max(xj), length.out = 400L)
      graphics::lines(grid, vk_uncertainty(predict(object, matrix(grid))$tau), col = "grey40")
    }
  } else if (length(v) == 2L) {
    vn <- rownames(object$mu)[v]
    vk_draw(graphics::plot, list(x = d$x[o, v[1L]], y = d$x[o, v[2L]], col = cols[d$clust[o]],
                                 pch = 19, cex = size[o], xlab = vn[1L], ylab = vn[2L],
                                 main = main), ...)
    vk_uncertainty_legend(umax)
  } else {
    vk_pairs(d$x, v, main,
             offdiag = function(i, j)
               graphics::points(d$x[o, j], d$x[o, i], col = cols[d$clust[o]], pch = 19,
                                cex = 0.6 * size[o]),
             ondiag = function(j)
               graphics::text(mean(graphics::par("usr")[1:2]), mean(graphics::par("usr")[3:4]),
                              rownames(object$mu)[j], font = 2),
             legend = function() vk_uncertainty_legend(umax, horiz = TRUE))
  }
  invisible()
}

vk_uncertainty_legend <- function(umax, horiz = FALSE) {
  at <- signif(umax * c(0, 0.5, 1), 2)
  graphics::legend(if (horiz) "bottom" else "topleft", title = "uncertainty",
                   legend = format(at), pch = 19, col = "grey40",
                   pt.cex = 0.3 + 2.2 * c(0, 0.5, 1), bty = "n", cex = 0.8, ncol = if (horiz) 3L else 1L)
}

# The criterion by number of components, one panel per family with a line
# for each structure, on a common vertical scale; the legend sits in its own
# strip below the panels and the best model is circled.
plot.vkselect <- function(x, ylim = NULL, ...) {
  tab <- x$table
  crit <- x$criterion
  vals <- tab[[crit]]
  if (!any(is.finite(vals))) stop("no model of the selection has a finite criterion")
  fams <- unique(tab$family)
  fams <- names(vk_families)[names(vk_families) %in% fams]
  strs <- names(vk_structures)[names(vk_structures) %in% unique(tab$structure)]
  gs <- sort(unique(tab$g))
  yl <- if (is.null(ylim)) range(vals, na.rm = TRUE) else ylim
  cols <- vk_palette(length(strs))
  pchs <- c(19, 17, 15, 18, 1)[seq_along(strs)]
  nf <- length(fams)
  nr <- if (nf <= 2L) 1L else 2L
  nc <- ceiling(nf / nr)
  cells <- c(seq_len(nf), rep(0L, nr * nc - nf))
  lay <- rbind(matrix(cells, nr, nc, byrow = TRUE), rep(nf + 1L, nc))
  op <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(op))
  graphics::layout(lay, heights = c(rep(1, nr), 0.12 + 0.05 * nr))
  graphics::par(mar = c(4, 4.2, 2.5, 1), oma = c(0, 0, 2, 0))
  best <- tab[which(tab$rank == 1L), ]
  for (f in fams) {
    vk_draw(graphics::plot, list(x = range(gs), y = yl, type = "n",
                                 xlab = "number of components g", ylab = crit, xaxt = "n",
                                 main = f), ...)
    graphics::axis(1L, at = gs)
    for (s in seq_along(strs)) {
      sel <- tab$family == f & tab$structure == strs[s]
      o <- order(tab$g[sel])
      graphics::lines(tab$g[sel][o], vals[sel][o], type = "b", col = cols[s], pch = pchs[s])
    }
    if (nrow(best) && best$family == f && is.finite(best[[crit]]))
      graphics::points(best$g, best[[crit]], pch = 1, cex = 2.6, lwd = 2)
  }
  graphics::par(mar = c(0, 0, 0, 0))
  graphics::plot.new()
  graphics::legend("center", legend = strs, col = cols, pch = pchs, lty = 1,
                   ncol = length(strs), bty = "n", cex = 0.9, title = "scale matrices",
                   text.width = max(graphics::strwidth(strs, cex = 0.9)) * 1.15)
  graphics::mtext(sprintf("%s of the fitted models (smaller is better; the best circled)", crit),
                  side = 3L, outer = TRUE, line = 0.5, font = 2)
  invisible(x)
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
    f <- if (!vk_fam(object$family)$dof) sqrt(2 / pi) else {
      nu <- object$dof[k]
      if (nu > 1) sqrt(nu / pi) * exp(lgamma((nu - 1) / 2) - lgamma(nu / 2)) else 0
    }
    m[, k] <- m[, k] + f * object$delta[, k]
  }
  m
}

vk_print_uncertainty <- function(u, digits) {
  if (is.null(u)) return(invisible())
  cat("\nClassification uncertainty (1 - largest posterior probability):\n")
  q <- stats::quantile(u, c(0, 0.25, 0.5, 0.75, 1), names = FALSE)
  vk_print_num(round(c(min = q[1L], "1st qu." = q[2L], median = q[3L], mean = mean(u),
                       "3rd qu." = q[4L], max = q[5L]), digits), digits, fixed = TRUE)
  cat(sprintf("%d of %d observations have uncertainty above 0.1, %d above 0.25\n",
              sum(u > 0.1), length(u), sum(u > 0.25)))
}
