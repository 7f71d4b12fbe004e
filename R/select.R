# Model selection over numbers of components, families and structures.

vkselect <- function(x, g = 1:9, family = c("normal", "t", "skew-normal", "skew-t"),
                     structure = c("common", "common-diagonal", "unrestricted",
                                   "diagonal", "spherical"),
                     criterion = c("BIC", "AIC", "ICL"), start = "mixed", nstart = 10,
                     itmax = 1000, tol = 1e-6, niter = 10, keep = 2, accelerate = TRUE,
                     cores = getOption("mc.cores", 2L), cl = NULL,
                     progress = getOption("velkora.progress", interactive()),
                     threads = NULL) {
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
  if (!is.character(start) || length(start) != 1L || !start %in% vk_start_methods)
    vk_abort("'start' must be \"mixed\", \"kmeans\", \"hclust\" or \"random\" for a model selection", call)
  itmax <- vk_itmax(itmax, call)
  tol <- vk_tol(tol, call)
  nstart <- vk_count(nstart, "nstart", 1, call)
  niter <- vk_count(niter, "niter", 0, call)
  keep <- vk_keep(keep, call)
  accelerate <- vk_flag(accelerate, "accelerate", call)
  cores <- vk_count(cores, "cores", 1, call)
  threads <- vk_threads_arg(threads, call)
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
  # Starting partitions, made once per g from the caller's stream and shared
  # by every family and structure (one Ward tree cut at every g).
  # (the data in standard deviation units, as the fits see them)
  # Sharded rows are not gathered: each sharded fit draws its own starts
  # from a sample of every shard.
  parts <- list()
  if (!sharded) {
    z <- vk_standardise(x, vk_scaling(x, "unrestricted"))
    tree <- if (start %in% c("mixed", "hclust") && any(g > 1L)) vk_hclust_tree(z)
    parts <- lapply(g, function(gg) vk_partitions(z, gg, "unrestricted", start, nstart, tree))
    names(parts) <- g
  }
  # One seed per model, drawn from the caller's stream: results do not depend
  # on the number of workers, and set.seed() makes the selection reproducible.
  seeds <- sample.int(.Machine$integer.max, nt)
  # A model the data are too small for keeps its row, failed, with the reason.
  nd <- if (!sharded) vk_distinct_rows(x)
  toosmall <- vapply(seq_len(nt), function(i) {
    need <- vk_min_n(grid$g[i], p, grid$structure[i])
    if (n < need) sprintf("n = %d observations are too few for g = %d components with %s scale matrices (at least %d needed)",
                          n, grid$g[i], grid$structure[i], need)
    else if (sharded) ""
    else vk_support_reason(x, grid$g[i], grid$structure[i], nd)
  }, "")
  # The cores are shared: the workers' threads never exceed the cores.
  workers <- if (!is.null(cl)) length(cl)
             else if (cores > 1L && nt > 1L && .Platform$OS.type != "windows") min(cores, nt)
             else 1L
  wthreads <- vk_worker_threads(threads, workers)
  # A skew model starts from the symmetric fits of the same g and structure
  # when the grid makes them (normal for skew-normal, t for skew-t).
  key <- paste(grid$family, grid$structure, grid$g)
  dep <- vapply(seq_len(nt), function(i) {
    f <- grid$family[i]
    if (!vk_fam(f)$skew) return(NA_integer_)
    match(paste(vk_symmetric(f), grid$structure[i], grid$g[i]), key)
  }, 0L)
  tasks <- lapply(seq_len(nt), function(i)
    list(x = x, g = grid$g[i], family = grid$family[i], structure = grid$structure[i],
         start = start, nstart = nstart, itmax = itmax, tol = tol, niter = niter,
         keep = keep, accelerate = accelerate, parts = parts[[as.character(grid$g[i])]],
         seed = seeds[i], skip = toosmall[i], threads = wthreads))
  # Costs, in normal iterations: the dearest work first (a model with its
  # dependants counts their cost too), so the workers finish together.
  cost <- vk_cost(grid$family, grid$g)
  prio <- cost + vapply(seq_len(nt), function(i) sum(cost[which(dep == i)]), 0)
  # Forked workers share 'workers x wthreads' threads; a model dearer than
  # a quarter of a thread's share of the grid gets more threads (at most
  # 'threads'), so that the dearest models do not run on alone after the
  # rest.
  slots <- workers * wthreads
  if (is.null(cl) && workers > 1L) {
    want <- ceiling(4 * cost * slots / sum(cost))
    for (i in seq_len(nt))
      tasks[[i]]$threads <- as.integer(max(wthreads, min(threads, slots, want[i])))
  }
  res <- vk_run_tasks(tasks, cores, cl, progress, dep = dep, prio = prio, cost = cost,
                      slots = slots)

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
  if (!is.null(task$threads)) vk_use_threads(task$threads)
  r <- tryCatch({
    withCallingHandlers({
      st <- list(type = task$start)
      m <- if (inherits(task$x, "vkshards"))
        list(fit = vk_shard_mix(task$x, task$g, task$family, task$structure, task$start,
                                task$nstart, task$itmax, task$tol, task$niter, NULL,
                                keep = task$keep, accelerate = task$accelerate),
             nstarts = 1L)
      else vk_fit_units(task$x, task$g, task$family, task$structure, st, task$nstart,
                        task$itmax, task$tol, task$niter, parts = task$parts,
                        sym = task$sym, keep = task$keep, accelerate = task$accelerate)
      if (is.null(m$fit))
        list(fit = NULL, code = m$failure$code, reason = conditionMessage(m$failure),
             nstarts = m$nstarts)
      else {
        m$fit$data <- NULL
        list(fit = m$fit, code = m$fit$code, reason = "", nstarts = m$nstarts, sym = m$sym)
      }
    }, warning = function(w) invokeRestart("muffleWarning"))
  }, vk_interrupted = function(e) stop(e),  # an interrupt ends the selection
  vk_shard_error = function(e) stop(e),  # a lost worker ends the selection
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

# Relative cost of a model's fit (starts included), in fits of a normal
# model, as measured over whole grids: a skew family's iteration is dearer
# and it needs many more of them.
vk_cost <- function(family, g)
  vapply(family, function(f) vk_fam(f)$cost[["model"]], 0) * pmax(g, 1)

# A text progress bar with the time left, estimated from the cost of the
# models done; shown once the selection has run for 'after' seconds.
vk_progress <- function(total, on, after = 2) {
  t0 <- proc.time()[["elapsed"]]
  shown <- FALSE
  done <- 0; count <- 0L; nt <- 0L
  width <- function() max(20L, min(getOption("width", 80L), 100L) - 50L)
  list(
    set = function(d, k, n) {
      done <<- d; count <<- k; nt <<- n
      if (!on) return(invisible())
      el <- proc.time()[["elapsed"]] - t0
      if (el < after && k < n) return(invisible())
      frac <- if (total > 0) min(1, done / total) else 1
      left <- if (frac > 0) el * (1 - frac) / frac else NA
      w <- width()
      bar <- paste0(strrep("=", round(w * frac)), strrep(" ", w - round(w * frac)))
      cat(sprintf("\r|%s| %3.0f%% %d/%d models, %s elapsed, %s left ", bar, 100 * frac, k, n,
                  vk_seconds(el), if (is.na(left)) "?" else vk_seconds(left)))
      shown <<- TRUE
      utils::flush.console()
    },
    close = function() if (shown) cat("\n"))
}

vk_seconds <- function(s) if (s < 60) sprintf("%.0f s", s) else sprintf("%d min %02.0f s", s %/% 60, s %% 60)

# Runs every task through the task function named 'task_fun' (one that never
# raises and returns a list with a "fit" element), on a cluster, on forked
# workers or here; results in the order of the tasks.  A task with a 'dep'
# waits for that task and receives its best fits ('sym'); among the tasks
# that can run, the one of highest 'prio' goes first; 'cost' measures the
# progress.  Forked workers run at most 'cores' tasks and 'slots' threads
# (each task's own 'threads') at a time.
vk_run_tasks <- function(tasks, cores, cl, progress, task_fun = "vk_select_task",
                         dep = rep(NA_integer_, length(tasks)),
                         prio = rep(1, length(tasks)), cost = rep(1, length(tasks)),
                         slots = Inf) {
  run <- get(task_fun, mode = "function")
  nt <- length(tasks)
  res <- vector("list", nt)
  pb <- vk_progress(sum(cost), progress)
  on.exit(pb$close(), add = TRUE)
  finished <- rep(FALSE, nt)
  started <- rep(FALSE, nt)
  tick <- function() pb$set(sum(cost[finished]), sum(finished), nt)
  lost <- function() list(fit = NULL, code = NA_integer_, nstarts = NA_integer_,
                          reason = "the worker running this model stopped without a result")
  ready <- function() {
    r <- which(!started & (is.na(dep) | finished[pmax(dep, 1L)]))
    r[order(-prio[r])]
  }
  prepare <- function(i) {
    t <- tasks[[i]]
    if (!is.na(dep[i])) t$sym <- res[[dep[i]]]$sym
    t
  }
  if (!is.null(cl)) {
    fun <- vk_worker_function(task_fun)
    while (!all(finished)) {
      r <- ready()
      out <- parallel::parLapply(cl, lapply(r, prepare), fun)
      for (j in seq_along(r))
        res[r[j]] <- list(if (is.list(out[[j]]) && "fit" %in% names(out[[j]])) out[[j]] else lost())
      started[r] <- TRUE; finished[r] <- TRUE
      tick()
    }
  } else if (cores > 1L && nt > 1L && .Platform$OS.type != "windows") {
    # Forked workers, at most 'cores' at a time, each model as its own job.
    running <- list()
    used <- c()  # threads of the running jobs, by name
    # On an interrupt, stop the workers this call started.
    on.exit(if (length(running)) {
      for (job in running) tools::pskill(job$pid)
      parallel::mccollect(unname(running), wait = FALSE, timeout = 1)
    }, add = TRUE)
    while (!all(finished)) {
      # in order of priority; a job waits for the threads it needs, and the
      # jobs behind it wait too
      for (i in ready()) {
        if (length(running) >= cores) break
        th <- if (is.null(tasks[[i]]$threads)) 1L else tasks[[i]]$threads
        if (length(running) && sum(used) + th > slots) break
        t <- prepare(i)
        job <- parallel::mcparallel(run(t), name = as.character(i), silent = TRUE)
        running[[as.character(i)]] <- job
        used[as.character(i)] <- th
        started[i] <- TRUE
      }
      out <- parallel::mccollect(unname(running), wait = FALSE, timeout = 0.05)
      if (is.null(out)) next
      for (nm in names(out)) {
        i <- as.integer(nm)
        r <- out[[nm]]
        res[i] <- list(if (is.list(r) && "fit" %in% names(r)) r else lost())
        running[[nm]] <- NULL
        used <- used[names(used) != nm]
        finished[i] <- TRUE
      }
      tick()
    }
  } else {
    seed <- if (exists(".Random.seed", envir = globalenv())) get(".Random.seed", envir = globalenv())
    while (!all(finished)) {
      i <- ready()[1L]
      res[[i]] <- run(prepare(i))
      started[i] <- TRUE; finished[i] <- TRUE
      tick()
    }
    # The per-model seeds must not move the caller's stream.
    if (!is.null(seed)) assign(".Random.seed", seed, envir = globalenv())
  }
  for (i in seq_len(nt)) res[[i]]$sym <- NULL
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
