// compare.h -- comparisons of conditions: the bootstrap distribution of the difference of
// an estimate between two analysed data sets, Holm's adjustment of a family's p-values,
// and the likelihood-ratio test of parameters shared by several conditions.
//
// A difference is formed replicate by replicate: replicate k of the second condition less
// replicate k of the first. The two bootstraps must be independent, which the exact fit's
// streams make them when each condition's stream is keyed by its condition
// (AnalysisOptions::stream_key): two conditions whose counts happen to be equal would draw
// the same replicates otherwise, and every difference would be 0.
#ifndef QUILMERA_ANALYSIS_COMPARE_H
#define QUILMERA_ANALYSIS_COMPARE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "model/joint_fit.h"

namespace quilmera {

enum class ComparedQuantity { threshold, gradient, slope_at_threshold };

// "threshold", "gradient" or "slope_at_threshold".
const char* compared_quantity_name(ComparedQuantity quantity);

// One estimate of one analysed condition and its accepted replicates' values, in
// acceptance order, as the rows summarise them (the threshold on the stimulus scale at
// the criterion, the gradient 1 / inverse gradient, the slope dP/dx at the threshold).
struct ComparedValues {
  float criterion = 0.0f;
  ComparedQuantity quantity = ComparedQuantity::threshold;
  float estimate = 0.0f;
  std::vector<float> replicates;
};

// The values a comparison takes from one condition's analysis with these options: for
// each criterion (in order) its threshold, the gradient and, for the exact fit, the slope
// at the threshold. criteria and gradient are the analysis's estimates; replicates its
// accepted replicates.
std::vector<ComparedValues> compared_values(const AnalysisOptions& options,
                                            const std::vector<CriterionEstimate>& criteria,
                                            float gradient,
                                            const std::vector<Replicate>& replicates);

// The difference second - first of one estimate and its bootstrap summary from the B
// pairwise differences d_k = second_k - first_k: the SD and the 95% and 90% bounds as the
// rows read them from replicates (percentile_summary), and the two-sided p-value for no
// difference, p = min(1, 2 min(1 + #{d_k <= 0}, 1 + #{d_k >= 0}) / (B + 1)).
struct Difference {
  float first = 0.0f;
  float second = 0.0f;
  float difference = 0.0f;  // second - first, formed in double and rounded once
  float sd = 0.0f;
  IntervalSet bounds;
  double p = 1.0;
  int replicates = 0;
};

// false when the two have no replicates or not the same number of them.
bool difference_of(const ComparedValues& first, const ComparedValues& second, Difference& out);

// Holm's step-down adjustment (S. Holm (1979), "A simple sequentially rejective multiple
// test procedure", Scandinavian Journal of Statistics 6, 65-70) of m p-values: sorted
// ascending, p_(j) becomes max over i <= j of min(1, (m - i + 1) p_(i)); returned in the
// order given. A NaN stays NaN and does not count in m.
std::vector<double> holm_adjusted(const std::vector<double>& p);

// The key of a condition for AnalysisOptions::stream_key and the joint fit's stream: its
// values (a table group's --by values, a file name, a Python condition=), each with its
// length, so no two lists of values share a key.
std::string condition_key(const std::vector<std::string>& values);

// The parameters that --shared and the Python keyword name: "threshold", "gradient",
// "lapse" as bits of SharedParameter; false with error set for another name, one given
// twice, or none.
bool parse_shared_parameters(const std::vector<std::string>& names, unsigned& shared,
                             std::string& error);

// The names of the shared bits, joined by ',' in the order threshold, gradient, lapse.
std::string shared_parameters_text(unsigned shared);

// A condition's estimates under the lesser model: the thresholds at each criterion on the
// stimulus scale, the slopes there, the gradient (slope on the fitting axis) and the lapse
// rate.
struct LesserEstimate {
  std::vector<float> thresholds;
  std::vector<float> slopes;
  float gradient = 0.0f;
  float lapse = 0.0f;
};

// The likelihood-ratio test of the lesser model (the shared parameters common to every
// condition) against the fuller one (every parameter free: the conditions' separate exact
// fits). statistic = 2 (L_fuller - L_lesser) (at least 0), df the difference in free
// parameters, its chi-squared p-value, and the Monte-Carlo p-value (1 + #{LR* >= LR}) /
// (1 + M) over the M of options.replications data sets simulated from the lesser model's
// fit whose both refits converged (samples M; failed: the others).
struct JointTest {
  bool complete = false;
  std::string message;  // why not complete, one line
  double lesser_log_likelihood = 0.0;
  double fuller_log_likelihood = 0.0;
  int df = 0;
  double statistic = 0.0;
  std::optional<double> p_chi_squared;
  std::optional<double> p_monte_carlo;
  int samples = 0;
  int failed = 0;
  std::vector<LesserEstimate> lesser;  // one per condition
};

// The test over the conditions' tables (levels as given, at least two tables), with the
// options' model and criteria (the first criterion is the one whose threshold is shared),
// the exact fit only. The simulated data sets are drawn from a generator whose state is
// stream, data set by data set and, within one, condition by condition and level by level
// in table order; their refits run on options.threads threads (0: available_cores()),
// the result the same for every count. names: each condition's name, for the messages.
// options.cancel found set stops the refits before their next data set: the test is then
// not complete, with the cancelled analysis's message.
JointTest joint_test(const std::vector<LevelTable>& tables, const std::vector<std::string>& names,
                     const AnalysisOptions& options, unsigned shared, std::uint64_t stream);

}  // namespace quilmera

#endif  // QUILMERA_ANALYSIS_COMPARE_H
