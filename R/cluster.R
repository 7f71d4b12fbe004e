# Clusters made for Velkora's exchanges.  A sharded fit sends a message of a
# few kB to every worker and waits for a few kB back, once per iteration.
# On R's default sockets such small messages stall (Nagle's algorithm
# holding the second segment until the first is acknowledged, against the
# receiver's delayed acknowledgement): an exchange then costs several
# round trips instead of one.  Sockets opened with R's "no-delay" option
# (TCP_NODELAY) send at once.  A connection's options are fixed when it is
# opened, so they must be chosen when the cluster is made, on both ends:
# the caller's end by options(socketOptions) around makePSOCKcluster, the
# worker's end by the same option set before the worker connects back.

# The clusters made here, by the identity of their nodes' connections
# (the connection's "conn_id", unique for the life of the connection), with
# the threads of their workers; and the clusters already told that they
# were not made here.
vk_clusters <- new.env(parent = emptyenv())
vk_clusters$made <- list()
vk_clusters$told <- list()

vk_conn_id <- function(node) {
  con <- node$con
  if (is.null(con)) NULL else attr(con, "conn_id")
}

vk_cluster_entry <- function(node) {
  id <- vk_conn_id(node)
  if (is.null(id)) return(NULL)
  for (e in vk_clusters$made) if (identical(e$id, id)) return(e)
  NULL
}

vkcluster <- function(workers = 2L, threads = 1L, ..., rscript_args = character()) {
  call <- match.call()
  if (is.character(workers)) {
    if (!length(workers) || anyNA(workers) || any(!nzchar(workers)))
      vk_abort("'workers' must be a number of local workers or a vector of host names", call)
  } else workers <- vk_count(workers, "workers", 1, call)
  threads <- vk_count(threads, "threads", 1, call)
  if (!is.character(rscript_args) || anyNA(rscript_args))
    vk_abort("'rscript_args' must be a character vector", call)
  # The worker's end: no-delay before it connects back, the package's
  # library first (where it exists there), and its threads.
  lib <- dirname(system.file(package = "velkora"))
  setup <- sprintf("options(socketOptions = \"no-delay\", velkora.threads = %dL); .libPaths(c(%s, .libPaths()))",
                   threads, deparse(lib))
  old <- options(socketOptions = "no-delay")
  on.exit(options(old), add = TRUE)
  cl <- parallel::makePSOCKcluster(workers, ..., rscript_args = c(rscript_args, "-e", shQuote(setup)))
  for (node in cl) {
    id <- vk_conn_id(node)
    if (!is.null(id)) vk_clusters$made <- c(vk_clusters$made, list(list(id = id, threads = threads)))
  }
  cl
}

# The threads per worker of a cluster made by vkcluster (NULL otherwise).
vk_cluster_threads <- function(cl) {
  e <- vk_cluster_entry(cl[[1L]])
  if (is.null(e)) NULL else e$threads
}

# Says once per cluster that its sockets were not made with no-delay.
vk_cluster_advice <- function(cl) {
  if (all(vapply(cl, function(node) !is.null(vk_cluster_entry(node)), NA))) return(invisible(FALSE))
  id <- vk_conn_id(cl[[1L]])
  if (!is.null(id)) {
    for (t in vk_clusters$told) if (identical(t, id)) return(invisible(FALSE))
    vk_clusters$told <- c(vk_clusters$told, list(id))
  }
  message(structure(class = c("vk_cluster_message", "message", "condition"),
                    list(message = paste(
                      "this cluster's sockets were not opened with the \"no-delay\" option, so each",
                      "exchange of a sharded fit may cost several network round trips; a cluster made",
                      "by vkcluster() has them on both ends\n"), call = NULL)))
  invisible(TRUE)
}

# A parallel socket worker's own messages, written and read on its
# connection with base R's serialize: a call to run is list(type = "EXEC",
# data = list(fun, args, return, tag), tag), an answer list(type = "VALUE",
# value, ...).  XDR but on the nodes that use native byte order (SOCK0node).
# A message is serialised once (vk_node_message) and its bytes written to
# each worker it goes to.
vk_node_xdr <- function(node) !inherits(node, "SOCK0node")
vk_node_message <- function(fun, args, xdr) {
  serialize(list(type = "EXEC", data = list(fun = fun, args = args, return = TRUE, tag = NULL),
                 tag = NULL), NULL, xdr = xdr)
}
# (a write that fails is an error: writeBin only warns of it)
vk_node_write <- function(node, msg) {
  tryCatch(writeBin(msg, node$con),
           warning = function(w) stop(conditionMessage(w), call. = FALSE))
  invisible(TRUE)
}
vk_node_post <- function(node, fun, args)
  vk_node_write(node, vk_node_message(fun, args, vk_node_xdr(node)))
vk_node_get <- function(node) unserialize(node$con)
