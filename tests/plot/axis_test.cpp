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

// A stand-in for the font: every character (UTF-8 code point) 3.9 pt wide, about DejaVu
// Sans' digits at 7 pt.
double monospace_width(const std::string& text) {
  double width = 0.0;
  for (unsigned char c : text) width += (c & 0xC0) == 0x80 ? 0.0 : 3.9;
  return width;
}

// The value a label shows: its number times 10^label_exponent, or 10 with a superscript
// exponent.
double shown_value(const std::string& label, int label_exponent) {
  if (label.compare(0, 2, "10") == 0 && label.size() > 2 &&
      static_cast<unsigned char>(label[2]) >= 0x80) {
    const std::string digits[] = {"\xE2\x81\xB0", "\xC2\xB9", "\xC2\xB2", "\xC2\xB3",
                                  "\xE2\x81\xB4", "\xE2\x81\xB5", "\xE2\x81\xB6",
                                  "\xE2\x81\xB7", "\xE2\x81\xB8", "\xE2\x81\xB9"};
    std::size_t i = 2;
    int sign = 1;
    if (label.compare(i, 3, "\xE2\x81\xBB") == 0) {
      sign = -1;
      i += 3;
    }
    int exponent = 0;
    while (i < label.size()) {
      int digit = -1;
      for (int d = 0; d < 10; ++d) {
        if (label.compare(i, digits[d].size(), digits[d]) == 0) digit = d;
      }
      if (digit < 0) return NAN;
      exponent = exponent * 10 + digit;
      i += digits[digit].size();
    }
    return std::pow(10.0, sign * exponent);
  }
  return std::stod(label) * std::pow(10.0, label_exponent);
}

// Labels too long for their room are shortened where that keeps more of them: scaled to
// whole numbers with the power of ten in the axis's note, or a log axis's powers of ten
// as 10 with a superscript exponent. Every label still shows its tick's value, none
// overlaps or runs past the ends' overhang, and labels that fit are left alone.
TEST(thin_labels, shortens_labels_where_that_keeps_more_of_them) {
  struct Case {
    double low, high;
    AxisScale scale;
    double length;
    int exponent;  // the shortened labels' power of ten
    bool more;     // shortening keeps more labels than thinning alone
    std::string note;
  };
  const Case cases[] = {
      {0.051, 0.099, AxisScale::logarithmic, 100.0, -2, true, "\xC3\x97" "10\xE2\x81\xBB\xC2\xB2"},
      {0.000101, 0.000109, AxisScale::linear, 110.0, -6, true,
       "\xC3\x97" "10\xE2\x81\xBB\xE2\x81\xB6"},
      {20000.0, 160000.0, AxisScale::linear, 60.0, 4, true, "\xC3\x97" "10\xE2\x81\xB4"},
      {1e-6, 1e6, AxisScale::logarithmic, 150.0, 0, true, ""},
      {1.0, 8.0, AxisScale::linear, 202.0, 0, false, ""},
      {0.1, 100.0, AxisScale::logarithmic, 202.0, 0, false, ""},
  };
  const double gap = 3.0;
  const double overhang = 9.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.low) + " to " + std::to_string(c.high));
    const Axis made = make_axis(c.low, c.high, c.scale, 0.04, 7);
    Axis plain = made;
    thin_labels(plain, monospace_width, c.length, gap, overhang, false);
    Axis shortened = made;
    thin_labels(shortened, monospace_width, c.length, gap, overhang);
    EXPECT_EQ(shortened.label_exponent, c.exponent);
    EXPECT_EQ(label_note(shortened), c.note);
    std::size_t plain_count = 0;
    std::size_t count = 0;
    double previous_right = -overhang - 1.0;
    for (std::size_t i = 0; i < shortened.ticks.size(); ++i) {
      const Tick& tick = shortened.ticks[i];
      plain_count += plain.ticks[i].label.empty() ? 0 : 1;
      if (tick.label.empty()) continue;
      ++count;
      SCOPED_TRACE(tick.label);
      EXPECT_NEAR(shown_value(tick.label, shortened.label_exponent), tick.value,
                  1e-9 * std::fabs(tick.value));
      const double centre = made.fraction(tick.value) * c.length;
      const double half = monospace_width(tick.label) / 2.0;
      EXPECT_GE(centre - half, previous_right + gap);
      previous_right = centre + half;
    }
    EXPECT_LE(previous_right, c.length + overhang);
    EXPECT_GE(count, 2u);
    if (c.more) {
      EXPECT_GT(count, plain_count);
    } else {
      EXPECT_EQ(labels(shortened), labels(made));
    }
  }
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
