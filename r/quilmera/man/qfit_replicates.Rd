\name{qfit_replicates}
\alias{qfit_replicates}
\title{The bootstrap replicates of a fit}
\description{
The accepted bootstrap replicates of every group as one long data frame: the rows of
\command{quilmera-batch --replicates} for the same table, the file column aside.
}
\usage{
qfit_replicates(object)
}
\arguments{
\item{object}{the result of \code{\link{qfit}}.}
}
\value{
A data frame: the grouping columns, then \code{replicate} (from 1, in acceptance order),
\code{intercept}, \code{gradient}, \code{threshold} (at the first criterion, on the
stimulus scale), \code{inverse_gradient} and \code{lapse}, typed as \code{read.csv} types
the batch's table. No rows when no replicate was asked for or accepted.
}
\examples{
set.seed(2)
d <- data.frame(level = rep(1:6, each = 10),
                correct = rbinom(60, 1, pnorm(rep(1:6, each = 10) - 3.5)))
fit <- qfit(d, "level", response = "correct", criterion = 0.5, replications = 200)
hist(qfit_replicates(fit)$threshold)
}
\seealso{\code{\link{qfit}}}
