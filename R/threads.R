# Threads of the native routines: one process-wide setting, the number of
# threads a native call may use.  The fitting functions set it from their
# 'threads' argument before any native call; .C routines called directly
# use the number set last (1 before any fit).

# The default number of threads: option velkora.threads, else what R's
# conventions allow: 2 under R CMD check (_R_CHECK_LIMIT_CORES_), otherwise
# half the logical cores (at least 1).
vk_default_threads <- function() {
  opt <- getOption("velkora.threads")
  if (!is.null(opt)) return(opt)
  lim <- Sys.getenv("_R_CHECK_LIMIT_CORES_", "")
  if (nzchar(lim) && lim != "false") return(2L)
  nc <- parallel::detectCores(logical = TRUE)
  if (is.na(nc)) 1L else max(1L, as.integer(nc %/% 2L))
}

vk_threads_arg <- function(threads, call = NULL) {
  if (is.null(threads)) threads <- vk_default_threads()
  vk_count(threads, "threads", 1, call)
}

# The thread setting of the native calls that follow (the previous one back).
vk_use_threads <- function(threads) vk_native_threads(threads)

# Cores shared between 'workers' workers: the threads each may use, so that
# workers x threads never exceeds the cores of the machine.
vk_worker_threads <- function(threads, workers) {
  nc <- parallel::detectCores(logical = TRUE)
  if (is.na(nc)) nc <- 1L
  as.integer(max(1L, min(threads, nc %/% max(1L, workers))))
}

# ---- threads that follow the scheduler -----------------------------------------

# A forked task of a run (tasks.R) is given more threads as other tasks end
# and fewer as new ones start: its scheduler writes the number to a file of
# the task's own (vk_follow_write), which the task reads between native
# calls (vk_threads_follow, at most every 'vk_follow_every' seconds), so
# that the last tasks of a run use the cores the others left.  Results do
# not depend on the threads.  The state is the task process's own: a forked
# child's copy, set and cleared by the task (vk_follow_start, vk_follow_stop).
vk_follow <- new.env(parent = emptyenv())
vk_follow_every <- 0.2

vk_follow_start <- function(file, threads) {
  vk_follow$file <- file
  vk_follow$threads <- as.integer(threads)
  vk_follow$at <- proc.time()[["elapsed"]] + vk_follow_every
  invisible()
}

vk_follow_stop <- function() {
  vk_follow$file <- NULL
  invisible()
}

# The thread setting made the number the task's file holds, when it has
# one and the last look is 'vk_follow_every' seconds old (an unreadable
# file leaves the setting as it is).
vk_threads_follow <- function() {
  file <- vk_follow$file
  if (is.null(file)) return(invisible())
  now <- proc.time()[["elapsed"]]
  if (now < vk_follow$at) return(invisible())
  vk_follow$at <- now + vk_follow_every
  # (a time limit striking here is the caller's, not a failed read)
  n <- tryCatch(readBin(file, "integer", 1L),
                error = function(e) if (vk_is_time_limit(e)) stop(e) else integer(),
                warning = function(w) integer())
  if (length(n) == 1L && !is.na(n) && n >= 1L && n != vk_follow$threads) {
    vk_native_threads(n)
    vk_follow$threads <- n
  }
  invisible()
}

# Writes 'threads' to a task's file; the reader sees the old number or the
# new one, never part of one (the new file is renamed over the old).  FALSE
# when it cannot be written (the task keeps the number it has).
vk_follow_write <- function(file, threads) {
  tmp <- paste0(file, ".new")
  isTRUE(tryCatch({
    writeBin(as.integer(threads), tmp)
    file.rename(tmp, file)
  }, error = function(e) if (vk_is_time_limit(e)) stop(e) else FALSE,
  warning = function(w) FALSE))
}

# The threads of the running jobs of a run: each its own 'base', and the
# slots no job holds shared out one at a time to the job with the fewest
# threads below its cap, the one that started first ('since', the start
# times) among equals.  An even share: which model of a grid runs longest
# is not known beforehand (on 1e4 rows they take 1 to 60 s, alike in
# family and g), and a fit's gain from each further thread shrinks.
vk_share_slots <- function(base, cap, slots, since) {
  alloc <- base
  free <- slots - sum(base)
  while (free > 0) {
    open <- which(alloc < cap)
    if (!length(open)) break
    j <- open[order(alloc[open], since[open])][1L]
    alloc[j] <- alloc[j] + 1L
    free <- free - 1
  }
  alloc
}
