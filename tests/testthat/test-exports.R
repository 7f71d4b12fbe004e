test_that("the package exports exactly the declared routines and R_init_velkora", {
  # the declared routines, read from the headers by the script the build uses
  src <- Sys.getenv("VELKORA_SOURCE")
  script <- file.path(src, "tools", "routines.sh")
  headers <- Sys.glob(file.path(src, "inst", "include", "velkora_*.h"))
  skip_if(!nzchar(src) || !file.exists(script) || length(headers) == 0,
          "source tree not given")
  nm <- Sys.which("nm")
  skip_if(!nzchar(nm), "nm not available")
  want <- system2("sh", c(shQuote(script), "names", "-", shQuote(headers)), stdout = TRUE)
  expect_null(attr(want, "status"))
  expect_gt(length(want), 0)
  dll <- getLoadedDLLs()[["velkora"]][["path"]]
  out <- system2(nm, c("-D", "--defined-only", shQuote(dll)), stdout = TRUE)
  have <- sub("@.*", "", vapply(strsplit(trimws(out), "\\s+"), function(f) f[length(f)], ""))
  expect_setequal(have, c(want, "R_init_velkora"))
  # every registered .C routine is exported under its own name, but for the
  # R layer's internal entry points (vk_ names), which are never exported
  reg <- names(getDLLRegisteredRoutines("velkora")$.C)
  internal <- setdiff(reg, want)
  expect_true(all(grepl("^vk_", internal)), info = paste(internal, collapse = " "))
  expect_false(any(internal %in% have), info = paste(intersect(internal, have), collapse = " "))
  # the .Call entry points (the R layer's fits and passes over the data) are
  # internal too: vk_ names, none exported
  calls <- names(getDLLRegisteredRoutines("velkora")$.Call)
  expect_true(all(c("vk_fit_r", "vk_accel_r", "vk_labelled_r", "vk_null_r") %in% calls),
              info = paste(calls, collapse = " "))
  expect_true(all(grepl("^vk_", calls)), info = paste(calls, collapse = " "))
  expect_false(any(calls %in% have), info = paste(intersect(calls, have), collapse = " "))
})
