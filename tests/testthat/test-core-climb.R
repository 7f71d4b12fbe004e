# The log-likelihood and gradient the edge climb ascends (vk_edge_loglik,
# its per-observation work native): the value against the skew-normal and
# skew-t densities of package sn summed with the proportions, the gradient
# against central differences of the value, and the same bits on 1 and 4
# threads.  Every structure's coordinates are used: the density's own
# (Omega, eta) for unrestricted matrices, Sigma and delta for the others.

skip_if_not_installed("sn")

climb_loglik <- function(...) velkora:::vk_edge_loglik(...)

# n x 3 data from three skewed groups (more rows than one block of the sums).
climb_data <- function(n = 700, seed = 1) {
  set.seed(seed)
  k <- sample.int(3, n, replace = TRUE)
  mu <- rbind(c(-2, 0, 2), c(0, 1.5, -1), c(1, -1, 0))
  x <- t(mu[, k]) + matrix(rnorm(n * 3), n, 3) + outer(abs(rnorm(n)), c(0.8, 0, -0.5))
  x
}

# Parameters of g components for p = 3 (standardised units).
climb_par <- function(g, family, structure, skew = 0.7) {
  p <- 3L
  mu <- matrix(c(-2, 0, 1, 0, 1.5, -1, 2, -1, 0), p, 3)[, seq_len(g), drop = FALSE]
  base <- matrix(c(1.2, 0.3, -0.2, 0.3, 0.9, 0.1, -0.2, 0.1, 1.1), p, p)
  sigma <- array(0, c(p, p, g))
  for (k in seq_len(g)) {
    s <- switch(structure,
                common = base, "common-diagonal" = diag(diag(base)),
                unrestricted = base * (0.8 + 0.2 * k) + diag(0.1 * k, p),
                diagonal = diag(diag(base) * (0.7 + 0.3 * k)),
                spherical = diag(0.8 + 0.2 * k, p))
    sigma[, , k] <- s
  }
  delta <- skew * matrix(c(0.8, 0, -0.5, -0.3, 0.6, 0.2, 0.5, 0.5, -0.4), p, 3)[, seq_len(g),
                                                                             drop = FALSE]
  list(pro = rep(1, g) / g + c(0.1, -0.1, 0)[seq_len(g)] * (g > 1), mu = mu, sigma = sigma,
       dof = if (family == "skew-t") c(6, 15, 40)[seq_len(g)], delta = delta)
}

# The cases: every structure, both families, g = 1 with weights, g = 2 and 3,
# held eta, and a t taken as a skew-t of skewness 0.
climb_cases <- function() list(
  list(name = "skew-t unrestricted g = 1, weighted", family = "skew-t", structure = "unrestricted",
       g = 1L, weighted = TRUE),
  list(name = "skew-normal unrestricted g = 2", family = "skew-normal", structure = "unrestricted",
       g = 2L),
  list(name = "skew-t unrestricted g = 2, eta of component 2 held at 6", family = "skew-t",
       structure = "unrestricted", g = 2L, held = c(NA, 6)),
  list(name = "skew-t common g = 3", family = "skew-t", structure = "common", g = 3L),
  list(name = "skew-normal common-diagonal g = 3", family = "skew-normal",
       structure = "common-diagonal", g = 3L),
  list(name = "skew-t diagonal g = 2", family = "skew-t", structure = "diagonal", g = 2L),
  list(name = "skew-normal spherical g = 3", family = "skew-normal", structure = "spherical",
       g = 3L),
  list(name = "skew-t common g = 2, skewness 0 (a t fit)", family = "skew-t", structure = "common",
       g = 2L, skew = 0))

climb_setup <- function(cs, x) {
  par <- climb_par(cs$g, cs$family, cs$structure, if (is.null(cs$skew)) 0.7 else cs$skew)
  v <- velkora:::vk_edge_pack(par, cs$family, cs$structure)
  w <- if (isTRUE(cs$weighted)) 0.2 + 0.8 * abs(sin(seq_len(nrow(x)))) else NULL
  list(v = v, w = w, held = cs$held)
}

# The oracle: the components' log-densities by sn::dmsn / sn::dmst at the
# parameters the coordinates give (Omega and alpha = omega eta, omega the
# standard deviations of Omega), the mixture's log-likelihood and posteriors.
climb_oracle <- function(par, x, family, w) {
  g <- length(par$pro); p <- ncol(x)
  ld <- sapply(seq_len(g), function(k) {
    om <- tcrossprod(par$chol[[k]])
    eta <- if (!is.null(par$eta)) par$eta[, k] else {
      s <- matrix(par$sigma[, , k], p, p); d <- par$delta[, k]
      om <- s + tcrossprod(d)
      u <- solve(s, d)
      u / sqrt(1 + sum(d * u))
    }
    alpha <- sqrt(diag(om)) * eta
    if (family == "skew-t")
      sn::dmst(x, xi = par$mu[, k], Omega = om, alpha = alpha, nu = par$dof[k], log = TRUE)
    else sn::dmsn(x, xi = par$mu[, k], Omega = om, alpha = alpha, log = TRUE)
  })
  ld <- matrix(ld, nrow(x), g)
  if (!is.null(w)) return(list(ll = sum(w * ld[, 1L]), ld = ld, tau = matrix(w, ncol = 1L)))
  dens <- exp(ld) * rep(par$pro, each = nrow(x))
  list(ll = sum(log(rowSums(dens))), ld = ld, tau = dens / rowSums(dens))
}

test_that("the climb's log-likelihood is the mixture of sn's densities, with posteriors and log-densities", {
  x <- climb_data()
  for (cs in climb_cases()) {
    s <- climb_setup(cs, x)
    a <- climb_loglik(s$v, x, cs$g, cs$family, cs$structure, grad = FALSE, held = s$held, w = s$w)
    par <- attr(a, "par")
    if (!is.null(cs$held)) {
      k <- which(!is.na(cs$held))
      expect_equal(sqrt(sum(par$eta[, k]^2)), cs$held[k], tolerance = 1e-14, info = cs$name)
    }
    o <- climb_oracle(par, x, cs$family, s$w)
    expect_true(is.finite(a), info = cs$name)
    expect_equal(as.numeric(a), o$ll, tolerance = 1e-12, info = cs$name)
    expect_equal(attr(a, "ld"), o$ld, tolerance = 1e-12, info = cs$name)
    expect_equal(attr(a, "tau"), o$tau, tolerance = 1e-10, info = cs$name)
    # the value with the gradient is the same number
    b <- climb_loglik(s$v, x, cs$g, cs$family, cs$structure, grad = TRUE, held = s$held, w = s$w)
    expect_identical(as.numeric(b), as.numeric(a), info = cs$name)
  }
})

test_that("the climb's gradient is the derivative of its log-likelihood in every coordinate", {
  x <- climb_data(400)
  for (cs in climb_cases()) {
    s <- climb_setup(cs, x)
    f <- function(v) as.numeric(climb_loglik(v, x, cs$g, cs$family, cs$structure, grad = FALSE,
                                              held = s$held, w = s$w))
    gr <- attr(climb_loglik(s$v, x, cs$g, cs$family, cs$structure, held = s$held, w = s$w),
               "gradient")
    expect_length(gr, length(s$v))
    h <- 1e-5
    num <- vapply(seq_along(s$v), function(i) {
      e <- replace(numeric(length(s$v)), i, h)
      (f(s$v + e) - f(s$v - e)) / (2 * h)
    }, 0)
    scale <- max(1, abs(num))
    worst <- max(abs(gr - num)) / scale
    expect_lt(worst, 1e-6, label = sprintf("%s: largest gradient error %.2g of %.3g", cs$name,
                                          worst, scale))
  }
})

test_that("components held fixed take their log-densities from the cache and get no gradient", {
  x <- climb_data(500)
  cases <- list(
    list(name = "skew-t diagonal g = 3, component 2 free", family = "skew-t",
         structure = "diagonal", g = 3L, free = 2L),
    list(name = "skew-normal spherical g = 3, components 1 and 3 free", family = "skew-normal",
         structure = "spherical", g = 3L, free = c(1L, 3L)),
    list(name = "skew-t unrestricted g = 2, component 1 free, its dof held", family = "skew-t",
         structure = "unrestricted", g = 2L, free = 1L, dof = integer()))
  for (cs in cases) {
    s <- climb_setup(cs, x)
    a <- climb_loglik(s$v, x, cs$g, cs$family, cs$structure, grad = FALSE)
    full <- attr(climb_loglik(s$v, x, cs$g, cs$family, cs$structure), "gradient")
    dof <- if (is.null(cs$dof)) cs$free else cs$dof
    b <- climb_loglik(s$v, x, cs$g, cs$family, cs$structure, free = cs$free,
                      cache = attr(a, "ld"), dof = dof)
    expect_identical(as.numeric(b), as.numeric(a), info = cs$name)
    idx <- velkora:::vk_edge_index(cs$g, 3L, cs$family, cs$structure, cs$free)
    st <- cs$family == "skew-t"
    if (st) {
      dofs <- (cs$g - 1L) + 2L * 3L * cs$g + seq_len(cs$g)
      held <- setdiff(dofs, dofs[dof])
      idx <- setdiff(idx, held)
    }
    gb <- attr(b, "gradient")
    expect_equal(gb[idx], full[idx], tolerance = 1e-12, info = cs$name)
    expect_true(all(gb[-idx] == 0), info = cs$name)
  }
})

test_that("the climb's log-likelihood and gradient have the same bits on 1 and 4 threads", {
  x <- climb_data(5000, seed = 4)
  on.exit(velkora:::vk_native_threads(getOption("velkora.threads", 1L)))
  for (cs in climb_cases()) {
    s <- climb_setup(cs, x)
    run <- function(threads) {
      velkora:::vk_native_threads(threads)
      list(climb_loglik(s$v, x, cs$g, cs$family, cs$structure, grad = FALSE, held = s$held,
                        w = s$w),
           climb_loglik(s$v, x, cs$g, cs$family, cs$structure, held = s$held, w = s$w))
    }
    expect_identical(run(4L), run(1L), info = cs$name)
  }
})

test_that("the climb's log-likelihood is -Inf where a scale matrix cannot be factorised", {
  x <- climb_data(300)
  cases <- list(
    list(name = "unrestricted: a log-diagonal of Omega's factor at -800 (zero)",
         structure = "unrestricted", at = -800),
    list(name = "unrestricted: at 800 (infinite)", structure = "unrestricted", at = 800),
    list(name = "diagonal: a log standard deviation at -800", structure = "diagonal", at = -800),
    list(name = "common: at 800", structure = "common", at = 800))
  for (cs in cases) {
    g <- 2L
    v <- velkora:::vk_edge_pack(climb_par(g, "skew-t", cs$structure), "skew-t", cs$structure)
    # the first factor coordinate: a log-diagonal entry of the first factor
    v[(g - 1L) + 2L * 3L * g + g + 1L] <- cs$at
    for (grad in c(FALSE, TRUE))
      expect_identical(climb_loglik(v, x, g, "skew-t", cs$structure, grad = grad), -Inf,
                       info = paste(cs$name, if (grad) "with the gradient" else ""))
  }
})

test_that("the climb's entry point refuses arguments of the wrong type or length", {
  x <- climb_data(50)
  g <- 2L; p <- 3L
  args <- function(...) {
    a <- list(x = x, ctl = c(1L, 0L, 1L), eval = c(1L, 1L), sums = c(1L, 1L), dofd = c(1L, 1L),
              mu = double(p * g), fac = rep(c(diag(p)), g), skew = double(p * g),
              dof = c(5, 5), dofpm = c(5.1, 4.9, 5.1, 4.9), logpro = log(c(0.5, 0.5)),
              cache = double(), w = double(), ld = matrix(0, 50, g), tau = matrix(0, 50, g),
              out = double(1 + g + g * (2 * p + 2 + p * p)), status = integer(1))
    m <- list(...)
    a[names(m)] <- m
    a
  }
  call <- function(a) do.call(.Call, c(list("vk_edge_r"), unname(a), PACKAGE = "velkora"))
  cases <- list(
    list(name = "integer data", a = args(x = matrix(1L, 50, 3))),
    list(name = "short controls", a = args(ctl = c(1L, 0L))),
    list(name = "short locations", a = args(mu = double(5))),
    list(name = "double component flags", a = args(eval = c(1, 1))),
    list(name = "a component from the cache without one", a = args(eval = c(1L, 0L))),
    list(name = "row weights for two components", a = args(w = rep(1, 50))),
    list(name = "short output", a = args(out = double(5))))
  for (cs in cases)
    expect_error(call(cs$a), "vk_edge_r: arguments of the wrong type or length", info = cs$name)
  # the sound call: two standard t components at the origin, no skewness
  a <- args()
  call(a)
  want <- sum(sn::dmst(x, xi = rep(0, p), Omega = diag(p), alpha = rep(0, p), nu = 5, log = TRUE))
  expect_identical(a$status, 0L, info = "the sound call: status")
  expect_equal(a$out[1L], want, tolerance = 1e-13, info = "the sound call: log-likelihood")
  expect_equal(a$tau, matrix(0.5, 50, g), info = "the sound call: posteriors")
})

test_that("the climb's entry point allocates its n x g outputs when given none", {
  x <- climb_data(60)
  g <- 2L; p <- 3L
  base <- list(x = x, ctl = c(1L, 0L, 1L), eval = c(1L, 1L), sums = c(1L, 1L), dofd = c(1L, 1L),
               mu = c(-1, 0, 0.5, 1, 0.5, 0), fac = rep(c(diag(p)), g), skew = c(0.5, 0, -0.3, 0, 0.4, 0.2),
               dof = c(5, 12), dofpm = c(5.1, 4.9, 12.1, 11.9), logpro = log(c(0.4, 0.6)),
               cache = double(), w = double())
  call <- function(ld, tau, out, status)
    do.call(.Call, c(list("vk_edge_r"), unname(base), list(ld, tau, out, status), PACKAGE = "velkora"))
  given <- list(ld = matrix(0, 60, g), tau = matrix(0, 60, g), out = double(1 + g + g * (2 * p + 2 + p * p)),
                status = integer(1))
  call(given$ld, given$tau, given$out, given$status)
  fresh <- list(out = double(length(given$out)), status = integer(1))
  o <- call(NULL, NULL, fresh$out, fresh$status)
  expect_identical(fresh$status, 0L, info = "allocated outputs: status")
  expect_identical(o[[1L]], given$ld, info = "allocated outputs: log-densities")
  expect_identical(o[[2L]], given$tau, info = "allocated outputs: posteriors")
  expect_identical(fresh$out, given$out, info = "allocated outputs: value and gradient")
  expect_error(call(matrix(0, 59, g), NULL, fresh$out, fresh$status),
               "vk_edge_r: arguments of the wrong type or length", info = "a short log-density output")
})

test_that("the climb's coordinate and profile entry points refuse arguments of the wrong type or length", {
  x <- climb_data(40)
  g <- 2L; p <- 3L
  # skew-t, common (one full factor), g = 2: 1 + 6 + 6 + 2 + 6 coordinates
  climb_args <- function(...) {
    a <- list(x = x, ctl = c(1L, 0L, 1L, 2L, g), v = double(21), held = double(),
              free = c(1L, 1L), dofs = c(1L, 1L), cache = double(), w = double(),
              status = integer(1))
    m <- list(...); a[names(m)] <- m; a
  }
  profile_args <- function(...) {
    a <- list(x = x, w = rep(1, 40), mu = double(p), eta = double(p), status = integer(1))
    m <- list(...); a[names(m)] <- m; a
  }
  run <- function(name, a) do.call(.Call, c(list(name), unname(a), PACKAGE = "velkora"))
  cases <- list(
    list(name = "climb: a coordinate short", f = "vk_edge_climb_r", a = climb_args(v = double(20))),
    list(name = "climb: an unknown factor form", f = "vk_edge_climb_r", a = climb_args(ctl = c(1L, 0L, 1L, 3L, g))),
    list(name = "climb: integer data", f = "vk_edge_climb_r", a = climb_args(x = matrix(1L, 40, 3))),
    list(name = "climb: one held norm for two components", f = "vk_edge_climb_r", a = climb_args(held = 1)),
    list(name = "climb: double component flags", f = "vk_edge_climb_r", a = climb_args(free = c(1, 1))),
    list(name = "climb: a short cache", f = "vk_edge_climb_r", a = climb_args(cache = double(40))),
    list(name = "climb: row weights for two components", f = "vk_edge_climb_r", a = climb_args(w = rep(1, 40))),
    list(name = "profile: short weights", f = "vk_edge_profile_r", a = profile_args(w = rep(1, 39))),
    list(name = "profile: a short location", f = "vk_edge_profile_r", a = profile_args(mu = double(2))),
    list(name = "profile: an integer status", f = "vk_edge_profile_r", a = profile_args(status = 0)))
  for (cs in cases)
    expect_error(run(cs$f, cs$a), paste0(cs$f, ": arguments of the wrong type or length"), info = cs$name)
})

# The profiled skew-normal component of the staged climb: with Omega at the
# weighted scatter S, sum_i w_i r_i'S^-1 r_i = p sum(w), so the value is the
# weighted sn::dmsn log-likelihood less sum(w) (log 2 - p/2 log(2 pi) - p/2).
test_that("the profiled skew-normal component is sn's weighted log-likelihood at the scatter, with its gradient", {
  x <- climb_data(300, seed = 7)
  p <- ncol(x)
  cases <- list(
    list(name = "unit weights, eta 0.5 along the first axis", w = rep(1, 300),
         mu = c(-0.5, 0.2, 0.3), eta = c(0.5, 0, 0)),
    list(name = "uneven weights, eta across the axes", w = 0.1 + abs(cos(1:300)),
         mu = c(0, 0.5, -0.2), eta = c(1.2, -0.8, 0.4)),
    list(name = "eta far towards the edge", w = 0.5 + 0.5 * abs(sin(1:300)),
         mu = c(-2, -1, -1), eta = c(40, 10, -5)))
  for (cs in cases) {
    o <- velkora:::vk_native_profile(x, cs$w, cs$mu, cs$eta)
    r <- sweep(x, 2L, cs$mu)
    S <- crossprod(r, r * cs$w) / sum(cs$w)
    expect_equal(matrix(o[-seq_len(1L + 2L * p)], p, p), S, tolerance = 1e-14, info = cs$name)
    sw <- sum(cs$w)
    want <- sum(cs$w * sn::dmsn(x, xi = cs$mu, Omega = (S + t(S)) / 2, alpha = sqrt(diag(S)) * cs$eta, log = TRUE)) -
      sw * (log(2) - p / 2 * log(2 * pi) - p / 2)
    expect_equal(o[1L], want, tolerance = 1e-11, info = cs$name)
    f <- function(th) velkora:::vk_native_profile(x, cs$w, th[seq_len(p)], th[p + seq_len(p)])[1L]
    th <- c(cs$mu, cs$eta); h <- 1e-6
    num <- vapply(seq_along(th), function(i) {
      e <- replace(numeric(length(th)), i, h)
      (f(th + e) - f(th - e)) / (2 * h)
    }, 0)
    err <- max(abs(o[1L + seq_len(2L * p)] - num)) / max(1, abs(num))
    expect_lt(err, 1e-6, label = sprintf("%s: largest gradient error %.2g", cs$name, err))
  }
  # rows on a plane through mu: the scatter is singular, it cannot be factorised
  flat <- cbind(x[, 1:2], 0.25)
  expect_null(velkora:::vk_native_profile(flat, rep(1, 300), c(0, 0, 0.25), c(1, 0, 0)),
              label = "rows on a plane through mu")
})
