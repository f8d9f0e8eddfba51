// Tests of the Beta variate generator: the distribution of its draws against Boost.Math's
// beta distribution function (Kolmogorov-Smirnov, fixed seeds), in both of Cheng's
// algorithms and with the parameters either way round.
#include "numeric/beta.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <boost/math/distributions/beta.hpp>
#include <gtest/gtest.h>

#include "numeric/uniform.h"

namespace quilmera {
namespace {

// The Kolmogorov-Smirnov statistic sqrt(n) D of sorted draws against the distribution.
double kolmogorov_smirnov(std::vector<double> draws, double a, double b) {
  std::sort(draws.begin(), draws.end());
  const boost::math::beta_distribution<double> beta(a, b);
  const double n = static_cast<double>(draws.size());
  double d = 0.0;
  for (std::size_t i = 0; i < draws.size(); ++i) {
    const double f = boost::math::cdf(beta, draws[i]);
    d = std::max({d, (i + 1) / n - f, f - i / n});
  }
  return std::sqrt(n) * d;
}

TEST(beta_variate, follows_the_beta_distribution_in_both_algorithms) {
  struct Case {
    double a, b;
  };
  // BB (both above 1) either way round, BC (the smaller at most 1) either way round, both
  // below 1, and the shapes the bootstrap's beta-binomial draws take (P (1 - rho) / rho
  // with rho 0.05: a or b up to 19, the other small near an asymptote).
  const Case cases[] = {{2.5, 7.0}, {7.0, 2.5}, {30.0, 40.0}, {0.5, 3.0}, {3.0, 0.5},
                        {0.3, 0.7}, {1.0, 1.0}, {18.05, 0.95}, {0.19, 18.81}, {9.5, 9.5}};
  constexpr int draws = 20000;
  int seed = 20261225;
  for (const Case& c : cases) {
    UniformGenerator uniform(seed++);
    std::vector<double> values(draws);
    for (double& v : values) {
      v = beta_variate(c.a, c.b, uniform);
      ASSERT_GE(v, 0.0);
      ASSERT_LE(v, 1.0);
    }
    // 1.95 is the Kolmogorov distribution's upper 0.001 point: with ten cases and fixed
    // seeds a correct generator passes, a wrong branch or exchanged parameters do not
    // (their statistics are in the tens).
    EXPECT_LT(kolmogorov_smirnov(values, c.a, c.b), 1.95) << c.a << ", " << c.b;
    double mean = 0.0;
    for (double v : values) mean += v / draws;
    const double sd = std::sqrt(c.a * c.b / ((c.a + c.b) * (c.a + c.b) * (c.a + c.b + 1.0)));
    EXPECT_NEAR(mean, c.a / (c.a + c.b), 4.0 * sd / std::sqrt(draws)) << c.a << ", " << c.b;
  }
}

TEST(beta_variate, depends_only_on_the_stream) {
  UniformGenerator first(7), second(7);
  for (int i = 0; i < 1000; ++i) {
    const double a = 0.2 + 0.01 * i, b = 5.0 - 0.004 * i;
    ASSERT_EQ(beta_variate(a, b, first), beta_variate(a, b, second));
  }
  EXPECT_EQ(first.drawn(), second.drawn());
  // Two deviates per trial of the rejection.
  EXPECT_EQ(first.drawn() % 2, 0u);
  EXPECT_GE(first.drawn(), 2000u);
}

}  // namespace
}  // namespace quilmera
