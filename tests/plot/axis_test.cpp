// axis_test.cpp -- round ticks, log ticks, the value map and the label formats.
#include "plot/axis.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace quilmera;

namespace {

std::vector<std::string> labels(const Axis& axis) {
  std::vector<std::string> out;
  for (const Tick& tick : axis.ticks) out.push_back(tick.label);
  return out;
}

}  // namespace

TEST(make_axis, linear_ticks_are_round_multiples_inside_the_padded_range) {
  struct Case {
    double low, high;
    std::vector<std::string> expected;
  };
  // Steps by hand: span / 7 rounded up to 1, 2 or 5 times a power of ten.
  const Case cases[] = {
      {1.0, 8.0, {"2", "4", "6", "8"}},  // 0.72 to 8.28: step 2
      {0.5, 3.5, {"0.5", "1.0", "1.5", "2.0", "2.5", "3.0", "3.5"}},  // step 0.5
      {500.0, 505.0, {"500", "501", "502", "503", "504", "505"}},
      {-0.3, 0.3, {"-0.3", "-0.2", "-0.1", "0.0", "0.1", "0.2", "0.3"}},
      {0.0, 1.0, {"0.0", "0.2", "0.4", "0.6", "0.8", "1.0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.low) + " to " + std::to_string(c.high));
    const Axis axis = make_axis(c.low, c.high, AxisScale::linear, 0.04, c.low == 0.0 ? 6 : 7);
    EXPECT_EQ(labels(axis), c.expected);
    const double pad = (c.high - c.low) * 0.04;
    EXPECT_DOUBLE_EQ(axis.low, c.low - pad);
    EXPECT_DOUBLE_EQ(axis.high, c.high + pad);
    for (const Tick& tick : axis.ticks) {
      EXPECT_GE(tick.value, axis.low);
      EXPECT_LE(tick.value, axis.high);
    }
  }
}

TEST(make_axis, a_single_value_is_widened_to_one_unit) {
  const Axis axis = make_axis(3.0, 3.0, AxisScale::linear, 0.0, 7);
  EXPECT_DOUBLE_EQ(axis.low, 2.5);
  EXPECT_DOUBLE_EQ(axis.high, 3.5);
  EXPECT_FALSE(axis.ticks.empty());
}

TEST(make_axis, log_ticks_label_powers_of_ten_or_round_mantissas) {
  // Three decades: 0.1, 1, 10, 100 labelled, 2 to 9 times each unlabelled.
  const Axis wide = make_axis(0.1, 100.0, AxisScale::logarithmic, 0.0, 7);
  std::vector<std::string> labelled;
  int minor = 0;
  for (const Tick& tick : wide.ticks) {
    if (tick.label.empty()) {
      ++minor;
    } else {
      labelled.push_back(tick.label);
    }
  }
  EXPECT_EQ(labelled, (std::vector<std::string>{"0.1", "1", "10", "100"}));
  EXPECT_EQ(minor, 3 * 8);
  // Fewer than three powers of ten: 1, 2 and 5 times them, or 1 to 9 when too few of those.
  EXPECT_EQ(labels(make_axis(0.5, 12.0, AxisScale::logarithmic, 0.0, 7)),
            (std::vector<std::string>{"0.5", "1", "2", "5", "10"}));
  // Fewer than three of those: round linear steps.
  EXPECT_EQ(labels(make_axis(2.5, 4.5, AxisScale::logarithmic, 0.0, 7)),
            (std::vector<std::string>{"2.5", "3.0", "3.5", "4.0", "4.5"}));
  EXPECT_EQ(labels(make_axis(10.0, 20.0, AxisScale::logarithmic, 0.0, 7)),
            (std::vector<std::string>{"10", "12", "14", "16", "18", "20"}));
}

TEST(axis_fraction, maps_the_ends_to_zero_and_one_linearly_or_in_decades) {
  Axis linear;
  linear.low = -2.0;
  linear.high = 6.0;
  EXPECT_DOUBLE_EQ(linear.fraction(-2.0), 0.0);
  EXPECT_DOUBLE_EQ(linear.fraction(6.0), 1.0);
  EXPECT_DOUBLE_EQ(linear.fraction(0.0), 0.25);
  Axis log;
  log.scale = AxisScale::logarithmic;
  log.low = 0.1;
  log.high = 1000.0;
  EXPECT_NEAR(log.fraction(1.0), 0.25, 1e-15);
  EXPECT_NEAR(log.fraction(100.0), 0.75, 1e-15);
  EXPECT_EQ(log.fraction(0.0), -INFINITY);
}

TEST(format_value, four_significant_digits_without_an_exponent_in_range) {
  struct Case {
    double value;
    const char* expected;
  };
  const Case cases[] = {
      {4.12345, "4.123"},     {0.00590150012, "0.005902"}, {12345.6, "12346"},
      {9.99996, "10.00"},     {-0.75, "-0.7500"},      {0.0, "0"},
      {1234567.0, "1.235e+06"}, {0.00003, "3.000e-05"}, {502.3, "502.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(format_value(c.value), c.expected);
  }
  EXPECT_EQ(format_short(0.75), "0.75");
  EXPECT_EQ(format_short(0.5), "0.5");
  EXPECT_EQ(format_short(12.0), "12");
  EXPECT_EQ(format_p_value(0.80456), "0.8046");
  EXPECT_EQ(format_p_value(0.00004), "< 0.0001");
  EXPECT_EQ(format_p_value(0.99996), "> 0.9999");
  EXPECT_EQ(p_value_clause(0.0123), "p = 0.0123");
  EXPECT_EQ(p_value_clause(0.0), "p < 0.0001");
  EXPECT_EQ(tick_label(-0.0000001, 1), "0.0");
}
