// compare_test.cpp -- comparisons of conditions: the p-value and Holm's adjustment
// against their definitions and R's p.adjust; by simulation with fixed seeds, the 95%
// interval of a threshold difference covers the true difference within a binomial band,
// two conditions of identical counts keyed apart get independent bootstraps and an
// interval of the right width, and the joint fit's Monte-Carlo p-value is uniform under
// equal thresholds (chi-squared over ten bins) and small under different ones; the joint
// test gives the same result for every thread count.
#include "analysis/compare.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include <boost/math/distributions/chi_squared.hpp>
#include <gtest/gtest.h>

#include "bootstrap/percentile.h"
#include "numeric/binomial.h"
#include "numeric/uniform.h"

using namespace quilmera;

namespace {

// Counts drawn at the levels from P(x) = guess + (1 - guess) Phi((x - mu) / sigma).
LevelTable simulated_table(const std::vector<float>& levels, int trials, double guess, double mu,
                           double sigma, UniformGenerator& uniform) {
  LevelTable table;
  table.resize(static_cast<std::int32_t>(levels.size()));
  BinomialGenerator binomial;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const double p = guess + (1.0 - guess) * 0.5 * std::erfc(-(levels[i] - mu) / sigma / std::sqrt(2.0));
    table.level[i] = levels[i];
    table.trials[i] = trials;
    table.positive[i] = binomial.draw(static_cast<float>(p), trials, uniform);
  }
  table.count = static_cast<std::int32_t>(levels.size());
  return table;
}

struct Analysed {
  AnalysisStatus status = AnalysisStatus::complete;
  std::vector<ComparedValues> values;
};

Analysed analysed(const LevelTable& table, AnalysisOptions options, const std::string& key) {
  options.stream_key = key;
  AnalysisResult result;
  Analysed out;
  out.status = analyse(table, options.criteria.front(), options, result);
  if (out.status == AnalysisStatus::complete) {
    out.values = compared_values(options, result.criteria, result.gradient, result.replicates);
  }
  return out;
}

const ComparedValues& threshold_of(const Analysed& a) {
  for (const ComparedValues& v : a.values) {
    if (v.quantity == ComparedQuantity::threshold) return v;
  }
  return a.values.front();
}

AnalysisOptions two_afc_options(int replications) {
  AnalysisOptions options;
  options.replications = replications;
  options.threads = 1;
  options.model.guess = 0.5f;
  options.criteria = {0.75f};
  return options;
}

const std::vector<float> design_levels = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f};

}  // namespace

// The p-value 2 min(1 + #{d <= 0}, 1 + #{d >= 0}) / (B + 1), capped at 1, on replicate
// sets whose differences are known: all positive, all negative, half of each, and a few
// zeros; and the refusal of replicate sets of different sizes.
TEST(compare, difference_p_value_and_bounds) {
  struct Row {
    std::vector<float> first, second;
    double p;
  };
  const std::vector<float> zeros(9, 0.0f);
  std::vector<float> up, down, mixed;
  for (int k = 1; k <= 9; ++k) {
    up.push_back(static_cast<float>(k));
    down.push_back(-static_cast<float>(k));
    mixed.push_back(static_cast<float>(k - 5));  // -4 .. 4, one zero
  }
  const Row rows[] = {
      {zeros, up, 2.0 * 1.0 / 10.0},
      {zeros, down, 2.0 * 1.0 / 10.0},
      {zeros, mixed, 1.0},      // 5 at most 0, 5 at least 0: 2 * 6 / 10, capped
      {up, up, 1.0},            // every difference 0
      {zeros, {1, 1, 1, 1, 1, 1, 1, 0, 0}, 2.0 * 3.0 / 10.0},
  };
  for (const Row& row : rows) {
    ComparedValues a, b;
    a.replicates = row.first;
    b.replicates = row.second;
    a.estimate = 1.0f;
    b.estimate = 3.5f;
    Difference d;
    ASSERT_TRUE(difference_of(a, b, d));
    EXPECT_DOUBLE_EQ(d.p, row.p);
    EXPECT_EQ(d.difference, 2.5f);
    EXPECT_LE(d.bounds.lower95, d.bounds.lower90);
    EXPECT_LE(d.bounds.upper90, d.bounds.upper95);
  }
  ComparedValues a, b;
  a.replicates = up;
  b.replicates = {1.0f, 2.0f};
  Difference d;
  EXPECT_FALSE(difference_of(a, b, d));
  a.replicates.clear();
  b.replicates.clear();
  EXPECT_FALSE(difference_of(a, b, d));
}

// Holm's adjustment against R: p.adjust(c(0.01, 0.04, 0.03, 0.005, 0.5, 0.04), "holm")
// gives 0.05 0.12 0.12 0.03 0.5 0.12 (R 4.2); a NaN is left out of m.
TEST(compare, holm_agrees_with_r) {
  const std::vector<double> p = {0.01, 0.04, 0.03, 0.005, 0.5, 0.04};
  const std::vector<double> r = {0.05, 0.12, 0.12, 0.03, 0.5, 0.12};
  const std::vector<double> adjusted = holm_adjusted(p);
  ASSERT_EQ(adjusted.size(), r.size());
  for (std::size_t i = 0; i < r.size(); ++i) EXPECT_NEAR(adjusted[i], r[i], 1e-15) << i;
  const std::vector<double> with_nan = holm_adjusted({0.01, std::nan(""), 0.04});
  EXPECT_NEAR(with_nan[0], 0.02, 1e-15);
  EXPECT_TRUE(std::isnan(with_nan[1]));
  EXPECT_NEAR(with_nan[2], 0.04, 1e-15);
}

TEST(compare, shared_parameter_names) {
  unsigned shared = 0;
  std::string error;
  EXPECT_TRUE(parse_shared_parameters({"lapse", "threshold"}, shared, error));
  EXPECT_EQ(shared, static_cast<unsigned>(shared_threshold | shared_lapse));
  EXPECT_EQ(shared_parameters_text(shared), "threshold,lapse");
  EXPECT_FALSE(parse_shared_parameters({"slope"}, shared, error));
  EXPECT_NE(error.find("'slope'"), std::string::npos);
  EXPECT_FALSE(parse_shared_parameters({"gradient", "gradient"}, shared, error));
  EXPECT_FALSE(parse_shared_parameters({}, shared, error));
}

// Two 2AFC conditions whose thresholds differ by 0.8 (mu 3 and 3.8, sigma 1.2): over 600
// simulated pairs the 95% and 90% percentile intervals of the difference cover 0.8 within
// 3.29 binomial standard errors of 0.95 and 0.90, widened by 0.015 for the percentile
// interval's own approximation at 200 replicates (so a 90% interval reported as a 95%
// one fails), and the 95% interval's two tails miss about equally.
TEST(compare, threshold_difference_interval_covers_the_true_difference) {
  const AnalysisOptions options = two_afc_options(200);
  UniformGenerator uniform(20261225);
  // The true thresholds at 0.75 on the 2AFC scale are the means (Phi = 0.5).
  const double truth = 0.8;
  int covered95 = 0, covered90 = 0, below = 0, above = 0, total = 0;
  for (int experiment = 0; experiment < 600; ++experiment) {
    const LevelTable a = simulated_table(design_levels, 40, 0.5, 3.0, 1.2, uniform);
    const LevelTable b = simulated_table(design_levels, 40, 0.5, 3.8, 1.2, uniform);
    const Analysed fa = analysed(a, options, "a");
    const Analysed fb = analysed(b, options, "b");
    if (fa.status != AnalysisStatus::complete || fb.status != AnalysisStatus::complete) continue;
    Difference d;
    ASSERT_TRUE(difference_of(threshold_of(fa), threshold_of(fb), d));
    ++total;
    if (truth < d.bounds.lower95) {
      ++above;
    } else if (truth > d.bounds.upper95) {
      ++below;
    } else {
      ++covered95;
    }
    if (truth >= d.bounds.lower90 && truth <= d.bounds.upper90) ++covered90;
  }
  ASSERT_GE(total, 570);
  for (const auto& [covered, nominal] : {std::make_pair(covered95, 0.95), std::make_pair(covered90, 0.90)}) {
    const double share = static_cast<double>(covered) / total;
    const double se = std::sqrt(nominal * (1.0 - nominal) / total);
    EXPECT_NEAR(share, nominal, 0.015 + 3.29 * se)
        << covered << " of " << total << " covered by the " << nominal << " interval";
  }
  EXPECT_LE(std::abs(below - above), 3.29 * std::sqrt(below + above + 1.0))
      << below << " below, " << above << " above";
}

// Identical counts: keyed by their conditions, the two bootstraps differ and the SD of the
// difference is that of two independent estimates, sqrt(2) times one's (within 15%: the
// percentile SD of 1000 replicates varies by a few per cent); without keys every
// replicate is the same and every difference 0, which is why comparisons key the streams.
TEST(compare, identical_counts_get_independent_bootstraps) {
  AnalysisOptions options = two_afc_options(1000);
  UniformGenerator uniform(7);
  const LevelTable table = simulated_table(design_levels, 40, 0.5, 3.0, 1.2, uniform);
  const Analysed a = analysed(table, options, "adapted");
  const Analysed b = analysed(table, options, "unadapted");
  ASSERT_EQ(a.status, AnalysisStatus::complete);
  ASSERT_EQ(b.status, AnalysisStatus::complete);
  Difference d;
  ASSERT_TRUE(difference_of(threshold_of(a), threshold_of(b), d));
  EXPECT_EQ(d.difference, 0.0f);
  std::vector<float> own = threshold_of(a).replicates;
  IntervalSet unused;
  const float single_sd = percentile_summary(static_cast<int>(own.size()), own.data(), unused);
  EXPECT_NEAR(d.sd / single_sd, std::sqrt(2.0), 0.15 * std::sqrt(2.0));
  EXPECT_LT(d.bounds.lower95, 0.0f);
  EXPECT_GT(d.bounds.upper95, 0.0f);
  EXPECT_GT(d.p, 0.05);

  const Analysed same_a = analysed(table, options, "");
  const Analysed same_b = analysed(table, options, "");
  ASSERT_TRUE(difference_of(threshold_of(same_a), threshold_of(same_b), d));
  EXPECT_EQ(d.sd, 0.0f);
  EXPECT_EQ(d.bounds.lower95, 0.0f);
  EXPECT_EQ(d.bounds.upper95, 0.0f);
  // An empty key leaves the stream of a run without comparisons.
  AnalysisOptions keyed = options;
  keyed.stream_key = "x";
  EXPECT_NE(data_set_stream(table, keyed), data_set_stream(table, options));
}

namespace {

// The Monte-Carlo p-values of the joint test of a shared threshold over experiments of
// two yes/no conditions (6 levels of 30 trials, sigma 1.5), the second's mean shifted.
std::vector<double> joint_p_values(double shift, int experiments, int replications,
                                   std::int32_t seed) {
  AnalysisOptions options;
  options.replications = replications;
  options.threads = 1;
  options.criteria = {0.5f};
  UniformGenerator uniform(seed);
  std::vector<double> p;
  for (int e = 0; e < experiments; ++e) {
    const std::vector<LevelTable> tables = {
        simulated_table(design_levels, 30, 0.0, 3.5, 1.5, uniform),
        simulated_table(design_levels, 30, 0.0, 3.5 + shift, 1.5, uniform)};
    const JointTest test = joint_test(tables, {"a", "b"}, options, shared_threshold,
                                      keyed_stream("test", seed, std::to_string(e)));
    if (!test.complete || !test.p_monte_carlo) continue;
    p.push_back(*test.p_monte_carlo);
  }
  return p;
}

}  // namespace

// Under equal thresholds the Monte-Carlo p-values of 200 experiments of 99 simulated data
// sets fall evenly into ten bins (chi-squared with 9 df, p above 0.001); the p-value's
// steps are 1/100, so each bin holds ten of them. Under a shift of 1.5 (about one sigma)
// most p-values are below 0.05.
TEST(compare, joint_monte_carlo_p_is_uniform_under_equal_thresholds) {
  const std::vector<double> null_p = joint_p_values(0.0, 200, 99, 11);
  ASSERT_GE(null_p.size(), 190u);
  std::vector<int> bins(10, 0);
  for (double p : null_p) bins[std::min(9, static_cast<int>(p * 10.0 - 1e-12))]++;
  const double expected = static_cast<double>(null_p.size()) / 10.0;
  double chi = 0.0;
  for (int count : bins) chi += (count - expected) * (count - expected) / expected;
  const double tail =
      boost::math::cdf(boost::math::complement(boost::math::chi_squared(9.0), chi));
  EXPECT_GT(tail, 0.001) << "chi-squared " << chi;

  const std::vector<double> shifted_p = joint_p_values(1.5, 40, 99, 12);
  ASSERT_GE(shifted_p.size(), 38u);
  const auto small = std::count_if(shifted_p.begin(), shifted_p.end(),
                                   [](double p) { return p < 0.05; });
  EXPECT_GE(small, static_cast<long>(0.8 * shifted_p.size()));
}

// The joint test's numbers do not depend on the thread count (over two blocks of
// simulated data sets); its chi-squared p-value is
// the upper tail at its df, and df is the number of shared parameters times (K - 1).
TEST(compare, joint_test_is_the_same_on_every_thread_count) {
  UniformGenerator uniform(3);
  const std::vector<LevelTable> tables = {
      simulated_table(design_levels, 30, 0.0, 3.0, 1.5, uniform),
      simulated_table(design_levels, 30, 0.0, 3.6, 1.0, uniform),
      simulated_table(design_levels, 30, 0.0, 3.2, 1.5, uniform)};
  AnalysisOptions options;
  // More than one block of simulated data sets (4096), so the blocks join in order.
  options.replications = 4200;
  options.criteria = {0.5f};
  std::vector<JointTest> tests;
  for (int threads : {1, 3, 8}) {
    options.threads = threads;
    tests.push_back(joint_test(tables, {"a", "b", "c"}, options,
                               shared_threshold | shared_gradient, 42));
  }
  for (const JointTest& t : tests) {
    ASSERT_TRUE(t.complete) << t.message;
    EXPECT_EQ(t.df, 4);
    EXPECT_EQ(t.statistic, tests.front().statistic);
    EXPECT_EQ(*t.p_monte_carlo, *tests.front().p_monte_carlo);
    EXPECT_EQ(t.samples + t.failed, 4200);
    const double tail = boost::math::cdf(
        boost::math::complement(boost::math::chi_squared(4.0), t.statistic));
    EXPECT_NEAR(*t.p_chi_squared, tail, 1e-12);
    ASSERT_EQ(t.lesser.size(), 3u);
    for (const LesserEstimate& e : t.lesser) {
      EXPECT_EQ(e.thresholds.front(), t.lesser.front().thresholds.front());
      EXPECT_EQ(e.gradient, t.lesser.front().gradient);
    }
  }
}

// A cancel found set stops the joint test's Monte-Carlo refits before their next data set:
// the test is not complete and says it was cancelled. One never set changes no number.
TEST(compare, joint_test_stops_once_cancelled) {
  UniformGenerator uniform(5);
  const std::vector<LevelTable> tables = {
      simulated_table(design_levels, 30, 0.0, 3.0, 1.5, uniform),
      simulated_table(design_levels, 30, 0.0, 3.4, 1.5, uniform)};
  AnalysisOptions options;
  options.replications = 100;
  options.criteria = {0.5f};
  options.threads = 2;
  const JointTest plain = joint_test(tables, {"a", "b"}, options, shared_threshold, 7);
  ASSERT_TRUE(plain.complete) << plain.message;
  std::atomic<bool> cancel{false};
  options.cancel = &cancel;
  const JointTest watched = joint_test(tables, {"a", "b"}, options, shared_threshold, 7);
  ASSERT_TRUE(watched.complete) << watched.message;
  EXPECT_EQ(watched.statistic, plain.statistic);
  EXPECT_EQ(*watched.p_monte_carlo, *plain.p_monte_carlo);
  EXPECT_EQ(watched.samples, plain.samples);
  cancel.store(true);
  const JointTest stopped = joint_test(tables, {"a", "b"}, options, shared_threshold, 7);
  EXPECT_FALSE(stopped.complete);
  EXPECT_EQ(stopped.message, "The analysis was cancelled: no estimates!");
  EXPECT_FALSE(stopped.p_monte_carlo);
}
