// bca.h -- bias-corrected and accelerated (BCa) bootstrap confidence bounds.
//
// The percentile interval reads the 2.5th and 97.5th percentiles of the bootstrap sample.
// BCa reads other percentiles of the same sample, moved by two constants: the bias
// correction z0, the normal quantile of the share of replicates below the estimate, and
// the acceleration a, the rate at which the estimate's standard error changes with its
// value, here from a jackknife (B. Efron (1987), "Better bootstrap confidence intervals",
// JASA 82, 171-185; B. Efron and R. J. Tibshirani (1993), An Introduction to the
// Bootstrap, ch. 14). A bound is undefined (NaN) where every replicate lies on one side of
// the estimate (z0 infinite) or the accelerated level leaves (0, 1).
#ifndef QUILMERA_BOOTSTRAP_BCA_H
#define QUILMERA_BOOTSTRAP_BCA_H

#include <vector>

#include "records.h"

namespace quilmera {

// The jackknife acceleration a = sum w (m - v)^3 / (6 (sum w (m - v)^2)^(3/2)), with the
// leave-one-out values v, their weights w (how many of the left-out units give that same
// data set) and m their weighted mean (Efron and Tibshirani 1993, eq. 14.15). 0 when the
// values do not vary; NaN when a value is not finite or no weight is positive.
double jackknife_acceleration(const std::vector<double>& values,
                              const std::vector<double>& weights);

// The bias correction z0 = Phi^-1(p), p the share of the n values below estimate (values
// equal to it count half): -inf or +inf when every value lies on one side of it.
double bca_bias_correction(int n, const float values[], double estimate);

// The share of the ordered sample that the BCa bound of the nominal one-sided level alpha
// reads: Phi(z0 + (z0 + z) / (1 - a (z0 + z))), z = Phi^-1(alpha). NaN when z0 is not
// finite, a is NaN, or 1 - a (z0 + z) <= 0 (the accelerated level is undefined).
double bca_level(double alpha, double z0, double acceleration);

// The BCa bounds of the 95% and 90% intervals of an estimate from the n values of its
// bootstrap sample sorted ascending (as percentile_summary leaves them): each bound is the
// sorted element at index floor(level m), m = n as a float, the same index rule as the
// percentile bounds (percentile_index), kept within 0 .. n - 1; with z0 = 0 and a = 0 they
// are the percentile bounds, element for element. A bound whose level is undefined is NaN.
// Returns true when all four bounds are defined. 1 <= n.
bool bca_bounds(int n, const float sorted[], double estimate, double acceleration,
                IntervalSet& bounds);

}  // namespace quilmera

#endif  // QUILMERA_BOOTSTRAP_BCA_H
