\name{vkselect}
\alias{vkselect}
\alias{print.vkselect}
\alias{summary.vkselect}
\alias{plot.vkselect}
\title{Model Selection over Components, Families and Structures}
\description{
  Fits every combination of numbers of components, families and scale
  structures, in parallel, and ranks the models by an information
  criterion.
}
\usage{
vkselect(x, g = 1:9, family = c("normal", "t", "skew-normal", "skew-t"),
         structure = c("common", "common-diagonal", "unrestricted",
                       "diagonal", "spherical"),
         criterion = c("BIC", "AIC", "ICL"), start = "mixed", nstart = 10,
         itmax = 1000, tol = 1e-6, niter = 10, keep = 2, accelerate = TRUE,
         cores = getOption("mc.cores", 2L), cl = NULL,
         progress = getOption("velkora.progress", interactive()),
         threads = NULL, posteriors = 1, na.action = na.fail)
\method{print}{vkselect}(x, n = 10L, width = getOption("width"), ...)
\method{summary}{vkselect}(object, ...)
\method{plot}{vkselect}(x, ylim = NULL, ...)
}
\arguments{
  \item{x}{the data, as for \code{\link{vkmix}}; for the methods, the
    result of \code{vkselect}.}
  \item{object}{the result of \code{vkselect}.}
  \item{g}{the numbers of components to try: whole numbers at least 1,
    each small enough that its arrays can exist (as for
    \code{\link{vkmix}}); a model the data are too small for keeps a failed
    row.  By default 1 to 9, as users of mixture packages expect; the whole
    grid of 180 models takes about 2 minutes on \code{iris} with 4 cores of
    a busy machine (small data run every start to convergence, see
    \code{\link{vkmix}}), and a progress bar tells the time left.}
  \item{family, structure}{the families and structures to try (names or
    codes, as for \code{\link{vkmix}}).}
  \item{criterion}{the criterion ranking the models (smaller is better):
    \code{"BIC"}, \code{"AIC"} or \code{"ICL"}, in any case.}
  \item{start, nstart, itmax, tol, niter, keep, accelerate}{as for
    \code{\link{vkmix}}; \code{start} is one of \code{"mixed"},
    \code{"kmeans"}, \code{"hclust"}, \code{"random"}.}
  \item{cores}{the number of forked worker processes on this machine
    (\code{parallel::mcparallel}; on Windows the grid runs in this
    process).}
  \item{cl}{a cluster made with \code{parallel::makeCluster}, which may span
    machines (the package must be installed on each); when given it is used
    instead of forked workers.}
  \item{progress}{show a text progress bar with the time left, once the
    selection has run for 2 seconds; on by default in interactive sessions,
    and set for a session with \code{options(velkora.progress = FALSE)}.}
  \item{threads}{the threads of each fit, as for \code{\link{vkmix}}; with
    several workers each starts on at most the machine's cores divided by
    the number of workers, so that workers and their threads never
    outnumber the cores.  With forked workers a running model takes its
    share of the cores the others leave, up to \code{threads}, and gives
    them back as new models start, so that the last models of the grid do
    not run on alone on a few threads.}
  \item{posteriors}{the models that keep their posterior probabilities and
    partition besides the best: a number (the best ranked that many; 0 and
    1 keep the best's only, \code{Inf} every model's) or names of models as
    in \code{models}.  The others keep their parameters, and
    \code{fitted}, \code{predict}, \code{summary} and
    \code{as.data.frame} compute theirs from those and the data the
    selection holds once (a selection of many models of large data saves
    small).}
  \item{na.action}{as for \code{\link{vkmix}}: the rows with NA or NaN
    are an error (\code{na.fail}) or left out of every fit
    (\code{na.omit}, \code{na.exclude}).}
  \item{n}{the number of rows to print.}
  \item{width}{the width to print to: columns that do not fit are left out
    (the least telling first) and named below the table; the full table is
    \code{$table}.}
  \item{ylim}{the range of the criterion axis, common to every panel of the
    plot; by default the range of all models.}
  \item{...}{further arguments: passed to \code{summary} of the best model,
    or to the plotting functions.}
}
\details{
  Every model is fitted with its own random seed, drawn from the caller's
  random number stream, so that \code{set.seed} makes the selection
  reproducible whatever the number of workers.

  Work is shared across the grid: the starting partitions are made once per
  number of components (one Ward tree cut at every g) and used by every
  family and structure, and a skew model starts from the best fits of the
  symmetric model of the same g and structure (normal for skew-normal, t
  for skew-t) when the grid has it, instead of fitting it again.  The
  dearest work runs first (a symmetric model together with the skew model
  waiting for it), so that the workers finish together.

  Data of at least \code{getOption("velkora.subsample_from", 20000)} rows
  (not sharded) are selected in two rounds: the whole grid first on a
  random subsample of \code{getOption("velkora.subsample_size", 2000)}
  rows, drawn from the caller's stream; then each model on all rows from
  its subsample fit and the fits of the models it contains, without
  partition starts of its own but for the normal models (a model whose
  subsample fit failed, degenerated or collapsed runs its own starts).  The two rounds are
  scheduled together: a model's second round starts once its own
  first-round fit and its contained models' fits are done.  Its start is
  named \code{"subsample fit"} in the fit's \code{start$kind}.  Smaller
  data are fitted in one round.

  A model that fails, or that
  the data are too small for (too few observations or distinct rows), keeps
  its row with status \code{"failed"} and the reason; it never stops the
  rest of the grid.  A degenerate model (see \code{\link{vkmix}}: a
  component collapsed onto a few points, so that its matrix is singular
  relative to the data's scale) keeps its row with status
  \code{"degenerate"} and the reason, is ranked after every sound model
  whatever its criterion, and is never returned as \code{best}.  A
  constant column is an input error.

  \code{plot} draws the criterion against the number of components, one
  panel per family with one line per structure on a common scale, the best
  model circled; the legend of the structures sits in a strip below the
  panels, so it never hides a line.  It uses the whole device and puts the
  graphical parameters back afterwards.

  An interrupt (Ctrl-C) or a time limit (\code{setTimeLimit}) stops the
  selection with an error of class \code{"vk_interrupted"}.  Forked workers
  are stopped and reaped; the workers of a cluster drop the work of the
  stopped selection (one on this machine is interrupted, one elsewhere
  finishes its model first), so that the next call on the cluster works.  A
  worker that cannot be brought back, or that is still busy after
  \code{getOption("velkora.settle_timeout", 60)} seconds, is named in an
  error of class \code{"vk_cluster_error"} at the next call.
}
\value{
  An object of class \code{"vkselect"}, a list with
  \item{table}{a data frame, one row per model ranked by the criterion
    (degenerate models after the sound ones, failed models last):
    \code{rank}, \code{g}, \code{family},
    \code{structure}, \code{loglik}, \code{df} (free parameters),
    \code{AIC}, \code{BIC}, \code{ICL}, \code{status} (\code{"converged"},
    \code{"iteration limit"}, \code{"degenerate"} or \code{"failed"}), \code{code} (the
    numerical status code), \code{iterations}, \code{starts} (the number
    of starts), \code{nbest} (how many reached the best log-likelihood)
    and \code{reason} (why a model failed or is degenerate).  The criteria
    are those of \code{\link{vkmix}}: smaller is better, as for
    \code{stats::AIC} and \code{stats::BIC}.  The BIC therefore has the
    opposite sign of the mclust package's (which is larger-is-better):
    mclust's value is \code{-sel$table$BIC}.  ICL is the BIC plus twice the
    sum over the observations of minus the log posterior probability of the
    component each observation is assigned to;}
  \item{best}{the best sound model, a \code{"vkmix"} object carrying its
    data (so that \code{plot(sel$best)} works; the fits in \code{models} do
    not carry the data), or \code{NULL}, with a warning, when no model gave
    a sound fit;}
  \item{criterion}{the criterion;}
  \item{models}{all fitted models in the order of the table (\code{NULL}
    for failed ones); those \code{posteriors} does not name keep no
    \code{tau} and \code{clust} of their own (see \code{posteriors}).}
  One warning (class \code{"vk_select_warning"}, its \code{counts} the
  numbers) says how many rows stopped at the iteration limit, are
  degenerate, had a component emptied during the fit or failed, and
  \code{print} and \code{summary} say it too.
}
\seealso{\code{\link{vkmix}}, \code{\link{as.data.frame.vkselect}},
  \code{\link{vkda}}}
\examples{
set.seed(3)
sel <- vkselect(faithful, g = 1:2, family = c("normal", "t"),
                structure = c("common", "unrestricted"), nstart = 2,
                cores = 2)
sel
sel$best
plot(sel)
}
\keyword{cluster}
\keyword{models}
