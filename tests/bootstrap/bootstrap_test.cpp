// bootstrap_test.cpp -- the replicate loop, the summaries and the whole bootstrap.
//
// The acceptance test and the index bookkeeping are checked with a scripted stand-in for
// the refit, which returns chosen results and records the counts it was handed. Expected
// counts come from binomial_variate called directly, attempt by attempt and level by
// level, after the same seeding; expected summaries from std::sort and the index table of
// percentile_test.cpp (confirmed with Python's fractions.Fraction); the whole bootstrap with the real fit is
// checked against the asymptotic standard errors of the maximum-likelihood fit, computed
// here in double from the C library's erfc and exp.
#include "bootstrap/bootstrap.h"
#include "bootstrap/percentile.h"
#include "support/goodness_of_fit.h"
#include "support/legacy_bootstrap.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstddef>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "numeric/binomial.h"
#include "numeric/normal.h"
#include "numeric/uniform.h"
#include "support/default_generators.h"
#include "probit/probit_fit.h"
#include "support/float_bits.h"
#include "support/level_tables.h"

using namespace quilmera;

namespace {

// One scripted refit: its result, chi-squared and the slots 0 and 1 it writes. Slots are
// written whatever the result, as a failed fit leaves its last line fit's values there.
struct Scripted {
  int result;
  float chi_squared;
  float threshold;
  float inverse_gradient;
};

// What the stand-in returns and what it was handed; reset by each fixture.
struct Script {
  std::vector<Scripted> steps;  // step i answers call i; the last one repeats
  std::vector<std::vector<int>> counts_seen;
  bool record_counts = true;
  int calls = 0;
  int count_seen = -1;
  const float* levels_seen = nullptr;
  const int* trials_seen = nullptr;
  float criterion_seen = 0.0f;
};
Script script;

int scripted_refit(int count, const float x[], const int n[], const int r[], float criterion,
                   float& intercept, float& slope, float& chi_squared,
                   int& degrees_of_freedom, EstimateSet& estimates) {
  const std::size_t i =
      std::min(static_cast<std::size_t>(script.calls), script.steps.size() - 1);
  const Scripted& step = script.steps[i];
  ++script.calls;
  if (script.record_counts) script.counts_seen.emplace_back(r, r + count);
  script.count_seen = count;
  script.levels_seen = x;
  script.trials_seen = n;
  script.criterion_seen = criterion;
  intercept = 1.0f;
  slope = 1.0f;
  degrees_of_freedom = count - 2;
  chi_squared = step.chi_squared;
  estimates.threshold = step.threshold;
  estimates.inverse_gradient = step.inverse_gradient;
  return step.result;
}

constexpr std::int32_t test_seed = 19961996;
constexpr double pi = 3.14159265358979323846;

// Four levels: trial counts that take binomial_variate through inversion (mean below 30)
// and BTPE (mean 30 and up), and a level with one trial.
LevelTable four_levels() {
  LevelTable t;
  t.resize(4);
  const float x[] = {-1.5f, 0.25f, 2.0f, 3.75f};
  const int n[] = {40, 12, 200, 1};
  for (int i = 0; i < 4; ++i) {
    t.level[i] = x[i];
    t.trials[i] = n[i];
    t.positive[i] = -7;  // never read by the bootstrap
  }
  return t;
}
constexpr float four_expected[] = {0.1875f, 0.625f, 0.8125f, 0.4375f};

class scripted : public ::testing::Test {
 protected:
  void SetUp() override {
    script = Script{};
    seed_uniform(test_seed);
  }
};

// The table's level count is 4, so the bound is exactly 40.
const float bound = 40.0f;
const float above_bound = std::nextafter(40.0f, 100.0f);
const float below_bound = std::nextafter(40.0f, 0.0f);
const float not_a_number = std::numeric_limits<float>::quiet_NaN();
const float infinite = std::numeric_limits<float>::infinity();

}  // namespace

TEST_F(scripted, accepts_up_to_ten_times_the_level_count_and_nothing_else) {
  // Call i writes threshold 100 + i, so the sample shows which calls were kept.
  script.steps = {
      {0, bound, 100.0f, 3.0f},         // accepted: equal to the bound
      {0, above_bound, 101.0f, 9.0f},   // rejected: next float above the bound
      {1, 0.125f, 102.0f, 9.0f},        // rejected: nonzero result with a small chi-squared
      {0, not_a_number, 103.0f, 9.0f},  // rejected: NaN
      {0, infinite, 104.0f, 9.0f},      // rejected
      {2, 0.0f, 105.0f, 9.0f},          // rejected: any nonzero result
      {0, below_bound, 106.0f, -0.25f}, // accepted
      {0, 0.0f, 107.0f, 2.385f},        // accepted
  };
  const LevelTable levels = four_levels();
  float thresholds[3] = {};
  float inverse_gradients[3] = {};
  float gradients[3] = {};
  EstimateSet estimates;
  ASSERT_EQ(collect_replicates(levels, 0.75f, four_expected, 3, scripted_refit, estimates,
                               thresholds, inverse_gradients, gradients),
            0);
  EXPECT_EQ(script.calls, 8);
  EXPECT_TRUE(same_float(thresholds[0], 100.0f));
  EXPECT_TRUE(same_float(thresholds[1], 106.0f));  // stored at k = 1 after five rejections
  EXPECT_TRUE(same_float(thresholds[2], 107.0f));
  EXPECT_TRUE(same_float(inverse_gradients[0], 3.0f));
  EXPECT_TRUE(same_float(inverse_gradients[1], -0.25f));
  EXPECT_TRUE(same_float(inverse_gradients[2], 2.385f));
  // Reciprocals as float quotients (correctly rounded; 1/3 is 0x1.555556p-2).
  EXPECT_TRUE(same_float(gradients[0], 0x1.555556p-2f));
  EXPECT_TRUE(same_float(gradients[1], -4.0f));
  EXPECT_TRUE(same_float(gradients[2], 1.0f / 2.385f));
}

TEST_F(scripted, draws_every_level_of_every_attempt_in_table_order) {
  script.steps = {{1, 1.0f, 0.0f, 1.0f}, {0, 1.0f, 0.0f, 1.0f}, {0, 50.0f, 0.0f, 1.0f},
                  {1, 1.0f, 0.0f, 1.0f}, {0, 1.0f, 0.0f, 1.0f}};
  const LevelTable levels = four_levels();
  float thresholds[2];
  float inverse_gradients[2];
  float gradients[2];
  EstimateSet estimates;
  ASSERT_EQ(collect_replicates(levels, 0.8125f, four_expected, 2, scripted_refit, estimates,
                               thresholds, inverse_gradients, gradients),
            0);
  ASSERT_EQ(script.calls, 5);
  const int next_draw = binomial_variate(four_expected[2], 200);

  // The same stream drawn directly: five attempts of four levels, then one more draw.
  seed_uniform(test_seed);
  for (int attempt = 0; attempt < 5; ++attempt) {
    SCOPED_TRACE(attempt);
    const std::vector<int>& seen = script.counts_seen[static_cast<std::size_t>(attempt)];
    ASSERT_EQ(seen.size(), 4u);
    for (int j = 0; j < 4; ++j) {
      EXPECT_EQ(seen[static_cast<std::size_t>(j)],
                binomial_variate(four_expected[j], levels.trials[j]))
          << "level " << j;
    }
  }
  EXPECT_EQ(next_draw, binomial_variate(four_expected[2], 200));
  // The refit saw the table's own levels and trial counts and the criterion unchanged.
  EXPECT_EQ(script.count_seen, 4);
  EXPECT_EQ(script.levels_seen, levels.level.data());
  EXPECT_EQ(script.trials_seen, levels.trials.data());
  EXPECT_TRUE(same_float(script.criterion_seen, 0.8125f));
}

TEST_F(scripted, replication_limit_fills_the_samples_exactly) {
  // Every call accepted, threshold k at call k; element NBOOT is a sentinel.
  script.record_counts = false;
  script.steps.resize(NBOOT);
  for (int k = 0; k < NBOOT; ++k) {
    script.steps[static_cast<std::size_t>(k)] = {0, 1.0f, static_cast<float>(k), 0.5f};
  }
  const LevelTable levels = four_levels();
  std::vector<float> thresholds(NBOOT + 1, -1.0f);
  std::vector<float> inverse_gradients(NBOOT + 1, -1.0f);
  std::vector<float> gradients(NBOOT + 1, -1.0f);
  EstimateSet estimates;
  ASSERT_EQ(collect_replicates(levels, 0.5f, four_expected, NBOOT, scripted_refit, estimates,
                               thresholds.data(), inverse_gradients.data(), gradients.data()),
            0);
  EXPECT_EQ(script.calls, NBOOT);
  for (int k = 0; k < NBOOT; ++k) {
    const auto i = static_cast<std::size_t>(k);
    ASSERT_TRUE(same_float(thresholds[i], static_cast<float>(k))) << k;
    ASSERT_TRUE(same_float(gradients[i], 2.0f)) << k;
  }
  EXPECT_TRUE(same_float(thresholds[NBOOT], -1.0f));
  EXPECT_TRUE(same_float(inverse_gradients[NBOOT], -1.0f));
  EXPECT_TRUE(same_float(gradients[NBOOT], -1.0f));
}

TEST_F(scripted, gives_up_when_discards_reach_one_hundred_times_the_count) {
  struct Case {
    const char* note;
    int accepted_first;  // accepted calls before the rejections
    int rejected;        // rejected calls that follow
    int expected_result;
    int expected_calls;
  };
  // B = 3, so the bound is 300 discarded attempts.
  const Case cases[] = {
      {"never accepted", 0, 1000000, 1, 300},
      {"one accepted, then never", 1, 1000000, 1, 301},
      {"299 discarded, then accepted", 0, 299, 0, 302},
  };
  const LevelTable levels = four_levels();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    script = Script{};
    script.record_counts = false;
    for (int i = 0; i < c.accepted_first; ++i) script.steps.push_back({0, 1.0f, 1.0f, 1.0f});
    for (int i = 0; i < std::min(c.rejected, 400); ++i) {
      script.steps.push_back({1, 1.0f, 1.0f, 1.0f});
    }
    if (c.rejected < 400) script.steps.push_back({0, 1.0f, 1.0f, 1.0f});
    float thresholds[3];
    float inverse_gradients[3];
    float gradients[3];
    EstimateSet estimates;
    EXPECT_EQ(collect_replicates(levels, 0.5f, four_expected, 3, scripted_refit, estimates,
                                 thresholds, inverse_gradients, gradients),
              c.expected_result);
    EXPECT_EQ(script.calls, c.expected_calls);
  }
}

TEST_F(scripted, summaries_take_percentiles_of_each_sample) {
  // 40 accepted replicates after one rejection. Inverse gradients of both signs, so the
  // gradient bounds (percentiles of the reciprocals) differ from the reciprocals of the
  // inverse-gradient bounds. Indices for n = 40: sd 6 and 33, bounds 1, 38, 2 and 37.
  const int b = 40;
  script.steps.push_back({1, 1.0f, 999.0f, 999.0f});
  std::vector<float> t;
  std::vector<float> g;
  for (int k = 0; k < b; ++k) {
    const float threshold = static_cast<float>((k * 17) % 40) * 0.0625f - 1.0f;
    const float magnitude = 0.5f + 0.03125f * static_cast<float>((k * 7) % 40);
    const float inverse = k % 3 == 0 ? -magnitude : magnitude;
    script.steps.push_back({0, 2.0f, threshold, inverse});
    t.push_back(threshold);
    g.push_back(inverse);
  }
  std::vector<float> gradient;
  for (float inverse : g) gradient.push_back(1.0f / inverse);
  std::sort(t.begin(), t.end());
  std::sort(g.begin(), g.end());
  std::sort(gradient.begin(), gradient.end());

  const LevelTable levels = four_levels();
  EstimateSet estimates;
  estimates.reserved = 12.5f;
  IntervalSet threshold_bounds;
  IntervalSet inverse_bounds;
  IntervalSet gradient_bounds;
  ASSERT_EQ(run_bootstrap_with_refit(levels, 0.5f, 0.125f, 0.5f, b, estimates,
                                     threshold_bounds, inverse_bounds, gradient_bounds,
                                     scripted_refit),
            0);
  EXPECT_EQ(script.calls, b + 1);
  struct Expected {
    const char* name;
    const std::vector<float>* sorted;
    float sd;
    const IntervalSet* bounds;
  };
  const Expected rows[] = {
      {"threshold", &t, estimates.threshold_sd, &threshold_bounds},
      {"inverse gradient", &g, estimates.inverse_gradient_sd, &inverse_bounds},
      {"gradient", &gradient, estimates.gradient_sd, &gradient_bounds}};
  for (const Expected& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<float>& s = *row.sorted;
    const double half_range = (static_cast<double>(s[33]) - s[6]) / 2.0;
    EXPECT_TRUE(same_float(row.sd, static_cast<float>(half_range)));
    EXPECT_TRUE(same_float(row.bounds->lower95, s[1]));
    EXPECT_TRUE(same_float(row.bounds->upper95, s[38]));
    EXPECT_TRUE(same_float(row.bounds->lower90, s[2]));
    EXPECT_TRUE(same_float(row.bounds->upper90, s[37]));
  }
  EXPECT_NE(float_bits(gradient_bounds.lower95), float_bits(1.0f / inverse_bounds.upper95));
  EXPECT_TRUE(same_float(estimates.reserved, 12.5f));  // slot 2 is never touched
}

TEST_F(scripted, leaves_the_results_alone_when_it_gives_up) {
  script.steps = {{0, 1.0f, 1.0f, 1.0f}, {1, 1.0f, 2.0f, 2.0f}};
  const LevelTable levels = four_levels();
  EstimateSet estimates;
  estimates.threshold_sd = 7.0f;
  estimates.inverse_gradient_sd = 8.0f;
  estimates.gradient_sd = 9.0f;
  IntervalSet bounds[3];
  for (IntervalSet& b : bounds) b = IntervalSet{-3.0f, 3.0f, -2.0f, 2.0f};
  EXPECT_EQ(run_bootstrap_with_refit(levels, 0.5f, 0.0f, 1.0f, 2, estimates, bounds[0],
                                     bounds[1], bounds[2], scripted_refit),
            1);
  EXPECT_EQ(script.calls, 201);
  EXPECT_TRUE(same_float(estimates.threshold_sd, 7.0f));
  EXPECT_TRUE(same_float(estimates.inverse_gradient_sd, 8.0f));
  EXPECT_TRUE(same_float(estimates.gradient_sd, 9.0f));
  for (const IntervalSet& b : bounds) {
    EXPECT_TRUE(same_float(b.lower95, -3.0f));
    EXPECT_TRUE(same_float(b.upper90, 2.0f));
  }
}

TEST(expected_probability, forms_the_argument_in_double_and_rounds_it_once) {
  // slope x + intercept rounds to -0x1.b55bccp+0 formed in double, one float below what
  // float arithmetic (slope x rounded, then + intercept) gives; found by a search in Python
  // with struct, where the two arguments give distinct float probabilities.
  const float slope = 0x1.e7f9e6p+0f;
  const float x = -0x1.bdf96ep-3f;
  const float intercept = -0x1.4b1212p+0f;
  const float in_double = static_cast<float>(static_cast<double>(slope) * x + intercept);
  const float product = slope * x;
  const float in_float = product + intercept;
  ASSERT_NE(float_bits(in_double), float_bits(in_float));
  const float p = expected_probability(intercept, slope, x);
  EXPECT_TRUE(same_float(p, static_cast<float>(normal_cdf(in_double))));
  EXPECT_NE(float_bits(p), float_bits(static_cast<float>(normal_cdf(in_float))));
  // Phi(-1.70833099) = 0.0437874719 (C library erfc), to single-precision accuracy.
  EXPECT_NEAR(p, 0.5 * std::erfc(1.7083309888839722 / std::sqrt(2.0)), 1e-7);
}

TEST(expected_probability, clamps_far_levels_to_five_standard_deviations) {
  const float at_plus5 = expected_probability(0.0f, 1.0f, 5.0f);
  const float at_minus5 = expected_probability(0.0f, 1.0f, -5.0f);
  EXPECT_TRUE(same_float(expected_probability(-2.0f, 3.0f, 3.0f), at_plus5));      // 7
  EXPECT_TRUE(same_float(expected_probability(1.0f, -40.0f, 1.0f), at_minus5));   // -39
  EXPECT_TRUE(same_float(expected_probability(0.0f, 1.0f, 1.0e30f), at_plus5));
  EXPECT_GT(at_minus5, 0.0f);
  EXPECT_LT(at_plus5, 1.0f);
  // Phi(-5) = 2.8665157e-7 (C library erfc).
  EXPECT_NEAR(at_minus5, 0.5 * std::erfc(5.0 / std::sqrt(2.0)), 3e-9);
}

namespace {

// The 8-level data set: levels 1 .. 8, 40 trials each.
LevelTable eight_levels() {
  LevelTable t;
  t.resize(8);
  const int r[] = {2, 5, 10, 17, 25, 31, 36, 39};
  for (int i = 0; i < 8; ++i) {
    t.level[i] = static_cast<float>(i + 1);
    t.trials[i] = 40;
    t.positive[i] = r[i];
  }
  return t;
}

struct BootstrapResult {
  EstimateSet estimates;
  IntervalSet bounds[3];
  int result;
};

BootstrapResult bootstrap_eight_levels(int replications, float criterion, float& a, float& b) {
  const LevelTable levels = eight_levels();
  BootstrapResult out{};
  float chi_squared = 0.0f;
  int degrees_of_freedom = 0;
  seed_uniform(19961996);
  EXPECT_EQ(fit_probit(levels.count, levels.level.data(), levels.trials.data(), levels.positive.data(), criterion,
                       a, b, chi_squared, degrees_of_freedom, out.estimates),
            0);
  out.result = run_bootstrap(levels, criterion, a, b, replications, out.estimates,
                             out.bounds[0], out.bounds[1], out.bounds[2]);
  return out;
}

}  // namespace

TEST(run_bootstrap, repeats_exactly_after_the_same_seeding) {
  float a = 0.0f;
  float b = 0.0f;
  const BootstrapResult first = bootstrap_eight_levels(300, 0.75f, a, b);
  const BootstrapResult second = bootstrap_eight_levels(300, 0.75f, a, b);
  ASSERT_EQ(first.result, 0);
  ASSERT_EQ(second.result, 0);
  const float* x = &first.estimates.threshold;
  const float* y = &second.estimates.threshold;
  for (int slot = 0; slot < 6; ++slot) EXPECT_TRUE(same_float(x[slot], y[slot])) << slot;
  for (int q = 0; q < 3; ++q) {
    EXPECT_TRUE(same_float(first.bounds[q].lower95, second.bounds[q].lower95));
    EXPECT_TRUE(same_float(first.bounds[q].upper95, second.bounds[q].upper95));
    EXPECT_TRUE(same_float(first.bounds[q].lower90, second.bounds[q].lower90));
    EXPECT_TRUE(same_float(first.bounds[q].upper90, second.bounds[q].upper90));
  }
}

TEST(run_bootstrap, agrees_with_asymptotic_standard_errors) {
  // Criterion 0.5, so threshold = -a/b. Fisher information of the probit model at the
  // fitted line, I = sum n phi^2 / (P (1 - P)) [1 x; x x^2], inverted; the delta method
  // gives var(t) = (var(a) + 2 t cov(a, b) + t^2 var(b)) / b^2 and sd(1/b) = sd(b) / b^2.
  float a = 0.0f;
  float b = 0.0f;
  const BootstrapResult run = bootstrap_eight_levels(2000, 0.5f, a, b);
  ASSERT_EQ(run.result, 0);
  double s0 = 0.0;
  double s1 = 0.0;
  double s2 = 0.0;
  for (int i = 1; i <= 8; ++i) {
    const double z = static_cast<double>(a) + static_cast<double>(b) * i;
    const double p = 0.5 * std::erfc(-z / std::sqrt(2.0));
    const double d = std::exp(-0.5 * z * z) / std::sqrt(2.0 * pi);
    const double w = 40.0 * d * d / (p * (1.0 - p));
    s0 += w;
    s1 += w * i;
    s2 += w * i * i;
  }
  const double det = s0 * s2 - s1 * s1;
  const double var_a = s2 / det;
  const double var_b = s0 / det;
  const double cov_ab = -s1 / det;
  const double t = -static_cast<double>(a) / b;
  const double sd_t = std::sqrt(var_a + 2.0 * t * cov_ab + t * t * var_b) / std::fabs(b);
  const double sd_b = std::sqrt(var_b);
  const double sd_inverse = sd_b / (static_cast<double>(b) * b);
  // Monte-Carlo error of a percentile SD from 2000 replicates is about 3%, and the
  // asymptotic values are a few percent off at 40 trials a level: 15% catches a wrong
  // line, wrong trial counts or a sample out of step, never chance.
  EXPECT_NEAR(run.estimates.threshold_sd / sd_t, 1.0, 0.15);
  EXPECT_NEAR(run.estimates.gradient_sd / sd_b, 1.0, 0.15);
  EXPECT_NEAR(run.estimates.inverse_gradient_sd / sd_inverse, 1.0, 0.15);
  // Percentile intervals bracket the estimate and nest.
  for (const IntervalSet& q : run.bounds) {
    EXPECT_LT(q.lower95, q.lower90);
    EXPECT_LT(q.lower90, q.upper90);
    EXPECT_LT(q.upper90, q.upper95);
  }
  EXPECT_LT(run.bounds[0].lower90, t);
  EXPECT_GT(run.bounds[0].upper90, t);
  EXPECT_LT(run.bounds[2].lower90, b);
  EXPECT_GT(run.bounds[2].upper90, b);
}

// ---- The bootstrap on caller-owned generators and several threads ----------------------

namespace {

// 500 levels spread over 1 .. 10, 40 trials each, counts on the line z = 2 (x - 5.5) / 4.5.
LevelTable spread_levels() {
  LevelTable t;
  t.resize(NLEVEL);
  for (int i = 0; i < t.count; ++i) {
    const float x = 1.0f + 9.0f * static_cast<float>(i) / (NLEVEL - 1);
    t.level[i] = x;
    t.trials[i] = 40;
    const double p = 0.5 * std::erfc(-(2.0 * (x - 5.5) / 4.5) / std::sqrt(2.0));
    t.positive[i] = static_cast<int>(std::lround(40.0 * p));
  }
  return t;
}

struct Threaded {
  int result = -1;
  std::int64_t attempts = -1;
  std::vector<Replicate> replicates;
};

// The initial fit of the table, then collect_accepted_replicates from a generator seeded
// with 19961996.
Threaded collect_threaded(const LevelTable& t, float criterion, int replications,
                          int threads, std::int32_t seed = 19961996,
                          std::uint64_t* deviates = nullptr) {
  float a = 0.0f;
  float b = 0.0f;
  float chi_squared = 0.0f;
  int df = 0;
  EstimateSet estimates;
  fit_probit(t.count, t.level.data(), t.trials.data(), t.positive.data(), criterion, a, b, chi_squared, df,
             estimates);
  Threaded out;
  UniformGenerator uniform(seed);
  out.result = collect_accepted_replicates(t, criterion, a, b, replications, threads, uniform,
                                           out.replicates, out.attempts);
  if (deviates != nullptr) *deviates = uniform.drawn();
  return out;
}

::testing::AssertionResult same_run(const Threaded& actual, const Threaded& expected) {
  if (actual.result != expected.result || actual.attempts != expected.attempts ||
      actual.replicates.size() != expected.replicates.size()) {
    return ::testing::AssertionFailure()
           << "result " << actual.result << " attempts " << actual.attempts << " replicates "
           << actual.replicates.size() << ", expected " << expected.result << ", "
           << expected.attempts << ", " << expected.replicates.size();
  }
  for (std::size_t k = 0; k < actual.replicates.size(); ++k) {
    if (std::memcmp(&actual.replicates[k], &expected.replicates[k], sizeof(Replicate)) != 0) {
      return ::testing::AssertionFailure() << "replicate " << k << " differs";
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace

TEST(collect_accepted_replicates, same_attempts_and_replicates_on_any_number_of_threads) {
  struct Case {
    const char* name;
    LevelTable table;
    float criterion;
    int replications;
    int expected_result;
  };
  const Case cases[] = {
      {"8 levels, one replicate", eight_levels(), 0.75f, 1, 0},
      {"8 levels, 37", eight_levels(), 0.75f, 37, 0},
      {"8 levels, 1000", eight_levels(), 0.75f, 1000, 0},
      {"500 levels, 60", spread_levels(), 0.5f, 60, 0},
      // The steep 2 dB data of examples/caution.txt: many refits are rejected.
      {"steep, many rejections",
       table_of({10, 12, 14, 16, 18, 20}, {30, 30, 30, 30, 30, 30}, {0, 0, 11, 30, 30, 30}),
       0.5f, 500, 0},
      // Levels far from zero for their spread: the refits keep failing and it gives up.
      {"gives up",
       table_of({10000.0f, 10000.1f, 10000.2f, 10000.3f, 10000.4f}, {10, 10, 10, 10, 10},
                {9, 1, 5, 0, 0}),
       0.5f, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Threaded sequential = collect_threaded(c.table, c.criterion, c.replications, 1);
    ASSERT_EQ(sequential.result, c.expected_result);
    if (c.expected_result == 0) {
      EXPECT_EQ(sequential.replicates.size(), static_cast<std::size_t>(c.replications));
      EXPECT_GE(sequential.attempts, c.replications);
    } else {
      // It gives up at the 100 B-th discard: attempts = accepted + 100 B.
      EXPECT_EQ(sequential.attempts,
                static_cast<std::int64_t>(sequential.replicates.size()) +
                    bootstrap_discard_factor * c.replications);
    }
    for (int threads : {2, 3, 8, 16, 64}) {
      SCOPED_TRACE(threads);
      EXPECT_TRUE(same_run(collect_threaded(c.table, c.criterion, c.replications, threads),
                           sequential));
    }
  }
}

// A cancel found set stops the loop before its next attempt, sequential or on threads,
// whether the calling thread draws the counts (some level's mean of 30 or more) or the
// threads jump the stream (every level inverts): result 2, no attempt taken. One that is
// never set changes nothing.
TEST(collect_model_replicates, stops_before_the_next_attempt_once_cancelled) {
  const struct Case {
    const char* name;
    LevelTable table;
  } cases[] = {
      {"drawn", eight_levels()},
      {"jumping", table_of({1, 2, 3, 4, 5, 6}, {20, 20, 20, 20, 20, 20}, {1, 4, 9, 13, 17, 19})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LevelTable& t = c.table;
    float chi_squared = 0.0f;
    int df = 0;
    EstimateSet estimates;
    FittedModel fitted;
    fit_probit(t.count, t.level.data(), t.trials.data(), t.positive.data(), 0.5f,
               fitted.intercept, fitted.slope, chi_squared, df, estimates);
    for (int threads : {1, 2, 8}) {
      SCOPED_TRACE(threads);
      const Threaded plain = collect_threaded(t, 0.5f, 300, threads);
      std::atomic<bool> cancel{false};
      fitted.cancel = &cancel;
      Threaded watched;
      UniformGenerator uniform(19961996);
      watched.result = collect_model_replicates(t, 0.5f, fitted, 300, threads, uniform,
                                                watched.replicates, watched.attempts, nullptr);
      EXPECT_TRUE(same_run(watched, plain));
      cancel.store(true);
      Threaded stopped;
      stopped.result = collect_model_replicates(t, 0.5f, fitted, 300, threads, uniform,
                                                stopped.replicates, stopped.attempts, nullptr);
      EXPECT_EQ(stopped.result, 2);
      EXPECT_EQ(stopped.attempts, 0);
      EXPECT_TRUE(stopped.replicates.empty());
    }
  }
}

TEST(collect_accepted_replicates, draws_what_one_generator_on_the_default_stream_draws) {
  // The loop keeps one binomial set-up per level; the set-up depends only on (p, n), so
  // its draws equal those of the single default generator that redoes it at every level.
  const LevelTable levels = spread_levels();
  constexpr int replications = 40;
  float a = 0.0f;
  float b = 0.0f;
  float chi_squared = 0.0f;
  int df = 0;
  EstimateSet estimates;
  fit_probit(levels.count, levels.level.data(), levels.trials.data(), levels.positive.data(), 0.5f, a, b,
             chi_squared, df, estimates);
  float expected[NLEVEL];
  for (int i = 0; i < levels.count; ++i) expected[i] = expected_probability(a, b, levels.level[i]);
  std::vector<float> thresholds(replications);
  std::vector<float> inverse_gradients(replications);
  std::vector<float> gradients(replications);
  seed_uniform(19961996);
  ASSERT_EQ(collect_replicates(levels, 0.5f, expected, replications, fit_probit, estimates,
                               thresholds.data(), inverse_gradients.data(), gradients.data()),
            0);
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    const Threaded run = collect_threaded(levels, 0.5f, replications, threads);
    ASSERT_EQ(run.result, 0);
    ASSERT_EQ(run.replicates.size(), static_cast<std::size_t>(replications));
    for (int k = 0; k < replications; ++k) {
      const Replicate& r = run.replicates[static_cast<std::size_t>(k)];
      EXPECT_TRUE(same_float(r.threshold, thresholds[static_cast<std::size_t>(k)])) << k;
      EXPECT_TRUE(same_float(r.inverse_gradient, inverse_gradients[static_cast<std::size_t>(k)]))
          << k;
    }
  }
}

TEST(collect_accepted_replicates, a_restarted_inversion_search_shifts_the_later_attempts) {
  // One trial per level: an inversion search restarts when the deviate rounds to the float
  // 1 (about once in 2^25 draws), taking a second deviate. The seed is one for which that
  // happens within the first 100 attempts (found by a search over seeds): the threads that
  // jump ahead by one deviate per level must notice and redraw everything after it.
  const LevelTable levels = table_of({1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
                                     {1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
                                     {0, 0, 0, 1, 0, 1, 1, 1, 1, 1});
  constexpr std::int32_t seed = 133587;
  std::uint64_t deviates = 0;
  const Threaded sequential = collect_threaded(levels, 0.5f, 100, 1, seed, &deviates);
  ASSERT_EQ(sequential.result, 0);
  // The sequential loop leaves the generator after its last attempt: one deviate more than
  // one per level and attempt shows the restart.
  EXPECT_EQ(deviates, static_cast<std::uint64_t>(sequential.attempts) * 10 + 1);
  for (int threads : {2, 3, 8, 16}) {
    SCOPED_TRACE(threads);
    EXPECT_TRUE(same_run(collect_threaded(levels, 0.5f, 100, threads, seed), sequential));
  }
}

namespace quilmera {
namespace {

// The beta-binomial probabilities of 0 .. n at mean p and dispersion rho, from lgamma.
std::vector<double> beta_binomial_probabilities(int n, double p, double rho) {
  const double s = (1.0 - rho) / rho, a = p * s, b = (1.0 - p) * s;
  const auto log_beta = [](double x, double y) {
    return std::lgamma(x) + std::lgamma(y) - std::lgamma(x + y);
  };
  std::vector<double> probability(static_cast<std::size_t>(n) + 1);
  for (int k = 0; k <= n; ++k) {
    probability[static_cast<std::size_t>(k)] =
        std::exp(std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0) +
                 log_beta(k + a, n - k + b) - log_beta(a, b));
  }
  return probability;
}

// beta_binomial_count against the beta-binomial distribution (chi-squared, fixed seeds),
// at means near an asymptote and in the middle, small and large n (the binomial draw by
// inversion and by BTPE), and rho = 0 as the binomial draw itself, deviate for deviate.
TEST(beta_binomial_count, follows_the_beta_binomial_distribution) {
  struct Case {
    double p, rho;
    int n;
  };
  const Case cases[] = {{0.5, 0.05, 40}, {0.1, 0.05, 20}, {0.97, 0.02, 50},
                        {0.7, 0.2, 100}, {0.6, 0.01, 400}};
  constexpr int draws = 40000;
  std::int32_t seed = 1225;
  for (const Case& c : cases) {
    UniformGenerator uniform(seed++);
    BinomialGenerator generator;
    std::vector<std::int64_t> observed(static_cast<std::size_t>(c.n) + 1);
    for (int i = 0; i < draws; ++i) {
      ++observed[static_cast<std::size_t>(beta_binomial_count(c.p, c.rho, c.n, generator, uniform))];
    }
    const goodness_of_fit::ChiSquaredResult test =
        goodness_of_fit::chi_squared_test(observed, beta_binomial_probabilities(c.n, c.p, c.rho));
    EXPECT_GT(test.upper_tail, 1e-3) << c.p << " " << c.rho << " " << c.n;
    // The binomial distribution of the same mean is far off: the test has the power to
    // tell overdispersion.
    const goodness_of_fit::ChiSquaredResult binomial =
        goodness_of_fit::chi_squared_test(observed, goodness_of_fit::binomial_probabilities(c.n, c.p));
    EXPECT_LT(binomial.upper_tail, 1e-6) << c.p << " " << c.rho << " " << c.n;
  }
  UniformGenerator first(5), second(5);
  BinomialGenerator a, b;
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(beta_binomial_count(0.3, 0.0, 30, a, first), b.draw(0.3f, 30, second));
  }
}

}  // namespace
}  // namespace quilmera

// The summaries of many replicates are formed on up to three threads at once: each is
// percentile_summary of its own quantity (the gradient from each inverse gradient), the
// same bits for one, two or three threads and below the size where threads are used.
TEST(summarise_replicates, each_quantity_by_its_percentile_summary_on_any_number_of_threads) {
  std::mt19937 random(20261227u);
  std::normal_distribution<float> spread(0.0f, 1.0f);
  for (int n : {1, 999, 5000}) {
    SCOPED_TRACE(n);
    std::vector<Replicate> replicates(static_cast<std::size_t>(n));
    std::vector<float> thresholds, inverse_gradients, gradients;
    for (Replicate& r : replicates) {
      r.threshold = 5.0f + spread(random);
      r.inverse_gradient = 0.5f + 0.1f * spread(random);
      thresholds.push_back(r.threshold);
      inverse_gradients.push_back(r.inverse_gradient);
      gradients.push_back(gradient_of(r.inverse_gradient));
    }
    IntervalSet threshold_bounds, inverse_bounds, gradient_bounds;
    const float threshold_sd = percentile_summary(n, thresholds.data(), threshold_bounds);
    const float inverse_sd = percentile_summary(n, inverse_gradients.data(), inverse_bounds);
    const float gradient_sd = percentile_summary(n, gradients.data(), gradient_bounds);
    for (int threads : {1, 2, 3, 16}) {
      SCOPED_TRACE(threads);
      const BootstrapSummary s = summarise_replicates(replicates, threads);
      EXPECT_EQ(std::memcmp(&s.threshold_sd, &threshold_sd, sizeof threshold_sd), 0);
      EXPECT_EQ(std::memcmp(&s.inverse_gradient_sd, &inverse_sd, sizeof inverse_sd), 0);
      EXPECT_EQ(std::memcmp(&s.gradient_sd, &gradient_sd, sizeof gradient_sd), 0);
      EXPECT_EQ(std::memcmp(&s.threshold_bounds, &threshold_bounds, sizeof threshold_bounds), 0);
      EXPECT_EQ(std::memcmp(&s.inverse_gradient_bounds, &inverse_bounds, sizeof inverse_bounds),
                0);
      EXPECT_EQ(std::memcmp(&s.gradient_bounds, &gradient_bounds, sizeof gradient_bounds), 0);
    }
  }
}
