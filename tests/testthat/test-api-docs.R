# The help pages' examples run without warnings.

test_that("every help example runs without a warning", {
  db <- tools::Rd_db("velkora")
  expect_gt(length(db), 5L)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  for (topic in sub("\\.Rd$", "", names(db))) {
    warned <- character()
    utils::capture.output(withCallingHandlers(
      utils::example(topic, package = "velkora", character.only = TRUE, echo = FALSE,
                     ask = FALSE),
      warning = function(w) {
        warned <<- c(warned, conditionMessage(w))
        invokeRestart("muffleWarning")
      }))
    expect_identical(warned, character(), info = topic)
  }
})
