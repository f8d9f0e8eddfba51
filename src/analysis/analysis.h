// analysis.h -- the whole analysis of one data set: the screen for degenerate counts, the
// maximum-likelihood probit fit and the parametric bootstrap, as one call that returns a
// status and a record. Nothing here prints or ends the process.
//
// Each analysis owns its random stream: a uniform generator seeded with the options'
// seed, consumed only by its own bootstrap. A result therefore depends on the table, the
// criterion, the seed and the replication count alone, never on the number of threads or
// on any other analysis running in the same process.
#ifndef QUILMERA_ANALYSIS_ANALYSIS_H
#define QUILMERA_ANALYSIS_ANALYSIS_H

#include <cstdint>
#include <vector>

#include "bootstrap/bootstrap.h"
#include "records.h"

namespace quilmera {

// The seed of the uniform generator unless the caller gives another.
constexpr std::int32_t default_seed = 19961996;

// The replication count unless the caller gives another.
constexpr int default_replications = 1000;

enum class AnalysisStatus {
  complete,           // fitted, and bootstrapped when replications were asked for
  no_line,            // no line fit succeeded: there are no estimates
  bootstrap_gave_up,  // too many simulated data sets could not be fitted
};

struct AnalysisOptions {
  int replications = default_replications;  // accepted replicates; 0 fits only
  std::int32_t seed = default_seed;
  int threads = 0;  // threads for the bootstrap's refits; 0: available_cores()
};

struct AnalysisResult {
  // The screen: check_degenerate's code, 0 when no degenerate pattern was found.
  int degenerate_code = 0;
  // The initial fit: fit_probit's result was not 0 (no convergence).
  bool fit_inadequate = false;
  // The stimulus levels sit far from zero for their spread (levels_far_from_zero), where
  // the single-precision sums of the line fit cancel.
  bool caution_precision = false;
  // The initial line z = intercept + slope x and its estimates. Valid unless no_line.
  float intercept = 0.0f;
  float slope = 0.0f;
  float chi_squared = 0.0f;
  int degrees_of_freedom = 0;
  float threshold = 0.0f;
  float inverse_gradient = 0.0f;
  float gradient = 0.0f;  // 1 / inverse_gradient, rounded to float
  // The bootstrap: attempts made (rejected ones included), the accepted replicates in
  // acceptance order, and their summaries (valid when complete with replications > 0).
  std::int64_t attempts = 0;
  std::vector<Replicate> replicates;
  BootstrapSummary summary;

  bool degenerate() const { return degenerate_code > 0; }

  // The lack-of-fit chi-squared as reported: a weighted residual sum of squares is never
  // negative, so a value that rounding in the single-precision corrected sums left below
  // zero, and -0, are reported as +0. (A NaN, which no finite line gives, is left as it
  // is rather than hidden as 0.) The bootstrap's acceptance test uses the computed
  // chi_squared, not this.
  float reported_chi_squared() const { return chi_squared <= 0.0f ? 0.0f : chi_squared; }

  // The computed chi-squared would print with one decimal ("%.1f") as a negative number
  // other than -0.0: the lack-of-fit statistic was lost to rounding, not merely a
  // residual sum of squares of 0 computed a few units in the last place below zero.
  // printf rounds the exact binary value, and the float -0.05f is -0.05000000074505806,
  // which prints as -0.1, while the next float towards zero, -0.04999999701976776,
  // prints as -0.0; so the test is "at most -0.05f". -inf counts as lost.
  bool chi_squared_lost() const { return chi_squared <= chi_squared_lost_at; }

  // The largest float that "%.1f" prints as a negative number other than -0.0 (as -0.1).
  static constexpr float chi_squared_lost_at = -0.05f;
};

// True when the trial-weighted mean m of the stimulus levels lies more than 50 trial-
// weighted standard deviations s from zero (s > 0): m = sum n x / sum n,
// s = sqrt(sum n (x - m)^2 / sum n), in double. The line fit's single-precision sums of x
// and x^2 then cancel and lose the slope's digits; subtracting a constant from every level
// shifts the threshold by that constant and changes nothing else.
bool levels_far_from_zero(const LevelTable& table);

// The screen and the initial fit: fills the screen's and the initial fit's fields.
// Returns complete, or no_line when no line fit succeeded (slope 0).
// 1 <= table.count <= NLEVEL, trial counts at least 1, 0 < criterion < 1.
AnalysisStatus fit_data_set(const LevelTable& table, float criterion, AnalysisResult& result);

// The bootstrap of a fitted data set (after fit_data_set returned complete): fills the
// bootstrap's fields. Returns complete or bootstrap_gave_up. replications >= 1.
AnalysisStatus bootstrap_data_set(const LevelTable& table, float criterion,
                                  const AnalysisOptions& options, AnalysisResult& result);

// fit_data_set, then bootstrap_data_set when replications > 0.
AnalysisStatus analyse(const LevelTable& table, float criterion, const AnalysisOptions& options,
                       AnalysisResult& result);

// The message for no_line and bootstrap_gave_up, as one line without line ends; empty
// for complete.
const char* analysis_status_message(AnalysisStatus status);

// The number of processors this process may run on (its CPU affinity set), at least 1.
int available_cores();

}  // namespace quilmera

#endif  // QUILMERA_ANALYSIS_ANALYSIS_H
