// goodness_of_fit.h -- test helpers for statistical checks of the random generators:
// the chi-squared distribution function, exact binomial probabilities and a pooled
// chi-squared goodness-of-fit test, all in double precision and independent of the code
// under test.
//
// The regularized incomplete gamma functions follow the series and the continued
// fraction (modified Lentz) of W. H. Press et al., Numerical Recipes, 3rd ed. (2007),
// sec. 6.2, eqs. 6.2.5 and 6.2.7; they are checked in tests/numeric/binomial_test.cpp
// against closed forms for 1 and 2 degrees of freedom.
#ifndef QUILMERA_TESTS_SUPPORT_GOODNESS_OF_FIT_H
#define QUILMERA_TESTS_SUPPORT_GOODNESS_OF_FIT_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace goodness_of_fit {

// P(a, x) by its series, for x < a + 1.
inline double gamma_p_series(double a, double x) {
  double term = 1.0 / a;
  double sum = term;
  for (int k = 1; k < 100000; ++k) {
    term *= x / (a + k);
    sum += term;
    if (std::fabs(term) < std::fabs(sum) * 1e-17) break;
  }
  return sum * std::exp(-x + a * std::log(x) - std::lgamma(a));
}

// Q(a, x) by its continued fraction, for x >= a + 1.
inline double gamma_q_fraction(double a, double x) {
  constexpr double tiny = 1e-300;
  double b = x + 1.0 - a;
  double c = 1.0 / tiny;
  double d = 1.0 / b;
  double h = d;
  for (int i = 1; i < 100000; ++i) {
    const double an = -i * (i - a);
    b += 2.0;
    d = an * d + b;
    if (std::fabs(d) < tiny) d = tiny;
    c = b + an / c;
    if (std::fabs(c) < tiny) c = tiny;
    d = 1.0 / d;
    const double delta = d * c;
    h *= delta;
    if (std::fabs(delta - 1.0) < 1e-16) break;
  }
  return h * std::exp(-x + a * std::log(x) - std::lgamma(a));
}

// The regularized lower incomplete gamma function P(a, x), a > 0, x >= 0.
inline double regularized_gamma_p(double a, double x) {
  if (x <= 0.0) return 0.0;
  return x < a + 1.0 ? gamma_p_series(a, x) : 1.0 - gamma_q_fraction(a, x);
}

// The regularized upper incomplete gamma function Q(a, x) = 1 - P(a, x).
inline double regularized_gamma_q(double a, double x) {
  if (x <= 0.0) return 1.0;
  return x < a + 1.0 ? 1.0 - gamma_p_series(a, x) : gamma_q_fraction(a, x);
}

// Probability that a chi-squared variable with df degrees of freedom exceeds x.
inline double chi_squared_upper_tail(double x, int df) {
  return regularized_gamma_q(0.5 * df, 0.5 * x);
}

// Probability that a chi-squared variable with df degrees of freedom is below x.
inline double chi_squared_lower_tail(double x, int df) {
  return regularized_gamma_p(0.5 * df, 0.5 * x);
}

// The exact probabilities P(K = k), k = 0 .. n, of the binomial distribution, by the log
// of the binomial coefficient from lgamma (relative error about 1e-13 for n up to 1e6).
inline std::vector<double> binomial_probabilities(int n, double p) {
  std::vector<double> pk(static_cast<std::size_t>(n) + 1, 0.0);
  if (p <= 0.0) {
    pk[0] = 1.0;
    return pk;
  }
  if (p >= 1.0) {
    pk[static_cast<std::size_t>(n)] = 1.0;
    return pk;
  }
  const double log_p = std::log(p);
  const double log_q = std::log1p(-p);
  const double log_n_factorial = std::lgamma(n + 1.0);
  for (int k = 0; k <= n; ++k) {
    pk[static_cast<std::size_t>(k)] =
        std::exp(log_n_factorial - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0) +
                 k * log_p + (n - k) * log_q);
  }
  return pk;
}

struct ChiSquaredResult {
  double statistic = 0.0;  // sum over pooled bins of (observed - expected)^2 / expected
  int bins = 0;            // pooled bins
  int df = 0;              // bins - 1
  double upper_tail = 1.0; // P(chi-squared(df) > statistic): small means too far
  double lower_tail = 0.0; // P(chi-squared(df) < statistic): near 1 means too far,
                           // near 0 means too close to be random
};

// Chi-squared goodness of fit of observed[k] against draws * probability[k]. Adjacent
// values are pooled from the left into bins of expected count at least min_expected;
// a short last bin joins the bin before it. Observed counts at values of zero
// probability count against the fit through the bin they fall in.
inline ChiSquaredResult chi_squared_test(const std::vector<std::int64_t>& observed,
                                         const std::vector<double>& probability,
                                         double min_expected = 10.0) {
  double draws = 0.0;
  for (std::int64_t o : observed) draws += static_cast<double>(o);
  std::vector<double> bin_observed;
  std::vector<double> bin_expected;
  double run_observed = 0.0;
  double run_expected = 0.0;
  for (std::size_t k = 0; k < probability.size(); ++k) {
    run_observed += static_cast<double>(observed[k]);
    run_expected += draws * probability[k];
    if (run_expected >= min_expected) {
      bin_observed.push_back(run_observed);
      bin_expected.push_back(run_expected);
      run_observed = 0.0;
      run_expected = 0.0;
    }
  }
  if (!bin_observed.empty()) {
    bin_observed.back() += run_observed;
    bin_expected.back() += run_expected;
  }
  ChiSquaredResult result;
  result.bins = static_cast<int>(bin_observed.size());
  result.df = result.bins - 1;
  for (std::size_t b = 0; b < bin_observed.size(); ++b) {
    const double diff = bin_observed[b] - bin_expected[b];
    result.statistic += diff * diff / bin_expected[b];
  }
  if (result.df > 0) {
    result.upper_tail = chi_squared_upper_tail(result.statistic, result.df);
    result.lower_tail = chi_squared_lower_tail(result.statistic, result.df);
  }
  return result;
}

}  // namespace goodness_of_fit

#endif  // QUILMERA_TESTS_SUPPORT_GOODNESS_OF_FIT_H
