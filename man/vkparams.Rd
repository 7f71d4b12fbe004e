\name{vkparams}
\alias{vkparams}
\alias{print.vkparams}
\title{Parameters of a Mixture}
\description{
  Checks and collects the parameters of a mixture of a given family, for
  \code{\link{dvkmix}} and \code{\link{vklogdens}}.
}
\usage{
vkparams(family = "normal", pro, mu, sigma, dof = NULL, delta = NULL)
\method{print}{vkparams}(x, ...)
}
\arguments{
  \item{family}{the family, as for \code{\link{vkmix}}.}
  \item{pro}{the g mixing proportions, non-negative and summing to 1.}
  \item{mu}{the locations, a p x g matrix (a vector for g = 1 or p = 1).}
  \item{sigma}{the scale matrices, a p x p x g array (a p x p matrix for
    g = 1, or a list of g matrices), each symmetric positive definite.}
  \item{dof}{the degrees of freedom (t and skew-t; default 4).}
  \item{delta}{the skewness vectors, p x g (skew families).}
  \item{x}{parameters from \code{vkparams}.}
  \item{...}{not used.}
}
\value{An object of class \code{"vkparams"}.}
\examples{
vkparams("t", pro = 1, mu = c(0, 0), sigma = diag(2), dof = 5)
}
\keyword{distribution}
