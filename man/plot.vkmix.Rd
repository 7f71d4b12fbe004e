\name{plot.vkmix}
\alias{plot.vkmix}
\title{Plots of a Fitted Mixture}
\description{
  The data coloured by component with the fitted densities, the
  classification uncertainty of each observation, and the log-likelihood
  trace, for any number of variables.
}
\usage{
\method{plot}{vkmix}(x, what = c("classification", "uncertainty", "loglik"),
     data = NULL, ngrid = 100L, vars = NULL, ...)
}
\arguments{
  \item{x}{a fitted model (class \code{"vkmix"}).}
  \item{what}{which plots, one after the other; by default
    \code{"classification"} and \code{"loglik"}.}
  \item{data}{data to plot instead of the data of the fit, classified by
    the model.}
  \item{ngrid}{grid points per axis for the density contours (at most 60
    on the panels of a scatter-plot matrix).}
  \item{vars}{the variables to plot (names or positions); all by default.}
  \item{...}{further arguments passed to the plotting functions (for one
    or two variables).}
}
\details{
  \code{"classification"}:
  \itemize{
    \item one variable: the histogram of the data, the fitted mixture
      density (solid) and each component's share of it,
      \eqn{\pi_k f_k}{pro[k] f_k} (dashed), with the observations marked
      below in the colour of their component;
    \item two variables: the observations coloured by component, contours
      of the mixture density and the component means (crosses);
    \item more variables: a scatter-plot matrix whose panels show, for
      every pair of variables, the observations and each component's
      regions of highest density holding 50\% (solid) and 95\% (dashed) of
      its mass in that plane, and on the diagonal the one-variable plot of
      each variable.  The margins of a component are components of the
      same family (its location, scale matrix and skewness vector restricted
      to the variables, the same degrees of freedom), so the contours are
      exact for every family.
  }
  \code{"uncertainty"}: the classification uncertainty of each observation,
  1 minus its largest posterior probability (at most 1 - 1/g): for one
  variable as bars over the data with the uncertainty of the model along
  the axis; for two or more variables the observations drawn larger the
  more uncertain their component.

  \code{"loglik"}: the log-likelihood at each EM iteration.

  The scatter-plot matrices use the whole device and put the graphical
  parameters back afterwards.
}
\value{\code{x}, invisibly.}
\seealso{\code{\link{vkmix}}, \code{\link{vkmix-methods}} (\code{summary}
  reports the uncertainty), \code{\link{plot.vkselect}}}
\examples{
set.seed(2)
fit1 <- vkmix(faithful$waiting, 2, family = "skew-normal", nstart = 2,
              itmax = 2000)
plot(fit1, "classification")
plot(fit1, "uncertainty")

fit2 <- vkmix(faithful, 2, nstart = 2)
plot(fit2, "uncertainty")

fit4 <- vkmix(iris[, 1:4], 3, nstart = 2)
plot(fit4, "classification")
plot(fit4, "uncertainty", vars = c("Petal.Length", "Petal.Width"))
}
\keyword{hplot}
