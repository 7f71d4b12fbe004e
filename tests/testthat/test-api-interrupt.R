# Stopping a selection, a bootstrap or a cross-validation part-way, by a time
# limit or by an interrupt (SIGINT) sent to the R process running it, on
# forked workers, on a socket cluster and in the calling process alone: the
# condition is vk_interrupted, the same workers (the same cluster) serve a
# second call, and no process is left behind (not even a zombie).  Each case runs in its own R process
# (Rscript), which an interrupt can then be sent to.

# What the child R process runs: args are the case's function, worker kind,
# way of stopping, the file it reports to and the library to load from.
interrupt_child <- '
args <- commandArgs(TRUE)
fun <- args[1]; kind <- args[2]; how <- args[3]; out <- args[4]
.libPaths(c(args[5], .libPaths()))
suppressPackageStartupMessages(library(velkora))
options(velkora.threads = 1L)
me <- Sys.getpid()
# this process\'s children, from /proc: pid and state ("Z" for a zombie)
children <- function() {
  st <- unlist(lapply(list.files("/proc", pattern = "^[0-9]+$", full.names = TRUE), function(d)
    tryCatch(suppressWarnings(readLines(file.path(d, "stat"), warn = FALSE)),
             error = function(e) character())))
  f <- strsplit(sub("^[0-9]+ \\\\(.*\\\\) ", "", st), " ")
  pid <- as.integer(sub(" .*", "", st))
  ppid <- as.integer(vapply(f, `[`, "", 2L))
  state <- vapply(f, `[`, "", 1L)
  paste(pid, state)[ppid %in% me]
}
cl <- if (kind == "cluster") parallel::makePSOCKcluster(2L)
cores <- if (kind == "none") 1L else 2L
workers <- if (!is.null(cl)) unlist(parallel::clusterCall(cl, Sys.getpid))
set.seed(3)
small <- vkmix(faithful, 2, family = "normal", nstart = 1)
long <- switch(fun,
  vkselect = function() vkselect(faithful, g = 1:6, cores = cores, cl = cl, progress = FALSE),
  vkboot = {
    fit <- vkmix(faithful, 2, family = "skew-t", nstart = 2)
    function() vkboot(fit, B = 400, cores = cores, cl = cl, progress = FALSE)
  },
  vkda = function() vkda(iris[, 1:4], iris$Species, g = 1:3, cv = 50, cores = cores, cl = cl))
short <- switch(fun,
  vkselect = function() vkselect(faithful, g = 1:2, family = "normal", structure = "common",
                                 cores = cores, cl = cl, progress = FALSE),
  vkboot = function() vkboot(small, B = 4, cores = cores, cl = cl, progress = FALSE),
  vkda = function() vkda(iris[, 1:4], iris$Species, g = 1, structure = "common", cv = 2,
                         cores = cores, cl = cl))
before <- children()
writeLines(as.character(me), paste0(out, ".started"))
t0 <- proc.time()[["elapsed"]]
r <- tryCatch({
  if (how == "timelimit") setTimeLimit(elapsed = 1.5, transient = TRUE)
  long()
  NULL
}, error = function(e) e, interrupt = function(e) e)
setTimeLimit()
took <- proc.time()[["elapsed"]] - t0
# the children left after a moment (a child that has sent its result may
# take a few milliseconds to exit and be reaped)
settled <- function() {
  for (i in 1:20) if (!length(kids <- children())) break else Sys.sleep(0.1)
  kids
}
after <- settled()
second <- tryCatch(class(short())[1L], error = function(e) paste("error:", conditionMessage(e)))
again <- settled()
alive <- if (length(workers)) vapply(workers, function(p) isTRUE(tools::pskill(p, 0L)), NA)
same <- if (!is.null(cl))
  tryCatch(identical(unlist(parallel::clusterCall(cl, Sys.getpid)), workers), error = function(e) FALSE)
saveRDS(list(class = if (is.null(r)) "none" else class(r), message = if (!is.null(r)) conditionMessage(r),
             took = took, before = before, after = after, second = second, again = again,
             alive = alive, same = same), out)
if (!is.null(cl)) try(parallel::stopCluster(cl), silent = TRUE)
'

test_that("a stopped selection, bootstrap or cross-validation ends with vk_interrupted and leaves its workers usable", {
  skip_on_os("windows")
  lib <- dirname(system.file(package = "velkora"))
  script <- tempfile(fileext = ".R")
  writeLines(interrupt_child, script)
  # (kind "none": the tasks run in the calling process, one after another)
  cases <- expand.grid(fun = c("vkselect", "vkboot", "vkda"), kind = c("forked", "cluster", "none"),
                       how = c("timelimit", "sigint"), stringsAsFactors = FALSE)
  cases$name <- paste(cases$fun, cases$kind, cases$how, sep = "/")
  cases$out <- vapply(seq_len(nrow(cases)), function(i) tempfile(fileext = ".rds"), "")
  rscript <- file.path(R.home("bin"), "Rscript")
  # a few cases at a time, each child stopped 1.5 s into its long call
  for (batch in split(seq_len(nrow(cases)), ceiling(seq_len(nrow(cases)) / 6))) {
    for (i in batch)
      system2(rscript, c(script, cases$fun[i], cases$kind[i], cases$how[i], cases$out[i], lib),
              wait = FALSE, stdout = FALSE, stderr = paste0(cases$out[i], ".log"))
    signalled <- rep(FALSE, nrow(cases))
    t0 <- proc.time()[["elapsed"]]
    while (!all(file.exists(cases$out[batch])) && proc.time()[["elapsed"]] - t0 < 120) {
      for (i in batch) {
        started <- paste0(cases$out[i], ".started")
        if (cases$how[i] == "sigint" && !signalled[i] && file.exists(started) &&
            difftime(Sys.time(), file.mtime(started), units = "secs") > 1.5) {
          tools::pskill(as.integer(readLines(started)), tools::SIGINT)
          signalled[i] <- TRUE
        }
      }
      Sys.sleep(0.05)
    }
  }
  expected <- c(vkselect = "vkselect", vkboot = "vkboot", vkda = "vkda")
  for (i in seq_len(nrow(cases))) {
    name <- cases$name[i]
    if (!file.exists(cases$out[i])) {
      log <- paste0(cases$out[i], ".log")
      fail(paste(name, "did not report:", if (file.exists(log)) paste(readLines(log), collapse = "\n")))
      next
    }
    r <- readRDS(cases$out[i])
    expect_true("vk_interrupted" %in% r$class, info = paste(name, paste(r$class, collapse = " "), r$message))
    # stopped at about 1.5 s; the workers' cleanup takes at most a few seconds
    # (15 s: room for a machine loaded by six such runs at once; a run that
    # was not stopped would go on for minutes)
    expect_lt(r$took, 15, label = paste(name, "seconds to stop"))
    expect_identical(r$before, character(), info = paste(name, "children before"))
    expect_identical(r$after, character(), info = paste(name, "children left:", paste(r$after, collapse = ", ")))
    expect_identical(r$second, expected[[cases$fun[i]]], info = paste(name, "second call"))
    expect_identical(r$again, character(), info = paste(name, "children after the second call"))
    if (cases$kind[i] == "cluster") {
      expect_true(all(r$alive), info = paste(name, "cluster workers alive"))
      expect_true(r$same, info = paste(name, "the same cluster workers answer"))
    }
  }
})

test_that("a cluster worker that cannot be brought back is named in a vk_cluster_error", {
  skip_on_os("windows")
  cl <- parallel::makePSOCKcluster(2L)
  on.exit(try(parallel::stopCluster(cl), silent = TRUE), add = TRUE)
  pids <- unlist(parallel::clusterCall(cl, Sys.getpid))
  # the second worker gone: the selection stops before any model, naming it
  tools::pskill(pids[2L], tools::SIGKILL)
  Sys.sleep(0.3)
  err <- tryCatch(vkselect(faithful, g = 1:2, family = "normal", structure = "common", cl = cl,
                           progress = FALSE), error = function(e) e)
  expect_s3_class(err, "vk_cluster_error")
  expect_identical(err$worker, 2L)
  expect_match(conditionMessage(err), "worker 2 of the cluster")
})

test_that("a run's cleanup stops the children it forked, recorded or not, and leaves the caller's", {
  skip_on_os("windows")
  cleanup <- getFromNamespace("vk_tasks_cleanup", "velkora")
  state_of <- getFromNamespace("vk_tasks_state", "velkora")
  forked <- getFromNamespace("vk_tasks_forked", "velkora")
  alive <- function(pid) isTRUE(tools::pskill(pid, 0L))
  mine <- parallel::mcparallel(Sys.sleep(30), silent = TRUE)
  on.exit({
    tools::pskill(mine$pid, tools::SIGKILL)
    suppressWarnings(parallel::mccollect(mine, wait = FALSE, timeout = 1))
  }, add = TRUE)
  s <- state_of()
  recorded <- forked(s, parallel::mcparallel(Sys.sleep(30), silent = TRUE))
  # forked, and a time limit strikes before the run records it
  unrecorded <- parallel::mcparallel(Sys.sleep(30), silent = TRUE)
  cleanup(s)
  cases <- list(recorded = list(pid = recorded$pid, alive = FALSE),
                unrecorded = list(pid = unrecorded$pid, alive = FALSE),
                "the caller's own" = list(pid = mine$pid, alive = TRUE))
  for (nm in names(cases))
    expect_identical(alive(cases[[nm]]$pid), cases[[nm]]$alive, info = nm)
})
