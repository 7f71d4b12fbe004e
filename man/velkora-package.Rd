\name{velkora-package}
\alias{velkora-package}
\alias{velkora}
\docType{package}
\title{Finite Mixtures of Normal, t, Skew-Normal and Skew-t Distributions}
\description{
  Velkora fits finite mixtures of multivariate normal, t, skew-normal and
  skew-t distributions by the EM algorithm, with five structures for the
  scale matrices.  The main functions are
  \itemize{
    \item \code{\link{vkmix}}: fit one model from k-means, hierarchical,
      random or user partitions, or from user parameters;
    \item \code{\link{vkselect}}: fit a grid of models (numbers of
      components, families, structures) in parallel and rank them by BIC,
      AIC or ICL;
    \item \code{\link{vkclassify}} and \code{\link{vkconfusion}}: fit the
      components to labelled data and classify new observations;
    \item \code{\link{dvkmix}} and \code{\link{vklogdens}}: mixture
      densities and component log-densities;
    \item \code{\link{vknull}}: the two-group fit with a fixed null
      component;
    \item \code{\link{simulate.vkmix}}: data drawn from a fit or from
      given parameters;
    \item \code{\link{vkboot}}: bootstrap standard errors, percentile
      intervals and \code{vcov} of a fit;
    \item \code{\link{vkda}}: discriminant analysis with a mixture per
      class, with cross-validated error.
  }
  Fitted models are S3 objects with \code{print}, \code{summary},
  \code{coef}, \code{logLik}, \code{fitted}, \code{predict},
  \code{as.data.frame} and \code{plot} methods (see
  \code{\link{vkmix-methods}} and \code{\link{plot.vkmix}}).

  Failures of the numerical routines become R conditions: an error of class
  \code{"vk_fit_error"} naming the failing step (and the component where it
  can be told), a warning of class \code{"vk_itmax_warning"} when the
  iteration limit was reached.  Bad input stops with an error of class
  \code{"vk_input_error"} before any numerical routine runs.
}
\examples{
fit <- vkmix(faithful, g = 2, nstart = 2)
fit
}
\keyword{package}
\keyword{cluster}
