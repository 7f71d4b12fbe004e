\name{vknull}
\alias{vknull}
\alias{print.vknull}
\alias{logLik.vknull}
\alias{nobs.vknull}
\alias{coef.vknull}
\alias{fitted.vknull}
\alias{plot.vknull}
\title{Two-Group Normal Fit with a Fixed Null Component}
\description{
  Fits a normal mixture whose first component, the null, keeps a known
  location and scale matrix; its proportion and the other components
  (unrestricted scale matrices) are estimated.  Gives each observation's
  posterior probability of not belonging to the null.
}
\usage{
vknull(x, mu0, sigma0, g = 2, nstart = 5, itmax = 1000, tol = 1e-6)
\method{print}{vknull}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{logLik}{vknull}(object, ...)
\method{nobs}{vknull}(object, ...)
\method{coef}{vknull}(object, ...)
\method{fitted}{vknull}(object, ...)
\method{plot}{vknull}(x, ...)
}
\arguments{
  \item{x}{the data, as for \code{\link{vkmix}}; for the methods, a fit.}
  \item{mu0}{the null location, p numbers.}
  \item{sigma0}{the null scale matrix, p x p, symmetric positive definite.}
  \item{g}{the number of components, the null included (at least 2).}
  \item{nstart}{the number of starts; each seeds the non-null components
    with the observations far from the null (Mahalanobis distance beyond
    a different chi-square quantile).}
  \item{itmax, tol}{as for \code{\link{vkmix}}.}
  \item{object}{a fit from \code{vknull}.}
  \item{digits}{significant digits to print.}
  \item{...}{further arguments, passed to \code{hist} by \code{plot}.}
}
\value{
  An object of class \code{"vknull"}, a list with \code{pro}, \code{mu},
  \code{sigma} (component 1 is the null, held at \code{mu0} and
  \code{sigma0}), \code{tau} (posterior probabilities), \code{nonnull}
  (1 minus the posterior probability of the null, also given by
  \code{fitted}), \code{clust}, \code{loglik}, \code{lktrace}, \code{df},
  \code{aic}, \code{bic}, \code{status}, \code{code} and
  \code{iterations}.  The fit is made in standard deviation units and
  mapped back (it does not depend on the units of the data); a constant
  column is an input error.  A start whose non-null component collapses
  (see \code{\link{vkmix}}) loses to any sound start; when all do, the
  status is \code{"degenerate"}, \code{degenerate} holds the component
  and reason, and a warning of class \code{"vk_degenerate_warning"} is
  given.
}
\examples{
set.seed(5)
z <- rbind(matrix(rnorm(360), ncol = 2),
           matrix(rnorm(40, mean = 3), ncol = 2))
fit <- vknull(z, mu0 = c(0, 0), sigma0 = diag(2))
fit
summary(fitted(fit)[181:200])
}
\keyword{models}
