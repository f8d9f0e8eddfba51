// goodness_of_fit.cpp -- chi-squared and Monte-Carlo p-values.
//
// chi_squared_p_value -- the upper tail Q(df/2, x/2) of the chi-squared distribution.
// Algorithm:  boost::math::cdf(complement(chi_squared(df), x)) (Boost.Math's regularised
//             incomplete gamma function).
// Accuracy:   Boost's, near double precision; see goodness_of_fit_test.cpp.
// Domain:     df >= 1; statistic <= 0 gives exactly 1 (rounding can leave a deviance a
//             little below 0); NaN or df < 1: no value. Boost's error policy is set to
//             return values, never to throw, so nothing here throws or prints.
//
// monte_carlo_p_value -- the parametric-bootstrap p-value of a goodness-of-fit statistic.
// Algorithm:  (1 + #{simulated >= observed}) / (1 + M), A. C. Davison and D. V. Hinkley
//             (1997), Bootstrap Methods and their Application, Cambridge University
//             Press, eq. 4.11: under the model the observed statistic is one more draw, so
//             the p-value is uniform on {1/(M+1), ..., 1} (exactly, for continuous
//             statistics and a model with known parameters).
// Precision:  the comparison is of the doubles as computed (>=: ties count against the
//             fit); the quotient in double.
#include "analysis/goodness_of_fit.h"

#include <cmath>

#define BOOST_MATH_DOMAIN_ERROR_POLICY ignore_error
#define BOOST_MATH_OVERFLOW_ERROR_POLICY ignore_error
#define BOOST_MATH_EVALUATION_ERROR_POLICY ignore_error
#include <boost/math/distributions/chi_squared.hpp>

namespace quilmera {

std::optional<double> chi_squared_p_value(double statistic, int df) {
  if (df < 1 || std::isnan(statistic)) return std::nullopt;
  if (statistic <= 0.0) return 1.0;
  if (std::isinf(statistic)) return 0.0;
  const boost::math::chi_squared_distribution<double> distribution(static_cast<double>(df));
  return boost::math::cdf(boost::math::complement(distribution, statistic));
}

std::optional<double> monte_carlo_p_value(double observed,
                                          const std::vector<double>& simulated) {
  if (simulated.empty()) return std::nullopt;
  std::size_t at_least = 0;
  for (double d : simulated) {
    if (d >= observed) ++at_least;
  }
  return (1.0 + static_cast<double>(at_least)) / (1.0 + static_cast<double>(simulated.size()));
}

}  // namespace quilmera
