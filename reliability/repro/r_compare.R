# r_compare.R OLD NEW -- compares every element of the dumps of r_dump.R
# with identical(); prints the paths that differ, exits 1 when any does.
args <- commandArgs(TRUE)
files <- sort(list.files(args[1], "\\.rds$"))
bad <- character()
walk <- function(a, b, path) {
  # environments (a selection's held data) by their contents: identical()
  # compares their addresses
  if (is.environment(a) && is.environment(b)) {
    a <- as.list(a, sorted = TRUE)
    b <- as.list(b, sorted = TRUE)
  }
  if (identical(a, b)) return(invisible())
  if (is.list(a) && is.list(b) && length(a) == length(b) &&
      identical(names(a), names(b)) && length(a) > 0L) {
    nm <- if (is.null(names(a))) seq_along(a) else names(a)
    for (i in seq_along(a)) walk(a[[i]], b[[i]], paste0(path, "$", nm[i]))
    if (!identical(attributes(a), attributes(b))) bad <<- c(bad, paste0(path, " (attributes)"))
  } else bad <<- c(bad, path)
}
for (f in files) {
  nf <- file.path(args[2], f)
  if (!file.exists(nf)) { bad <- c(bad, paste(f, "missing")); next }
  walk(readRDS(file.path(args[1], f)), readRDS(nf), sub("\\.rds$", "", f))
}
if (length(bad)) {
  cat(length(bad), "element(s) differ:\n")
  writeLines(utils::head(bad, 60))
  quit(status = 1)
}
cat(sprintf("identical: %d section(s)\n", length(files)))
