# qfit against quilmera-batch --table on the same per-trial CSV: for every model the rows,
# read back with read.csv, are identical (the same columns, types and digits), and so are
# the replicates.
test_that("every model gives the batch's rows and replicates", {
  dir <- withr_dir()
  path <- trial_table(file.path(dir, "trials.csv"))
  data <- utils::read.csv(path)
  models <- list(
    list(name = "plain", r = list(), batch = character()),
    list(name = "2AFC, free lapse, log axis, two criteria, gof",
         r = list(afc = 2, lapse_max = 0.06, log_x = TRUE, criterion = c(0.75, 0.9), gof = TRUE),
         batch = c("--afc", "2", "--lapse-max", "0.06", "--log-x", "--criterion", "0.75,0.9",
                   "--gof")),
    list(name = "guess and fixed lapse", r = list(guess = 0.1, lapse = 0.03, criterion = 0.6),
         batch = c("--guess", "0.1", "--lapse", "0.03", "--criterion", "0.6")),
    list(name = "Weibull, 2AFC, free lapse", r = list(sigmoid = "weibull", afc = 2,
                                                      lapse_max = 0.06),
         batch = c("--sigmoid", "weibull", "--afc", "2", "--lapse-max", "0.06")),
    list(name = "logistic, log axis", r = list(sigmoid = "logistic", log_x = TRUE),
         batch = c("--sigmoid", "logistic", "--log-x")),
    list(name = "three sigmoids, BCa intervals",
         r = list(sigmoid = c("normal", "logistic", "weibull"), interval = "bca",
                  criterion = c(0.6, 0.8)),
         batch = c("--sigmoid", "normal,logistic,weibull", "--interval", "bca",
                   "--criterion", "0.6,0.8")),
    list(name = "overdispersion, 2AFC, BCa", r = list(overdispersion = TRUE, afc = 2,
                                                   interval = "bca"),
         batch = c("--overdispersion", "--afc", "2", "--interval", "bca")),
    list(name = "overdispersion, studentized by default", r = list(overdispersion = TRUE),
         batch = c("--overdispersion")),
    list(name = "overdispersion, studentized asked for, two criteria",
         r = list(overdispersion = TRUE, interval = "studentized", criterion = c(0.6, 0.8)),
         batch = c("--overdispersion", "--interval", "studentized", "--criterion", "0.6,0.8")),
    list(name = "compatible fit", r = list(compatible = TRUE),
         batch = "--compatible"),
    list(name = "no bootstrap, another seed", r = list(replications = 0, seed = -7),
         batch = c("-r", "0", "-s", "-7")))
  for (model in models) {
    r_args <- model$r
    if (is.null(r_args$criterion)) r_args$criterion <- 0.75
    if (is.null(r_args$replications)) r_args$replications <- 150
    batch_args <- model$batch
    if (!("--criterion" %in% batch_args)) batch_args <- c(batch_args, "--criterion", "0.75")
    if (!("-r" %in% batch_args)) batch_args <- c(batch_args, "-r", "150")
    rep_file <- file.path(dir, "rep.csv")
    expected <- batch_rows(c(batch_args, "--table", path, "--x", "level", "--response",
                             "correct", "--by", "observer,condition"), replicates = rep_file)
    fit <- do.call(qfit, c(list(data, "level", response = "correct",
                                by = c("observer", "condition")), r_args))
    expect_identical(as_plain(fit), expected, info = model$name)
    expected_rep <- utils::read.csv(rep_file)
    expected_rep$file <- NULL
    replicates <- qfit_replicates(fit)
    if (nrow(expected_rep) == 0) {
      # read.csv types the columns of a header alone as logical: compare the names.
      expect_identical(names(replicates), names(expected_rep), info = model$name)
      expect_equal(nrow(replicates), 0)
    } else {
      expect_identical(replicates, expected_rep, info = model$name)
    }
  }
})

test_that("one row per level, missing cells skipped, and a factor give the batch's rows", {
  dir <- withr_dir()
  levels <- data.frame(
    observer = factor(c("b", "b", "a", "a", "a", "b", "a", "b", "a")),
    x = c(1, 2, 1, 2, 3, 3, 4, 4, 2),
    n = c(20L, 20L, 30L, 30L, 30L, 20L, 30L, NA, 10L),
    k = c(3L, 8L, 4L, 12L, 22L, 15L, 28L, 19L, 9L))
  path <- file.path(dir, "levels.csv")
  utils::write.csv(levels, path, row.names = FALSE, na = "")
  expected <- batch_rows(c("--table", path, "--x", "x", "--trials", "n", "--positive", "k",
                           "--by", "observer", "--criterion", "0.5", "--skip-missing",
                           "-r", "100"))
  fit <- qfit(utils::read.csv(path), "x", trials = "n", positive = "k", by = "observer",
              criterion = 0.5, skip_missing = TRUE, replications = 100)
  expect_identical(as_plain(fit), expected)
  # The data frame as built, with its factor, pools and fits the same; the grouping
  # column keeps the data frame's type.
  direct <- qfit(levels, "x", trials = "n", positive = "k", by = "observer",
                 criterion = 0.5, skip_missing = TRUE, replications = 100)
  expect_s3_class(direct$observer, "factor")
  direct$observer <- as.character(direct$observer)
  expect_identical(as_plain(direct), expected)
  expect_equal(direct$dropped_rows, c(1L, 0L))
  expect_equal(direct$levels, c(3L, 4L))
})

test_that("the thread count changes no digit", {
  set.seed(11)
  data <- data.frame(g = rep(seq_len(7), each = 120), x = rep(1:6, 140))
  data$r <- as.integer(runif(nrow(data)) < 0.5 + 0.5 * pnorm(data$x - 3))
  fits <- lapply(c(1, 3, 16), function(threads) {
    fit <- qfit(data, "x", response = "r", by = "g", criterion = c(0.7, 0.9), afc = 2,
                lapse_max = 0.05, replications = 300, threads = threads)
    list(rows = as_plain(fit), replicates = qfit_replicates(fit), curves = predict(fit))
  })
  expect_identical(fits[[2]], fits[[1]])
  expect_identical(fits[[3]], fits[[1]])
})
