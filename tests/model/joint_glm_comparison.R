# joint_glm_comparison.R -- the joint fit of several conditions against R's glm.
#
#   Rscript joint_glm_comparison.R JOINT_FIT_PRINT WORK_DIR
#
# The plain model (probit link, no guess or lapse rate). For each table of conditions the
# log-likelihood (binomial coefficients omitted) of four models must agree within 1e-6
# with R's:
#   every parameter free     glm(cbind(r, n - r) ~ t * cond)
#   shared gradient          glm(cbind(r, n - r) ~ t + cond)
#   shared threshold and gradient   glm(cbind(r, n - r) ~ t)
#   shared threshold at criterion c   z_i = qnorm(c) + b_i (t - m): for a given m a glm
#                            with offset qnorm(c) and one slope per condition on t - m,
#                            profiled over m by optimize() to 1e-11.
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) == 2)
program <- args[1]
work_dir <- args[2]
dir.create(work_dir, showWarnings = FALSE, recursive = TRUE)

log_lik <- function(p, n, r) sum(ifelse(r > 0, r * log(p), 0) + ifelse(n > r, (n - r) * log1p(-p), 0))
control <- glm.control(epsilon = 1e-14, maxit = 100)
fitted_log_lik <- function(formula, d) {
  fit <- suppressWarnings(glm(formula, family = binomial(link = "probit"), data = d,
                              control = control))
  log_lik(fitted(fit), d$n, d$r)
}
threshold_profile <- function(d, criterion) {
  profile <- function(m) {
    d$u <- d$t - m
    d$z0 <- rep(qnorm(criterion), nrow(d))
    fitted_log_lik(cbind(r, n - r) ~ 0 + cond:u + offset(z0), d)
  }
  range <- range(d$t)
  width <- diff(range)
  best <- optimize(profile, c(range[1] - width, range[2] + width), maximum = TRUE, tol = 1e-11)
  best$objective
}

set.seed(20261225)
tables <- list()
# Two conditions of the detection example's design, one shifted.
tables$shifted_pair <- data.frame(
  cond = factor(rep(0:1, each = 6)),
  t = rep(c(1, 2, 3, 4, 5, 6), 2), n = rep(c(20, 20, 20, 20, 20, 20), 2),
  r = c(2, 4, 9, 14, 17, 19, 0, 2, 5, 9, 15, 18))
# Three conditions with different slopes and trial counts.
tables$three_slopes <- data.frame(
  cond = factor(rep(0:2, each = 5)),
  t = rep(c(-2, -1, 0, 1, 2), 3), n = c(rep(30, 5), rep(12, 5), c(40, 35, 30, 35, 40)),
  r = c(3, 8, 15, 22, 28, 1, 3, 6, 9, 11, 6, 11, 14, 23, 33))
# Random conditions drawn from known lines.
for (k in 1:4) {
  t <- c(0.5, 1, 1.5, 2, 2.5, 3, 3.5)
  conds <- 2 + (k %% 2)
  d <- do.call(rbind, lapply(seq_len(conds) - 1, function(i) {
    n <- rep(25, length(t))
    data.frame(cond = i, t = t, n = n, r = rbinom(length(t), n, pnorm(-3 + 0.3 * i + 1.6 * t)))
  }))
  d$cond <- factor(d$cond)
  tables[[paste0("random_", k)]] <- d
}

failures <- 0
for (name in names(tables)) {
  d <- tables[[name]]
  path <- file.path(work_dir, paste0(name, ".txt"))
  write.table(d[, c("cond", "t", "n", "r")], path, row.names = FALSE, col.names = FALSE, quote = FALSE)
  models <- list(
    list(shared = "none", criterion = 0.5, reference = fitted_log_lik(cbind(r, n - r) ~ t * cond, d)),
    list(shared = "gradient", criterion = 0.5, reference = fitted_log_lik(cbind(r, n - r) ~ t + cond, d)),
    list(shared = "threshold,gradient", criterion = 0.5, reference = fitted_log_lik(cbind(r, n - r) ~ t, d)),
    list(shared = "threshold", criterion = 0.5, reference = threshold_profile(d, 0.5)),
    list(shared = "threshold", criterion = 0.75, reference = threshold_profile(d, 0.75)))
  for (m in models) {
    out <- system2(program, c(path, m$shared, m$criterion), stdout = TRUE)
    fields <- strsplit(out[1], " ")[[1]]
    ours <- as.numeric(fields[2])
    ok <- fields[1] == "converged" && abs(ours - m$reference) <= 1e-6
    cat(sprintf("%-14s %-20s c=%.2f  ours %.10f  R %.10f  %s\n", name, m$shared, m$criterion,
                ours, m$reference, if (ok) "ok" else "FAILED"))
    if (!ok) failures <- failures + 1
  }
}
if (failures > 0) quit(status = 1)
cat("all joint fits agree with R\n")
