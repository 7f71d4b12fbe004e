# The task scheduler shared by vkselect and vkboot: tasks run on a cluster,
# on forked workers or here, in order of priority, waiting for the tasks
# they depend on; the costs of the models and the progress bar.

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
# workers or here; results in the order of the tasks.  A task waits for the
# tasks of its 'dep' (a list of index vectors, integer(0) for none) and
# receives their contained fits ('nest', merged), except a task of a
# selection's second round from its own first-round task ('from'), whose
# fit it starts from (subsample.R); among the tasks
# that can run, the one of highest 'prio' goes first; 'cost' measures the
# progress.  Forked workers run at most 'cores' tasks and 'slots' threads
# (each task's own 'threads', raised towards its 'maxthreads' when the
# tasks left are fewer than the free slots) at a time.  A task with
# 'maxthreads' also gets, while it runs, its share of the slots no job
# holds (vk_share_slots) and gives them back as new
# jobs start: the task function reads its number ('follow', threads.R).
vk_run_tasks <- function(tasks, cores, cl, progress, task_fun = "vk_select_task",
                         dep = vector("list", length(tasks)),
                         prio = rep(1, length(tasks)), cost = rep(1, length(tasks)),
                         slots = Inf) {
  run <- get(task_fun, mode = "function")
  # whatever stops this run, its forked workers are stopped and reaped and
  # its cluster nodes settled (interrupt.R)
  state <- vk_tasks_state(cl)
  on.exit(vk_tasks_cleanup(state), add = TRUE)
  nt <- length(tasks)
  res <- vector("list", nt)
  pb <- vk_progress(sum(cost), progress)
  on.exit(pb$close(), add = TRUE)
  finished <- rep(FALSE, nt)
  started <- rep(FALSE, nt)
  # the contained fits of a task no other task depends on are dropped as it
  # ends (each holds posterior arrays of the size of the data)
  needed <- seq_len(nt) %in% unlist(dep)
  tick <- function() pb$set(sum(cost[finished]), sum(finished), nt)
  lost <- function() list(fit = NULL, code = NA_integer_, nstarts = NA_integer_,
                          reason = "the worker running this model stopped without a result")
  ready <- function() {
    r <- which(!started & vapply(dep, function(d) all(finished[d]), NA))
    r[order(-prio[r])]
  }
  prepare <- function(i) {
    t <- tasks[[i]]
    for (d in setdiff(dep[[i]], t$from)) for (nm in names(res[[d]]$nest))
      if (is.null(t$nest[[nm]])) t$nest[nm] <- list(res[[d]]$nest[[nm]])
    if (!is.null(t$from)) t <- vk_subsample_take(t, res[[t$from]])
    t$from <- NULL
    t
  }
  if (!is.null(cl)) {
    fun <- vk_worker_function(task_fun)
    while (!all(finished)) {
      r <- ready()
      out <- vk_cluster_lapply(state, lapply(r, prepare), fun)
      for (j in seq_along(r))
        res[r[j]] <- list(if (is.list(out[[j]]) && "fit" %in% names(out[[j]])) out[[j]] else lost())
      for (i in r[!needed[r]]) res[[i]]$nest <- NULL
      started[r] <- TRUE; finished[r] <- TRUE
      tick()
    }
  } else if (cores > 1L && nt > 1L && .Platform$OS.type != "windows") {
    # Forked workers, at most 'cores' at a time, each model as its own job.
    running <- list()
    used <- c()  # threads of the running jobs at their start, by name
    # the threads each job has now (used, raised while slots are free) and
    # their files (threads.R, vk_follow), for the tasks with 'maxthreads'
    now <- c(); cap <- c(); since <- c()
    # (no following where the directory of the files cannot be made)
    follow <- tempfile("vk-threads-")
    if (!isTRUE(suppressWarnings(dir.create(follow)))) follow <- NULL
    on.exit(if (!is.null(follow)) unlink(follow, recursive = TRUE), add = TRUE)
    while (!all(finished)) {
      # in order of priority; a job waits for the threads it needs, and the
      # jobs behind it wait too
      for (i in ready()) {
        if (length(running) >= cores) break
        th <- if (is.null(tasks[[i]]$threads)) 1L else tasks[[i]]$threads
        if (length(running) && sum(used) + th > slots) break
        t <- prepare(i)
        # the tail of a run: the threads no job will need (the free slots
        # shared by the jobs not started, this one included) go to this one,
        # up to its 'maxthreads' (results do not depend on the threads)
        nm <- as.character(i)
        own <- th
        if (!is.null(t$maxthreads) && is.finite(slots)) {
          th <- as.integer(max(th, min(t$maxthreads, (slots - sum(used)) %/% sum(!started))))
          t$threads <- th
          # (a task that follows holds its own threads; what the tail gave
          # it is shared again from its next look on, the jobs that started
          # first first)
          if (!is.null(follow) && vk_follow_write(file.path(follow, nm), th)) {
            t$follow <- file.path(follow, nm)
            now[nm] <- th
            cap[nm] <- max(th, t$maxthreads)
            since[nm] <- proc.time()[["elapsed"]]
          } else own <- th
        }
        job <- vk_tasks_forked(state, parallel::mcparallel(run(t), name = nm, silent = TRUE))
        running[[nm]] <- job
        used[nm] <- own
        started[i] <- TRUE
      }
      # the slots no job holds go to the running jobs, and come back from
      # them as new jobs start
      if (length(now)) {
        share <- vk_share_slots(used[names(now)], cap, slots - sum(used) + sum(used[names(now)]),
                                since)
        for (nm in names(now)[share != now])
          if (vk_follow_write(file.path(follow, nm), share[[nm]])) now[[nm]] <- share[[nm]]
      }
      out <- parallel::mccollect(unname(running), wait = FALSE, timeout = 0.05)
      if (is.null(out)) next
      for (nm in names(out)) {
        i <- as.integer(nm)
        r <- out[[nm]]
        res[i] <- list(if (is.list(r) && "fit" %in% names(r)) r else lost())
        if (!needed[i]) res[[i]]$nest <- NULL
        running[[nm]] <- NULL
        used <- used[names(used) != nm]
        keep <- names(now) != nm
        now <- now[keep]; cap <- cap[keep]; since <- since[keep]
        finished[i] <- TRUE
      }
      tick()
    }
  } else {
    seed <- if (exists(".Random.seed", envir = globalenv())) get(".Random.seed", envir = globalenv())
    while (!all(finished)) {
      i <- ready()[1L]
      res[[i]] <- run(prepare(i))
      if (!needed[i]) res[[i]]$nest <- NULL
      started[i] <- TRUE; finished[i] <- TRUE
      tick()
    }
    # The per-model seeds must not move the caller's stream.
    if (!is.null(seed)) assign(".Random.seed", seed, envir = globalenv())
  }
  for (i in seq_len(nt)) res[[i]]$nest <- NULL
  res
}

