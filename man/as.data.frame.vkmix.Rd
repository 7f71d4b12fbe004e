\name{as.data.frame.vkmix}
\alias{as.data.frame.vkmix}
\alias{as.data.frame.vkselect}
\title{Fits and Selections as Data Frames}
\description{
  The parameters of a fitted mixture, one row per component, and the table
  of a model selection, as data frames for other tools.
}
\usage{
\method{as.data.frame}{vkmix}(x, row.names = NULL, optional = FALSE, ...)
\method{as.data.frame}{vkselect}(x, row.names = NULL, optional = FALSE, ...)
}
\arguments{
  \item{x}{a fit from \code{\link{vkmix}} or a selection from
    \code{\link{vkselect}}.}
  \item{row.names}{row names for the result; none by default.}
  \item{optional}{not used.}
  \item{...}{not used.}
}
\value{
  For a fit: one row per component with \code{component},
  \code{proportion}, \code{size} (the observations classified to it), the
  location of each variable (\code{mu.<variable>}), for the skew families
  the skewness vector (\code{delta.<variable>}) and for the t families the
  degrees of freedom (\code{dof}).  For a selection: its ranked table
  (\code{x$table}).
}
\seealso{\code{\link{vkmix}}, \code{\link{vkselect}}, \code{\link{vkboot}}
  (whose \code{as.data.frame} gives standard errors and intervals)}
\examples{
set.seed(1)
fit <- vkmix(faithful, 2, family = "t", nstart = 2)
as.data.frame(fit)
sel <- vkselect(faithful, g = 1:2, family = "normal",
                structure = c("common", "unrestricted"), nstart = 1, cores = 1)
as.data.frame(sel)
}
\keyword{methods}
