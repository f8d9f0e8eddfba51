// probit_fit_test.cpp -- tests of fit_probit.
//
// Sources of the expected values:
// - bit patterns and refit counts from an independent Python script that runs the same
//   iteration with every stored value rounded to float32 by struct, and its own normal
//   functions written from the Odeh-Evans and Cody approximations; its four-decimal
//   values agree with the published worked examples quoted beside each case;
// - the exact maximum-likelihood fit in double precision, by Newton's method on the
//   binomial log-likelihood (support/ml_reference.h), and Pearson's chi-squared at that
//   fit, for well-conditioned data.
#include "probit/probit_fit.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "support/float_bits.h"
#include "support/ml_reference.h"

using namespace quilmera;

namespace {

struct FitOutputs {
  float intercept = std::numeric_limits<float>::quiet_NaN();
  float slope = std::numeric_limits<float>::quiet_NaN();
  float chi = std::numeric_limits<float>::quiet_NaN();
  int df = -12345;
  int refits = -1;
  EstimateSet estimates;
  FitOutputs() {
    estimates.threshold = 7.5f;
    estimates.inverse_gradient = -8.25f;
    estimates.reserved = 1.5f;
    estimates.threshold_sd = 2.5f;
    estimates.inverse_gradient_sd = 3.5f;
    estimates.gradient_sd = 4.5f;
  }
};

struct Data {
  std::vector<float> x;
  std::vector<int> n, r;
  int count() const { return static_cast<int>(x.size()); }
};

int fit(const Data& d, float criterion, FitOutputs& out) {
  return fit_probit(d.count(), d.x.data(), d.n.data(), d.r.data(), criterion, out.intercept,
                    out.slope, out.chi, out.df, out.estimates, out.refits);
}

void expect_other_slots_untouched(const FitOutputs& out) {
  EXPECT_TRUE(same_float(out.estimates.reserved, 1.5f));
  EXPECT_TRUE(same_float(out.estimates.threshold_sd, 2.5f));
  EXPECT_TRUE(same_float(out.estimates.inverse_gradient_sd, 3.5f));
  EXPECT_TRUE(same_float(out.estimates.gradient_sd, 4.5f));
}

const Data five_levels = {{1, 2, 3, 4, 5}, {20, 20, 20, 20, 20}, {2, 6, 10, 14, 18}};
const Data five_levels_with_ends = {{1, 2, 3, 4, 5}, {20, 20, 20, 20, 20}, {0, 4, 10, 16, 20}};
const Data separated = {{1, 2, 3, 4, 5}, {20, 20, 20, 20, 20}, {0, 0, 20, 20, 20}};
const Data eight_levels = {{1, 2, 3, 4, 5, 6, 7, 8}, {40, 40, 40, 40, 40, 40, 40, 40},
                           {2, 5, 10, 17, 25, 31, 36, 39}};
const Data falling_log_dose = {{0.3f, 0.6f, 0.9f, 1.2f, 1.5f, 1.8f},
                               {17, 23, 20, 31, 25, 19}, {15, 19, 12, 14, 6, 2}};

struct FitCase {
  const char* note;
  Data data;
  float criterion;
  int result, refits;
  float intercept, slope, chi;
  int df;
  float threshold, inverse_gradient;
};

const FitCase exact_cases[] = {
    {"2 6 10 14 18 of 20, criterion 0.75: -1.8215, 0.6072, 4.1109, 1.6470, 0.2207",
     five_levels, 0.75f, 0, 2,
     -0x1.d24c5ap+0f, 0x1.36dd9p-1f, 0x1.c3f7bap-3f, 3, 0x1.0718e6p+2f, 0x1.a5a2cp+0f},
    {"the same at criterion 0.5: the same line, threshold 3.0000",
     five_levels, 0.5f, 0, 2,
     -0x1.d24c5ap+0f, 0x1.36dd9p-1f, 0x1.c3f7bap-3f, 3, 0x1.800002p+1f, 0x1.a5a2cp+0f},
    {"0 4 10 16 20 of 20: eight refits, 1.0405, 3.0000, 0.9611, 1.5816",
     five_levels_with_ends, 0.5f, 0, 8,
     -0x1.8f8f82p+1f, 0x1.0a5facp+0f, 0x1.94e118p+0f, 3, 0x1.8p+1f, 0x1.ec0f8p-1f},
    {"completely separated 0 0 20 20 20: the clamp at 5 keeps it finite, slope 7.4",
     separated, 0.5f, 0, 11,
     -0x1.2a6fb4p+4f, 0x1.dca166p+2f, 0x1.5f217ep-5f, 3, 0x1.409522p+1f, 0x1.12ff42p-3f},
    {"eight levels of 40, criterion 0.75",
     eight_levels, 0.75f, 0, 3,
     -0x1.144a66p+1f, 0x1.fa6444p-2f, 0x1.c061ap-3f, 6, 0x1.6ea434p+2f, 0x1.02d5d2p+1f},
    {"falling responses, unequal trials, criterion 0.7",
     falling_log_dose, 0.7f, 0, 2,
     0x1.d6309cp+0f, -0x1.aebc5ep+0f, 0x1.b8cd16p-2f, 4, 0x1.8f52dap-1f, -0x1.304c42p-1f},
    {"initial fit fails (probits -q q -q: slope exactly 0), iteration from a = b = 0",
     {{1, 2, 3}, {10, 20, 40}, {2, 16, 8}}, 0.5f, 0, 5,
     0x1.1b6156p-1f, -0x1.79d726p-2f, 0x1.2a6906p+4f, 1, 0x1.7ffff8p+0f, -0x1.5ae5d4p+1f},
    {"levels 1e-5 apart: threshold and 1/gradient below 1e-4, still no convergence at refit 1",
     {{-2e-5f, -1e-5f, 0.0f, 1e-5f, 2e-5f}, {20, 20, 20, 20, 20}, {3, 7, 10, 13, 17}}, 0.5f,
     0, 2,
     -0x1.96d4f6p-26f, 0x1.7a491cp+15f, 0x1.445b3cp-2f, 3, 0x1.13518p-41f, 0x1.5a7d52p-16f},
    {"slope flips sign every refit: result 1 after the 50th refit, its values",
     {{0, 1, 2, 3}, {1, 5000, 5000, 1}, {0, 2500, 2500, 1}}, 0.5f, 1, 50,
     -0x1.df7982p+3f, 0x1.3fa5d4p+3f, 0x1.8c23d6p-10f, 2, 0x1.80009cp+0f, 0x1.9a0d26p-4f},
    {"the first refit fails (vanishing slope): the initial fit's values",
     {{1100, 2200, 2300, 2600, 2800}, {100, 2, 100, 2, 2}, {46, 1, 36, 2, 0}}, 0.5f, 1, 1,
     0x1.1ed4d2p+0f, -0x1.20e2c8p-11f, 0x1.a7b24p+5f, 3, 0x1.fc5bd4p+10f, -0x1.c5b72cp+10f},
    {"the third refit fails: the second refit's values",
     {{100, 700, 800, 3000, 3300, 3800}, {5, 100, 1000, 5, 100, 5}, {5, 67, 27, 3, 44, 2}},
     0.5f, 1, 3,
     0x1.8ee91ap+2f, -0x1.f7ca82p-10f, 0x1.f2a794p+0f, 4, 0x1.95691ap+11f, -0x1.042bdep+9f},
};

TEST(fit_probit, reproduces_every_output_and_refit_count_bit_for_bit) {
  for (const FitCase& c : exact_cases) {
    SCOPED_TRACE(c.note);
    FitOutputs out;
    EXPECT_EQ(fit(c.data, c.criterion, out), c.result);
    EXPECT_EQ(out.refits, c.refits);
    EXPECT_TRUE(same_float(out.intercept, c.intercept));
    EXPECT_TRUE(same_float(out.slope, c.slope));
    EXPECT_TRUE(same_float(out.chi, c.chi));
    EXPECT_EQ(out.df, c.df);
    EXPECT_TRUE(same_float(out.estimates.threshold, c.threshold));
    EXPECT_TRUE(same_float(out.estimates.inverse_gradient, c.inverse_gradient));
    expect_other_slots_untouched(out);
  }
}

// The published four-decimal values of the worked examples, checked directly.
TEST(fit_probit, matches_the_worked_examples_to_four_decimals) {
  FitOutputs out;
  EXPECT_EQ(fit(five_levels, 0.75f, out), 0);
  EXPECT_EQ(out.refits, 2);
  EXPECT_NEAR(out.intercept, -1.8215, 5e-5);
  EXPECT_NEAR(out.slope, 0.6072, 5e-5);
  EXPECT_NEAR(out.estimates.threshold, 4.1109, 5e-5);
  EXPECT_NEAR(out.estimates.inverse_gradient, 1.6470, 5e-5);
  EXPECT_NEAR(out.chi, 0.2207, 5e-5);
  EXPECT_EQ(out.df, 3);

  FitOutputs ends;
  EXPECT_EQ(fit(five_levels_with_ends, 0.5f, ends), 0);
  EXPECT_EQ(ends.refits, 8);
  EXPECT_NEAR(ends.slope, 1.0405, 5e-5);
  EXPECT_NEAR(ends.estimates.threshold, 3.0000, 5e-5);
  EXPECT_NEAR(ends.estimates.inverse_gradient, 0.9611, 5e-5);
  EXPECT_NEAR(ends.chi, 1.5816, 5e-5);

  FitOutputs steep;
  EXPECT_EQ(fit(separated, 0.5f, steep), 0);
  EXPECT_NEAR(steep.slope, 7.4, 0.05);
  EXPECT_NEAR(steep.estimates.threshold, 2.50, 0.005);
}

// The converged fit is the maximum-likelihood fit: against Newton's method on the exact
// binomial likelihood in double. The differences seen are at most 1.1e-6 relative (single
// precision and the 1e-4 stopping rule); the tolerance is 1e-5 relative, well inside the
// 1e-3 the fit is required to meet. At the maximum the lack-of-fit chi-squared equals
// Pearson's sum of (r - nP)^2 / (nP(1 - P)).
TEST(fit_probit, agrees_with_the_exact_maximum_likelihood_fit) {
  struct MlCase {
    const char* note;
    Data data;
    float criterion;
  } cases[] = {
      {"2 6 10 14 18 of 20, criterion 0.75", five_levels, 0.75f},
      {"eight levels of 40, criterion 0.75", eight_levels, 0.75f},
      {"falling responses, unequal trials, criterion 0.7", falling_log_dose, 0.7f},
      {"twelve levels 0.25 apart, unequal trials, criterion 0.84",
       {{-1.5f, -1.25f, -1.0f, -0.75f, -0.5f, -0.25f, 0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 1.25f},
        {30, 25, 41, 38, 22, 50, 47, 33, 29, 44, 36, 40},
        {3, 2, 7, 9, 7, 20, 23, 19, 20, 34, 31, 37}},
       0.84f},
      {"levels in hundreds, criterion 0.25",
       {{150, 300, 450, 600, 750}, {60, 60, 60, 60, 60}, {6, 17, 29, 41, 52}}, 0.25f},
  };
  for (const MlCase& c : cases) {
    SCOPED_TRACE(c.note);
    FitOutputs out;
    ASSERT_EQ(fit(c.data, c.criterion, out), 0);
    MlProbitFit ml;
    ASSERT_TRUE(ml_probit_fit(c.data.count(), c.data.x.data(), c.data.n.data(),
                              c.data.r.data(), 0.0, 0.0, ml));
    const double threshold = (ml_normal_quantile(c.criterion) - ml.intercept) / ml.slope;
    const double scale = std::fabs(ml.intercept) + std::fabs(ml.slope * c.data.x.back());
    EXPECT_NEAR(out.slope, ml.slope, 1e-5 * std::fabs(ml.slope));
    EXPECT_NEAR(out.intercept, ml.intercept, 1e-5 * scale);
    EXPECT_NEAR(out.estimates.threshold, threshold, 1e-5 * std::fabs(threshold));
    EXPECT_NEAR(out.estimates.inverse_gradient, 1.0 / ml.slope, 1e-5 / std::fabs(ml.slope));
    double pearson = 0.0;
    for (int i = 0; i < c.data.count(); ++i) {
      const double p =
          0.5 * std::erfc(-(ml.intercept + ml.slope * c.data.x[i]) / std::sqrt(2.0));
      const double expected = c.data.n[i] * p;
      pearson += (c.data.r[i] - expected) * (c.data.r[i] - expected) / (expected * (1.0 - p));
    }
    EXPECT_NEAR(out.chi, pearson, 1e-4 * (1.0 + pearson));
    EXPECT_EQ(out.df, c.data.count() - 2);
  }
}

// When no line fit of the call succeeds, the line is flat, the chi-squared 0, the degrees
// of freedom count - 2, and slots 0 and 1 keep the caller's values.
TEST(fit_probit, no_line_gives_the_flat_line_and_fixed_statistics) {
  struct NoLineCase {
    const char* note;
    Data data;
  } cases[] = {
      {"no levels", {{}, {}, {}}},
      {"10 of 20 at every level", {{1, 2, 3, 4, 5}, {20, 20, 20, 20, 20}, {10, 10, 10, 10, 10}}},
      {"3 of 10 at every level, trials unequal", {{0.5f, 1.5f, 4.0f}, {10, 20, 40}, {3, 6, 12}}},
      {"one level", {{2.5f}, {10}, {4}}},
  };
  for (const NoLineCase& c : cases) {
    SCOPED_TRACE(c.note);
    FitOutputs out;
    EXPECT_EQ(fit(c.data, 0.75f, out), 1);
    EXPECT_EQ(out.refits, 1);
    EXPECT_TRUE(same_float(out.intercept, 0.0f));
    EXPECT_TRUE(same_float(out.slope, 0.0f));
    EXPECT_TRUE(same_float(out.chi, 0.0f));
    EXPECT_EQ(out.df, c.data.count() - 2);
    EXPECT_TRUE(same_float(out.estimates.threshold, 7.5f));
    EXPECT_TRUE(same_float(out.estimates.inverse_gradient, -8.25f));
    expect_other_slots_untouched(out);
  }
}

// More levels than the work storage holds: refused like data without a line.
TEST(fit_probit, more_than_nlevel_levels_are_refused_without_a_fit) {
  Data many;
  for (int i = 0; i <= NLEVEL; ++i) {
    many.x.push_back(0.01f * i);
    many.n.push_back(20);
    many.r.push_back(i * 20 / NLEVEL);
  }
  FitOutputs out;
  EXPECT_EQ(fit(many, 0.5f, out), 1);
  EXPECT_EQ(out.refits, 0);
  EXPECT_TRUE(same_float(out.intercept, 0.0f));
  EXPECT_TRUE(same_float(out.slope, 0.0f));
  EXPECT_TRUE(same_float(out.chi, 0.0f));
  EXPECT_EQ(out.df, NLEVEL - 1);
  EXPECT_TRUE(same_float(out.estimates.threshold, 7.5f));

  // NLEVEL levels themselves are fitted, to the maximum-likelihood line.
  many.x.pop_back();
  many.n.pop_back();
  many.r.pop_back();
  FitOutputs full;
  EXPECT_EQ(fit(many, 0.5f, full), 0);
  EXPECT_EQ(full.df, NLEVEL - 2);
  MlProbitFit ml;
  ASSERT_TRUE(ml_probit_fit(NLEVEL, many.x.data(), many.n.data(), many.r.data(), 0.0, 0.0, ml));
  EXPECT_NEAR(full.slope, ml.slope, 1e-4 * std::fabs(ml.slope));
}

// The plain signature is the same fit; positive counts outside 0 .. n are not checked,
// and the quantile floor and the clamp keep every value finite.
TEST(fit_probit, plain_signature_and_counts_outside_the_trials) {
  FitOutputs counted;
  const int counted_result = fit(eight_levels, 0.75f, counted);
  FitOutputs plain;
  const int plain_result = fit_probit(eight_levels.count(), eight_levels.x.data(),
                                      eight_levels.n.data(), eight_levels.r.data(), 0.75f,
                                      plain.intercept, plain.slope, plain.chi, plain.df,
                                      plain.estimates);
  EXPECT_EQ(plain_result, counted_result);
  EXPECT_TRUE(same_float(plain.intercept, counted.intercept));
  EXPECT_TRUE(same_float(plain.slope, counted.slope));
  EXPECT_TRUE(same_float(plain.chi, counted.chi));
  EXPECT_EQ(plain.df, counted.df);
  EXPECT_TRUE(same_float(plain.estimates.threshold, counted.estimates.threshold));
  EXPECT_TRUE(same_float(plain.estimates.inverse_gradient, counted.estimates.inverse_gradient));

  const Data outside = {{1, 2, 3, 4, 5}, {20, 20, 20, 20, 20}, {-3, 4, 10, 16, 24}};
  FitOutputs odd;
  fit(outside, 0.5f, odd);
  EXPECT_TRUE(std::isfinite(odd.intercept));
  EXPECT_TRUE(std::isfinite(odd.slope));
  EXPECT_TRUE(std::isfinite(odd.chi));
  EXPECT_TRUE(std::isfinite(odd.estimates.threshold));
  EXPECT_TRUE(std::isfinite(odd.estimates.inverse_gradient));
}

}  // namespace
