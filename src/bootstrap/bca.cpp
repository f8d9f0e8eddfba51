// bca.cpp -- bias-corrected and accelerated bootstrap confidence bounds.
#include "bootstrap/bca.h"

#include <cmath>
#include <limits>

#include "bootstrap/percentile.h"
#include "model/link.h"

namespace quilmera {

namespace {

constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

// The sorted element the level reads, NaN for an undefined level.
float bound_at(int n, const float sorted[], double level) {
  if (!(level >= 0.0 && level <= 1.0)) return std::numeric_limits<float>::quiet_NaN();
  // A level that rounds to 1 reads the largest element.
  if (level >= 1.0) return sorted[n - 1];
  int index = percentile_index(level, static_cast<float>(n));
  if (index > n - 1) index = n - 1;
  if (index < 0) index = 0;
  return sorted[index];
}

}  // namespace

// jackknife_acceleration -- the skewness of the jackknife influence values over six.
// Algorithm:  Efron and Tibshirani (1993), eq. 14.15, with the leave-one-out data sets
//             that coincide counted once and weighted by their number (the sums over
//             every left-out unit, grouped).
// Precision:  double; the mean first, then the centred sums, so no cancellation of
//             large raw moments.
// Domain:     values and weights of one length; weights >= 0.
double jackknife_acceleration(const std::vector<double>& values,
                              const std::vector<double>& weights) {
  double total = 0.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!std::isfinite(values[i])) return not_a_number;
    total += weights[i];
    sum += weights[i] * values[i];
  }
  if (!(total > 0.0)) return not_a_number;
  const double mean = sum / total;
  double second = 0.0;
  double third = 0.0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double d = mean - values[i];
    second += weights[i] * d * d;
    third += weights[i] * d * d * d;
  }
  if (!(second > 0.0)) return 0.0;
  return third / (6.0 * std::pow(second, 1.5));
}

double bca_bias_correction(int n, const float values[], double estimate) {
  double below = 0.0;
  for (int k = 0; k < n; ++k) {
    const double v = values[k];
    if (v < estimate) below += 1.0;
    else if (v == estimate) below += 0.5;
  }
  // Phi^-1 of 0 and 1 are -inf and +inf: every replicate on one side.
  return normal_link().quantile(below / n);
}

// bca_level -- the accelerated, bias-corrected level of a nominal one.
// Algorithm:  Efron (1987), eq. 2.3; Efron and Tibshirani (1993), eq. 14.10.
// Precision:  double, the normal quantile and distribution of the link table.
double bca_level(double alpha, double z0, double acceleration) {
  if (!std::isfinite(z0) || std::isnan(acceleration)) return not_a_number;
  // No correction: the formula is alpha itself, which the round trip through Phi^-1 and
  // Phi would give only to an ulp, and an ulp moves the index where alpha m is whole.
  if (z0 == 0.0 && acceleration == 0.0) return alpha;
  const double z = z0 + normal_link().quantile(alpha);
  const double denominator = 1.0 - acceleration * z;
  if (!(denominator > 0.0)) return not_a_number;
  return normal_link().cdf(z0 + z / denominator);
}

bool bca_bounds(int n, const float sorted[], double estimate, double acceleration,
                IntervalSet& bounds) {
  const double z0 = bca_bias_correction(n, sorted, estimate);
  bounds.lower95 = bound_at(n, sorted, bca_level(BoundLevels::lower95, z0, acceleration));
  bounds.upper95 = bound_at(n, sorted, bca_level(BoundLevels::upper95, z0, acceleration));
  bounds.lower90 = bound_at(n, sorted, bca_level(BoundLevels::lower90, z0, acceleration));
  bounds.upper90 = bound_at(n, sorted, bca_level(BoundLevels::upper90, z0, acceleration));
  return !std::isnan(bounds.lower95) && !std::isnan(bounds.upper95) &&
         !std::isnan(bounds.lower90) && !std::isnan(bounds.upper90);
}

}  // namespace quilmera
