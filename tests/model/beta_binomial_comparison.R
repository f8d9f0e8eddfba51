# beta_binomial_comparison.R -- the beta-binomial fit against its likelihood maximised in R.
#
#   Rscript beta_binomial_comparison.R BETA_BINOMIAL_PRINT WORK_DIR
#
# The log-likelihood is written here from its definition, with R's lbeta:
#   sum lbeta(r + alpha, n - r + beta) - lbeta(alpha, beta),
#   alpha = P (1 - rho) / rho, beta = (1 - P) (1 - rho) / rho,
# the binomial r ln P + (n - r) ln(1 - P) at rho = 0, P = g + (1 - g - l) pnorm(a + b t);
# it is maximised by nlminb over (a, b, rho) and, when free, l in [0, 0.06], with rho in
# [0, 0.99], from glm's probit line and several dispersions, the best of the starts
# polished by a second nlminb. Data sets: counts drawn here (set.seed) as binomial counts
# of Beta-distributed probabilities, in yes/no and 2AFC designs, and binomial counts
# (rho = 0), whose maximum lies at rho = 0 (every data set one whose binomial likelihood has
# a maximum: where it has none, the fitter reports none). The fitter's parameters, rho and
# log-likelihood must agree within 1e-6 relative (absolute below 1), and its
# log-likelihood must not be below R's by more than 1e-9.
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) == 2)
program <- args[1]
work_dir <- args[2]
dir.create(work_dir, showWarnings = FALSE, recursive = TRUE)

log_likelihood <- function(t, n, r, g, lapse, a, b, rho) {
  p <- g + (1 - g - lapse) * pnorm(a + b * t)
  if (rho == 0) return(sum(ifelse(r > 0, r * log(p), 0) + ifelse(n > r, (n - r) * log1p(-p), 0)))
  s <- (1 - rho) / rho
  sum(lbeta(r + p * s, n - r + (1 - p) * s) - lbeta(p * s, (1 - p) * s))
}

r_fit <- function(d) {
  free <- identical(d$lapse, "free")
  lapse <- if (free) NA else d$lapse
  objective <- function(x) {
    l <- if (free) x[4] else lapse
    v <- -log_likelihood(d$t, d$n, d$r, d$g, l, x[1], x[2], x[3])
    if (!is.finite(v)) 1e300 else v
  }
  y <- pmin(pmax((d$r + 0.5) / (d$n + 1), d$g + 0.01), 0.99)
  line <- coef(lm(qnorm((y - d$g) / (1 - d$g)) ~ d$t))
  lower <- c(-Inf, -Inf, 0, if (free) 0)
  upper <- c(Inf, Inf, 0.99, if (free) 0.06)
  best <- NULL
  for (rho in c(0, 0.01, 0.05, 0.2)) {
    for (l in if (free) c(0, 0.02, 0.05) else NA) {
      start <- c(line[[1]], line[[2]], rho, if (free) l)
      fit <- nlminb(start, objective, lower = lower, upper = upper,
                    control = list(rel.tol = 1e-15, x.tol = 1e-12, eval.max = 5000,
                                   iter.max = 2000))
      if (is.null(best) || fit$objective < best$objective) best <- fit
    }
  }
  best <- nlminb(best$par, objective, lower = lower, upper = upper,
                 control = list(rel.tol = 1e-15, x.tol = 1e-14, eval.max = 5000,
                                iter.max = 2000))
  list(a = best$par[1], b = best$par[2], rho = best$par[3],
       lapse = if (free) best$par[4] else lapse, log_likelihood = -best$objective)
}

simulate <- function(seed, t, n, g, lapse, a, b, rho) {
  set.seed(seed)
  p <- g + (1 - g - lapse) * pnorm(a + b * t)
  q <- if (rho > 0) rbeta(length(t), p * (1 - rho) / rho, (1 - p) * (1 - rho) / rho) else p
  rbinom(length(t), n, q)
}

yes_no <- c(-1.5, -0.9, -0.3, 0.3, 0.9, 1.5)
afc <- c(0.2, 0.6, 1.0, 1.4, 1.8, 2.2)
data_sets <- list(
  yes_no_overdispersed = list(t = yes_no, n = rep(40, 6), g = 0, lapse = 0,
                              r = simulate(1, yes_no, rep(40, 6), 0, 0, 0, 1.2, 0.08)),
  yes_no_strong = list(t = yes_no, n = rep(100, 6), g = 0, lapse = 0,
                       r = simulate(2, yes_no, rep(100, 6), 0, 0, 0.2, 1.5, 0.2)),
  yes_no_binomial = list(t = yes_no, n = rep(40, 6), g = 0, lapse = 0,
                         r = c(2, 6, 15, 25, 34, 38)),
  afc_fixed_lapse = list(t = afc, n = rep(50, 6), g = 0.5, lapse = 0.02,
                         r = simulate(3, afc, rep(50, 6), 0.5, 0.02, -2.4, 1.9, 0.06)),
  afc_free_lapse = list(t = afc, n = rep(60, 6), g = 0.5, lapse = "free",
                        r = simulate(6, afc, rep(60, 6), 0.5, 0.03, -2.4, 1.9, 0.05))
)

failures <- 0
relative <- function(x, y) abs(x - y) / max(1, abs(y))
for (name in names(data_sets)) {
  d <- data_sets[[name]]
  path <- file.path(work_dir, paste0(name, ".txt"))
  write.table(cbind(d$t, d$n, d$r), path, row.names = FALSE, col.names = FALSE)
  out <- system2(program, c(path, d$g, d$lapse), stdout = TRUE)
  fields <- strsplit(out, " ")[[1]]
  ours <- as.numeric(fields[-1])
  names(ours) <- c("a", "b", "lapse", "rho", "log_likelihood")
  theirs <- r_fit(d)
  ok <- fields[1] == "converged"
  for (field in c("a", "b", "lapse", "rho", "log_likelihood")) {
    if (!(relative(ours[[field]], theirs[[field]]) < 1e-6)) ok <- FALSE
  }
  if (ours[["log_likelihood"]] < theirs$log_likelihood - 1e-9) ok <- FALSE
  # The log-likelihood of the fitter's parameters, by R's formula.
  ll <- log_likelihood(d$t, d$n, d$r, d$g, ours[["lapse"]], ours[["a"]], ours[["b"]],
                       ours[["rho"]])
  if (!(abs(ll - ours[["log_likelihood"]]) < 1e-8)) ok <- FALSE
  cat(sprintf("%-22s %s  ours a %.10g b %.10g l %.8g rho %.10g L %.12g\n", name,
              if (ok) "ok  " else "FAIL", ours[["a"]], ours[["b"]], ours[["lapse"]],
              ours[["rho"]], ours[["log_likelihood"]]))
  cat(sprintf("%-22s       R    a %.10g b %.10g l %.8g rho %.10g L %.12g (at ours %.12g)\n", "",
              theirs$a, theirs$b, theirs$lapse, theirs$rho, theirs$log_likelihood, ll))
  if (!ok) failures <- failures + 1
}
if (failures > 0) quit(status = 1)
