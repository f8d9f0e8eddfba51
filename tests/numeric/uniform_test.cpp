// Tests of the 48-bit uniform generator. Every test seeds explicitly and names its seed.
//
// Independent sources: the C library's POSIX srand48/drand48 (the same recurrence,
// seeding and output, implemented by the system's libc), the closed form
// X_n = a^n X_0 + c (a^n - 1) / (a - 1) mod 2^48 evaluated exactly with bc, and the
// inverse of a modulo 2^48 computed in the test by Newton's iteration.
#include "numeric/uniform.h"
#include "support/default_generators.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "support/float_bits.h"
#include "support/goodness_of_fit.h"

using namespace quilmera;

namespace {

// The state before any test seeds: read during static initialisation of this program,
// before main, when the generator still holds its constant-initialised value.
const UniformState state_at_start = current_uniform_state();

constexpr std::uint64_t modulus_mask = (std::uint64_t{1} << 48) - 1;
constexpr std::uint64_t multiplier = 0x5DEECE66DULL;
constexpr std::uint64_t addend = 0xB;

std::uint64_t as_integer(const UniformState& s) {
  return std::uint64_t{s.w0} | (std::uint64_t{s.w1} << 16) | (std::uint64_t{s.w2} << 32);
}

UniformState as_state(std::uint64_t x) {
  return UniformState{static_cast<std::uint16_t>(x & 0xFFFF),
                      static_cast<std::uint16_t>((x >> 16) & 0xFFFF),
                      static_cast<std::uint16_t>((x >> 32) & 0xFFFF)};
}

::testing::AssertionResult same_state(const UniformState& actual, std::uint16_t w0,
                                      std::uint16_t w1, std::uint16_t w2) {
  if (actual.w0 == w0 && actual.w1 == w1 && actual.w2 == w2)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << std::hex << "state (0x" << actual.w0 << ", 0x" << actual.w1 << ", 0x"
         << actual.w2 << "), expected (0x" << w0 << ", 0x" << w1 << ", 0x" << w2 << ")";
}

// The inverse of the odd multiplier modulo 2^48: Newton's iteration y <- y (2 - a y)
// doubles the number of correct low bits; y = a is right to 3 bits (a a = 1 mod 8).
std::uint64_t multiplier_inverse() {
  std::uint64_t y = multiplier;
  for (int i = 0; i < 5; ++i) y *= 2 - multiplier * y;  // modulo 2^64, hence modulo 2^48
  return y & modulus_mask;
}

// The state whose successor is target.
std::uint64_t predecessor(std::uint64_t target) {
  return ((target - addend) * multiplier_inverse()) & modulus_mask;
}

}  // namespace

TEST(current_uniform_state, holds_static_initial_value_until_first_seeding) {
  EXPECT_TRUE(same_state(state_at_start, 0x330E, 0xABCD, 0x1234));
}

TEST(seed_uniform, sets_documented_states_and_first_steps) {
  // Seed 19961996 = 0x0130988C; the three following states as documented for the run.
  seed_uniform(19961996);
  EXPECT_TRUE(same_state(current_uniform_state(), 0x330E, 0x988C, 0x0130));
  const double first = next_uniform();
  EXPECT_TRUE(same_state(current_uniform_state(), 0x5101, 0x1E78, 0x5F8A));
  EXPECT_NEAR(first, 0.37320128, 5e-9);
  EXPECT_TRUE(same_double(first, (0x5F8A1E785101ULL) * 0x1p-48));
  next_uniform();
  EXPECT_TRUE(same_state(current_uniform_state(), 0x6378, 0x9CED, 0xC75D));
  next_uniform();
  EXPECT_TRUE(same_state(current_uniform_state(), 0x2A23, 0xDB11, 0x764A));

  struct Case {
    std::int32_t seed;
    std::uint16_t w1, w2;
  };
  const Case cases[] = {
      {0, 0x0000, 0x0000},
      {-1, 0xFFFF, 0xFFFF},  // two's complement bits of a negative seed
      {1, 0x0001, 0x0000},
      {-2147483647 - 1, 0x0000, 0x8000},
      {2147483647, 0xFFFF, 0x7FFF},
      {-19961996, 0x6774, 0xFECF},  // 2^32 - 19961996 = 0xFECF6774
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    next_uniform();  // whatever was drawn before, seeding sets the state
    seed_uniform(c.seed);
    EXPECT_TRUE(same_state(current_uniform_state(), 0x330E, c.w1, c.w2));
  }
}

TEST(next_uniform, equals_c_library_drand48_over_long_streams) {
  // The POSIX drand48 family has the same multiplier, addend, seeding and output; the
  // system's C library is an implementation independent of this one.
  const std::int32_t seeds[] = {19961996, 0, -1, 1, 123456789, -2147483647 - 1,
                                2147483647};
  for (std::int32_t seed : seeds) {
    SCOPED_TRACE(seed);
    seed_uniform(seed);
    srand48(seed);
    int mismatches = 0;
    for (int i = 0; i < 1000000 && mismatches < 5; ++i) {
      const double expected = drand48();
      const double actual = next_uniform();
      if (double_bits(actual) != double_bits(expected)) {
        ++mismatches;
        ADD_FAILURE() << "draw " << i << ": " << hex_float(actual) << " vs drand48 "
                      << hex_float(expected);
      }
    }
  }
}

TEST(step_uniform_state, reaches_closed_form_after_ten_thousand_steps) {
  // X_10000 = a^10000 X_0 + c (a^10000 - 1) / (a - 1) mod 2^48, evaluated exactly by bc:
  //   a=25214903917; c=11; m=2^48; x=19961996*65536+13070; an=a^10000;
  //   (an*x + c*(an-1)/(a-1)) % m
  // gives 170535682184990; with x=(2^32-1)*65536+13070 (seed -1), 228746954348318.
  struct Case {
    std::int32_t seed;
    std::uint64_t state_after_10000;
  };
  const Case cases[] = {{19961996, 170535682184990ULL}, {-1, 228746954348318ULL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    seed_uniform(c.seed);
    UniformState local = current_uniform_state();
    double last = 0.0;
    for (int i = 0; i < 10000; ++i) last = next_uniform();
    for (int i = 0; i < 10000; ++i) step_uniform_state(local);
    EXPECT_EQ(as_integer(current_uniform_state()), c.state_after_10000);
    EXPECT_EQ(as_integer(local), c.state_after_10000);
    EXPECT_TRUE(same_double(last, static_cast<double>(c.state_after_10000) * 0x1p-48));
  }
}

TEST(uniform_from_state, returns_exact_fraction_and_stays_below_one) {
  // The output is X / 2^48 exactly, so 0 only for the state 0 and at most 1 - 2^-48.
  ASSERT_EQ((multiplier * multiplier_inverse()) & modulus_mask, 1u);
  struct Case {
    std::uint64_t successor;
    double expected;
  };
  const Case cases[] = {
      {0, 0.0},
      {1, 0x1p-48},
      {modulus_mask, 1.0 - 0x1p-48},
      {0x800000000000ULL, 0.5},
      {0x123456789ABCULL, static_cast<double>(0x123456789ABCULL) / 281474976710656.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.successor);
    UniformState state = as_state(predecessor(c.successor));
    const double u = uniform_from_state(state);
    EXPECT_EQ(as_integer(state), c.successor);
    EXPECT_TRUE(same_double(u, c.expected));
    EXPECT_LT(u, 1.0);
  }
}

TEST(seed_uniform, reseeding_restarts_the_same_sequence) {
  seed_uniform(19961996);
  std::vector<double> first(1000);
  for (double& u : first) u = next_uniform();
  for (int i = 0; i < 777; ++i) next_uniform();
  seed_uniform(4242);
  next_uniform();
  seed_uniform(19961996);
  for (std::size_t i = 0; i < first.size(); ++i) {
    ASSERT_TRUE(same_double(next_uniform(), first[i])) << "draw " << i;
  }
}

namespace {

// Chi-squared statistic of values in [0, 1) over equal bins, against uniformity.
goodness_of_fit::ChiSquaredResult bin_test(const std::vector<double>& values, int bins) {
  std::vector<std::int64_t> observed(static_cast<std::size_t>(bins), 0);
  for (double u : values) {
    const int b = static_cast<int>(u * bins);
    if (b >= 0 && b < bins) ++observed[static_cast<std::size_t>(b)];
  }
  const std::vector<double> probability(static_cast<std::size_t>(bins), 1.0 / bins);
  return goodness_of_fit::chi_squared_test(observed, probability, 0.0);
}

// Significance on each side: far from reached by chance with these fixed seeds, so the
// tests cannot flake, yet the controls below fall far beyond it.
constexpr double tail_level = 1e-6;

}  // namespace

TEST(next_uniform, bins_are_uniform_neither_too_far_nor_too_close) {
  constexpr int draws = 1000000;
  constexpr int bins = 1000;
  const std::int32_t seeds[] = {19961996, 0, 987654321};
  for (std::int32_t seed : seeds) {
    SCOPED_TRACE(seed);
    seed_uniform(seed);
    std::vector<double> values(draws);
    for (double& u : values) u = next_uniform();
    const auto fit = bin_test(values, bins);
    EXPECT_EQ(fit.df, bins - 1);
    EXPECT_GT(fit.upper_tail, tail_level) << "chi-squared " << fit.statistic;
    EXPECT_GT(fit.lower_tail, tail_level) << "chi-squared " << fit.statistic;

    // Negative control, too far: the same deviates squeezed by 0.5% leave the top bins
    // short and must be rejected.
    std::vector<double> squeezed(values);
    for (double& u : squeezed) u *= 0.995;
    const auto far = bin_test(squeezed, bins);
    EXPECT_LT(far.upper_tail, tail_level) << "chi-squared " << far.statistic;
  }
  // Negative control, too close: a stratified sequence fills every bin exactly.
  std::vector<double> stratified(draws);
  for (int i = 0; i < draws; ++i) stratified[static_cast<std::size_t>(i)] = (i + 0.5) / draws;
  const auto close = bin_test(stratified, bins);
  EXPECT_LT(close.lower_tail, tail_level) << "chi-squared " << close.statistic;
}

TEST(UniformGenerator, discard_jumps_as_far_as_that_many_draws) {
  for (std::uint64_t steps : {0ULL, 1ULL, 2ULL, 3ULL, 1000ULL, 65537ULL, 1234567ULL}) {
    SCOPED_TRACE(steps);
    UniformGenerator stepped(19961996);
    for (std::uint64_t k = 0; k < steps; ++k) stepped.next();
    UniformGenerator jumped(19961996);
    jumped.discard(steps);
    EXPECT_TRUE(same_state(jumped.state(), stepped.state().w0, stepped.state().w1,
                           stepped.state().w2));
    EXPECT_EQ(jumped.drawn(), steps);
    EXPECT_EQ(jumped.next(), stepped.next());
  }
  // The generator has the full period 2^48 (c odd, a - 1 a multiple of 4: Hull and
  // Dobell, 1962): a jump of 2^48 comes back to the start, one of 2^48 - 1 lands one step
  // before it.
  UniformGenerator start(-1);
  UniformGenerator full = start;
  full.discard(std::uint64_t{1} << 48);
  EXPECT_TRUE(same_state(full.state(), start.state().w0, start.state().w1, start.state().w2));
  UniformGenerator almost = start;
  almost.discard((std::uint64_t{1} << 48) - 1);
  almost.next();
  EXPECT_TRUE(same_state(almost.state(), start.state().w0, start.state().w1, start.state().w2));
}

TEST(UniformGenerator, seed_state_sets_any_48_bit_state_as_seed48_does) {
  // POSIX seed48 sets the whole 48-bit state (least significant 16 bits first) and keeps
  // the standard multiplier and addend; drand48 then draws from it. Each state is tried
  // after the generator was left elsewhere, so seed_state resets everything it must.
  const std::uint64_t states[] = {0x000000000000ull, 0xFFFFFFFFFFFFull, 0x123456789ABCull,
                                  0xA5A5F00D1234ull, 0x10000000330Eull};
  for (std::uint64_t state : states) {
    SCOPED_TRACE(state);
    unsigned short words[3] = {static_cast<unsigned short>(state & 0xFFFF),
                               static_cast<unsigned short>((state >> 16) & 0xFFFF),
                               static_cast<unsigned short>((state >> 32) & 0xFFFF)};
    seed48(words);
    UniformGenerator generator(-7);
    generator.discard(1234);
    // The bits above 48 are not part of the state.
    generator.seed_state(state | 0xABCD000000000000ull);
    EXPECT_EQ(generator.drawn(), 0u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(generator.next(), drand48()) << "draw " << i;
  }
}
