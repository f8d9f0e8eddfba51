// studentized.cpp -- dispersion-studentized bootstrap confidence bounds.
#include "bootstrap/studentized.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "bootstrap/percentile.h"

namespace quilmera {

namespace {

constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

}  // namespace

double pearson_scale(double chi_squared, int levels, int parameters) {
  const int degrees = levels - parameters;
  if (degrees < 1 || !(chi_squared >= 0.0) || !std::isfinite(chi_squared)) return not_a_number;
  return std::sqrt(chi_squared / degrees);
}

double studentized_value(double value, double estimate, double scale) {
  if (!(scale > 0.0) || !std::isfinite(scale)) return not_a_number;
  return (value - estimate) / scale;
}

// studentized_bounds -- the bootstrap-t bounds of one estimate.
// Algorithm:  Efron and Tibshirani (1993), eq. 12.22, with the quantiles of t* read by
//             the percentile bounds' index rule (one sorted element, never interpolated).
// Precision:  double throughout; each bound rounded once to float.
// Domain:     at least one studentized value.
bool studentized_bounds(std::vector<double> studentized, double estimate, double scale,
                        IntervalSet& bounds) {
  const float undefined = std::numeric_limits<float>::quiet_NaN();
  const bool usable =
      !studentized.empty() && scale > 0.0 && std::isfinite(scale) && std::isfinite(estimate) &&
      std::none_of(studentized.begin(), studentized.end(),
                   [](double t) { return std::isnan(t); });
  if (!usable) {
    bounds = IntervalSet{undefined, undefined, undefined, undefined};
    return false;
  }
  std::sort(studentized.begin(), studentized.end());
  const int n = static_cast<int>(studentized.size());
  const auto quantile = [&](double level) {
    const int index = std::clamp(percentile_index(level, static_cast<float>(n)), 0, n - 1);
    return studentized[static_cast<std::size_t>(index)];
  };
  const auto bound = [&](double q) {
    const float value = static_cast<float>(estimate - q * scale);
    return std::isfinite(value) ? value : undefined;
  };
  bounds.lower95 = bound(quantile(BoundLevels::upper95));
  bounds.upper95 = bound(quantile(BoundLevels::lower95));
  bounds.lower90 = bound(quantile(BoundLevels::upper90));
  bounds.upper90 = bound(quantile(BoundLevels::lower90));
  return !std::isnan(bounds.lower95) && !std::isnan(bounds.upper95) &&
         !std::isnan(bounds.lower90) && !std::isnan(bounds.upper90);
}

}  // namespace quilmera
