# Refusals are R errors with the library's messages, and a fit prints nothing.
test_that("bad tables and bad options are refused with the library's messages", {
  data <- data.frame(obs = c("a", "a", "b", "b"), x = c(1, 2, 1, 2), r = c(1, 0, 1, 1))
  cases <- list(
    list(call = quote(qfit(data, "x", response = "r", by = "who", criterion = 0.5)),
         message = "data: no column 'who'; the columns are 'obs', 'x', 'r'"),
    list(call = quote(qfit(transform(data, r = c(1, 0, 2, 1)), "x", response = "r",
                           criterion = 0.5)),
         message = "data, row 3: column 'r': not a response (1/0, true/false, yes/no): '2'"),
    list(call = quote(qfit(transform(data, x = c(1, NA, 1, 2)), "x", response = "r",
                           criterion = 0.5)),
         message = "data, row 2: column 'x': missing value: ''"),
    list(call = quote(qfit(data, "x", response = "r", criterion = 0.5, replications = -1)),
         message = "replications: -1 is not a whole number from 0 to 1000000"),
    list(call = quote(qfit(data, "x", response = "r", criterion = 0.5, afc = 1)),
         message = "afc: 1 is not a whole number from 2 to 2147483647"),
    list(call = quote(qfit(data, "x", response = "r", criterion = 0.5, lapse = 0.01,
                           lapse_max = 0.05)),
         message = "lapse and lapse_max cannot be given together"),
    list(call = quote(qfit(data, "x", response = "r", criterion = 1.5)),
         message = "criterion: "),
    list(call = quote(qfit(data, "x", response = "r", criterion = 0.5, sigmoid_shape = 1)),
         message = "unknown option 'sigmoid_shape'"),
    list(call = quote(qfit(data, "x", response = "r", criterion = 0.5, sigmoid = "probit")),
         message = "sigmoid: "),
    list(call = quote(qfit(data, "x", response = "r", criterion = 0.5, sigmoid = 2)),
         message = "sigmoid must be a name or names, not 2"),
    list(call = quote(qfit(data, "x", response = "r", criterion = 0.5, interval = "bc")),
         message = "interval must be 'percentile', 'bca' or 'studentized', not 'bc'"),
    list(call = quote(qfit(data, "x", response = "r", criterion = 0.5,
                           interval = "studentized")),
         message = "interval: studentized bounds are defined for beta-binomial counts"),
    list(call = quote(qfit(data, "x", response = "r", criterion = 0.5, overdispersion = TRUE,
                           compatible = TRUE)),
         message = "overdispersion: beta-binomial counts need the default fit"),
    list(call = quote(qfit(data, "x", response = "r", criterion = 0.5, log_x = "yes")),
         message = "log_x must be TRUE or FALSE, not 'yes'"),
    list(call = quote(qfit(data, "x", criterion = 0.5)),
         message = "give response (one row per trial), or trials and positive"),
    list(call = quote(qfit(data, "x", response = "r")),
         message = "criterion is required"),
    list(call = quote(qfit(list(x = 1), "x", response = "r", criterion = 0.5)),
         message = "data must be a data frame"))
  for (case in cases) {
    expect_error(eval(case$call), case$message, fixed = TRUE, info = deparse(case$call))
  }
})

test_that("a group the model does not fit has its status, and nothing is printed", {
  # "jump": none positive at level 1, all at level 2; "fine": 4, 11 and 17 of 20.
  data <- data.frame(obs = rep(c("jump", "fine"), c(40, 60)),
                     x = c(rep(1:2, each = 20), rep(1:3, each = 20)),
                     r = c(rep(0:1, each = 20), rep(c(1, 0), c(4, 16)), rep(c(1, 0), c(11, 9)),
                           rep(c(1, 0), c(17, 3))))
  expect_silent(fit <- qfit(data, "x", response = "r", by = "obs", criterion = 0.5,
                            replications = 50))
  expect_identical(fit$obs, c("jump", "fine"))
  expect_identical(fit$status[1], "no_maximum")
  expect_true(is.na(fit$threshold[1]))
  expect_identical(fit$status[2], "ok")
  expect_type(fit$caution_degenerate, "logical")
  # The plot of a group without a line shows its points and status.
  png_file <- tempfile(fileext = ".png")
  grDevices::png(png_file)
  expect_silent(plot(fit))
  grDevices::dev.off()
  expect_gt(file.size(png_file), 1000)
  unlink(png_file)
})

test_that("a data frame without rows has no groups, or one error row without grouping", {
  empty <- data.frame(obs = character(), x = numeric(), r = integer())
  none <- qfit(empty, "x", response = "r", by = "obs", criterion = 0.5)
  expect_equal(nrow(none), 0)
  expect_equal(nrow(qfit_replicates(none)), 0)
  expect_null(predict(none))
  one <- qfit(empty, "x", response = "r", criterion = 0.5)
  expect_identical(one$status, "error")
  expect_match(one$message, "at least 1")
})

test_that("R's interrupt stops a long fit", {
  skip_on_os("windows")
  script <- tempfile(fileext = ".R")
  writeLines(c(
    sprintf(".libPaths(c(%s, .libPaths()))", deparse(.libPaths()[1])),
    "library(quilmera)",
    "set.seed(3)",
    "data <- data.frame(g = rep(seq_len(400), each = 60), x = rep(1:6, 4000))",
    "data$r <- as.integer(runif(nrow(data)) < pnorm(data$x - 3.5))",
    "started <- Sys.time()",
    "r <- tryCatch(qfit(data, 'x', response = 'r', by = 'g', criterion = 0.5,",
    "                   replications = 100000, threads = 2),",
    "              interrupt = function(e) 'interrupted')",
    "cat(if (identical(r, 'interrupted')) 'interrupted' else 'finished',",
    "    format(as.numeric(Sys.time() - started, units = 'secs')), '\\n')"), script)
  out <- tempfile()
  pid_file <- tempfile()
  # Started in the background by a shell, which writes its process id.
  system2("sh", c("-c", shQuote(sprintf("%s %s > %s 2>&1 & echo $! > %s",
                                        shQuote(file.path(R.home("bin"), "Rscript")),
                                        shQuote(script), shQuote(out), shQuote(pid_file)))))
  Sys.sleep(4)
  pid <- as.integer(readLines(pid_file))
  expect_length(readLines(out, warn = FALSE), 0)
  tools::pskill(pid, tools::SIGINT)
  result <- character()
  for (i in 1:300) {
    result <- readLines(out, warn = FALSE)
    if (any(grepl("^(interrupted|finished) ", result))) break
    Sys.sleep(0.1)
  }
  expect_true(any(grepl("^interrupted ", result)), info = paste(result, collapse = "\n"))
  # A run the interrupt did not stop is ended here rather than left behind.
  if (!any(grepl("^(interrupted|finished) ", result))) tools::pskill(pid, tools::SIGKILL)
  unlink(c(script, out, pid_file))
})

test_that("R's interrupt stops one long group promptly, and qfit works after it", {
  skip_on_os("windows")
  # One group of 500 levels and a million replications: minutes uninterrupted. The child
  # notes on each line of its log when it is ready and when the interrupt reached it, on
  # the clock this process reads too.
  script <- tempfile(fileext = ".R")
  log_file <- tempfile()
  writeLines(c(
    sprintf(".libPaths(c(%s, .libPaths()))", deparse(.libPaths()[1])),
    sprintf("log_file <- %s", deparse(log_file)),
    "library(quilmera)",
    "note <- function(...) cat(..., '\\n', file = log_file, append = TRUE)",
    "tasks <- function() length(list.files('/proc/self/task'))",
    "set.seed(5)",
    "x <- rep(seq(1, 10, length.out = 500), each = 30)",
    "data <- data.frame(x = x, r = as.integer(runif(length(x)) < pnorm(x - 5.5)))",
    "small <- function() qfit(data[data$x < 3, ], 'x', response = 'r', criterion = 0.5,",
    "                         replications = 300, threads = 2, interval = 'bca')",
    "before <- small()",
    "threads_before <- tasks()",
    "scenarios <- list(",
    "  list(name = 'three_threads_bca', args = list(threads = 3, interval = 'bca')),",
    "  list(name = 'one_thread_two_sigmoids',",
    "       args = list(threads = 1, sigmoid = c('logistic', 'normal'))))",
    "for (s in scenarios) {",
    "  note('ready', s$name)",
    "  r <- tryCatch(do.call(qfit, c(list(data, 'x', response = 'r', criterion = 0.5,",
    "                                     replications = 1e6), s$args)),",
    "                interrupt = function(e) 'interrupted')",
    "  note('done', s$name, if (identical(r, 'interrupted')) 'interrupted' else 'finished',",
    "       format(as.numeric(Sys.time()), digits = 17))",
    "}",
    "Sys.sleep(0.2)",
    "note('after', tasks() == threads_before, identical(small(), before))"), script)
  pid_file <- tempfile()
  system2("sh", c("-c", shQuote(sprintf("%s %s > /dev/null 2>&1 & echo $! > %s",
                                        shQuote(file.path(R.home("bin"), "Rscript")),
                                        shQuote(script), shQuote(pid_file)))))
  # The log's line that starts with prefix, within 60 s; NULL when none came.
  wait_for <- function(prefix) {
    for (i in 1:600) {
      lines <- if (file.exists(log_file)) readLines(log_file, warn = FALSE) else character()
      found <- lines[startsWith(lines, prefix)]
      if (length(found) > 0) return(strsplit(trimws(found[1]), " ")[[1]])
      Sys.sleep(0.1)
    }
    NULL
  }
  pid <- NA
  for (name in c("three_threads_bca", "one_thread_two_sigmoids")) {
    expect_false(is.null(wait_for(paste("ready", name))), info = name)
    if (is.na(pid)) pid <- as.integer(readLines(pid_file))
    Sys.sleep(1)
    sent <- as.numeric(Sys.time())
    tools::pskill(pid, tools::SIGINT)
    done <- wait_for(paste("done", name))
    expect_false(is.null(done), info = name)
    if (is.null(done)) break
    expect_identical(done[3], "interrupted", info = name)
    # The interrupt is polled every 50 ms and the analysis stops within a batch of
    # attempts (milliseconds); two seconds leave room for a loaded machine.
    expect_lt(as.numeric(done[4]) - sent, 2, label = name)
  }
  after <- wait_for("after")
  expect_identical(after, c("after", "TRUE", "TRUE"))
  # A child the interrupt did not stop is ended here rather than left behind.
  if (is.null(after) && !is.na(pid)) tools::pskill(pid, tools::SIGKILL)
  unlink(c(script, log_file, pid_file))
})
