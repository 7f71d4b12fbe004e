\name{vkcluster}
\alias{vkcluster}
\title{A Socket Cluster for Sharded Fits}
\description{
  Makes a socket cluster with \code{\link[parallel]{makePSOCKcluster}}
  whose sockets send small messages at once on both ends, whose workers
  find the velkora package in the library it was loaded from here, and
  whose workers' native calls use \code{threads} threads.  Use it for
  \code{\link{vkshards}} and for \code{\link{vkselect}},
  \code{\link{vkboot}} and \code{\link{vkda}} with \code{cl}.
}
\usage{
vkcluster(workers = 2L, threads = 1L, ..., rscript_args = character())
}
\arguments{
  \item{workers}{the number of workers on this machine, or a character
    vector of host names, one per worker (as for
    \code{makePSOCKcluster}: hosts are reached with \command{ssh} by
    default, see its \code{rshcmd}, \code{user} and \code{homogeneous}
    options).}
  \item{threads}{threads of each worker's native calls (the workers'
    option \code{velkora.threads}; \code{vkshards} takes it as its
    default).}
  \item{\dots}{further options of \code{makePSOCKcluster}, such as
    \code{master}, \code{port}, \code{user} or \code{outfile}.}
  \item{rscript_args}{further arguments of the workers' \command{Rscript}.}
}
\details{
  A sharded fit exchanges a few kilobytes with every worker in each EM
  iteration.  On R's default sockets such small messages can wait for the
  other end's delayed acknowledgement, so that one exchange costs two or
  three network round trips; a cluster made here opens its sockets with
  R's \code{"no-delay"} socket option (\code{options(socketOptions =)})
  on the caller's end and on every worker's, so that an exchange costs
  one.  The option of a connection is fixed when it is opened, which is
  why the cluster has to be made this way; \code{vkshards} says once
  when the cluster it is given was not.

  Stop the cluster with \code{parallel::stopCluster} when done.
}
\value{
  A cluster of class \code{"SOCKcluster"}, as \code{makePSOCKcluster}
  returns.
}
\seealso{\code{\link{vkshards}}, \code{\link[parallel]{makePSOCKcluster}}}
\examples{
\donttest{
cl <- vkcluster(2)
sh <- vkshards(cl, expr = quote(as.matrix(faithful)[if (shard == 1) 1:136 else 137:272, ]))
set.seed(1)
fit <- vkmix(sh, 2)
fit
parallel::stopCluster(cl)
}
}
\keyword{cluster}
