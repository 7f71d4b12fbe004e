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
