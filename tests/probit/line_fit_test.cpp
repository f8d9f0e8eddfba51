// line_fit_test.cpp -- tests of fit_weighted_line.
//
// Sources of the expected values:
// - worked examples whose answers are exact by hand (three points on z = x - 2; the same
//   with the middle point raised by 0.5, where Qzz = 13/6 rounds to 2.1666667f and the
//   chi-squared to 0.16666675f; doubled weights double it to 0.33333349f);
// - bit patterns from an independent Python script that forms every sum and derived
//   quantity in IEEE double and rounds it to float32 with struct at the same points, with
//   its own Odeh-Evans quantile for the criterion probit;
// - an ordinary double-precision weighted least-squares fit computed in the test by the
//   two-pass (centred) formulas, for the true line at single-precision tolerance.
#include "probit/line_fit.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "support/float_bits.h"

using namespace quilmera;

namespace {

// Values the outputs hold before a call, to show what a call wrote and what it left.
constexpr float sentinel_intercept = 123.25f;
constexpr float sentinel_slope = -45.5f;
constexpr float sentinel_chi = 6.75f;
constexpr int sentinel_df = 99;

struct LineOutputs {
  float intercept = sentinel_intercept;
  float slope = sentinel_slope;
  float chi = sentinel_chi;
  int df = sentinel_df;
  EstimateSet estimates;
  LineOutputs() {
    estimates.threshold = 7.5f;
    estimates.inverse_gradient = -8.25f;
    estimates.reserved = 1.5f;
    estimates.threshold_sd = 2.5f;
    estimates.inverse_gradient_sd = 3.5f;
    estimates.gradient_sd = 4.5f;
  }
};

int fit(const std::vector<float>& x, const std::vector<float>& z, const std::vector<float>& w,
        float criterion, LineOutputs& out) {
  return fit_weighted_line(static_cast<int>(x.size()), x.data(), z.data(), w.data(),
                           criterion, out.intercept, out.slope, out.chi, out.df,
                           out.estimates);
}

// Slots 2 to 5 are never the line fit's to write.
void expect_other_slots_untouched(const LineOutputs& out) {
  EXPECT_TRUE(same_float(out.estimates.reserved, 1.5f));
  EXPECT_TRUE(same_float(out.estimates.threshold_sd, 2.5f));
  EXPECT_TRUE(same_float(out.estimates.inverse_gradient_sd, 3.5f));
  EXPECT_TRUE(same_float(out.estimates.gradient_sd, 4.5f));
}

void expect_nothing_written(const LineOutputs& out) {
  EXPECT_TRUE(same_float(out.intercept, sentinel_intercept));
  EXPECT_TRUE(same_float(out.slope, sentinel_slope));
  EXPECT_TRUE(same_float(out.chi, sentinel_chi));
  EXPECT_EQ(out.df, sentinel_df);
  EXPECT_TRUE(same_float(out.estimates.threshold, 7.5f));
  EXPECT_TRUE(same_float(out.estimates.inverse_gradient, -8.25f));
  expect_other_slots_untouched(out);
}

struct LineCase {
  const char* note;
  std::vector<float> x, z, w;
  float criterion;
  float intercept, slope, chi;
  int df;
  float threshold, inverse_gradient;
};

// Exact single-precision outputs. The first three are the worked examples (by hand), the
// rest bit patterns from the independent float32 script.
const LineCase exact_cases[] = {
    {"three points on z = x - 2",
     {1.0f, 2.0f, 3.0f}, {-1.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 1.0f}, 0.5f,
     -2.0f, 1.0f, 0.0f, 1, 2.0f, 1.0f},
    {"middle point raised by 0.5: chi-squared from Qzz = 2.1666667f",
     {1.0f, 2.0f, 3.0f}, {-1.0f, 0.5f, 1.0f}, {1.0f, 1.0f, 1.0f}, 0.5f,
     -1.8333334f, 1.0f, 0.16666675f, 1, 1.8333334f, 1.0f},
    {"the same with weights 2: same line, chi-squared doubled",
     {1.0f, 2.0f, 3.0f}, {-1.0f, 0.5f, 1.0f}, {2.0f, 2.0f, 2.0f}, 0.5f,
     -1.8333334f, 1.0f, 0.33333349f, 1, 1.8333334f, 1.0f},
    {"irregular levels, probits and weights, criterion 0.75",
     {0.5f, 1.25f, 2.75f, 4.1f, 6.3f}, {-1.3f, -0.62f, 0.18f, 0.95f, 1.7f},
     {3.1f, 7.4f, 9.9f, 8.2f, 2.6f}, 0.75f,
     -0x1.4d89c2p+0f, 0x1.0bb32p-1f, 0x1.1a7c86p-1f, 3, 0x1.e4157cp+1f, 0x1.e99f8ep+0f},
    {"nine irregular levels: every sum but Sw differs if its term is rounded to float",
     {0.52f, 1.25f, 2.65f, 4.08f, 5.72f, 6.93f, 8.85f, 9.23f, 9.57f},
     {-2.184f, -1.727f, -1.112f, -0.238f, 0.623f, 0.81f, 1.893f, 1.837f, 1.93f},
     {10.91f, 4.2f, 1.58f, 4.35f, 9.03f, 2.93f, 9.05f, 6.78f, 8.32f}, 0.62f,
     -0x1.25b224p+1f, 0x1.d86338p-2f, 0x1.8dc00ep+0f, 7, 0x1.68b452p+2f, 0x1.157792p+1f},
    {"falling line: negative slope, threshold and inverse gradient carry its sign",
     {12.5f, 25.0f, 50.0f, 100.0f, 200.0f, 400.0f}, {1.9f, 1.15f, 0.4f, -0.35f, -1.2f, -1.85f},
     {11.3f, 19.7f, 24.1f, 23.8f, 18.2f, 10.9f}, 0.3f,
     0x1.0707aap+0f, -0x1.206322p-7f, 0x1.c6f20ep+4f, 4, 0x1.60a916p+7f, -0x1.c68p+6f},
    {"levels near 1000: float cancellation makes the chi-squared negative; kept as is",
     {1000.1f, 1000.3f, 1000.7f, 1001.2f}, {-0.83f, -0.21f, 0.47f, 1.36f},
     {5.5f, 6.25f, 6.75f, 4.5f}, 0.84f,
     -0x1.0db09cp+12f, 0x1.140574p+2f, -0x1.02dd94p+4f, 2, 0x1.f45ef6p+9f, 0x1.dadca6p-3f},
    {"a level of weight 0 still counts in the degrees of freedom, criterion 0.05",
     {0.2f, 0.4f, 0.6f, 0.8f}, {-1.1f, -0.2f, 0.0f, 0.9f}, {1.5f, 0.0f, 2.25f, 1.75f}, 0.05f,
     -0x1.d15beap+0f, 0x1.a0704p+1f, 0x1.20ae04p-4f, 2, 0x1.b37e92p-5f, 0x1.3abec4p-2f},
};

TEST(fit_weighted_line, reproduces_every_output_bit_for_bit) {
  for (const LineCase& c : exact_cases) {
    SCOPED_TRACE(c.note);
    LineOutputs out;
    ASSERT_EQ(fit(c.x, c.z, c.w, c.criterion, out), 0);
    EXPECT_TRUE(same_float(out.intercept, c.intercept));
    EXPECT_TRUE(same_float(out.slope, c.slope));
    EXPECT_TRUE(same_float(out.chi, c.chi));
    EXPECT_EQ(out.df, c.df);
    EXPECT_TRUE(same_float(out.estimates.threshold, c.threshold));
    EXPECT_TRUE(same_float(out.estimates.inverse_gradient, c.inverse_gradient));
    expect_other_slots_untouched(out);
  }
}

// The line itself, against a double-precision weighted least-squares fit by the centred
// formulas (a different route from the corrected sums), at single-precision tolerance.
TEST(fit_weighted_line, agrees_with_double_precision_least_squares) {
  for (const LineCase& c : exact_cases) {
    if (c.x[0] > 500.0f) continue;  // the cancellation case is deliberately inaccurate
    SCOPED_TRACE(c.note);
    double sw = 0.0, sx = 0.0, sz = 0.0;
    for (std::size_t i = 0; i < c.x.size(); ++i) {
      sw += c.w[i];
      sx += static_cast<double>(c.w[i]) * c.x[i];
      sz += static_cast<double>(c.w[i]) * c.z[i];
    }
    const double xm = sx / sw, zm = sz / sw;
    double qxx = 0.0, qxz = 0.0;
    for (std::size_t i = 0; i < c.x.size(); ++i) {
      qxx += c.w[i] * (c.x[i] - xm) * (c.x[i] - xm);
      qxz += c.w[i] * (c.x[i] - xm) * (c.z[i] - zm);
    }
    const double b = qxz / qxx, a = zm - b * xm;
    double rss = 0.0, szz = 0.0;
    for (std::size_t i = 0; i < c.x.size(); ++i) {
      const double e = c.z[i] - (a + b * c.x[i]);
      rss += c.w[i] * e * e;
      szz += static_cast<double>(c.w[i]) * c.z[i] * c.z[i];
    }
    LineOutputs out;
    ASSERT_EQ(fit(c.x, c.z, c.w, c.criterion, out), 0);
    EXPECT_NEAR(out.slope, b, 2e-6 * std::fabs(b));
    EXPECT_NEAR(out.intercept, a, 2e-6 * (std::fabs(a) + std::fabs(b * xm)));
    // The chi-squared comes from Qzz - Qxz^2/Qxx, whose terms are of the size of Szz:
    // a few float roundings of Szz bound its error.
    EXPECT_NEAR(out.chi, rss, 4.0 * std::numeric_limits<float>::epsilon() * szz);
    EXPECT_NEAR(out.estimates.inverse_gradient, 1.0 / b, 2e-6 * std::fabs(1.0 / b));
  }
}

TEST(fit_weighted_line, two_levels_give_the_line_through_both_points) {
  LineOutputs out;
  ASSERT_EQ(fit({1.7f, 3.9f}, {-0.45f, 1.25f}, {2.5f, 0.75f}, 0.5f, out), 0);
  const double b = (1.25 - -0.45) / (3.9 - 1.7);
  EXPECT_NEAR(out.slope, b, 1e-6);
  EXPECT_NEAR(out.intercept, -0.45 - b * 1.7, 1e-6);
  EXPECT_NEAR(out.chi, 0.0, 1e-6);
  EXPECT_EQ(out.df, 0);
  // Criterion 0.5: the criterion probit is exactly 0, so the threshold is -a / b.
  EXPECT_TRUE(same_float(out.estimates.threshold,
                         static_cast<float>(-static_cast<double>(out.intercept) / out.slope)));
}

// The weight-sum test compares against the double 1.19e-7: a sum between 1.19e-7 and the
// float epsilon 1.1920929e-7 passes it, the float 1.19e-7f (just below 1.19e-7) does not.
// The slope test likewise: |b| = 0.0003451 passes (b^2 = 1.19094e-7), 0.0003449 does not.
TEST(fit_weighted_line, degeneracy_tests_use_the_double_tolerance) {
  const std::vector<float> x = {1.0f, 2.0f, 3.0f};
  const std::vector<float> z = {-1.0f, 0.0f, 1.0f};
  {
    const float wi = 1.1905e-7f / 3.0f;
    const float sum = (wi + wi) + wi;
    ASSERT_GT(static_cast<double>(sum), 1.19e-7);
    ASSERT_LT(sum, std::numeric_limits<float>::epsilon());
    LineOutputs out;
    EXPECT_EQ(fit(x, z, {wi, wi, wi}, 0.5f, out), 0);
    EXPECT_NEAR(out.slope, 1.0, 1e-6);
  }
  {
    const float wi = 1.19e-7f / 3.0f;
    ASSERT_LE(static_cast<double>((wi + wi) + wi), 1.19e-7);
    LineOutputs out;
    EXPECT_EQ(fit(x, z, {wi, wi, wi}, 0.5f, out), 1);
    expect_nothing_written(out);
  }
  struct SlopeCase {
    float slope;
    int result;
  } slopes[] = {{0.0003451f, 0}, {-0.0003451f, 0}, {0.0004f, 0},
                {0.0003449f, 1}, {-0.0003449f, 1}, {0.0003f, 1}};
  for (const SlopeCase& s : slopes) {
    SCOPED_TRACE(s.slope);
    const std::vector<float> zs = {s.slope, 2.0f * s.slope, 3.0f * s.slope};
    LineOutputs out;
    EXPECT_EQ(fit(x, zs, {1.0f, 1.0f, 1.0f}, 0.5f, out), s.result);
    if (s.result == 0) {
      EXPECT_NEAR(out.slope, s.slope, 1e-3 * std::fabs(s.slope));
    } else {
      expect_nothing_written(out);
    }
  }
}

TEST(fit_weighted_line, data_without_a_line_write_nothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct FailCase {
    const char* note;
    std::vector<float> x, z, w;
  } cases[] = {
      {"no levels", {}, {}, {}},
      {"every weight 0", {1.0f, 2.0f, 3.0f}, {-1.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f}},
      {"equal probits: slope exactly 0", {1.0f, 2.0f, 3.0f}, {0.5f, 0.5f, 0.5f},
       {1.0f, 1.0f, 1.0f}},
      {"one level: Qxx = 0", {2.0f}, {0.7f}, {3.0f}},
      {"every level at the same stimulus: Qxx = 0", {2.0f, 2.0f, 2.0f},
       {-0.3f, 0.1f, 0.6f}, {1.0f, 2.0f, 1.0f}},
      {"the only weighted levels share a stimulus: Qxx = 0", {2.0f, 5.0f, 2.0f},
       {-0.3f, 0.1f, 0.6f}, {1.0f, 0.0f, 1.0f}},
      {"one level of weight 6.366199: the float sums leave Qxx != 0, still no line",
       {2.5f}, {-0.25066277f}, {6.366199f}},
      {"two weighted levels at 2.5, one of weight 0 elsewhere: rounding noise in Qxx",
       {2.5f, 7.0f, 2.5f}, {-0.25066277f, 1.5f, 0.3f}, {6.366199f, 0.0f, 2.9f}},
      {"a NaN probit: slope not finite", {1.0f, 2.0f, 3.0f}, {-1.0f, nan, 1.0f},
       {1.0f, 1.0f, 1.0f}},
      {"an infinite probit: slope not finite", {1.0f, 2.0f, 3.0f}, {-1.0f, 0.0f, inf},
       {1.0f, 1.0f, 1.0f}},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.note);
    LineOutputs out;
    EXPECT_EQ(fit(c.x, c.z, c.w, 0.75f, out), 1);
    expect_nothing_written(out);
  }
}

}  // namespace
