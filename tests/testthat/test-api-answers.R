# Answers at the edges of the R interface: error rates of tables that are not
# square, new data read by column name, classes against the number of
# components.

test_that("edge cases give the sound answer or say why not", {
  set.seed(31)
  cls <- vkclassify(iris[, 1:4], iris$Species)
  ff <- vkmix(faithful, 2, nstart = 2)
  fu <- vkmix(unname(as.matrix(faithful)), 2, start = ff$clust)
  two <- data.frame(eruptions = c(2, 4.5), waiting = c(50, 80))
  swapped <- two[, 2:1]
  empty_level <- factor(iris$Species, levels = c("alien", levels(iris$Species)))
  rate <- function(...) attr(vkconfusion(cls, ...), "error.rate")
  cases <- list(
    list(name = "labels all of a class the model lacks",
         expr = quote(rate(iris[1:5, 1:4], rep("alien", 5))), value = 1),
    list(name = "three right, two of a class the model lacks",
         expr = quote(rate(iris[1:5, 1:4], c(rep("setosa", 3), "alien", "alien"))), value = 0.4),
    list(name = "known classes a subset of the model's",
         expr = quote(rate(iris[c(1:3, 51:52), 1:4], iris$Species[c(1:3, 51:52)])),
         value = mean(as.character(predict(cls, iris[c(1:3, 51:52), 1:4])$class) !=
                        iris$Species[c(1:3, 51:52)])),
    list(name = "predict: columns matched by name",
         expr = quote(predict(ff, swapped)), value = predict(ff, two)),
    list(name = "predict: the issue's two points fall in different components",
         expr = quote(length(unique(predict(ff, swapped)$clust))), value = 2L),
    list(name = "density: columns matched by name",
         expr = quote(dvkmix(swapped, ff)), value = dvkmix(two, ff)),
    list(name = "predict: a named vector is one observation matched by name",
         expr = quote(predict(ff, c(waiting = 80, eruptions = 4.5))$tau),
         value = predict(ff, two[2, ])$tau),
    list(name = "predict: unnamed new data by position",
         expr = quote(predict(ff, unname(as.matrix(two)))), value = predict(ff, two)),
    list(name = "predict: a model fitted to unnamed data reads by position",
         expr = quote(predict(fu, swapped)$clust), value = predict(fu, unname(as.matrix(swapped)))$clust),
    list(name = "predict: a misspelt name",
         expr = quote(predict(ff, data.frame(waiting = c(50, 80), eruption = c(2, 4.5)))),
         error = "'eruptions' missing; 'eruption' unknown to the model"),
    list(name = "predict: an extra column is left aside, as predict.lm does",
         expr = quote(predict(ff, cbind(two, extra = 1))), value = predict(ff, two)),
    list(name = "predict: a duplicated name",
         expr = quote(predict(ff, cbind(two, two))), error = "more than once"),
    list(name = "classify: g contradicting the classes",
         expr = quote(vkclassify(iris[, 1:4], iris$Species, g = 5)),
         error = "'g' = 5 contradicts 'labels', which has 3 classes"),
    list(name = "classify: g counting an empty level",
         expr = quote(vkclassify(iris[, 1:4], empty_level, g = 4)),
         error = "'g' = 4 contradicts.*level 'alien' without members"),
    list(name = "classify: an empty level is dropped with a warning",
         expr = quote(vkclassify(iris[, 1:4], empty_level)$classes),
         warning = "level 'alien' of 'labels' has no observations and is dropped",
         class = "vk_dropped_level_warning", value = levels(iris$Species)),
    list(name = "classify: a g agreeing with the classes",
         expr = quote(vkclassify(iris[, 1:4], iris$Species, g = 3)$classes),
         value = levels(iris$Species))
  )
  run_cases(cases)
})
