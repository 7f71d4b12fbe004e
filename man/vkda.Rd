\name{vkda}
\alias{vkda}
\alias{print.vkda}
\alias{predict.vkda}
\alias{as.data.frame.vkda}
\title{Discriminant Analysis with a Mixture per Class}
\description{
  Models each class of labelled data by its own mixture, whose number of
  components and structure (and family, when several are given) are chosen
  by an information criterion; classifies observations by their class
  posterior probabilities; estimates the error rate by cross-validation.
}
\usage{
vkda(x, labels, g = 1:3, family = "normal",
     structure = c("common", "common-diagonal", "unrestricted",
                   "diagonal", "spherical"),
     criterion = c("BIC", "AIC", "ICL"), prior = NULL, cv = 0L,
     nstart = 5, itmax = 1000, tol = 1e-6,
     cores = getOption("mc.cores", 2L), cl = NULL, na.action = na.fail)
\method{predict}{vkda}(object, newdata, na.action = na.fail, ...)
\method{print}{vkda}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{as.data.frame}{vkda}(x, row.names = NULL, optional = FALSE, ...)
}
\arguments{
  \item{x}{the training data, as for \code{\link{vkmix}}; for the methods,
    the result of \code{vkda}.}
  \item{labels}{the known classes: a factor or character vector (its levels
    that occur are the classes), or whole numbers.}
  \item{g}{the numbers of components to try for each class.}
  \item{family, structure}{the families and structures to try for each
    class (names or codes, as for \code{\link{vkmix}}).}
  \item{criterion}{the criterion choosing each class's model.}
  \item{prior}{the prior class probabilities, in the order of the classes
    or named by them; by default the class frequencies of the training
    data.}
  \item{cv}{0 for no cross-validation, or the number of folds K.}
  \item{nstart, itmax, tol}{as for \code{\link{vkmix}}.}
  \item{cores, cl}{forked workers or a cluster for the selections, as for
    \code{\link{vkselect}}.}
  \item{object}{the result of \code{vkda}.}
  \item{newdata}{new observations with the model's variables; without
    them, the training data (padded with NA at the rows left out when the
    fit's \code{na.action} was \code{na.exclude}).}
  \item{na.action}{for \code{vkda}, as for \code{\link{vkmix}}: rows of
    \code{x} with NA or NaN are an error or left out, with their labels;
    for \code{predict}, as for \code{\link{predict.vkmix}}.}
  \item{digits}{significant digits to print.}
  \item{row.names, optional}{as for \code{\link{as.data.frame}}.}
  \item{...}{not used.}
}
\details{
  For each class, \code{\link{vkselect}} fits every combination of
  \code{g}, \code{family} and \code{structure} to the observations of that
  class and keeps the best by \code{criterion}.  The posterior probability
  of class c for an observation x is proportional to
  \eqn{\pi_c f_c(x)}{prior[c] f_c(x)}, with \eqn{f_c} the density of the
  mixture of class c; an observation is classified to the class of largest
  posterior probability.  An observation with zero density under every
  class gets class \code{NA}, with a warning.

  With \code{cv = K} the observations are split at random into K folds, each
  class spread evenly over the folds; each fold is classified by class
  models selected and fitted on the other folds (the selection is repeated
  on each training set), with the prior of the whole fit.  The folds and
  every selection take their random numbers from the caller's stream, so
  \code{set.seed} fixes the result whatever the number of workers.

  An interrupt (Ctrl-C) or a time limit (\code{setTimeLimit}) stops the
  fit or the cross-validation with an error of class
  \code{"vk_interrupted"}, its workers dealt with as in
  \code{\link{vkselect}}.
}
\value{
  \code{vkda}: an object of class \code{"vkda"}, a list with
  \item{models}{the chosen mixture of each class (\code{"vkmix"} objects
    without their data), named by class;}
  \item{tables}{the selection table of each class;}
  \item{prior, classes, counts}{the prior, the class names and the class
    sizes;}
  \item{fitted, posterior}{the predicted class and class posterior
    probabilities of the training data;}
  \item{confusion}{the training table of known against predicted class,
    with attribute \code{"error.rate"};}
  \item{cv}{with \code{cv = K}: a list with \code{K}, \code{folds} (the fold
    of each observation), \code{class} (the cross-validated prediction),
    \code{error} (the cross-validated error rate), \code{se} (its standard
    error over the folds), \code{fold.error} and \code{confusion}.}
  \code{predict}: a list with \code{class} (a factor) and
  \code{posterior}.  \code{as.data.frame}: one row per class with its size,
  prior and chosen model.
}
\seealso{\code{\link{vkclassify}} (one component per class),
  \code{\link{vkselect}}}
\examples{
set.seed(5)
train <- sample(nrow(iris), 100)
da <- vkda(iris[train, 1:4], iris$Species[train], g = 1:2,
           structure = c("common", "unrestricted"), nstart = 2, cv = 5,
           cores = 1)
da
pr <- predict(da, iris[-train, 1:4])
table(known = iris$Species[-train], predicted = pr$class)
as.data.frame(da)
}
\keyword{classif}
\keyword{multivariate}
