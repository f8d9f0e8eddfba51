// analysis.cpp -- screen, fit and bootstrap of one data set.
#include "analysis/analysis.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <cstring>
#include <system_error>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

#include <cstdio>

#include "analysis/goodness_of_fit.h"
#include "bootstrap/bca.h"
#include "bootstrap/studentized.h"
#include "bootstrap/percentile.h"
#include "model/beta_binomial.h"
#include "model/exact_fit.h"
#include "numeric/uniform.h"
#include "probit/degenerate.h"
#include "probit/model_fit.h"
#include "probit/probit_fit.h"

namespace quilmera {

namespace {

// A level mean beyond this many standard deviations from zero draws the precision caution.
constexpr double far_from_zero_ratio = 50.0;

// The compatible fit is short of the maximum when twice the log-likelihood it leaves is
// above this (the console's own rule, fit_not_maximum).
constexpr double not_maximum_gain = 0.1;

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

namespace {

// The table on the fitting axis: the levels replaced by log10 x on a log axis. For the
// linear axis the caller's table is used as it is.
const LevelTable& fitting_table(const LevelTable& table, const PsychometricModel& model,
                                LevelTable& storage) {
  if (!model.logarithmic()) return table;
  storage = table;
  for (int i = 0; i < table.count; ++i) storage.level[i] = axis_value(model, table.level[i]);
  return storage;
}

// The criteria of an analysis: the options' list, or the one criterion handed in.
std::vector<float> criteria_of(float criterion, const AnalysisOptions& options) {
  if (options.criteria.empty()) return {criterion};
  return options.criteria;
}

// The fitting-axis values in double (log10 of the float level, unrounded, on a log axis)
// and the trial counts in double, as the exact fitter takes them.
struct ExactData {
  std::vector<double> t, n, r;
};

ExactData exact_data_of(const LevelTable& table, const PsychometricModel& model) {
  ExactData data;
  for (int i = 0; i < table.count; ++i) {
    const double x = table.level[i];
    data.t.push_back(axis_of(model, x));
    data.n.push_back(table.trials[i]);
    data.r.push_back(table.positive[i]);
  }
  return data;
}

// The goodness-of-fit fields of a fitted line with its number of estimated parameters:
// log-likelihood, deviance, their p-values.
void fill_goodness_of_fit(int levels, int parameters, double log_likelihood, double deviance,
                          float chi_squared, GoodnessOfFit& gof) {
  gof.degrees_of_freedom = goodness_of_fit_degrees_of_freedom(levels, parameters);
  gof.log_likelihood = log_likelihood;
  gof.deviance = deviance;
  gof.deviance_p = chi_squared_p_value(gof.deviance, gof.degrees_of_freedom);
  gof.chi_squared_p = chi_squared_p_value(chi_squared, gof.degrees_of_freedom);
}

}  // namespace

namespace {

// The exact fit's threshold at a criterion on the stimulus scale, formed in double and
// rounded once.
float exact_stimulus_threshold(const PsychometricModel& model, const ExactParameters& p,
                               float criterion) {
  ExactModel exact = exact_model_of(model);
  if (model.lapse_free) exact.lapse = p.lapse;
  const double t = exact_threshold(exact, p, criterion);
  return static_cast<float>(stimulus_of(model, t));
}

}  // namespace

namespace {

// The line and lapse rate of a replicate as the exact fitter's parameters.
ExactParameters replicate_parameters(const Replicate& replicate) {
  return ExactParameters{replicate.intercept, replicate.slope, replicate.lapse};
}

}  // namespace

float replicate_threshold(const AnalysisOptions& options, float criterion,
                          const Replicate& replicate) {
  const PsychometricModel& model = options.model;
  if (options.fit == FitMethod::ml) {
    return exact_stimulus_threshold(model, replicate_parameters(replicate), criterion);
  }
  return stimulus_value(model, model_threshold(criterion, model.guess, replicate.lapse,
                                               replicate.intercept, replicate.slope));
}

namespace {

// The estimate at a criterion from the fitted line, without the bootstrap's summary: the
// threshold on the stimulus scale from the exact fit's parameters in double (and the
// slope there), or from the compatible fit's line as its replicates'.
CriterionEstimate fitted_estimate(const AnalysisOptions& options, const AnalysisResult& result,
                                  float criterion) {
  CriterionEstimate estimate;
  estimate.criterion = criterion;
  const PsychometricModel& model = options.model;
  if (options.fit != FitMethod::ml) {
    const Replicate line{result.intercept, result.slope, result.threshold,
                         result.inverse_gradient, result.lapse};
    estimate.threshold = replicate_threshold(options, criterion, line);
    return estimate;
  }
  estimate.threshold = exact_stimulus_threshold(model, result.exact, criterion);
  estimate.slope_at_threshold = exact_slope_at_threshold(model, result.exact, criterion);
  return estimate;
}

// The replicates' values of the thresholds and slopes at each criterion and of the width,
// sorted as the percentile summaries leave them, for the BCa bounds to read again.
struct SortedSamples {
  std::vector<std::vector<float>> thresholds, slopes;  // by criterion
  std::vector<float> widths;
};

// The bootstrap summary of the replicates' thresholds at the estimate's criterion and, for
// the exact fit, of their slopes there; the sorted values kept in kept when not null.
void summarise_criterion(const AnalysisOptions& options, const std::vector<Replicate>& replicates,
                         CriterionEstimate& estimate, SortedSamples* kept = nullptr) {
  const int n = static_cast<int>(replicates.size());
  std::vector<float> values(replicates.size());
  for (std::size_t k = 0; k < replicates.size(); ++k) {
    values[k] = replicate_threshold(options, estimate.criterion, replicates[k]);
  }
  estimate.threshold_sd = percentile_summary(n, values.data(), estimate.threshold_bounds);
  if (kept != nullptr) kept->thresholds.push_back(values);
  if (options.fit != FitMethod::ml) return;
  for (std::size_t k = 0; k < replicates.size(); ++k) {
    values[k] = static_cast<float>(exact_slope_at_threshold(
        options.model, replicate_parameters(replicates[k]), estimate.criterion));
  }
  estimate.slope_sd = percentile_summary(n, values.data(), estimate.slope_bounds);
  if (kept != nullptr) kept->slopes.push_back(std::move(values));
}

}  // namespace

double exact_slope_at_threshold(const PsychometricModel& model, const ExactParameters& p,
                                float criterion) {
  ExactModel exact = exact_model_of(model);
  if (model.lapse_free) exact.lapse = p.lapse;
  const double t = exact_threshold(exact, p, criterion);
  const double span = (1.0 - exact.guess) - exact.lapse;
  const double dp_dt = span * exact.link->density(p.intercept + p.slope * t) * p.slope;
  // dx/dt: 1, x ln 10 on a log10 axis, x on a ln axis.
  const double x = stimulus_of(model, t);
  return model.ln_axis ? dp_dt / x : model.log_axis ? dp_dt / (x * std::log(10.0)) : dp_dt;
}

double exact_width(const PsychometricModel& model, const ExactParameters& p) {
  const Link& link = *exact_model_of(model).link;
  // F^-1(0.95) - F^-1(0.05) is that of the last call on this thread when the quantile
  // function is the same (every replicate of a bootstrap asks for the same one, and the
  // two quantiles cost more than the rest of a replicate's summaries).
  thread_local double (*last_quantile)(double) = nullptr;
  thread_local double last_span = 0.0;
  if (link.quantile != last_quantile) {
    last_quantile = link.quantile;
    last_span = link.quantile(0.95) - link.quantile(0.05);
  }
  return last_span / p.slope;
}

ExactModel exact_model_of(const PsychometricModel& model) {
  ExactModel exact;
  if (model.link != nullptr) exact.link = model.link;
  exact.guess = model.guess;
  exact.lapse = model.lapse;
  exact.lapse_free = model.lapse_free;
  exact.lapse_max = model.lapse_max;
  return exact;
}

const char* fit_method_name(FitMethod method) {
  return method == FitMethod::compatible ? "compatible" : "ml";
}

const char* interval_method_name(IntervalMethod method) {
  switch (method) {
    case IntervalMethod::bca:
      return "bca";
    case IntervalMethod::studentized:
      return "studentized";
    case IntervalMethod::percentile:
      break;
  }
  return "percentile";
}

std::optional<IntervalMethod> interval_method_named(std::string_view name) {
  for (IntervalMethod method :
       {IntervalMethod::percentile, IntervalMethod::bca, IntervalMethod::studentized}) {
    if (name == interval_method_name(method)) return method;
  }
  return std::nullopt;
}

const char* interval_method_names() { return "'percentile', 'bca' or 'studentized'"; }

IntervalMethod interval_method(const AnalysisOptions& options) {
  if (options.interval) return *options.interval;
  if (options.overdispersion) return IntervalMethod::studentized;
  const PsychometricModel& model = options.model;
  const bool yes_no = model.guess == 0.0f && !model.lapse_free;
  return options.fit == FitMethod::ml && yes_no ? IntervalMethod::bca
                                                : IntervalMethod::percentile;
}

namespace {

std::string number_text(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  return text;
}

OptionProblem problem(OptionField field, std::string message) {
  return OptionProblem{field, std::move(message)};
}

// StreamHash -- FNV-1a over 64 bits, then the SplitMix64 finaliser.
// Algorithm:  G. Fowler, L. C. Noll and K.-P. Vo's FNV-1a (offset basis 14695981039346656037,
//             prime 1099511628211), whose sequential byte mixing makes the hash depend on
//             every byte and its place; its weak avalanche in the high bits is mended by
//             the finaliser of SplitMix64 (G. L. Steele, D. Lea and C. H. Flood (2014),
//             "Fast splittable pseudorandom number generators", OOPSLA '14, 453-472), with
//             the multipliers of D. Stafford's variant 13 as S. Vigna's splitmix64 uses
//             them: a bijection, so distinct FNV values stay distinct.
class StreamHash {
 public:
  void add(const void* data, std::size_t size) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
      value_ ^= bytes[i];
      value_ *= 1099511628211ull;
    }
  }
  template <class T>
  void add(T value) {
    // Every value is added as its bytes, least significant first, whatever the host.
    std::uint64_t bits = 0;
    static_assert(sizeof(T) <= sizeof bits, "at most 64 bits");
    std::memcpy(&bits, &value, sizeof value);
    unsigned char bytes[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
    add(bytes, sizeof bytes);
  }
  std::uint64_t value() const {
    std::uint64_t z = value_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t value_ = 14695981039346656037ull;
};

}  // namespace

std::uint64_t data_set_stream(const LevelTable& table, const AnalysisOptions& options) {
  StreamHash hash;
  // A tag, so the streams change when what is hashed does.
  const char tag[] = "quilmera data set stream 1";
  hash.add(tag, sizeof tag - 1);
  hash.add(options.seed);
  const PsychometricModel& model = options.model;
  hash.add(model.guess);
  hash.add(model.lapse_free ? 0.0f : model.lapse);
  hash.add(static_cast<std::uint8_t>(model.lapse_free));
  hash.add(model.lapse_free ? model.lapse_max : 0.0f);
  hash.add(static_cast<std::uint8_t>(model.log_axis));
  hash.add(table.count);
  for (int i = 0; i < table.count; ++i) {
    hash.add(table.level[i]);
    hash.add(table.trials[i]);
    hash.add(table.positive[i]);
  }
  if (!options.stream_key.empty()) {
    hash.add(static_cast<std::uint64_t>(options.stream_key.size()));
    hash.add(options.stream_key.data(), options.stream_key.size());
  }
  return hash.value();
}

std::uint64_t keyed_stream(std::string_view purpose, std::int32_t seed, std::string_view key) {
  StreamHash hash;
  hash.add(static_cast<std::uint64_t>(purpose.size()));
  hash.add(purpose.data(), purpose.size());
  hash.add(seed);
  hash.add(static_cast<std::uint64_t>(key.size()));
  hash.add(key.data(), key.size());
  return hash.value();
}

const char* option_keyword(OptionField field, bool afc) {
  switch (field) {
    case OptionField::model:
      return "";
    case OptionField::replications:
      return "replications";
    case OptionField::threads:
      return "threads";
    case OptionField::guess:
      return afc ? "afc" : "guess";
    case OptionField::lapse:
      return "lapse";
    case OptionField::lapse_max:
      return "lapse_max";
    case OptionField::criteria:
      return "criteria";
    case OptionField::monte_carlo_gof:
      return "gof";
    case OptionField::sigmoid:
      return "sigmoid";
    case OptionField::interval:
      return "interval";
    case OptionField::overdispersion:
      return "overdispersion";
  }
  return "";
}

std::optional<OptionProblem> check_options(const AnalysisOptions& options) {
  if (options.replications < 0 || options.replications > max_replications) {
    return problem(OptionField::replications,
                   std::to_string(options.replications) + " is not a whole number from 0 to " +
                       std::to_string(max_replications));
  }
  if (options.threads < 0) {
    return problem(OptionField::threads,
                   std::to_string(options.threads) + " is not a whole number from 0 up");
  }
  const PsychometricModel& model = options.model;
  const std::string unit = " is not a number from 0 to 1 (1 excluded)";
  const std::string open_unit = " is not a number between 0 and 1 (both excluded)";
  if (!(model.guess >= 0.0f && model.guess < 1.0f)) {
    return problem(OptionField::guess, number_text(model.guess) + unit);
  }
  if (!model.lapse_free && !(model.lapse >= 0.0f && model.lapse < 1.0f)) {
    return problem(OptionField::lapse, number_text(model.lapse) + unit);
  }
  if (model.lapse_free && !(model.lapse_max > 0.0f && model.lapse_max < 1.0f)) {
    return problem(OptionField::lapse_max, number_text(model.lapse_max) + open_unit);
  }
  if (!model_asymptotes_valid(model)) {
    return problem(OptionField::model,
                   "the guess rate " + number_text(model.guess) + " and the " +
                       (model.lapse_free ? "lapse rate's bound " : "lapse rate ") +
                       number_text(model.upper_lapse()) + " must add up to less than 1");
  }
  const float top = static_cast<float>(1.0 - static_cast<double>(model.upper_lapse()));
  for (std::size_t i = 0; i < options.criteria.size(); ++i) {
    const float p = options.criteria[i];
    if (!(p > 0.0f && p < 1.0f)) return problem(OptionField::criteria, number_text(p) + open_unit);
    if (!criterion_in_range(model, p)) {
      return problem(OptionField::criteria,
                     number_text(p) + " is outside the model's proportions, between the guess "
                     "rate " + number_text(model.guess) + " and 1 - the lapse rate" +
                         (model.lapse_free ? "'s bound" : "") + ", " + number_text(top) +
                         " (both excluded)");
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (options.criteria[j] == p) {
        return problem(OptionField::criteria, number_text(p) + " given twice");
      }
    }
  }
  for (const AnalysisOptions& run : sigmoid_runs(options)) {
    if (options.fit == FitMethod::compatible && run.model.link != nullptr) {
      return problem(OptionField::sigmoid,
                     std::string("the compatible fit has the cumulative normal only, not ") +
                         sigmoid_name(run.model));
    }
  }
  if (options.monte_carlo_gof && options.replications == 0) {
    return problem(OptionField::monte_carlo_gof,
                   "needs bootstrap replications, and the replication count is 0");
  }
  if (options.overdispersion && options.fit == FitMethod::compatible) {
    return problem(OptionField::overdispersion,
                   "beta-binomial counts need the default fit; the compatible fit has "
                   "binomial counts only");
  }
  if (options.interval == IntervalMethod::studentized && !options.overdispersion) {
    return problem(OptionField::interval,
                   "studentized bounds are defined for beta-binomial counts (overdispersion), "
                   "whose estimated dispersion they allow for; binomial counts have "
                   "percentile or bca bounds");
  }
  if (options.interval == IntervalMethod::bca && options.fit == FitMethod::compatible) {
    // Only a BCa asked for: the compatible fit's default is percentile.
    return problem(OptionField::interval,
                   "BCa bounds need the default fit, whose refits their jackknife makes; the "
                   "compatible fit has percentile bounds only");
  }
  return std::nullopt;
}

std::optional<OptionProblem> select_sigmoid(AnalysisOptions& options, std::string_view name) {
  const Link* link = find_link(name);
  if (link == nullptr) {
    std::string names;
    for (const Link& entry : link_table()) names += std::string(names.empty() ? "" : ", ") + entry.name;
    return problem(OptionField::sigmoid,
                   "'" + std::string(name) + "' is not a sigmoid; the sigmoids are " + names);
  }
  options.model.link = link == &normal_link() ? nullptr : link;
  options.model.ln_axis = link->log_axis;
  return std::nullopt;
}

std::optional<OptionProblem> select_sigmoids(AnalysisOptions& options,
                                             const std::vector<std::string>& names) {
  options.sigmoids.clear();
  std::vector<const Link*> links;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (std::optional<OptionProblem> refused = select_sigmoid(options, names[i])) return refused;
    for (std::size_t j = 0; j < i; ++j) {
      if (names[j] == names[i]) return problem(OptionField::sigmoid, names[i] + " given twice");
    }
    links.push_back(find_link(names[i]));
  }
  if (links.empty()) return problem(OptionField::sigmoid, "no sigmoid named");
  if (std::optional<OptionProblem> first = select_sigmoid(options, links.front()->name)) {
    return first;
  }
  if (links.size() > 1) options.sigmoids = links;
  return std::nullopt;
}

std::vector<AnalysisOptions> sigmoid_runs(const AnalysisOptions& options) {
  if (options.sigmoids.empty()) return {options};
  std::vector<AnalysisOptions> runs;
  for (const Link* link : options.sigmoids) {
    runs.push_back(options);
    runs.back().sigmoids.clear();
    select_sigmoid(runs.back(), link->name);
  }
  return runs;
}

const char* sigmoid_name(const PsychometricModel& model) {
  return model.link != nullptr ? model.link->name : normal_link().name;
}

double akaike_information(const PsychometricModel& model, double log_likelihood,
                          bool dispersion) {
  return -2.0 * log_likelihood + 2.0 * (model.estimated_parameters() + (dispersion ? 1 : 0));
}

ModelProblem check_model(const LevelTable& table, float criterion,
                         const AnalysisOptions& options, float& value) {
  const PsychometricModel& model = options.model;
  value = 0.0f;
  if (table.count > level_limit(options.fit)) {
    value = static_cast<float>(table.count);
    return ModelProblem::too_many_levels;
  }
  if (!model_asymptotes_valid(model)) return ModelProblem::invalid_asymptotes;
  if (model.logarithmic()) {
    for (int i = 0; i < table.count; ++i) {
      if (!(table.level[i] > 0.0f)) {
        value = table.level[i];
        return ModelProblem::level_not_positive;
      }
    }
  }
  for (float c : criteria_of(criterion, options)) {
    if (!criterion_in_range(model, c)) {
      value = c;
      return ModelProblem::criterion_out_of_range;
    }
  }
  return ModelProblem::none;
}

std::string model_problem_message(ModelProblem problem, float value) {
  char text[160];
  switch (problem) {
    case ModelProblem::none:
      return "";
    case ModelProblem::invalid_asymptotes:
      return "The guess and lapse rates must satisfy 0 <= guess < 1, 0 <= lapse and "
             "guess + lapse < 1!";
    case ModelProblem::level_not_positive:
      std::snprintf(text, sizeof text,
                    "Stimulus level %g is not positive: a log stimulus axis needs levels "
                    "above 0!",
                    static_cast<double>(value));
      return text;
    case ModelProblem::criterion_out_of_range:
      std::snprintf(text, sizeof text,
                    "Criterion %g is outside the range of the model's proportions (between "
                    "the guess rate and 1 - the lapse rate)!",
                    static_cast<double>(value));
      return text;
    case ModelProblem::too_many_levels:
      std::snprintf(text, sizeof text,
                    "%.0f stimulus levels: the compatible fit takes at most %d, as quilmera "
                    "does; the default fit takes any number!",
                    static_cast<double>(value), NLEVEL);
      return text;
  }
  return "";
}

namespace {

// fit_exact_data_set -- the exact maximum-likelihood fit of the options' model.
// Algorithm:  fit_exact (model/exact_fit.h): the global maximum of the binomial
//             likelihood in double over the line and, when free, the lapse rate; a data
//             set whose likelihood has no maximum, or whose fit did not converge, has no
//             estimates.
//             With options.overdispersion the fit is fit_beta_binomial's (model/
//             beta_binomial.h), with one parameter more, the dispersion; its chi-squared
//             and deviance are Williams' scaled ones.
// Precision:  the fit and every statistic in double; the result's float fields are the
//             doubles rounded once: gradient the slope, inverse_gradient 1 / slope,
//             threshold exact_threshold on the fitting axis; chi_squared is Pearson's
//             statistic at the fit.
// Domain:     as fit_data_set; the screen for degenerate counts is the compatible fit's.
AnalysisStatus fit_exact_data_set(const LevelTable& table, const std::vector<float>& criteria,
                                  const AnalysisOptions& options, AnalysisResult& result) {
  const PsychometricModel& model = options.model;
  const ExactData data = exact_data_of(table, model);
  ExactModel exact = exact_model_of(model);
  exact.cancel = options.cancel;
  const std::size_t count = data.t.size();
  const BetaBinomialFit overdispersed =
      options.overdispersion
          ? fit_beta_binomial(count, data.t.data(), data.n.data(), data.r.data(), exact)
          : BetaBinomialFit{};
  const ExactFit fit = options.overdispersion
                           ? overdispersed.fit
                           : fit_exact(count, data.t.data(), data.n.data(), data.r.data(), exact);
  if (analysis_cancelled(options)) return AnalysisStatus::cancelled;
  result.guess = model.guess;
  result.lapse = model.lapse_free ? 0.0f : model.lapse;
  if (fit.status != FitStatus::converged) {
    if (fit.status == FitStatus::no_maximum) {
      const double shown = stimulus_of(model, fit.reason_value);
      result.fit_message = no_maximum_message(fit.reason, shown);
      return AnalysisStatus::no_maximum;
    }
    result.fit_message = analysis_status_message(AnalysisStatus::not_converged);
    return AnalysisStatus::not_converged;
  }
  if (exact_fit_flat(fit.parameters, value_span(data.t))) {
    result.fit_message =
        "The fitted function is flat: the responses do not change with the stimulus level, "
        "so there is no threshold and no gradient!";
    return AnalysisStatus::no_line;
  }
  result.exact = fit.parameters;
  const Replicate line = exact_replicate(exact, fit.parameters, result.fit_criterion);
  result.intercept = line.intercept;
  result.slope = line.slope;
  result.lapse = line.lapse;
  result.threshold = line.threshold;
  result.inverse_gradient = line.inverse_gradient;
  result.gradient = line.slope;
  const int parameters = model.estimated_parameters() + (options.overdispersion ? 1 : 0);
  if (options.overdispersion) {
    result.dispersion = overdispersed.dispersion;
    result.dispersion_scale = pearson_scale(
        exact_pearson_chi_squared(count, data.t.data(), data.n.data(), data.r.data(), exact,
                                  fit.parameters),
        table.count, model.estimated_parameters());
    result.chi_squared = static_cast<float>(
        beta_binomial_pearson_chi_squared(count, data.t.data(), data.n.data(), data.r.data(),
                                          exact, fit.parameters, overdispersed.dispersion));
  } else {
    result.chi_squared = static_cast<float>(exact_pearson_chi_squared(
        count, data.t.data(), data.n.data(), data.r.data(), exact, fit.parameters));
  }
  result.degrees_of_freedom = goodness_of_fit_degrees_of_freedom(table.count, parameters);
  result.criteria.clear();
  for (float c : criteria) result.criteria.push_back(fitted_estimate(options, result, c));
  result.width = exact_width(model, fit.parameters);
  fill_goodness_of_fit(table.count, parameters, fit.log_likelihood, fit.deviance,
                       result.chi_squared, result.goodness_of_fit);
  return AnalysisStatus::complete;
}

// Whether the compatible fit of the options' model stopped short of the maximum of the
// likelihood: for the plain model the console's own caution (fit_not_maximum); for the
// others the same rule, 2 (L* - L0) > 0.1, with L0 the exact log-likelihood at the
// compatible fit's line and lapse rate and L* the global supremum (fit_exact's
// log-likelihood, which is the supremum where there is no maximum).
bool compatible_fit_not_maximum(const LevelTable& table, const PsychometricModel& model,
                                const AnalysisResult& result) {
  if (model.plain()) return fit_not_maximum(table, result.intercept, result.slope);
  const ExactData data = exact_data_of(table, model);
  ExactModel exact = exact_model_of(model);
  const std::size_t count = data.t.size();
  const ExactParameters line{result.intercept, result.slope, result.lapse};
  const double l0 =
      exact_log_likelihood(count, data.t.data(), data.n.data(), data.r.data(), exact, line);
  const ExactFit best = fit_exact(count, data.t.data(), data.n.data(), data.r.data(), exact);
  return 2.0 * (best.log_likelihood - l0) > not_maximum_gain;
}

}  // namespace

// The compatible fit: for the plain model fit_model is fit_probit and the table is the
// caller's, so every field the analysis had before the model existed keeps its bits; the
// model's fields are added beside them.
AnalysisStatus fit_data_set(const LevelTable& table, float criterion,
                            const AnalysisOptions& options, AnalysisResult& result) {
  const PsychometricModel& model = options.model;
  result.fit = options.fit;
  if (options.fit == FitMethod::ml) {
    const std::vector<float> criteria = criteria_of(criterion, options);
    result.fit_criterion = criterion_in_range(model, criterion) ? criterion : criteria.front();
    result.degenerate_code =
        check_degenerate(table.count, table.trials.data(), table.positive.data());
    return fit_exact_data_set(table, criteria, options, result);
  }
  LevelTable storage;
  const LevelTable& axis = fitting_table(table, model, storage);
  const std::vector<float> criteria = criteria_of(criterion, options);
  result.fit_criterion = criterion_in_range(model, criterion) ? criterion : criteria.front();
  result.degenerate_code = check_degenerate(table.count, table.trials.data(), table.positive.data());
  result.caution_precision = levels_far_from_zero(axis);
  ModelFit fit;
  result.fit_inadequate = fit_model(axis.count, axis.level.data(), axis.trials.data(), axis.positive.data(),
                                    result.fit_criterion, model, fit) != 0;
  result.intercept = fit.intercept;
  result.slope = fit.slope;
  result.chi_squared = fit.chi_squared;
  result.degrees_of_freedom = fit.degrees_of_freedom;
  result.guess = model.guess;
  result.lapse = fit.lapse;
  // A successful line fit never has slope 0: without one there are no estimates.
  if (result.slope == 0.0f) return AnalysisStatus::no_line;
  result.threshold = fit.threshold;
  result.inverse_gradient = fit.inverse_gradient;
  // Formed in double and rounded once to float, which equals the correctly rounded float
  // quotient.
  result.gradient = static_cast<float>(1.0 / static_cast<double>(fit.inverse_gradient));

  result.criteria.clear();
  for (float c : criteria) result.criteria.push_back(fitted_estimate(options, result, c));
  fill_goodness_of_fit(
      axis.count, model.estimated_parameters(),
      model_log_likelihood(axis.count, axis.level.data(), axis.trials.data(),
                           axis.positive.data(), model.guess, fit.lapse, fit.intercept,
                           fit.slope),
      model_deviance(axis.count, axis.level.data(), axis.trials.data(), axis.positive.data(),
                     model.guess, fit.lapse, fit.intercept, fit.slope),
      result.reported_chi_squared(), result.goodness_of_fit);
  result.caution_not_maximum = compatible_fit_not_maximum(table, model, result);
  return AnalysisStatus::complete;
}

namespace {

// The estimates of one leave-one-out data set: the thresholds at each criterion on the
// stimulus scale and the slopes there, the gradient, the inverse gradient and the width,
// in double.
struct JackknifeEstimates {
  std::vector<double> thresholds;
  std::vector<double> slopes;
  double gradient = 0.0;
  double inverse_gradient = 0.0;
  double width = 0.0;
};

// The beta-binomial fit of the data set with one trial of level j left out (a positive one
// when positive), from the fit and its dispersion; a level left without trials is dropped.
ExactFit beta_binomial_left_out(const ExactData& data, std::size_t j, int positive,
                                const ExactModel& exact, const ExactParameters& start,
                                double dispersion) {
  ExactData left = data;
  left.n[j] -= 1.0;
  left.r[j] -= positive;
  if (left.n[j] == 0.0) {
    left.t.erase(left.t.begin() + static_cast<std::ptrdiff_t>(j));
    left.n.erase(left.n.begin() + static_cast<std::ptrdiff_t>(j));
    left.r.erase(left.r.begin() + static_cast<std::ptrdiff_t>(j));
  }
  return fit_beta_binomial_from(left.t.size(), left.t.data(), left.n.data(), left.r.data(),
                                exact, start, dispersion)
      .fit;
}

// The jackknife over trials of an exact fit: every data set with one trial left out of
// one level, refitted from the fit as fit_exact_from refits it (by a LeaveOneOutRefitter
// per thread, which prepares the table once). Leaving out any one of a level's
// positive trials gives the same data set, and so does leaving out any of its negative
// ones: at most two distinct data sets per level, weighted by the number of trials that
// give them (a level whose one trial is left out leaves the data set); with a dispersion,
// by fit_beta_binomial_from the fit and it. false when a
// refit has no maximum, did not converge or is flat: the acceleration is then undefined.
// The refits are independent, so they run on the analysis's threads (two per level: on
// 500 levels as many refits as a fifth of a 5000-replicate bootstrap), and are taken in
// order: estimates and weights hold those before the first that failed, as in one pass.
bool jackknife_over_trials(const ExactData& data, const ExactModel& exact,
                           const ExactParameters& start, std::optional<double> dispersion,
                           const AnalysisOptions& options,
                           const std::vector<CriterionEstimate>& criteria,
                           std::vector<JackknifeEstimates>& estimates,
                           std::vector<double>& weights) {
  const PsychometricModel& model = options.model;
  const std::size_t count = data.t.size();
  const double span = value_span(data.t);
  // The data sets in order: a level and whether a positive trial is left out.
  struct LeftOut {
    std::size_t level;
    int positive;
    double weight;
  };
  std::vector<LeftOut> left_out;
  for (std::size_t j = 0; j < count; ++j) {
    for (int positive = 1; positive >= 0; --positive) {
      const double weight = positive ? data.r[j] : data.n[j] - data.r[j];
      if (weight > 0.0) left_out.push_back(LeftOut{j, positive, weight});
    }
  }
  struct Outcome {
    bool done = false;  // refitted, with a maximum (else failed or cancelled)
    JackknifeEstimates estimates;
  };
  std::vector<Outcome> outcomes(left_out.size());
  // The first data set whose refit failed (or found the analysis cancelled): the ones
  // after it are not needed.
  std::atomic<std::size_t> first_failed{left_out.size()};
  std::atomic<std::size_t> next{0};
  const auto refit_all = [&]() {
    // Binomial refits by a refitter of the thread's own, prepared once for the table.
    std::optional<LeaveOneOutRefitter> refitter;
    if (!dispersion) refitter.emplace(count, data.t.data(), data.n.data(), data.r.data(), exact);
    for (std::size_t k = next.fetch_add(1); k < left_out.size(); k = next.fetch_add(1)) {
      if (k > first_failed.load()) continue;
      const auto fail = [&]() {
        std::size_t seen = first_failed.load();
        while (k < seen && !first_failed.compare_exchange_weak(seen, k)) {
        }
      };
      // A cancelled analysis leaves the jackknife incomplete; its caller returns cancelled.
      if (analysis_cancelled(options)) {
        fail();
        continue;
      }
      const std::size_t j = left_out[k].level;
      const int positive = left_out[k].positive;
      const ExactFit fit = dispersion ? beta_binomial_left_out(data, j, positive, exact, start,
                                                               *dispersion)
                                      : refitter->fit_left_out(j, positive != 0, start);
      if (fit.status != FitStatus::converged || exact_fit_flat(fit.parameters, span)) {
        fail();
        continue;
      }
      ExactModel at = exact;
      if (exact.lapse_free) at.lapse = fit.parameters.lapse;
      JackknifeEstimates& e = outcomes[k].estimates;
      for (const CriterionEstimate& c : criteria) {
        const double t = exact_threshold(at, fit.parameters, c.criterion);
        e.thresholds.push_back(stimulus_of(model, t));
        e.slopes.push_back(exact_slope_at_threshold(model, fit.parameters, c.criterion));
      }
      e.gradient = fit.parameters.slope;
      e.inverse_gradient = 1.0 / fit.parameters.slope;
      e.width = exact_width(model, fit.parameters);
      outcomes[k].done = true;
    }
  };
  const int threads = static_cast<int>(std::min<std::size_t>(
      static_cast<std::size_t>(options.threads > 0 ? options.threads : available_cores()),
      left_out.size()));
  std::vector<std::thread> helpers;
  try {
    for (int t = 1; t < threads; ++t) helpers.emplace_back(refit_all);
  } catch (const std::system_error&) {
  }
  refit_all();
  for (std::thread& helper : helpers) helper.join();
  for (std::size_t k = 0; k < left_out.size(); ++k) {
    if (!outcomes[k].done) return false;
    estimates.push_back(std::move(outcomes[k].estimates));
    weights.push_back(left_out[k].weight);
  }
  return true;
}

// The names of estimates as a list for a message: "a", "a and b", "a, b and c".
std::string name_list(const std::vector<std::string>& names) {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  }
  return list;
}

// The BCa bounds of one estimate from its replicate values sorted ascending (std::sort's
// order) and its jackknife values; false when a bound is undefined.
bool bca_of_sorted(const std::vector<float>& sorted, double estimate,
                   const std::vector<double>& jackknife, const std::vector<double>& weights,
                   bool jackknife_complete, IntervalSet& bounds) {
  const double acceleration = jackknife_complete
                                  ? jackknife_acceleration(jackknife, weights)
                                  : std::numeric_limits<double>::quiet_NaN();
  return bca_bounds(static_cast<int>(sorted.size()), sorted.data(), estimate, acceleration,
                    bounds);
}

// The same from the replicate values unsorted (sorted here: std::sort's order, by the radix
// sort where that is the only order).
bool bca_of(std::vector<float> values, double estimate, const std::vector<double>& jackknife,
            const std::vector<double>& weights, bool jackknife_complete, IntervalSet& bounds) {
  if (!sort_if_order_unique(static_cast<int>(values.size()), values.data())) {
    std::sort(values.begin(), values.end());
  }
  return bca_of_sorted(values, estimate, jackknife, weights, jackknife_complete, bounds);
}

// Whether a sorted sample holds neither a zero (of either sign) nor a NaN: its ascending
// sequence of bits is then the only one, whichever sort made it.
bool sorted_order_unique(const std::vector<float>* sorted) {
  if (sorted == nullptr) return false;
  for (const float value : *sorted) {
    if (value == 0.0f || value != value) return false;
  }
  return true;
}

// The BCa bounds of every estimate of a bootstrapped exact fit (options.interval bca):
// the thresholds at each criterion, the gradient and the inverse gradient, with the
// message naming those that are undefined (none when the analysis was cancelled). The
// percentile summaries' sorted values (sorted, when not null) are read where their order
// is the only one, instead of forming and sorting the same values again.
void fill_bca_bounds(const ExactData& data, const AnalysisOptions& options,
                     AnalysisResult& result, const SortedSamples* sorted = nullptr) {
  const ExactModel exact = exact_model_of(options.model);
  std::vector<JackknifeEstimates> jackknife;
  std::vector<double> weights;
  const bool complete = jackknife_over_trials(data, exact, result.exact, result.dispersion,
                                              options, result.criteria, jackknife, weights);
  std::vector<double> values(jackknife.size());
  std::vector<float> replicate_values(result.replicates.size());
  std::vector<std::string> undefined;
  // One estimate: its jackknife value and replicate value by index, the fit's value, the
  // bounds to fill, its name for the message and its sorted replicate values if kept.
  const auto estimate_bca = [&](const auto& jackknife_value, const auto& replicate_value,
                                double estimate, IntervalSet& bounds, const std::string& name,
                                const std::vector<float>* kept = nullptr) {
    for (std::size_t k = 0; k < jackknife.size(); ++k) values[k] = jackknife_value(jackknife[k]);
    bool defined = false;
    if (sorted_order_unique(kept) && kept->size() == result.replicates.size()) {
      defined = bca_of_sorted(*kept, estimate, values, weights, complete, bounds);
    } else {
      for (std::size_t k = 0; k < result.replicates.size(); ++k) {
        replicate_values[k] = replicate_value(result.replicates[k]);
      }
      defined = bca_of(replicate_values, estimate, values, weights, complete, bounds);
    }
    if (!defined) undefined.push_back(name);
  };
  // The kept values of an estimate, or null.
  const auto kept_of = [sorted](const auto member, std::size_t i) -> const std::vector<float>* {
    if (sorted == nullptr || i >= (sorted->*member).size()) return nullptr;
    return &(sorted->*member)[i];
  };
  const PsychometricModel& model = options.model;
  for (std::size_t i = 0; i < result.criteria.size(); ++i) {
    CriterionEstimate& estimate = result.criteria[i];
    char at[48];
    std::snprintf(at, sizeof at, " at %g", static_cast<double>(estimate.criterion));
    estimate_bca(
        [i](const JackknifeEstimates& e) { return e.thresholds[i]; },
        [&](const Replicate& r) { return replicate_threshold(options, estimate.criterion, r); },
        estimate.threshold, estimate.threshold_method_bounds, std::string("the threshold") + at,
        kept_of(&SortedSamples::thresholds, i));
    if (estimate.slope_at_threshold) {
      estimate_bca([i](const JackknifeEstimates& e) { return e.slopes[i]; },
                   [&](const Replicate& r) {
                     return static_cast<float>(exact_slope_at_threshold(
                         model, ExactParameters{r.intercept, r.slope, r.lapse},
                         estimate.criterion));
                   },
                   static_cast<float>(*estimate.slope_at_threshold), estimate.slope_method_bounds,
                   std::string("the slope") + at, kept_of(&SortedSamples::slopes, i));
    }
  }
  estimate_bca([](const JackknifeEstimates& e) { return e.gradient; },
               [](const Replicate& r) { return gradient_of(r.inverse_gradient); }, result.gradient,
               result.gradient_method_bounds, "the gradient");
  estimate_bca([](const JackknifeEstimates& e) { return e.inverse_gradient; },
               [](const Replicate& r) { return r.inverse_gradient; }, result.inverse_gradient,
               result.inverse_gradient_method_bounds, "1/gradient");
  if (result.width) {
    estimate_bca([](const JackknifeEstimates& e) { return e.width; },
                 [&](const Replicate& r) {
                   return static_cast<float>(
                       exact_width(model, ExactParameters{r.intercept, r.slope, r.lapse}));
                 },
                 static_cast<float>(*result.width), result.width_method_bounds, "the width",
                 sorted != nullptr ? &sorted->widths : nullptr);
  }
  result.interval_message.clear();
  if (undefined.empty()) return;
  result.interval_message =
      "BCa bounds undefined for " + name_list(undefined) +
      (complete ? ": every replicate lies on one side of the estimate, or the acceleration "
                  "leaves no level"
                : ": a data set with one trial left out has no maximum, so the jackknife "
                  "gives no acceleration") +
      "; their cells are empty";
}

}  // namespace

AnalysisStatus bootstrap_data_set(const LevelTable& table, float,
                                  const AnalysisOptions& options, AnalysisResult& result) {
  const PsychometricModel& model = options.model;
  LevelTable storage;
  const LevelTable& axis = fitting_table(table, model, storage);
  ExactData data;
  // The console's one seed for the compatible fit; a stream of the data set's own for the
  // exact one.
  UniformGenerator uniform(options.seed);
  if (options.fit == FitMethod::ml) uniform.seed_state(data_set_stream(table, options));
  const int threads = options.threads > 0 ? options.threads : available_cores();
  FittedModel fitted;
  fitted.model = model;
  fitted.intercept = result.intercept;
  fitted.slope = result.slope;
  fitted.lapse = result.lapse;
  if (options.fit == FitMethod::ml) {
    data = exact_data_of(table, model);
    fitted.exact = true;
    fitted.exact_model = exact_model_of(model);
    fitted.parameters = result.exact;
    fitted.axis = &data.t;
    fitted.trials = &data.n;
    fitted.criterion = result.fit_criterion;
    fitted.span = value_span(data.t);
    if (result.dispersion) {
      fitted.beta_binomial = true;
      fitted.dispersion = *result.dispersion;
    }
  }
  fitted.cancel = options.cancel;
  GoodnessOfFit& gof = result.goodness_of_fit;
  std::vector<double>* deviances = options.monte_carlo_gof ? &gof.simulated_deviances : nullptr;
  const int collected =
      collect_model_replicates(axis, result.fit_criterion, fitted, options.replications,
                               threads, uniform, result.replicates, result.attempts, deviances);
  if (collected == 2) return AnalysisStatus::cancelled;
  if (collected != 0) return AnalysisStatus::bootstrap_gave_up;
  result.summary = summarise_replicates(result.replicates, threads);

  const bool bca = interval_method(options) == IntervalMethod::bca && options.fit == FitMethod::ml;
  SortedSamples sorted;
  for (CriterionEstimate& estimate : result.criteria) {
    summarise_criterion(options, result.replicates, estimate, bca ? &sorted : nullptr);
  }
  if (options.fit == FitMethod::ml) {
    const int n = static_cast<int>(result.replicates.size());
    std::vector<float> widths(result.replicates.size());
    for (std::size_t k = 0; k < result.replicates.size(); ++k) {
      widths[k] =
          static_cast<float>(exact_width(model, replicate_parameters(result.replicates[k])));
    }
    result.width_sd = percentile_summary(n, widths.data(), result.width_bounds);
    sorted.widths = std::move(widths);
  }
  if (bca) {
    fill_bca_bounds(data, options, result, &sorted);
    if (analysis_cancelled(options)) return AnalysisStatus::cancelled;
  }
  if (interval_method(options) == IntervalMethod::studentized) {
    fill_studentized_bounds(table, options, result);
  }
  if (deviances != nullptr) {
    gof.samples = static_cast<int>(deviances->size());
    gof.deviance_p_mc = monte_carlo_p_value(gof.deviance, *deviances);
  }
  return AnalysisStatus::complete;
}

CriterionEstimate criterion_estimate(const AnalysisOptions& options, const AnalysisResult& result,
                                     const std::vector<Replicate>& replicates, float criterion) {
  CriterionEstimate estimate = fitted_estimate(options, result, criterion);
  if (!replicates.empty()) summarise_criterion(options, replicates, estimate);
  return estimate;
}

namespace {

// The expected (Fisher) information of the binomial counts over the intercept and the
// slope at parameters p (the lapse rate held at p's): its three distinct entries.
struct LineInformation {
  double iaa = 0.0, iab = 0.0, ibb = 0.0;
};

// The standard error of an estimate under the binomial model at parameters p, up to the
// dispersion's scale: sqrt(g' I^-1 g) with I the information at p (information()) and g
// the estimate's gradient over the intercept and the slope. Expected information depends
// on the parameters and the design alone, so the replicates' errors are found from their
// lines after the bootstrap, each line's information once for all its estimates. NaN
// where the information is singular or the estimate's gradient is not finite.
class BinomialStandardError {
 public:
  BinomialStandardError(const ExactData& data, const PsychometricModel& model)
      : data_(data), model_(model), exact_(exact_model_of(model)) {}

  LineInformation information(const ExactParameters& p) const {
    const double lapse = model_.lapse_free ? p.lapse : exact_.lapse;
    const double span = 1.0 - exact_.guess - lapse;
    LineInformation info;
    for (std::size_t i = 0; i < data_.t.size(); ++i) {
      const double t = data_.t[i];
      const double z = p.intercept + p.slope * t;
      LinkValues v;  // F, 1 - F and f from one evaluation, as their own functions give them
      exact_.link->values(z, v);
      const double probability = exact_.guess + span * v.cdf;
      const double complement = lapse + span * v.complement;
      const double dp = span * v.density;
      const double variance = probability * complement;
      // A level where P is 0 or 1 to double precision gives no information.
      if (!(variance > 0.0) || !std::isfinite(dp)) continue;
      const double w = data_.n[i] * dp * dp / variance;
      info.iaa += w;
      info.iab += w * t;
      info.ibb += w * t * t;
    }
    return info;
  }

  // The estimate is value(p) for parameters p, whose information is info.
  template <class Value>
  double operator()(const ExactParameters& p, const LineInformation& info,
                    const Value& value) const {
    const double iaa = info.iaa, iab = info.iab, ibb = info.ibb;
    const double determinant = iaa * ibb - iab * iab;
    if (!(determinant > 0.0)) return std::numeric_limits<double>::quiet_NaN();
    // Central differences, steps relative to the parameters' sizes: the estimates are
    // smooth, and their rounding error (1e-16 / 1e-6) is far below what matters here.
    const double ha = 1e-6 * std::max(1.0, std::fabs(p.intercept));
    const double hb = 1e-6 * std::fabs(p.slope);
    ExactParameters q = p;
    q.intercept = p.intercept + ha;
    const double a_up = value(q);
    q.intercept = p.intercept - ha;
    const double a_down = value(q);
    q = p;
    q.slope = p.slope + hb;
    const double b_up = value(q);
    q.slope = p.slope - hb;
    const double b_down = value(q);
    const double ga = (a_up - a_down) / (2.0 * ha);
    const double gb = (b_up - b_down) / (2.0 * hb);
    const double variance = (ga * ga * ibb - 2.0 * ga * gb * iab + gb * gb * iaa) / determinant;
    return variance >= 0.0 ? std::sqrt(variance) : std::numeric_limits<double>::quiet_NaN();
  }

 private:
  const ExactData& data_;
  const PsychometricModel& model_;
  const ExactModel exact_;
};

}  // namespace

// fill_studentized_bounds -- the bootstrap-t bounds of every estimate.
// Algorithm:  bootstrap/studentized.h with the full quasi-likelihood standard error as
//             the studentizing scale: for the data set and each replicate, the Pearson
//             scale of its counts about its own curve times the binomial standard error
//             of the estimate at its own line (BinomialStandardError: the expected
//             information and the delta method). t*_b = (theta*_b - theta) / se*_b and the
//             bounds theta - q se from the quantiles q of t*. The thresholds are
//             studentized on the fitting axis and taken back to the stimulus scale; the
//             other estimates on their own scale. The coverage simulation found the
//             Pearson scale alone (no standard error of the estimate's own) to hold the
//             gradient too often (97.6% at 8 levels of 40 trials) with its misses
//             lopsided on its own scale; with the estimate's own error the gradient's
//             misses are balanced and its coverage near 95%.
// Precision:  double from the replicates' float lines; each bound rounded once to float.
void fill_studentized_bounds(const LevelTable& table, const AnalysisOptions& options,
                             AnalysisResult& result) {
  const PsychometricModel& model = options.model;
  const ExactData data = exact_data_of(table, model);
  const BinomialStandardError standard_error(data, model);
  const double scale = result.dispersion_scale;
  // Each line's information, once for all of its estimates.
  const LineInformation information = standard_error.information(result.exact);
  std::vector<LineInformation> informations(result.replicates.size());
  for (std::size_t k = 0; k < result.replicates.size(); ++k) {
    informations[k] = standard_error.information(replicate_parameters(result.replicates[k]));
  }
  std::vector<double> studentized(result.replicates.size());
  bool replicate_without_scale = false;
  std::vector<std::string> undefined;
  // One estimate: value(p) on the scale it is studentized on, the bounds to fill, its name
  // for the message, and back(u), the studentized scale's value on the reported one.
  const auto estimate_bounds = [&](const auto& value, IntervalSet& bounds,
                                   const std::string& name, const auto& back) {
    const double centre = value(result.exact);
    for (std::size_t k = 0; k < result.replicates.size(); ++k) {
      const Replicate& r = result.replicates[k];
      const ExactParameters p = replicate_parameters(r);
      studentized[k] =
          studentized_value(value(p), centre,
                            static_cast<double>(r.scale) *
                                standard_error(p, informations[k], value));
      if (std::isnan(studentized[k])) replicate_without_scale = true;
    }
    IntervalSet on_scale;
    const double error = standard_error(result.exact, information, value);
    if (!studentized_bounds(studentized, centre, scale * error, on_scale)) {
      undefined.push_back(name);
    }
    const auto to_reported = [&](float u) {
      return std::isnan(u) ? u : static_cast<float>(back(u));
    };
    bounds = IntervalSet{to_reported(on_scale.lower95), to_reported(on_scale.upper95),
                         to_reported(on_scale.lower90), to_reported(on_scale.upper90)};
  };
  const auto same = [](double u) { return u; };
  ExactModel exact = exact_model_of(model);
  for (CriterionEstimate& estimate : result.criteria) {
    char at[48];
    std::snprintf(at, sizeof at, " at %g", static_cast<double>(estimate.criterion));
    const double criterion = estimate.criterion;
    estimate_bounds(
        [&](const ExactParameters& p) {
          ExactModel with = exact;
          if (model.lapse_free) with.lapse = p.lapse;
          return exact_threshold(with, p, criterion);
        },
        estimate.threshold_method_bounds, std::string("the threshold") + at,
        [&](double u) { return stimulus_of(model, u); });
    if (estimate.slope_at_threshold) {
      estimate_bounds(
          [&](const ExactParameters& p) {
            return exact_slope_at_threshold(model, p, estimate.criterion);
          },
          estimate.slope_method_bounds, std::string("the slope") + at, same);
    }
  }
  estimate_bounds([](const ExactParameters& p) { return p.slope; }, result.gradient_method_bounds,
                  "the gradient", same);
  estimate_bounds([](const ExactParameters& p) { return 1.0 / p.slope; },
                  result.inverse_gradient_method_bounds, "1/gradient", same);
  if (result.width) {
    estimate_bounds([&](const ExactParameters& p) { return exact_width(model, p); },
                    result.width_method_bounds, "the width", same);
  }
  result.interval_message.clear();
  if (undefined.empty()) return;
  const char* why =
      std::isnan(scale) ? ": the counts give no Pearson scale (the data set has no more "
                          "levels than the function has parameters)"
      : !(scale > 0.0) || !std::isfinite(scale)
          ? ": the counts lie on the fitted curve, so their Pearson scale is 0"
      : replicate_without_scale ? ": a simulated data set's counts lie on its curve, or its "
                                  "line gives no standard error"
                                : ": a bound lies beyond the range of numbers";
  result.interval_message =
      "Studentized bounds undefined for " + name_list(undefined) + why +
      "; their cells are empty";
}

CriterionEstimate criterion_estimate_bca(const LevelTable& table, const AnalysisOptions& options,
                                         const AnalysisResult& result,
                                         const std::vector<Replicate>& replicates,
                                         float criterion, std::string& message) {
  AnalysisResult at = result;
  at.replicates = replicates;
  at.criteria = {criterion_estimate(options, result, replicates, criterion)};
  if (interval_method(options) == IntervalMethod::studentized) {
    fill_studentized_bounds(table, options, at);
  } else {
    fill_bca_bounds(exact_data_of(table, options.model), options, at);
  }
  message = at.interval_message;
  return at.criteria.front();
}

AnalysisStatus analyse(const LevelTable& table, float criterion, const AnalysisOptions& options,
                       AnalysisResult& result) {
  if (analysis_cancelled(options)) return AnalysisStatus::cancelled;
  result.model_problem = check_model(table, criterion, options, result.model_problem_value);
  if (result.model_problem != ModelProblem::none) return AnalysisStatus::invalid_model;
  const AnalysisStatus status = fit_data_set(table, criterion, options, result);
  if (status != AnalysisStatus::complete || options.replications < 1) return status;
  if (analysis_cancelled(options)) return AnalysisStatus::cancelled;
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
    case AnalysisStatus::invalid_model:
      return "The model does not apply to the data set!";
    case AnalysisStatus::no_maximum:
      return "The likelihood has no maximum: no estimates!";
    case AnalysisStatus::not_converged:
      return "The maximum-likelihood fit did not converge: no estimates!";
    case AnalysisStatus::cancelled:
      return "The analysis was cancelled: no estimates!";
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
