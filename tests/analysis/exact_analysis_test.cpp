// exact_analysis_test.cpp -- the analysis under the exact fit (the default): its estimates
// against R's glm, the data sets without a maximum or a threshold, the options check, the
// data set's own bootstrap stream, and the bootstrap's spread against the asymptotic
// standard errors of the maximum-likelihood fit.
#include "analysis/analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/curve.h"
#include "model/beta_binomial.h"
#include "support/float_bits.h"
#include "support/level_tables.h"

using namespace quilmera;

namespace {

LevelTable detection() {
  return table_of({1, 2, 3, 4, 5, 6, 7, 8}, {40, 40, 40, 40, 40, 40, 40, 40},
                  {2, 5, 10, 17, 25, 31, 36, 39});
}

AnalysisOptions fit_only() {
  AnalysisOptions options;
  options.replications = 0;
  return options;
}

bool same_replicates(const AnalysisResult& a, const AnalysisResult& b) {
  return a.attempts == b.attempts && a.replicates.size() == b.replicates.size() &&
         (a.replicates.empty() ||
          std::memcmp(a.replicates.data(), b.replicates.data(),
                      a.replicates.size() * sizeof(Replicate)) == 0);
}

double relative(double a, double b) { return std::fabs(a - b) / std::fabs(b); }

}  // namespace

// The maximum-likelihood line, as R 4.2's glm(cbind(r, n - r) ~ x, family =
// binomial(link = "probit"), control = glm.control(epsilon = 1e-14)) gives it; threshold
// (qnorm(criterion) - a) / b.
TEST(analyse, exact_fit_is_the_maximum_r_glm_finds) {
  struct Case {
    const char* name;
    LevelTable table;
    float criterion;
    double intercept, gradient, threshold, deviance;
  };
  const Case cases[] = {
      // A child's data set, where the console's fit stops far from the maximum.
      {"child", table_of({35, 40, 45, 50, 55}, {4, 3, 4, 3, 3}, {1, 0, 2, 3, 3}), 0.75f,
       -7.12863220983, 0.164911050806, 47.3171562601, 4.26655418809},
      {"detection", detection(), 0.75f, -2.15852230494, 0.494523513816, 5.72877118274,
       0.234323870255},
      {"0 5 14 18 20 of 20", table_of({1, 2, 3, 4, 5}, {20, 20, 20, 20, 20}, {0, 5, 14, 18, 20}),
       0.5f, -3.119780647, 1.16920135348, 2.66830057776, 1.98798209235},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnalysisResult result;
    ASSERT_EQ(analyse(c.table, c.criterion, fit_only(), result), AnalysisStatus::complete);
    EXPECT_EQ(result.fit, FitMethod::ml);
    EXPECT_LT(relative(result.exact.intercept, c.intercept), 1e-6);
    EXPECT_LT(relative(result.exact.slope, c.gradient), 1e-6);
    EXPECT_LT(relative(result.threshold, c.threshold), 1e-6);
    EXPECT_LT(std::fabs(result.goodness_of_fit.deviance - c.deviance), 1e-6);
    EXPECT_EQ(result.goodness_of_fit.degrees_of_freedom, c.table.count - 2);
    EXPECT_FALSE(result.caution_not_maximum);
  }
  // The compatible fit of the child's data set is the console's, short of the maximum.
  AnalysisOptions compatible = fit_only();
  compatible.fit = FitMethod::compatible;
  AnalysisResult console;
  ASSERT_EQ(analyse(cases[0].table, 0.75f, compatible, console), AnalysisStatus::complete);
  EXPECT_TRUE(console.caution_not_maximum);
  EXPECT_GT(relative(console.gradient, cases[0].gradient), 1.0);
}

TEST(analyse, exact_fit_says_when_there_is_no_maximum_or_no_threshold) {
  struct Case {
    const char* name;
    LevelTable table;
    PsychometricModel model;
    AnalysisStatus status;
    const char* message;  // a part of the message
  };
  PsychometricModel afc;
  afc.guess = 0.5f;
  PsychometricModel log_axis;
  log_axis.log_axis = true;
  const Case cases[] = {
      {"separated", table_of({1, 2, 3, 4}, {10, 10, 10, 10}, {0, 0, 10, 10}), {},
       AnalysisStatus::no_maximum, "separated at stimulus level 2.5"},
      {"separated on a log axis", table_of({1, 10, 100}, {10, 10, 10}, {0, 10, 10}), log_axis,
       AnalysisStatus::no_maximum, "separated at stimulus level 3.16228"},
      {"at or below chance", table_of({1, 2, 3}, {20, 20, 20}, {8, 10, 9}), afc,
       AnalysisStatus::no_maximum, "guess rate"},
      {"one level", table_of({2.5f}, {20}, {7}), {}, AnalysisStatus::no_maximum, "2.5"},
      // Every kind of limit of the plain model: none or all positive, a falling step with
      // a level at it, a step at the first and at the last level.
      {"none positive", table_of({1, 2, 3}, {10, 10, 10}, {0, 0, 0}), {},
       AnalysisStatus::no_maximum, ""},
      {"all positive", table_of({1, 2, 3}, {10, 10, 10}, {10, 10, 10}), {},
       AnalysisStatus::no_maximum, ""},
      {"falling, a level at the step", table_of({1, 2, 3, 4}, {10, 10, 10, 10}, {10, 10, 4, 0}),
       {}, AnalysisStatus::no_maximum, "separated at stimulus level 3"},
      {"step at the first level", table_of({1, 2, 3}, {10, 10, 10}, {3, 10, 10}), {},
       AnalysisStatus::no_maximum, "separated at stimulus level 1"},
      {"step at the last level", table_of({1, 2, 3}, {10, 10, 10}, {0, 0, 6}), {},
       AnalysisStatus::no_maximum, "separated at stimulus level 3"},
      {"equal proportions", table_of({1, 2, 3}, {10, 10, 10}, {5, 5, 5}), {},
       AnalysisStatus::no_line, "The fitted function is flat"},
      {"symmetric about the middle", table_of({1, 2, 3}, {20, 20, 20}, {10, 5, 10}), {},
       AnalysisStatus::no_line, "The fitted function is flat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnalysisOptions options;
    options.replications = 20;
    options.threads = 1;
    options.model = c.model;
    AnalysisResult result;
    ASSERT_EQ(analyse(c.table, 0.75f, options, result), c.status);
    EXPECT_NE(result.fit_message.find(c.message), std::string::npos) << result.fit_message;
    EXPECT_TRUE(result.replicates.empty());
  }
}

TEST(analyse, exact_fit_finds_the_maximum_of_data_one_count_from_separation) {
  // One response on the wrong side of the step: a finite, steep maximum.
  const LevelTable cases[] = {
      table_of({1, 2, 3, 4}, {10, 10, 10, 10}, {1, 0, 10, 10}),
      table_of({1, 2, 3, 4}, {10, 10, 10, 10}, {0, 0, 10, 9}),
      table_of({1, 2, 3, 4}, {10, 10, 10, 10}, {10, 9, 0, 1}),
      table_of({1, 2, 3}, {10, 10, 10}, {1, 0, 9}),
  };
  for (const LevelTable& table : cases) {
    AnalysisResult result;
    EXPECT_EQ(analyse(table, 0.5f, fit_only(), result), AnalysisStatus::complete)
        << result.fit_message;
  }
}

TEST(analyse, exact_fit_takes_any_number_of_levels) {
  // An adaptive staircase's shape: 5000 distinct levels of 1 to 3 trials each.
  std::vector<float> x;
  std::vector<int> n, r;
  std::uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 16777216.0;
  };
  for (int i = 0; i < 5000; ++i) {
    x.push_back(0.002f * static_cast<float>(i));
    n.push_back(1 + static_cast<int>(3 * next()));
    const double p = 0.5 * std::erfc(-(x.back() - 5.0) / 1.5 / std::sqrt(2.0));
    int k = 0;
    for (int j = 0; j < n.back(); ++j) k += next() < p ? 1 : 0;
    r.push_back(k);
  }
  AnalysisOptions options;
  options.replications = 50;
  AnalysisResult result;
  ASSERT_EQ(analyse(table_of(x, n, r), 0.5f, options, result), AnalysisStatus::complete);
  EXPECT_EQ(result.replicates.size(), 50u);
  // The truth is threshold 5 and gradient 1 / 1.5, some 7000 trials away.
  EXPECT_NEAR(result.threshold, 5.0, 0.15);
  EXPECT_NEAR(result.gradient, 1.0 / 1.5, 0.1);
  EXPECT_LT(result.summary.threshold_bounds.lower95, result.threshold);
  EXPECT_GT(result.summary.threshold_bounds.upper95, result.threshold);
  // The compatible fit keeps the console's limit.
  options.fit = FitMethod::compatible;
  AnalysisResult refused;
  EXPECT_EQ(analyse(table_of(x, n, r), 0.5f, options, refused), AnalysisStatus::invalid_model);
  EXPECT_EQ(refused.model_problem, ModelProblem::too_many_levels);
}

TEST(check_options, words_every_refusal_for_its_field) {
  struct Case {
    const char* name;
    AnalysisOptions options;
    OptionField field;
    const char* message;
  };
  auto with = [](auto change) {
    AnalysisOptions options;
    change(options);
    return options;
  };
  const Case cases[] = {
      {"replications", with([](AnalysisOptions& o) { o.replications = -1; }),
       OptionField::replications, "-1 is not a whole number from 0 to 1000000"},
      {"guess", with([](AnalysisOptions& o) { o.model.guess = 1.0f; }), OptionField::guess,
       "1 is not a number from 0 to 1 (1 excluded)"},
      {"lapse", with([](AnalysisOptions& o) { o.model.lapse = NAN; }), OptionField::lapse,
       "nan is not a number from 0 to 1 (1 excluded)"},
      {"lapse bound", with([](AnalysisOptions& o) {
         o.model.lapse_free = true;
         o.model.lapse_max = 0.0f;
       }),
       OptionField::lapse_max, "0 is not a number between 0 and 1 (both excluded)"},
      {"asymptotes", with([](AnalysisOptions& o) {
         o.model.guess = 0.5f;
         o.model.lapse = 0.5f;
       }),
       OptionField::model, "the guess rate 0.5 and the lapse rate 0.5 must add up to less than 1"},
      {"criterion", with([](AnalysisOptions& o) { o.criteria = {0.5f, 1.0f}; }),
       OptionField::criteria, "1 is not a number between 0 and 1 (both excluded)"},
      {"criterion below chance", with([](AnalysisOptions& o) {
         o.model.guess = 0.5f;
         o.criteria = {0.5f};
       }),
       OptionField::criteria,
       "0.5 is outside the model's proportions, between the guess rate 0.5 and 1 - the lapse "
       "rate, 1 (both excluded)"},
      {"criterion twice", with([](AnalysisOptions& o) { o.criteria = {0.75f, 0.75f}; }),
       OptionField::criteria, "0.75 given twice"},
      {"gof", with([](AnalysisOptions& o) {
         o.monte_carlo_gof = true;
         o.replications = 0;
       }),
       OptionField::monte_carlo_gof, "needs bootstrap replications, and the replication count is 0"},
      {"bca with the compatible fit", with([](AnalysisOptions& o) {
         o.fit = FitMethod::compatible;
         o.interval = IntervalMethod::bca;
       }),
       OptionField::interval,
       "BCa bounds need the default fit, whose refits their jackknife makes; the compatible "
       "fit has percentile bounds only"},
      {"overdispersion with the compatible fit", with([](AnalysisOptions& o) {
         o.fit = FitMethod::compatible;
         o.overdispersion = true;
       }),
       OptionField::overdispersion,
       "beta-binomial counts need the default fit; the compatible fit has binomial counts "
       "only"},
      {"studentized without overdispersion",
       with([](AnalysisOptions& o) { o.interval = IntervalMethod::studentized; }),
       OptionField::interval,
       "studentized bounds are defined for beta-binomial counts (overdispersion), whose "
       "estimated dispersion they allow for; binomial counts have percentile or bca bounds"},
      {"studentized with the compatible fit", with([](AnalysisOptions& o) {
         o.fit = FitMethod::compatible;
         o.interval = IntervalMethod::studentized;
       }),
       OptionField::interval,
       "studentized bounds are defined for beta-binomial counts (overdispersion), whose "
       "estimated dispersion they allow for; binomial counts have percentile or bca bounds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<OptionProblem> problem = check_options(c.options);
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->field, c.field);
    EXPECT_EQ(problem->message, c.message);
  }
  AnalysisOptions good;
  good.model.guess = 0.5f;
  good.model.lapse_free = true;
  good.model.lapse_max = 0.06f;
  good.criteria = {0.75f, 0.9f};
  good.monte_carlo_gof = true;
  good.interval = IntervalMethod::bca;
  good.overdispersion = true;
  EXPECT_FALSE(check_options(good).has_value());
  good.interval = IntervalMethod::studentized;
  EXPECT_FALSE(check_options(good).has_value());
}

// The interval method by default: studentized with overdispersion whatever the model, else
// BCa for yes/no data and percentile otherwise; a method asked for is kept.
TEST(interval_method, default_follows_the_model_and_names_round_trip) {
  struct Case {
    const char* name;
    float guess;
    bool lapse_free, overdispersion;
    IntervalMethod method;
  };
  const Case cases[] = {
      {"yes/no", 0.0f, false, false, IntervalMethod::bca},
      {"2AFC", 0.5f, false, false, IntervalMethod::percentile},
      {"free lapse", 0.0f, true, false, IntervalMethod::percentile},
      {"yes/no overdispersed", 0.0f, false, true, IntervalMethod::studentized},
      {"2AFC overdispersed", 0.5f, false, true, IntervalMethod::studentized},
      {"free lapse overdispersed", 0.0f, true, true, IntervalMethod::studentized},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnalysisOptions options;
    options.model.guess = c.guess;
    options.model.lapse_free = c.lapse_free;
    options.model.lapse_max = 0.06f;
    options.overdispersion = c.overdispersion;
    EXPECT_EQ(interval_method(options), c.method);
    options.interval = IntervalMethod::percentile;
    EXPECT_EQ(interval_method(options), IntervalMethod::percentile);
  }
  for (IntervalMethod method :
       {IntervalMethod::percentile, IntervalMethod::bca, IntervalMethod::studentized}) {
    EXPECT_EQ(interval_method_named(interval_method_name(method)), method);
  }
  EXPECT_EQ(interval_method_named("student"), std::nullopt);
  EXPECT_EQ(interval_method_named(""), std::nullopt);
}

TEST(data_set_stream, depends_on_the_seed_the_content_and_the_model_only) {
  AnalysisOptions options;
  const std::uint64_t base = data_set_stream(detection(), options);
  EXPECT_EQ(data_set_stream(detection(), options), base);
  // The criteria draw nothing: they take no part.
  AnalysisOptions criteria = options;
  criteria.criteria = {0.6f, 0.9f};
  EXPECT_EQ(data_set_stream(detection(), criteria), base);
  // Every other input changes the stream.
  AnalysisOptions seed = options;
  seed.seed = options.seed + 1;
  AnalysisOptions guess = options;
  guess.model.guess = 0.5f;
  AnalysisOptions axis = options;
  axis.model.log_axis = true;
  LevelTable count = detection();
  count.positive[3] += 1;
  LevelTable level = detection();
  level.level[0] = std::nextafter(1.0f, 2.0f);
  LevelTable trials = detection();
  trials.trials[7] = 41;
  LevelTable order = detection();
  std::swap(order.positive[0], order.positive[1]);
  std::swap(order.level[0], order.level[1]);
  const std::uint64_t others[] = {
      data_set_stream(detection(), seed), data_set_stream(detection(), guess),
      data_set_stream(detection(), axis), data_set_stream(count, options),
      data_set_stream(level, options),    data_set_stream(trials, options),
      data_set_stream(order, options)};
  for (std::uint64_t other : others) EXPECT_NE(other, base);
}

TEST(analyse, exact_bootstrap_is_the_data_sets_own_and_the_same_on_every_thread_count) {
  AnalysisOptions options;
  options.replications = 300;
  AnalysisResult one, four, again;
  options.threads = 1;
  ASSERT_EQ(analyse(detection(), 0.75f, options, one), AnalysisStatus::complete);
  options.threads = 4;
  ASSERT_EQ(analyse(detection(), 0.75f, options, four), AnalysisStatus::complete);
  ASSERT_EQ(analyse(detection(), 0.75f, options, again), AnalysisStatus::complete);
  EXPECT_TRUE(same_replicates(one, four));
  EXPECT_TRUE(same_replicates(one, again));
  // One count more: another data set, another stream.
  LevelTable other = detection();
  other.positive[4] += 1;
  AnalysisResult changed;
  ASSERT_EQ(analyse(other, 0.75f, options, changed), AnalysisStatus::complete);
  EXPECT_NE(changed.replicates.front().slope, one.replicates.front().slope);
}

// Counts of millions of trials, where the log-likelihood (about -1.2e7) rounds in its last
// places: a local search that stops at its step cap a rounding above a converged maximum
// is the same maximum, not a fit that did not converge. Every bootstrap attempt of these
// data sets has a maximum, so none may be rejected, and the jackknife of the two levels
// of 2147483647 trials has every maximum BCa needs.
TEST(analyse, a_rounding_above_a_converged_maximum_is_the_same_maximum) {
  const LevelTable ten_million = table_of({1, 2}, {10000000, 10000000}, {3085375, 6914625});
  const LevelTable largest =
      table_of({121, 131}, {2147483647, 2147483647}, {395266109, 2142789331});
  struct Case {
    const char* name;
    const LevelTable* table;
    void (*set)(AnalysisOptions&);
  };
  const Case cases[] = {
      {"fixed guess and lapse", &ten_million,
       [](AnalysisOptions& o) {
         o.model.guess = 0.1f;
         o.model.lapse = 0.02f;
       }},
      {"free lapse", &ten_million,
       [](AnalysisOptions& o) {
         o.model.lapse_free = true;
         o.model.lapse_max = 0.06f;
       }},
      {"cauchy", &ten_million,
       [](AnalysisOptions& o) { ASSERT_FALSE(select_sigmoid(o, "cauchy").has_value()); }},
      {"cauchy, largest counts", &largest,
       [](AnalysisOptions& o) { ASSERT_FALSE(select_sigmoid(o, "cauchy").has_value()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnalysisOptions options;
    options.replications = 500;
    options.interval = IntervalMethod::bca;
    c.set(options);
    AnalysisResult result;
    ASSERT_EQ(analyse(*c.table, 0.5f, options, result), AnalysisStatus::complete);
    EXPECT_EQ(result.attempts, 500);
    EXPECT_TRUE(std::isfinite(result.gradient_method_bounds.lower95));
    EXPECT_TRUE(std::isfinite(result.gradient_method_bounds.upper95));
  }
}

// With overdispersion: the beta-binomial fit's line and dispersion, one degree of freedom
// fewer, Williams' scaled deviance; a bootstrap of beta-binomial counts from the data set's
// own stream, the same on every thread count, and wider than the binomial one where the
// counts are overdispersed. Without the option nothing of the binomial analysis changes.
TEST(analyse, overdispersion_fits_and_bootstraps_the_beta_binomial_model) {
  // Counts that scatter about any probit line more than binomial ones.
  const LevelTable scattered = table_of({1, 2, 3, 4, 5, 6, 7, 8}, {40, 40, 40, 40, 40, 40, 40, 40},
                                        {1, 9, 6, 22, 16, 34, 29, 40});
  AnalysisOptions binomial;
  binomial.replications = 400;
  binomial.threads = 1;
  binomial.interval = IntervalMethod::bca;
  AnalysisOptions options = binomial;
  options.overdispersion = true;
  AnalysisResult plain, one, four;
  ASSERT_EQ(analyse(scattered, 0.75f, binomial, plain), AnalysisStatus::complete);
  ASSERT_EQ(analyse(scattered, 0.75f, options, one), AnalysisStatus::complete);
  options.threads = 4;
  ASSERT_EQ(analyse(scattered, 0.75f, options, four), AnalysisStatus::complete);
  EXPECT_FALSE(plain.dispersion.has_value());
  ASSERT_TRUE(one.dispersion.has_value());
  const std::vector<double> t = {1, 2, 3, 4, 5, 6, 7, 8}, n(8, 40.0),
                            r = {1, 9, 6, 22, 16, 34, 29, 40};
  const BetaBinomialFit fit = fit_beta_binomial(8, t.data(), n.data(), r.data(), ExactModel());
  EXPECT_EQ(*one.dispersion, fit.dispersion);
  EXPECT_GT(*one.dispersion, 0.02);
  EXPECT_EQ(one.exact.slope, fit.fit.parameters.slope);
  EXPECT_EQ(one.goodness_of_fit.degrees_of_freedom, plain.goodness_of_fit.degrees_of_freedom - 1);
  EXPECT_DOUBLE_EQ(one.goodness_of_fit.deviance,
                   beta_binomial_deviance(8, t.data(), n.data(), r.data(), ExactModel(),
                                          fit.fit.parameters, fit.dispersion));
  EXPECT_EQ(one.goodness_of_fit.log_likelihood, fit.fit.log_likelihood);
  EXPECT_TRUE(same_replicates(one, four));
  EXPECT_EQ(one.gradient_method_bounds.lower95, four.gradient_method_bounds.lower95);
  // The replicates of overdispersed counts spread more: the threshold's SD is larger than
  // the binomial bootstrap's by 1.7 here (sqrt(1 + 39 rho) = 1.9); at least 1.25 asked.
  EXPECT_GT(one.criteria[0].threshold_sd, 1.25f * plain.criteria[0].threshold_sd);
  EXPECT_GT(one.criteria[0].threshold_method_bounds.upper95,
            one.criteria[0].threshold_method_bounds.lower95);
}

// The bootstrap's percentile standard deviations of threshold and gradient on 8 levels of
// 40 trials against the asymptotic standard errors of the maximum-likelihood fit (the
// inverse Fisher information, the threshold's by the delta method), computed here in
// double from the fitted line. With 4000 replicates a percentile SD has a Monte-Carlo
// relative error of about 1.8% (its variance is that of a difference of two quantiles);
// the asymptotic values themselves are a few per cent off at this size, so the bound is
// 8% (the ratios are 0.995 and 1.026 here). A bootstrap that drew from a line 20% too
// steep, or refitted to a local optimum, would miss it.
TEST(analyse, exact_bootstrap_spread_matches_the_fishers_information) {
  AnalysisOptions options;
  options.replications = 4000;
  AnalysisResult result;
  const LevelTable table = detection();
  ASSERT_EQ(analyse(table, 0.75f, options, result), AnalysisStatus::complete);
  const double a = result.exact.intercept;
  const double b = result.exact.slope;
  double iaa = 0.0, iab = 0.0, ibb = 0.0;
  for (int i = 0; i < table.count; ++i) {
    const double x = table.level[i];
    const double z = a + b * x;
    const double p = 0.5 * std::erfc(-z / std::sqrt(2.0));
    const double f = std::exp(-0.5 * z * z) / std::sqrt(2.0 * M_PI);
    const double w = table.trials[i] * f * f / (p * (1.0 - p));
    iaa += w;
    iab += w * x;
    ibb += w * x * x;
  }
  const double det = iaa * ibb - iab * iab;
  const double vaa = ibb / det, vab = -iab / det, vbb = iaa / det;
  const double t = result.threshold;
  // t = (z_c - a) / b: dt/da = -1 / b, dt/db = -t / b.
  const double ga = -1.0 / b, gb = -t / b;
  const double threshold_se = std::sqrt(ga * ga * vaa + 2 * ga * gb * vab + gb * gb * vbb);
  const double gradient_se = std::sqrt(vbb);
  EXPECT_NEAR(result.summary.threshold_sd / threshold_se, 1.0, 0.08)
      << result.summary.threshold_sd << " against " << threshold_se;
  EXPECT_NEAR(result.summary.gradient_sd / gradient_se, 1.0, 0.08)
      << result.summary.gradient_sd << " against " << gradient_se;
}

namespace {

// dP/dx of the fitted function at x, by a central difference on the stimulus scale.
double numerical_slope(const AnalysisOptions& options, const AnalysisResult& result,
                       double x) {
  ExactModel exact = exact_model_of(options.model);
  if (options.model.lapse_free) exact.lapse = result.exact.lapse;
  const double h = 1e-5 * std::max(1.0, std::fabs(x));
  const auto p = [&](double v) {
    return exact_probability(exact, result.exact, axis_of(options.model, v));
  };
  return (p(x + h) - p(x - h)) / (2.0 * h);
}

}  // namespace

// Every sigmoid through the whole analysis, on yes/no, 2AFC with a free lapse rate and a
// log axis: the threshold is where the fitted function reaches the criterion, the slope
// at the threshold is dP/dx there (against a central difference), the width spans F from
// 0.05 to 0.95, the log-likelihood is the model's at the fit and the AIC -2 L + 2 k.
TEST(analyse, every_sigmoid_gives_its_threshold_slope_width_and_aic) {
  struct Model {
    const char* name;
    float guess;
    bool lapse_free, log_axis;
  };
  const Model models[] = {{"yes/no", 0.0f, false, false},
                          {"2afc, free lapse", 0.5f, true, false},
                          {"2afc, log10 axis", 0.5f, false, true}};
  const LevelTable two_afc = table_of({0.5f, 1, 2, 4, 8, 16, 32}, {50, 50, 50, 50, 50, 50, 50},
                                      {26, 29, 33, 40, 46, 48, 49});
  for (const Link& link : link_table()) {
    for (const Model& m : models) {
      SCOPED_TRACE(std::string(link.name) + ", " + m.name);
      AnalysisOptions options = fit_only();
      ASSERT_FALSE(select_sigmoid(options, link.name));
      options.model.guess = m.guess;
      options.model.lapse_free = m.lapse_free;
      options.model.lapse_max = m.lapse_free ? 0.06f : 0.0f;
      options.model.log_axis = m.log_axis;
      options.criteria = {m.guess == 0.0f ? 0.5f : 0.75f, 0.9f};
      ASSERT_FALSE(check_options(options));
      const LevelTable table = m.guess == 0.0f ? detection() : two_afc;
      AnalysisResult result;
      ASSERT_EQ(analyse(table, options.criteria[0], options, result), AnalysisStatus::complete);
      ExactModel exact = exact_model_of(options.model);
      EXPECT_EQ(exact.link, &link);
      if (m.lapse_free) exact.lapse = result.exact.lapse;
      for (const CriterionEstimate& estimate : result.criteria) {
        const double x = estimate.threshold;
        const double t = axis_of(options.model, x);
        EXPECT_NEAR(exact_probability(exact, result.exact, t), estimate.criterion, 1e-6);
        ASSERT_TRUE(estimate.slope_at_threshold.has_value());
        EXPECT_LT(relative(*estimate.slope_at_threshold, numerical_slope(options, result, x)),
                  1e-5);
      }
      ASSERT_TRUE(result.width.has_value());
      const double t05 = (link.quantile(0.05) - result.exact.intercept) / result.exact.slope;
      EXPECT_NEAR(link.cdf(result.exact.intercept + result.exact.slope * (t05 + *result.width)),
                  0.95, 1e-12);
      std::vector<double> t, n, r;
      for (int i = 0; i < table.count; ++i) {
        t.push_back(axis_of(options.model, table.level[i]));
        n.push_back(table.trials[i]);
        r.push_back(table.positive[i]);
      }
      const double l = exact_log_likelihood(t.size(), t.data(), n.data(), r.data(), exact,
                                            result.exact);
      EXPECT_NEAR(result.goodness_of_fit.log_likelihood, l, 1e-9 * std::fabs(l));
      EXPECT_DOUBLE_EQ(akaike_information(options.model, l),
                       -2.0 * l + 2.0 * (m.lapse_free ? 3 : 2));
    }
  }
}

// The Weibull is the Gumbel on ln x: its fit is the Gumbel's on a log10 axis with the
// slope scaled by 1 / ln 10 (the same function of x), whatever --log-x says, and the
// stimulus levels must be positive.
TEST(analyse, weibull_is_the_gumbel_on_the_natural_log_axis) {
  const LevelTable table = table_of({0.5f, 1, 2, 4, 8, 16, 32}, {50, 50, 50, 50, 50, 50, 50},
                                    {26, 29, 33, 40, 46, 48, 49});
  AnalysisOptions weibull = fit_only(), gumbel = fit_only();
  ASSERT_FALSE(select_sigmoid(weibull, "weibull"));
  ASSERT_FALSE(select_sigmoid(gumbel, "gumbel"));
  EXPECT_TRUE(weibull.model.ln_axis);
  for (AnalysisOptions* o : {&weibull, &gumbel}) o->model.guess = 0.5f;
  gumbel.model.log_axis = true;
  AnalysisResult w, g;
  ASSERT_EQ(analyse(table, 0.75f, weibull, w), AnalysisStatus::complete);
  ASSERT_EQ(analyse(table, 0.75f, gumbel, g), AnalysisStatus::complete);
  EXPECT_LT(relative(w.exact.slope, g.exact.slope / std::log(10.0)), 1e-6);
  EXPECT_LT(relative(w.exact.intercept, g.exact.intercept), 1e-6);
  EXPECT_LT(relative(w.criteria[0].threshold, g.criteria[0].threshold), 1e-6);
  EXPECT_LT(relative(*w.criteria[0].slope_at_threshold, *g.criteria[0].slope_at_threshold),
            1e-5);
  EXPECT_NEAR(w.goodness_of_fit.log_likelihood, g.goodness_of_fit.log_likelihood, 1e-9);
  // P(x) = g + (1 - g) (1 - exp(-(x / alpha)^beta)) at every level.
  const double alpha = std::exp(-w.exact.intercept / w.exact.slope), beta = w.exact.slope;
  ExactModel exact = exact_model_of(weibull.model);
  for (int i = 0; i < table.count; ++i) {
    const double x = table.level[i];
    EXPECT_NEAR(exact_probability(exact, w.exact, std::log(x)),
                0.5 + 0.5 * (1.0 - std::exp(-std::pow(x / alpha, beta))), 1e-14);
  }
  // --log-x changes nothing of the Weibull.
  AnalysisOptions logged = weibull;
  logged.model.log_axis = true;
  AnalysisResult l;
  ASSERT_EQ(analyse(table, 0.75f, logged, l), AnalysisStatus::complete);
  EXPECT_EQ(l.exact.slope, w.exact.slope);
  const LevelTable zero = table_of({0, 1, 2}, {10, 10, 10}, {6, 7, 9});
  AnalysisResult z;
  EXPECT_EQ(analyse(zero, 0.75f, weibull, z), AnalysisStatus::invalid_model);
  EXPECT_EQ(z.model_problem, ModelProblem::level_not_positive);
}

TEST(select_sigmoid, names_the_sigmoids_and_keeps_the_normal_plain) {
  AnalysisOptions options;
  ASSERT_FALSE(select_sigmoid(options, "logistic"));
  EXPECT_STREQ(sigmoid_name(options.model), "logistic");
  ASSERT_FALSE(select_sigmoid(options, "normal"));
  EXPECT_TRUE(options.model.plain());
  EXPECT_STREQ(sigmoid_name(options.model), "normal");
  const auto refused = select_sigmoid(options, "probit");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->field, OptionField::sigmoid);
  EXPECT_EQ(refused->message.rfind("'probit' is not a sigmoid; the sigmoids are normal, ", 0), 0u);
  // The compatible fit is the console's probit: no other sigmoid.
  ASSERT_FALSE(select_sigmoid(options, "gumbel"));
  options.fit = FitMethod::compatible;
  const auto compatible = check_options(options);
  ASSERT_TRUE(compatible);
  EXPECT_EQ(compatible->field, OptionField::sigmoid);
  ASSERT_FALSE(select_sigmoid(options, "normal"));
  EXPECT_FALSE(check_options(options));
}

// The bootstrap summaries of the slope at the threshold and of the width, for every
// sigmoid: the width is c / slope (c = F^-1(0.95) - F^-1(0.05)), a decreasing function of
// the slope alone, so its percentile bounds are c over the gradient's bounds, swapped; the
// slope at threshold's bounds enclose its estimate and are ordered; both the same on 1
// and 4 threads.
TEST(analyse, slope_and_width_intervals_follow_the_replicates) {
  for (const Link& link : link_table()) {
    SCOPED_TRACE(link.name);
    AnalysisOptions options;
    options.replications = 400;
    options.threads = 1;
    ASSERT_FALSE(select_sigmoid(options, link.name));
    options.criteria = {0.5f, 0.8f};
    AnalysisResult result;
    ASSERT_EQ(analyse(detection(), 0.5f, options, result), AnalysisStatus::complete);
    const double c = link.quantile(0.95) - link.quantile(0.05);
    const IntervalSet& g = result.summary.gradient_bounds;
    const IntervalSet& w = result.width_bounds;
    EXPECT_LT(relative(w.lower95, c / g.upper95), 1e-6);
    EXPECT_LT(relative(w.upper95, c / g.lower95), 1e-6);
    EXPECT_LT(relative(w.lower90, c / g.upper90), 1e-6);
    EXPECT_LT(relative(w.upper90, c / g.lower90), 1e-6);
    EXPECT_GT(result.width_sd, 0.0f);
    for (const CriterionEstimate& e : result.criteria) {
      SCOPED_TRACE(e.criterion);
      const IntervalSet& s = e.slope_bounds;
      EXPECT_LE(s.lower95, s.lower90);
      EXPECT_LT(s.lower90, *e.slope_at_threshold);
      EXPECT_LT(*e.slope_at_threshold, s.upper90);
      EXPECT_LE(s.upper90, s.upper95);
      EXPECT_GT(e.slope_sd, 0.0f);
    }
    AnalysisOptions threaded = options;
    threaded.threads = 4;
    AnalysisResult other;
    ASSERT_EQ(analyse(detection(), 0.5f, threaded, other), AnalysisStatus::complete);
    EXPECT_EQ(std::memcmp(&other.width_bounds, &result.width_bounds, sizeof(IntervalSet)), 0);
    EXPECT_EQ(std::memcmp(&other.criteria[1].slope_bounds, &result.criteria[1].slope_bounds,
                          sizeof(IntervalSet)), 0);
  }
}

// The fitted function at given abscissas is the curve's own probability there, bit for
// bit, for both fits, with and without guess and lapse rates, on both axes: what a front
// end that evaluates a fit at new levels (R's predict) gives.
TEST(set_fitted_probabilities, gives_the_curves_probabilities_at_its_abscissas) {
  struct Case {
    const char* name;
    FitMethod fit;
    float guess, lapse;
    bool lapse_free, log_axis;
  };
  const Case cases[] = {
      {"ml plain", FitMethod::ml, 0.0f, 0.0f, false, false},
      {"ml 2afc free lapse log", FitMethod::ml, 0.5f, 0.0f, true, true},
      {"compatible plain", FitMethod::compatible, 0.0f, 0.0f, false, false},
      {"compatible guess lapse", FitMethod::compatible, 0.25f, 0.02f, false, false},
      {"compatible log axis", FitMethod::compatible, 0.0f, 0.0f, false, true},
  };
  const LevelTable table = table_of({1, 2, 3, 4, 5, 6, 7, 8}, {40, 40, 40, 40, 40, 40, 40, 40},
                                    {22, 23, 25, 28, 31, 35, 37, 39});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnalysisOptions options = fit_only();
    options.fit = c.fit;
    options.model.guess = c.guess;
    options.model.lapse = c.lapse;
    options.model.lapse_free = c.lapse_free;
    options.model.lapse_max = c.lapse_free ? 0.06f : 0.0f;
    options.model.log_axis = c.log_axis;
    const float criterion = 0.75f;
    AnalysisResult result;
    ASSERT_EQ(analyse(table, criterion, options, result), AnalysisStatus::complete);
    const std::vector<CurvePoint> curve = result_curve_points(options.model, result, table);
    ASSERT_GT(curve.size(), 40u);
    std::vector<CurvePoint> points;
    for (const CurvePoint& point : curve) points.push_back({point.x, -1.0f});
    set_fitted_probabilities(options.model, result, points);
    for (std::size_t i = 0; i < curve.size(); ++i) {
      ASSERT_EQ(float_bits(points[i].p), float_bits(curve[i].p)) << "at x = " << curve[i].x;
    }
  }
}

TEST(criterion_estimate, at_a_criterion_of_the_run_is_that_criterions_entry_bit_for_bit) {
  // Both fits, and a model with a free lapse rate on a log axis: the estimate after the
  // analysis at each of its criteria is the entry the analysis formed, and at another
  // criterion it is the entry of a run that had it (the criteria draw nothing).
  const LevelTable table = table_of({0.5f, 1, 1.5f, 2, 2.5f, 3, 3.5f}, {50, 50, 50, 50, 50, 50, 50},
                                    {26, 29, 33, 38, 43, 46, 49});
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    AnalysisOptions options;
    options.replications = 300;
    options.threads = 2;
    options.model.guess = 0.5f;
    if (variant == 1) options.fit = FitMethod::compatible;
    if (variant == 2) {
      options.model.log_axis = true;
      options.model.lapse_free = true;
      options.model.lapse_max = 0.06f;
    }
    options.criteria = {0.75f, 0.9f};
    AnalysisResult result;
    ASSERT_EQ(analyse(table, 0.75f, options, result), AnalysisStatus::complete);
    AnalysisOptions other = options;
    other.criteria = {0.75f, 0.6f};
    AnalysisResult at_other;
    ASSERT_EQ(analyse(table, 0.75f, other, at_other), AnalysisStatus::complete);
    const std::pair<float, const CriterionEstimate*> expected[] = {
        {0.75f, &result.criteria[0]}, {0.9f, &result.criteria[1]}, {0.6f, &at_other.criteria[1]}};
    for (const auto& [criterion, entry] : expected) {
      const CriterionEstimate estimate =
          criterion_estimate(options, result, result.replicates, criterion);
      SCOPED_TRACE(criterion);
      const float got[] = {estimate.criterion, estimate.threshold, estimate.threshold_sd,
                           estimate.threshold_bounds.lower95, estimate.threshold_bounds.upper95,
                           estimate.threshold_bounds.lower90, estimate.threshold_bounds.upper90};
      const float want[] = {entry->criterion, entry->threshold, entry->threshold_sd,
                            entry->threshold_bounds.lower95, entry->threshold_bounds.upper95,
                            entry->threshold_bounds.lower90, entry->threshold_bounds.upper90};
      EXPECT_EQ(std::memcmp(got, want, sizeof got), 0);
      EXPECT_EQ(estimate.slope_at_threshold, entry->slope_at_threshold);
      EXPECT_EQ(estimate.slope_sd, entry->slope_sd);
      EXPECT_EQ(std::memcmp(&estimate.slope_bounds, &entry->slope_bounds,
                            sizeof estimate.slope_bounds), 0);
      EXPECT_EQ(estimate.slope_at_threshold.has_value(), variant != 1);
    }
    // Without replicates: the threshold alone.
    const CriterionEstimate bare = criterion_estimate(options, result, {}, 0.9f);
    EXPECT_EQ(bare.threshold, result.criteria[1].threshold);
    EXPECT_EQ(bare.threshold_sd, 0.0f);
  }
}

// The BCa bounds of an estimate after the analysis, which forms and sorts its replicates'
// values anew, are the analysis's own, which read the values its percentile summaries
// sorted: the same bits, at every criterion of the run, for the plain model and on a log
// axis.
TEST(criterion_estimate_bca, at_a_criterion_of_the_run_is_that_criterions_entry_bit_for_bit) {
  for (bool log_axis : {false, true}) {
    SCOPED_TRACE(log_axis);
    AnalysisOptions options;
    options.replications = 600;
    options.threads = 2;
    options.interval = IntervalMethod::bca;
    options.model.log_axis = log_axis;
    options.criteria = {0.5f, 0.25f, 0.8f};
    AnalysisResult result;
    ASSERT_EQ(analyse(detection(), 0.5f, options, result), AnalysisStatus::complete);
    ASSERT_EQ(result.interval_message, "");
    for (const CriterionEstimate& entry : result.criteria) {
      SCOPED_TRACE(entry.criterion);
      std::string message = "not cleared";
      const CriterionEstimate estimate = criterion_estimate_bca(
          detection(), options, result, result.replicates, entry.criterion, message);
      EXPECT_EQ(message, "");
      EXPECT_EQ(std::memcmp(&estimate.threshold_method_bounds, &entry.threshold_method_bounds,
                            sizeof entry.threshold_method_bounds),
                0);
      EXPECT_EQ(std::memcmp(&estimate.slope_method_bounds, &entry.slope_method_bounds,
                            sizeof entry.slope_method_bounds),
                0);
      // Bounds that are not merely the percentile ones.
      EXPECT_NE(std::memcmp(&entry.threshold_method_bounds, &entry.threshold_bounds,
                            sizeof entry.threshold_method_bounds),
                0);
    }
  }
}
