// beta_variate -- Beta(a, b) variates by rejection from uniform deviates alone.
// Algorithm:  R. C. H. Cheng (1978), "Generating beta variates with nonintegral shape
//             parameters", Communications of the ACM 21(4), 317-322: algorithm BB where
//             both parameters exceed 1, algorithm BC where the smaller is at most 1. Each
//             trial takes two deviates u1, u2 and forms V = beta ln(u1 / (1 - u1)),
//             W = a e^V (the paper's names: a the smaller parameter in BB, the larger in
//             BC); BB accepts by the quick test of its step 2 or the full test of step 4,
//             BC by its steps 3 to 5. The constants 1.3862944 (ln 4), 2.609438 (1 + ln 5)
//             and those of BC's k1 and k2 are the paper's, as printed.
// Accuracy:   exact up to rounding (a rejection method); its distribution is checked by a
//             Kolmogorov-Smirnov test against Boost.Math's beta distribution in both
//             branches, tests/numeric/beta_test.cpp.
// Precision:  double throughout; W is capped at the largest double where e^V overflows
//             (V beyond ln of it), so the ratios stay defined.
// Domain:     a, b > 0, finite. Never fails, never prints.
// Deviations: the set-up is formed on every call rather than kept between calls: the
//             bootstrap draws each level with its own parameters, so a kept set-up would
//             rarely be reused, and a function of its arguments alone is safe on threads.
#include "numeric/beta.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace quilmera {

namespace {

constexpr double ln_4 = 1.3862944;          // ln 4, as the paper prints it
constexpr double one_plus_ln_5 = 2.609438;  // 1 + ln 5, as the paper prints it
constexpr double largest_exponent = 709.78; // below ln DBL_MAX = 709.7827...

// W = factor e^V, capped where e^V would overflow.
double w_of(double factor, double v) {
  if (v > largest_exponent) return DBL_MAX;
  const double w = factor * std::exp(v);
  return std::isinf(w) ? DBL_MAX : w;
}

// Algorithm BB, 1 < a <= b (a the smaller).
double beta_bb(double a, double b, bool swapped, UniformGenerator& uniform) {
  const double alpha = a + b;
  const double beta = std::sqrt((alpha - 2.0) / (2.0 * a * b - alpha));
  const double gamma = a + 1.0 / beta;
  double w = 0.0;
  for (;;) {
    // Step 1.
    const double u1 = uniform.next();
    const double u2 = uniform.next();
    const double v = beta * std::log(u1 / (1.0 - u1));
    w = w_of(a, v);
    const double z = u1 * u1 * u2;
    const double r = gamma * v - ln_4;
    const double s = a + r - w;
    // Step 2: the quick acceptance.
    if (s + one_plus_ln_5 >= 5.0 * z) break;
    // Step 3.
    const double t = std::log(z);
    if (s > t) break;
    // Step 4: the full test.
    if (r + alpha * std::log(alpha / (b + w)) >= t) break;
  }
  // Step 5: X = W / (b + W) is Beta(a, b); exchanged parameters give 1 - X.
  return swapped ? b / (b + w) : w / (b + w);
}

// Algorithm BC, a the larger parameter, b the smaller (b <= 1).
double beta_bc(double a, double b, bool swapped, UniformGenerator& uniform) {
  const double alpha = a + b;
  const double beta = 1.0 / b;
  const double delta = 1.0 + a - b;
  const double k1 = delta * (0.0138889 + 0.0416667 * b) / (a * beta - 0.777778);
  const double k2 = 0.25 + (0.5 + 0.25 / delta) * b;
  double w = 0.0;
  for (;;) {
    // Step 1.
    const double u1 = uniform.next();
    const double u2 = uniform.next();
    double z = 0.0;
    if (u1 < 0.5) {
      // Step 2.
      const double y = u1 * u2;
      z = u1 * y;
      if (0.25 * u2 + z - y >= k1) continue;
    } else {
      // Step 3.
      z = u1 * u1 * u2;
      if (z <= 0.25) {
        w = w_of(a, beta * std::log(u1 / (1.0 - u1)));
        break;
      }
      if (z >= k2) continue;
    }
    // Step 4.
    const double v = beta * std::log(u1 / (1.0 - u1));
    w = w_of(a, v);
    // Step 5.
    if (alpha * (std::log(alpha / (b + w)) + v) - ln_4 >= std::log(z)) break;
  }
  // Step 6: X = W / (b + W) is Beta(a, b) for a the first parameter.
  return swapped ? b / (b + w) : w / (b + w);
}

}  // namespace

double beta_variate(double a, double b, UniformGenerator& uniform) {
  const double smaller = std::min(a, b), larger = std::max(a, b);
  if (smaller > 1.0) {
    // BB draws Beta(smaller, larger): the caller's Beta(a, b) is it when a is the smaller.
    return beta_bb(smaller, larger, a != smaller, uniform);
  }
  // BC draws Beta(larger, smaller) as W / (smaller + W).
  return beta_bc(larger, smaller, a != larger, uniform);
}

}  // namespace quilmera
