# Data larger than one machine: data sets whose rows stay on the workers of
# a socket cluster (parallel::makeCluster, over one host or several), and
# the EM over them.  Each worker holds its own rows (its shard); what
# travels per EM iteration is the parameters one way and the per-component
# sums of the E- and M-step the other, O(g p^2) per worker whatever the
# number of rows.  The numerical work of an iteration is split by two
# internal native entry points (src/frontends/shards.hpp): vk_shard_sums on
# each worker (over the rows it holds natively between iterations,
# vk_shard_step_r), vk_shard_finish on the caller after the sums of the
# shards are added in shard order.

# Where the workers keep their shards (in the worker's copy of the package).
vk_shard_store <- new.env(parent = emptyenv())

vkshards <- function(cl, files = NULL, expr = NULL, reader = NULL, timeout = 600,
                     sample = 10000, threads = NULL) {
  call <- match.call()
  if (!inherits(cl, "cluster") || length(cl) < 1L)
    vk_abort("'cl' must be a cluster made with parallel::makeCluster", call)
  m <- length(cl)
  if (is.null(files) == is.null(expr))
    vk_abort("give exactly one of 'files' (one per worker) and 'expr' (evaluated on every worker)", call)
  if (!is.null(files) && (!is.character(files) || length(files) != m))
    vk_abort(sprintf("'files' must be %d file name(s), one per worker of the cluster", m), call)
  if (!is.null(expr) && !is.function(expr) && !is.language(expr))
    vk_abort("'expr' must be a quoted expression (quote(...)) or a function(shard, nshards)", call)
  if (!is.null(reader) && !is.function(reader))
    vk_abort("'reader' must be a function of a file name", call)
  if (!is.numeric(timeout) || length(timeout) != 1L || !(timeout > 0))
    vk_abort("'timeout' must be a positive number of seconds", call)
  sample <- vk_count(sample, "sample", 1, call)
  if (is.null(threads)) threads <- vk_cluster_threads(cl)
  threads <- if (is.null(threads)) 1L else vk_count(threads, "threads", 1, call)
  vk_cluster_advice(cl)
  id <- paste(c(Sys.getpid(), format(Sys.time(), "%H%M%OS6"),
                sample.int(.Machine$integer.max, 1L)), collapse = "-")
  sh <- structure(list(cl = cl, id = id, timeout = as.double(timeout), sample = sample,
                       threads = threads),
                  class = "vkshards")
  args <- lapply(seq_len(m), function(i)
    list(id = id, shard = i, nshards = m, file = files[i], reader = reader, expr = expr))
  info <- vk_shard_run(sh, "vk_shard_load", args, call = call)
  bad <- which(!vapply(info, function(r) isTRUE(r$ok), NA))
  if (length(bad))
    vk_abort(sprintf("shard %d (worker %d): %s", bad[1L], bad[1L], info[[bad[1L]]]$reason), call)
  cn <- lapply(info, `[[`, "colnames")
  p <- vapply(info, `[[`, 0L, "p")
  if (any(p != p[1L]) || any(!vapply(cn, identical, NA, cn[[1L]])))
    vk_abort("the shards do not have the same columns", call)
  sh$n <- vapply(info, `[[`, 0, "n")
  sh$p <- p[1L]
  sh$colnames <- cn[[1L]]
  sh$named <- !info[[1L]]$unnamed
  sh$colsum <- Reduce(`+`, lapply(info, `[[`, "colsum"))
  sh$min <- do.call(pmin, lapply(info, `[[`, "min"))
  sh$max <- do.call(pmax, lapply(info, `[[`, "max"))
  sh$distinct <- vapply(info, `[[`, 0, "distinct")
  sh
}

print.vkshards <- function(x, ...) {
  cat(sprintf("Velkora sharded data: %s rows of %d variable(s) over %d worker(s)\n",
              format(sum(x$n), big.mark = ","), x$p, length(x$cl)))
  cat(sprintf("  shard %d: %s rows\n", seq_along(x$n), format(x$n, big.mark = ",")), sep = "")
  invisible(x)
}

dim.vkshards <- function(x) c(sum(x$n), x$p)

# One line for str(), instead of the cluster's nodes and connections.
str.vkshards <- function(object, ...) {
  cat(sprintf(" Velkora sharded data: %s rows of %d variable(s) over %d worker(s)\n",
              format(sum(object$n), big.mark = ","), object$p, length(object$cl)))
  invisible()
}

# ---- talking to the workers ------------------------------------------------

# A function that runs the package function `name` on a worker, loading the
# package there first (from the library it was found in here when the
# worker's own paths lack it).  Made once per name and session: finding the
# library reads the package's files, too slow for every exchange.
vk_remotes <- new.env(parent = emptyenv())
vk_remote <- function(name) {
  f <- get0(name, envir = vk_remotes, inherits = FALSE)
  if (!is.null(f)) return(f)
  lib <- dirname(system.file(package = "velkora"))
  f <- function(...) {
    if (!isNamespaceLoaded("velkora") && !requireNamespace("velkora", quietly = TRUE))
      loadNamespace("velkora", lib.loc = lib)
    get(name, envir = asNamespace("velkora"))(...)
  }
  environment(f) <- list2env(list(lib = lib, name = name), parent = baseenv())
  assign(name, f, envir = vk_remotes)
  f
}

# What the user can do once a worker is gone: the shard set lives on its
# workers, so it is made again on the live ones.
vk_shard_advice <- "make the shard set again with vkshards() on a cluster of live workers (the other workers keep their shards and stay usable)"

vk_shard_error <- function(msg, worker, call = NULL) {
  structure(class = c("vk_shard_error", "vk_fit_error", "vk_error", "error", "condition"),
            list(message = msg, call = call, worker = as.integer(worker),
                 code = NA_integer_, component = NA_integer_))
}

vk_node_name <- function(node) {
  h <- node$host
  if (is.null(h)) "" else sprintf(" on %s", h)
}

# Answers still owed by a worker after an abandoned exchange, by the
# worker's connection (several shard sets may share a cluster).
vk_owed <- new.env(parent = emptyenv())
vk_node_key <- function(node) as.character(as.integer(node$con))
vk_owed_count <- function(key) {
  v <- get0(key, envir = vk_owed, inherits = FALSE)
  if (is.null(v)) 0L else v
}
vk_owed_get <- function(node) vk_owed_count(vk_node_key(node))
vk_owed_add <- function(key, d) assign(key, vk_owed_count(key) + d, envir = vk_owed)

# Waits for one answer of worker i, at most `left` seconds; the answer, or
# an error condition naming the worker.
vk_shard_receive <- function(sh, i, key, left, call) {
  node <- sh$cl[[i]]
  ready <- tryCatch(socketSelect(list(node$con), timeout = max(left, 0)),
                    error = function(e) TRUE)
  if (!isTRUE(ready))
    return(vk_shard_error(sprintf("%s did not answer within %g seconds (the time limit of the shards, vkshards(timeout =)); the fit is abandoned: if the worker is only slow, give a longer timeout, else %s",
                                  vk_worker_name(sh, i), sh$timeout, vk_shard_advice), i, call))
  # the answer a parallel worker writes: list(type = "VALUE", value = ...)
  r <- tryCatch(vk_node_get(node)$value, error = function(e) e)
  vk_owed_add(key, -1L)
  if (inherits(r, "error"))
    return(vk_shard_error(sprintf("%s is lost: its connection closed during the exchange (the worker process ended or its host went down); the fit is abandoned: %s",
                                  vk_worker_name(sh, i), vk_shard_advice), i, call))
  if (inherits(r, "try-error"))
    return(vk_shard_error(sprintf("%s failed: %s", vk_worker_name(sh, i),
                                  trimws(as.character(r))), i, call))
  r
}

vk_worker_name <- function(sh, i) sprintf("worker %d%s", i, vk_node_name(sh$cl[[i]]))

# Runs package function `name` on every worker i with args[[i]], and
# returns the answers in shard order.  A worker that cannot be reached,
# dies or does not answer within the time limit stops this with a
# vk_shard_error naming it, after the answers of the other workers have
# been read (within the same limit), so they stay usable; an answer still
# owed is read before the worker's next exchange.  A message the same for
# every worker (as vk_shard_args makes them) is serialised once.
vk_shard_run <- function(sh, name, args, call = NULL, bytes = FALSE) {
  cl <- sh$cl
  m <- length(cl)
  deadline <- vk_now() + sh$timeout
  left <- function() deadline - vk_now()
  keys <- vapply(cl, vk_node_key, "")
  for (i in seq_len(m)) {
    while (vk_owed_count(keys[i]) > 0L) {
      r <- vk_shard_receive(sh, i, keys[i], left(), call)
      if (inherits(r, "vk_shard_error")) stop(r)
    }
  }
  f <- vk_remote(name)
  same <- all(vapply(args, identical, NA, args[[1L]]))
  wire <- list()
  sent <- logical(m)
  fault <- NULL
  for (i in seq_len(m)) {
    xdr <- vk_node_xdr(cl[[i]])
    msg <- if (same) wire[[as.character(xdr)]]
    if (is.null(msg)) {
      msg <- vk_node_message(f, args[[i]], xdr)
      if (same) wire[[as.character(xdr)]] <- msg
    }
    ok <- tryCatch(vk_node_write(cl[[i]], msg), error = function(e) conditionMessage(e))
    if (!isTRUE(ok)) {
      fault <- vk_shard_error(sprintf("worker %d%s cannot be reached: its connection is closed (the worker process has ended, or its host is down or unreachable); nothing was fitted: %s",
                                      i, vk_node_name(cl[[i]]), vk_shard_advice), i, call)
      break
    }
    sent[i] <- TRUE
    vk_owed_add(keys[i], 1L)
  }
  out <- vector("list", m)
  for (i in which(sent)) {
    r <- vk_shard_receive(sh, i, keys[i], left(), call)
    if (inherits(r, "vk_shard_error")) {
      if (is.null(fault)) fault <- r
    } else out[i] <- list(r)
  }
  if (!is.null(fault)) stop(fault)
  if (bytes)
    attr(out, "bytes") <- c(sent = mean(vapply(args, function(a) length(serialize(list(f, a), NULL)), 0)),
                            received = mean(vapply(out, function(r) length(serialize(r, NULL)), 0)))
  out
}

# Seconds on the clock, cheaply (difftime is slow for every exchange).
vk_now <- function() as.numeric(Sys.time())

# ---- what runs on the workers ------------------------------------------------

vk_shard_load <- function(id, shard, nshards, file, reader, expr) {
  res <- tryCatch({
    x <- if (!is.null(expr)) {
      if (is.function(expr)) expr(shard, nshards)
      else eval(expr, list(shard = shard, nshards = nshards), globalenv())
    } else if (!is.null(reader)) reader(file)
    else if (grepl("\\.rds$", file, ignore.case = TRUE)) readRDS(file)
    else if (grepl("\\.csv$", file, ignore.case = TRUE)) utils::read.csv(file)
    else utils::read.table(file, header = TRUE)
    x <- vk_data(x, what = sprintf("shard %d", shard))
    storage.mode(x) <- "double"
    if (any(!is.finite(x))) stop("it has missing or non-finite values")
    assign(id, list(x = x), envir = vk_shard_store)
    head <- x[seq_len(min(nrow(x), 10000L)), , drop = FALSE]
    list(ok = TRUE, n = nrow(x), p = ncol(x), colnames = colnames(x),
         unnamed = !is.null(attr(x, "vk_unnamed")),
         colsum = colSums(x), min = apply(x, 2L, min), max = apply(x, 2L, max),
         distinct = as.double(sum(!duplicated(head))))
  }, error = function(e) list(ok = FALSE, reason = conditionMessage(e)))
  res
}

vk_shard_get <- function(id) {
  s <- get0(id, envir = vk_shard_store, inherits = FALSE)
  if (is.null(s)) stop("this worker holds no such shard (was it restarted?)")
  s
}

# Sums of squared deviations about the centre.
vk_shard_ss <- function(id, centre) {
  x <- vk_shard_get(id)$x
  colSums(sweep(x, 2L, centre)^2)
}

# Rows per piece of a standardised shard: a multiple of the library's
# chunks of observations (2048).  The sums over a shard are formed per piece
# and the pieces' sums added in order (as the shards' are), and the E-step's
# scratch is sized for one piece.  Option velkora.piece_rows (on the
# worker) sets another size.
vk_piece_rows <- function() as.integer(getOption("velkora.piece_rows", 2048L * 64L))

# The shard in standardised units, held natively for the iterations of its
# fits (vk_native_shard_hold: the rows in pieces and the E-step's scratch,
# kept across iterations, so that no iteration copies them); a new scaling
# releases the rows held for the last one first.
vk_shard_scale <- function(id, sc) {
  s <- vk_shard_get(id)
  if (!identical(s$sc, sc) || is.null(s$held)) {
    if (!is.null(s$held)) vk_native_shard_free(s$held)
    s$held <- NULL
    n <- nrow(s$x)
    rows <- vk_piece_rows()
    pieces <- diff(c(seq.int(1L, n, by = rows), n + 1L))
    h <- vk_native_shard_hold(vk_standardise(s$x, sc), pieces)
    if (h$status != 0L) stop("the memory for the standardised rows could not be obtained (status 99)")
    s$held <- h$ptr
    s$pieces <- pieces
    s$sc <- sc
    s$post <- list()
    assign(id, s, envir = vk_shard_store)
  }
  TRUE
}

vk_shard_rows <- function(id, rows) vk_shard_get(id)$x[rows, , drop = FALSE]

# A native status of the held rows as the worker's error (-2: the holder
# lost its rows, as a pointer restored from a saved session has).
vk_shard_held_status <- function(status) {
  if (status == -2L) stop("this worker no longer holds the standardised rows of the shard (was it restored from a saved session?)")
  status
}

# One iteration's share: the sums of the E- and M-step at par.
vk_shard_step <- function(id, distr, par, g, size, threads) {
  s <- vk_shard_get(id)
  o <- vk_native_shard_step(s$held, nrow(s$x), distr, g, par, size, FALSE, threads)
  vk_shard_held_status(o$status)
  list(sums = o$sums, status = o$status)
}

# Posterior probabilities at par (the last E-step's parameters) kept on the
# worker under `key`; returned: the ICL term and the partition's counts.
vk_shard_posterior <- function(id, key, distr, par, g, size, threads) {
  s <- vk_shard_get(id)
  n <- nrow(s$x)
  o <- vk_native_shard_step(s$held, n, distr, g, par, size, TRUE, threads)
  vk_shard_held_status(o$status)
  if (o$status != 0L) stop(sprintf("the posterior step failed (status %d)", o$status))
  tau <- matrix(o$tau, n, g)
  colnames(tau) <- paste0("comp", seq_len(g))
  clust <- max.col(tau, "last")
  s$post[[key]] <- list(tau = tau, clust = clust)
  assign(id, s, envir = vk_shard_store)
  list(icl = sum(log(pmax(tau[cbind(seq_len(n), clust)], .Machine$double.xmin))),
       counts = tabulate(clust, g))
}

vk_shard_kept <- function(id, key, what) {
  r <- vk_shard_get(id)$post[[key]]
  if (is.null(r)) stop("this worker no longer holds the posterior probabilities of that fit")
  r[[what]]
}

# The log-likelihood at par over the held rows, piece by piece.
vk_shard_loglik <- function(id, family, par) {
  s <- vk_shard_get(id)
  sum(vapply(seq_along(s$pieces), function(j) {
    z <- vk_native_shard_piece(s$held, j, s$pieces[j], ncol(s$x))
    if (is.null(z)) vk_shard_held_status(-2L)
    sum(dvkmix_par(z, family, par, log = TRUE))
  }, 0))
}

vk_shard_predict <- function(id, key, family, par) {
  s <- vk_shard_get(id)
  pr <- vk_predict_params(s$x, family, par, NULL)
  s$post[[key]] <- pr
  assign(id, s, envir = vk_shard_store)
  tabulate(pr$clust, length(par$pro))
}

vk_shard_density <- function(id, family, par, log) dvkmix_par(vk_shard_get(id)$x, family, par, log = log)

# ---- the caller's side ---------------------------------------------------------

vk_shard_args <- function(sh, ...) {
  a <- list(...)
  lapply(seq_along(sh$cl), function(i) c(list(id = sh$id), a))
}

# Column means and standard deviations of all rows from the shards' sums
# (vk_scaling of the concatenated data), and the shards standardised with
# them on the workers.
vk_shard_scaling <- function(sh, structure, call) {
  N <- sum(sh$n)
  m <- sh$colsum / N
  ss <- Reduce(`+`, vk_shard_run(sh, "vk_shard_ss", vk_shard_args(sh, centre = m), call))
  s <- sqrt(ss / (N - 1))
  if (N < 2 || any(!is.finite(s)) || any(s <= 0)) s <- rep(1, sh$p)
  if (structure == "spherical") s <- rep(sqrt(mean(s^2)), sh$p)
  sc <- list(centre = unname(m), scale = unname(s))
  vk_shard_run(sh, "vk_shard_scale", vk_shard_args(sh, sc = sc), call)
  sc
}

# A sample of rows from every shard, in proportion to its size, drawn with
# the caller's random numbers (set.seed makes it reproducible).
vk_shard_sample <- function(sh, size, call) {
  N <- sum(sh$n)
  take <- pmin(sh$n, ceiling(size * sh$n / N))
  rows <- lapply(seq_along(sh$n), function(i) sort(sample.int(sh$n[i], take[i])))
  args <- lapply(seq_along(sh$n), function(i) list(id = sh$id, rows = rows[[i]]))
  x <- do.call(rbind, vk_shard_run(sh, "vk_shard_rows", args, call))
  if (!sh$named) attr(x, "vk_unnamed") <- TRUE
  x
}

vk_par_pack <- function(par, p, g) {
  c(par$pro, par$mu, par$sigma,
    if (is.null(par$dof)) double(g) else par$dof,
    if (is.null(par$delta)) double(p * g) else par$delta)
}

vk_par_unpack <- function(v, p, g, family) {
  at <- cumsum(c(0, g, p * g, p * p * g, g))
  vk_family_par(list(pro = v[at[1] + seq_len(g)], mu = v[at[2] + seq_len(p * g)],
                     sigma = v[at[3] + seq_len(p * p * g)], dof = v[at[4] + seq_len(g)],
                     delta = v[at[5] + seq_len(p * g)]), family)
}

# The EM over the shards from par (standardised units): the iterations of
# the family's unlabelled driver, its stopping rule and status codes, one
# piece of at most 'itmax' iterations.  Returns what the native API's
# vk_native_fit returns (par, loglik, trace, code, iterations), with the
# last E-step's parameters ('entry', packed), the size of the sums and the
# bytes of an iteration.
vk_shard_em <- function(sh, g, family, covtype, par, itmax, tol, call, prior = numeric()) {
  p <- sh$p; N <- sum(sh$n)
  # the trace of the run this one continues: the stopping rule is that of
  # one run (as vk_native_fit)
  done <- length(prior)
  k <- min(10L, done)
  last <- utils::tail(as.double(prior), k)
  distr <- vk_fam(family)$code
  size <- vk_native_shard_size(distr, p, g)
  v <- vk_par_pack(par, p, g)
  trace <- c(last, double(itmax))
  code <- 1L
  entry <- v
  bytes <- NULL
  for (i in seq_len(itmax)) {
    res <- vk_shard_run(sh, "vk_shard_step",
                        vk_shard_args(sh, distr = distr, par = v, g = g, size = size,
                                      threads = sh$threads), call,
                        bytes = i == 1L)
    if (i == 1L) bytes <- attr(res, "bytes")
    status <- vapply(res, `[[`, 0L, "status")
    if (any(status != 0L)) {
      code <- status[status != 0L][1L]
      break
    }
    total <- Reduce(`+`, lapply(res, `[[`, "sums"))
    trace[k + i] <- total[1L]
    entry <- v
    f <- vk_native_shard_finish(distr, N, p, g, covtype, total, v)
    if (f$status != 0L) { code <- 99L; break }
    v <- f$par
    if (i == itmax) { code <- 1L; break }
    if (done + i >= 5L && vk_native_shard_settled(trace, k + i, tol)) {
      code <- 0L
      break
    }
  }
  # the iterations run; a failed one contributes NA
  ran <- i
  tr <- trace[k + seq_len(ran)]
  if (code > 1L) tr[ran] <- NA_real_
  list(par = vk_par_unpack(v, p, g, family), loglik = if (code > 1L) 0 else trace[k + i],
       trace = tr, code = code, iterations = ran, entry = entry, size = size, bytes = bytes)
}

# vkmix over shards: the start from a sample of every shard, the EM over
# the shards, the fit judged as vkmix judges one (failed and degenerate
# fits named), in the data's units.
vk_shard_mix <- function(sh, g, family, structure, start, ctl, call, sample = sh$sample) {
  p <- sh$p; N <- sum(sh$n)
  g <- vk_check_g(g, N, p, structure, call)
  sample <- vk_count(sample, "sample", 1, call)
  vk_shard_support(sh, g, structure, call)
  sc <- vk_shard_scaling(sh, structure, call)
  st <- vk_shard_start(sh, g, family, structure, start, ctl, sc, sample, call)
  # One start, run as vkmix runs a single start on a matrix: in one piece,
  # the plain EM from it (vk_fit_model).
  pb <- vk_problem(sh, g, family, structure, ctl)
  run <- withCallingHandlers(
    vk_em_more(pb, list(par = vk_family_par(st$par, family), trace = numeric()), ctl$itmax),
    vk_shard_error = function(e) { e$call <- call; stop(e) })
  cand <- vk_judge(run, p, g, family)
  if (!cand$ok) {
    cond <- cand$cond
    cond$call <- call
    stop(cond)
  }
  fit <- vk_shard_fit(sh, run, g, family, structure, ctl$tol, call)
  fit$start <- list(type = if (is.list(start)) "params" else start, kind = st$kind,
                    nstarts = 1L, nbest = 1L, nfailed = 0L, ndegenerate = 0L,
                    logliks = run$loglik)
  fit$degenerate <- vk_shard_degenerate(sh, run, g, family, ctl$tol, call)
  # a skew component near the edge held there by the native floor (edge.R)
  if (is.null(fit$degenerate))
    fit$floor <- vk_floor_held(vk_shaped_par(run$par, p, g, family), sh$colnames)
  fit <- vk_fit_from_std(fit, sc, sh)
  if (!is.null(fit$degenerate)) fit$status <- "degenerate"
  else if (!is.null(fit$floor)) fit$status <- "variance floor"
  vk_fit_done(fit, ctl$itmax, call)
}

# What the shards can support: no constant column, enough distinct rows.
vk_shard_support <- function(sh, g, structure, call) {
  p <- sh$p
  const <- which(sh$max - sh$min == 0)
  if (length(const))
    vk_abort(sprintf("column '%s' of x is constant (every value is %s): no density of %d variables can be fitted to it; drop the column",
                     sh$colnames[const[1L]], format(sh$min[const[1L]]), p), call)
  need <- vk_min_n(g, p, structure)
  if (sum(sh$distinct) < need)
    vk_abort(sprintf("x has at most %d distinct row(s); g = %d components with %s scale matrices in p = %d dimensions need at least %d",
                     as.integer(sum(sh$distinct)), g, structure, p, need), call)
  invisible(TRUE)
}

# The start of a sharded fit, in standardised units: given parameters, or
# the fit of a sample of every shard: list(par, kind).
vk_shard_start <- function(sh, g, family, structure, start, ctl, sc, sample, call) {
  if (is.list(start))
    return(list(par = vk_par_to_std(vk_check_params(start, family, sh$p, g, call), sc),
                kind = "parameters"))
  if (!is.character(start) || length(start) != 1L || !start %in% vk_start_methods)
    vk_abort("'start' for sharded data must be \"mixed\", \"kmeans\", \"hclust\", \"random\" or a list of parameters", call)
  zs <- vk_standardise(vk_shard_sample(sh, sample, call), sc)
  res <- vk_fit_model(zs, g, family, structure, list(type = start), ctl)
  if (is.null(res$fit)) {
    cond <- res$failure
    cond$message <- paste("the start from the sample of the shards failed:", cond$message)
    cond$call <- call
    stop(cond)
  }
  list(par = vk_model_params(res$fit),
       kind = sprintf("%s fit to a sample of %d rows", res$fit$start$kind, nrow(zs)))
}

# A sharded fit's object (standardised units): the posterior probabilities
# kept on the workers, its criteria from the shards' sums.
vk_shard_fit <- function(sh, run, g, family, structure, tol, call) {
  p <- sh$p; N <- sum(sh$n)
  key <- paste0("fit-", sample.int(.Machine$integer.max, 1L))
  post <- vk_shard_run(sh, "vk_shard_posterior",
                       vk_shard_args(sh, key = key, distr = vk_fam(family)$code,
                                     par = run$entry, g = g, size = run$size,
                                     threads = sh$threads), call)
  df <- vk_df(g, p, structure, family)
  crit <- vk_criteria(run$loglik, df, N, sum(vapply(post, `[[`, 0, "icl")))
  trace <- run$trace
  iters <- if (any(trace != 0)) max(which(trace != 0)) else 0L
  vk_fit_object(family, structure, g, N, p, sh$colnames, run$par, NULL, NULL, run$loglik,
                trace[seq_len(iters)], df, crit, run$code, named = sh$named, start = NULL,
                shards = list(key = key, sizes = sh$n,
                              counts = do.call(rbind, lapply(post, `[[`, "counts")),
                              bytes = run$bytes))
}

# Whether a sharded fit is degenerate: its matrices, and its reported
# log-likelihood against that of its parameters over the shards.
vk_shard_degenerate <- function(sh, run, g, family, tol, call) {
  p <- sh$p
  empty <- matrix(0, 0L, p, dimnames = list(NULL, sh$colnames))
  deg <- vk_degenerate(empty, run, g, family, tol, loglik = FALSE)
  if (!is.null(deg) || run$code != 0L) return(deg)
  spar <- vk_shaped_par(run$par, p, g, family)
  ll <- tryCatch(sum(unlist(vk_shard_run(sh, "vk_shard_loglik",
                                          vk_shard_args(sh, family = family, par = spar), call))),
                 vk_shard_error = function(e) stop(e), error = function(e) NA_real_)
  vk_loglik_gap(run$loglik, ll, tol)
}

# The posterior probabilities or partition a sharded fit (or prediction)
# left on the workers, gathered in shard order.
vk_shard_collect <- function(sh, key, what) {
  r <- vk_shard_run(sh, "vk_shard_kept", vk_shard_args(sh, key = key, what = what))
  if (what == "tau") do.call(rbind, r) else unlist(r, use.names = FALSE)
}

vk_shard_check_vars <- function(sh, model, call) {
  vars <- rownames(model$mu)
  if (sh$p != model$p)
    vk_abort(sprintf("the shards have %d variable(s); the model has %d", sh$p, model$p), call)
  if (!isFALSE(model$named) && sh$named && !identical(vars, sh$colnames))
    vk_abort("the columns of the shards must be the model's variables, in its order", call)
}

# predict() on sharded new data: the posteriors stay on the workers; the
# result holds each shard's partition counts, and the posteriors and
# partition themselves when collect = TRUE.
vk_shard_predict_call <- function(object, sh, collect, call) {
  vk_shard_check_vars(sh, object, call)
  key <- paste0("predict-", sample.int(.Machine$integer.max, 1L))
  counts <- vk_shard_run(sh, "vk_shard_predict",
                         vk_shard_args(sh, key = key, family = object$family,
                                       par = vk_model_params(object)), call)
  out <- list(counts = do.call(rbind, counts), key = key, data = sh)
  if (collect) {
    out$clust <- vk_shard_collect(sh, key, "clust")
    out$tau <- vk_shard_collect(sh, key, "tau")
  }
  out
}

vk_shard_fitted <- function(object, type) {
  vk_shard_collect(object$data, object$shards$key, if (type == "posterior") "tau" else "clust")
}

vk_shard_density_call <- function(sh, model, log, call) {
  vk_shard_check_vars(sh, model, call)
  unlist(vk_shard_run(sh, "vk_shard_density",
                      vk_shard_args(sh, family = model$family, par = vk_model_params(model),
                                    log = log), call), use.names = FALSE)
}
