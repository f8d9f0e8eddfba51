// goodness_of_fit_test.cpp -- the models in analyse(): the plain model's digits, the
// criteria, the log axis, the bootstrap of the models on any number of threads, and the
// goodness of fit with its chi-squared and Monte-Carlo p-values.
#include "analysis/goodness_of_fit.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "probit/model_fit.h"
#include "support/float_bits.h"
#include "support/goodness_of_fit.h"
#include "support/level_tables.h"

using namespace quilmera;

namespace {

LevelTable detection() {
  return table_of({1, 2, 3, 4, 5, 6, 7, 8}, {40, 40, 40, 40, 40, 40, 40, 40},
                  {2, 5, 10, 17, 25, 31, 36, 39});
}

// A two-alternative task on a contrast axis: 48 trials (inversion draws) or 120 trials
// (BTPE draws, so the bootstrap draws on the calling thread).
LevelTable two_afc(int trials) {
  const std::vector<int> per48 = {25, 28, 33, 41, 46, 47, 46};
  std::vector<int> r;
  for (int k : per48) r.push_back(k * trials / 48);
  return table_of({0.005f, 0.01f, 0.02f, 0.04f, 0.08f, 0.16f, 0.32f},
                  std::vector<int>(7, trials), r);
}

bool same_interval(const IntervalSet& a, const IntervalSet& b) {
  return same_float(a.lower95, b.lower95) && same_float(a.upper95, b.upper95) &&
         same_float(a.lower90, b.lower90) && same_float(a.upper90, b.upper90);
}

bool same_replicates(const AnalysisResult& a, const AnalysisResult& b) {
  return a.attempts == b.attempts && a.replicates.size() == b.replicates.size() &&
         std::memcmp(a.replicates.data(), b.replicates.data(),
                     a.replicates.size() * sizeof(Replicate)) == 0;
}

}  // namespace

TEST(chi_squared_p_value, matches_closed_forms_and_is_empty_without_degrees_of_freedom) {
  for (double x : {0.01, 0.5, 1.0, 3.84, 10.0, 40.0}) {
    SCOPED_TRACE(x);
    // df 1: erfc(sqrt(x / 2)); df 2: exp(-x / 2); df 4: (1 + x / 2) exp(-x / 2).
    EXPECT_NEAR(*chi_squared_p_value(x, 1), std::erfc(std::sqrt(x / 2.0)), 1e-14);
    EXPECT_NEAR(*chi_squared_p_value(x, 2), std::exp(-x / 2.0), 1e-14);
    EXPECT_NEAR(*chi_squared_p_value(x, 4), (1.0 + x / 2.0) * std::exp(-x / 2.0), 1e-14);
  }
  EXPECT_EQ(*chi_squared_p_value(0.0, 3), 1.0);
  EXPECT_EQ(*chi_squared_p_value(-1e-9, 3), 1.0);
  EXPECT_FALSE(chi_squared_p_value(2.0, 0).has_value());
  EXPECT_FALSE(chi_squared_p_value(std::nan(""), 3).has_value());
}

TEST(monte_carlo_p_value, counts_the_observed_data_as_one_draw_and_ties_against_the_fit) {
  EXPECT_FALSE(monte_carlo_p_value(1.0, {}).has_value());
  EXPECT_DOUBLE_EQ(*monte_carlo_p_value(2.0, {1.0, 2.0, 3.0, 0.5}), 3.0 / 5.0);
  EXPECT_DOUBLE_EQ(*monte_carlo_p_value(9.0, {1.0, 2.0, 3.0}), 1.0 / 4.0);
  EXPECT_DOUBLE_EQ(*monte_carlo_p_value(0.0, {1.0, 2.0, 3.0}), 1.0);
}

// The plain model through the model's code: every existing field as before (analysis_test
// checks those against the parts), the one criterion's threshold and summary those of the
// fit, and the goodness of fit of the fitted line.
TEST(analyse, plain_model_criterion_is_the_fits_threshold_and_summary_bit_for_bit) {
  const LevelTable t = detection();
  AnalysisOptions options;
  options.fit = FitMethod::compatible;
  options.threads = 3;
  options.monte_carlo_gof = true;
  AnalysisResult result;
  ASSERT_EQ(analyse(t, 0.75f, options, result), AnalysisStatus::complete);
  ASSERT_EQ(result.criteria.size(), 1u);
  EXPECT_TRUE(same_float(result.criteria[0].criterion, 0.75f));
  EXPECT_TRUE(same_float(result.criteria[0].threshold, result.threshold));
  EXPECT_TRUE(same_float(result.criteria[0].threshold_sd, result.summary.threshold_sd));
  EXPECT_TRUE(same_interval(result.criteria[0].threshold_bounds, result.summary.threshold_bounds));
  EXPECT_EQ(result.guess, 0.0f);
  EXPECT_EQ(result.lapse, 0.0f);
  for (const Replicate& replicate : result.replicates) EXPECT_EQ(replicate.lapse, 0.0f);

  const GoodnessOfFit& gof = result.goodness_of_fit;
  EXPECT_EQ(gof.degrees_of_freedom, 6);
  EXPECT_DOUBLE_EQ(gof.deviance, model_deviance(t.count, t.level.data(), t.trials.data(), t.positive.data(), 0.0f,
                                                0.0f, result.intercept, result.slope));
  // The chi-squared approximation in both statistics; the detection data fit well.
  EXPECT_NEAR(*gof.deviance_p, goodness_of_fit::chi_squared_upper_tail(gof.deviance, 6), 1e-12);
  EXPECT_NEAR(*gof.chi_squared_p,
              goodness_of_fit::chi_squared_upper_tail(result.reported_chi_squared(), 6), 1e-12);
  EXPECT_GT(*gof.deviance_p, 0.5);
  // Every accepted replicate converged, so there are at least as many deviances.
  EXPECT_GE(gof.samples, 1000);
  EXPECT_LE(gof.samples, result.attempts);
  EXPECT_GT(*gof.deviance_p_mc, 0.3);
  // The plain analysis without the Monte-Carlo p-value keeps the same replicates.
  AnalysisOptions without = options;
  without.monte_carlo_gof = false;
  AnalysisResult plain;
  ASSERT_EQ(analyse(t, 0.75f, without, plain), AnalysisStatus::complete);
  EXPECT_TRUE(same_replicates(plain, result));
  EXPECT_FALSE(plain.goodness_of_fit.deviance_p_mc.has_value());
  EXPECT_EQ(plain.goodness_of_fit.samples, 0);
}

// The models' bootstraps give the same replicates, deviances and summaries on 1, 2 and 7
// threads, with draws on the workers (48 trials: inversion) and on the calling thread
// (120 trials: BTPE).
TEST(analyse, models_give_the_same_bits_on_any_number_of_threads) {
  struct Case {
    const char* name;
    PsychometricModel model;
    int trials;
  };
  const Case cases[] = {
      {"2AFC, fixed lapse, log axis, inversion", {0.5f, 0.01f, false, 0.0f, true}, 48},
      {"2AFC, free lapse, log axis, inversion", {0.5f, 0.0f, true, 0.06f, true}, 48},
      {"2AFC, free lapse, log axis, BTPE", {0.5f, 0.0f, true, 0.06f, true}, 120},
      {"4AFC, fixed lapse, linear, BTPE", {0.25f, 0.02f, false, 0.0f, false}, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnalysisOptions options;
    options.fit = FitMethod::compatible;
    options.model = c.model;
    options.replications = 300;
    options.monte_carlo_gof = true;
    options.criteria = {0.9f, 0.6f, 0.75f};
    std::vector<AnalysisResult> results;
    for (int threads : {1, 2, 7}) {
      options.threads = threads;
      AnalysisResult result;
      ASSERT_EQ(analyse(two_afc(c.trials), 0.75f, options, result), AnalysisStatus::complete);
      results.push_back(result);
    }
    const AnalysisResult& one = results.front();
    ASSERT_EQ(one.criteria.size(), 3u);
    EXPECT_GT(one.goodness_of_fit.samples, 0);
    for (const AnalysisResult& other : results) {
      EXPECT_TRUE(same_replicates(other, one));
      EXPECT_EQ(other.goodness_of_fit.simulated_deviances, one.goodness_of_fit.simulated_deviances);
      EXPECT_EQ(other.goodness_of_fit.deviance_p_mc, one.goodness_of_fit.deviance_p_mc);
      for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_TRUE(same_float(other.criteria[k].threshold_sd, one.criteria[k].threshold_sd));
        EXPECT_TRUE(same_interval(other.criteria[k].threshold_bounds, one.criteria[k].threshold_bounds));
      }
    }
    // A free lapse rate is estimated afresh in the refits.
    if (c.model.lapse_free) {
      bool varies = false;
      for (const Replicate& r : one.replicates) varies |= r.lapse != one.replicates[0].lapse;
      EXPECT_TRUE(varies);
    }
  }
}

// On a log axis the thresholds are on the stimulus scale: the threshold and the interval
// bounds at the fit's criterion are 10^ of those on the log axis (percentiles commute with
// the monotone map); the SD is the half-distance of the mapped percentiles.
TEST(analyse, log_axis_reports_thresholds_and_intervals_on_the_stimulus_scale) {
  AnalysisOptions options;
  options.fit = FitMethod::compatible;
  options.model = {0.5f, 0.01f, false, 0.0f, true};
  options.replications = 400;
  options.threads = 2;
  options.criteria = {0.75f, 0.9f};
  AnalysisResult result;
  ASSERT_EQ(analyse(two_afc(48), 0.75f, options, result), AnalysisStatus::complete);
  const auto up = [](float t) { return static_cast<float>(std::pow(10.0, static_cast<double>(t))); };
  const CriterionEstimate& at = result.criteria[0];
  EXPECT_TRUE(same_float(at.threshold, up(result.threshold)));
  EXPECT_TRUE(same_float(at.threshold_bounds.lower95, up(result.summary.threshold_bounds.lower95)));
  EXPECT_TRUE(same_float(at.threshold_bounds.upper95, up(result.summary.threshold_bounds.upper95)));
  EXPECT_TRUE(same_float(at.threshold_bounds.lower90, up(result.summary.threshold_bounds.lower90)));
  EXPECT_TRUE(same_float(at.threshold_bounds.upper90, up(result.summary.threshold_bounds.upper90)));
  EXPECT_GT(at.threshold, 0.005f);
  EXPECT_LT(at.threshold, 0.32f);
  EXPECT_GT(result.criteria[1].threshold, at.threshold);
  EXPECT_LT(at.threshold_bounds.lower95, at.threshold);
  EXPECT_GT(at.threshold_bounds.upper95, at.threshold);
}

TEST(analyse, refuses_models_that_do_not_apply_naming_the_level_or_criterion) {
  AnalysisOptions log_axis;
  log_axis.fit = FitMethod::compatible;
  log_axis.model.log_axis = true;
  AnalysisResult result;
  EXPECT_EQ(analyse(table_of({0.5f, 0.0f, 1.0f}, {10, 10, 10}, {2, 5, 8}), 0.5f, log_axis, result),
            AnalysisStatus::invalid_model);
  EXPECT_EQ(result.model_problem, ModelProblem::level_not_positive);
  EXPECT_EQ(result.model_problem_value, 0.0f);
  EXPECT_NE(model_problem_message(result.model_problem, result.model_problem_value)
                .find("Stimulus level 0 "),
            std::string::npos);

  // The file's criterion 0.5 is the guess rate of a 2AFC task: out of range.
  AnalysisOptions two_afc_model;
  two_afc_model.fit = FitMethod::compatible;
  two_afc_model.model.guess = guess_of_alternatives(2);
  AnalysisResult refused;
  EXPECT_EQ(analyse(detection(), 0.5f, two_afc_model, refused), AnalysisStatus::invalid_model);
  EXPECT_EQ(refused.model_problem, ModelProblem::criterion_out_of_range);
  EXPECT_EQ(refused.model_problem_value, 0.5f);
  // Criteria given in range replace it; the fit then runs at the first of them.
  two_afc_model.criteria = {0.8f};
  two_afc_model.replications = 0;
  AnalysisResult fitted;
  EXPECT_EQ(analyse(detection(), 0.5f, two_afc_model, fitted), AnalysisStatus::complete);
  EXPECT_EQ(fitted.fit_criterion, 0.8f);
  two_afc_model.model.lapse = 0.6f;
  EXPECT_EQ(analyse(detection(), 0.5f, two_afc_model, fitted), AnalysisStatus::invalid_model);
  EXPECT_EQ(fitted.model_problem, ModelProblem::invalid_asymptotes);
}

namespace {

// The Monte-Carlo p-values of `sets` data sets of 5 levels with 24 trials each drawn from
// the 2AFC model with line -2 + 1.0 x (x = 0 .. 4) on their own seeds, each fitted with a
// fixed guess rate 1/2 and 50 replications. With `zigzag` the data come instead from
// proportions that alternate between 0.6 and 0.95, which no monotone curve fits.
std::vector<double> monte_carlo_p_values(int sets, bool zigzag) {
  std::mt19937 random(zigzag ? 77u : 7u);
  const float x[5] = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f};
  AnalysisOptions options;
  options.fit = FitMethod::compatible;
  options.model.guess = 0.5f;
  options.replications = 50;
  options.threads = 1;
  options.monte_carlo_gof = true;
  std::vector<double> p_values;
  for (int set = 0; set < sets; ++set) {
    LevelTable t;
    t.resize(5);
    for (int i = 0; i < 5; ++i) {
      const double phi = 0.5 * std::erfc(-(-2.0 + x[i]) / std::sqrt(2.0));
      const double p = zigzag ? (i % 2 == 0 ? 0.6 : 0.95) : 0.5 + 0.5 * phi;
      t.level[i] = x[i];
      t.trials[i] = 24;
      t.positive[i] = std::binomial_distribution<int>(24, p)(random);
    }
    options.seed = 1000 + set;
    AnalysisResult result;
    if (analyse(t, 0.75f, options, result) != AnalysisStatus::complete) continue;
    p_values.push_back(*result.goodness_of_fit.deviance_p_mc);
  }
  return p_values;
}

// The chi-squared test of p-values binned into ten equal bins against the uniform law.
goodness_of_fit::ChiSquaredResult uniformity(const std::vector<double>& p_values) {
  std::vector<std::int64_t> bins(10, 0);
  for (double p : p_values) ++bins[std::min(9, static_cast<int>(p * 10.0))];
  return goodness_of_fit::chi_squared_test(bins, std::vector<double>(10, 0.1), 5.0);
}

}  // namespace

// Under the model the Monte-Carlo p-value is close to uniform; data from a wrong model
// give p-values piled up near 0, which the same test rejects.
TEST(monte_carlo_p_value, is_uniform_under_the_model_and_not_under_a_wrong_one) {
  const std::vector<double> under_model = monte_carlo_p_values(200, false);
  ASSERT_GE(under_model.size(), 190u);
  const goodness_of_fit::ChiSquaredResult uniform = uniformity(under_model);
  EXPECT_GT(uniform.upper_tail, 0.001) << "chi-squared " << uniform.statistic;

  const std::vector<double> wrong_model = monte_carlo_p_values(100, true);
  ASSERT_GE(wrong_model.size(), 90u);
  const goodness_of_fit::ChiSquaredResult rejected = uniformity(wrong_model);
  EXPECT_LT(rejected.upper_tail, 1e-6) << "chi-squared " << rejected.statistic;
  std::printf("uniformity: chi-squared %.2f (9 df, p %.3g) under the model, %.1f (p %.3g) "
              "under the wrong one\n",
              uniform.statistic, uniform.upper_tail, rejected.statistic, rejected.upper_tail);
}
