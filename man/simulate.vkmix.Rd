\name{simulate.vkmix}
\alias{simulate.vkmix}
\alias{simulate.vkparams}
\title{Simulate Data from a Fitted Mixture or from Given Parameters}
\description{
  Draws observations, with the component each came from, from a mixture
  fitted by \code{\link{vkmix}} or given by \code{\link{vkparams}}.
}
\usage{
\method{simulate}{vkmix}(object, nsim = 1, seed = NULL, n = object$n, ...)
\method{simulate}{vkparams}(object, nsim = 1, seed = NULL, n, ...)
}
\arguments{
  \item{object}{a fitted mixture (class \code{"vkmix"}) or mixture
    parameters (class \code{"vkparams"}).}
  \item{nsim}{the number of data sets to draw.}
  \item{seed}{\code{NULL}, or a whole number passed to \code{set.seed}
    for this call only: the random number stream of the session is put back
    afterwards, as in \code{\link[stats]{simulate}}.}
  \item{n}{the number of observations of each data set; by default, for a
    fit, the number it was fitted to.}
  \item{...}{not used.}
}
\details{
  The component of each observation is drawn with the mixing proportions;
  the observation is then drawn from that component through the
  representation of its family, with \eqn{e \sim N(0, \Sigma)}{e ~ N(0, Sigma)},
  \eqn{w \sim N(0, 1)}{w ~ N(0, 1)} and
  \eqn{u \sim \Gamma(\nu/2, \nu/2)}{u ~ Gamma(nu/2, rate nu/2)} independent:
  \tabular{ll}{
    normal \tab \eqn{x = \mu + e}{x = mu + e} \cr
    t \tab \eqn{x = \mu + e / \sqrt{u}}{x = mu + e / sqrt(u)} \cr
    skew-normal \tab \eqn{x = \mu + \delta |w| + e}{x = mu + delta |w| + e} \cr
    skew-t \tab \eqn{x = \mu + (\delta |w| + e) / \sqrt{u}}{x = mu + (delta |w| + e) / sqrt(u)}
  }
  These are the densities that \code{\link{dvkmix}} evaluates and the fits
  maximise: with \eqn{\Omega = \Sigma + \delta\delta'}{Omega = Sigma + delta delta'},
  the skew-normal density is \eqn{2 \phi_p(x; \mu, \Omega)\, \Phi(a)}{2 phi(x; mu, Omega) Phi(a)}
  and the skew-t density \eqn{2 t_p(x; \mu, \Omega, \nu)\, T(A; \nu + p)}{2 t(x; mu, Omega, nu) T(A; nu + p)}.
  The parameters used are those reported by the fit (components with
  proportion 0 are never drawn).
}
\value{
  A data frame of \code{nsim * n} rows: the model's variables, then
  \code{component} (the component each row was drawn from) and \code{sim}
  (the data set, 1 to \code{nsim}), the data sets one after the other.
  Its attribute \code{"seed"} is the state of the random number generator
  before the draws (or \code{seed}, with the generator kinds), as for
  \code{\link[stats]{simulate}}.
}
\seealso{\code{\link{vkmix}}, \code{\link{vkparams}}, \code{\link{vkboot}}}
\examples{
set.seed(1)
fit <- vkmix(faithful, 2, family = "skew-normal", nstart = 2)
sim <- simulate(fit, seed = 11)
head(sim)
table(sim$component)

# fit the simulated data and compare with the fit it came from
refit <- vkmix(sim[, c("eruptions", "waiting")], 2, family = "skew-normal",
               start = sim$component)
rbind(fitted = fit$pro, refitted = refit$pro)

# draws from given parameters
par <- vkparams("t", pro = c(0.3, 0.7), mu = matrix(c(0, 5), 1),
                sigma = c(1, 2), dof = c(3, 10))
x <- simulate(par, n = 500, seed = 2)
hist(x$V1, breaks = 40)
}
\keyword{datagen}
