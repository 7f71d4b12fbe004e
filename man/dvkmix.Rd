\name{dvkmix}
\alias{dvkmix}
\alias{vklogdens}
\title{Mixture Densities and Component Log-Densities}
\description{
  The density of a fitted or given mixture at given points, and the
  log-density of every component at every point.
}
\usage{
dvkmix(x, model, log = FALSE, na.action = na.fail)
vklogdens(x, model, na.action = na.fail)
}
\arguments{
  \item{x}{the points: a vector (one point when the model has several
    variables, else one value per point), a matrix, a data frame, one
    point per row, or a data set held by the workers of a cluster
    (\code{\link{vkshards}}; the densities come back in shard order).  When both the model and \code{x} carry variable names
    (a fit to named data, or parameters whose \code{mu} has row names),
    the columns are matched by name, as in \code{\link{predict.vkmix}};
    unnamed points are taken by position.}
  \item{model}{a fitted model (\code{\link{vkmix}}) or parameters
    (\code{\link{vkparams}}, or a list with \code{family}, \code{pro},
    \code{mu}, \code{sigma}, \code{dof}, \code{delta}).}
  \item{log}{return the log-density.}
  \item{na.action}{what points holding NA or NaN give: \code{na.fail}
    (the default) an error naming the first; \code{na.pass} and
    \code{na.exclude} NA there; \code{na.omit} leaves them out.}
}
\value{
  \code{dvkmix}: a vector, the mixture density
  \eqn{\sum_k \pi_k f_k(x)} (or its logarithm) at each point.
  \code{vklogdens}: an n x g matrix of component log-densities
  \eqn{\log f_k(x_i)}; a component dropped during a fit (proportion 0)
  gives \code{-Inf}.
}
\details{
  The densities are exact for any positive definite scale matrix, however
  small or unequal its variances: each component is evaluated on
  coordinates divided by its own standard deviations and the log-Jacobian
  is added back, so the variance floor of the native factorisation acts
  only on a matrix that cannot be used as it is (not positive definite).
  The t and skew-t densities are exact for any degrees of freedom, tending
  to the normal and skew-normal ones.  \code{predict} uses the same
  densities.
}
\seealso{\code{\link{vkparams}}, \code{\link{vkmix}}}
\examples{
par <- vkparams("skew-normal", pro = c(0.4, 0.6),
                mu = cbind(c(0, 0), c(3, 3)),
                sigma = array(diag(2), c(2, 2, 2)),
                delta = cbind(c(1, 0), c(0, -1)))
pts <- rbind(c(0, 0), c(3, 2))
vklogdens(pts, par)
dvkmix(pts, par)

fit <- vkmix(faithful, 2, nstart = 2)
dvkmix(c(2, 50), fit)
}
\keyword{distribution}
