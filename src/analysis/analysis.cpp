// analysis.cpp -- screen, fit and bootstrap of one data set.
#include "analysis/analysis.h"

#include <cmath>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

#include "numeric/uniform.h"
#include "probit/degenerate.h"
#include "probit/probit_fit.h"

namespace quilmera {

namespace {

// A level mean beyond this many standard deviations from zero draws the precision caution.
constexpr double far_from_zero_ratio = 50.0;

}  // namespace

bool levels_far_from_zero(const LevelTable& table) {
  double trials = 0.0;
  double weighted_sum = 0.0;
  for (int i = 0; i < table.count; ++i) {
    trials += table.trials[i];
    weighted_sum += static_cast<double>(table.trials[i]) * table.level[i];
  }
  if (!(trials > 0.0)) return false;
  const double mean = weighted_sum / trials;
  double squares = 0.0;
  for (int i = 0; i < table.count; ++i) {
    const double deviation = static_cast<double>(table.level[i]) - mean;
    squares += static_cast<double>(table.trials[i]) * deviation * deviation;
  }
  const double sd = std::sqrt(squares / trials);
  return sd > 0.0 && std::fabs(mean) > far_from_zero_ratio * sd;
}

AnalysisStatus fit_data_set(const LevelTable& table, float criterion, AnalysisResult& result) {
  result.degenerate_code = check_degenerate(table.count, table.trials, table.positive);
  result.caution_precision = levels_far_from_zero(table);
  EstimateSet estimates;
  result.fit_inadequate =
      fit_probit(table.count, table.level, table.trials, table.positive, criterion,
                 result.intercept, result.slope, result.chi_squared,
                 result.degrees_of_freedom, estimates) != 0;
  // A successful line fit never has slope 0: without one there are no estimates.
  if (result.slope == 0.0f) return AnalysisStatus::no_line;
  result.threshold = estimates.threshold;
  result.inverse_gradient = estimates.inverse_gradient;
  // Formed in double and rounded once to float, which equals the correctly rounded float
  // quotient.
  result.gradient = static_cast<float>(1.0 / static_cast<double>(estimates.inverse_gradient));
  return AnalysisStatus::complete;
}

AnalysisStatus bootstrap_data_set(const LevelTable& table, float criterion,
                                  const AnalysisOptions& options, AnalysisResult& result) {
  UniformGenerator uniform(options.seed);
  const int threads = options.threads > 0 ? options.threads : available_cores();
  if (collect_accepted_replicates(table, criterion, result.intercept, result.slope,
                                  options.replications, threads, uniform, result.replicates,
                                  result.attempts) != 0) {
    return AnalysisStatus::bootstrap_gave_up;
  }
  result.summary = summarise_replicates(result.replicates);
  return AnalysisStatus::complete;
}

AnalysisStatus analyse(const LevelTable& table, float criterion, const AnalysisOptions& options,
                       AnalysisResult& result) {
  const AnalysisStatus status = fit_data_set(table, criterion, result);
  if (status != AnalysisStatus::complete || options.replications < 1) return status;
  return bootstrap_data_set(table, criterion, options, result);
}

const char* analysis_status_message(AnalysisStatus status) {
  switch (status) {
    case AnalysisStatus::complete:
      return "";
    case AnalysisStatus::no_line:
      return "No line could be fitted to the data: no estimates!";
    case AnalysisStatus::bootstrap_gave_up:
      return "Bootstrap stopped: too many simulated data sets could not be fitted!";
  }
  return "";
}

int available_cores() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
#endif
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? static_cast<int>(hardware) : 1;
}

}  // namespace quilmera
