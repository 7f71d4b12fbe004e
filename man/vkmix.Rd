\name{vkmix}
\alias{vkmix}
\title{Fit a Finite Mixture Model}
\description{
  Fits a mixture of \code{g} multivariate normal, t, skew-normal or skew-t
  components by the EM algorithm, with one of five structures for the scale
  matrices, from several starting partitions or from given parameters, and
  keeps the fit with the largest log-likelihood.
}
\usage{
vkmix(x, g, family = "normal", structure = "unrestricted",
      start = "mixed", nstart = 10, itmax = 1000, tol = 1e-6, niter = 10,
      keep = 2, accelerate = TRUE, threads = NULL, na.action = na.fail)
}
\arguments{
  \item{x}{the data: a numeric vector (one variable), a numeric matrix, a
    data set held by the workers of a cluster (\code{\link{vkshards}}) or a
    data frame of numeric columns, observations in rows, with at least one
    row and one column.  Infinite values are errors, and NA and NaN values
    too unless \code{na.action} leaves their rows out; so are values whose
    squares overflow double precision (about 1e154 in absolute value) and
    columns whose variance underflows it (a standard deviation below about
    1.5e-152): rescale such data, for example by a power of ten.  The column
    names are the variables' names; new data given to \code{predict} and
    \code{dvkmix} are matched to them by name.}
  \item{g}{the number of components, a whole number at least 1 (taken from
    \code{start} when that is a list of parameters), small enough that the
    arrays of n x g and p x p x g elements can exist (at most 2^31 - 1
    elements each).}
  \item{family}{\code{"normal"}, \code{"t"}, \code{"skew-normal"} or
    \code{"skew-t"}, or the codes 1 to 4.}
  \item{structure}{the scale-matrix structure: \code{"common"} (1, one
    unrestricted matrix shared by all components), \code{"common-diagonal"}
    (2, one shared diagonal matrix), \code{"unrestricted"} (3, one
    unrestricted matrix per component), \code{"diagonal"} (4, a diagonal
    matrix per component) or \code{"spherical"} (5, a multiple of the
    identity per component); names or codes.}
  \item{start}{how to start: \code{"mixed"} (\code{nstart} partitions of
    all kinds: one hierarchical, one random when \code{nstart} is at least
    3, the rest k-means with different seeds), \code{"kmeans"}
    (\code{nstart} k-means partitions; with more than 2000 observations
    k-means clusters every (n/2000)-th row and the others join the nearest
    cluster mean), \code{"hclust"} (Ward's hierarchical clustering, one
    partition; with more than 1000 observations, of a random subsample of
    1000, the others joining the nearest cluster mean), \code{"random"}
    (\code{nstart} random partitions); partitions that differ only in the
    names of their labels run once), a
    partition (a vector of labels 1..\code{g}, one per observation), or a
    list of starting parameters \code{pro}, \code{mu} (p x g), \code{sigma}
    (p x p x g, symmetric positive definite), \code{dof} (t families,
    default 4) and \code{delta} (p x g, skew families).}
  \item{nstart}{the number of starting partitions (\code{"mixed"},
    \code{"kmeans"}, \code{"random"}).}
  \item{itmax}{the iteration limit: the most EM iterations of one start,
    the start-up iterations included.  Memory does not grow with
    \code{itmax}, only with the iterations run.}
  \item{tol}{the relative tolerance of the stopping rule: the fit has
    converged when the log-likelihood changed by less than \code{tol} times
    its size over the last iteration and over the last ten.  The rule is
    first tested at the 20th iteration of a fit, so a fit runs at least 20
    iterations; a run continued after the short runs or after
    extrapolation reads the iterations before it, so it stops where one run
    would (see Details).}
  \item{niter}{the number of start-up EM iterations from a partition (for
    the skew-t family with the degrees of freedom held at 4).}
  \item{keep}{how many starts are continued to convergence after the short
    runs; \code{Inf} runs every start to the end.}
  \item{accelerate}{whether the continued starts are accelerated by damped
    Anderson extrapolation, where the iterations are dear enough to pay for
    it (n g times 1 for the normal family, 1.5 for t, 5 for skew-normal,
    18 for skew-t at least 20000); the fit always ends with plain EM
    iterations and the stopping rule.}
  \item{na.action}{what rows holding NA or NaN do, as in \code{lm}:
    \code{na.fail} (the default) is an error naming the first such value
    in row order; \code{na.omit} fits the other rows; \code{na.exclude}
    fits them too, and \code{fitted} and \code{predict} (without new data)
    then give NA at the rows left out.  The function or its name.  The fit
    records the rows left out in \code{na.action}.}
  \item{threads}{the number of threads the native routines may use.  By
    default the option \code{velkora.threads}, else 2 under
    \command{R CMD check}, else half the logical cores.  The fit does not
    depend on it: every sum over the observations is formed in blocks of a
    fixed size, added in a fixed order, so any number of threads gives the
    same bits.  The setting stays for later \code{.C} calls of the
    package's routines.}
}
\details{
  The starts compete in stages: every start runs a short run (the start-up
  and 5 more iterations), the best third (at least \code{keep}, at most
  \code{keep + 1}) runs on to 3 times that length, and the best
  \code{keep} (for the skew families, which also start from the best
  symmetric fits, \code{keep - 1}, at least 1) run to convergence; on a small problem (n p g, weighted by the cost of
  the family's iteration: 1, 1.5, 5 and 18 for the normal, t, skew-normal
  and skew-t families, at most 1e5) every start runs to convergence.  The
  converged fit with the largest log-likelihood is kept, and the starts
  reaching the same log-likelihood are counted.  Identical starting
  partitions are fitted once.  With \code{keep = Inf} every start runs to
  convergence.  With k-means, random and mixed starts, \code{set.seed}
  makes the fit reproducible.

  The accelerated fits extrapolate from the last (at most 10) points of
  their path and the EM steps from them (Anderson's method, with damping
  that relaxes while the extrapolations succeed, restarted every 10 steps
  and after every failure), and keep the extrapolated point only when its
  log-likelihood is at least that of the point before, else take the plain
  EM step; near the fixed point they hand over to plain EM iterations,
  which end the fit with the stopping rule.  An accelerated fit
  therefore ends at a fixed point of the EM, as a plain fit does.

  Every iteration run is counted in \code{iterations} and recorded in
  \code{lktrace}, the start-up iterations included (for the skew-t family
  computed with the degrees of freedom held at 4).  An extrapolation that
  the accelerated fit rejects is a trial off its path and is not counted.
  A run of more than 5000 iterations is
  continued from where each piece of 5000 ended (the same EM and the same
  stopping rule: the pieces are one run).

  For the skew families the starts are the starting partitions (on a
  problem that is not small, the better half as the symmetric fits from
  them ranked) and the partition of the best symmetric (normal or t) fit of
  the same data, with
  skewness vectors from the sample skewness of the partition (zero for
  mildly skewed data), and each of the two best distinct symmetric fits,
  with skewness vectors from that fit's residual skewness, small but never
  zero: the skew EM cannot move a skewness vector that is exactly zero.
  On a small problem every distinct symmetric fit gives a residual start.
  A skew optimum reached only after a long run from a start that looked
  poor in its short run can be missed by the staged competition; a larger
  \code{keep} (or \code{keep = Inf}) finds it at the price of more
  continued fits.
  Given a partition, the skew fit starts from it and from the symmetric fit
  of it.

  Components whose posterior weight falls below 2 are dropped during the
  fit: their proportion becomes 0.

  For the t and skew-t families each component's degrees of freedom are
  estimated within the bracket from 2.0001 to 200 (a component carrying
  too little weight keeps a fixed value); labelled-data fits of the skew-t
  family (\code{\link{vkclassify}}) search from 2.0001 to 50.

  The fit does not depend on the units of the data: the data are fitted in
  standard deviation units (centred, each column divided by its standard
  deviation; for \code{"spherical"} matrices all columns by one common
  scale, the root mean variance) and the fit is mapped back.  Rescaling
  \code{x} by a factor, or its columns by factors (other structures than
  spherical), gives the same partition, the correspondingly rescaled
  locations, scale matrices and skewness vectors, and the log-likelihood
  shifted by the log-Jacobian (-n times the sum of the logarithms of the
  factors; the criteria with it).

  \strong{Degenerate fits.}  A fit is \emph{degenerate} when a component
  has collapsed: its scale matrix is singular relative to the data's scale
  (a variance below 1e-4 of the data's variance, 1e-6 with one variable,
  where the density routines have to repair the matrix; or a condition
  number above 1e12), or the reported log-likelihood is not that of the
  returned parameters.  Such a fit usually has a component sitting on a few
  identical or collinear observations, and its log-likelihood and criteria
  (often very good) are artefacts.  A start that ends degenerate loses to
  any sound start; when every start ends degenerate, the fit is returned
  with status \code{"degenerate"}, the component and the reason in
  \code{degenerate}, and a warning.

  \strong{Skew components at the edge of their family.}  A skew component
  is judged by what it spreads over, its scale matrix plus the outer
  product of its skewness vector.  A scale matrix nearly singular along
  the skewness direction alone, that sum well conditioned, is a component
  near the edge of the family: nearly half-normal (half-t) along that
  direction, as a population pressed against a boundary often is (flow
  cytometry data, for instance).  It is a proper fit, not a collapse.
  The EM approaches such maxima slowly and the fitting routines' floor on
  the scale matrix's variances stops it short, so a fit whose scale matrix
  keeps less than 1e-3 of a component's spread along its skewness direction
  (a component of at least 3 (p + 1) observations' weight) is finished by
  a quasi-Newton ascent of the log-likelihood itself, without the floor
  (the skewness raised in stages up to where the log-likelihood is within
  rounding of its limit; spherical matrices in more than one dimension
  have no such edge).  An ascent that would make a component collapse is
  not taken.  \code{summary} names the components near the edge and the
  variable along which their scale matrix is nearly singular.  Where the
  floor still holds a fit (a fit over shards, or one the ascent cannot
  finish), its status is \code{"variance floor"} and \code{floor} names
  the component and the variable.
}
\value{
  An object of class \code{"vkmix"}, a list with
  \item{family, structure, g, n, p}{the model and the data size;}
  \item{pro, mu, sigma, dof, delta}{the fitted proportions, locations
    (p x g), scale matrices (p x p x g), degrees of freedom (t families)
    and skewness vectors (p x g, skew families), \code{NULL} where the
    family has none;}
  \item{tau}{the posterior probabilities (n x g);}
  \item{clust}{the partition: for each observation the component of
    largest posterior probability;}
  \item{loglik, lktrace}{the log-likelihood and its value at every
    iteration of the winning start, the start-up included;}
  \item{df, aic, bic, icl}{the number of free parameters d and the
    information criteria, smaller being better: AIC = -2 log L + 2d,
    BIC = d log n - 2 log L, and ICL = BIC + 2 sum_i (-log tau[i, clust[i]]),
    the BIC plus twice the sum over the observations of minus the log
    posterior probability of the component each is assigned to (not an
    entropy, which would sum over every component).  The BIC has the sign
    of \code{stats::BIC}, opposite to that of the mclust package:
    \code{-fit$bic} is the value mclust reports;}
  \item{status, code, iterations}{\code{"converged"},
    \code{"iteration limit"}, \code{"variance floor"} or \code{"degenerate"} (see Details), the
    numerical status code (0 or 1) and the number of iterations;}
  \item{degenerate}{for a degenerate fit, a list with the
    \code{component} (\code{NA} when the reason is not one component) and
    the \code{reason}; absent for a sound fit;}
  \item{start}{the kind of start, the number of starts, how many reached the
    best log-likelihood, how many failed and how many ended degenerate,
    the log-likelihood each start reached (\code{logliks}) and whether it
    was continued to convergence (\code{continued});}
  \item{data, call}{the data matrix and the call.}
}
\section{Errors and warnings}{
  Bad input stops with an error of class \code{"vk_input_error"}.  When
  every start fails, the error has class \code{"vk_fit_error"} and names the
  failing step (the start-up from the partition or an EM iteration, a
  density or the posterior probabilities), the component whose matrix is not
  positive definite where that can be told, and the status code (99: scratch
  memory could not be obtained).  A fit ending with a non-finite
  log-likelihood or parameters counts as failed.  Reaching the iteration
  limit gives a warning of class \code{"vk_itmax_warning"}; the fit is
  returned.  A degenerate fit gives a warning of class
  \code{"vk_degenerate_warning"} (with fields \code{component} and
  \code{reason}); the fit is returned with status \code{"degenerate"}.
  Data that cannot support the model are input errors: a constant column,
  or fewer distinct rows than \code{g} components of the structure need.
}
\seealso{\code{\link{vkmix-methods}}, \code{\link{vkselect}},
  \code{\link{vkclassify}}, \code{\link{dvkmix}}}
\examples{
set.seed(1)
fit <- vkmix(faithful, g = 2, nstart = 3)
summary(fit)
BIC(fit)
table(fit$clust)

# a t mixture with one shared scale matrix, from Ward's clustering
fit_t <- vkmix(faithful, 2, family = "t", structure = "common", start = "hclust")
coef(fit_t)$dof

# a user partition
fit_p <- vkmix(faithful, 2, start = ifelse(faithful$eruptions > 3, 1, 2))
}
\keyword{cluster}
\keyword{models}
