\name{vkmix-methods}
\alias{vkmix-methods}
\alias{print.vkmix}
\alias{summary.vkmix}
\alias{print.summary.vkmix}
\alias{coef.vkmix}
\alias{logLik.vkmix}
\alias{nobs.vkmix}
\alias{fitted.vkmix}
\alias{predict.vkmix}
\title{Methods for Fitted Mixture Models}
\description{
  Printing, summaries, parameters, log-likelihood, posterior probabilities
  and prediction for new observations of a model fitted by
  \code{\link{vkmix}}; its plots are described in \code{\link{plot.vkmix}}.
}
\usage{
\method{print}{vkmix}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{summary}{vkmix}(object, ...)
\method{print}{summary.vkmix}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{coef}{vkmix}(object, ...)
\method{logLik}{vkmix}(object, ...)
\method{nobs}{vkmix}(object, ...)
\method{fitted}{vkmix}(object, type = c("posterior", "partition"), ...)
\method{predict}{vkmix}(object, newdata, na.action = na.fail, ...)
}
\arguments{
  \item{x, object}{a fitted model (class \code{"vkmix"}).}
  \item{digits}{significant digits to print.}
  \item{type}{\code{"posterior"} for the n x g posterior probabilities,
    \code{"partition"} for the component of each observation.}
  \item{newdata}{new observations with the model's variables: a matrix, a
    data set held by the workers of a cluster (\code{\link{vkshards}}; the
    posteriors stay there unless \code{collect = TRUE} is given), a data frame, or a vector (one observation when the model has several
    variables).  When the model was fitted to data with column names and
    \code{newdata} has names too (column names, or the names of a vector),
    the model's variables are taken by name, as \code{predict.lm} does
    (other columns, such as a factor of known classes, are left aside): a
    variable of the model that \code{newdata} lacks, or holds twice, is an
    error of class \code{"vk_input_error"} naming it.  Data without names
    are taken by position.  When missing, the fit's own partition and
    posterior probabilities (padded with NA at the rows the fit left out
    when it was made with \code{na.action = na.exclude}, as \code{fitted}
    gives them).  A model of a selection other than its best keeps only
    its parameters: its posteriors are computed, when asked for, from them
    and the data the selection holds.}
  \item{na.action}{what rows of \code{newdata} holding NA or NaN give:
    \code{na.fail} (the default) an error naming the first; \code{na.pass}
    and \code{na.exclude} NA at those rows; \code{na.omit} leaves them
    out.}
  \item{...}{not used.}
}
\value{
  \code{summary} gives an object printed as a report of the fit, which
  holds the classification \code{uncertainty} of each observation (1 minus
  its largest posterior probability) and prints its distribution; it
  flags a component whose scale matrix is nearly singular (its smallest
  eigenvalue relative to the pooled scale matrix, the proportion-weighted
  mean of the components' matrices, below 1e-10, in
  \code{relative_eigen}), which marks a probably degenerate fit, and names
  the skew components near the edge of their family (in \code{edge}: the
  component, the variable, and the share of its spread along the skewness
  direction that its scale matrix keeps; see \code{\link{vkmix}});
  \code{coef} a list of \code{pro}, \code{mu}, \code{sigma} and, where the
  family has them, \code{dof} and \code{delta}; \code{logLik} an object of
  class \code{"logLik"} with attributes \code{df} (free parameters) and
  \code{nobs}, so that \code{AIC} and \code{BIC} apply; \code{predict} a
  list with \code{clust} (the component of largest posterior probability)
  and \code{tau} (the posterior probabilities).
}
\seealso{\code{\link{vkmix}}, \code{\link{plot.vkmix}},
  \code{\link{simulate.vkmix}}, \code{\link{vkboot}},
  \code{\link{as.data.frame.vkmix}}}
\examples{
set.seed(2)
fit <- vkmix(faithful, 2, nstart = 2)
print(fit)
logLik(fit)
AIC(fit)
head(fitted(fit))
predict(fit, data.frame(eruptions = c(2, 4.5), waiting = c(50, 80)))
summary(fit)
}
\keyword{methods}
