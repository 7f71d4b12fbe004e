\name{vkshards}
\alias{vkshards}
\alias{print.vkshards}
\alias{dim.vkshards}
\title{Data Held by the Workers of a Cluster}
\description{
  A data set whose rows stay on the workers of a socket cluster
  (\code{\link[parallel]{makeCluster}}, over one host or several): each
  worker loads and keeps its own rows (its shard); only the shards' sizes,
  column names and column sums come back.  \code{\link{vkmix}},
  \code{\link{vkselect}}, \code{\link{predict.vkmix}} and
  \code{\link{dvkmix}} accept it in place of a matrix.
}
\usage{
vkshards(cl, files = NULL, expr = NULL, reader = NULL, timeout = 600,
         sample = 10000, threads = NULL)
}
\arguments{
  \item{cl}{a socket cluster, best made with \code{\link{vkcluster}};
    worker \code{i} holds shard \code{i}.  The workers need the velkora
    package installed (in the library it was loaded from here, or in their
    own).  A cluster not made by \code{vkcluster} is used as it is, with a
    message (once per cluster) that its sockets were not opened with the
    \code{"no-delay"} option.}
  \item{files}{one file name per worker, read on that worker (by
    \code{reader}, else \code{readRDS} for \file{.rds}, \code{read.csv}
    for \file{.csv}, \code{read.table(header = TRUE)} otherwise).}
  \item{expr}{instead of \code{files}: a quoted expression evaluated on
    every worker with \code{shard} (its number) and \code{nshards} bound,
    or a \code{function(shard, nshards)}; it gives the worker's rows (a
    numeric matrix or data frame).}
  \item{reader}{a function reading one of \code{files}.}
  \item{timeout}{seconds any worker may take to answer one exchange; a
    worker that takes longer, dies or cannot be reached ends the fit with
    an error of class \code{vk_shard_error} (also \code{vk_fit_error})
    naming it, in element \code{worker}.}
  \item{sample}{rows drawn (from every shard, in proportion to its size,
    with R's random numbers, so \code{set.seed} makes a fit reproducible)
    for the starts of a fit.}
  \item{threads}{threads of each worker's native calls, where the library
    is built with threads; \code{NULL}: those given to
    \code{\link{vkcluster}} when it made \code{cl}, else 1.}
}
\details{
  A fit over shards runs the EM of the family on the workers: each
  iteration sends the parameters to every worker, which runs the E-step on
  its rows and forms the per-component sums of the M-step; the caller adds
  the sums in shard order and completes the M-step.  What travels per
  iteration does not depend on the number of rows (about
  \eqn{8 g (p^2 + 2p + 5)} bytes each way per worker).  The iterations over all rows run as \code{vkmix} runs those of a single
  start on a matrix: the plain EM of the family from it.  The fit equals the
  fit of the concatenated rows from the same start to about 1e-13
  relative.  Starts (\code{start = "kmeans"} and the others) are fitted to
  the sample of rows and the best of them is iterated over all rows;
  \code{start} may also be a list of parameters.  A partition as
  \code{start} is not accepted.

  The posterior probabilities and the partition stay on the workers:
  \code{fitted()} and \code{predict()} without new data gather them;
  \code{predict(fit, newdata = shards)} leaves them there, returning the
  counts per shard and component, unless \code{collect = TRUE}.
  \code{dvkmix(shards, model)} returns the densities of all rows in shard
  order.
}
\value{
  An object of class \code{"vkshards"}: \code{n} (rows per shard),
  \code{p}, \code{colnames}, the cluster \code{cl} and the time limit.
}
\seealso{\code{\link{vkmix}}, \code{\link{vkcluster}}}
\examples{
\donttest{
cl <- vkcluster(2)
sh <- vkshards(cl, expr = quote(as.matrix(faithful)[if (shard == 1) 1:136 else 137:272, ]))
set.seed(1)
fit <- vkmix(sh, 2)
fit
head(fitted(fit))
parallel::stopCluster(cl)
}
}
\keyword{cluster}
