\name{vkclassify}
\alias{vkclassify}
\alias{vkconfusion}
\alias{print.vkclassify}
\alias{predict.vkclassify}
\title{Classification with Mixture Components Fitted to Labelled Data}
\description{
  \code{vkclassify} fits one component per class to labelled training data;
  \code{predict} classifies new observations and \code{vkconfusion} tables
  known against predicted classes.
}
\usage{
vkclassify(x, labels, family = "normal", structure = "unrestricted",
           g = NULL, itmax = 1000, tol = 1e-6, threads = NULL,
           na.action = na.fail)
vkconfusion(object, newdata, labels)
\method{predict}{vkclassify}(object, newdata, ...)
\method{print}{vkclassify}(x, ...)
}
\arguments{
  \item{x}{the training data, as for \code{\link{vkmix}}; for
    \code{print}, a fitted classifier.}
  \item{labels}{the known classes: a factor or character vector (its
    levels that occur are the classes; a level without observations is
    dropped with a warning of class \code{"vk_dropped_level_warning"}), or
    whole numbers 1..\code{g}, each class with enough observations for its
    scale matrix; for \code{vkconfusion}, the known classes of
    \code{newdata}, which may include classes the model lacks.}
  \item{family, structure}{as for \code{\link{vkmix}}.}
  \item{g}{the number of classes; by default the number of levels that
    occur, or the largest label.  A \code{g} that contradicts a factor's
    classes is an error of class \code{"vk_input_error"}.}
  \item{itmax, tol}{as for \code{\link{vkmix}}; a labelled-data fit runs at most 1e5 iterations, whatever \code{itmax}.}
  \item{threads}{as for \code{\link{vkmix}}.}
  \item{na.action}{as for \code{\link{vkmix}}: rows of \code{x} with NA
    or NaN are an error or left out, with their labels.}
  \item{object}{a classifier from \code{vkclassify} (or any model from
    \code{vkmix}, whose components are then the classes).}
  \item{newdata}{new observations with the model's variables.  Without
    \code{newdata}, \code{vkconfusion} returns the training table.}
  \item{...}{not used.}
}
\details{
  The components are fitted to the labelled observations by EM with the
  posterior probabilities held at the labels; the log-likelihood reported is
  that of the mixture under the fitted parameters.  The posterior
  probabilities and partition kept in the object are those of the training
  data under the fitted model.  For the skew-t family the degrees of
  freedom are estimated within 2.0001 to 50 (200 in the fits of
  \code{\link{vkmix}}).

  As in \code{\link{vkmix}}, the fit is made in standard deviation units
  and mapped back, so it does not depend on the units of the data.  A
  constant column, or a class with fewer distinct observations than its
  component needs (a class of identical rows), is an input error.  A class
  whose fitted scale matrix is singular relative to the data's scale (for
  instance a variable constant within the class) gives a degenerate fit:
  status \code{"degenerate"} with the component and reason in
  \code{degenerate}, and a warning of class \code{"vk_degenerate_warning"}.
}
\value{
  \code{vkclassify}: an object of class \code{c("vkclassify", "vkmix")},
  with the elements of a \code{\link{vkmix}} fit and \code{classes}, the
  training \code{labels} and \code{confusion}, the training table of known
  against predicted class.  \code{predict}: a list with \code{clust},
  \code{tau} and \code{class} (a factor of predicted classes).
  \code{vkconfusion}: a contingency table of known (rows) against predicted
  (columns) classes, with attribute \code{"error.rate"}: the proportion of
  observations whose predicted class is not their known one, matched by
  name (the table need not be square: a known class the model lacks counts
  as an error for every observation in it).
}
\seealso{\code{\link{vkmix}}}
\examples{
set.seed(4)
train <- sample(nrow(iris), 100)
cl <- vkclassify(iris[train, 1:4], iris$Species[train])
cl
pr <- predict(cl, iris[-train, 1:4])
table(pr$class)
vkconfusion(cl, iris[-train, 1:4], iris$Species[-train])
}
\keyword{classif}
