\name{vkboot}
\alias{vkboot}
\alias{print.vkboot}
\alias{summary.vkboot}
\alias{print.summary.vkboot}
\alias{vcov.vkboot}
\alias{confint.vkboot}
\alias{as.data.frame.vkboot}
\title{Bootstrap Standard Errors and Intervals for a Fitted Mixture}
\description{
  Refits a mixture to resampled or simulated data, starting from its own
  estimates, and summarises the replicates: standard errors, percentile
  intervals and the covariance matrix of the estimates.
}
\usage{
vkboot(object, B = 100, type = c("nonparametric", "parametric"),
       data = NULL, itmax = 1000, tol = 1e-6,
       cores = getOption("mc.cores", 2L), cl = NULL,
       progress = interactive())
\method{summary}{vkboot}(object, level = 0.95, ...)
\method{print}{vkboot}(x, ...)
\method{print}{summary.vkboot}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{vcov}{vkboot}(object, ...)
\method{confint}{vkboot}(object, parm, level = 0.95, ...)
\method{as.data.frame}{vkboot}(x, row.names = NULL, optional = FALSE,
              level = 0.95, ...)
}
\arguments{
  \item{object}{for \code{vkboot}, a mixture fitted by \code{\link{vkmix}}
    (or a model of a \code{\link{vkselect}} selection); for the methods,
    the result of \code{vkboot}.}
  \item{x}{the result of \code{vkboot} or of its \code{summary}.}
  \item{B}{the number of bootstrap replicates (at least 2).}
  \item{type}{\code{"nonparametric"}: each replicate resamples the
    observations with replacement; \code{"parametric"}: each replicate
    draws a data set of the same size from the fitted model
    (\code{\link{simulate.vkmix}}).}
  \item{data}{the data of the fit, needed when the object does not hold
    them (models of a selection other than the best).}
  \item{itmax, tol}{the iteration limit and tolerance of each refit.}
  \item{cores, cl}{forked workers or a cluster, as for
    \code{\link{vkselect}}.}
  \item{progress}{show a text progress bar.}
  \item{level}{the coverage of the percentile intervals.}
  \item{parm}{the parameters (names or positions) whose intervals are
    wanted; all by default.}
  \item{digits}{significant digits to print.}
  \item{row.names, optional}{as for \code{\link{as.data.frame}}.}
  \item{...}{not used.}
}
\details{
  Every replicate is refitted by EM from the estimates of the fit, with the
  fit's family, structure and number of components.  Each replicate has its
  own random seed, drawn from the caller's random number stream, so that
  \code{set.seed} fixes the replicates whatever the number of workers.

  The labels of the components are arbitrary, so each refitted model is
  matched to the fit before it is summarised: its components are permuted
  so that its posterior probabilities overlap most with the membership of
  the fit's components of the observations it was fitted to (their
  posterior probabilities under the fit for resampled observations, the
  component they were drawn from for simulated ones; every permutation is
  tried up to 7 components, a greedy matching is used beyond).

  The parameters summarised are the mixing proportions, the locations, the
  distinct entries of the scale matrices (the upper triangle of each matrix;
  one matrix for the common structures, the diagonal for the diagonal
  structures, one variance per component for spherical matrices), the
  skewness vectors and the degrees of freedom, as the family has them.
  Their names, such as \code{"mu.comp2[waiting]"} or
  \code{"sigma.comp1[eruptions,waiting]"}, are those of \code{estimate}.
  Components dropped by the fit (proportion 0) are left out.

  A refit that fails, or that empties a component, is left out of the
  summaries; \code{vkboot} then warns (class \code{"vk_boot_warning"}) with
  the number of failures, and the printout repeats it.  Degrees of freedom
  are bounded by the fitting routine, so their intervals may end at the
  bound.

  An interrupt (Ctrl-C) or a time limit (\code{setTimeLimit}) stops the
  bootstrap with an error of class \code{"vk_interrupted"}, its workers
  dealt with as in \code{\link{vkselect}}.
}
\value{
  \code{vkboot}: an object of class \code{"vkboot"}, a list with
  \item{estimate}{the estimates of the fit, a named vector;}
  \item{replicates}{a \code{B} x (number of parameters) matrix of refitted
    estimates, \code{NA} rows for failed refits;}
  \item{ok, code, reason}{for each replicate, whether it succeeded, the
    status code of its refit and why it failed;}
  \item{info}{a data frame describing each parameter: \code{parameter},
    \code{component} (\code{NA} for a matrix common to all components) and
    \code{variable};}
  \item{type, B, relabelled}{the kind of bootstrap, the number of
    replicates and how many had their components permuted.}
  \code{summary} and \code{as.data.frame} give a table with the estimate,
  the bootstrap standard error and the percentile interval of each
  parameter; \code{vcov} the covariance matrix of the replicates (singular
  along the proportions, which sum to one); \code{confint} a matrix of
  interval bounds.
}
\seealso{\code{\link{vkmix}}, \code{\link{simulate.vkmix}}}
\examples{
set.seed(1)
fit <- vkmix(faithful, 2, nstart = 2)
b <- vkboot(fit, B = 30, cores = 1)
b
sqrt(diag(vcov(b)))[1:6]
confint(b, c("pro.comp1", "mu.comp1[waiting]"), level = 0.9)

# the parametric bootstrap draws the replicates from the fitted model
bp <- vkboot(fit, B = 30, type = "parametric", cores = 1)
head(as.data.frame(bp))
}
\keyword{models}
\keyword{cluster}
