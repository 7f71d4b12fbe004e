# The number of distinct rows of a numeric matrix, counted natively (one
# hash table of row numbers; duplicated() on a matrix makes an R vector of
# every row).
vk_native_distinct_rows <- function(x) {
  if (!is.double(x)) storage.mode(x) <- "double"
  nd <- .C("vk_count_distinct_rows", x, nrow(x), ncol(x), count = integer(1),
           NAOK = TRUE, PACKAGE = "velkora")$count
  if (nd < 0L) sum(!duplicated(x)) else nd
}
