# Fits run to their maximum: the stopping rule of the R layer's fits, which
# fits are accelerated, and how many starts of a model go on.
#
# Stopping rule.  The R layer's fits (the internal entry points vk_fit_r,
# vk_accel_r and vk_null_r, and the fits over shards) stop by Aitken's
# estimate of the gain left (em.hpp, Rule::aitken): with the last increases
# d1, d2 of the log-likelihood and their ratio a = d2 / d1, a linearly
# converging EM still has d2 a / (1 - a) to gain; the fit is converged once
# that estimate is below tol * |loglik| at two iterations in a row.  The
# relative-change rule of the exported routines (the change over 10
# iterations below tol * |loglik|) stops a log-likelihood that creeps
# slowly towards its maximum far below it; the estimate of the distance
# does not (a ratio of increases near 1 makes it large).  The exported
# routines keep their own rule.

# Plain EM iterations a start runs before a run that has not converged is
# continued by the accelerated driver: fits that converge quickly keep the
# plain EM's path, slow ones are extrapolated.
vk_plain_first <- 100L

# Iterations of plain EM a continued run goes through before the
# extrapolation takes over: none on the fits the extrapolation was tuned
# for (vk_dear) and on one-component fits (which on skewed data climb slowly
# towards their family's edge: ais' Bfat ends 0.18 below the maximum after
# 1000 plain iterations, reaches it in 258 accelerated ones); 500 on smaller
# fits of several components.  Those keep the plain EM's path unless they
# are still climbing after 500 iterations (a t fit whose dof creeps towards
# the bound, faithful's g = 2 in 2376 plain iterations): on a fit creeping
# along a flat ridge the least squares of the extrapolation are ill
# conditioned and amplify the rounding of the data, so fits of rescaled
# data part by up to 1e-2 relative where the plain EM keeps them the
# rescaled fits to 1e-13.
vk_plain_before <- function(x, g, family)
  if (inherits(x, "vkshards") || g == 1L || vk_dear(x, g, family)) 0L else 500L

# How many starts of a model go on to convergence after the short runs,
# besides its contained fits' (vk_nested_candidates' 'must', which always
# go on).  A model that starts from the fits of the models it contains
# ('nested') needs few more: the best keep - 1 of its own starts (at least
# one), as does a skew family, whose own starts come from the symmetric
# fits.  Otherwise every start goes on when the problem is small
# (vk_small), the best 'keep' when it is not.
vk_keep_plan <- function(x, g, family, keep, nested) {
  if (!nested && vk_small(x, g, family)) return(Inf)
  if ((nested || vk_fam(family)$skew) && is.finite(keep)) max(1L, keep - 1L) else keep
}

# Iterations a run goes on for between two looks at whether it is beaten.
vk_look_every <- 100L

# How far below the best converged fit a run's estimated limit must be for
# it to be clearly beaten: 1 + 1e-4 |loglik| (1.1 units on faithful, 9 on
# 10000 rows of 5 variables).
vk_beaten_margin <- function(top) 1 + 1e-4 * abs(top)

# Gain left after the last of three log-likelihoods, estimated as the native
# rule does (em.hpp, aitken_left): Inf when the increases do not shrink.
vk_aitken_left <- function(l) {
  d1 <- l[2L] - l[1L]; d2 <- l[3L] - l[2L]
  if (!is.finite(d1) || !is.finite(d2)) return(Inf)
  if (d2 <= 0 || d1 <= 0) return(abs(d2))
  if (d2 >= d1) return(Inf)
  d2 * d2 / (d1 - d2)
}

# vk_converge, looking every 'vk_look_every' iterations at the run
# (vk_look) against the best fit already converged at 'beat' (-Inf: none):
# a beaten run is returned with beaten = TRUE, not continued; a creeping
# run (a family with a climb, vk_creep_watched) at or above beat is stopped
# with 'creep' set: the start chosen as the fit is handed over to the climb
# (edge.R, vk_creep_finish), the others cost no more iterations.  Below
# beat a creeping run goes on as the EM (the two compare at their ends, not
# at a creeping run's stop), still judged beaten at each look.
vk_continue <- function(pb, run, fast, beat = -Inf) {
  after <- vk_plain_before(pb$x, pb$g, pb$family)
  watch <- vk_creep_watched(pb)
  if (!is.finite(beat) && !watch) return(vk_converge(pb, run, fast, after = after))
  part <- pb
  handover <- watch
  saving <- vk_creep_saving_of(pb)
  repeat {
    part$itmax <- min(pb$itmax, length(run$trace) + vk_look_every)
    run <- vk_converge(part, run, fast, after = after)
    if (run$code != 1L || length(run$trace) >= pb$itmax) return(run)
    v <- vk_look(run$trace, pb$tol, pb$itmax, beat, watch, handover, saving)
    if (v == "beaten") {
      run$beaten <- TRUE
      return(run)
    }
    if (v == "below") handover <- FALSE
    if (v == "creep") {
      # the problem and the acceleration go with the run, for the climb or
      # the rest of the EM once the run is chosen (edge.R, vk_creep_finish)
      run$creep <- list(pb = pb, fast = fast)
      return(run)
    }
  }
}

# What a look at a continued run with log-likelihoods l decides, against
# the best converged fit at 'beat' (-Inf: none): "beaten" when its
# log-likelihood plus the estimated gain left (vk_aitken_left) is below
# beat less the margin, or when it creeps (vk_creeping, looked at when
# 'watch') and its projected limit (vk_creep_left) stays below beat; else
# "creep" for a creeping run at or above beat that may be handed over
# ('handover'), "below" for a creeping run below beat, "go" otherwise.
# 'saving': as vk_creeping's.
vk_look <- function(l, tol, itmax, beat = -Inf, watch = TRUE, handover = watch,
                    saving = vk_creep_saving) {
  n <- length(l)
  margin <- vk_beaten_margin(beat)
  if (l[n] + vk_aitken_left(l[n - 2:0]) < beat - margin) return("beaten")
  if (!watch || !vk_creeping(l, tol, itmax, saving)) return("go")
  left <- vk_creep_left(l, tol, itmax)
  if (l[n] + left[["pace"]] < beat - margin || l[n] + left[["rate"]] < beat) return("beaten")
  if (l[n] < beat) return("below")
  if (handover) "creep" else "go"
}

# Two bounds on the gain still to come of a creeping run (vk_creeping):
# 'rate', 'vk_creep_safety' times the geometric estimate d a / (1 - a) of
# vk_creep_rate (Inf where the increases do not shrink); 'pace', tol
# |loglik| (more than a creeping run's increase) for each iteration left
# below itmax.  On the default grids of faithful, iris, banknote and two
# count columns, 23 of 27 creeping runs below the best fit then gained 0.3
# to 1.5 times the geometric estimate; four left their ridge and gained 7
# to 28 times it, one of them ending above the best (iris, skew-t,
# diagonal, g = 3: 0.056 below, estimate 0.023, gain 0.64), which the
# factor 3 keeps.
vk_creep_safety <- 3
vk_creep_left <- function(l, tol, itmax) {
  n <- length(l); r <- vk_creep_rate(l)
  c(rate = if (!is.null(r) && r$a < 1) vk_creep_safety * r$d * r$a / (1 - r$a) else Inf,
    pace = (itmax - n) * tol * abs(l[n]))
}

# The runs looked at for creep: t, skew-normal and skew-t models on a
# matrix (the climb needs the rows).
vk_creep_watched <- function(pb)
  !inherits(pb$x, "vkshards") && (vk_fam(pb$family)$dof || vk_fam(pb$family)$skew)

# Whether the log-likelihoods l of a run creep: over the last two windows
# of 'vk_creep_window' iterations the increases shrink at a rate a per
# iteration ((d2 / d1)^(1 / w)) so close to 1 that the stopping rule would
# not hold within 'vk_creep_horizon' more iterations (nor before itmax),
# while each increase is already below tol |loglik| (a run still climbing
# steadily far from its maximum is left to the EM):
# the EM creeps along a ridge (a skew component on its way to the edge of
# its family, a dof drifting towards the bound or along a flat profile),
# and each of its iterations gains little.  Looked at from iteration
# 'vk_creep_from' on, so that fits converging at the EM's usual rate never
# are, and while 'saving' iterations are left.
vk_creep_window <- 50L
# Iterations a run must have left for the hand-over: the climb costs as
# much as a few hundred EM iterations, and its end (a quasi-Newton
# method's, on a flat ridge) depends on the data's rounding more than the
# EM's path does.
vk_creep_saving <- 500L
vk_creep_horizon <- 200L
vk_creep_from <- 200L
vk_creeping <- function(l, tol, itmax, saving = vk_creep_saving) {
  n <- length(l); w <- vk_creep_window
  if (n < max(vk_creep_from, 2L * w + 1L)) return(FALSE)
  r <- vk_creep_rate(l)
  if (is.null(r)) return(FALSE)
  # the iterations until the gain still to come, d a / (1 - a), is below
  # tol |loglik|
  lim <- tol * abs(l[n])
  if (!(r$d < lim)) return(FALSE)
  k <- if (r$a >= 1) Inf else log(lim * (1 - r$a) / r$d) / log(r$a)
  k > min(vk_creep_horizon, itmax - n) && itmax - n >= saving
}

# The iterations a creeping run of problem pb must have left for the
# hand-over: none on a dear problem (n g times the cost of the family's
# iteration at least vk_creep_dear) with a limit of at least
# vk_climb_itmax, where a run the EM carries to the limit is climbed all
# the same (edge.R, vk_creep_finish), so that its iterations left buy
# nothing (vkmix of the selection bench's 1e4 x 5 rows, skew-t, common,
# g = 4: creeping from iteration 645 at 0.004 a step, it ran on to 1000
# before its climb; climbed from 645 it ends at the same log-likelihood to
# 7 digits, in 646 iterations).  Cheaper problems keep the rest of the
# EM: there the climbs from the two points end on different points of a
# ridge, about as often lower as higher (with the hand-over on them, 33
# rows of the default grids of faithful, iris, banknote and two count
# columns moved: 4 up by 0.6 to 5.3, one down by 3.8, the rest within
# 0.13), and the iterations cost little.
vk_creep_dear <- 2e5
vk_creep_saving_of <- function(pb) {
  if (inherits(pb$x, "vkshards") || pb$itmax < vk_climb_itmax) return(vk_creep_saving)
  dear <- nrow(pb$x) * pb$g * vk_fam(pb$family)$cost[["iteration"]] >= vk_creep_dear
  if (dear) 0L else vk_creep_saving
}

# The pace of a run over its last two windows of 'vk_creep_window'
# iterations (increases d1, then d2): the rate a = min(d2 / d1, 1)^(1 / w)
# per iteration and the next increase d = d2 / w * a; NULL unless both
# windows rose.
vk_creep_rate <- function(l) {
  n <- length(l); w <- vk_creep_window
  if (n < 2L * w + 1L) return(NULL)
  d1 <- l[n - w] - l[n - 2L * w]; d2 <- l[n] - l[n - w]
  if (!is.finite(d1) || !is.finite(d2) || !(d1 > 0) || !(d2 > 0)) return(NULL)
  a <- min(d2 / d1, 1)^(1 / w)
  list(a = a, d = d2 / w * a)
}

# Whether a model runs starts from partitions of its own: all do but a
# model with the fits of two contained models (skew-t), whose t and skew-normal fits (and the
# residual skewness of its t fits) start it: on faithful's default grid no
# partition start ever gave a skew-t model its best fit once they did.
vk_own_partitions <- function(family, nested) !(nested && length(vk_contained(family)) > 1L)

# Plain EM iterations between two extrapolations of a continued run
# (vk_converge).
vk_plain_stretch <- 50L
