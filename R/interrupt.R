# Stopping a run of tasks part-way (an interrupt or a time limit): the
# condition the caller sees, the forked workers stopped and reaped, a
# cluster's nodes brought back to a state where the next call works.

# The error of class "vk_interrupted" for a run described by 'what'.
vk_interrupted_condition <- function(what = "the run") {
  structure(class = c("vk_interrupted", "error", "condition"),
            list(message = sprintf("%s was stopped by an interrupt or a time limit", what),
                 call = NULL))
}

# TRUE for R's own time-limit errors (setTimeLimit), in English or in the
# session's language.
vk_is_time_limit <- function(e) {
  if (!inherits(e, "error") || inherits(e, "vk_interrupted")) return(FALSE)
  msgs <- c("reached elapsed time limit", "reached CPU time limit",
            "reached session elapsed time limit", "reached session CPU time limit")
  conditionMessage(e) %in% c(msgs, vapply(msgs, gettext, "", domain = "R"))
}

# Stops with vk_interrupted when 'e' is one or a time limit, for the error
# handlers that turn an error into a failed task or start.  (A handler
# "vk_interrupted = function(e) stop(e)" before "error =" in the same
# tryCatch does not do it: the error handler catches what it raises.)
vk_stop_if_interrupted <- function(e, what = "the run") {
  if (inherits(e, "vk_interrupted")) stop(e)
  if (vk_is_time_limit(e)) stop(vk_interrupted_condition(what))
  invisible(e)
}

# Evaluates 'expr'; an interrupt or a time limit striking in it ends it
# with vk_interrupted (the cleanups of the frames inside still run, as the
# condition unwinds them).
vk_interruptible <- function(expr, what = "the run") {
  withCallingHandlers(expr,
    interrupt = function(e) stop(vk_interrupted_condition(what)),
    error = function(e) vk_stop_if_interrupted(e, what))
}

# ---- the state of one run of tasks -------------------------------------------

# What a run of tasks has started, for vk_tasks_cleanup: the pids of the
# children it forked (vk_tasks_forked records each; 'before', the children
# parallel already had, tells the run's own from the caller's), and, for a
# cluster, each node's pid and host (learnt when the nodes are settled),
# the node's exchange in progress ("", "send" or "receive"), whether it
# owes the answer to a task and when that task was sent.
vk_tasks_state <- function(cl = NULL) {
  s <- new.env(parent = emptyenv())
  s$forked <- integer()
  s$before <- vk_fork_known()
  s$cl <- cl
  m <- length(cl)
  s$pid <- rep(NA_integer_, m)
  s$local <- rep(FALSE, m)
  s$io <- rep("", m)
  s$owed <- rep(FALSE, m)
  s$sent <- rep(-Inf, m)
  s
}

# Run at the exit of a run of tasks, however it ends: any forked worker
# still running is stopped and reaped; the cluster's nodes are brought back
# (vk_cluster_abandon) so that the next call on the cluster works.  Raises
# nothing of its own; an interrupt or a time limit striking while it works
# is held until it is done and then raised as vk_interrupted (R consumes a
# time limit once it has struck, so swallowing it would let the caller's
# computation run on past its limit).
vk_tasks_cleanup <- function(state) {
  struck <- FALSE
  quiet <- function(expr)
    tryCatch(expr,
             error = function(e) {
               if (inherits(e, "vk_interrupted") || vk_is_time_limit(e)) struck <<- TRUE
               NULL
             },
             interrupt = function(e) { struck <<- TRUE; NULL })
  # (a child forked just before a time limit struck may not be recorded
  # yet: parallel knows it all the same)
  quiet(vk_fork_stop(union(state$forked, setdiff(vk_fork_known(), state$before))))
  if (length(state$cl)) quiet(vk_cluster_abandon(state))
  if (struck) stop(vk_interrupted_condition())
  invisible()
}

# ---- forked workers ----------------------------------------------------------

# Records a child the run has forked.
vk_tasks_forked <- function(state, job) {
  state$forked <- c(state$forked, as.integer(job$pid))
  invisible(job)
}

# The pids of the children parallel's mcparallel has forked and not yet
# collected (integer() where it keeps no such list).
vk_fork_known <- function() {
  ch <- tryCatch(utils::getFromNamespace("children", "parallel")(),
                 error = function(e) if (vk_is_time_limit(e)) stop(e) else list())
  as.integer(unlist(lapply(ch, function(c) c$pid)))
}

# Those of the children 'pids' that still exist, zombies included (signal 0
# tests for the process without sending anything).
vk_fork_children <- function(pids)
  pids[vapply(pids, function(p) isTRUE(tools::pskill(p, 0L)), NA)]

# Stops the forked children 'pids' (SIGTERM, then SIGKILL for any still
# there after a second) and reads their pipes to the end, so that parallel
# forgets them and they are reaped: no process is left, not even a zombie.
vk_fork_stop <- function(pids, grace = 1) {
  if (!length(pids)) return(invisible())
  tools::pskill(pids, tools::SIGTERM)
  t0 <- proc.time()[["elapsed"]]
  killed <- FALSE
  repeat {
    left <- vk_fork_children(pids)
    if (!length(left)) break
    suppressWarnings(parallel::mccollect(left, wait = FALSE, timeout = 0.1))
    el <- proc.time()[["elapsed"]] - t0
    if (!killed && el > grace) {
      tools::pskill(left, tools::SIGKILL)
      killed <- TRUE
    }
    if (el > grace + 5) break
  }
  invisible()
}

# ---- cluster nodes -------------------------------------------------------------

# What is known of each cluster node, by its connection (the connection's
# identity kept to tell a later connection of the same number apart): its
# pid and whether it runs on this machine (learnt when it is first
# settled), 'dirty' while an abandoned call may have left answers on it
# (it is then settled before its next use), and 'why' it cannot be used
# again, when a message to or from it was cut short for good.
vk_nodes <- new.env(parent = emptyenv())
vk_con_key <- function(node) as.character(as.integer(node$con))
vk_node_info <- function(node) {
  b <- get0(vk_con_key(node), envir = vk_nodes, inherits = FALSE)
  if (!is.null(b) && identical(b$id, attr(node$con, "conn_id"))) b
}
vk_node_note <- function(node, ...) {
  b <- vk_node_info(node)
  if (is.null(b)) b <- list(id = attr(node$con, "conn_id"), pid = NA_integer_, local = FALSE,
                            dirty = TRUE, why = NULL)
  b[names(list(...))] <- list(...)
  assign(vk_con_key(node), b, envir = vk_nodes)
}
vk_is_broken <- function(node) !is.null(vk_node_info(node)$why)
vk_mark_broken <- function(node, why) vk_node_note(node, why = why)

vk_cluster_node_name <- function(cl, k) {
  h <- cl[[k]]$host
  sprintf("worker %d of the cluster%s", k, if (is.null(h)) "" else sprintf(" (on %s)", h))
}

vk_cluster_error <- function(msg, worker) {
  structure(class = c("vk_cluster_error", "vk_error", "error", "condition"),
            list(message = msg, call = NULL, worker = as.integer(worker)))
}

vk_cluster_unusable <- function(cl, k, why)
  vk_cluster_error(sprintf("%s cannot be used again: %s; stop the cluster (parallel::stopCluster) and make a new one",
                           vk_cluster_node_name(cl, k), why), k)

# A token no answer of a task contains, made without the caller's random
# number stream (which the runs must not move).
vk_tokens <- new.env(parent = emptyenv())
vk_token <- function() {
  vk_tokens$n <- if (is.null(vk_tokens$n)) 1 else vk_tokens$n + 1
  sprintf("velkora-settle-%d-%.0f-%.0f", Sys.getpid(), 1e6 * as.numeric(Sys.time()), vk_tokens$n)
}

# What a node runs to settle: its answer carries the token sent, its pid and
# host.  After an interrupt sent to it, a short sleep takes any interrupt
# still pending there before the answer (so it cannot strike later, in the
# middle of the next message it reads).
vk_sync_function <- function() {
  f <- function(token, pause) {
    if (pause > 0) tryCatch(Sys.sleep(pause), interrupt = function(e) NULL)
    list(vk_sync = token, pid = Sys.getpid(), host = Sys.info()[["nodename"]])
  }
  environment(f) <- baseenv()
  f
}

# Waits up to 'timeout' seconds for node k to have an answer ready, in short
# steps so that an interrupt or a time limit can strike between them (no
# byte of the answer is read while waiting).
vk_node_wait <- function(cl, k, timeout) {
  t0 <- proc.time()[["elapsed"]]
  repeat {
    left <- timeout - (proc.time()[["elapsed"]] - t0)
    ready <- vk_select(list(cl[[k]]$con), max(0, min(0.1, left)))
    if (isTRUE(ready)) return(TRUE)
    if (left <= 0) return(FALSE)
  }
}

# A time limit that ran out while waiting strikes here, before a message
# is begun, rather than at the first bytes of it: R checks the limits at
# the start of every wait on a socket, even a wait of no time.
vk_checkpoint <- function(node) invisible(vk_select(list(node$con), 0))

# socketSelect, a connection that cannot be waited on (closed) counting as
# ready (its read then says what is wrong); a time limit is not caught.
vk_select <- function(cons, timeout)
  tryCatch(socketSelect(cons, timeout = timeout),
           error = function(e) if (vk_is_time_limit(e)) stop(e) else rep(TRUE, length(cons)))

# Reads one message of node k (an answer is ready), recording the read in
# progress: a read cut short by an interrupt or a time limit leaves the node
# marked in the middle of a message.  The message, or an error condition.
vk_node_read <- function(state, k) {
  vk_checkpoint(state$cl[[k]])
  state$io[k] <- "receive"
  r <- tryCatch(vk_node_get(state$cl[[k]]),
                error = function(e) if (vk_is_time_limit(e)) stop(e) else e)
  state$io[k] <- ""
  r
}

vk_node_send <- function(state, k, fun, args) {
  vk_checkpoint(state$cl[[k]])
  state$io[k] <- "send"
  ok <- tryCatch({
    vk_node_post(state$cl[[k]], fun, args)
  }, error = function(e) if (vk_is_time_limit(e)) stop(e) else conditionMessage(e))
  state$io[k] <- ""
  ok
}

# Settles node k: sends it a token and reads, discarding them, the answers
# an abandoned call left, up to the token's; within 'timeout' seconds.
# TRUE, or the reason it failed ("busy" when the node did not answer in time).
vk_node_settle <- function(state, k, timeout, pause = 0) {
  cl <- state$cl
  if (vk_is_broken(cl[[k]])) return(vk_node_info(cl[[k]])$why)
  vk_node_note(cl[[k]], dirty = TRUE)
  token <- vk_token()
  ok <- vk_node_send(state, k, vk_sync_function(), list(token, pause))
  if (!isTRUE(ok)) return(sprintf("it cannot be reached (%s)", ok))
  # a message that stops coming part-way (a node cut off in the middle of
  # one) ends the read after 'timeout' seconds rather than never
  con <- cl[[k]]$con
  old <- socketTimeout(con, max(1, timeout))
  on.exit(socketTimeout(con, old))
  t0 <- proc.time()[["elapsed"]]
  repeat {
    left <- timeout - (proc.time()[["elapsed"]] - t0)
    if (!vk_node_wait(cl, k, left)) return("busy")
    m <- vk_node_read(state, k)
    if (inherits(m, "error")) {
      why <- sprintf("its connection cannot be read (%s)", conditionMessage(m))
      vk_mark_broken(cl[[k]], why)
      return(why)
    }
    v <- m$value
    if (is.list(v) && identical(v$vk_sync, token)) {
      state$pid[k] <- as.integer(v$pid)
      state$local[k] <- identical(v$host, Sys.info()[["nodename"]])
      state$owed[k] <- FALSE
      vk_node_note(cl[[k]], pid = state$pid[k], local = state$local[k], dirty = FALSE)
      # nothing is owed any more on this connection (shards.R counts its own)
      assign(vk_node_key(cl[[k]]), 0L, envir = vk_owed)
      return(TRUE)
    }
  }
}

# Settles every node of the cluster before a run: what an abandoned call
# left is read and dropped; a node that cannot be used is a vk_cluster_error
# naming it.  A node still busy with the work of an abandoned call is waited
# for, at most getOption("velkora.settle_timeout", 60) seconds.
vk_cluster_settle <- function(state) {
  timeout <- getOption("velkora.settle_timeout", 60)
  cl <- state$cl
  for (k in seq_along(cl)) {
    b <- vk_node_info(cl[[k]])
    # (answers the shards' exchanges still owe, shards.R, make it dirty too)
    if (!is.null(b) && !b$dirty && is.null(b$why) && vk_owed_get(cl[[k]]) == 0L) {
      state$pid[k] <- b$pid
      state$local[k] <- b$local
      next
    }
    r <- vk_node_settle(state, k, timeout)
    if (identical(r, "busy"))
      stop(vk_cluster_error(sprintf("%s is still busy, after %g seconds, with the work of an interrupted call; wait for it to finish and call again, or make a new cluster",
                                    vk_cluster_node_name(cl, k), timeout), k))
    if (!isTRUE(r)) stop(vk_cluster_unusable(cl, k, r))
  }
  invisible()
}

# After an abandoned run, within about 'timeout' seconds: a node owing an
# answer that has not begun to send it is interrupted when it runs on this
# machine (its work stops at once), then settled.  A node left in the
# middle of a message is brought back to the start of one: a message to it
# cut short is dropped by interrupting the node (on this machine only);
# the rest of a message from it is read and dropped.  A node that cannot
# be brought back is marked so, and the next call names it.
vk_cluster_abandon <- function(state, timeout = 3) {
  cl <- state$cl
  t0 <- proc.time()[["elapsed"]]
  left <- function() max(0.5, timeout - (proc.time()[["elapsed"]] - t0))
  cut <- which(nzchar(state$io))
  owed <- setdiff(which(state$owed), cut)
  interrupt <- function(k) {
    if (state$local[k] && !is.na(state$pid[k])) {
      tools::pskill(state$pid[k], tools::SIGINT)
      TRUE
    } else FALSE
  }
  pause <- numeric(length(cl))
  # a node is interrupted only a second after its task was sent, so that it
  # has read the whole message by then (an interrupt in the middle of one
  # would leave it reading the rest as the next); one that answers by then
  # is not interrupted
  for (k in owed) {
    wait <- state$sent[k] + 1 - proc.time()[["elapsed"]]
    if (!isTRUE(vk_node_wait(cl, k, max(0, wait))) && interrupt(k)) pause[k] <- 0.05
  }
  for (k in cut) {
    sending <- state$io[k] == "send"
    state$io[k] <- ""
    ok <- if (sending) {
      # the node has the first part of a message and waits for the rest:
      # once it has read what was sent, an interrupt makes it drop the
      # message and wait for the next
      Sys.sleep(0.2)
      interrupt(k) && { Sys.sleep(0.1); isTRUE(vk_node_settle(state, k, left(), 0.05)) }
    } else vk_node_resync(state, k, left())
    if (!ok)
      vk_mark_broken(cl[[k]], sprintf("an interrupted call stopped in the middle of a message %s it",
                                      if (sending) "to" else "from"))
  }
  # an interrupted node is sent nothing before it has answered (or for a
  # second): an interrupt still pending when it reads could strike in the
  # middle of the message
  for (k in which(pause > 0)) {
    if (vk_node_wait(cl, k, min(1, left())) && inherits(vk_node_read(state, k), "error"))
      vk_mark_broken(cl[[k]], "its connection cannot be read after an interrupted call")
  }
  for (k in owed) vk_node_settle(state, k, left(), pause[k])
  invisible()
}

# Brings back node k after a read cut short in the middle of its message:
# sends a token, then reads raw bytes (whatever is there, never waiting for
# more than has come) until the token has gone by and the node is quiet.
# TRUE on success.
vk_node_resync <- function(state, k, timeout) {
  con <- state$cl[[k]]$con
  token <- vk_token()
  if (!isTRUE(vk_node_send(state, k, vk_sync_function(), list(token, 0)))) return(FALSE)
  old <- socketTimeout(con, 0.2)
  on.exit(socketTimeout(con, old))
  pat <- charToRaw(token)
  keep <- raw(0)
  found <- FALSE
  t0 <- proc.time()[["elapsed"]]
  while (proc.time()[["elapsed"]] - t0 < timeout) {
    if (!isTRUE(vk_select(list(con), 0.3))) {
      if (found) {
        state$owed[k] <- FALSE
        vk_node_note(state$cl[[k]], dirty = FALSE)
        assign(vk_node_key(state$cl[[k]]), 0L, envir = vk_owed)
        return(TRUE)
      }
      next
    }
    b <- tryCatch(readBin(con, "raw", 1048576L), error = function(e) NULL,
                  warning = function(w) NULL)
    if (!length(b)) return(FALSE)  # closed
    if (!found) {
      buf <- c(keep, b)
      found <- length(grepRaw(pat, buf, fixed = TRUE)) > 0L
      keep <- buf[max(1L, length(buf) - length(pat) + 2L):length(buf)]
    }
  }
  FALSE
}

# Runs fun(x[[i]]) for every i over the cluster of 'state', as
# parallel::parLapply does (the elements split into one run of neighbours
# per node, one message each way: a message costs tens of milliseconds on
# a socket), the results in order.  The nodes are settled first, and the
# exchanges are recorded for vk_cluster_abandon.  A node that fails or is
# lost is a vk_cluster_error naming it.
vk_cluster_lapply <- function(state, x, fun) {
  cl <- state$cl
  vk_cluster_settle(state)
  parts <- Filter(length, parallel::splitIndices(length(x), length(cl)))
  # an interrupt sent by vk_cluster_abandon ends the node's run of tasks
  # with an answer, which tells that it has been taken
  each <- function(tasks, f)
    tryCatch(lapply(tasks, f), interrupt = function(e) structure("interrupted", class = "try-error"))
  environment(each) <- baseenv()
  for (k in seq_along(parts)) {
    ok <- vk_node_send(state, k, each, list(x[parts[[k]]], fun))
    if (!isTRUE(ok))
      stop(vk_cluster_error(sprintf("%s cannot be reached (%s)", vk_cluster_node_name(cl, k), ok), k))
    state$owed[k] <- TRUE
    state$sent[k] <- proc.time()[["elapsed"]]
    vk_node_note(cl[[k]], dirty = TRUE)
  }
  out <- vector("list", length(x))
  left <- seq_along(parts)
  while (length(left)) {
    ready <- vk_select(lapply(cl[left], `[[`, "con"), 0.1)
    for (k in left[ready]) {
      m <- vk_node_read(state, k)
      if (inherits(m, "error"))
        stop(vk_cluster_error(sprintf("%s is lost (%s)", vk_cluster_node_name(cl, k),
                                      conditionMessage(m)), k))
      state$owed[k] <- FALSE
      vk_node_note(cl[[k]], dirty = FALSE)
      v <- m$value
      if (inherits(v, "try-error"))
        stop(vk_cluster_error(sprintf("%s failed: %s", vk_cluster_node_name(cl, k),
                                      trimws(as.character(v))), k))
      out[parts[[k]]] <- v
      left <- setdiff(left, k)
    }
  }
  out
}
