// analysis_test.cpp -- the analysis entry point: screen, fit and bootstrap of one data set
// as one call, with its own random stream.
//
// The digits to match come from the same analysis put together from its parts on the
// default generators, as the console program ran it before the entry point existed:
// check_degenerate, fit_probit, seed_uniform(19961996) and run_bootstrap.
#include "analysis/analysis.h"

#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bootstrap/bootstrap.h"
#include "numeric/uniform.h"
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
    const int fit = fit_probit(t.count, t.level, t.trials, t.positive, c.criterion, a, b,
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
      options.replications = c.replications;
      options.threads = threads;
      AnalysisResult result;
      ASSERT_EQ(analyse(t, c.criterion, options, result), AnalysisStatus::complete);
      EXPECT_EQ(result.degenerate_code, check_degenerate(t.count, t.trials, t.positive));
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

TEST(available_cores, counts_at_least_one) { EXPECT_GE(available_cores(), 1); }
