// studentized.h -- studentized bootstrap confidence bounds (the bootstrap-t) for counts
// whose dispersion is estimated.
//
// With beta-binomial counts the dispersion is estimated from the scatter of a few
// proportions about the curve: biased low, often 0, and widely spread. A bootstrap that
// draws from that estimate and reads percentiles of the replicates inherits its bias and
// none of its spread. Here every replicate b carries the Pearson scale
// s*_b = sqrt(X*^2 / (K - p)) of its own counts about its own refit (X^2 Pearson's binomial
// chi-squared, K the levels, p the function's free parameters), and the data set the scale
// s of its counts about its fit. An estimate theta is studentized by its quasi-likelihood
// standard error, the scale times the binomial standard error at the line (se*_b = s*_b
// e(line*_b), se = s e(line)), and its bounds are
//     [theta - q(0.975) se, theta - q(0.025) se],  q the quantiles of
//     t*_b = (theta*_b - theta) / se*_b.
// The replicates' spread and their scale grow together with the dispersion they were drawn
// with, so t* is nearly pivotal: the bounds depend little on the dispersion the draws
// used and widen by the data's own scale and by the heavier tails that an estimated scale
// gives t* (the quasi-likelihood t on K - p degrees of freedom: P. McCullagh and
// J. A. Nelder (1989), Generalized Linear Models, 2nd ed., sec. 9.2; the bootstrap-t:
// B. Efron and R. J. Tibshirani (1993), An Introduction to the Bootstrap, ch. 12;
// P. Hall (1992), The Bootstrap and Edgeworth Expansion, sec. 3.10). The functions here
// take the studentized values and the data set's error; analysis/analysis.h forms them.
#ifndef QUILMERA_BOOTSTRAP_STUDENTIZED_H
#define QUILMERA_BOOTSTRAP_STUDENTIZED_H

#include <vector>

#include "records.h"

namespace quilmera {

// The Pearson scale sqrt(chi_squared / (levels - parameters)); NaN when levels - parameters
// is below 1 or chi_squared is not finite and nonnegative.
double pearson_scale(double chi_squared, int levels, int parameters);

// The studentized value (value - estimate) / scale of one replicate, in double; NaN when
// the replicate's scale (its standard error) is not finite and positive (its counts lie on
// its curve, which gives no Pearson scale, or its line no standard error).
double studentized_value(double value, double estimate, double scale);

// The 95% and 90% bounds of an estimate from the studentized values of its replicates
// (sorted here) and the data set's scale (its standard error): each quantile of t* is the sorted element at
// index floor(level m), m the count, the index rule of the percentile bounds
// (percentile_index); the lower bound reads the upper quantile and the upper bound the
// lower one. Each bound is formed in double and rounded once to float. A bound is NaN
// (undefined) when the data set's scale is not finite and positive, when any studentized
// value is NaN, or when it is not finite. Returns true when all four bounds are defined.
bool studentized_bounds(std::vector<double> studentized, double estimate, double scale,
                        IntervalSet& bounds);

}  // namespace quilmera

#endif  // QUILMERA_BOOTSTRAP_STUDENTIZED_H
