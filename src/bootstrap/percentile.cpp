// percentile.cpp -- sorting and percentile summaries of a bootstrap sample.
#include "bootstrap/percentile.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quilmera {

namespace {

// The percentile fractions, double-precision values of the decimals. 0.1587, 0.8413, 0.025
// and 0.05 are held slightly above the decimal, 0.975 and 0.95 slightly below; the exact
// product in percentile_index keeps that difference (see there).
constexpr double sd_lower_fraction = 0.1587;   // one standard deviation below the mean
constexpr double sd_upper_fraction = 0.8413;   // one standard deviation above the mean
constexpr double lower95_fraction = 0.025;     // 95% interval, lower bound
constexpr double upper95_fraction = 0.975;     // 95% interval, upper bound
constexpr double lower90_fraction = 0.05;      // 90% interval, lower bound
constexpr double upper90_fraction = 0.95;      // 90% interval, upper bound
// Halving factor of the percentile standard deviation, double precision.
constexpr double halving = 0.5;

}  // namespace

// shell_sort -- sorts n single-precision values ascending, in place.
// Algorithm:  diminishing-increment insertion sort, D. L. Shell (1959), "A high-speed
//             sorting procedure", Communications of the ACM 2(7), 30-32, with the
//             increments h(s+1) = 3 h(s) + 1 = 1, 4, 13, 40, ... of D. E. Knuth, The Art
//             of Computer Programming, vol. 3 (2nd ed., 1998), sec. 5.2.1, Algorithm D.
//             The first gap is the first of the sequence above n; that pass moves nothing.
// Accuracy:   exact: elements are moved whole, so the output is a permutation of the input;
//             checked against std::sort and a hand-traced case in percentile_test.cpp.
// Precision:  no arithmetic on the elements; the comparison is the strict float '>'.
// Domain:     n <= 1 leaves the array as it is: no pass moves anything. With a NaN
//             in the array the strict comparison is false both ways and the result is the
//             permutation the passes produce; no fault, no loop without end.
// Deviations: Knuth stops the increments earlier (at h(t) with h(t+2) >= n); this sort
//             starts one or two gaps higher, which only adds passes that move nothing. Kept
//             so: the placement of elements that compare equal (+0 and -0) depends on the
//             exact sequence of passes, and with it a bound that is a signed zero.
void shell_sort(int n, float v[]) {
  int h = 1;
  while (h <= n) h = 3 * h + 1;
  while (h > 0) {
    for (int i = h; i < n; ++i) {
      const float value = v[i];
      int j = i - h;
      while (j >= 0 && v[j] > value) {
        v[j + h] = v[j];
        j -= h;
      }
      v[j + h] = value;
    }
    h /= 3;
  }
}

namespace {

// Below this many values the radix sort's counting tables cost more than the comparison
// sorts it stands in for.
constexpr int radix_sorted_from = 256;

// The value's bits as an unsigned key of the same order: the sign bit set for a positive
// value, every bit inverted for a negative one. For values other than NaN and the zeros
// the map is one to one and a < b exactly when key(a) < key(b).
std::uint32_t order_key(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

float value_of_key(std::uint32_t key) {
  const std::uint32_t bits = (key & 0x80000000u) != 0 ? key & 0x7fffffffu : ~key;
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

// sort_if_order_unique -- sorts n single-precision values ascending when only one sequence
// of bits is sorted.
// Algorithm:  least-significant-digit radix sort of the order keys (order_key) in four
//             counting passes of a byte each (D. E. Knuth, The Art of Computer
//             Programming, vol. 3 (2nd ed., 1998), sec. 5.2.5, list sorting by digits, here
//             with counts instead of lists); a pass whose digit every key shares is
//             skipped.
// Accuracy:   exact. Two floats that compare equal have the same bits unless they are +0 and
//             -0, and a NaN compares with nothing; without those, the ascending sequence of
//             a sample is unique, so this sort, shell_sort and std::sort give it bit for bit
//             (checked against both in percentile_test.cpp). With a zero or a NaN, where the
//             sorts' placements differ, it leaves the sample to the caller's own sort.
// Precision:  no arithmetic on the values; the keys are their bits.
// Domain:     returns false, leaving v as it was, when n is below radix_sorted_from or v
//             holds a zero of either sign or a NaN; otherwise sorts v and returns true.
// Deviations: none.
bool sort_if_order_unique(int n, float v[]) {
  if (n < radix_sorted_from) return false;
  // The counts of each byte of the keys, by its value.
  std::uint32_t count[4][256] = {};
  std::vector<std::uint32_t> keys(static_cast<std::size_t>(n)), other(keys.size());
  for (int i = 0; i < n; ++i) {
    const float value = v[i];
    // The zeros and NaN: value == 0 holds for both zeros, value != value for a NaN.
    if (value == 0.0f || value != value) return false;
    const std::uint32_t key = order_key(value);
    keys[static_cast<std::size_t>(i)] = key;
    for (int pass = 0; pass < 4; ++pass) ++count[pass][(key >> (8 * pass)) & 0xffu];
  }
  for (int pass = 0; pass < 4; ++pass) {
    const int shift = 8 * pass;
    std::uint32_t* c = count[pass];
    if (c[(keys[0] >> shift) & 0xffu] == static_cast<std::uint32_t>(n)) continue;
    std::uint32_t start = 0;
    for (std::uint32_t& here : count[pass]) {
      const std::uint32_t before = here;
      here = start;
      start += before;
    }
    for (const std::uint32_t key : keys) other[c[(key >> shift) & 0xffu]++] = key;
    keys.swap(other);
  }
  for (int i = 0; i < n; ++i) v[i] = value_of_key(keys[static_cast<std::size_t>(i)]);
  return true;
}

// percentile_index -- floor(fraction * m) of the exact product.
// Algorithm:  the double product p = fl(f m) and its rounding error e = f m - p, which
//             std::fma gives exactly (the error of a double product is itself a double;
//             T. J. Dekker (1971), "A floating-point technique for extending the available
//             precision", Numerische Mathematik 18, 224-242). floor(f m) equals floor(p)
//             except when p is a whole number and e < 0, i.e. the exact product lies just
//             below that whole number: then it is p - 1.
// Accuracy:   exact; checked for every n from 1 to 5000 and all six fractions against exact
//             integer arithmetic on the significand of the double, in percentile_test.cpp.
// Precision:  f and m held exactly as given; no rounding before the integer part is taken.
//             A plain double product rounds 0.975 n and 0.95 n up to the whole number for
//             every n that is a multiple of 40 (20), and gives an index one too high there.
// Domain:     0 <= fraction < 1 and 0 <= m <= 2^24 whole, so the result is in [0, m); the
//             product is nonnegative, so the floor is the truncation toward zero.
// Deviations: none.
int percentile_index(double fraction, float m) {
  const double factor = static_cast<double>(m);
  const double product = fraction * factor;
  const double error = std::fma(fraction, factor, -product);
  double whole = std::floor(product);
  if (whole == product && error < 0.0) whole -= 1.0;
  return static_cast<int>(whole);
}

// percentile_summary -- percentile standard deviation and confidence bounds of a sample.
// Algorithm:  the percentile method of B. Efron and R. J. Tibshirani (1993), An
//             Introduction to the Bootstrap, New York: Chapman & Hall, ch. 13 (percentile
//             intervals, sec. 13.3): the 95% interval from the 2.5th to the 97.5th
//             percentile, the 90% interval from the 5th to the 95th. The standard deviation
//             is half the distance between the 15.87th and 84.13th percentiles, the points
//             one standard deviation either side of the mean of a normal distribution. Each
//             percentile is the sorted element at index floor(f n), no interpolation.
// Accuracy:   exact selection; see percentile_test.cpp for the index table and the check of
//             every n up to 5000.
// Precision:  m = n converted to float (exact for n <= 2^24). The indices are the integer
//             parts of the exact products of the double fractions and m (percentile_index).
//             The standard deviation (hi - lo) * 0.5 is formed in double (the difference of
//             the two floats is then exact up to the double's range) and rounded once to
//             float, so it stays finite even where the float difference would overflow.
//             The bounds are elements of the sample, unchanged.
// Domain:     1 <= n <= NBOOT; v holds n values and comes back sorted ascending.
// Deviations: none.
float percentile_summary(int n, float v[], IntervalSet& bounds) {
  const float m = static_cast<float>(n);
  // The order shell_sort leaves, by the quicker sort where that order is the only one.
  if (!sort_if_order_unique(n, v)) shell_sort(n, v);
  const float lo = v[percentile_index(sd_lower_fraction, m)];
  const float hi = v[percentile_index(sd_upper_fraction, m)];
  const float sd = static_cast<float>(
      (static_cast<double>(hi) - static_cast<double>(lo)) * halving);
  bounds.lower95 = v[percentile_index(lower95_fraction, m)];
  bounds.upper95 = v[percentile_index(upper95_fraction, m)];
  bounds.lower90 = v[percentile_index(lower90_fraction, m)];
  bounds.upper90 = v[percentile_index(upper90_fraction, m)];
  return sd;
}

}  // namespace quilmera
