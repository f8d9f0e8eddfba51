// studentized_test.cpp -- the studentized (bootstrap-t) bounds against hand calculations:
// the quantiles of t* by the percentile bounds' index rule, the lower bound from the upper
// quantile and the upper from the lower, scaled by the data set's scale; undefined bounds
// where there is no scale; and the Pearson scale and the studentized value.
#include "bootstrap/studentized.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

using namespace quilmera;

namespace {

const double nan_value = std::numeric_limits<double>::quiet_NaN();
const double inf_value = std::numeric_limits<double>::infinity();

}  // namespace

// 40 values t = -20 .. 19, given out of order. The doubles 0.025 and 0.05 lie just above
// the decimals and 0.975 and 0.95 just below, so the exact products with 40 give the
// indices 1, 2, 38 and 37 (not 39 and 38): the quantiles are -19, -18, 18 and 17. With the
// estimate 10 and the scale 0.5: lower95 = 10 - 18 * 0.5 = 1, upper95 = 10 + 19 * 0.5 =
// 19.5, lower90 = 10 - 17 * 0.5 = 1.5, upper90 = 10 + 18 * 0.5 = 19. The interval is
// lopsided as t* is (its upper tail is the shorter), the opposite way to the percentiles.
TEST(studentized_bounds, read_the_quantiles_of_t_by_the_percentile_rule) {
  std::vector<double> t;
  for (int k = 0; k < 40; ++k) t.push_back(static_cast<double>((k * 17) % 40) - 20.0);
  IntervalSet bounds;
  ASSERT_TRUE(studentized_bounds(t, 10.0, 0.5, bounds));
  EXPECT_EQ(bounds.lower95, 1.0f);
  EXPECT_EQ(bounds.upper95, 19.5f);
  EXPECT_EQ(bounds.lower90, 1.5f);
  EXPECT_EQ(bounds.upper90, 19.0f);
  // One value: every quantile is that value, both bounds the estimate less it times s.
  ASSERT_TRUE(studentized_bounds({2.0}, 1.0, 3.0, bounds));
  EXPECT_EQ(bounds.lower95, -5.0f);
  EXPECT_EQ(bounds.upper95, -5.0f);
  // 1000 values 0.001 k: indices 25, 974, 50, 949 (0.975 * 1000 and 0.95 * 1000 are whole
  // numbers the doubles fall just short of).
  t.clear();
  for (int k = 999; k >= 0; --k) t.push_back(0.001 * k);
  ASSERT_TRUE(studentized_bounds(t, 0.0, 2.0, bounds));
  EXPECT_FLOAT_EQ(bounds.lower95, static_cast<float>(-2.0 * 0.974));
  EXPECT_FLOAT_EQ(bounds.upper95, static_cast<float>(-2.0 * 0.025));
  EXPECT_FLOAT_EQ(bounds.lower90, static_cast<float>(-2.0 * 0.949));
  EXPECT_FLOAT_EQ(bounds.upper90, static_cast<float>(-2.0 * 0.050));
}

// Without a scale, with a replicate without one, or with a bound beyond float's range, the
// bounds are NaN and the call says so; a finite scale on a finite sample is defined.
TEST(studentized_bounds, are_undefined_without_a_scale) {
  struct Case {
    const char* name;
    std::vector<double> t;
    double estimate, scale;
  };
  const Case cases[] = {
      {"scale 0", {-1.0, 0.0, 1.0}, 1.0, 0.0},
      {"scale NaN", {-1.0, 0.0, 1.0}, 1.0, nan_value},
      {"scale infinite", {-1.0, 0.0, 1.0}, 1.0, inf_value},
      {"scale negative", {-1.0, 0.0, 1.0}, 1.0, -1.0},
      {"a replicate without a scale", {-1.0, nan_value, 1.0}, 1.0, 1.0},
      {"no replicates", {}, 1.0, 1.0},
      {"beyond float", {1e300}, 0.0, 1e10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IntervalSet bounds;
    EXPECT_FALSE(studentized_bounds(c.t, c.estimate, c.scale, bounds));
    EXPECT_TRUE(std::isnan(bounds.lower95));
    EXPECT_TRUE(std::isnan(bounds.upper95));
    EXPECT_TRUE(std::isnan(bounds.lower90));
    EXPECT_TRUE(std::isnan(bounds.upper90));
  }
}

TEST(studentized_bounds, pearson_scale_and_studentized_value) {
  struct Case {
    double chi_squared;
    int levels, parameters;
    double scale;  // NaN: none
  };
  const Case cases[] = {
      {12.0, 8, 2, std::sqrt(2.0)}, {0.0, 5, 2, 0.0},      {7.5, 6, 3, std::sqrt(2.5)},
      {5.0, 2, 2, nan_value},       {5.0, 1, 2, nan_value}, {-1.0, 8, 2, nan_value},
      {nan_value, 8, 2, nan_value}, {inf_value, 8, 2, nan_value},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.chi_squared << " on " << c.levels << " - "
                                    << c.parameters);
    const double scale = pearson_scale(c.chi_squared, c.levels, c.parameters);
    if (std::isnan(c.scale)) {
      EXPECT_TRUE(std::isnan(scale)) << scale;
    } else {
      EXPECT_DOUBLE_EQ(scale, c.scale);
    }
  }
  EXPECT_EQ(studentized_value(3.0, 1.0, 0.5), 4.0);
  EXPECT_EQ(studentized_value(1.0, 3.0, 0.5), -4.0);
  EXPECT_TRUE(std::isnan(studentized_value(3.0, 1.0, 0.0)));
  EXPECT_TRUE(std::isnan(studentized_value(3.0, 1.0, inf_value)));
  EXPECT_TRUE(std::isnan(studentized_value(3.0, 1.0, nan_value)));
}
