# The rows a shard's worker holds natively between iterations (one .Call
# per iteration over the rows in place, its scratch kept): the same sums,
# bit for bit, as one .C call per piece with the pieces' sums added in
# order; holders released on a new scaling and unusable once released.
# Run in this process (a worker's functions, without a cluster).
vk <- asNamespace("velkora")

held_data <- function(n, seed) {
  set.seed(seed)
  mu <- cbind(c(0, 0, 0), c(4, 0, 2), c(0, 5, -3))
  sigma <- array(0, c(3, 3, 3))
  for (k in 1:3) sigma[, , k] <- rspd(3, 0.5 + k / 4)
  x <- rmixnorm(n, c(0.3, 0.3, 0.4), mu, sigma)$x
  x[, 1] <- x[, 1] + abs(rnorm(n))
  list(z = scale(x), mu = mu)
}

held_start <- function(fam, g, mu) {
  p <- nrow(mu)
  list(pro = rep(1 / g, g), mu = mu[, seq_len(g), drop = FALSE] / 2,
       sigma = array(diag(p), c(p, p, g)),
       dof = if (fam %in% c("t", "skew-t")) rep(8, g),
       delta = if (fam %in% c("skew-normal", "skew-t")) matrix(0.3, p, g))
}

# The sums of one .C call per piece added in piece order, and the pieces'
# posterior probabilities stacked: what the worker formed before it held
# its rows.
by_pieces <- function(z, pieces, distr, g, v, size) {
  at <- cumsum(c(0L, pieces))
  sums <- NULL
  tau <- NULL
  for (j in seq_along(pieces)) {
    o <- vk$vk_native_shard_sums(z[at[j] + seq_len(pieces[j]), , drop = FALSE], distr, g, v,
                                 size, keep = TRUE)
    sums <- if (is.null(sums)) o$sums else sums + o$sums
    tau <- rbind(tau, matrix(o$tau, pieces[j], g))
  }
  list(sums = sums, tau = tau)
}

d <- held_data(1000, 21)

test_that("held rows give the sums and posteriors of one call per piece, bit for bit", {
  # one holder for the whole table: families and numbers of components in
  # turn, so scratch held for one is reused or rebuilt for the next
  cases <- list(
    list(name = "skew-t, 4 uneven pieces", family = "skew-t", g = 3L, pieces = c(300L, 300L, 300L, 100L)),
    list(name = "normal after skew-t", family = "normal", g = 3L, pieces = c(300L, 300L, 300L, 100L)),
    list(name = "t with fewer components", family = "t", g = 2L, pieces = c(300L, 300L, 300L, 100L)),
    list(name = "skew-normal, more components again", family = "skew-normal", g = 3L, pieces = c(300L, 300L, 300L, 100L)),
    list(name = "skew-t, one piece", family = "skew-t", g = 3L, pieces = 1000L),
    list(name = "normal, pieces of one row and more", family = "normal", g = 2L, pieces = c(1L, 998L, 1L)))
  n <- nrow(d$z); p <- ncol(d$z)
  h <- NULL
  for (cs in cases) {
    if (is.null(h) || !identical(cs$pieces, pieces)) {
      h <- vk$vk_native_shard_hold(d$z, cs$pieces)
      pieces <- cs$pieces
    }
    expect_identical(h$status, 0L, label = cs$name)
    distr <- vk$vk_families[[cs$family]]
    size <- vk$vk_native_shard_size(distr, p, cs$g)
    v <- vk$vk_par_pack(held_start(cs$family, cs$g, d$mu), p, cs$g)
    for (it in 1:3) {
      what <- sprintf("%s, iteration %d", cs$name, it)
      ref <- by_pieces(d$z, cs$pieces, distr, cs$g, v, size)
      a <- vk$vk_native_shard_step(h$ptr, n, distr, cs$g, v, size, FALSE, 1L)
      b <- vk$vk_native_shard_step(h$ptr, n, distr, cs$g, v, size, TRUE, 2L)
      expect_identical(a$status, 0L, label = what)
      expect_identical(a$sums, ref$sums, label = what)
      expect_identical(b$sums, ref$sums, label = paste(what, "(with posteriors, 2 threads)"))
      expect_identical(matrix(b$tau, n, cs$g), ref$tau, label = what)
      # posterior probabilities sum to one over the components
      expect_lt(max(abs(rowSums(ref$tau) - 1)), 1e-12, label = what)
      v <- vk$vk_native_shard_finish(distr, n, p, cs$g, 1L, a$sums, v)$par
    }
  }
  for (j in 1:3) {
    rows <- cumsum(c(0L, pieces))[j] + seq_len(pieces[j])
    expect_identical(vk$vk_native_shard_piece(h$ptr, j, pieces[j], p), unname(d$z[rows, , drop = FALSE]),
                     label = sprintf("piece %d copied back", j))
  }
})

test_that("a holder is released on a new scaling and unusable once released", {
  id <- "held-test"
  assign(id, list(x = d$z * 2 + 1), envir = vk$vk_shard_store)
  on.exit(rm(list = id, envir = vk$vk_shard_store))
  sc1 <- list(centre = rep(1, 3), scale = rep(2, 3))
  sc2 <- list(centre = rep(0, 3), scale = rep(1, 3))
  vk$vk_shard_scale(id, sc1)
  first <- vk$vk_shard_get(id)$held
  vk$vk_shard_scale(id, sc1)
  expect_identical(vk$vk_shard_get(id)$held, first)  # same scaling: kept
  distr <- vk$vk_families[["normal"]]
  size <- vk$vk_native_shard_size(distr, 3L, 2L)
  v <- vk$vk_par_pack(held_start("normal", 2L, d$mu), 3L, 2L)
  s1 <- vk$vk_shard_step(id, distr, v, 2L, size, 1L)
  expect_identical(s1$sums, by_pieces(vk$vk_standardise(d$z * 2 + 1, sc1), nrow(d$z), distr, 2L,
                                      v, size)$sums)
  vk$vk_shard_scale(id, sc2)
  cases <- list(
    list(name = "the holder of the last scaling", ptr = first),
    list(name = "a holder released at once",
         ptr = { h <- vk$vk_native_shard_hold(d$z, 1000L)$ptr; vk$vk_native_shard_free(h); h }),
    list(name = "a holder restored from its serialisation",
         ptr = unserialize(serialize(vk$vk_native_shard_hold(d$z, 1000L)$ptr, NULL))))
  for (cs in cases) {
    o <- vk$vk_native_shard_step(cs$ptr, 1000L, distr, 2L, v, size, FALSE, 1L)
    expect_identical(o$status, -2L, label = cs$name)
    expect_null(vk$vk_native_shard_piece(cs$ptr, 1L, 1000L, 3L), label = cs$name)
  }
  expect_identical(vk$vk_shard_step(id, distr, v, 2L, size, 1L)$status, 0L)  # the new holder
  s <- vk$vk_shard_get(id)
  s$held <- first
  assign(id, s, envir = vk$vk_shard_store)
  expect_error(vk$vk_shard_step(id, distr, v, 2L, size, 1L), "no longer holds")
  # arguments of the wrong length are R errors, before any work
  h <- vk$vk_native_shard_hold(d$z, 1000L)$ptr
  bad <- list(
    list(name = "sums too short", call = function() .Call("vk_shard_step_r", h, c(1L, 2L, 0L, 1L), v,
                                                          double(size - 1L), 0, integer(1), PACKAGE = "velkora")),
    list(name = "pieces not adding up", call = function() .Call("vk_shard_hold_r", h, d$z, dim(d$z),
                                                                c(500L, 400L), integer(1), PACKAGE = "velkora")),
    list(name = "not a holder", call = function() .Call("vk_shard_free_r", 1, PACKAGE = "velkora")))
  for (cs in bad) expect_error(cs$call(), "wrong type or length|not a shard's holder", label = cs$name)
})
