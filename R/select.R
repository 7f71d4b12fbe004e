# Model selection over numbers of components, families and structures.

vkselect <- function(x, g = 1:3, family = c("normal", "t", "skew-normal", "skew-t"),
                     structure = c("common", "common-diagonal", "unrestricted",
                                   "diagonal", "spherical"),
                     criterion = c("BIC", "AIC", "ICL"), start = "kmeans", nstart = 5,
                     itmax = 1000, tol = 1e-6, niter = 10,
                     cores = getOption("mc.cores", 2L), cl = NULL,
                     progress = interactive()) {
  call <- match.call()
  # Sharded rows (shards.R): the models run one after another here, each
  # fit over the shards' workers.
  sharded <- inherits(x, "vkshards")
  if (sharded) cores <- 1L
  else x <- vk_data(x, call = call)
  n <- nrow(x); p <- ncol(x)
  criterion <- vk_criterion(if (missing(criterion)) "BIC" else criterion, call)
  family <- vk_families_arg(family, call)
  structure <- vk_structures_arg(structure, call)
  g <- vk_g_range(g, n, p, call)
  if (!is.character(start) || length(start) != 1L ||
      !start %in% c("kmeans", "hclust", "random"))
    vk_abort("'start' must be \"kmeans\", \"hclust\" or \"random\" for a model selection", call)
  itmax <- vk_itmax(itmax, call)
  tol <- vk_tol(tol, call)
  nstart <- vk_count(nstart, "nstart", 1, call)
  niter <- vk_count(niter, "niter", 0, call)
  cores <- vk_count(cores, "cores", 1, call)
  if (!is.null(cl) && !inherits(cl, "cluster"))
    vk_abort("'cl' must be a cluster made with parallel::makeCluster", call)
  if (length(progress) != 1L || is.na(progress) || !is.logical(progress))
    vk_abort("'progress' must be TRUE or FALSE", call)
  if (sharded && !is.null(cl))
    vk_abort("for sharded data the models run over the shards' own cluster: leave 'cl' NULL", call)
  if (!sharded) vk_check_columns(x, call)

  grid <- expand.grid(structure = structure, family = family, g = g,
                      stringsAsFactors = FALSE)[, c("g", "family", "structure")]
  nt <- nrow(grid)
  # One seed per model, drawn from the caller's stream: results do not depend
  # on the number of workers, and set.seed() makes the selection reproducible.
  seeds <- sample.int(.Machine$integer.max, nt)
  # A model the data are too small for keeps its row, failed, with the reason.
  toosmall <- vapply(seq_len(nt), function(i) {
    need <- vk_min_n(grid$g[i], p, grid$structure[i])
    if (n < need) sprintf("n = %d observations are too few for g = %d components with %s scale matrices (at least %d needed)",
                          n, grid$g[i], grid$structure[i], need)
    else if (sharded) ""
    else vk_support_reason(x, grid$g[i], grid$structure[i])
  }, "")
  tasks <- lapply(seq_len(nt), function(i)
    list(x = x, g = grid$g[i], family = grid$family[i], structure = grid$structure[i],
         start = start, nstart = nstart, itmax = itmax, tol = tol, niter = niter,
         seed = seeds[i], skip = toosmall[i]))
  # Costly models first, so the workers finish together.
  cost <- c("normal" = 1, "t" = 2, "skew-normal" = 4, "skew-t" = 8)[grid$family] * grid$g
  ord <- order(-cost)
  res <- vector("list", nt)
  res[ord] <- vk_run_tasks(tasks[ord], cores, cl, progress)

  rows <- lapply(seq_len(nt), function(i) {
    r <- res[[i]]
    f <- r$fit
    data.frame(g = grid$g[i], family = grid$family[i], structure = grid$structure[i],
               loglik = if (is.null(f)) NA_real_ else f$loglik,
               df = vk_df(grid$g[i], p, grid$structure[i], grid$family[i]),
               AIC = if (is.null(f)) NA_real_ else f$aic,
               BIC = if (is.null(f)) NA_real_ else f$bic,
               ICL = if (is.null(f)) NA_real_ else f$icl,
               status = if (is.null(f)) "failed" else f$status,
               code = if (!is.null(f)) f$code else if (is.null(r$code)) NA_integer_ else r$code,
               iterations = if (is.null(f)) NA_integer_ else as.integer(f$iterations),
               starts = as.integer(r$nstarts), nbest = if (is.null(f)) 0L else f$start$nbest,
               reason = if (is.null(f)) r$reason else if (!is.null(f$degenerate))
                 f$degenerate$reason else "",
               stringsAsFactors = FALSE)
  })
  tab <- do.call(rbind, rows)
  crit <- tab[[criterion]]
  # Degenerate fits keep their rows but rank below every sound fit.
  rank <- order(is.na(crit), tab$status == "degenerate", crit, tab$g)
  tab <- tab[rank, , drop = FALSE]
  tab$rank <- seq_len(nt)
  rownames(tab) <- NULL
  tab <- tab[, c("rank", setdiff(names(tab), "rank"))]
  fits <- lapply(res, `[[`, "fit")
  names(fits) <- sprintf("%s/%s/g=%d", grid$family, grid$structure, grid$g)
  fits <- fits[rank]
  sound <- !is.na(crit[rank]) & tab$status != "degenerate"
  best <- if (sound[1L]) fits[[1L]] else NULL
  if (!is.null(best)) best$data <- x
  if (is.null(best))
    vk_warn("no model of the grid gave a sound fit (each failed or is degenerate); see the 'reason' column", call,
            class = "vk_select_warning")
  out <- list(table = tab, best = best, criterion = criterion, models = fits, call = call)
  class(out) <- "vkselect"
  out
}

# One model of the grid, never raising: list(fit, code, reason, nstarts).
vk_select_task <- function(task) {
  if (nzchar(task$skip))
    return(list(fit = NULL, code = NA_integer_, reason = task$skip, nstarts = 0L))
  set.seed(task$seed)
  r <- tryCatch({
    withCallingHandlers({
      st <- list(type = task$start)
      m <- if (inherits(task$x, "vkshards"))
        list(fit = vk_shard_mix(task$x, task$g, task$family, task$structure, task$start,
                                task$nstart, task$itmax, task$tol, task$niter, NULL),
             nstarts = 1L)
      else vk_fit_units(task$x, task$g, task$family, task$structure, st, task$nstart,
                        task$itmax, task$tol, task$niter)
      if (is.null(m$fit))
        list(fit = NULL, code = m$failure$code, reason = conditionMessage(m$failure),
             nstarts = m$nstarts)
      else {
        m$fit$data <- NULL
        list(fit = m$fit, code = m$fit$code, reason = "", nstarts = m$nstarts)
      }
    }, warning = function(w) invokeRestart("muffleWarning"))
  }, vk_shard_error = function(e) stop(e),  # a lost worker ends the selection
  error = function(e) list(fit = NULL, code = if (is.null(e$code)) NA_integer_ else e$code,
                              reason = conditionMessage(e), nstarts = NA_integer_))
  r
}

# A function for cluster workers running the task function named 'task_fun':
# it loads the package there (from the library it was found in here, when
# the worker's own paths lack it).
vk_worker_function <- function(task_fun = "vk_select_task") {
  lib <- dirname(system.file(package = "velkora"))
  f <- function(task) {
    if (!requireNamespace("velkora", quietly = TRUE))
      loadNamespace("velkora", lib.loc = lib)
    get(task_fun, envir = asNamespace("velkora"))(task)
  }
  environment(f) <- list2env(list(lib = lib, task_fun = task_fun), parent = baseenv())
  f
}

# Runs every task through the task function named 'task_fun' (one that never
# raises and returns a list with a "fit" element), on a cluster, on forked
# workers or here; results in the order of the tasks.
vk_run_tasks <- function(tasks, cores, cl, progress, task_fun = "vk_select_task") {
  run <- get(task_fun, mode = "function")
  nt <- length(tasks)
  res <- vector("list", nt)
  pb <- NULL
  if (progress) {
    pb <- utils::txtProgressBar(min = 0, max = nt, style = 3)
    on.exit(close(pb), add = TRUE)
  }
  tick <- function(done) if (!is.null(pb)) utils::setTxtProgressBar(pb, done)
  lost <- function() list(fit = NULL, code = NA_integer_, nstarts = NA_integer_,
                          reason = "the worker running this model stopped without a result")
  if (!is.null(cl)) {
    fun <- vk_worker_function(task_fun)
    size <- length(cl)
    done <- 0L
    for (chunk in split(seq_len(nt), ceiling(seq_len(nt) / size))) {
      out <- parallel::parLapply(cl, tasks[chunk], fun)
      res[chunk] <- out
      done <- done + length(chunk)
      tick(done)
    }
  } else if (cores > 1L && nt > 1L && .Platform$OS.type != "windows") {
    # Forked workers, at most 'cores' at a time, each model as its own job.
    running <- list()
    nexti <- 1L
    done <- 0L
    # On an interrupt, stop the workers this call started.
    on.exit(if (length(running)) {
      for (job in running) tools::pskill(job$pid)
      parallel::mccollect(unname(running), wait = FALSE, timeout = 1)
    }, add = TRUE)
    while (done < nt) {
      while (length(running) < cores && nexti <= nt) {
        job <- parallel::mcparallel(run(tasks[[nexti]]), name = as.character(nexti),
                                    silent = TRUE)
        running[[as.character(nexti)]] <- job
        nexti <- nexti + 1L
      }
      out <- parallel::mccollect(unname(running), wait = FALSE, timeout = 0.05)
      if (is.null(out)) next
      for (nm in names(out)) {
        i <- as.integer(nm)
        r <- out[[nm]]
        res[i] <- list(if (is.list(r) && "fit" %in% names(r)) r else lost())
        running[[nm]] <- NULL
        done <- done + 1L
      }
      tick(done)
    }
  } else {
    seed <- if (exists(".Random.seed", envir = globalenv())) get(".Random.seed", envir = globalenv())
    for (i in seq_len(nt)) {
      res[[i]] <- run(tasks[[i]])
      tick(i)
    }
    # The per-model seeds must not move the caller's stream.
    if (!is.null(seed)) assign(".Random.seed", seed, envir = globalenv())
  }
  res
}

# The table printed to fit the console width: the columns that do not fit
# are left out, least telling first, and named (the full table is $table).
# The table printed to fit the console width: the columns that do not fit
# are left out, least telling first, and named (the full table is $table).
print.vkselect <- function(x, n = 10L, width = getOption("width"), ...) {
  width <- as.integer(width)
  say <- function(...) writeLines(strwrap(sprintf(...), width = width))
  tab <- x$table
  say("Velkora model selection: %d models, ranked by %s (smaller is better)",
      nrow(tab), x$criterion)
  show <- tab[seq_len(min(n, nrow(tab))), setdiff(names(tab), "reason"), drop = FALSE]
  crits <- c("BIC", "AIC", "ICL")
  # dropped first to last; rank, g, family, structure and the criterion stay
  spare <- c("code", "nbest", "starts", "iterations", setdiff(crits, x$criterion),
             "df", "loglik", "status")
  # printed unwrapped, to measure the width a set of columns needs
  op <- options(width = 10000L)
  on.exit(options(op), add = TRUE)
  lines <- function(d) utils::capture.output(print(d, digits = 6L, row.names = FALSE))
  left <- character()
  for (col in c("", spare)) {
    if (nzchar(col)) {
      left <- c(left, col)
      show[[col]] <- NULL
    }
    out <- lines(show)
    if (max(nchar(out)) <= width) break
  }
  options(op)
  writeLines(out)
  if (length(left))
    say("(not shown to fit the width: %s; see $table)", paste(left, collapse = ", "))
  if (nrow(tab) > n) say("... %d more rows in $table", nrow(tab) - n)
  nf <- sum(tab$status == "failed")
  if (nf) say("%d model(s) failed; their reasons are in $table$reason", nf)
  nd <- sum(tab$status == "degenerate")
  if (nd) say("%d model(s) degenerate (a component collapsed: its matrix is singular relative to the data's scale); ranked after the sound ones, reasons in $table$reason", nd)
  if (!is.null(x$best)) {
    cat("\n")
    say("Best by %s: %s mixture, %s scale matrices, g = %d", x$criterion,
        x$best$family, x$best$structure, x$best$g)
  }
  invisible(x)
}

summary.vkselect <- function(object, ...) {
  if (is.null(object$best)) stop("every model of the selection failed")
  summary(object$best, ...)
}
