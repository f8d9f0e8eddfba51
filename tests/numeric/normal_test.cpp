// normal_test.cpp -- tests of square, normal_pdf, normal_cdf, complementary_erf and
// normal_quantile.
//
// Two kinds of expected value:
// - bit-exact results of the single-precision algorithm, from an independent Python
//   re-computation (tests/support/normal_reference.py: published coefficients rounded to
//   float with struct, every partial result rounded where the algorithm rounds it);
//   these catch a moved rounding point or a mistyped literal;
// - the true functions, from the C library's double erfc and exp, from a bisection on
//   erfc for the quantile, and from published quantiles, at single-precision tolerances;
//   these catch a wrong coefficient or a wrong formula.
#include "numeric/normal.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "support/float_bits.h"

using namespace quilmera;

namespace {

constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float not_a_number = std::numeric_limits<float>::quiet_NaN();

// Tolerance tiers against the true functions: the largest errors measured over every
// float in the range (quantile: 200,001 log-spaced p and 1 - p), rounded up.
constexpr double erfc_small_rel_tol = 2.6e-7;  // complementary_erf, a < 0.46875
constexpr double erfc_mid_rel_tol = 4.7e-7;    // complementary_erf, 0.46875 <= a <= 4
constexpr double cdf_abs_tol = 1.3e-7;         // normal_cdf on [-5, 5]
constexpr double cdf_lower_rel_tol = 1.3e-6;   // normal_cdf on [-5, 0)
constexpr double pdf_rel_tol = 1.15e-7;        // normal_pdf, mostly the factor 1/2.506628
constexpr double quantile_abs_tol = 5.5e-7;    // normal_quantile on [1.19e-7, 1 - 1.19e-7]

constexpr float quantile_floor = 1.19e-7f;

double true_cdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

double true_pdf(double x) {
  const double two_pi = 6.283185307179586476925286766559;
  return std::exp(-0.5 * x * x) / std::sqrt(two_pi);
}

// The exact quantile: bisection on true_cdf to the resolution of double.
double true_quantile(double p) {
  double lo = -40.0;
  double hi = 40.0;
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    (true_cdf(mid) < p ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

float next_up(float v) { return std::nextafter(v, infinity); }
float next_down(float v) { return std::nextafter(v, -infinity); }

struct FloatCase {
  float in;
  float out;
};
struct DoubleCase {
  float in;
  double out;
};

// Bit-exact tables, printed by `python3 tests/support/normal_reference.py`: inputs chosen
// on both sides of each branch point and clamp, and at unround values.
constexpr FloatCase erfc_bits[] = {
    {0x0p+0f, 0x1p+0f},
    {0x1.4484cp-100f, 0x1p+0f},
    {0x1.99999ap-4f, 0x1.c66b42p-1f},
    {0x1.e0418ap-3f, 0x1.7af714p-1f},
    {0x1.41a36ep-2f, 0x1.505482p-1f},
    {0x1.dffffep-2f, 0x1.03c82cp-1f},
    {0x1.ep-2f, 0x1.03c82ap-1f},
    {0x1p-1f, 0x1.eb021p-2f},
    {0x1.6a0902p-1f, 0x1.44ee44p-2f},
    {0x1p+0f, 0x1.422616p-3f},
    {0x1.628f5cp+0f, 0x1.9ad352p-5f},
    {0x1p+1f, 0x1.328f5ep-8f},
    {0x1.4f03bp+1f, 0x1.c19e94p-13f},
    {0x1.8p+1f, 0x1.729df8p-16f},
    {0x1.c48c6p+1f, 0x1.33ca32p-21f},
    {0x1.fffffep+1f, 0x1.08ddf4p-26f},
    {0x1p+2f, 0x1.08dddp-26f},
};

constexpr DoubleCase cdf_bits[] = {
    {0x0p+0f, 0x1p-1},
    {0x1.333334p-2f, 0x1.3c5ee3p-1},
    {-0x1.333334p-2f, 0x1.87423ap-2},
    {0x1.5367ap-1f, 0x1.7e1b63p-1},  // a just below 0.46875: range 1
    {-0x1.5367ap-1f, 0x1.03c93ap-2},
    {0x1.5374bcp-1f, 0x1.7e1f95p-1},  // a just above 0.46875: range 2
    {-0x1.5374bcp-1f, 0x1.03c0d6p-2},
    {0x1p+0f, 0x1.aec4bd8p-1},
    {-0x1p+0f, 0x1.44ed0ap-3},
    {0x1.f5c29p+0f, 0x1.f33379fp-1},
    {-0x1.f5c29p+0f, 0x1.9990c2p-6},
    {0x1.3147aep+1f, 0x1.fba0b3ep-1},
    {-0x1.3147aep+1f, 0x1.17d308p-7},
    {0x1.d9999ap+1f, 0x1.fff1ded76p-1},
    {-0x1.d9999ap+1f, 0x1.c42514p-14},
    {0x1.3f5c28p+2f, 0x1.fffff5deb9bp-1},
    {-0x1.3f5c28p+2f, 0x1.4428cap-22},
    {0x1.4p+2f, 0x1.fffff661ae7p-1},
    {-0x1.4p+2f, 0x1.33ca32p-22},
};

constexpr DoubleCase pdf_bits[] = {
    {0x0p+0f, 0x1.9884562c2d1bcp-2},
    {0x1p-1f, 0x1.6883d2b8b612fp-2},
    {0x1.3c0832p+0f, 0x1.7d56748748817p-3},
    {0x1.3147aep+1f, 0x1.7c51975b99982p-6},
    {0x1.f33334p+1f, 0x1.a09c50ed1b002p-13},
    {0x1.3ffffep+2f, 0x1.8f16d785b15a1p-20},
    {0x1.4p+2f, 0x1.8f16992a24be4p-20},
};

constexpr FloatCase quantile_bits[] = {
    {0x1.ff19e2p-24f, -0x1.4aae9ap+2f},  // the floor 1.19e-7f
    {0x1.ad7f2ap-23f, -0x1.4469cep+2f},
    {0x1.4f8b58p-17f, -0x1.10f3f8p+2f},
    {0x1.a36e2ep-14f, -0x1.dc08bcp+1f},
    {0x1.0624dep-10f, -0x1.8b8cbcp+1f},
    {0x1.99999ap-6f, -0x1.f5c032p+0f},
    {0x1.99999ap-4f, -0x1.4813c4p+0f},
    {0x1.e0418ap-3f, -0x1.72be2ap-1f},
    {0x1.fffffap-2f, -0x1.96a8fep-23f},
    {0x1p-1f, 0x0p+0f},
    {0x1.000004p-1f, 0x1.88370ap-22f},
    {0x1.8p-1f, 0x1.5956bcp-1f},
    {0x1.ccccccp-1f, 0x1.4813cp+0f},  // 0.9f: 1 - 0.9f is not 0.1f, hence not -z(0.1f)
    {0x1.f33334p-1f, 0x1.f5c03cp+0f},
    {0x1.ff7ceep-1f, 0x1.8b8cdcp+1f},
    {0x1.fffffcp-1f, 0x1.4aa938p+2f},
    {0x1p+0f, 0x1.4aae9ap+2f},
};

// Digests of 200,000-point sweeps (400,000 for complementary_erf and normal_quantile), also
// printed by normal_reference.py: FNV-1a (64 bits) over the little-endian bytes of every
// result, in input order. The inputs are double expressions rounded once to float, the
// same in both programs.
constexpr int digest_count = 200000;
constexpr std::uint64_t erfc_digest = 0x86624c908b4e2a45;
constexpr std::uint64_t cdf_digest = 0x3a1b13e8ed8c4bdb;
constexpr std::uint64_t pdf_digest = 0xfcee6d0b8566a20a;
constexpr std::uint64_t quantile_digest = 0xef95a1515c5cc1a4;

class Digest {
 public:
  void add(float v) { add_bytes(float_bits(v), 4); }
  void add(double v) { add_bytes(double_bits(v), 8); }
  std::uint64_t value() const { return hash_; }

 private:
  void add_bytes(std::uint64_t bits, int count) {
    for (int i = 0; i < count; ++i) {
      hash_ = (hash_ ^ ((bits >> (8 * i)) & 0xff)) * 0x100000001b3;
    }
  }
  std::uint64_t hash_ = 0xcbf29ce484222325;
};

::testing::AssertionResult same_digest(std::uint64_t actual, std::uint64_t expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << std::hex << "digest 0x" << actual << ", expected 0x" << expected;
}

}  // namespace

TEST(square, is_formed_in_double_without_rounding) {
  // (1 + 2^-23)^2 = 1 + 2^-22 + 2^-46 needs 47 bits; a float product would lose 2^-46.
  EXPECT_TRUE(same_double(square(1.0f + 0x1p-23f), 1.0 + 0x1p-22 + 0x1p-46));
  EXPECT_TRUE(same_double(square(-3.0f), 9.0));
  // The largest float squared overflows float but not double.
  const double big = 0x1.fffffep+127;
  EXPECT_TRUE(same_double(square(0x1.fffffep+127f), big * big));
}

TEST(complementary_erf, matches_the_python_recomputation_bit_for_bit) {
  for (const FloatCase& c : erfc_bits) {
    SCOPED_TRACE(hex_float(c.in));
    EXPECT_TRUE(same_float(complementary_erf(c.in), c.out));
  }
  Digest digest;
  for (int k = 0; k < digest_count; ++k) {
    digest.add(complementary_erf(static_cast<float>(4.0 * k / digest_count)));
  }
  for (int k = 0; k < digest_count; ++k) {
    digest.add(complementary_erf(static_cast<float>(0.46875 * k / digest_count)));
  }
  EXPECT_TRUE(same_digest(digest.value(), erfc_digest));
}

TEST(complementary_erf, agrees_with_c_library_erfc) {
  constexpr int steps = 100000;
  for (int k = 0; k <= steps; ++k) {
    const float a = static_cast<float>(4.0 * k / steps);
    const double expected = std::erfc(static_cast<double>(a));
    const double tol = a < 0.46875f ? erfc_small_rel_tol : erfc_mid_rel_tol;
    ASSERT_NEAR(complementary_erf(a), expected, tol * expected) << "a = " << hex_float(a);
  }
  // Small arguments, where erfc(a) = 1 - 2a/sqrt(pi) + ...
  for (float a = 0x1p-40f; a < 0.01f; a *= 1.37f) {
    const double expected = std::erfc(static_cast<double>(a));
    ASSERT_NEAR(complementary_erf(a), expected, erfc_small_rel_tol * expected)
        << "a = " << hex_float(a);
  }
}

TEST(complementary_erf, ranges_meet_at_0_46875) {
  // Range 1 and range 2 of the Python re-computation differ at 0.46875 itself
  // (0x1.03c82cp-1f and 0x1.03c82ap-1f), so the result shows which range was taken.
  EXPECT_TRUE(same_float(complementary_erf(0.46875f), 0x1.03c82ap-1f));  // range 2
  EXPECT_TRUE(same_float(complementary_erf(next_down(0.46875f)), 0x1.03c82cp-1f));  // range 1
  // Across the boundary the result falls by one unit in the last place, as erfc does.
  const float below = complementary_erf(next_down(0.46875f));
  const float at = complementary_erf(0.46875f);
  EXPECT_TRUE(same_float(next_down(below), at));
}

TEST(complementary_erf, outside_its_range_of_use) {
  // erfc(0) is exactly 1, which makes normal_cdf(0) exactly 0.5.
  EXPECT_TRUE(same_float(complementary_erf(0.0f), 1.0f));
  // Works on |a|: a negative argument gives erfc(|a|).
  for (float a : {0.0f, 0.2345f, 0.46875f, 1.385f, 3.5f}) {
    SCOPED_TRACE(a);
    EXPECT_TRUE(same_float(complementary_erf(-a), complementary_erf(a)));
  }
  // Above 4 the value at 4, about erfc(4) = 1.5417e-8.
  const float at_four = complementary_erf(4.0f);
  EXPECT_NEAR(at_four, std::erfc(4.0), erfc_mid_rel_tol * std::erfc(4.0));
  for (float a : {next_up(4.0f), 4.5f, 27.0f, 1e30f, infinity}) {
    SCOPED_TRACE(a);
    EXPECT_TRUE(same_float(complementary_erf(a), at_four));
  }
  EXPECT_TRUE(std::isnan(complementary_erf(not_a_number)));
}

TEST(normal_cdf, matches_the_python_recomputation_bit_for_bit) {
  for (const DoubleCase& c : cdf_bits) {
    SCOPED_TRACE(hex_float(c.in));
    EXPECT_TRUE(same_double(normal_cdf(c.in), c.out));
  }
  Digest digest;
  for (int k = 0; k < digest_count; ++k) {
    digest.add(normal_cdf(static_cast<float>(-6.0 + 12.0 * k / digest_count)));
  }
  EXPECT_TRUE(same_digest(digest.value(), cdf_digest));
}

TEST(normal_cdf, agrees_with_c_library_erfc) {
  constexpr int steps = 100000;
  for (int k = -steps; k <= steps; ++k) {
    const float x = static_cast<float>(5.0 * k / steps);
    const double expected = true_cdf(x);
    const double actual = normal_cdf(x);
    ASSERT_NEAR(actual, expected, cdf_abs_tol) << "x = " << hex_float(x);
    if (x < 0.0f) {
      ASSERT_NEAR(actual, expected, cdf_lower_rel_tol * expected) << "x = " << hex_float(x);
    }
  }
}

TEST(normal_cdf, is_exactly_one_half_at_zero) {
  EXPECT_TRUE(same_double(normal_cdf(0.0f), 0.5));
  EXPECT_TRUE(same_double(normal_cdf(-0.0f), 0.5));
}

TEST(normal_cdf, clamps_beyond_five) {
  const double upper = normal_cdf(5.0f);
  const double lower = normal_cdf(-5.0f);
  // Phi(5) = 0.99999971334842808, Phi(-5) = 2.8665157187919391e-07.
  EXPECT_NEAR(upper, 0.99999971334842808, cdf_abs_tol);
  EXPECT_NEAR(lower, 2.8665157187919391e-07, cdf_lower_rel_tol * 2.8665157187919391e-07);
  for (float x : {next_up(5.0f), 5.25f, 38.0f, 1e30f, infinity}) {
    SCOPED_TRACE(x);
    EXPECT_TRUE(same_double(normal_cdf(x), upper));
    EXPECT_TRUE(same_double(normal_cdf(-x), lower));
  }
  EXPECT_TRUE(std::isnan(normal_cdf(not_a_number)));
}

TEST(normal_pdf, matches_the_python_recomputation_bit_for_bit) {
  for (const DoubleCase& c : pdf_bits) {
    SCOPED_TRACE(hex_float(c.in));
    EXPECT_TRUE(same_double(normal_pdf(c.in), c.out));
    EXPECT_TRUE(same_double(normal_pdf(-c.in), c.out));
  }
  Digest digest;
  for (int k = 0; k < digest_count; ++k) {
    digest.add(normal_pdf(static_cast<float>(-6.0 + 12.0 * k / digest_count)));
  }
  EXPECT_TRUE(same_digest(digest.value(), pdf_digest));
}

TEST(normal_pdf, agrees_with_the_density) {
  constexpr int steps = 100000;
  for (int k = -steps; k <= steps; ++k) {
    const float x = static_cast<float>(5.0 * k / steps);
    const double expected = true_pdf(x);
    ASSERT_NEAR(normal_pdf(x), expected, pdf_rel_tol * expected) << "x = " << hex_float(x);
  }
  // The factor is 1/2.506628 = 0.3989423241103187, not 1/sqrt(2 pi) = 0.3989422804014327.
  EXPECT_NEAR(normal_pdf(0.0f), 0.3989423241103187, 1e-16);
  EXPECT_GT(normal_pdf(0.0f) - 0.3989422804014327, 4e-8);
}

TEST(normal_pdf, is_symmetric_and_clamped_at_five) {
  for (float x = 0.0f; x < 6.0f; x += 0.0137f) {
    ASSERT_TRUE(same_double(normal_pdf(-x), normal_pdf(x))) << "x = " << hex_float(x);
  }
  // The density at 5 is exp(-12.5)/2.506628, and every |x| >= 5 gives it.
  const double at_five = normal_pdf(5.0f);
  EXPECT_NEAR(at_five, std::exp(-12.5) / 2.506628, 1e-22);
  for (float x : {next_up(5.0f), 5.5f, 40.0f, 1e20f, infinity}) {
    SCOPED_TRACE(x);
    EXPECT_TRUE(same_double(normal_pdf(x), at_five));
    EXPECT_TRUE(same_double(normal_pdf(-x), at_five));
  }
  EXPECT_TRUE(std::isnan(normal_pdf(not_a_number)));
}

TEST(normal_quantile, matches_the_python_recomputation_bit_for_bit) {
  for (const FloatCase& c : quantile_bits) {
    SCOPED_TRACE(hex_float(c.in));
    EXPECT_TRUE(same_float(normal_quantile(c.in), c.out));
  }
  Digest digest;
  for (int k = 0; k < digest_count; ++k) {
    digest.add(normal_quantile(static_cast<float>((k + 0.5) / digest_count)));
  }
  for (int k = 0; k < digest_count; ++k) {
    digest.add(normal_quantile(static_cast<float>((k + 0.5) / digest_count * 1e-3)));
  }
  EXPECT_TRUE(same_digest(digest.value(), quantile_digest));
}

TEST(normal_quantile, agrees_with_exact_quantile) {
  // Log-spaced p from the floor to 0.5, and 1 - p.
  constexpr int steps = 2000;
  const double log_floor = std::log(static_cast<double>(quantile_floor));
  for (int k = 0; k <= steps; ++k) {
    const double log_p = log_floor + (std::log(0.5) - log_floor) * k / steps;
    const float p = static_cast<float>(std::exp(log_p));
    for (float q : {p, 1.0f - p}) {
      if (q < quantile_floor || q > 1.0f - quantile_floor) continue;
      ASSERT_NEAR(normal_quantile(q), true_quantile(q), quantile_abs_tol)
          << "p = " << hex_float(q);
    }
  }
}

TEST(normal_quantile, agrees_with_published_quantiles) {
  // Quantiles of the standard normal distribution to 16 digits (as tabulated, and as
  // R's qnorm prints them). The float p differs from the decimal p; the bound allows
  // for that shift, |float(p) - p| / phi(z).
  struct Case {
    double p;
    double z;
  };
  const Case cases[] = {
      {1e-6, -4.753424308822899}, {0.001, -3.090232306167813},
      {0.01, -2.3263478740408408}, {0.025, -1.959963984540054},
      {0.05, -1.6448536269514722}, {0.1, -1.2815515655446004},
      {0.25, -0.6744897501960817}, {0.5, 0.0},
      {0.75, 0.6744897501960817},  {0.9, 1.2815515655446004},
      {0.95, 1.6448536269514722},  {0.975, 1.959963984540054},
      {0.99, 2.3263478740408408},  {0.999, 3.090232306167813},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p);
    const float p = static_cast<float>(c.p);
    const double shift = std::fabs(static_cast<double>(p) - c.p) / true_pdf(c.z);
    EXPECT_NEAR(normal_quantile(p), c.z, quantile_abs_tol + shift);
  }
}

TEST(normal_quantile, floors_both_tails_at_1_19e_7) {
  const float at_floor = normal_quantile(quantile_floor);
  // The quantile of 1.19e-7f is about -5.1669.
  EXPECT_NEAR(at_floor, true_quantile(quantile_floor), quantile_abs_tol);
  for (float p : {next_down(quantile_floor), 1e-9f, 1e-30f, 0.0f, -0.0f, -0.5f, -infinity}) {
    SCOPED_TRACE(p);
    EXPECT_TRUE(same_float(normal_quantile(p), at_floor));
  }
  // The floor is not higher than 1.19e-7f: a p just above it gives a larger quantile.
  // (The next float up is too close: its quantile rounds to the same float.)
  EXPECT_GT(normal_quantile(1.1901e-7f), at_floor);
  // At 1 and beyond, exactly the negation of the value at the floor.
  for (float p : {1.0f, 1.5f, infinity}) {
    SCOPED_TRACE(p);
    EXPECT_TRUE(same_float(normal_quantile(p), -at_floor));
  }
  EXPECT_TRUE(std::isnan(normal_quantile(not_a_number)));
}

TEST(normal_quantile, is_zero_at_one_half_and_signed_elsewhere) {
  EXPECT_TRUE(same_float(normal_quantile(0.5f), 0.0f));  // +0, not -0
  EXPECT_LT(normal_quantile(next_down(0.5f)), 0.0f);
  EXPECT_GT(normal_quantile(next_up(0.5f)), 0.0f);
  for (float p = 0.0013f; p < 0.5f; p += 0.0071f) {
    SCOPED_TRACE(p);
    EXPECT_LT(normal_quantile(p), 0.0f);
    EXPECT_GT(normal_quantile(1.0f - p), 0.0f);
  }
}

TEST(normal_quantile, inverts_normal_cdf) {
  // z -> Phi(z) stored as float -> quantile gives z back, to the quantile's tolerance plus
  // the error of the stored probability (cdf tolerance and float rounding) over phi(z).
  for (float z = -3.0f; z <= 3.0f; z += 0.0173f) {
    SCOPED_TRACE(z);
    const float p = static_cast<float>(normal_cdf(z));
    const double tol = quantile_abs_tol + (cdf_abs_tol + 6e-8) / true_pdf(z);
    EXPECT_NEAR(normal_quantile(p), z, tol);
  }
}
