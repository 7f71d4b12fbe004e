# Model selection over numbers of components, families and structures, in
# three steps: the arguments checked (vk_select_args), the plan of the grid
# (vk_select_plan: its models, shared starting partitions, seeds, costs and
# threads), the models run by the task scheduler (tasks.R) and ranked
# (vk_select_table).

vkselect <- function(x, g = 1:9, family = c("normal", "t", "skew-normal", "skew-t"),
                     structure = c("common", "common-diagonal", "unrestricted",
                                   "diagonal", "spherical"),
                     criterion = c("BIC", "AIC", "ICL"), start = "mixed", nstart = 10,
                     itmax = 1000, tol = 1e-6, niter = 10, keep = 2, accelerate = TRUE,
                     cores = getOption("mc.cores", 2L), cl = NULL,
                     progress = getOption("velkora.progress", interactive()),
                     threads = NULL, posteriors = 1, na.action = na.fail) {
  call <- match.call()
  a <- vk_select_args(x, g, family, structure, if (missing(criterion)) "BIC" else criterion,
                      start, nstart, itmax, tol, niter, keep, accelerate, cores, cl, progress,
                      threads, call, na.action)
  posteriors <- vk_posteriors_arg(posteriors, call)
  # (large data: the grid on a subsample first, whose fits start the
  # models on all rows; subsample.R)
  plan <- vk_subsample_plan(a)
  res <- vk_interruptible(vk_run_tasks(plan$tasks, a$cores, a$cl, a$progress, dep = plan$dep,
                                       prio = plan$prio, cost = plan$cost, slots = plan$slots),
                          "the model selection")[plan$keep]
  out <- vk_select_table(plan$grid, res, a$criterion, a$x, call, posteriors)
  vk_select_warn(out, call)
  out
}

# 'posteriors': the models of a selection that keep their posterior
# probabilities and partition besides $best: the 'm' best ranked (a number,
# Inf for all) or models named as in $models ("family/structure/g=k").
vk_posteriors_arg <- function(v, call) {
  if (is.character(v) && length(v) && !anyNA(v)) return(v)
  if (is.numeric(v) && length(v) == 1L && !is.na(v) && v >= 0 &&
      (is.infinite(v) || v == round(v)))
    return(v)
  vk_abort("'posteriors' must be a number of best-ranked models (0, 1, ..., Inf) or names of models as in $models",
           call)
}

# What the rows of a selection's table hold that is not a sound converged
# fit: counts of rows stopped at the iteration limit, degenerate, with a
# component emptied (collapsed), failed.
vk_select_counts <- function(sel) {
  tab <- sel$table
  fits <- sel$models
  emptied <- vapply(seq_len(nrow(tab)), function(i) {
    f <- fits[[i]]
    identical(tab$status[i], "collapsed") || (!is.null(f) && any(f$pro <= 0))
  }, NA)
  c(itmax = sum(tab$status == "iteration limit" | (tab$status != "failed" & tab$code %in% 1L)),
    degenerate = sum(tab$status == "degenerate"), collapsed = sum(emptied),
    failed = sum(tab$status == "failed"))
}

# The counts in words ("" when every row is a sound converged fit).
vk_select_counts_text <- function(k, n) {
  what <- c(itmax = "stopped at the iteration limit",
            degenerate = "degenerate (a component collapsed onto too few points; ranked after the sound ones)",
            collapsed = "with a component emptied during the fit (proportion 0)",
            failed = "failed")
  k <- k[k > 0]
  if (!length(k)) return("")
  sprintf("of the %d models, %s", n, paste(sprintf("%d %s", k, what[names(k)]), collapse = ", "))
}

# One warning saying what the selection holds besides sound converged fits,
# and when no model is sound, that $best is NULL.
vk_select_warn <- function(sel, call) {
  k <- vk_select_counts(sel)
  text <- vk_select_counts_text(k, nrow(sel$table))
  if (is.null(sel$best))
    text <- paste0("no model of the grid gave a sound converged fit (each failed, is degenerate or collapsed, or stopped at the iteration limit); ",
                   if (nzchar(text)) text else "")
  if (!nzchar(text)) return(invisible())
  vk_warn(paste0(text, "; see the 'status' and 'reason' columns of $table"), call,
          class = "vk_select_warning", counts = k)
}

# The arguments of vkselect checked, as one list.  Sharded rows (shards.R):
# the models run one after another here, each fit over the shards' workers.
vk_select_args <- function(x, g, family, structure, criterion, start, nstart, itmax, tol,
                           niter, keep, accelerate, cores, cl, progress, threads, call,
                           na.action = NULL) {
  sharded <- inherits(x, "vkshards")
  if (sharded) cores <- 1L
  else x <- vk_data(x, call = call, na = vk_na_action(na.action, call))
  a <- list(x = x, sharded = sharded, criterion = vk_criterion(criterion, call),
            family = vk_families_arg(family, call),
            structure = vk_structures_arg(structure, call),
            g = vk_g_range(g, nrow(x), ncol(x), call))
  if (!is.character(start) || length(start) != 1L || !start %in% vk_start_methods)
    vk_abort("'start' must be \"mixed\", \"kmeans\", \"hclust\" or \"random\" for a model selection", call)
  a$start <- start
  a$ctl <- vk_fit_controls(call, itmax, tol, nstart, niter, keep, accelerate)
  a$cores <- vk_count(cores, "cores", 1, call)
  a$threads <- vk_threads_arg(threads, call)
  if (!is.null(cl) && !inherits(cl, "cluster"))
    vk_abort("'cl' must be a cluster made with parallel::makeCluster", call)
  if (length(progress) != 1L || is.na(progress) || !is.logical(progress))
    vk_abort("'progress' must be TRUE or FALSE", call)
  if (sharded && !is.null(cl))
    vk_abort("for sharded data the models run over the shards' own cluster: leave 'cl' NULL", call)
  if (!sharded) vk_check_columns(x, call)
  c(a, list(cl = cl, progress = progress))
}

# Starting partitions, made once per g from the caller's stream and shared
# by every family and structure (one Ward tree cut at every g), of the data
# in standard deviation units, as the fits see them.  Sharded rows are not
# gathered: each sharded fit draws its own starts from a sample of every
# shard.
vk_select_parts <- function(a) {
  if (a$sharded) return(list())
  z <- vk_standardise(a$x, vk_scaling(a$x, "unrestricted"))
  tree <- if (a$start %in% c("mixed", "hclust") && any(a$g > 1L)) vk_hclust_tree(z)
  parts <- lapply(a$g, function(gg) vk_partitions(z, gg, "unrestricted", a$start,
                                                  a$ctl$nstart, tree))
  names(parts) <- a$g
  parts
}

# Why each model of the grid cannot be fitted to the data ("" when it can):
# a model the data are too small for keeps its row, failed, with the reason.
vk_select_skips <- function(a, grid) {
  n <- nrow(a$x); p <- ncol(a$x)
  nd <- if (!a$sharded) vk_distinct_rows(a$x)
  vapply(seq_len(nrow(grid)), function(i) {
    need <- vk_min_n(grid$g[i], p, grid$structure[i])
    if (n < need) sprintf("n = %d observations are too few for g = %d components with %s scale matrices (at least %d needed)",
                          n, grid$g[i], grid$structure[i], need)
    else if (a$sharded) ""
    else vk_support_reason(a$x, grid$g[i], grid$structure[i], nd)
  }, "")
}

# The plan of a selection: the grid of models, a task for each (with its
# seed, its shared partitions and its threads), the symmetric model each
# skew model depends on, the costs and priorities of the scheduler.
vk_select_plan <- function(a) {
  grid <- expand.grid(structure = a$structure, family = a$family, g = a$g,
                      stringsAsFactors = FALSE)[, c("g", "family", "structure")]
  nt <- nrow(grid)
  parts <- vk_select_parts(a)
  # One seed per model, drawn from the caller's stream: results do not depend
  # on the number of workers, and set.seed() makes the selection reproducible.
  seeds <- sample.int(.Machine$integer.max, nt)
  skip <- vk_select_skips(a, grid)
  # The cores are shared: the workers' threads never exceed the cores.
  workers <- if (!is.null(a$cl)) length(a$cl)
             else if (a$cores > 1L && nt > 1L && .Platform$OS.type != "windows") min(a$cores, nt)
             else 1L
  wthreads <- vk_worker_threads(a$threads, workers)
  # A model starts from the fits of the models it contains at the same g
  # and structure (nesting.R) when the grid makes them: a t or skew-normal
  # model waits for the normal one, a skew-t model for the t and the
  # skew-normal ones.
  dep <- vk_nest_deps(grid)
  tasks <- lapply(seq_len(nt), function(i)
    list(x = a$x, g = grid$g[i], family = grid$family[i], structure = grid$structure[i],
         start = a$start, ctl = a$ctl, parts = parts[[as.character(grid$g[i])]],
         seed = seeds[i], skip = skip[i], threads = wthreads))
  # Costs, in normal iterations: the dearest work first (a model with its
  # dependants counts their cost too, and theirs), so the workers finish
  # together.
  cost <- vk_cost(grid$family, grid$g)
  prio <- vk_chain_priority(cost, dep)
  # Forked workers share 'slots' threads: each model starts on its share,
  # and takes up to 'threads' as the slots free up (the last models of the
  # grid run on the cores the others left; tasks.R), since a fit's
  # iteration gains less from its threads than models running side by side
  # gain (a skew-t iteration of 1e4 rows on 5 threads takes 0.6 of its time
  # on one).
  slots <- workers * wthreads
  if (is.null(a$cl) && workers > 1L)
    for (i in seq_len(nt)) tasks[[i]]$maxthreads <- as.integer(min(a$threads, slots))
  list(grid = grid, tasks = tasks, dep = dep, prio = prio, cost = cost, slots = slots)
}

# One row of the selection's table: model i of the grid and its result.
vk_select_row <- function(grid, i, r, p) {
  f <- r$fit
  data.frame(g = grid$g[i], live = if (is.null(f$collapsed)) grid$g[i] else f$collapsed$live,
             family = grid$family[i], structure = grid$structure[i],
             loglik = if (is.null(f)) NA_real_ else f$loglik,
             df = if (is.null(f)) vk_df(grid$g[i], p, grid$structure[i], grid$family[i])
                  else as.integer(f$df),
             AIC = if (is.null(f)) NA_real_ else f$aic,
             BIC = if (is.null(f)) NA_real_ else f$bic,
             ICL = if (is.null(f)) NA_real_ else f$icl,
             status = if (is.null(f)) "failed" else f$status,
             code = if (!is.null(f)) f$code else if (is.null(r$code)) NA_integer_ else r$code,
             iterations = if (is.null(f)) NA_integer_ else as.integer(f$iterations),
             starts = as.integer(r$nstarts), nbest = if (is.null(f)) 0L else f$start$nbest,
             reason = if (is.null(f)) r$reason else if (!is.null(f$degenerate))
               f$degenerate$reason else if (!is.null(f$collapsed)) f$collapsed$reason else "",
             stringsAsFactors = FALSE)
}

# The ranked table of the selection, its models in that order and the best
# sound converged one (holding the data x): never a fit at the iteration
# limit.  The models other than $best and those
# 'posteriors' names keep their parameters only: their posteriors and
# partition are computed when asked for (fitted, predict, summary...) from
# the data x, which the selection holds once, in an environment every model
# shares (saveRDS writes it once).
vk_select_table <- function(grid, res, criterion, x, call, posteriors = 1) {
  nt <- nrow(grid)
  tab <- do.call(rbind, lapply(seq_len(nt), function(i) vk_select_row(grid, i, res[[i]], ncol(x))))
  crit <- tab[[criterion]]
  # Degenerate and collapsed fits keep their rows but rank below every sound
  # fit.
  rank <- order(is.na(crit), tab$status %in% c("degenerate", "collapsed"), crit, tab$g)
  tab <- tab[rank, , drop = FALSE]
  tab$rank <- seq_len(nt)
  rownames(tab) <- NULL
  tab <- tab[, c("rank", setdiff(names(tab), "rank"))]
  fits <- lapply(res, `[[`, "fit")
  names(fits) <- sprintf("%s/%s/g=%d", grid$family, grid$structure, grid$g)
  fits <- fits[rank]
  sound <- which(!is.na(crit[rank]) & tab$status == "converged")
  omit <- if (!inherits(x, "vkshards")) attr(x, "vk_na")
  held <- new.env(parent = emptyenv())
  keep <- if (is.character(posteriors)) names(fits) %in% posteriors
          else seq_along(fits) <= posteriors
  if (length(sound)) keep[sound[1L]] <- TRUE
  for (i in seq_along(fits)) {
    f <- fits[[i]]
    if (is.null(f)) next
    f$na.action <- omit
    if (!keep[i] && !is.null(f$tau)) {
      f$tau <- NULL
      f$clust <- NULL
      f$held <- held
      held$x <- x
    }
    fits[i] <- list(f)
  }
  best <- if (length(sound)) fits[[sound[1L]]] else NULL
  if (!is.null(best)) best$data <- x
  out <- list(table = tab, best = best, criterion = criterion, models = fits, call = call)
  class(out) <- "vkselect"
  out
}

# One model of the grid, never raising: list(fit, code, reason, nstarts, nest).
vk_select_task <- function(task) {
  if (nzchar(task$skip))
    return(list(fit = NULL, code = NA_integer_, reason = task$skip, nstarts = 0L))
  set.seed(task$seed)
  if (!is.null(task$threads)) vk_use_threads(task$threads)
  # (a forked task's threads follow its scheduler, threads.R)
  if (!is.null(task$follow)) {
    vk_follow_start(task$follow, task$threads)
    on.exit(vk_follow_stop(), add = TRUE)
  }
  r <- tryCatch({
    withCallingHandlers({
      m <- if (inherits(task$x, "vkshards"))
        list(fit = vk_shard_mix(task$x, task$g, task$family, task$structure, task$start,
                                task$ctl, NULL),
             nstarts = 1L)
      else vk_fit_units(task$x, task$g, task$family, task$structure,
                        c(list(type = task$start), if (!is.null(task$sub)) list(sub = task$sub)),
                        task$ctl, parts = task$parts, nest = task$nest)
      if (is.null(m$fit))
        list(fit = NULL, code = m$failure$code, reason = conditionMessage(m$failure),
             nstarts = m$nstarts)
      else {
        m$fit$data <- NULL
        list(fit = m$fit, code = m$fit$code, reason = "", nstarts = m$nstarts, nest = m$nest)
      }
    }, warning = function(w) invokeRestart("muffleWarning"))
  }, error = function(e) {
    # an interrupt or a time limit, and a lost shard worker, end the
    # selection (interrupt.R); any other error is this model's failed row
    vk_stop_if_interrupted(e, "the model selection")
    if (inherits(e, "vk_shard_error")) stop(e)
    list(fit = NULL, code = if (is.null(e$code)) NA_integer_ else e$code,
         reason = conditionMessage(e), nstarts = NA_integer_)
  })
  r
}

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
  counts <- vk_select_counts_text(vk_select_counts(x), nrow(tab))
  if (nzchar(counts)) say("%s%s; see $table$status and $table$reason", toupper(substr(counts, 1L, 1L)),
                          substring(counts, 2L))
  if (!is.null(x$best)) {
    cat("\n")
    say("Best by %s: %s mixture, %s scale matrices, g = %d", x$criterion,
        x$best$family, x$best$structure, x$best$g)
  }
  invisible(x)
}

# The summary of the best model, with what the rest of the selection holds.
# Without a sound converged fit ($best NULL), the summary is of the first
# ranked model that has a fit, and says so.
summary.vkselect <- function(object, ...) {
  fit <- object$best
  first <- is.null(fit)
  if (first) {
    have <- which(!vapply(object$models, is.null, NA))
    if (!length(have)) stop("every model of the selection failed")
    fit <- object$models[[have[1L]]]
  }
  s <- summary(fit, ...)
  s$selection <- list(models = nrow(object$table), criterion = object$criterion,
                      counts = vk_select_counts(object), first = first)
  s
}
