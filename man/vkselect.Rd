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
         progress = getOption("velkora.progress", interactive()))
\method{print}{vkselect}(x, n = 10L, ...)
\method{summary}{vkselect}(object, ...)
\method{plot}{vkselect}(x, ...)
}
\arguments{
  \item{x}{the data, as for \code{\link{vkmix}}; for the methods, the
    result of \code{vkselect}.}
  \item{object}{the result of \code{vkselect}.}
  \item{g}{the numbers of components to try; by default 1 to 9, which the
    shared starts and short runs make affordable (the whole grid of 180
    models on \code{iris} takes about 10 seconds on 8 cores).}
  \item{family, structure}{the families and structures to try (names or
    codes, as for \code{\link{vkmix}}).}
  \item{criterion}{the criterion ranking the models (smaller is better).}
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
  \item{n}{the number of rows to print.}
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

  A model that fails, or that
  the data are too small for (too few observations or distinct rows), keeps
  its row with status \code{"failed"} and the reason; it never stops the
  rest of the grid.  A degenerate model (see \code{\link{vkmix}}: a
  component collapsed onto a few points, so that its matrix is singular
  relative to the data's scale) keeps its row with status
  \code{"degenerate"} and the reason, is ranked after every sound model
  whatever its criterion, and is never returned as \code{best}.  A
  constant column is an input error.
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
    and \code{reason} (why a model failed or is degenerate);}
  \item{best}{the best sound model, a \code{"vkmix"} object (\code{NULL},
    with a warning, when no model gave a sound fit);}
  \item{criterion}{the criterion;}
  \item{models}{all fitted models in the order of the table (\code{NULL}
    for failed ones).}
}
\seealso{\code{\link{vkmix}}}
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
