# Shared helpers for the tests: calls go through .C into the installed

# Tests use at most two threads (the fits do not depend on the number).
options(velkora.threads = 2L)
# package, exactly as a user's would.
vk <- function(name, ...) .C(name, ..., PACKAGE = "velkora")

# Random symmetric positive definite p x p matrix.
rspd <- function(p, scale = 1) {
  a <- matrix(rnorm(p * p), p, p)
  crossprod(a) / p * scale + diag(p) * scale
}

# Draws from a normal mixture: list(x, labels).
rmixnorm <- function(n, pro, mu, sigma) {
  p <- nrow(mu); g <- ncol(mu)
  lab <- sample.int(g, n, replace = TRUE, prob = pro)
  x <- matrix(0, n, p)
  for (k in seq_len(g)) {
    idx <- which(lab == k)
    if (length(idx)) {
      z <- matrix(rnorm(length(idx) * p), length(idx), p)
      x[idx, ] <- z %*% chol(sigma[, , k]) + matrix(mu[, k], length(idx), p, byrow = TRUE)
    }
  }
  list(x = x, labels = lab)
}

# Closed forms written out here, independently of the library (solve()
# without its condition check: badly scaled matrices are fine here).
ref_logdens <- function(x, family, mu, sigma, dof = NULL, delta = NULL) {
  p <- ncol(x)
  r <- sweep(x, 2L, mu)
  if (family %in% c("skew-normal", "skew-t")) {
    om <- sigma + tcrossprod(delta)
    oi <- solve(om, tol = 0)
    d <- rowSums((r %*% oi) * r)
    e <- drop(r %*% oi %*% delta)
    ld <- as.numeric(determinant(om)$modulus)
    if (family == "skew-normal") {
      a <- e / sqrt(1 - drop(t(delta) %*% oi %*% delta))
      return(log(2) - p / 2 * log(2 * pi) - ld / 2 - d / 2 + pnorm(a, log.p = TRUE))
    }
    nu <- dof
    A <- e * sqrt((1 + drop(t(delta) %*% solve(sigma, tol = 0) %*% delta)) * (p + nu) / (nu + d))
    return(log(2) + lgamma((p + nu) / 2) - lgamma(nu / 2) - p / 2 * log(nu * pi) - ld / 2 -
             (p + nu) / 2 * log1p(d / nu) + pt(A, p + nu, log.p = TRUE))
  }
  d <- rowSums((r %*% solve(sigma, tol = 0)) * r)
  ld <- as.numeric(determinant(sigma)$modulus)
  if (family == "normal") return(-p / 2 * log(2 * pi) - ld / 2 - d / 2)
  nu <- dof
  lgamma((p + nu) / 2) - lgamma(nu / 2) - p / 2 * log(nu * pi) - ld / 2 -
    (p + nu) / 2 * log1p(d / nu)
}

# Runs 'expr' with the package's native fits reporting status 'code' (their
# results otherwise as computed), to test how the R layer reports a fit that
# breaks down whatever the data.
with_native_status <- function(code, expr) {
  ns <- asNamespace("velkora")
  saved <- mget("vk_native_fit", envir = ns)
  for (nm in names(saved)) {
    f <- saved[[nm]]
    utils::assignInNamespace(nm, local({
      f <- f
      function(...) { o <- f(...); o$code <- as.integer(code); o }
    }), "velkora")
  }
  on.exit(for (nm in names(saved)) utils::assignInNamespace(nm, saved[[nm]], "velkora"))
  expr
}

# Runs a table of cases, each a list with a 'name', an 'expr' (quoted) and
# what it must give: 'value' (compared with expect_equal), 'error' (a message
# pattern; the class 'class' defaults to vk_input_error) or 'warning' (a
# message pattern, class 'class', the value then compared when 'value' is
# given).  Every expectation names its case.
run_cases <- function(cases, env = parent.frame()) {
  for (c in cases) {
    if (!is.null(c$error)) {
      err <- tryCatch({ eval(c$expr, env); NULL }, error = function(e) e)
      expect_false(is.null(err), info = c$name)
      if (is.null(err)) next
      expect_match(conditionMessage(err), c$error, info = c$name)
      expect_s3_class(err, if (is.null(c$class)) "vk_input_error" else c$class)
      next
    }
    warned <- NULL
    got <- withCallingHandlers(eval(c$expr, env), warning = function(w) {
      warned <<- c(warned, list(w))
      invokeRestart("muffleWarning")
    })
    if (!is.null(c$warning)) {
      expect_identical(length(warned), 1L, info = c$name)
      if (length(warned)) {
        expect_match(conditionMessage(warned[[1L]]), c$warning, info = c$name)
        if (!is.null(c$class)) expect_s3_class(warned[[1L]], c$class)
      }
    } else {
      expect_identical(length(warned), 0L, info = c$name)
    }
    if ("value" %in% names(c)) expect_equal(got, c$value, info = c$name)
  }
}

# .C into the installed package; the routine name goes to .NAME so that an
# argument called n cannot be taken for it by partial matching.
cvk <- function(.NAME, ...) .C(.NAME, ..., PACKAGE = "velkora")

# The exported routine tarvofit1: a fit from a partition in one call.
call_tarvofit1 <- function(x, g, covtype, distr, clust, itmax = 300L,
                           epsilon = 1e-8, niter = 5L) {
  n <- nrow(x); p <- ncol(x)
  ng <- n * g
  cvk("tarvofit1", x = as.double(x), n = as.integer(n), p = as.integer(p),
     g = as.integer(g), covtype = as.integer(covtype), distr = as.integer(distr),
     pro = double(g), mu = double(p * g), sigma = double(p * p * g),
     dof = double(g), delta = double(p * g), tau = double(ng),
     work1 = double(ng), work2 = double(ng), work3 = double(ng), work4 = double(ng),
     sumtau = double(g), wsum1 = double(g), wsum2 = double(g), wsum3 = double(g),
     spare1 = double(1), spare2 = double(1), spare3 = double(1),
     loglik = double(1), lktrace = double(itmax), aic = double(1), bic = double(1),
     clust = as.integer(clust), error = integer(1), itmax = as.integer(itmax),
     epsilon = as.double(epsilon), niter = as.integer(niter))
}

# ---- nesting of the families (test-api-nesting.R, test-api-subsample.R) ----

# A fit of a contained family as a member of 'family': the degrees of
# freedom at the bound (200), zero skewness.
as_member <- function(f, family) {
  par <- list(family = family, pro = f$pro, mu = f$mu, sigma = f$sigma)
  if (family %in% c("t", "skew-t")) par$dof <- if (is.null(f$dof)) rep(200, f$g) else f$dof
  if (family %in% c("skew-normal", "skew-t"))
    par$delta <- if (is.null(f$delta)) f$mu * 0 else f$delta
  par
}

# The richer family and each family it contains.
nest_pairs <- list(c("t", "normal"), c("skew-normal", "normal"), c("skew-t", "t"),
                   c("skew-t", "skew-normal"))

# Asserts, for every g and structure of the selection s of data x, that each
# richer fit is at least its contained fit taken as a member of its family
# (1e-6 relative); the contained fit must be sound (converged or at the
# limit, not degenerate, collapsed or failed).  Returns the rows compared.
expect_nested <- function(s, x, what) {
  tab <- s$table
  compared <- 0L
  for (i in seq_len(nrow(tab))) for (pr in nest_pairs) {
    if (tab$family[i] != pr[1]) next
    key <- function(f) sprintf("%s/%s/g=%d", f, tab$structure[i], tab$g[i])
    rich <- s$models[[key(pr[1])]]
    base <- s$models[[key(pr[2])]]
    if (is.null(base) || !base$status %in% c("converged", "iteration limit")) next
    info <- sprintf("%s: %s vs %s, %s, g = %d", what, pr[1], pr[2], tab$structure[i], tab$g[i])
    expect_false(is.null(rich), info = info)
    if (is.null(rich)) next
    floor <- sum(dvkmix(x, as_member(base, pr[1]), log = TRUE))
    expect_gte(rich$loglik, floor - 1e-6 * abs(floor), label = info)
    compared <- compared + 1L
  }
  compared
}
