# glm_comparison.R -- the exact fitter against R's glm on the real data sets of the tests.
#
#   Rscript glm_comparison.R FIT_EXACT_PRINT SOURCE_DIR WORK_DIR
#
# Fits each data set with glm(cbind(r, n - r) ~ t, family = binomial(link = LINK)) for
# each sigmoid's link (probit, logit, cloglog; see the table below), its convergence test
# made finer (epsilon 1e-12, at most 100 iterations; at 1e-14 the logit fit of an
# example oscillates in the last place of its deviance and never stops), and with the exact fitter through
# the program fit_exact_print; the slope (gradient), the 50% threshold, the threshold at
# the data set's criterion and the log-likelihood must agree within 1e-6 relative.
# Data sets: the three example files, C. I. Bliss's (1935) beetle mortality (levels
# 10 (log10 dose - 1.6)), the rotenone data on log10 dose (the fixtures of
# tests/probit/model_fit_test.cpp), and a child's data set with 3-4 trials per level. The
# example with separated responses has no maximum: there the fitter must say so, and glm
# must report fitted probabilities of 0 or 1 or a gradient without bound (its symptoms of
# separation) with a log-likelihood within 1e-6 of the fitter's supremum.
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) == 3)
program <- args[1]
source_dir <- args[2]
work_dir <- args[3]
dir.create(work_dir, showWarnings = FALSE, recursive = TRUE)

read_data_file <- function(path) {
  lines <- readLines(path)
  header <- scan(text = lines[1], what = "", quiet = TRUE)
  count <- as.integer(header[1])
  values <- scan(text = lines[-1], quiet = TRUE)
  m <- matrix(values[1:(3 * count)], ncol = 3, byrow = TRUE)
  list(t = m[, 1], n = m[, 2], r = m[, 3], criterion = as.numeric(header[2]))
}

data_sets <- list(
  detection = read_data_file(file.path(source_dir, "examples/detection.txt")),
  two_afc = read_data_file(file.path(source_dir, "examples/two_afc.txt")),
  caution = read_data_file(file.path(source_dir, "examples/caution.txt")),
  beetles = list(t = c(0.907, 1.242, 1.552, 1.842, 2.113, 2.369, 2.61, 2.839),
                 n = c(59, 60, 62, 56, 63, 59, 62, 60),
                 r = c(6, 13, 18, 28, 52, 53, 61, 60), criterion = 0.5),
  rotenone_log_dose = list(t = log10(c(2.6, 3.8, 5.1, 7.7, 10.2)),
                           n = c(50, 48, 46, 49, 50), r = c(6, 16, 24, 42, 44),
                           criterion = 0.9),
  child = list(t = c(35, 40, 45, 50, 55), n = c(4, 3, 4, 3, 3), r = c(1, 0, 2, 3, 3),
               criterion = 0.75)
)
separated <- c("caution")

failures <- 0
fail <- function(...) {
  cat("FAILED:", ..., "\n")
  failures <<- failures + 1
}
relative <- function(x, y) abs(x - y) / abs(y)

# Each sigmoid of the link table with its glm link: the response and the axis glm fits,
# and how its line (a', b') gives the sigmoid's (a, b) and F^-1. The reversed Gumbel,
# exp(-e^-z) = 1 - (1 - exp(-e^-z)), is the complementary log-log of -z fitted to the
# negative responses; the Weibull is the complementary log-log on the axis ln x.
sigmoids <- list(
  normal = list(link = "probit", flip = FALSE, log_axis = FALSE, quantile = qnorm),
  logistic = list(link = "logit", flip = FALSE, log_axis = FALSE, quantile = qlogis),
  gumbel = list(link = "cloglog", flip = FALSE, log_axis = FALSE,
                quantile = function(p) log(-log1p(-p))),
  rgumbel = list(link = "cloglog", flip = TRUE, log_axis = FALSE,
                 quantile = function(p) -log(-log(p))),
  weibull = list(link = "cloglog", flip = FALSE, log_axis = TRUE,
                 quantile = function(p) log(-log1p(-p))),
  cauchy = list(link = "cauchit", flip = FALSE, log_axis = FALSE, quantile = qcauchy)
)

# Every entry of the link table has its glm counterpart here.
for (sigmoid in system2(program, "--sigmoids", stdout = TRUE)) {
  if (!(sigmoid %in% names(sigmoids))) fail(sigmoid, ": no glm link to compare it with")
}

for (sigmoid in names(sigmoids)) {
for (name in names(data_sets)) {
  s <- sigmoids[[sigmoid]]
  d <- data_sets[[name]]
  x <- if (s$log_axis) log(d$t) else d$t
  positive <- if (s$flip) d$n - d$r else d$r
  glm_warnings <- character(0)
  fit <- withCallingHandlers(
    glm(cbind(positive, d$n - positive) ~ x, family = binomial(link = s$link),
        control = glm.control(epsilon = 1e-12, maxit = 100)),
    warning = function(w) {
      glm_warnings <<- c(glm_warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  sign <- if (s$flip) -1 else 1
  a <- sign * unname(coef(fit)[1])
  b <- sign * unname(coef(fit)[2])
  p <- fitted(fit)
  if (s$flip) p <- 1 - p
  loglik <- sum(ifelse(d$r > 0, d$r * log(p), 0) + ifelse(d$n > d$r, (d$n - d$r) * log(1 - p), 0))

  input <- file.path(work_dir, paste0(name, ".txt"))
  writeLines(sprintf("%.17g %.17g %.17g", d$t, d$n, d$r), input)
  output <- system2(program, c(input, sigmoid), stdout = TRUE)
  fields <- strsplit(output, " ")[[1]]
  status <- fields[1]
  values <- as.numeric(fields[-1])
  fa <- values[1]
  fb <- values[2]
  fl <- values[3]
  cat(sprintf("%-8s %-18s glm a %.12g b %.12g loglik %.12g | fitter %s a %.12g b %.12g loglik %.12g\n",
              sigmoid, name, a, b, loglik, status, fa, fb, fl))
  if (name %in% separated) {
    if (status != "no_maximum") fail(sigmoid, name, ": the fitter found a maximum in separated data")
    # glm's symptoms of separation: fitted probabilities of 0 or 1, or (where the tails
    # are too heavy for those, as the Cauchy's) a gradient grown without bound.
    if (!any(grepl("fitted probabilities numerically 0 or 1", glm_warnings)) &&
        !(abs(b) * diff(range(x)) > 1e6))
      fail(sigmoid, name, ": glm did not see the separation")
    if (abs(loglik - fl) > 1e-6) fail(sigmoid, name, ": supremum", fl, "against glm's", loglik)
    next
  }
  if (!fit$converged || length(glm_warnings) > 0) fail(sigmoid, name, ": glm did not converge cleanly")
  if (status != "converged") fail(sigmoid, name, ": the fitter's status is", status)
  z50 <- s$quantile(0.5)
  zc <- s$quantile(d$criterion)
  checks <- list(gradient = c(fb, b), threshold_50 = c((z50 - fa) / fb, (z50 - a) / b),
                 threshold_criterion = c((zc - fa) / fb, (zc - a) / b),
                 log_likelihood = c(fl, loglik))
  for (what in names(checks)) {
    v <- checks[[what]]
    if (!(relative(v[1], v[2]) <= 1e-6))
      fail(sigmoid, name, what, ": fitter", v[1], "glm", v[2], "relative", relative(v[1], v[2]))
  }
}
}
if (failures > 0) quit(status = 1)
cat("every data set and sigmoid agrees with glm\n")
