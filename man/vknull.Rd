\name{vknull}
\alias{vknull}
\alias{print.vknull}
\alias{summary.vknull}
\alias{print.summary.vknull}
\alias{fitted.vknull}
\alias{predict.vknull}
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
\method{summary}{vknull}(object, ...)
\method{print}{summary.vknull}(x, ...)
\method{fitted}{vknull}(object, type = c("nonnull", "posterior", "partition"), ...)
\method{predict}{vknull}(object, newdata, ...)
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
  \item{type}{\code{"nonnull"} for each observation's posterior probability
    of not belonging to the null, or as for \code{\link{fitted.vkmix}}.}
  \item{newdata}{new observations, as for \code{\link{predict.vkmix}}.}
  \item{...}{further arguments, passed to \code{hist} by \code{plot}.}
}
\details{
  The fit is a normal mixture with unrestricted scale matrices whose first
  component is held, so it has the methods of a \code{\link{vkmix}} fit
  (\code{coef}, \code{logLik}, \code{AIC}, \code{BIC}, \code{summary},
  \code{predict}, \code{dvkmix}); its free parameters are the g - 1 free
  proportions and the locations and scale matrices of the g - 1 other
  components.  \code{predict} adds \code{nonnull}, each new observation's
  posterior probability of not belonging to the null.
}
\value{
  An object of class \code{c("vknull", "vkmix")}, a list with the
  elements of a \code{\link{vkmix}} fit (family \code{"normal"},
  structure \code{"unrestricted"}; component 1, named \code{"null"}, is
  held at \code{mu0} and \code{sigma0}), and \code{mu0}, \code{sigma0},
  \code{nonnull} (1 minus the posterior probability of the null, also
  given by \code{fitted}), \code{nstarts} and \code{nbest} (how many starts
  reached the best log-likelihood), and \code{degenerate} for a
  degenerate fit.  The fit is made in standard deviation units and mapped
  back (it does not depend on the units of the data); a constant column is
  an input error.  A start whose non-null component collapses (see
  \code{\link{vkmix}}) loses to any sound start; when all do, the status is
  \code{"degenerate"}, \code{degenerate} holds the component and reason,
  and a warning of class \code{"vk_degenerate_warning"} is given.
}
\examples{
set.seed(5)
z <- rbind(matrix(rnorm(360), ncol = 2),
           matrix(rnorm(40, mean = 3), ncol = 2))
fit <- vknull(z, mu0 = c(0, 0), sigma0 = diag(2))
fit
summary(fitted(fit)[181:200])
summary(fit)
predict(fit, rbind(c(0, 0), c(3, 3)))$nonnull
}
\keyword{models}
