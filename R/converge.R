# Fits run to their maximum: the stopping rule of the R layer's fits, which
# fits are accelerated, and how many starts of a model go on.
#
# Stopping rule.  The R layer's fits (the internal entry points
# vk_tarvofit1_r, vk_tarvofit2_r and vk_tarvofdr_r) stop by Aitken's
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

# Whether the continued runs of a model are accelerated (vk_anderson): for
# every family and size when the caller allows it.
vk_fast <- function(x, g, family, accelerate) accelerate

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
vk_plain_before <- function(x, g, family) if (g == 1L || vk_dear(x, g, family)) 0L else 500L

# How many starts of a model go on to convergence after the short runs.  A
# model that starts from the fits of the models it contains ('nested') needs
# few more: its contained fits always go on (vk_nested_candidates' 'must'),
# and of its own starts the best 'keep' (one fewer for a skew family, whose
# own starts come from the symmetric fits).  Otherwise every start goes on
# when the problem is small (vk_small).
vk_keep_plan <- function(x, g, family, keep, nested) {
  skew <- family %in% c("skew-normal", "skew-t")
  if (!nested && vk_small(x, g, family)) return(.Machine$integer.max)
  if (skew && keep < .Machine$integer.max) max(1L, keep - 1L) else keep
}
