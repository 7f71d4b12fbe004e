# Input checks shared by every user function.  Each check stops with a
# classed condition ("vk_input_error") before anything reaches native code.

vk_abort <- function(msg, call = NULL, class = "vk_input_error", ...) {
  cond <- structure(class = c(class, "vk_error", "error", "condition"),
                    list(message = msg, call = call, ...))
  stop(cond)
}

vk_warn <- function(msg, call = NULL, class = "vk_warning", ...) {
  cond <- structure(class = c(class, "warning", "condition"),
                    list(message = msg, call = call, ...))
  warning(cond)
}

# A fit that stopped at the iteration limit (status 1) is returned, with this.
vk_warn_itmax <- function(itmax, call = NULL)
  vk_warn(sprintf("the iteration limit (itmax = %d) was reached before convergence; the parameters of the last iteration are returned",
                  itmax), call, class = "vk_itmax_warning")

vk_family_aliases <- c("normal" = "normal", "gaussian" = "normal", "mvn" = "normal",
                       "t" = "t", "mvt" = "t",
                       "skew-normal" = "skew-normal", "skewnormal" = "skew-normal",
                       "skew.normal" = "skew-normal", "skew_normal" = "skew-normal",
                       "msn" = "skew-normal",
                       "skew-t" = "skew-t", "skewt" = "skew-t", "skew.t" = "skew-t",
                       "skew_t" = "skew-t", "mst" = "skew-t")
vk_structure_aliases <- c("common" = "common", "equal" = "common",
                          "common-diagonal" = "common-diagonal",
                          "common.diagonal" = "common-diagonal",
                          "common_diagonal" = "common-diagonal",
                          "commondiagonal" = "common-diagonal",
                          "unrestricted" = "unrestricted", "general" = "unrestricted",
                          "diagonal" = "diagonal", "spherical" = "spherical")

is_whole <- function(v) is.numeric(v) && all(is.finite(v)) && all(v == round(v))

# Resolve one family or structure ('what') given by name, alias or native
# code ('codes', named) to its canonical name.
vk_resolve <- function(v, what, codes, aliases, call) {
  if (length(v) != 1L || is.na(v))
    vk_abort(sprintf("'%s' must be a single name or code", what), call)
  if (is.numeric(v)) {
    if (!is_whole(v) || !v %in% codes)
      vk_abort(sprintf("unknown %s code %s: use 1..%d (%s)", what, format(v),
                       length(codes), paste(names(codes), collapse = ", ")), call)
    return(names(codes)[match(v, codes)])
  }
  if (!is.character(v))
    vk_abort(sprintf("'%s' must be a single name or code", what), call)
  key <- tolower(v)
  if (!key %in% names(aliases))
    vk_abort(sprintf("unknown %s \"%s\": use one of %s", what, v,
                     paste0("\"", names(codes), "\"", collapse = ", ")), call)
  unname(aliases[key])
}

vk_family <- function(family, call = NULL)
  vk_resolve(family, "family", vk_families, vk_family_aliases, call)

vk_structure <- function(structure, call = NULL)
  vk_resolve(structure, "structure", vk_structures, vk_structure_aliases, call)

# The ranking criterion, by any case of its name.
vk_criterion <- function(criterion, call = NULL) {
  names <- c("BIC", "AIC", "ICL")
  if (!is.character(criterion) || length(criterion) != 1L || is.na(criterion) ||
      !toupper(criterion) %in% names)
    vk_abort(sprintf("'criterion' must be one of \"BIC\", \"AIC\" or \"ICL\" (in any case), not %s",
                     if (is.character(criterion) && length(criterion) == 1L)
                       sprintf("\"%s\"", criterion) else deparse1(criterion)), call)
  toupper(criterion)
}

# Numbers of components of a model selection: whole numbers >= 1 whose
# arrays can exist, sorted, without repeats.
vk_g_range <- function(g, n, p, call = NULL) {
  if (!is.numeric(g) || length(g) < 1L || !is_whole(g))
    vk_abort("'g' must be a vector of whole numbers", call)
  if (any(g < 1)) vk_abort(sprintf("every 'g' must be at least 1 (one is %s)", format(min(g))), call)
  vk_check_g_size(g, n, p, call)
  sort(unique(as.integer(g)))
}

vk_families_arg <- function(family, call) {
  if (length(family) < 1L) vk_abort("'family' is empty", call)
  unique(vapply(as.list(family), vk_family, "", call = call))
}
vk_structures_arg <- function(structure, call) {
  if (length(structure) < 1L) vk_abort("'structure' is empty", call)
  unique(vapply(as.list(structure), vk_structure, "", call = call))
}

# The data as an n x p double matrix with column names.  A vector is one
# variable; a data frame must have numeric columns only.  Data without column
# names get V1..Vp and the attribute "vk_unnamed", so that a model fitted to
# them reads new data by position.  Data to be fitted ('fit') must also have
# squares that double precision can hold.
vk_data <- function(x, what = "x", call = NULL, fit = identical(what, "x"), na = "fail") {
  if (missing(x) || is.null(x)) vk_abort(sprintf("'%s' is missing", what), call)
  if (is.data.frame(x) || is.matrix(x)) {
    if (nrow(x) < 1L || ncol(x) < 1L)
      vk_abort(sprintf("'%s' has %d rows and %d columns: at least one observation and one variable are needed",
                       what, nrow(x), ncol(x)), call)
  }
  if (is.data.frame(x)) {
    bad <- which(!vapply(x, function(col) is.numeric(col) && is.null(dim(col)), NA))
    if (length(bad)) {
      nm <- names(x)[bad[1L]]
      vk_abort(sprintf("column '%s' of %s is not numeric (it is %s)", nm, what,
                       class(x[[bad[1L]]])[1L]), call)
    }
    cn <- names(x)
    # one matrix, filled a column at a time (unlist would make a second)
    cols <- x
    x <- matrix(0, nrow(cols), ncol(cols), dimnames = list(NULL, cn))
    for (j in seq_along(cols)) x[, j] <- as.double(cols[[j]])
  } else if (is.matrix(x)) {
    if (!is.numeric(x))
      vk_abort(sprintf("'%s' must be numeric (it is a %s matrix)", what, typeof(x)), call)
  } else if (is.numeric(x) && is.null(dim(x))) {
    x <- matrix(x, ncol = 1L)
  } else {
    vk_abort(sprintf("'%s' must be a numeric vector, matrix or data frame (it is %s)",
                     what, class(x)[1L]), call)
  }
  if (nrow(x) < 1L || ncol(x) < 1L)
    vk_abort(sprintf("'%s' has no observations or no variables", what), call)
  if (as.double(nrow(x)) * ncol(x) > .Machine$integer.max)
    vk_abort(sprintf("'%s' is too large", what), call)
  # Data of double storage are kept as they are: neither the checks nor the
  # attributes below copy them unless something must change.
  if (!is.double(x)) storage.mode(x) <- "double"
  cs <- vk_native_columns(x)
  omit <- NULL
  if (any(cs["nonfinite", ] != 0)) {
    # NA and NaN are missing values, which 'na' may drop; infinite values
    # are always an error; a column at a time (no logical matrix of the
    # size of the data)
    n <- nrow(x)
    nas <- logical(n)
    nbad <- 0
    first <- c(NA_integer_, NA_integer_)
    for (j in which(cs["nonfinite", ] != 0)) {
      v <- x[, j]
      miss <- is.na(v)
      nas <- nas | miss
      bad <- if (na == "fail") !is.finite(v) else !is.finite(v) & !miss
      b <- which(bad)
      nbad <- nbad + length(b)
      # the first in row order (the first column on a tie)
      if (length(b) && (is.na(first[1L]) || b[1L] < first[1L])) first <- c(b[1L], j)
    }
    if (nbad > 0) {
      v <- x[first[1L], first[2L]]
      kind <- if (is.nan(v)) "NaN" else if (is.na(v)) "NA" else "infinite"
      vk_abort(sprintf("'%s' contains %d %s value(s); the first (%s) is in row %d, column %d%s",
                       what, nbad, if (na == "fail") "NA, NaN or infinite" else "infinite",
                       kind, first[1L], first[2L],
                       if (na != "fail" || !any(nas)) ""
                       else if (fit) " (na.action = na.omit or na.exclude leaves out the rows with NA or NaN)"
                       else " (na.action = na.pass gives NA at the rows with NA or NaN, na.omit leaves them out)"),
             call)
    }
    rows <- which(nas)
    if (length(rows) == nrow(x))
      vk_abort(sprintf("every row of '%s' holds NA or NaN: no complete observation is left", what),
               call)
    omit <- vk_na_omit(rows, if (na == "omit") "omit" else "exclude")
    x <- x[-rows, , drop = FALSE]
    cs <- NULL
  }
  if (fit) vk_check_scale(x, what, call, cs)
  unnamed <- is.null(colnames(x))
  if (unnamed) colnames(x) <- paste0("V", seq_len(ncol(x)))
  if (!is.null(rownames(x))) rownames(x) <- NULL
  if (unnamed) attr(x, "vk_unnamed") <- TRUE
  if (!is.null(omit) || !is.null(attr(x, "vk_na"))) attr(x, "vk_na") <- omit
  x
}

# The rows left out for missing values, as stats::na.omit records them
# (class "omit", or "exclude" for results padded back to every row).
vk_na_omit <- function(rows, kind)
  structure(as.integer(rows), names = as.character(rows), class = kind)

# The 'na.action' of a fit ('fit' TRUE) or of a prediction: na.fail (an
# error naming the first missing value), na.omit, na.exclude, or for a
# prediction na.pass (NA results at the rows with missing values), given as
# the function or its name.  Returns "fail", "omit", "exclude" or "pass".
vk_na_action <- function(na.action, call = NULL, fit = TRUE) {
  known <- list(fail = stats::na.fail, omit = stats::na.omit, exclude = stats::na.exclude,
                pass = stats::na.pass)
  if (is.null(na.action)) return("fail")
  kind <- if (is.character(na.action) && length(na.action) == 1L && !is.na(na.action))
    match(sub("^na\\.", "", na.action), names(known))
  else if (is.function(na.action))
    which(vapply(known, identical, NA, na.action))[1L]
  else NA
  ok <- if (fit) c("fail", "omit", "exclude") else names(known)
  if (!length(kind) || is.na(kind) || !names(known)[kind] %in% ok)
    vk_abort(sprintf("'na.action' must be %s", if (fit)
      "na.fail, na.omit or na.exclude for a fit" else "na.fail, na.omit, na.exclude or na.pass"),
      call)
  names(known)[kind]
}

# Results at the rows kept (a vector, or a matrix by row) padded back to
# every row of the data with NA at those left out, when 'omit' says so
# (class "exclude"); as they are otherwise.
vk_na_pad <- function(omit, v) {
  if (is.null(omit) || !inherits(omit, "exclude")) return(v)
  stats::napredict(omit, v)
}

# Data whose squares overflow cannot have their variances computed: every fit
# would fail with densities of zero.  Say so, and what to do about it.
vk_check_scale <- function(x, what = "x", call = NULL, cs = NULL) {
  # colSums(x * x) and colSums(abs(x)) natively, without their copies of x
  if (is.null(cs)) cs <- vk_native_columns(x)
  big <- which(!is.finite(cs["sumsq", ]))
  if (length(big)) {
    j <- big[1L]
    top <- max(abs(x[, j]))
    vk_abort(sprintf("'%s' is too large in scale for double precision: column '%s' has values up to %.3g in absolute value, whose squares overflow. Rescale the data, for example x / 1e%d, and fit again",
                     what, if (is.null(colnames(x))) as.character(j) else colnames(x)[j], top,
                     as.integer(floor(log10(top)))), call)
  }
  # Data whose spread is so small that the variances underflow: a fitted
  # scale matrix (whose variances reach 1e-4 of the data's before it counts
  # as degenerate) would not be representable in the data's units.  The
  # standard deviation is taken on the column divided by its range, so it
  # does not underflow itself; only columns of a tiny range are examined.
  rng <- cs["sumabs", ] / nrow(x)
  for (j in which(rng < 1e-130)) {
    v <- x[, j]
    r <- max(v) - min(v)
    if (r == 0) next  # a constant column: vk_check_columns says so
    s <- if (length(v) > 1L) r * stats::sd(v / r) else r
    if (!(s * s * 1e-4 >= .Machine$double.xmin))
      vk_abort(sprintf("'%s' is too small in scale for double precision: column '%s' has a standard deviation of %.3g, whose square (the variance) cannot be held to working precision. Rescale the data, for example x * 1e%d, and fit again",
                       what, if (is.null(colnames(x))) as.character(j) else colnames(x)[j], s,
                       -as.integer(floor(log10(s)))), call)
  }
  invisible(TRUE)
}

vk_count <- function(v, what, lower = 1, call = NULL) {
  if (length(v) != 1L || !is_whole(v) || v < lower || v > .Machine$integer.max)
    vk_abort(sprintf("'%s' must be a single whole number >= %d", what, lower), call)
  as.integer(v)
}

vk_itmax <- function(itmax, call = NULL) {
  if (length(itmax) != 1L || !is.numeric(itmax) || !is.finite(itmax) || itmax <= 0 ||
      itmax != round(itmax) || itmax > .Machine$integer.max)
    vk_abort("'itmax' must be a positive whole number", call)
  as.integer(itmax)
}

vk_tol <- function(tol, call = NULL) {
  if (length(tol) != 1L || !is.numeric(tol) || !is.finite(tol) || tol <= 0)
    vk_abort("'tol' must be a single positive finite number", call)
  as.double(tol)
}

# Numbers of components whose arrays can exist: every array handed to the
# native routines has at most 2^31 - 1 elements.  Checked in double, before
# any conversion to integer.
vk_check_g_size <- function(g, n, p, call = NULL) {
  lim <- .Machine$integer.max
  big <- which(g > lim | as.double(n) * g > lim | as.double(p) * p * g > lim)
  if (length(big))
    vk_abort(sprintf("'g' = %s components are too many: the arrays of n x g (n = %d) or p x p x g (p = %d) elements would exceed %d elements",
                     format(g[big[1L]], scientific = FALSE), n, p, lim), call)
  invisible(TRUE)
}

vk_check_g <- function(g, n, p, structures, call = NULL) {
  if (length(g) != 1L || !is_whole(g))
    vk_abort("'g' must be a single whole number", call)
  if (g < 1) vk_abort(sprintf("'g' must be at least 1 (it is %s)", format(g)), call)
  vk_check_g_size(g, n, p, call)
  g <- as.integer(g)
  if (n < g) vk_abort(sprintf("n = %d observations are fewer than g = %d components", n, g), call)
  for (s in structures) {
    need <- vk_min_n(g, p, s)
    if (n < need)
      vk_abort(sprintf("n = %d observations are too few for g = %d components with %s scale matrices in p = %d dimensions (at least %d needed)",
                       n, g, s, p, need), call)
  }
  g
}

# A starting partition or known labels: whole numbers in 1..g.
vk_labels <- function(clust, n, g, what = "partition", call = NULL) {
  if (is.factor(clust)) clust <- as.integer(clust)
  if (!is.numeric(clust) || length(clust) != n)
    vk_abort(sprintf("the %s must be a vector of %d labels (one per observation)", what, n), call)
  # anyNA(clust) || !is_whole(clust), then which(clust < 1 | clust > g)[1],
  # natively in one pass each (no logical vectors of length n)
  chk <- vk_native_check_labels(clust, g)
  if (chk[1L] == 1L)
    vk_abort(sprintf("the %s must hold whole-number labels with no NA", what), call)
  if (chk[1L] == 2L)
    vk_abort(sprintf("label %s of observation %d is outside 1..%d", format(clust[chk[2L]]),
                     chk[2L], g), call)
  as.integer(clust)
}

vk_check_partition_sizes <- function(clust, g, p, structure, what = "starting partition",
                                     call = NULL) {
  need <- vk_min_members(p, structure)
  cnt <- tabulate(clust, g)
  small <- which(cnt < need)
  if (length(small))
    vk_abort(sprintf("component %d of the %s has %d observation(s); each needs at least %d for %s scale matrices",
                     small[1L], what, cnt[small[1L]], need, structure), call)
  invisible(TRUE)
}

is_spd <- function(s, tol = 1e-8) {
  if (!all(is.finite(s))) return(FALSE)
  if (max(abs(s - t(s))) > tol * max(1, max(abs(s)))) return(FALSE)
  !inherits(try(chol(s), silent = TRUE), "try-error")
}

# Parameters given by the user, checked and brought to the native shapes:
# pro (g), mu (p x g), sigma (p x p x g), dof (g), delta (p x g).
vk_check_params <- function(par, family, p, g = NULL, call = NULL) {
  if (!is.list(par)) vk_abort("parameters must be a list with pro, mu, sigma (and dof, delta)", call)
  need <- c("pro", "mu", "sigma")
  miss <- setdiff(need, names(par))
  if (length(miss)) vk_abort(sprintf("the parameters lack '%s'", miss[1L]), call)
  pro <- par$pro
  if (!is.numeric(pro) || length(pro) < 1L || any(!is.finite(pro)) || any(pro < 0))
    vk_abort("'pro' must be a vector of non-negative finite proportions", call)
  if (is.null(g)) g <- length(pro)
  if (length(pro) != g)
    vk_abort(sprintf("'pro' has %d entries; %d components need %d", length(pro), g, g), call)
  if (abs(sum(pro) - 1) > 1e-6)
    vk_abort(sprintf("the proportions sum to %g, not 1", sum(pro)), call)
  mu <- vk_check_pg(par$mu, "mu", p, g, call)
  sigma <- vk_check_sigma(par$sigma, p, g, call)
  dof <- NULL
  delta <- NULL
  if (vk_fam(family)$dof) {
    dof <- if (is.null(par$dof)) rep(4, g) else par$dof
    if (!is.numeric(dof) || length(dof) != g || any(!is.finite(dof)) || any(dof <= 0))
      vk_abort(sprintf("'dof' must hold %d positive finite degrees of freedom", g), call)
  }
  if (vk_fam(family)$skew) {
    if (is.null(par$delta))
      vk_abort(sprintf("the %s family needs skewness vectors 'delta' (p x g)", family), call)
    delta <- vk_check_pg(par$delta, "delta", p, g, call)
  }
  storage.mode(mu) <- "double"
  storage.mode(sigma) <- "double"
  list(pro = as.double(pro), mu = unname(mu), sigma = unname(sigma),
       dof = if (is.null(dof)) NULL else as.double(dof),
       delta = if (is.null(delta)) NULL else unname(delta * 1.0))
}

# A p x g matrix of parameters (locations or skewness vectors) given as a
# matrix or a vector.
vk_check_pg <- function(v, what, p, g, call) {
  if (!is.numeric(v) || any(!is.finite(v)))
    vk_abort(sprintf("'%s' must be numeric and finite", what), call)
  if (is.null(dim(v))) {
    if (length(v) != p * g)
      vk_abort(sprintf("'%s' has %d values; a p x g = %d x %d matrix is needed",
                       what, length(v), p, g), call)
    v <- matrix(v, p, g)
  }
  if (!identical(as.integer(dim(v)), as.integer(c(p, g))))
    vk_abort(sprintf("'%s' is %s; a p x g = %d x %d matrix is needed",
                     what, paste(dim(v), collapse = " x "), p, g), call)
  v
}

# The scale matrices, given as a p x p x g array, a list of matrices, one
# matrix (g = 1) or g variances (p = 1), each symmetric positive definite.
vk_check_sigma <- function(sigma, p, g, call) {
  if (is.list(sigma) && !is.data.frame(sigma)) {
    if (length(sigma) != g)
      vk_abort(sprintf("'sigma' is a list of %d matrices; %d are needed", length(sigma), g), call)
    sigma <- array(unlist(lapply(sigma, as.double)), c(p, p, length(sigma)))
  }
  if (!is.numeric(sigma) || any(!is.finite(sigma)))
    vk_abort("'sigma' must be numeric and finite", call)
  if (is.null(dim(sigma)) && p == 1L && length(sigma) == g) sigma <- array(sigma, c(1L, 1L, g))
  if (length(dim(sigma)) == 2L && g == 1L) sigma <- array(sigma, c(dim(sigma), 1L))
  if (length(dim(sigma)) != 3L || !identical(as.integer(dim(sigma)), as.integer(c(p, p, g))))
    vk_abort(sprintf("'sigma' must be a p x p x g = %d x %d x %d array", p, p, g), call)
  for (k in seq_len(g)) {
    s <- sigma[, , k]
    dim(s) <- c(p, p)
    if (!is_spd(s))
      vk_abort(sprintf("the scale matrix of component %d is not symmetric positive definite", k), call)
  }
  sigma
}

# AIC, BIC and ICL of a fit with 'df' free parameters (AIC and BIC in the
# native routines' order of operations, so they agree with theirs bit for
# bit).  ICL is BIC minus twice 'logpost', the sum over observations of the
# log posterior probability of the component each is assigned to.
vk_criteria <- function(loglik, df, n, logpost) {
  d <- as.double(df)
  bic <- log(as.double(n)) * d + (-2 * loglik)
  c(aic = (-2 * loglik) + (d + d), bic = bic, icl = bic - 2 * logpost)
}

# The sum of the log posterior probabilities of the assigned components.
vk_assigned_logpost <- function(tau, clust) {
  # natively for a double matrix and integer labels, with the bits of the
  # expression below
  v <- vk_native_logpost(tau, clust)
  if (!is.null(v)) return(v)
  sum(log(pmax(tau[cbind(seq_len(nrow(tau)), clust)], .Machine$double.xmin)))
}
