// coverage.h -- the coverage of the bootstrap's confidence intervals, measured by
// simulation: data sets drawn from a known psychometric function over a design, each
// analysed as a user's data set would be, and the share of 95% intervals that hold the
// true threshold and gradient, with the misses on either side, for every interval method.
//
// Every data set has its own seed, a function of the run's seed, the design's number and
// the data set's number, and is analysed on one thread: the tallies are the same for every
// thread count, and a design's figures do not depend on the other designs.
#ifndef QUILMERA_ANALYSIS_COVERAGE_H
#define QUILMERA_ANALYSIS_COVERAGE_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "analysis/analysis.h"

namespace quilmera {

// A design: where the levels are, how many trials each, the true function
// P(x) = guess + (1 - guess - lapse) Phi(intercept + slope x), the spread of the counts
// (dispersion rho: beta-binomial counts with var = n P (1 - P) (1 + (n - 1) rho); 0 is
// binomial) and the model the analysis fits (its lapse rate fixed or free).
struct CoverageDesign {
  std::string name;
  std::vector<double> levels;
  int trials = 40;
  double guess = 0.0;
  double lapse = 0.0;
  double intercept = 0.0;
  double slope = 1.0;
  double dispersion = 0.0;
  PsychometricModel model;
  float criterion = 0.5f;
  // The analysis fits beta-binomial counts (AnalysisOptions::overdispersion).
  bool overdispersion = false;
};

// The true threshold at the design's criterion and the true gradient (its slope).
double true_threshold(const CoverageDesign& design);

// How the intervals of one estimate by one method fared: covered (lower <= truth <=
// upper), wholly below the truth, wholly above it, or undefined (a BCa bound NaN).
struct CoverageTally {
  std::int64_t covered = 0;
  std::int64_t below = 0;
  std::int64_t above = 0;
  std::int64_t undefined = 0;
  std::int64_t total() const { return covered + below + above + undefined; }
};

// The methods in the order of the tallies; studentized only for designs fitted with
// overdispersion (its tallies stay empty for the others).
constexpr IntervalMethod coverage_methods[] = {IntervalMethod::percentile, IntervalMethod::bca,
                                               IntervalMethod::studentized};
constexpr int coverage_method_count = 3;

struct CoverageResult {
  std::int64_t data_sets = 0;   // simulated
  std::int64_t unfitted = 0;    // with no estimates or no bootstrap (not tallied)
  CoverageTally threshold95[coverage_method_count], gradient95[coverage_method_count];
  CoverageTally threshold90[coverage_method_count], gradient90[coverage_method_count];
};

// Draws the counts of one data set of the design from the engine: binomial, or
// beta-binomial (a beta variate of mean P and the design's dispersion, from two gamma
// variates, then a binomial count) when the dispersion is above 0. The binomial count is
// the sum of the trials' Bernoulli outcomes, so the draws are safe on several threads.
LevelTable simulate_data_set(const CoverageDesign& design, std::mt19937_64& engine);

// Simulates data_sets data sets of the design (number design_number of a run with seed),
// analyses each with replications bootstrap replicates and BCa bounds beside the
// percentile ones (and, fitted with overdispersion, the studentized bounds of the same
// replicates), on threads threads, and tallies every interval.
CoverageResult simulate_coverage(const CoverageDesign& design, int design_number,
                                 std::uint64_t seed, int data_sets, int replications,
                                 int threads);

// The Wilson score interval of a binomial proportion k / n at the normal quantile z
// (1.96 for 95%): E. B. Wilson (1927), JASA 22, 209-212.
void wilson_interval(std::int64_t k, std::int64_t n, double z, double& lower, double& upper);

}  // namespace quilmera

#endif  // QUILMERA_ANALYSIS_COVERAGE_H
