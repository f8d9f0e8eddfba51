// model_fit_test.cpp -- the fit of the psychometric model with guess and lapse rates.
//
// The plain model (guess = lapse = 0 fixed, linear axis) must be fit_probit bit for bit:
// checked on random tables. The other models are checked against an independent optimiser
// (tests/support/model_optimiser.py: SciPy's bounded L-BFGS-B on the exact likelihood in
// double), whose results are the fixtures below; the deviance against values worked by
// hand.
#include "probit/model_fit.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "probit/model.h"
#include "probit/probit_fit.h"
#include "probit/psychometric.h"
#include "support/float_bits.h"

using namespace quilmera;

namespace {

::testing::AssertionResult within_relative(double actual, double expected, double tolerance) {
  const double error = std::fabs(actual - expected);
  if (error <= tolerance * std::fabs(expected)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "actual " << actual << ", expected " << expected
                                       << ", relative error " << error / std::fabs(expected);
}

}  // namespace

TEST(fit_model, plain_model_is_fit_probit_bit_for_bit_on_random_tables) {
  std::mt19937 random(20240517u);
  std::uniform_int_distribution<int> levels_of(2, 12);
  std::uniform_int_distribution<int> trials_of(1, 80);
  std::uniform_real_distribution<float> step_of(0.05f, 3.0f);
  std::uniform_real_distribution<float> start_of(-20.0f, 20.0f);
  std::uniform_real_distribution<float> criterion_of(0.05f, 0.95f);
  const PsychometricModel plain;
  ASSERT_TRUE(plain.plain());
  int converged = 0;
  for (int set = 0; set < 2000; ++set) {
    SCOPED_TRACE(set);
    const int count = levels_of(random);
    std::vector<float> x(static_cast<std::size_t>(count));
    std::vector<int> n(x.size());
    std::vector<int> r(x.size());
    float level = start_of(random);
    for (std::size_t i = 0; i < x.size(); ++i) {
      x[i] = level;
      level += step_of(random);
      n[i] = trials_of(random);
      r[i] = std::uniform_int_distribution<int>(0, n[i])(random);
    }
    const float criterion = criterion_of(random);

    float a = 0.0f, b = 0.0f, chi = 0.0f;
    int df = 0, refits = 0;
    EstimateSet estimates;
    const int result = fit_probit(count, x.data(), n.data(), r.data(), criterion, a, b, chi,
                                  df, estimates, refits);
    ModelFit fit;
    ASSERT_EQ(fit_model(count, x.data(), n.data(), r.data(), criterion, plain, fit), result);
    converged += result == 0;
    EXPECT_TRUE(same_float(fit.intercept, a));
    EXPECT_TRUE(same_float(fit.slope, b));
    EXPECT_TRUE(same_float(fit.chi_squared, chi));
    EXPECT_TRUE(same_float(fit.lapse, 0.0f));
    EXPECT_EQ(fit.degrees_of_freedom, df);
    EXPECT_EQ(fit.refits, refits);
    EXPECT_TRUE(same_float(fit.threshold, estimates.threshold));
    EXPECT_TRUE(same_float(fit.inverse_gradient, estimates.inverse_gradient));
    if (b != 0.0f) {
      // The per-criterion threshold at the fit's criterion is the line fit's slot 0.
      EXPECT_TRUE(same_float(model_threshold(criterion, 0.0f, 0.0f, a, b), estimates.threshold));
    }
    for (std::size_t i = 0; i < x.size(); ++i) {
      EXPECT_TRUE(same_float(model_probability(0.0f, 0.0f, a, b, x[i]),
                             fitted_probability(a, b, x[i])));
    }
  }
  // Both outcomes were exercised.
  EXPECT_GT(converged, 100);
  EXPECT_LT(converged, 2000);
}

namespace {

// A data set with the independent optimiser's maximum-likelihood fit.
struct Reference {
  const char* name;
  std::vector<float> x;
  std::vector<int> n;
  std::vector<int> r;
  float guess;
  float lapse;  // fixed lapse rate
  bool lapse_free;
  float lapse_max;
  bool log_axis;
  std::vector<float> criteria;
  double lapse_estimate;
  double slope;
  double log_likelihood;
  std::vector<double> thresholds;  // stimulus scale
};

const std::vector<Reference>& references() {
  static const std::vector<Reference> table = {
    {"two_afc_fixed_asymptotes",
     {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f},
     {40, 40, 40, 40, 40, 40},
     {20, 23, 28, 34, 37, 39},
     0.5f, 0.0f, false, 0.0f, false,
     {0.6f, 0.75f, 0.9f},
     0, 0.67061042353384792, -111.84041593084379,
     {2.142660083785183, 3.3976675124138236, 4.6526749410424637}},
    {"four_afc_fixed_lapse",
     {0.5f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f},
     {50, 50, 50, 50, 50, 50},
     {14, 17, 25, 34, 43, 47},
     0.25f, 0.02f, false, 0.0f, false,
     {0.4f, 0.625f, 0.85f},
     0.019999999552965164, 1.3744482117507231, -159.32677590185546,
     {1.2165189615857639, 1.8397155461932586, 2.4860508710810638}},
    {"two_afc_free_lapse",
     {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f},
     {60, 60, 60, 60, 60, 60, 60, 60},
     {31, 33, 38, 45, 52, 56, 57, 56},
     0.5f, 0.0f, true, 0.06f, false,
     {0.6f, 0.75f, 0.9f},
     0.055155048096513754, 0.75478268749874855, -221.03976766625067,
     {2.7275264429258512, 3.9359749708644314, 5.4210675473224175}},
    {"yes_no_free_lapse",
     {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f},
     {50, 50, 50, 50, 50, 50, 50},
     {2, 6, 15, 28, 40, 46, 47},
     0.0f, 0.0f, true, 0.1f, false,
     {0.25f, 0.5f, 0.75f},
     0.043754522695469686, 0.69540838648564351, -142.05869311259244,
     {2.7224792104969744, 3.7237523592621811, 4.7727459401874857}},
    {"two_afc_log_axis",
     {0.005f, 0.01f, 0.02f, 0.04f, 0.08f, 0.16f},
     {48, 48, 48, 48, 48, 48},
     {25, 28, 33, 41, 46, 47},
     0.5f, 0.01f, false, 0.0f, true,
     {0.6f, 0.75f, 0.9f},
     0.0099999997764825821, 2.7318414838686262, -128.84807941752899,
     {0.01208839555115882, 0.02480312159653749, 0.051894672245880548}},
    {"two_afc_log_axis_free_lapse",
     {0.005f, 0.01f, 0.02f, 0.04f, 0.08f, 0.16f, 0.32f},
     {48, 48, 48, 48, 48, 48, 48},
     {24, 27, 33, 40, 45, 46, 46},
     0.5f, 0.0f, true, 0.06f, true,
     {0.6f, 0.75f, 0.9f},
     0.039199338073710704, 2.9898327125135582, -145.4912532427133,
     {0.013331619130283802, 0.026440534012425743, 0.057573491249661289}},
    {"rotenone_log_dose",
     {2.6f, 3.8f, 5.1f, 7.7f, 10.2f},
     {50, 48, 46, 49, 50},
     {6, 16, 24, 42, 44},
     0.0f, 0.0f, false, 0.0f, true,
     {0.1f, 0.5f, 0.9f},
     0, 4.2131970532961391, -120.05164107255456,
     {2.4052615006891296, 4.8454917234180233, 9.7614286017290475}},
    {"beetles_plain",
     {0.907f, 1.242f, 1.552f, 1.842f, 2.113f, 2.369f, 2.61f, 2.839f},
     {59, 60, 62, 56, 63, 59, 62, 60},
     {6, 13, 18, 28, 52, 53, 61, 60},
     0.0f, 0.0f, false, 0.0f, false,
     {0.1f, 0.5f, 0.9f},
     0, 1.9727935053061489, -185.67916910389135,
     {1.0589109853499548, 1.7085236050219521, 2.3581361601349622}},
    {"beetles_free_lapse_at_bound",
     {0.907f, 1.242f, 1.552f, 1.842f, 2.113f, 2.369f, 2.61f, 2.839f},
     {59, 60, 62, 56, 63, 59, 62, 60},
     {6, 13, 18, 28, 52, 53, 61, 60},
     0.0f, 0.0f, true, 0.06f, false,
     {0.1f, 0.5f, 0.9f},
     0, 1.9727935055127397, -185.67916910389135,
     {1.0589109889348751, 1.7085236085388451, 2.3581361635838278}},
  };
  return table;
}

}  // namespace

// Thresholds, gradients, the lapse rate and the log-likelihood within 1e-5 relative of the
// independent optimiser; a lapse estimate at its bound (the beetle data: the optimiser's
// lapse rate is 0) exactly at it.
TEST(fit_model, agrees_with_an_independent_optimiser) {
  for (const Reference& c : references()) {
    SCOPED_TRACE(c.name);
    PsychometricModel model;
    model.guess = c.guess;
    model.lapse = c.lapse;
    model.lapse_free = c.lapse_free;
    model.lapse_max = c.lapse_max;
    model.log_axis = c.log_axis;
    const int count = static_cast<int>(c.x.size());
    std::vector<float> t(c.x.size());
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = axis_value(model, c.x[i]);
    ModelFit fit;
    ASSERT_EQ(fit_model(count, t.data(), c.n.data(), c.r.data(), c.criteria.front(), model, fit), 0);
    if (c.lapse_estimate == 0.0) {
      EXPECT_EQ(fit.lapse, 0.0f);
    } else {
      EXPECT_TRUE(within_relative(fit.lapse, c.lapse_estimate, 1e-5));
    }
    EXPECT_TRUE(within_relative(fit.slope, c.slope, 1e-5));
    EXPECT_TRUE(within_relative(1.0 / fit.inverse_gradient, c.slope, 1e-5));
    EXPECT_TRUE(within_relative(model_log_likelihood(count, t.data(), c.n.data(), c.r.data(),
                                                     model.guess, fit.lapse, fit.intercept,
                                                     fit.slope),
                                c.log_likelihood, 1e-5));
    for (std::size_t k = 0; k < c.criteria.size(); ++k) {
      SCOPED_TRACE(c.criteria[k]);
      const float threshold = stimulus_value(
          model, model_threshold(c.criteria[k], model.guess, fit.lapse, fit.intercept, fit.slope));
      EXPECT_TRUE(within_relative(threshold, c.thresholds[k], 1e-5));
    }
  }
}

// The estimate is the constrained maximum: fixing the lapse rate anywhere else in
// [0, bound] gives a lower likelihood.
TEST(fit_model, free_lapse_rate_is_the_constrained_maximum_of_the_likelihood) {
  for (const Reference& c : references()) {
    if (!c.lapse_free) continue;
    SCOPED_TRACE(c.name);
    PsychometricModel model;
    model.guess = c.guess;
    model.lapse_free = true;
    model.lapse_max = c.lapse_max;
    model.log_axis = c.log_axis;
    const int count = static_cast<int>(c.x.size());
    std::vector<float> t(c.x.size());
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = axis_value(model, c.x[i]);
    ModelFit best;
    ASSERT_EQ(fit_model(count, t.data(), c.n.data(), c.r.data(), 0.75f, model, best), 0);
    const double at_best = model_log_likelihood(count, t.data(), c.n.data(), c.r.data(),
                                                c.guess, best.lapse, best.intercept, best.slope);
    for (int step = 0; step <= 10; ++step) {
      const float lapse = static_cast<float>(c.lapse_max * step / 10.0);
      if (std::fabs(lapse - best.lapse) < 0.004f) continue;
      PsychometricModel fixed = model;
      fixed.lapse_free = false;
      fixed.lapse = lapse;
      ModelFit other;
      fit_model(count, t.data(), c.n.data(), c.r.data(), 0.75f, fixed, other);
      EXPECT_LT(model_log_likelihood(count, t.data(), c.n.data(), c.r.data(), c.guess, lapse,
                                     other.intercept, other.slope),
                at_best)
          << "lapse " << lapse;
    }
  }
}

// Worked by hand: at z = 0 Phi is exactly 1/2, so with guess 1/2 and no lapses P = 3/4.
// Four trials: 3 positive fit exactly (deviance 0), 4 give 2 (4 ln(4/3)), 0 give
// 2 (4 ln 4) (the 0 ln 0 terms vanish).
TEST(model_deviance, matches_hand_computed_values_with_zero_counts) {
  const float t[3] = {0.0f, 0.0f, 0.0f};
  const int n[3] = {4, 4, 4};
  const int r[3] = {3, 4, 0};
  EXPECT_EQ(model_deviance(1, t, n, r, 0.5f, 0.0f, 0.0f, 1.0f), 0.0);
  EXPECT_DOUBLE_EQ(model_deviance(1, t, n, r + 1, 0.5f, 0.0f, 0.0f, 1.0f), 8.0 * std::log(4.0 / 3.0));
  EXPECT_DOUBLE_EQ(model_deviance(1, t, n, r + 2, 0.5f, 0.0f, 0.0f, 1.0f), 8.0 * std::log(4.0));
  EXPECT_DOUBLE_EQ(model_deviance(3, t, n, r, 0.5f, 0.0f, 0.0f, 1.0f),
                   8.0 * std::log(4.0 / 3.0) + 8.0 * std::log(4.0));
  // The log-likelihood of the same counts: 3 ln(3/4) + ln(1/4), 4 ln(3/4), 4 ln(1/4).
  EXPECT_DOUBLE_EQ(model_log_likelihood(3, t, n, r, 0.5f, 0.0f, 0.0f, 1.0f),
                   7.0 * std::log(0.75) + 5.0 * std::log(0.25));
}

// Abbott's formula and the criterion scale: with guess 1/4 and lapse 1/8 the criterion
// 0.5625 lies half-way up the span of 0.625, at probit 0, so the threshold is -a/b (all
// values exact in binary); criteria are accepted strictly inside (guess, 1 - lapse).
TEST(model_threshold, uses_the_criterion_on_the_observed_scale) {
  EXPECT_TRUE(same_float(corrected_proportion(0.5625f, 0.25f, 0.125f), 0.5f));
  EXPECT_TRUE(same_float(model_threshold(0.5625f, 0.25f, 0.125f, -3.0f, 2.0f), 1.5f));
  PsychometricModel model;
  model.guess = guess_of_alternatives(4);
  model.lapse_free = true;
  model.lapse_max = 0.06f;
  EXPECT_FALSE(criterion_in_range(model, 0.25f));
  EXPECT_TRUE(criterion_in_range(model, 0.2501f));
  EXPECT_TRUE(criterion_in_range(model, 0.9399f));
  EXPECT_FALSE(criterion_in_range(model, 0.94f));
  EXPECT_FALSE(model_asymptotes_valid(PsychometricModel{0.5f, 0.5f, false, 0.0f, false}));
  EXPECT_TRUE(model_asymptotes_valid(PsychometricModel{0.5f, 0.49f, false, 0.0f, false}));
}
