# The R interface at its edges, as a new user meets them: small data, data
# on a tiny scale, missing values, new data holding more columns than the
# model's, what a selection tells and keeps, plots and printed numbers.

# The fewest observations a model needs, written out here: g (p + 1) for
# unrestricted matrices, max(2 g, g + p) for a common full matrix, 2 g for
# the diagonal and spherical ones.
min_rows <- function(g, p, structure)
  switch(structure, unrestricted = g * (p + 1), common = max(2 * g, g + p), 2 * g)

test_that("small data give failed rows with their reasons, not an internal error", {
  set.seed(1)
  tiny <- matrix(rnorm(50), 5, 10)
  few <- iris[c(1:4, 51:54, 101:104), 1:4]
  cases <- list(
    list(name = "5 rows of 10 variables", x = tiny, g = 1:2, family = c("normal", "t")),
    list(name = "12 iris rows", x = few, g = 1:3, family = "normal"))
  for (cs in cases) {
    s <- suppressWarnings(vkselect(cs$x, g = cs$g, family = cs$family, cores = 1, nstart = 3))
    tab <- s$table
    n <- nrow(cs$x); p <- ncol(cs$x)
    expect_identical(nrow(tab), length(cs$g) * length(cs$family) * 5L, info = cs$name)
    need <- mapply(min_rows, tab$g, p, tab$structure)
    short <- n < need
    expect_true(any(short), info = cs$name)
    expect_true(all(tab$status[short] == "failed"), info = cs$name)
    expect_true(all(grepl(sprintf("n = %d observations are too few", n), tab$reason[short])),
                info = cs$name)
    # the rows the data support are fitted (sound or named degenerate)
    expect_true(all(tab$status[!short] != "failed"), info = cs$name)
    expect_false(any(grepl("invalid|argument", tab$reason)), info = cs$name)
  }
  # a class of three observations: its selection keeps the models three
  # rows support, and the discriminant analysis is made
  set.seed(2)
  d <- suppressWarnings(vkda(iris[c(1:50, 51:53), 1:4], factor(rep(c("a", "b"), c(50, 3))),
                             cores = 1))
  expect_s3_class(d, "vkda")
  mb <- d$models$b
  expect_lte(min_rows(mb$g, 4, mb$structure), 3)
  expect_identical(as.character(d$fitted), as.character(d$labels))
})

test_that("a parametric bootstrap's failed refits say why in the package's words", {
  set.seed(1)
  m <- vkmix(faithful, 2, family = "skew-normal", structure = "diagonal")
  set.seed(3)
  b <- suppressWarnings(vkboot(m, B = 60, type = "parametric", cores = 2))
  # every refit either succeeded or failed for a reason of the package
  expect_true(all(b$ok | grepl("^the refit is degenerate|emptied|failed|status", b$reason)),
              info = paste(unique(b$reason[!b$ok]), collapse = " | "))
  expect_true(all(nzchar(b$reason) == !b$ok))
  expect_false(any(grepl("TRUE/FALSE|argument is of length", b$reason)))
  expect_gte(sum(b$ok), 50L)
})

test_that("data on a tiny scale are a clear input error or the rescaled fit", {
  n <- nrow(faithful)
  one <- function(k) { x <- faithful; x[, 1] <- x[, 1] * 10^k; x }
  set.seed(5); ref <- vkmix(faithful, 2, nstart = 3)
  cases <- list(
    list(name = "both columns times 1e-200", x = faithful * 1e-200,
         error = "'x' is too small in scale.*'eruptions'.*x \\* 1e200"),
    list(name = "one column times 1e-170", x = one(-170),
         error = "'x' is too small in scale.*'eruptions'.*standard deviation of 1.14e-170"),
    list(name = "one column times 1e-150: the rescaled fit", x = one(-150),
         loglik = ref$loglik - n * log(1e-150)),
    list(name = "both columns times 1e-120: the rescaled fit", x = faithful * 1e-120,
         loglik = ref$loglik - 2 * n * log(1e-120)),
    list(name = "large scale, as before", x = faithful * 1e200, error = "too large in scale"))
  for (cs in cases) {
    if (!is.null(cs$error)) {
      expect_error(vkmix(cs$x, 2, nstart = 3), cs$error, class = "vk_input_error",
                   info = cs$name)
      next
    }
    set.seed(5)
    f <- vkmix(cs$x, 2, nstart = 3)
    expect_identical(f$status, "converged", info = cs$name)
    expect_equal(f$loglik, cs$loglik, tolerance = 1e-6, info = cs$name)
    expect_identical(f$clust, ref$clust, info = cs$name)
  }
})

test_that("missing values follow R's na.action conventions", {
  x <- faithful
  x[7, 1] <- NA; x[5, 2] <- NA; x[20, 1] <- NaN
  miss <- c(5L, 7L, 20L)
  cc <- x[-miss, ]
  set.seed(8); fo <- vkmix(x, 2, nstart = 3, na.action = na.omit)
  set.seed(8); fe <- vkmix(x, 2, nstart = 3, na.action = "na.exclude")
  set.seed(8); fc <- vkmix(cc, 2, nstart = 3)
  nd <- x[1:10, ]
  pr_cc <- predict(fc, nd[-c(5, 7), ])
  pad <- function(v, at, n) { out <- rep(NA, n); out[-at] <- v; out }
  cases <- list(
    list(name = "the default: an error naming the first NA in row order",
         expr = quote(vkmix(x, 2)), error = "the first \\(NA\\) is in row 5, column 2"),
    list(name = "na.pass is not for a fit", expr = quote(vkmix(x, 2, na.action = na.pass)),
         error = "'na.action' must be na.fail, na.omit or na.exclude"),
    list(name = "infinite values stay an error", expr = quote({
      y <- x; y[3, 2] <- Inf; vkmix(y, 2, na.action = na.omit) }),
      error = "1 infinite value.*row 3, column 2"),
    list(name = "na.omit: the fit of the complete rows", expr = quote(fo$loglik),
         value = fc$loglik),
    list(name = "na.omit: n counts the rows used", expr = quote(c(fo$n, nobs(fo))),
         value = c(269L, 269L)),
    list(name = "na.omit: fitted gives the rows used", expr = quote(fitted(fo, "partition")),
         value = fc$clust),
    list(name = "na.exclude: fitted classes padded with NA",
         expr = quote(fitted(fe, "partition")), value = pad(fc$clust, miss, 272L)),
    list(name = "na.exclude: posteriors padded with NA rows",
         expr = quote(unname(fitted(fe)[c(4, 5, 7, 8), ])),
         value = unname(rbind(fc$tau[4, ], NA, NA, fc$tau[6, ]))),
    list(name = "na.exclude: predict without new data pads too",
         expr = quote(predict(fe)$clust), value = pad(fc$clust, miss, 272L)),
    list(name = "predict: the default is an error naming newdata",
         expr = quote(predict(fc, nd)), error = "'newdata' contains .*row 5, column 2"),
    list(name = "predict: na.pass gives NA rows",
         expr = quote(predict(fc, nd, na.action = na.pass)$clust),
         value = pad(pr_cc$clust, c(5, 7), 10L)),
    list(name = "predict: na.exclude gives NA rows",
         expr = quote(predict(fc, nd, na.action = na.exclude)$tau[c(4, 5), ]),
         value = rbind(pr_cc$tau[4, ], NA)),
    list(name = "predict: na.omit leaves the rows out",
         expr = quote(predict(fc, nd, na.action = na.omit)), value = pr_cc),
    list(name = "dvkmix: the default error names its argument",
         expr = quote(dvkmix(nd, fc)), error = "^'x' contains .*row 5, column 2"),
    list(name = "dvkmix: na.pass gives NA", expr = quote(dvkmix(nd, fc, na.action = "na.pass")),
         value = pad(dvkmix(nd[-c(5, 7), ], fc), c(5, 7), 10L)),
    list(name = "vklogdens: na.omit", expr = quote(vklogdens(nd, fc, na.action = na.omit)),
         value = vklogdens(nd[-c(5, 7), ], fc)),
    list(name = "an unknown na.action",
         expr = quote(predict(fc, nd, na.action = "na.drop")), error = "'na.action' must be"),
    list(name = "vkselect: na.exclude pads the best model's classes",
         expr = quote({
           set.seed(8)
           s <- vkselect(x, g = 2, family = "normal", structure = "unrestricted", nstart = 3,
                         cores = 1, na.action = na.exclude)
           fitted(s$best, "partition") }),
         value = pad(fc$clust, miss, 272L)),
    list(name = "vkclassify: na.omit leaves the rows out with their labels",
         expr = quote({
           xi <- iris[, 1:4]; xi[c(3, 60), 2] <- NA
           vkclassify(xi, iris$Species, na.action = na.omit)$loglik }),
         value = vkclassify(iris[-c(3, 60), 1:4], iris$Species[-c(3, 60)])$loglik),
    list(name = "vkclassify: na.exclude pads the fitted classes",
         expr = quote({
           xi <- iris[, 1:4]; xi[c(3, 60), 2] <- NA
           fitted(vkclassify(xi, iris$Species, na.action = na.exclude), "partition")[1:4] }),
         value = c(1L, 1L, NA, 1L)),
    list(name = "vkda: na.exclude pads the training classes",
         expr = quote({
           xi <- iris[, 1:4]; xi[c(3, 60), 2] <- NA
           set.seed(1)
           d <- vkda(xi, iris$Species, g = 1, structure = "unrestricted", cores = 1,
                     na.action = na.exclude)
           as.character(predict(d)$class)[c(2:4, 59:61)] }),
         value = c("setosa", NA, "setosa", "versicolor", NA, "versicolor")),
    list(name = "vkda: predict with na.pass",
         expr = quote({
           set.seed(1)
           d <- vkda(iris[, 1:4], iris$Species, g = 1, structure = "unrestricted", cores = 1)
           nd <- iris[c(1, 51, 101), 1:4]; nd[2, 1] <- NA
           as.character(predict(d, nd, na.action = na.pass)$class) }),
         value = c("setosa", NA, "virginica")))
  run_cases(cases)
})

test_that("predict takes the model's variables by name from a wider data frame", {
  set.seed(2)
  fi <- vkmix(iris[, 1:4], 3, nstart = 3)
  shuffled <- iris[c(10, 60, 110), c(5, 3, 1, 4, 2)]
  cases <- list(
    list(name = "the training data frame with its factor column",
         expr = quote(predict(fi, iris)), value = predict(fi, iris[, 1:4])),
    list(name = "columns in another order, the factor among them",
         expr = quote(predict(fi, shuffled)$clust),
         value = fi$clust[c(10, 60, 110)]),
    list(name = "density of the wider data frame",
         expr = quote(dvkmix(iris[1:5, ], fi)), value = dvkmix(iris[1:5, 1:4], fi)),
    list(name = "a model variable missing is still an error",
         expr = quote(predict(fi, iris[, c(1:3, 5)])), error = "'Petal.Width' missing"),
    list(name = "a model variable twice is still an error",
         expr = quote(predict(fi, cbind(iris[, 1:4], iris[, 4, drop = FALSE]))),
         error = "'Petal.Width' more than once"))
  run_cases(cases)
})

test_that("a selection says how many rows are not sound converged fits", {
  few <- iris[c(1:4, 51:54, 101:104), 1:4]
  grab <- function(expr) {
    warned <- list()
    val <- withCallingHandlers(expr, warning = function(w) {
      warned[[length(warned) + 1L]] <<- w
      invokeRestart("muffleWarning")
    })
    list(value = val, warnings = warned)
  }
  runs <- list(
    list(name = "12 iris rows: degenerate and failed rows",
         run = quote({ set.seed(1); vkselect(few, g = 1:3, family = "normal", cores = 1) })),
    list(name = "every fit at the iteration limit",
         run = quote({ set.seed(1)
           with_native_status(1L, vkselect(faithful, g = 1:2, family = "normal",
                                           structure = c("spherical", "diagonal"), nstart = 2,
                                           cores = 1)) })))
  for (r in runs) {
    got <- grab(eval(r$run))
    s <- got$value
    tab <- s$table
    want <- c(itmax = sum(tab$code %in% 1L), degenerate = sum(tab$status == "degenerate"),
              failed = sum(tab$status == "failed"))
    expect_gt(sum(want), 0L, label = r$name)
    # one warning sums them up
    expect_identical(length(got$warnings), 1L, info = r$name)
    w <- got$warnings[[1L]]
    expect_s3_class(w, "vk_select_warning")
    expect_identical(w$counts[names(want)], want, info = r$name)
    # print (wrapped to the width) and summary each say every count
    flat <- function(lines) gsub("\\s+", " ", paste(lines, collapse = " "))
    outs <- list(print = flat(utils::capture.output(print(s))),
                 summary = flat(utils::capture.output(print(summary(s)))))
    phrases <- c(itmax = "%d stopped at the iteration limit", degenerate = "%d degenerate",
                 failed = "%d failed")
    for (k in names(want)[want > 0]) for (o in names(outs)) {
      said <- sprintf(phrases[[k]], want[[k]])
      expect_true(grepl(said, outs[[o]], fixed = TRUE), info = paste(r$name, said, o))
    }
  }
  # a clean selection warns of nothing and prints no counts
  set.seed(3)
  clean <- grab(vkselect(faithful, g = 1:2, family = "normal", structure = "unrestricted",
                         nstart = 2, cores = 1))
  expect_identical(length(clean$warnings), 0L)
  expect_false(any(grepl("of the 2 models", utils::capture.output(print(clean$value)))))
})

test_that("the rugs of one-variable panels are coloured by component", {
  set.seed(4)
  f1 <- vkmix(faithful$eruptions, 2, nstart = 2)
  f3 <- vkmix(iris[, 1:3], 3, nstart = 2)
  rec <- new.env()
  add <- function(x, col) rec$d[[length(rec$d) + 1L]] <- list(x = x, col = col)
  suppressMessages(trace("rug", where = asNamespace("graphics"), print = FALSE,
        tracer = bquote(.(add)(x, col))))
  on.exit(suppressMessages(untrace("rug", where = asNamespace("graphics"))), add = TRUE)
  cols <- velkora:::vk_palette(3L)
  cases <- list(
    list(name = "one variable, classification", fit = f1, what = "classification",
         panels = list(faithful$eruptions)),
    list(name = "one variable, uncertainty", fit = f1, what = "uncertainty",
         panels = list(faithful$eruptions)),
    list(name = "scatter-matrix diagonals", fit = f3, what = "classification",
         panels = lapply(1:3, function(j) iris[, j])))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  for (cs in cases) {
    rec$d <- list()
    plot(cs$fit, cs$what)
    drawn <- rec$d
    cl <- cs$fit$clust
    nk <- length(unique(cl))
    expect_identical(length(drawn), nk * length(cs$panels), info = cs$name)
    for (j in seq_along(cs$panels)) {
      for (k in seq_len(nk)) {
        d <- drawn[[(j - 1L) * nk + k]]
        expect_identical(length(d$col), 1L, info = cs$name)
        k_drawn <- match(d$col, cols)
        expect_equal(sort(d$x), sort(cs$panels[[j]][cl == k_drawn]), info = cs$name)
      }
    }
  }
})

test_that("summary prints parameters without padded zeros", {
  set.seed(1)
  f <- vkmix(faithful, 2, nstart = 3)
  out <- utils::capture.output(print(summary(f)))
  sig <- f$sigma["waiting", "waiting", ]
  cases <- list(
    list(name = "a variance to 4 significant digits", text = format(sig[[1L]], digits = 4L)),
    list(name = "the other variance", text = format(sig[[2L]], digits = 4L)),
    list(name = "a location", text = format(f$mu["waiting", 1L], digits = 4L)))
  for (cs in cases)
    expect_true(any(grepl(cs$text, out, fixed = TRUE)), info = cs$name)
  # no number padded with trailing zeros beyond its significant digits
  body <- out[seq(grep("^Mixing", out), length(out))]
  expect_false(any(grepl("[0-9]\\.[0-9]*[1-9]00+\\b|\\.0000\\b", body)),
               info = paste(body, collapse = "\n"))
})

test_that("a selection keeps the posteriors of $best and of those asked for, the rest on demand", {
  set.seed(6)
  n <- 5e4
  x <- cbind(a = c(rnorm(n / 2), rnorm(n / 2, 4)), b = rnorm(n))
  args <- list(x = x, g = 1:3, family = "normal", structure = c("spherical", "diagonal"),
               nstart = 2, cores = 2)
  set.seed(7); s1 <- do.call(vkselect, args)
  set.seed(7); sall <- do.call(vkselect, c(args, posteriors = Inf))
  set.seed(7); s2 <- do.call(vkselect, c(args, posteriors = 2))
  set.seed(7); snamed <- do.call(vkselect, c(args, posteriors = "normal/diagonal/g=1"))
  expect_identical(s1$table, sall$table)
  kept <- function(s) vapply(s$models, function(m) !is.null(m$tau), NA)
  cases <- list(
    list(name = "default: the best only", s = s1, kept = c(TRUE, rep(FALSE, 5))),
    list(name = "posteriors = 2", s = s2, kept = c(TRUE, TRUE, rep(FALSE, 4))),
    list(name = "posteriors = Inf", s = sall, kept = rep(TRUE, 6)),
    list(name = "a model by name", s = snamed,
         kept = names(snamed$models) %in% c(names(snamed$models)[1], "normal/diagonal/g=1")))
  for (cs in cases) expect_identical(unname(kept(cs$s)), cs$kept, info = cs$name)
  # the others' posteriors computed from their parameters and the data the
  # selection holds: those of the kept fits to the fit's tolerance
  for (i in 2:6) {
    a <- s1$models[[i]]; b <- sall$models[[i]]
    nm <- names(s1$models)[i]
    expect_lt(max(abs(fitted(a) - fitted(b))), 1e-2, label = nm)
    expect_gt(mean(fitted(a, "partition") == fitted(b, "partition")), 0.999, label = nm)
    expect_equal(predict(a)$tau, fitted(a), info = nm)
    expect_equal(as.data.frame(a)$size, as.data.frame(b)$size, tolerance = 1e-3, info = nm)
    expect_equal(summary(a)$sizes, summary(b)$sizes, tolerance = 1e-3, info = nm)
    expect_equal(predict(a, x[1:100, ]), predict(b, x[1:100, ]), info = nm)
  }
  grDevices::pdf(NULL)
  expect_silent(plot(s1$models[[3]], data = x[1:2000, ]))
  grDevices::dev.off()
  # saved size: the posteriors and partitions of the five other models are
  # gone, the data kept once more
  size <- function(s) { f <- tempfile(); on.exit(unlink(f)); saveRDS(s, f, compress = FALSE)
                        file.size(f) }
  dropped <- sum(vapply(sall$models[-1], function(m) 8 * n * m$g + 4 * n, 0))
  saved <- size(sall) - size(s1)
  expect_gt(saved, dropped - 8 * n * 2 - 1e4)
  expect_lt(saved, dropped + 1e4)
  expect_lt(size(s1), 0.6 * size(sall))
})
