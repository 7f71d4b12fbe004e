# Malformed input never crashes R: randomized calls of the user functions
# (wrong types and shapes, NA and Inf, empty data, one observation, constant
# columns, duplicated rows, g larger than n, bad codes and controls) and raw
# .C calls (wrong argument counts and types; arrays of the right sizes with
# hostile values and counts) run in child R processes.  Each call must end
# in an R error or a returned value; a crash or hang of the child fails the
# test and names the call that was running.

rscript <- file.path(R.home("bin"), "Rscript")

# Runs body(seed, log, ...) in a fresh R process with this library path;
# returns the child's exit status and the lines it logged.
run_child <- function(body, seed, timeout = 240, extra = NULL) {
  script <- tempfile("vkchild", fileext = ".R")
  log <- tempfile("vkchild", fileext = ".log")
  on.exit(unlink(c(script, log)))
  child <- body
  dump("child", file = script)
  cat(sprintf(".libPaths(%s)\n", paste(deparse(.libPaths()), collapse = "")),
      "suppressPackageStartupMessages(library(velkora))\n",
      sprintf("child(%d, %s%s)\n", seed, deparse(log),
              if (is.null(extra)) "" else paste0(", ", paste(deparse(extra), collapse = ""))),
      file = script, append = TRUE, sep = "")
  out <- suppressWarnings(system2(rscript, c("--vanilla", shQuote(script)),
                                  stdout = TRUE, stderr = TRUE, timeout = timeout))
  status <- attr(out, "status")
  list(status = if (is.null(status)) 0L else status, out = out,
       log = if (file.exists(log)) readLines(log) else character())
}

# The case that was running when the child stopped, if it did not finish.
unfinished <- function(res) {
  if (res$status == 0L && length(res$log) && tail(res$log, 1) == "DONE") return(NULL)
  starts <- grep("^START", res$log, value = TRUE)
  c(sprintf("child exited with status %d", res$status),
    if (length(starts)) sub("^START ", "last call: ", tail(starts, 1)) else "before the first call",
    tail(res$out, 5))
}

outcomes <- function(res) {
  ends <- grep("^END ", res$log, value = TRUE)
  sub("^END [0-9]+ ", "", ends)
}

# ---- the user functions -----------------------------------------------------

user_child <- function(seed, log) {
  set.seed(seed)
  cat("", file = log)
  say <- function(...) cat(..., "\n", file = log, append = TRUE, sep = "")
  base_x <- function(n = 30, p = 2) {
    lab <- rep(1:2, length.out = n)
    matrix(rnorm(n * p), n, p) + 4 * (lab - 1)
  }
  bad_x <- list(
    "character matrix" = function(x) matrix(as.character(x), nrow(x)),
    "list" = function(x) as.list(as.data.frame(x)),
    "data frame with a factor" = function(x) {
      d <- as.data.frame(x); d[[1]] <- factor(d[[1]] > 0); d },
    "logical matrix" = function(x) x > 0,
    "NULL" = function(x) NULL,
    "plain vector" = function(x) x[, 1],
    "3-d array" = function(x) array(x, c(nrow(x), ncol(x), 1)),
    "no rows" = function(x) x[0, , drop = FALSE],
    "no columns" = function(x) x[, 0, drop = FALSE],
    "an NA" = function(x) { x[sample(length(x), 1)] <- NA; x },
    "a NaN" = function(x) { x[sample(length(x), 1)] <- NaN; x },
    "an Inf" = function(x) { x[sample(length(x), 1)] <- Inf; x },
    "a -Inf" = function(x) { x[sample(length(x), 1)] <- -Inf; x },
    "one observation" = function(x) x[1, , drop = FALSE],
    "two observations" = function(x) x[1:2, , drop = FALSE],
    "a constant column" = function(x) { x[, 1] <- 3; x },
    "all values equal" = function(x) { x[] <- 1; x },
    "duplicated rows" = function(x) x[rep(1:3, length.out = nrow(x)), , drop = FALSE],
    "huge values" = function(x) x * 1e300,
    "tiny values" = function(x) x * 1e-300,
    "integer matrix" = function(x) { storage.mode(x) <- "integer"; x },
    "complex matrix" = function(x) x + 0i,
    "one column" = function(x) x[, 1, drop = FALSE],
    "many columns" = function(x) cbind(x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x))
  bad_g <- list(31L, 100, 0, -1, NA, 2.5, "2", c(2, 3), Inf, NaN, NULL, 1e9)
  bad_family <- list("bogus", NA, 7, c("t", "normal"), "", NULL, 2)
  bad_structure <- list("bogus", 0, 6, NA, c(1, 2), "")
  bad_itmax <- list(-1, NA, 0, 1e12, "10", 2.5, Inf)
  bad_tol <- list(NaN, -1, Inf, NA, "a", 0)
  families <- c("normal", "t", "skew-normal", "skew-t")
  structures <- c("common", "common-diagonal", "unrestricted", "diagonal", "spherical")
  pick <- function(l) l[[sample(length(l), 1)]]
  show <- function(v) paste(deparse(v, width.cutoff = 40L)[1], collapse = "")

  sound <- function(v) {
    if (inherits(v, "vkmix") || inherits(v, "vknull")) {
      ll <- tryCatch(as.numeric(logLik(v)), error = function(e) NaN)
      pro <- tryCatch(coef(v)$pro, error = function(e) NULL)
      ok <- is.finite(ll) && (is.null(pro) || all(is.finite(pro) & pro >= 0 & pro <= 1 + 1e-8))
      return(if (ok) "FIT sound" else sprintf("FIT unsound (loglik %s)", format(ll)))
    }
    if (is.numeric(v)) return(if (any(is.nan(v))) "VALUE with NaN" else "VALUE numbers")
    paste("VALUE", class(v)[1])
  }

  ncase <- 160L
  for (i in seq_len(ncase)) {
    x <- base_x()
    g <- 2L; family <- sample(families, 1); structure <- sample(structures, 1)
    itmax <- 40L; tol <- 1e-6
    what <- c()
    fun <- sample(c("vkmix", "vkmix", "vkclassify", "dvkmix", "vklogdens", "predict", "vknull"), 1)
    # one or two malformations, on the data or on the arguments the function takes
    slots <- switch(fun,
      vkmix = , vkclassify = c("x", "x", "x", "g", "family", "structure", "itmax", "tol"),
      vknull = c("x", "x", "g", "itmax", "tol"),
      "x")
    for (m in seq_len(sample(1:2, 1))) {
      slot <- sample(slots, 1)
      switch(slot,
        x = {
          k <- sample(names(bad_x), 1)
          # a second malformation may not apply to what the first left
          y <- tryCatch(list(bad_x[[k]](x)), error = function(e) NULL)
          if (!is.null(y)) { x <- y[[1]]; what <- c(what, paste("x:", k)) }
        },
        g = { g <- pick(bad_g); what <- c(what, paste("g =", show(g))) },
        family = { family <- pick(bad_family); what <- c(what, paste("family =", show(family))) },
        structure = { structure <- pick(bad_structure); what <- c(what, paste("structure =", show(structure))) },
        itmax = { itmax <- pick(bad_itmax); what <- c(what, paste("itmax =", show(itmax))) },
        tol = { tol <- pick(bad_tol); what <- c(what, paste("tol =", show(tol))) })
    }
    desc <- sprintf("%s(%s; family %s, structure %s)", fun, paste(what, collapse = ", "),
                    show(family), show(structure))
    say("START ", i, " ", desc)
    out <- tryCatch(suppressWarnings({
      v <- switch(fun,
        vkmix = vkmix(x, g, family = family, structure = structure, nstart = 1,
                      itmax = itmax, tol = tol),
        vkclassify = {
          n <- NROW(x)
          lab <- if (is.null(n) || n < 1) integer() else rep(1:2, length.out = n)
          vkclassify(x, lab, family = family, structure = structure, itmax = itmax, tol = tol)
        },
        dvkmix = dvkmix(x, vkparams("normal", pro = c(0.5, 0.5), mu = matrix(0, 2, 2),
                                    sigma = array(diag(2), c(2, 2, 2)))),
        vklogdens = vklogdens(x, vkparams("t", pro = c(0.5, 0.5), mu = matrix(0, 2, 2),
                                          sigma = array(diag(2), c(2, 2, 2)), dof = c(4, 8))),
        predict = predict(vkmix(base_x(), 2, family = "normal", nstart = 1, itmax = 30), x),
        vknull = vknull(x, mu0 = c(0, 0), sigma0 = diag(2), g = g, nstart = 1,
                        itmax = itmax, tol = tol))
      sound(v)
    }), error = function(e) {
      paste0("ERROR ", if (inherits(e, "vk_error")) "vk_error" else class(e)[1], ": ",
             gsub("[\r\n]+", " ", conditionMessage(e)))
    })
    say("END ", i, " ", out, " <- ", desc)
  }
  say("DONE")
}

test_that("malformed input to the user functions ends in an R error or a sound result", {
  res <- run_child(user_child, seed = 20261220)
  expect_null(unfinished(res))
  out <- outcomes(res)
  expect_gt(length(out), 100)
  # an error that .C itself raised means unchecked input reached the native call
  native <- grep("foreign function call", out, value = TRUE)
  expect_equal(length(native), 0, info = paste(head(native, 5), collapse = "\n"))
  # errors are the package's own, clear ones (class vk_error), not internal ones
  unclear <- grep("^ERROR (?!vk_error)", out, value = TRUE, perl = TRUE)
  expect_equal(length(unclear), 0, info = paste(head(unclear, 5), collapse = "\n"))
  unsound <- grep("^FIT unsound", out, value = TRUE)
  expect_equal(length(unsound), 0, info = paste(head(unsound, 5), collapse = "\n"))
})

# ---- raw .C calls -------------------------------------------------------------

# Faults already reported and not yet mended (reliability/fuzz/known.txt): lines
# "PATTERN COND..." with a glob over routine names and conditions such as
# p<=0 or distr==4.  Raw calls matching one are not made.
known_faults <- function() {
  f <- file.path("..", "..", "reliability", "fuzz", "known.txt")
  if (!file.exists(f)) return(list())
  l <- trimws(readLines(f))
  lapply(strsplit(l[nzchar(l) & !startsWith(l, "#")], "[[:space:]]+"), function(w)
    list(pattern = utils::glob2rx(w[1]), conds = w[-1]))
}

raw_child <- function(seed, log, known) {
  set.seed(seed)
  is_known <- function(nm, vals) {
    for (k in known) {
      if (!grepl(k$pattern, nm)) next
      ok <- vapply(k$conds, function(cnd) {
        m <- regmatches(cnd, regexec("^([a-z]+)(<=|>=|==|!=|<|>)(-?[0-9]+)$", cnd))[[1]]
        length(m) == 4 && !is.null(vals[[m[2]]]) &&
          isTRUE(do.call(m[3], list(vals[[m[2]]], as.numeric(m[4]))))
      }, logical(1))
      if (all(ok)) return(TRUE)
    }
    FALSE
  }
  cat("", file = log)
  say <- function(...) cat(..., "\n", file = log, append = TRUE, sep = "")
  reg <- getDLLRegisteredRoutines("velkora")$.C
  i <- 0L
  attempt <- function(desc, expr) {
    i <<- i + 1L
    say("START ", i, " ", desc)
    out <- tryCatch({ force(expr); "RETURNED" },
                    error = function(e) paste("ERROR", gsub("[\r\n]+", " ", conditionMessage(e))))
    say("END ", i, " ", out, " <- ", desc)
  }
  # wrong argument counts and types never reach a routine
  for (r in reg) {
    nm <- r$name; np <- r$numParameters
    attempt(sprintf("%s with %d arguments instead of %d", nm, np - 1L, np),
            do.call(.C, c(list(nm), as.list(rep(0, max(np - 1L, 0L))), PACKAGE = "velkora")))
    attempt(sprintf("%s with %d arguments instead of %d", nm, np + 1L, np),
            do.call(.C, c(list(nm), as.list(rep(0, np + 1L)), PACKAGE = "velkora")))
    attempt(sprintf("%s with character arguments", nm),
            do.call(.C, c(list(nm), as.list(rep("a", np)), PACKAGE = "velkora")))
    attempt(sprintf("%s with logical arguments", nm),
            do.call(.C, c(list(nm), as.list(rep(TRUE, np)), PACKAGE = "velkora")))
    attempt(sprintf("%s with list arguments", nm),
            do.call(.C, c(list(nm), rep(list(list(1)), np), PACKAGE = "velkora")))
  }
  # arrays of exactly the sizes the routines expect, hostile values inside
  roles <- list(
    tarvofit2 = c("x", "n", "p", "g", "cov", "distr", "pro", "mu", "sig", "dof", "del",
                  "ng", "ng", "ng", "ng", "ng", "gs", "gs", "gs", "gs", "d1", "tr", "d1",
                  "d1", "cl", "st", "itmax", "eps"),
    tarvofit1 = c("x", "n", "p", "g", "cov", "distr", "pro", "mu", "sig", "dof", "del",
                  "ng", "ng", "ng", "ng", "ng", "gs", "gs", "gs", "gs", "d1", "d1", "d1",
                  "d1", "tr", "d1", "d1", "cl", "st", "itmax", "eps", "niter"),
    emskewda_ = c("x", "n", "p", "g", "cov", "distr", "pro", "mu", "sig", "dof", "del",
                  "ng", "ng", "ng", "ng", "ng", "gs", "gs", "gs", "gs", "pg", "pg", "ppg",
                  "d1", "tr", "cl", "itmax", "eps", "st"),
    emskewpred_ = c("x", "n", "p", "g", "distr", "pro", "mu", "sig", "dof", "del", "ng",
                    "cl", "st"),
    ddmix = c("x", "n", "p", "g", "distr", "mu", "sig", "dof", "del", "ng", "st"),
    tarvofdr_ = c("x", "n", "p", "g", "fix", "pro", "mu", "sig", "ng", "gs", "d1", "tr",
                  "cl", "st", "itmax", "eps"))
  hostile <- c(NA, NaN, Inf, -Inf, 0, -1, 1e300, -1e300, 1e-300, 4.9e-324, 2, 1e-7)
  spoil <- function(v, rate) {
    if (length(v) && runif(1) < rate) {
      k <- sample(length(v), max(1L, rpois(1, 1)), replace = TRUE)
      v[k] <- sample(hostile, length(k), replace = TRUE)
    }
    v
  }
  for (nm in names(roles)) {
    if (!nm %in% names(reg)) next
    for (rep in 1:40) {
      n <- sample(c(0L, 1L, 2L, 3L, 8L, 25L), 1); p <- sample(0:3, 1); g <- sample(0:4, 1)
      itmax <- sample(c(-1L, 0L, 1L, 3L, 22L), 1)
      cnt <- c(x = n * p, n = 1, p = 1, g = 1, cov = 1, distr = 1, fix = 1, itmax = 1,
               niter = 1, eps = 1, pro = g, mu = p * g, sig = p * p * g, dof = g, del = p * g,
               ng = n * g, gs = g, d1 = 1, tr = max(itmax, 0), cl = n, st = 1, pg = p * g,
               ppg = p * p * g)
      make <- function(role) {
        k <- cnt[[role]]
        switch(role,
          n = n, p = p, g = g, itmax = itmax,
          cov = sample(c(1:5, 0L, 6L, -3L), 1), distr = sample(c(1:4, 0L, 5L), 1),
          fix = sample(c(10L, 0L, 11L), 1), niter = sample(c(0L, 1L, 3L, -2L), 1),
          cl = as.integer(sample(c(-1L, 0L, seq_len(g), g + 1L), k, replace = TRUE)),
          st = sample(c(0L, 3L, 7L), 1),
          eps = sample(c(1e-6, 0, NaN, -1, Inf), 1),
          x = spoil(rnorm(k) * sample(c(1, 1e3), 1) + sample(c(0, 5), 1), 0.3),
          pro = spoil(rep(1 / max(g, 1), k), 0.2),
          sig = spoil(as.vector(array(diag(p), c(p, p, g))) *
                      sample(c(1, 0, 1e-8), 1), 0.2),
          dof = spoil(rep(4, k), 0.3),
          ng = spoil(runif(k), 0.2),
          spoil(rnorm(k), 0.2))
      }
      args <- lapply(roles[[nm]], make)
      code <- function(r) if (r %in% roles[[nm]]) args[[match(r, roles[[nm]])]] else NULL
      if (is_known(nm, list(n = n, p = p, g = g, distr = code("distr"),
                            covtype = code("cov"), itmax = itmax))) next
      desc <- sprintf("%s(n=%d, p=%d, g=%d, itmax=%d, codes %s)", nm, n, p, g, itmax,
                      paste(unlist(args[roles[[nm]] %in% c("cov", "distr", "fix", "niter")]),
                            collapse = "/"))
      attempt(desc, do.call(.C, c(list(nm), args, NAOK = TRUE, PACKAGE = "velkora")))
    }
  }
  say("DONE")
}

test_that("raw .C calls: wrong counts and types are R errors, hostile values return", {
  res <- run_child(raw_child, seed = 77, extra = known_faults())
  expect_null(unfinished(res))
  out <- outcomes(res)
  mis <- grep("arguments|character|logical|list", out, value = TRUE)
  wrong <- grep("instead of|character arguments|logical arguments|list arguments", out,
                value = TRUE)
  expect_true(all(startsWith(wrong, "ERROR")),
              info = paste(head(wrong[!startsWith(wrong, "ERROR")], 5), collapse = "\n"))
  sized <- setdiff(out, wrong)
  expect_true(all(startsWith(sized, "RETURNED")),
              info = paste(head(sized[!startsWith(sized, "RETURNED")], 5), collapse = "\n"))
  expect_gt(length(mis), 0)
})
