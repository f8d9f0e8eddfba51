// analysis_test.cpp -- the analysis entry point: screen, fit and bootstrap of one data set
// as one call, with its own random stream.
//
// The digits to match come from the same analysis put together from its parts on the
// default generators, as the console program ran it before the entry point existed:
// check_degenerate, fit_probit, seed_uniform(19961996) and run_bootstrap.
#include "analysis/analysis.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bootstrap/bootstrap.h"
#include "input/data_file.h"
#include "output/result_row.h"
#include "support/legacy_bootstrap.h"
#include "numeric/uniform.h"
#include "support/default_generators.h"
#include "probit/degenerate.h"
#include "probit/probit_fit.h"
#include "support/float_bits.h"
#include "support/level_tables.h"

using namespace quilmera;

namespace {

// examples/detection.txt: levels 1 .. 8, 40 trials each.
LevelTable detection() {
  return table_of({1, 2, 3, 4, 5, 6, 7, 8}, {40, 40, 40, 40, 40, 40, 40, 40},
                  {2, 5, 10, 17, 25, 31, 36, 39});
}

// examples/caution.txt: degenerate, and the fit does not converge.
LevelTable caution() {
  return table_of({10, 12, 14, 16, 18, 20}, {30, 30, 30, 30, 30, 30}, {0, 0, 11, 30, 30, 30});
}

void expect_same_bounds(const IntervalSet& actual, const IntervalSet& expected) {
  EXPECT_TRUE(same_float(actual.lower95, expected.lower95));
  EXPECT_TRUE(same_float(actual.upper95, expected.upper95));
  EXPECT_TRUE(same_float(actual.lower90, expected.lower90));
  EXPECT_TRUE(same_float(actual.upper90, expected.upper90));
}

bool same_replicates(const AnalysisResult& a, const AnalysisResult& b) {
  return a.attempts == b.attempts && a.replicates.size() == b.replicates.size() &&
         (a.replicates.empty() ||
          std::memcmp(a.replicates.data(), b.replicates.data(),
                      a.replicates.size() * sizeof(Replicate)) == 0);
}

}  // namespace

TEST(analyse, gives_the_digits_of_the_analysis_put_together_from_its_parts) {
  struct Case {
    const char* name;
    LevelTable table;
    float criterion;
    int replications;
  };
  const Case cases[] = {
      {"detection, 1000", detection(), 0.75f, 1000},
      {"detection, 5000", detection(), 0.75f, NBOOT},
      {"caution, 999", caution(), 0.5f, 999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LevelTable& t = c.table;
    float a = 0.0f;
    float b = 0.0f;
    float chi_squared = 0.0f;
    int df = 0;
    EstimateSet estimates;
    const int fit = fit_probit(t.count, t.level.data(), t.trials.data(), t.positive.data(), c.criterion, a, b,
                               chi_squared, df, estimates);
    const EstimateSet initial = estimates;
    IntervalSet bounds[3];
    seed_uniform(19961996);
    ASSERT_EQ(run_bootstrap(t, c.criterion, a, b, c.replications, estimates, bounds[0],
                            bounds[1], bounds[2]),
              0);

    for (int threads : {1, 2, 15}) {
      SCOPED_TRACE(threads);
      AnalysisOptions options;
      options.fit = FitMethod::compatible;
      options.replications = c.replications;
      options.threads = threads;
      AnalysisResult result;
      ASSERT_EQ(analyse(t, c.criterion, options, result), AnalysisStatus::complete);
      EXPECT_EQ(result.degenerate_code, check_degenerate(t.count, t.trials.data(), t.positive.data()));
      EXPECT_EQ(result.fit_inadequate, fit != 0);
      EXPECT_TRUE(same_float(result.intercept, a));
      EXPECT_TRUE(same_float(result.slope, b));
      EXPECT_TRUE(same_float(result.chi_squared, chi_squared));
      EXPECT_EQ(result.degrees_of_freedom, df);
      EXPECT_TRUE(same_float(result.threshold, initial.threshold));
      EXPECT_TRUE(same_float(result.inverse_gradient, initial.inverse_gradient));
      EXPECT_TRUE(same_float(result.gradient, 1.0f / initial.inverse_gradient));
      EXPECT_EQ(result.replicates.size(), static_cast<std::size_t>(c.replications));
      EXPECT_GE(result.attempts, c.replications);
      EXPECT_TRUE(same_float(result.summary.threshold_sd, estimates.threshold_sd));
      EXPECT_TRUE(same_float(result.summary.inverse_gradient_sd, estimates.inverse_gradient_sd));
      EXPECT_TRUE(same_float(result.summary.gradient_sd, estimates.gradient_sd));
      expect_same_bounds(result.summary.threshold_bounds, bounds[0]);
      expect_same_bounds(result.summary.inverse_gradient_bounds, bounds[1]);
      expect_same_bounds(result.summary.gradient_bounds, bounds[2]);
    }
  }
}

TEST(analyse, reports_no_line_fits_only_and_giving_up_as_statuses) {
  AnalysisOptions options;
  options.fit = FitMethod::compatible;
  options.replications = 50;

  // Equal proportions at every level: no line, no estimates, no bootstrap.
  AnalysisResult flat;
  EXPECT_EQ(analyse(table_of({1, 2, 3}, {20, 20, 20}, {10, 10, 10}), 0.5f, options, flat),
            AnalysisStatus::no_line);
  EXPECT_EQ(flat.degenerate_code, 4);
  EXPECT_EQ(flat.attempts, 0);
  EXPECT_TRUE(flat.replicates.empty());

  // Replications 0: the fit alone.
  AnalysisOptions fit_only;
  fit_only.fit = FitMethod::compatible;
  fit_only.replications = 0;
  AnalysisResult fitted;
  EXPECT_EQ(analyse(detection(), 0.75f, fit_only, fitted), AnalysisStatus::complete);
  EXPECT_NEAR(fitted.threshold, 5.7288f, 1e-4f);
  EXPECT_EQ(fitted.attempts, 0);
  EXPECT_TRUE(fitted.replicates.empty());

  // Levels far from zero for their spread: the refits keep failing.
  AnalysisResult gave_up;
  options.replications = 3;
  EXPECT_EQ(analyse(table_of({10000.0f, 10000.1f, 10000.2f, 10000.3f, 10000.4f},
                             {10, 10, 10, 10, 10}, {9, 1, 5, 0, 0}),
                    0.5f, options, gave_up),
            AnalysisStatus::bootstrap_gave_up);
  EXPECT_EQ(gave_up.attempts,
            static_cast<std::int64_t>(gave_up.replicates.size()) + 100 * options.replications);
}

TEST(analyse, each_analysis_owns_its_stream) {
  AnalysisOptions options;
  options.fit = FitMethod::compatible;
  options.replications = 2000;
  options.threads = 1;
  AnalysisResult alone;
  ASSERT_EQ(analyse(detection(), 0.75f, options, alone), AnalysisStatus::complete);

  // Another seed gives other replicates; the same seed the same ones.
  AnalysisOptions other_seed = options;
  other_seed.seed = 12345;
  AnalysisResult other;
  ASSERT_EQ(analyse(detection(), 0.75f, other_seed, other), AnalysisStatus::complete);
  EXPECT_FALSE(same_replicates(alone, other));

  // Four analyses at once on four threads, two of each seed, each with two bootstrap
  // threads of its own, and the default stream drawn from meanwhile: nothing is shared.
  AnalysisResult results[4];
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      AnalysisOptions o = i % 2 == 0 ? options : other_seed;
      o.threads = 2;
      analyse(detection(), 0.75f, o, results[i]);
    });
  }
  seed_uniform(1);
  for (int i = 0; i < 1000; ++i) next_uniform();
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(same_replicates(results[i], i % 2 == 0 ? alone : other));
  }
}

TEST(analysis_result, reports_chi_squared_never_below_zero_and_flags_what_would_print_negative) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float computed;
    float reported;
    bool lost;
    const char* printed;  // "%.1f" of the computed value
  };
  // Around -0.05: -0.05f is -0.05000000074505806 and rounds to -0.1; its neighbour towards
  // zero is -0.04999999701976776 and rounds to -0.0.
  const Case cases[] = {
      {-0.05f, 0.0f, true, "-0.1"},
      {std::nextafter(-0.05f, 0.0f), 0.0f, false, "-0.0"},
      {std::nextafter(-0.05f, -1.0f), 0.0f, true, "-0.1"},
      {-0.0499999f, 0.0f, false, "-0.0"},
      {-0.0500001f, 0.0f, true, "-0.1"},
      {-0.0f, 0.0f, false, "-0.0"},
      {-1e-30f, 0.0f, false, "-0.0"},
      {-2.0f, 0.0f, true, "-2.0"},
      {-135236.1f, 0.0f, true, "-135236.1"},
      {-inf, 0.0f, true, "-inf"},
      {0.0f, 0.0f, false, "0.0"},
      {0.05f, 0.05f, false, "0.1"},
      {0.0499999f, 0.0499999f, false, "0.0"},
      {12.345f, 12.345f, false, "12.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex_float(c.computed));
    char printed[64];
    std::snprintf(printed, sizeof printed, "%.1f", static_cast<double>(c.computed));
    ASSERT_STREQ(printed, c.printed);
    AnalysisResult result;
    result.chi_squared = c.computed;
    // Reported as +0 for every value below zero and for -0, the value itself otherwise.
    EXPECT_TRUE(same_float(result.reported_chi_squared(), c.reported));
    // Lost exactly when the computed value prints as a negative number other than -0.0.
    EXPECT_EQ(result.chi_squared_lost(), c.lost);
    EXPECT_EQ(result.chi_squared_lost(), printed[0] == '-' && std::string(printed) != "-0.0");
    // The computed value itself is kept for the bootstrap's acceptance test.
    EXPECT_TRUE(same_float(result.chi_squared, c.computed));
  }
  // A NaN is no negative number: it is neither hidden as 0 nor taken as lost.
  AnalysisResult nan_result;
  nan_result.chi_squared = -std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(std::isnan(nan_result.reported_chi_squared()));
  EXPECT_FALSE(nan_result.chi_squared_lost());
}

TEST(levels_far_from_zero, compares_the_trial_weighted_mean_with_fifty_standard_deviations) {
  struct Case {
    const char* name;
    LevelTable table;
    bool far;
  };
  const std::vector<int> fifty(6, 50);
  const std::vector<int> counts = {0, 1, 16, 44, 49, 50};
  const Case cases[] = {
      // Six levels one apart: s = sqrt(35/12) = 1.708, so 50 s = 85.4.
      {"0 .. 5", table_of({0, 1, 2, 3, 4, 5}, fifty, counts), false},
      {"80 .. 85, mean 82.5", table_of({80, 81, 82, 83, 84, 85}, fifty, counts), false},
      {"83 .. 88, mean 85.5", table_of({83, 84, 85, 86, 87, 88}, fifty, counts), true},
      {"200 .. 205", table_of({200, 201, 202, 203, 204, 205}, fifty, counts), true},
      {"500 .. 505", table_of({500, 501, 502, 503, 504, 505}, fifty, counts), true},
      {"-505 .. -500", table_of({-505, -504, -503, -502, -501, -500}, fifty, counts), true},
      // Two levels of equal weight: m / s = (x1 + x2) / (x2 - x1), here exactly 50 (every
      // step exact in double), which is not beyond; a level a little lower is.
      {"24.5, 25.5: exactly 50", table_of({24.5f, 25.5f}, {10, 10}, {2, 8}), false},
      {"-25.5, -24.5: exactly 50", table_of({-25.5f, -24.5f}, {10, 10}, {2, 8}), false},
      {"24.5, 25.499: just beyond", table_of({24.5f, 25.4990234375f}, {10, 10}, {2, 8}), true},
      // Weighted by trials: unweighted, 0 and 100 have m = s = 50, but nearly all trials
      // at 100 give m = 99.9999 and s = 0.1.
      {"0 x 1, 100 x 1000000", table_of({0, 100}, {1, 1000000}, {0, 900000}), true},
      {"0 x 1000000, 100 x 1", table_of({0, 100}, {1000000, 1}, {100000, 1}), false},
      // No spread at all: s = 0 never draws the caution.
      {"one level", table_of({500}, {50}, {20}), false},
      {"one level three times", table_of({500, 500, 500}, {50, 50, 50}, {10, 20, 30}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(levels_far_from_zero(c.table), c.far);
    AnalysisResult result;
    AnalysisOptions compatible;
    compatible.fit = FitMethod::compatible;
    compatible.fit = FitMethod::compatible;
    fit_data_set(c.table, 0.5f, compatible, result);
    EXPECT_EQ(result.caution_precision, c.far);
  }
}

TEST(available_cores, counts_at_least_one) { EXPECT_GE(available_cores(), 1); }

// A cancel that is given but never set changes no digit: the same replicates, attempts,
// summaries and BCa bounds as without one, on one thread and on several, for the exact fit
// (with the jackknife and the Monte-Carlo p-value) and for the compatible one.
TEST(analyse, an_unset_cancel_changes_no_digit) {
  for (const FitMethod fit : {FitMethod::ml, FitMethod::compatible}) {
    for (const int threads : {1, 3}) {
      SCOPED_TRACE(std::string(fit_method_name(fit)) + ", threads " + std::to_string(threads));
      AnalysisOptions options;
      options.fit = fit;
      options.replications = 400;
      options.threads = threads;
      options.monte_carlo_gof = true;
      if (fit == FitMethod::ml) options.interval = IntervalMethod::bca;
      AnalysisResult plain;
      ASSERT_EQ(analyse(detection(), 0.75f, options, plain), AnalysisStatus::complete);
      const std::atomic<bool> cancel{false};
      options.cancel = &cancel;
      AnalysisResult watched;
      ASSERT_EQ(analyse(detection(), 0.75f, options, watched), AnalysisStatus::complete);
      EXPECT_TRUE(same_replicates(watched, plain));
      expect_same_bounds(watched.summary.threshold_bounds, plain.summary.threshold_bounds);
      expect_same_bounds(watched.gradient_method_bounds, plain.gradient_method_bounds);
      expect_same_bounds(watched.criteria[0].threshold_method_bounds,
                         plain.criteria[0].threshold_method_bounds);
      EXPECT_EQ(watched.goodness_of_fit.simulated_deviances,
                plain.goodness_of_fit.simulated_deviances);
    }
  }
}

// A cancel set before the analysis stops it before the fit (and the exact fit's global
// search, were the fit run alone); one set from another thread
// while the analysis runs stops it within a fraction of a second: during a bootstrap of a
// million replications (seconds uninterrupted), on one thread and on several, and during
// the jackknife of the BCa bounds of 5000 levels (10,000 refits, eight seconds
// uninterrupted) after a bootstrap of one replicate. Either way the status is cancelled and the row says so,
// with no estimate: nothing partial passes for a result.
TEST(analyse, stops_when_cancelled_and_gives_no_estimates) {
  {
    const std::atomic<bool> cancel{true};
    AnalysisOptions options;
    options.cancel = &cancel;
    AnalysisResult result;
    EXPECT_EQ(analyse(detection(), 0.75f, options, result), AnalysisStatus::cancelled);
    EXPECT_TRUE(result.criteria.empty());
    EXPECT_EQ(result.attempts, 0);
    // The exact fit of a free lapse rate, whose global search looks at it.
    options.model.guess = 0.5f;
    options.model.lapse_free = true;
    options.model.lapse_max = 0.06f;
    const LevelTable two_afc = table_of({0.5f, 1, 1.5f, 2, 2.5f, 3, 3.5f},
                                        {50, 50, 50, 50, 50, 50, 50},
                                        {26, 29, 33, 38, 43, 46, 49});
    EXPECT_EQ(fit_data_set(two_afc, 0.75f, options, result), AnalysisStatus::cancelled);
    EXPECT_TRUE(result.criteria.empty());
  }
  std::vector<float> x;
  std::vector<int> n, r;
  for (int i = 0; i < 5000; ++i) {
    x.push_back(static_cast<float>(i) / 500.0f);
    n.push_back(30);
    r.push_back(static_cast<int>(15.0 * std::erfc((5.0 - x.back()) / std::sqrt(2.0)) + 0.5));
  }
  const struct Case {
    const char* name;
    LevelTable table;
    int replications, threads;
  } cases[] = {
      {"bootstrap, one thread", detection(), max_replications, 1},
      {"bootstrap, four threads", detection(), max_replications, 4},
      {"jackknife", table_of(x, n, r), 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> cancel{false};
    AnalysisOptions options;
    options.replications = c.replications;
    options.threads = c.threads;
    options.interval = IntervalMethod::bca;
    options.cancel = &cancel;
    AnalysisResult result;
    std::chrono::steady_clock::time_point set_at;
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      set_at = std::chrono::steady_clock::now();
      cancel.store(true);
    });
    const AnalysisStatus status = analyse(c.table, 0.75f, options, result);
    const auto returned = std::chrono::steady_clock::now();
    canceller.join();
    EXPECT_EQ(status, AnalysisStatus::cancelled);
    // Generous for the sanitizers on a loaded machine; a batch of attempts, or a refit of
    // the jackknife, takes milliseconds.
    EXPECT_LT(std::chrono::duration<double>(returned - set_at).count(), 2.0);
    EXPECT_GT(result.attempts, 0);
    if (c.replications > 1) {
      EXPECT_LT(result.attempts, c.replications);
    }

    DataFile data;
    data.table = c.table;
    data.criterion = 0.75f;
    const std::vector<ResultRow> rows = analysis_rows("d.txt", data, options, status, result);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, RowStatus::error);
    EXPECT_EQ(rows[0].message, "The analysis was cancelled: no estimates!");
    EXPECT_FALSE(rows[0].threshold || rows[0].threshold_summary || rows[0].attempts ||
                 rows[0].aic);
  }
}
