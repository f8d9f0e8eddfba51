\name{predict.qfit}
\alias{predict.qfit}
\title{The fitted psychometric functions of a fit}
\description{
The fitted function of each group: its plotted curve with the pointwise bootstrap band,
or its value at given stimulus levels.
}
\usage{
\method{predict}{qfit}(object, newdata = NULL, sigmoid = NULL, ...)
}
\arguments{
\item{object}{the result of \code{\link{qfit}}.}
\item{newdata}{\code{NULL}, or a data frame with the column of stimulus levels and the
  grouping columns.}
\item{sigmoid}{with \code{newdata}, the sigmoid whose function is wanted when the fit
  has several; \code{NULL}: the first.}
\item{...}{not used.}
}
\value{
Without \code{newdata}, a data frame of the curves the plots draw: the grouping columns, the
level (under the name of the level column), \code{p}, the fitted probability, and
\code{lower} and \code{upper}, the pointwise 95\% bootstrap band (the 2.5th and 97.5th
percentiles of the replicates' functions; NA without replicates); groups without a fitted
line have no rows. With several sigmoids, a column \code{sigmoid} after the grouping
columns and a curve for each.

With \code{newdata}, a numeric vector with one fitted probability per row: the function of
the row's group at its level, formed as the curve forms it (so at a curve's own levels it
is the curve's value); NA for a group without a line, a group not in the fit, a missing
level or, on a log axis, a level not above 0.
}
\seealso{\code{\link{qfit}}, \code{\link{plot.qfit}}}
