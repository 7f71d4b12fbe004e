# Large selections in two rounds.  On data of at least vk_subsample_from
# rows (20000) the grid is first run whole (every start, the nesting of the
# families) on a random subsample of vk_subsample_size rows (2000); each
# model is then fitted to all rows from its subsample fit and the fits of
# the models it contains on all rows, with no partition starts of its own
# (but for the normal models, which cost little).
# The subsample's fits choose among the starting partitions and bring the
# skewness and degrees of freedom near their values at a fraction of the
# cost, so that on all rows each model continues one start, from near a
# maximum.  The contained fits stay starts on all rows and the best short
# run is the one continued, so no fit ends below a contained one (the EM
# does not fall).  Smaller data are fitted in one round, as before.

# Rows from which a selection runs in two rounds, and the subsample's size
# (options velkora.subsample_from, velkora.subsample_size).
vk_subsample_from <- function() getOption("velkora.subsample_from", 20000)
vk_subsample_size <- function() getOption("velkora.subsample_size", 2000)

# The subsample's rows (sorted) for a selection of n rows, drawn from the
# caller's stream; NULL when it runs in one round.
vk_subsample_rows <- function(n, sharded = FALSE) {
  m <- as.integer(vk_subsample_size())
  if (sharded || n < vk_subsample_from() || m >= n) return(NULL)
  sort(sample.int(n, m))
}

# The arguments of a selection restricted to the rows 'rows' (the first
# round), with no progress bar of its own.
vk_subsample_args <- function(a, rows) {
  x <- a$x[rows, , drop = FALSE]
  attr(x, "vk_unnamed") <- attr(a$x, "vk_unnamed")
  a$x <- x
  a$progress <- FALSE
  a
}

# The start a model of the second round takes from its first-round result
# 'r': the fit's parameters (data units), or NULL when it has no sound fit
# of all its components (failed, degenerate, collapsed or a proportion 0),
# so that the model runs its own starts.
vk_subsample_start <- function(r) {
  f <- r$fit
  if (is.null(f) || !f$status %in% c("converged", "iteration limit") || any(!(f$pro > 0)))
    return(NULL)
  par <- vk_model_params(f)
  if (!all(is.finite(unlist(par)))) return(NULL)
  par
}

# A task of the second round given its first-round result 'r': with a
# usable start it takes it ('sub') and, unless its family contains no other
# (normal: its fits cost little and start every richer model), no
# partitions of its own; otherwise it is left as it was.
vk_subsample_take <- function(task, r) {
  par <- vk_subsample_start(r)
  if (is.null(par)) return(task)
  task$sub <- par
  if (length(vk_contained(task$family))) task$parts <- list()
  task
}

# A first-round start as a candidate start of its model (vk_candidates):
# list() when there is none.  'st$sub' is in the units of the fit's data.
vk_subsample_candidates <- function(st)
  if (is.null(st$sub)) list() else list(list(kind = "subsample fit", par = st$sub))

# The plan of a selection (vk_select_plan) in two rounds when the data are
# large: the tasks of the grid on the subsample, then those of the grid on
# all rows, each waiting for its own model's first-round task ('from') and
# for the tasks of its contained models in its round, all scheduled as one
# run, so that the second round's models start as their first-round fits
# end.  'keep': the tasks whose results are the selection's.
vk_subsample_plan <- function(a) {
  rows <- vk_subsample_rows(nrow(a$x), a$sharded)
  if (is.null(rows)) {
    plan <- vk_select_plan(a)
    plan$keep <- seq_along(plan$tasks)
    return(plan)
  }
  one <- vk_select_plan(vk_subsample_args(a, rows))
  two <- vk_select_plan(a)
  nt <- length(two$tasks)
  for (i in seq_len(nt)) two$tasks[[i]]$from <- i
  dep <- c(one$dep, lapply(seq_len(nt), function(i) c(two$dep[[i]] + nt, i)))
  # (a first-round model costs its share of the rows)
  cost <- c(one$cost * length(rows) / nrow(a$x), two$cost)
  list(grid = two$grid, tasks = c(one$tasks, two$tasks), dep = dep, cost = cost,
       prio = vk_chain_priority(cost, dep), slots = two$slots, keep = nt + seq_len(nt))
}
