# Results as data frames, for other tools.

# One row per component: its proportion, size (observations classified to
# it), location, skewness vector and degrees of freedom, as the family has them.
as.data.frame.vkmix <- function(x, row.names = NULL, optional = FALSE, ...) {
  g <- x$g
  vn <- rownames(x$mu)
  out <- data.frame(component = seq_len(g), proportion = unname(x$pro),
                    size = vk_fit_sizes(x), stringsAsFactors = FALSE)
  mu <- t(x$mu)
  colnames(mu) <- paste0("mu.", vn)
  out <- cbind(out, as.data.frame(mu, row.names = NULL))
  if (!is.null(x$delta)) {
    d <- t(x$delta)
    colnames(d) <- paste0("delta.", vn)
    out <- cbind(out, as.data.frame(d, row.names = NULL))
  }
  if (!is.null(x$dof)) out$dof <- unname(x$dof)
  rownames(out) <- row.names
  out
}

# Observations classified to each component: from the partition, or from
# the counts the shards of a sharded fit report.
vk_fit_sizes <- function(object) {
  clust <- vk_clust(object)
  if (!is.null(clust)) return(tabulate(clust, object$g))
  if (!is.null(object$shards$counts)) return(as.integer(colSums(object$shards$counts)))
  rep(NA_integer_, object$g)
}

as.data.frame.vkselect <- function(x, row.names = NULL, optional = FALSE, ...) {
  out <- x$table
  rownames(out) <- row.names
  out
}
