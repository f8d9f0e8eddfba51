\name{quilmera-package}
\alias{quilmera-package}
\alias{quilmera}
\docType{package}
\title{Psychometric functions by maximum likelihood with a parametric bootstrap}
\description{
The analysis of \command{quilmera-batch} for the groups of a data frame: \code{\link{qfit}}
fits, \code{\link{qfit_replicates}} gives the bootstrap replicates,
\code{\link{predict.qfit}} the fitted functions and \code{\link{plot.qfit}} the plots.
}
