\name{plot.qfit}
\alias{plot.qfit}
\title{Plot the fits of the groups}
\description{
One base-graphics plot per group, as \command{quilmera-batch --plots} draws it: the observed
proportions as points whose size grows with the trials, with their 95\% Wilson score
intervals; the fitted curve with its pointwise 95\% bootstrap band; the guess rate dotted;
each threshold with its 95\% interval at the criterion's height; the status and the
cautions below. With several sigmoids, each one's curve, band and thresholds in a colour
of its own, named in a legend.
}
\usage{
\method{plot}{qfit}(x, which = NULL, ...)
}
\arguments{
\item{x}{the result of \code{\link{qfit}}.}
\item{which}{the numbers of the groups to plot, in the order of the groups (of their first
  rows); \code{NULL}: every group.}
\item{...}{passed to \code{plot}: \code{xlab}, \code{main}, ...}
}
\details{
Use \code{par(mfrow = ...)} to put several groups on one page, and \code{png()} or
\code{pdf()} to write them to a file.
}
\value{\code{x}, invisibly.}
\seealso{\code{\link{qfit}}, \code{\link{predict.qfit}}}
