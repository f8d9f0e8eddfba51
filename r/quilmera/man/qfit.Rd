\name{qfit}
\alias{qfit}
\alias{print.qfit}
\title{Fit psychometric functions to the groups of a data frame}
\description{
Pools the rows of a data frame (one row per trial, or one per stimulus level) into one data
set per group of its grouping columns, fits each by maximum likelihood and bootstraps it,
as \command{quilmera-batch --table} does with the same table: the same pooling rules, checks
and messages, and the same digits.
}
\usage{
qfit(data, x, response = NULL, trials = NULL, positive = NULL, by = NULL,
     criterion, ...)
}
\arguments{
\item{data}{a data frame.}
\item{x}{the name of the column of stimulus levels.}
\item{response}{one row per trial: the name of the column of responses (1/0, TRUE/FALSE,
  yes/no).}
\item{trials, positive}{one row per level: the names of the columns of presentations and
  positive responses (whole numbers). Give \code{response} or both of these.}
\item{by}{the names of the grouping columns; \code{NULL}: the whole table is one data set.
  Rows at the same single-precision level of a group are pooled and the levels sorted.}
\item{criterion}{the proportions of the thresholds, on the scale of the observed proportion
  (proportion correct with a guess rate): one row per group and criterion, in this order.
  \code{criteria} is accepted as another name.}
\item{...}{the options of \command{quilmera-batch}, by their names:
  \describe{
  \item{\code{replications}}{accepted bootstrap replicates, 0 (fit only) to 1000000;
    default 1000.}
  \item{\code{seed}}{the seed, a 32-bit integer; default 19961996. Each group's bootstrap
    draws from a stream seeded from the seed and the group's counts.}
  \item{\code{threads}}{threads, from 1; default every core the process may run on. The
    count changes the time only, never a digit.}
  \item{\code{guess}, \code{afc}}{a fixed guess rate, or \eqn{1/M} for M-alternative
    forced choice (\code{--guess}, \code{--afc}).}
  \item{\code{lapse}, \code{lapse_max}}{a fixed lapse rate, or one estimated within
    \eqn{[0, L]} (\code{--lapse}, \code{--lapse-max}).}
  \item{\code{log_x}}{\code{TRUE}: fit on log10 of the level (\code{--log-x}).}
  \item{\code{sigmoid}}{the sigmoid F by name: \code{"normal"} (default),
    \code{"logistic"}, \code{"gumbel"}, \code{"rgumbel"}, \code{"weibull"} (on ln x), ... (the names of \command{quilmera-batch --help})
    (\code{--sigmoid}; the exact fit only). Several names: one analysis each, rows by
    criterion and sigmoid, with \code{best_aic} marking the smallest AIC.}
  \item{\code{interval}}{\code{"percentile"}, \code{"bca"} or, with
    \code{overdispersion = TRUE}, \code{"studentized"} (the bootstrap-t by each
    estimate's standard error from the counts' own scatter): how the confidence bounds are read from the replicates
    (\code{--interval}); absent, studentized with overdispersion, else BCa for yes/no data
    (guess rate 0, fixed lapse rate) and percentile otherwise, as the batch.}
  \item{\code{overdispersion}}{\code{TRUE}: beta-binomial counts with one dispersion
    \eqn{\rho} per group, estimated with the function (column \code{dispersion}); the
    bootstrap draws beta-binomial counts with it, and the intervals are studentized by
    default (\code{--overdispersion}).}
  \item{\code{gof}}{\code{TRUE}: the Monte-Carlo p-value of the deviance (\code{--gof}).}
  \item{\code{compatible}}{\code{TRUE}: the console program's fit (\code{--compatible}).}
  \item{\code{skip_missing}}{\code{TRUE}: drop rows with an empty or NA cell in a column
    in use, counted in the column \code{dropped_rows} (\code{--skip-missing}).}
  }}
}
\details{
Numbers are handed to the library as their shortest decimal text of at most 15 significant
digits that reads back as the same double (17 digits otherwise), so a data frame that
\code{read.csv} read from a file pools exactly as \command{quilmera-batch} pools that file;
factors are taken by their labels, NA is a missing cell.

The groups are analysed on worker threads. R's interrupt (Ctrl-C, Esc in a GUI) stops the
fit within a fraction of a second, however long a group's bootstrap: the running analyses
stop at their next batch of bootstrap attempts (or refit of the BCa jackknife), no further
group or sigmoid is started, the threads are joined and the interrupt is signalled;
nothing of the fit is returned. Nothing is printed.
}
\value{
A data frame of class \code{"qfit"}: the grouping columns (as in \code{data}), then
\code{dropped_rows} with \code{skip_missing}, then the columns of
\command{quilmera-batch}'s rows but \code{file} (status, message, levels, criterion,
threshold and its bootstrap summaries, gradient, deviance and p-values, the cautions, the
fit, ...; section 10 of the user's guide lists them), typed as \code{read.csv} types the
batch's CSV: logical for TRUE/FALSE, integer, numeric, character, NA for an empty cell.
The numbers are the nearest doubles to the batch's digits (the shortest decimal that
reads back as the single-precision value), so they equal
\code{read.csv} of the batch's output. A group whose counts or model are refused has status
\code{error} and the message; one without a maximum of the likelihood \code{no_maximum}.
The fits are kept for \code{\link{qfit_replicates}}, \code{\link{predict.qfit}} and
\code{\link{plot.qfit}}.
}
\examples{
set.seed(1)
d <- data.frame(observer = rep(c("a", "b"), each = 60),
                level = rep(rep(1:6, each = 10), 2),
                correct = rbinom(120, 1, 0.5 + 0.5 * pnorm(rep(rep(1:6, each = 10), 2) - 3)))
fits <- qfit(d, "level", response = "correct", by = "observer", criterion = 0.75,
             afc = 2, replications = 200)
fits[c("observer", "status", "threshold", "threshold_lo95", "threshold_hi95")]
# Three sigmoids: one row per observer and sigmoid, best_aic on each observer's smallest AIC.
shapes <- qfit(d, "level", response = "correct", by = "observer", criterion = 0.75,
               afc = 2, replications = 200, sigmoid = c("normal", "logistic", "weibull"))
shapes[c("observer", "sigmoid", "threshold", "aic", "best_aic")]
}
\seealso{\code{\link{qfit_replicates}}, \code{\link{predict.qfit}}, \code{\link{plot.qfit}}}
