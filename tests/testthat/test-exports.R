test_that("the package exports exactly the declared routines and R_init_velkora", {
  lists <- strsplit(Sys.getenv("VELKORA_EXPORTS"), " ", fixed = TRUE)[[1]]
  lists <- lists[nzchar(lists)]
  skip_if(length(lists) == 0 || !all(file.exists(lists)), "export lists not given")
  nm <- Sys.which("nm")
  skip_if(!nzchar(nm), "nm not available")
  want <- unlist(lapply(lists, readLines))
  want <- trimws(want[!grepl("^\\s*(#|$)", want)])
  dll <- getLoadedDLLs()[["velkora"]][["path"]]
  out <- system2(nm, c("-D", "--defined-only", shQuote(dll)), stdout = TRUE)
  have <- sub("@.*", "", vapply(strsplit(trimws(out), "\\s+"), function(f) f[length(f)], ""))
  expect_setequal(have, c(want, "R_init_velkora"))
  # every registered .C routine is exported under its own name, but for the
  # internal entry points of the R layer (registered, never exported)
  internal <- c("vk_set_threads")
  reg <- names(getDLLRegisteredRoutines("velkora")$.C)
  expect_setequal(setdiff(reg, want), internal)
  expect_false(any(internal %in% have))
})
