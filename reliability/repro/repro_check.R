# repro_check.R FILE -- replays the calls that velkora_repro dumped from the
# CMake build through the installed package (.C, as users call it) and
# compares every returned argument bit for bit with the CMake result.
args <- commandArgs(TRUE)
lib <- Sys.getenv("VELKORA_RLIB")
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(velkora))

con <- file(args[1], "rb")
on.exit(close(con))
stopifnot(identical(readChar(con, 4, useBytes = TRUE), "VKRP"))
rd32 <- function() readBin(con, "integer", 1, size = 4, endian = "little")
ncases <- rd32()
passed <- 0L
failed <- 0L
for (k in seq_len(ncases)) {
  name <- readChar(con, rd32(), useBytes = TRUE)
  nargs <- rd32()
  ins <- vector("list", nargs)
  want <- vector("list", nargs)
  for (a in seq_len(nargs)) {
    type <- readChar(con, 1, useBytes = TRUE)
    cnt <- rd32()
    invisible(rd32())  # high word of the count
    size <- if (type == "d") 8L else 4L
    what <- if (type == "d") "double" else "integer"
    ins[[a]] <- readBin(con, what, cnt, size = size, endian = "little")
    want[[a]] <- readBin(con, "raw", cnt * size)
  }
  res <- do.call(.C, c(list(name), ins, list(NAOK = TRUE, PACKAGE = "velkora")))
  bad <- which(!vapply(seq_len(nargs), function(a) {
    size <- if (is.double(ins[[a]])) 8L else 4L
    identical(writeBin(res[[a]], raw(), size = size, endian = "little"), want[[a]])
  }, logical(1)))
  if (length(bad)) {
    failed <- failed + 1L
    cat(sprintf("repro: call %d (%s): arguments %s differ from the CMake build\n",
                k, name, paste(bad, collapse = ", ")))
  } else {
    passed <- passed + 1L
  }
}
cat(sprintf("repro: %d passed, %d failed\n", passed, failed))
if (failed > 0) quit(status = 1)
