// percentile_test.cpp -- shell_sort, percentile_index and percentile_summary.
//
// Expected values come from sources independent of the code under test: exact integer
// arithmetic on the significand of each double fraction, the decimal fractions with their
// known direction of rounding (confirmed with Python's fractions.Fraction, which also gave
// the index table below), std::sort, and one sort traced by hand.
#include "bootstrap/percentile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "support/float_bits.h"

using namespace quilmera;

namespace {

// The six fractions in the order lo, hi, lower95, upper95, lower90, upper90, with their
// decimal values as numerator / denominator and whether the double lies below the decimal.
struct Fraction {
  double value;
  std::int64_t numerator;
  std::int64_t denominator;
  bool double_below_decimal;
};
constexpr Fraction fractions[] = {
    {0.1587, 1587, 10000, false}, {0.8413, 8413, 10000, false}, {0.025, 25, 1000, false},
    {0.975, 975, 1000, true},     {0.05, 5, 100, false},        {0.95, 95, 100, true},
};

// floor(f n) of the exact product, from f = M 2^(e - 53) with the integer significand M:
// floor(M n / 2^(53 - e)), with M n split into 32-bit halves so nothing overflows 64 bits.
int exact_floor_product(double f, int n) {
  int e = 0;
  const double mantissa = std::frexp(f, &e);
  const auto significand = static_cast<std::uint64_t>(std::ldexp(mantissa, 53));
  const int shift = 53 - e;  // at least 53 for 0 < f < 1
  const auto count = static_cast<std::uint64_t>(n);
  const std::uint64_t high = (significand >> 32) * count;
  const std::uint64_t low = (significand & 0xffffffffu) * count;
  const std::uint64_t over_2_32 = high + (low >> 32);  // floor(M n / 2^32)
  return static_cast<int>(over_2_32 >> (shift - 32));
}

// The index by the decimal fraction: floor(d n), one less where the double lies below the
// decimal and d n is a whole number.
int decimal_index(const Fraction& f, int n) {
  const std::int64_t scaled = f.numerator * n;
  std::int64_t index = scaled / f.denominator;
  if (f.double_below_decimal && scaled % f.denominator == 0) index -= 1;
  return static_cast<int>(index);
}

std::vector<float> random_sample(int n, std::uint32_t seed) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<float> spread(-3.75f, 11.5f);
  std::vector<float> v(static_cast<std::size_t>(n));
  for (float& x : v) x = spread(engine);
  return v;
}

}  // namespace

TEST(percentile_index, equals_exact_integer_floor_for_every_n_up_to_nboot) {
  int double_product_wrong = 0;
  for (int n = 1; n <= NBOOT; ++n) {
    const float m = static_cast<float>(n);
    for (const Fraction& f : fractions) {
      const int index = percentile_index(f.value, m);
      const int exact = exact_floor_product(f.value, n);
      ASSERT_EQ(index, exact) << "fraction " << f.value << ", n " << n;
      ASSERT_EQ(index, decimal_index(f, n)) << "fraction " << f.value << ", n " << n;
      ASSERT_LT(index, n);
      if (static_cast<int>(f.value * static_cast<double>(n)) != exact) ++double_product_wrong;
    }
  }
  // The cases a rounded double product gets wrong: n a multiple of 40 for 0.975 (125 of
  // them) and of 20 for 0.95 (250), so the loop above did exercise the exact correction.
  EXPECT_EQ(double_product_wrong, 125 + 250);
}

TEST(percentile_summary, picks_the_tabulated_indices) {
  // n and the indices of 0.1587, 0.8413, 0.025, 0.975, 0.05 and 0.95.
  struct Case {
    int n;
    int index[6];
  };
  const Case cases[] = {
      {1, {0, 0, 0, 0, 0, 0}},
      {40, {6, 33, 1, 38, 2, 37}},
      {200, {31, 168, 5, 194, 10, 189}},
      {999, {158, 840, 24, 974, 49, 949}},
      {1000, {158, 841, 25, 974, 50, 949}},
      {5000, {793, 4206, 125, 4874, 250, 4749}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    std::vector<float> sample =
        random_sample(c.n, 20240611u + static_cast<std::uint32_t>(c.n));
    std::vector<float> sorted = sample;
    std::sort(sorted.begin(), sorted.end());
    IntervalSet bounds;
    const float sd = percentile_summary(c.n, sample.data(), bounds);
    const auto at = [&](int k) { return sorted[static_cast<std::size_t>(c.index[k])]; };
    const float expected_sd =
        static_cast<float>((static_cast<double>(at(1)) - static_cast<double>(at(0))) / 2.0);
    EXPECT_TRUE(same_float(sd, expected_sd));
    EXPECT_TRUE(same_float(bounds.lower95, at(2)));
    EXPECT_TRUE(same_float(bounds.upper95, at(3)));
    EXPECT_TRUE(same_float(bounds.lower90, at(4)));
    EXPECT_TRUE(same_float(bounds.upper90, at(5)));
    for (int k = 0; k < c.n; ++k) {
      const auto i = static_cast<std::size_t>(k);
      ASSERT_TRUE(same_float(sample[i], sorted[i])) << "element " << k;
    }
  }
}

TEST(percentile_summary, index_sample_shows_every_index) {
  // A shuffled sample 0, 1, ..., n-1 turns every bound into its index; n = 1000 is the
  // default replication count, whose 97.5% and 95% indices are 974 and 949 (not 975, 950).
  const int n = 1000;
  std::vector<float> sample(n);
  for (int k = 0; k < n; ++k) sample[static_cast<std::size_t>(k)] = static_cast<float>(k);
  std::shuffle(sample.begin(), sample.end(), std::mt19937(7u));
  IntervalSet bounds;
  const float sd = percentile_summary(n, sample.data(), bounds);
  EXPECT_TRUE(same_float(sd, 341.5f));  // (841 - 158) / 2
  EXPECT_TRUE(same_float(bounds.lower95, 25.0f));
  EXPECT_TRUE(same_float(bounds.upper95, 974.0f));
  EXPECT_TRUE(same_float(bounds.lower90, 50.0f));
  EXPECT_TRUE(same_float(bounds.upper90, 949.0f));
}

TEST(percentile_summary, equal_values_and_single_value_give_zero_sd) {
  const float one[] = {2.385f};
  const float equal[] = {-0.6180339f, -0.6180339f, -0.6180339f, -0.6180339f, -0.6180339f,
                         -0.6180339f, -0.6180339f};
  struct Case {
    int n;
    const float* values;
  };
  for (const Case& c : {Case{1, one}, Case{7, equal}}) {
    SCOPED_TRACE(c.n);
    std::vector<float> sample(c.values, c.values + c.n);
    IntervalSet bounds;
    EXPECT_TRUE(same_float(percentile_summary(c.n, sample.data(), bounds), 0.0f));
    EXPECT_TRUE(same_float(bounds.lower95, c.values[0]));
    EXPECT_TRUE(same_float(bounds.upper95, c.values[0]));
    EXPECT_TRUE(same_float(bounds.lower90, c.values[0]));
    EXPECT_TRUE(same_float(bounds.upper90, c.values[0]));
  }
}

TEST(percentile_summary, sd_difference_is_formed_in_double) {
  // n = 2: lo is element 0, hi element 1. Their float difference would overflow to
  // infinity; formed in double and halved it is exactly the largest element.
  float sample[] = {3.0e38f, -3.0e38f};
  IntervalSet bounds;
  EXPECT_TRUE(same_float(percentile_summary(2, sample, bounds), 3.0e38f));
  EXPECT_TRUE(same_float(bounds.lower95, -3.0e38f));
  EXPECT_TRUE(same_float(bounds.upper95, 3.0e38f));
}

TEST(percentile_summary, shuffling_leaves_the_summary_unchanged) {
  const int n = 357;
  std::vector<float> first = random_sample(n, 99u);
  std::vector<float> second = first;
  std::shuffle(second.begin(), second.end(), std::mt19937(3u));
  IntervalSet a;
  IntervalSet b;
  const float sd_a = percentile_summary(n, first.data(), a);
  const float sd_b = percentile_summary(n, second.data(), b);
  EXPECT_TRUE(same_float(sd_a, sd_b));
  EXPECT_TRUE(same_float(a.lower95, b.lower95));
  EXPECT_TRUE(same_float(a.upper95, b.upper95));
  EXPECT_TRUE(same_float(a.lower90, b.lower90));
  EXPECT_TRUE(same_float(a.upper90, b.upper90));
  EXPECT_LT(a.lower95, a.lower90);
  EXPECT_LT(a.lower90, a.upper90);
  EXPECT_LT(a.upper90, a.upper95);
}

TEST(shell_sort, agrees_with_std_sort) {
  for (int n : {2, 3, 4, 5, 12, 13, 14, 40, 41, 121, 122, 1000, 3280, 5000}) {
    SCOPED_TRACE(n);
    std::vector<float> v = random_sample(n, static_cast<std::uint32_t>(n));
    // Repeated values as well, so equal elements occur.
    for (std::size_t k = 0; k + 3 < v.size(); k += 7) v[k + 3] = v[k];
    std::vector<float> expected = v;
    std::sort(expected.begin(), expected.end());
    shell_sort(n, v.data());
    for (int k = 0; k < n; ++k) {
      const auto i = static_cast<std::size_t>(k);
      ASSERT_TRUE(same_float(v[i], expected[i])) << "element " << k;
    }
  }
}

TEST(shell_sort, zero_or_one_element_is_left_alone) {
  float values[] = {5.5f, -1.25f, 3.0f};
  shell_sort(0, values);
  EXPECT_TRUE(same_float(values[0], 5.5f));
  EXPECT_TRUE(same_float(values[1], -1.25f));
  shell_sort(1, values);
  EXPECT_TRUE(same_float(values[0], 5.5f));
  EXPECT_TRUE(same_float(values[1], -1.25f));
  EXPECT_TRUE(same_float(values[2], 3.0f));
}

TEST(shell_sort, signed_zeros_follow_the_gap_sequence) {
  // Traced by hand: n = 5 runs the passes with gaps 13, 4 and 1. The gap-4 pass swaps 1 and
  // +0 (elements 0 and 4); the gap-1 pass is a strict insertion sort, which never moves
  // +0 past -0. A stable sort, or a non-strict comparison, would give -0 before +0.
  float values[] = {1.0f, -0.0f, 2.0f, 3.0f, 0.0f};
  const float expected[] = {0.0f, -0.0f, 1.0f, 2.0f, 3.0f};
  shell_sort(5, values);
  for (int k = 0; k < 5; ++k) {
    EXPECT_TRUE(same_float(values[k], expected[k])) << "element " << k;
  }
}

namespace {

// Samples for the radix sort: random values of both signs with repeats, and the cases
// where its digits or key map could go wrong.
std::vector<float> radix_case(int which, int n) {
  std::vector<float> v = random_sample(n, static_cast<std::uint32_t>(1000 * which + n));
  switch (which) {
    case 0:  // as drawn, with repeats
      for (std::size_t k = 0; k + 3 < v.size(); k += 7) v[k + 3] = v[k];
      break;
    case 1:  // infinities, the extreme finite values and subnormals among them
      v[1] = std::numeric_limits<float>::infinity();
      v[5] = -std::numeric_limits<float>::infinity();
      v[9] = std::numeric_limits<float>::max();
      v[13] = -std::numeric_limits<float>::max();
      v[17] = std::numeric_limits<float>::denorm_min();
      v[21] = -std::numeric_limits<float>::denorm_min();
      v[25] = 1e-40f;
      break;
    case 2:  // one sign and exponent throughout: the top digit is shared, its pass skipped
      for (float& x : v) x = 4.0f + std::fabs(x) / 16.0f;
      break;
    case 3:  // every value the same: every pass skipped
      for (float& x : v) x = -2.385f;
      break;
    case 4:  // already in order
      std::sort(v.begin(), v.end());
      break;
    default:  // in reverse order
      std::sort(v.begin(), v.end(), [](float a, float b) { return a > b; });
      break;
  }
  return v;
}

}  // namespace

TEST(sort_if_order_unique, gives_shell_sort_and_std_sort_bit_for_bit) {
  for (int which = 0; which < 6; ++which) {
    for (int n : {256, 257, 1000, 4096, 5000}) {
      SCOPED_TRACE(::testing::Message() << "case " << which << ", n " << n);
      std::vector<float> v = radix_case(which, n);
      std::vector<float> by_std = v, by_shell = v;
      std::sort(by_std.begin(), by_std.end());
      shell_sort(n, by_shell.data());
      ASSERT_TRUE(sort_if_order_unique(n, v.data()));
      for (std::size_t k = 0; k < v.size(); ++k) {
        ASSERT_TRUE(same_float(v[k], by_std[k])) << "element " << k;
        ASSERT_TRUE(same_float(v[k], by_shell[k])) << "element " << k;
      }
    }
  }
}

TEST(sort_if_order_unique, leaves_zeros_nans_and_small_samples_to_the_caller) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* note;
    int n;
    int at;       // the element replaced, or -1
    float value;
  };
  const Case cases[] = {
      {"below 256 values", 255, -1, 0.0f}, {"a +0", 300, 17, 0.0f},
      {"a -0", 300, 299, -0.0f},           {"a NaN", 5000, 0, nan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    std::vector<float> v = random_sample(c.n, 77);
    if (c.at >= 0) v[static_cast<std::size_t>(c.at)] = c.value;
    const std::vector<float> before = v;
    EXPECT_FALSE(sort_if_order_unique(c.n, v.data()));
    for (std::size_t k = 0; k < v.size(); ++k) {
      ASSERT_TRUE(same_float(v[k], before[k])) << "element " << k;
    }
  }
}

TEST(percentile_summary, sorts_as_shell_sort_with_signed_zeros_or_without) {
  // With both zeros the placement is the gap sequence's (shell_sort's, which std::sort
  // need not share); without them the radix sort's, the same bits.
  for (bool zeros : {true, false}) {
    SCOPED_TRACE(zeros ? "signed zeros" : "no zeros");
    std::vector<float> v = random_sample(2000, 5);
    if (zeros) {
      for (std::size_t k = 0; k < v.size(); k += 9) v[k] = (k / 9) % 2 == 0 ? 0.0f : -0.0f;
    }
    std::vector<float> expected = v;
    shell_sort(static_cast<int>(expected.size()), expected.data());
    IntervalSet bounds;
    percentile_summary(static_cast<int>(v.size()), v.data(), bounds);
    for (std::size_t k = 0; k < v.size(); ++k) {
      ASSERT_TRUE(same_float(v[k], expected[k])) << "element " << k;
    }
  }
}
