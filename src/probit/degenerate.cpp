// degenerate.cpp -- the screen for count patterns under which a probit fit is degenerate.
//
// check_degenerate -- the code of the first degenerate pattern in the counts, or 0.
// Algorithm:  in this order, the first test that holds decides:
//             first = the first level with r > 0; none: 2 (no positive response at all).
//             first is the last level: 1 (positive responses at the last level only).
//             last = the last level with r < n; none: 2 (positive responses everywhere).
//             last is the first level: 1 (fewer than all positive at the first level only).
//             last <= first: 3 (0% levels, at most one level between, then 100% levels).
//             every pair of mirror levels j, count - 1 - j (j < count / 2) has proportions
//             within 0.0001 of each other: 4 (mirror-symmetric proportions). Otherwise 0.
//             The check reads the counts in file order and never the stimulus levels: the
//             first level is taken as the low end of the function, the last as its high end.
// Accuracy:   exact: integer comparisons, and the proportions compared as below; see
//             tests/probit/degenerate_test.cpp.
// Precision:  each proportion r / n is formed in double from the two integers and rounded
//             to float; the difference of two proportions is formed in double from the
//             floats and compared with the double 0.0001. A difference below 0.0001 counts
//             as equal.
// Domain:     any level count (0 or less gives 2); trial counts must be at least 1 when
//             the mirror test is reached (the reader guarantees it). Never prints.
// Deviations: only the proportions of the mirror pairs are formed, pair by pair, and the
//             test stops at the first unequal pair: the middle level of an odd count and
//             the pairs after the first unequal one would not change the code.
#include "probit/degenerate.h"

#include <cmath>

namespace quilmera {

namespace {

// Two mirror proportions closer than this (a double constant) count as equal.
constexpr double symmetry_tolerance = 0.0001;

float proportion(int r, int n) {
  return static_cast<float>(static_cast<double>(r) / n);
}

}  // namespace

int check_degenerate(int count, const int n[], const int r[]) {
  // 1. The first level with a positive response.
  int first = 0;
  while (first < count && r[first] <= 0) ++first;
  if (first >= count) return 2;
  // 2.
  if (first == count - 1) return 1;

  // 3. The last level with fewer positive responses than trials.
  int last = count - 1;
  while (last >= 0 && r[last] >= n[last]) --last;
  if (last < 0) return 2;
  // 4., 5.
  if (last == 0) return 1;
  if (last <= first) return 3;

  // 6.-8. Mirror symmetry of the proportions; count >= 2 here, so half >= 1.
  const int half = count / 2;
  for (int j = 0; j < half; ++j) {
    const float low = proportion(r[j], n[j]);
    const float high = proportion(r[count - 1 - j], n[count - 1 - j]);
    if (std::fabs(static_cast<double>(low) - high) >= symmetry_tolerance) return 0;
  }
  return 4;
}

}  // namespace quilmera
