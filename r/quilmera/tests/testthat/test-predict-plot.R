# predict() gives the fitted function (at the curve's own abscissas, the curve's values
# bit for bit) and plot() draws every group.
test_that("predict gives the fitted curve, its band and the function at new levels", {
  data <- data.frame(obs = rep(c("a", "b"), each = 120), x = rep(rep(1:6, each = 20), 2),
                     r = c(rep(c(0, 0, 0, 1), 5), rep(c(0, 1, 0, 1), 5), rep(c(1, 0, 1, 1), 5),
                           rep(c(1, 1, 1, 0), 5), rep(1, 20), rep(c(1, 1, 1, 1, 0), 4),
                           rep(c(1, 0), 20), rep(c(1, 1, 0), c(10, 5, 5)), rep(1, 15),
                           rep(0, 5), rep(1, 40)))
  for (model in list(list(), list(afc = 2, lapse_max = 0.05, log_x = TRUE),
                     list(sigmoid = "weibull", afc = 2),
                     list(compatible = TRUE))) {
    fit <- do.call(qfit, c(list(data, "x", response = "r", by = "obs", criterion = 0.75,
                                replications = 100), model))
    curve <- predict(fit)
    expect_named(curve, c("obs", "x", "p", "lower", "upper"))
    expect_identical(unique(curve$obs), c("a", "b"))
    expect_true(all(curve$lower <= curve$p + 1e-6 & curve$p <= curve$upper + 1e-6))
    again <- predict(fit, newdata = curve[c("obs", "x")])
    expect_identical(again, curve$p)
    # At the threshold the function is the criterion.
    at <- predict(fit, newdata = data.frame(obs = fit$obs, x = fit$threshold))
    expect_equal(at, rep(0.75, 2), tolerance = 1e-5)
  }
  expect_error(predict(fit, newdata = data.frame(y = 1)), "newdata has no column 'x'")
  # Several sigmoids: a curve each, told apart by a column; newdata takes one by name.
  several <- qfit(data, "x", response = "r", by = "obs", criterion = 0.75, afc = 2,
                  replications = 100, sigmoid = c("normal", "gumbel"))
  curves <- predict(several)
  expect_named(curves, c("obs", "sigmoid", "x", "p", "lower", "upper"))
  expect_identical(unique(curves$sigmoid), c("normal", "gumbel"))
  gumbel <- curves[curves$sigmoid == "gumbel", ]
  expect_identical(predict(several, gumbel[c("obs", "x")], sigmoid = "gumbel"), gumbel$p)
  normal <- curves[curves$sigmoid == "normal", ]
  expect_identical(predict(several, normal[c("obs", "x")]), normal$p)
  expect_false(identical(predict(several, gumbel[c("obs", "x")]), gumbel$p))
  expect_error(predict(several, gumbel, sigmoid = "logistic"), "one of the fit's sigmoids")
  png_file <- tempfile(fileext = ".png")
  grDevices::png(png_file)
  expect_silent(plot(several, which = 2))
  grDevices::dev.off()
  unlink(png_file)
})

test_that("plot draws each group with its points, curve, band and threshold", {
  data <- data.frame(x = rep(1:5, each = 10),
                     r = c(rep(0, 9), 1, rep(c(0, 1), 5), rep(c(1, 1, 0), c(4, 3, 3)),
                           rep(1, 8), 0, 0, rep(1, 10)))
  fit <- qfit(data, "x", response = "r", criterion = 0.5, replications = 100)
  png_file <- tempfile(fileext = ".png")
  grDevices::png(png_file, width = 480, height = 400)
  expect_silent(plot(fit))
  grDevices::dev.off()
  image <- readBin(png_file, "raw", file.size(png_file))
  expect_identical(image[2:4], charToRaw("PNG"))
  expect_gt(length(image), 5000)
  unlink(png_file)
})
