# Another package compiled against the headers velkora installs (LinkingTo)
# calls a routine through its declaration there: the determinant inverse3_
# gives, against R's, on named cases.
lib <- Sys.getenv("VELKORA_RLIB")
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
library(vklink)
cases <- list(
  "2 x 2" = matrix(c(4, 1, 1, 3), 2),
  "3 x 3" = matrix(c(2, 0.5, 0.1, 0.5, 1, 0.2, 0.1, 0.2, 3), 3),
  "1 x 1" = matrix(7, 1))
for (name in names(cases)) {
  s <- cases[[name]]
  got <- vkl_det(s)
  if (!isTRUE(abs(got - det(s)) <= 1e-12 * det(s)))
    stop(sprintf("%s: inverse3_ through the installed header gave %g, R's det %g", name, got, det(s)))
}
cat("linkingto: a package compiled against the installed headers called inverse3_ (",
    length(cases), " cases)\n", sep = "")
