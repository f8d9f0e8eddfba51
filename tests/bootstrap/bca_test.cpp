// bca_test.cpp -- the BCa bounds: the bias correction, the accelerated levels against
// Boost.Math's normal distribution, the grouped jackknife acceleration against the
// ungrouped sum, the reduction to the percentile bounds, and the undefined bounds.
#include "bootstrap/bca.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <boost/math/distributions/normal.hpp>
#include <gtest/gtest.h>

#include "bootstrap/percentile.h"

using namespace quilmera;

namespace {

// The BCa level by the textbook formula, Efron and Tibshirani (1993) eq. 14.10, with
// Boost's normal quantile and distribution in place of the library's.
double reference_level(double alpha, double z0, double a) {
  const boost::math::normal normal;
  const double z = z0 + boost::math::quantile(normal, alpha);
  return boost::math::cdf(normal, z0 + z / (1.0 - a * z));
}

// The acceleration from every leave-one-out value listed once per unit, unweighted.
double ungrouped_acceleration(const std::vector<double>& values) {
  double mean = 0.0;
  for (double v : values) mean += v;
  mean /= static_cast<double>(values.size());
  double s2 = 0.0, s3 = 0.0;
  for (double v : values) {
    s2 += (mean - v) * (mean - v);
    s3 += (mean - v) * (mean - v) * (mean - v);
  }
  return s3 / (6.0 * std::pow(s2, 1.5));
}

}  // namespace

TEST(bca, levels_agree_with_the_textbook_formula_under_boost) {
  struct Case {
    double alpha, z0, a;
  };
  const Case cases[] = {{0.025, 0.0, 0.0},    {0.975, 0.0, 0.0},   {0.025, 0.3, 0.05},
                        {0.975, 0.3, 0.05},   {0.05, -0.4, -0.08}, {0.95, -0.4, -0.08},
                        {0.025, 0.01, 0.001}, {0.975, 1.2, 0.1}};
  for (const Case& c : cases) {
    EXPECT_NEAR(bca_level(c.alpha, c.z0, c.a), reference_level(c.alpha, c.z0, c.a), 1e-13)
        << c.alpha << " " << c.z0 << " " << c.a;
  }
  // Undefined: z0 infinite, the acceleration not a number, or 1 - a (z0 + z) <= 0 (here
  // z0 + z = 1.96 and a = 1).
  EXPECT_TRUE(std::isnan(bca_level(0.025, INFINITY, 0.0)));
  EXPECT_TRUE(std::isnan(bca_level(0.975, -INFINITY, 0.0)));
  EXPECT_TRUE(std::isnan(bca_level(0.975, 0.0, NAN)));
  EXPECT_TRUE(std::isnan(bca_level(0.975, 0.0, 1.0)));
  EXPECT_FALSE(std::isnan(bca_level(0.025, 0.0, 1.0)));
}

TEST(bca, bias_correction_is_the_quantile_of_the_share_below) {
  const float values[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const boost::math::normal normal;
  // 3 below 3.5; 2 below 3 and 3 itself counts half.
  EXPECT_NEAR(bca_bias_correction(10, values, 3.5), boost::math::quantile(normal, 0.3), 1e-14);
  EXPECT_NEAR(bca_bias_correction(10, values, 3.0), boost::math::quantile(normal, 0.25), 1e-14);
  EXPECT_EQ(bca_bias_correction(10, values, 5.5), 0.0);
  EXPECT_EQ(bca_bias_correction(10, values, 0.5), -INFINITY);
  EXPECT_EQ(bca_bias_correction(10, values, 11.0), INFINITY);
}

// Without bias and acceleration the BCa bounds are the percentile bounds, element for
// element, for every sample size up to 2000 (the multiples of 40 and 20, where a level
// that came back from Phi(Phi^-1) an ulp low would read one element too low, included).
TEST(bca, without_correction_the_bounds_are_the_percentile_bounds) {
  for (int n = 2; n <= 2000; n += 2) {
    std::vector<float> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = static_cast<float>(i);
    std::vector<float> p = v;
    IntervalSet percentile;
    percentile_summary(n, p.data(), percentile);
    IntervalSet bca;
    // Half the sample below the estimate: z0 = 0.
    ASSERT_TRUE(bca_bounds(n, v.data(), n / 2 - 0.5, 0.0, bca)) << n;
    ASSERT_EQ(bca.lower95, percentile.lower95) << n;
    ASSERT_EQ(bca.upper95, percentile.upper95) << n;
    ASSERT_EQ(bca.lower90, percentile.lower90) << n;
    ASSERT_EQ(bca.upper90, percentile.upper90) << n;
  }
}

// The bounds read the sorted element at floor(level n) of the corrected level; every
// replicate on one side leaves all four undefined, and an acceleration that sends only
// the upper levels out of range leaves only those.
TEST(bca, bounds_read_the_corrected_levels_and_are_undefined_where_they_are) {
  const int n = 1000;
  std::vector<float> v(n);
  for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = 0.5f * static_cast<float>(i);
  const double estimate = 200.25;  // 401 values below: share 0.401
  const double a = 0.1;
  const boost::math::normal normal;
  const double z0 = boost::math::quantile(normal, 0.401);
  IntervalSet bounds;
  ASSERT_TRUE(bca_bounds(n, v.data(), estimate, a, bounds));
  const auto expected = [&](double alpha) {
    return v[static_cast<std::size_t>(std::floor(reference_level(alpha, z0, a) * n))];
  };
  EXPECT_EQ(bounds.lower95, expected(0.025));
  EXPECT_EQ(bounds.upper95, expected(0.975));
  EXPECT_EQ(bounds.lower90, expected(0.05));
  EXPECT_EQ(bounds.upper90, expected(0.95));
  // The correction moved the bounds down: z0 < 0 and the lower bound reads below 2.5%.
  EXPECT_LT(bounds.lower95, v[25]);

  EXPECT_FALSE(bca_bounds(n, v.data(), -1.0, 0.0, bounds));
  EXPECT_TRUE(std::isnan(bounds.lower95) && std::isnan(bounds.upper95) &&
              std::isnan(bounds.lower90) && std::isnan(bounds.upper90));
  // a = 0.8: 1 - a (z0 + z) <= 0 for the upper levels (z0 + z near 1.40 and 1.71), not
  // for the lower ones (z0 + z below 0).
  EXPECT_FALSE(bca_bounds(n, v.data(), estimate, 0.8, bounds));
  EXPECT_FALSE(std::isnan(bounds.lower95));
  EXPECT_FALSE(std::isnan(bounds.lower90));
  EXPECT_TRUE(std::isnan(bounds.upper95));
  EXPECT_TRUE(std::isnan(bounds.upper90));
}

// The grouped acceleration, each distinct value once with its count as weight, is the
// sum over every unit; symmetric values have none, and it is undefined for a value that
// is not finite or no positive weight.
TEST(bca, grouped_acceleration_is_the_sum_over_every_unit) {
  std::mt19937_64 engine(7);
  std::gamma_distribution<double> skewed(2.0, 1.0);
  std::uniform_int_distribution<int> count(1, 30);
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<double> values, weights, expanded;
    for (int i = 0; i < 12; ++i) {
      const double v = skewed(engine);
      const int w = count(engine);
      values.push_back(v);
      weights.push_back(w);
      expanded.insert(expanded.end(), static_cast<std::size_t>(w), v);
    }
    const double a = jackknife_acceleration(values, weights);
    EXPECT_NEAR(a, ungrouped_acceleration(expanded), 1e-12 * std::fabs(a) + 1e-15);
  }
  EXPECT_EQ(jackknife_acceleration({1.0, 2.0, 3.0}, {4.0, 1.0, 4.0}), 0.0);
  EXPECT_EQ(jackknife_acceleration({2.0, 2.0}, {1.0, 3.0}), 0.0);
  // Right-skewed leave-one-out values (one far above the rest) give a negative a: the
  // estimate moves up when that unit is left out, so its influence is negative.
  EXPECT_LT(jackknife_acceleration({1.0, 1.0, 1.0, 5.0}, {1.0, 1.0, 1.0, 1.0}), 0.0);
  EXPECT_TRUE(std::isnan(jackknife_acceleration({1.0, NAN}, {1.0, 1.0})));
  EXPECT_TRUE(std::isnan(jackknife_acceleration({1.0, INFINITY}, {1.0, 1.0})));
  EXPECT_TRUE(std::isnan(jackknife_acceleration({1.0, 2.0}, {0.0, 0.0})));
}
