// percentile.h -- sorting and percentile summaries of a bootstrap sample.
//
// A bootstrap sample of n replicate values of one estimate is reduced to a standard
// deviation (half the distance between the 15.87th and 84.13th percentiles) and the bounds
// of the 95% and 90% percentile confidence intervals. A percentile is one element of the
// sorted sample, picked by a truncated index, never interpolated.
#ifndef QUILMERA_BOOTSTRAP_PERCENTILE_H
#define QUILMERA_BOOTSTRAP_PERCENTILE_H

#include "records.h"

namespace quilmera {

// The one-sided nominal levels of the four bounds of an IntervalSet, in its order, as the
// bounds that move the percentile levels (BCa) or read other quantiles (studentized)
// take them.
struct BoundLevels {
  static constexpr double lower95 = 0.025;
  static constexpr double upper95 = 0.975;
  static constexpr double lower90 = 0.05;
  static constexpr double upper90 = 0.95;
};

// Sorts v[0 .. n-1] ascending in place by diminishing-increment insertion sort with the
// gaps 1, 4, 13, 40, ... (each three times the one before plus one). Elements are moved
// whole; the comparison is strict, so equal elements (+0 and -0 among them) never pass one
// another within one pass. n <= 1 leaves the array as it is.
void shell_sort(int n, float v[]);

// For a sample of at least 256 values without a zero (+0 or -0) or a NaN, whose ascending
// sequence of bits is therefore unique: sorts v[0 .. n-1] ascending by a radix sort, which
// gives shell_sort's and std::sort's result bit for bit in a fraction of their time, and
// returns true. Otherwise returns false and leaves v as it was, for the caller's own sort.
bool sort_if_order_unique(int n, float v[]);

// The integer part of the exact product fraction * m, with no rounding before it is taken.
// fraction in [0, 1), m a whole number in [0, 2^24]. Exposed for tests.
int percentile_index(double fraction, float m);

// Sorts v[0 .. n-1] into shell_sort's order (by sort_if_order_unique where that order is
// the only one), fills bounds with the elements at the indices of 0.025, 0.975, 0.05 and
// 0.95 (95% lower, 95% upper, 90% lower, 90% upper) and returns half the difference of the
// elements at the indices of 0.8413 and 0.1587, rounded to single precision. n must be at
// least 1 and at most NBOOT. Never prints, never fails.
float percentile_summary(int n, float v[], IntervalSet& bounds);

}  // namespace quilmera

#endif  // QUILMERA_BOOTSTRAP_PERCENTILE_H
