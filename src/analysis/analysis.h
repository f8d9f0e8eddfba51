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

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bootstrap/bootstrap.h"
#include "model/exact_fit.h"
#include "probit/model.h"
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
  invalid_model,      // the model does not apply to the data set: see model_problem
  no_maximum,         // the exact fit: the likelihood has no maximum (fit_message says why)
  not_converged,      // the exact fit did not converge: there are no estimates
  cancelled,          // options.cancel was set: the analysis stopped, its result is partial
};

// Why a model does not apply to a data set (check_model).
enum class ModelProblem {
  none,
  invalid_asymptotes,      // guess outside [0, 1), lapse below 0, or guess + lapse >= 1
  level_not_positive,      // log axis: a stimulus level at or below 0 (the value)
  criterion_out_of_range,  // a criterion outside (guess, 1 - upper lapse) (the value)
  too_many_levels,         // the compatible fit: more than NLEVEL levels (the count)
};

// How a data set is fitted. ml: the maximum of the likelihood in double precision, over
// every allowed parameter (a data set whose likelihood has none says so); each data set's
// bootstrap draws from a stream of its own, seeded from the seed and the data set's
// content. compatible: the console program's single-precision probit iteration and its
// one seed for every data set, digit for digit.
enum class FitMethod { ml, compatible };

// "ml" or "compatible".
const char* fit_method_name(FitMethod method);

// How the bootstrap's confidence bounds are read from its replicates. percentile: the
// 2.5th and 97.5th (5th and 95th) percentiles. bca: the bias-corrected and accelerated
// percentiles (bootstrap/bca.h), the bias correction from the share of replicates below
// the estimate, the acceleration from a jackknife over trials (jackknife_acceleration).
// studentized (beta-binomial counts only): the bootstrap-t bounds, each estimate and
// replicate studentized by its quasi-likelihood standard error (the Pearson scale of its
// counts times its binomial standard error: bootstrap/studentized.h,
// fill_studentized_bounds), which carry the uncertainty of an estimated dispersion into
// the interval.
// The standard deviations are the percentile ones whichever the method.
enum class IntervalMethod { percentile, bca, studentized };

// "percentile", "bca" or "studentized".
const char* interval_method_name(IntervalMethod method);

// The method of a name interval_method_name gives; empty for any other text.
std::optional<IntervalMethod> interval_method_named(std::string_view name);

// The names of the methods, as a front end lists them: "'percentile', 'bca' or
// 'studentized'".
const char* interval_method_names();

struct AnalysisOptions;

// The interval method of an analysis: the options' own, else the default, the method the
// coverage simulation (bench/README.md, section Coverage of the intervals) found nearer
// its nominal share for the model: bca for the exact fit of yes/no data (guess rate 0, the
// lapse rate fixed), where the percentile interval of the gradient falls short on one
// side; percentile for forced choice (a guess rate above 0), where BCa is often undefined
// at 20 trials a level, for a free lapse rate, where BCa's gradient covers less, and for
// the compatible fit, which has no BCa; studentized for beta-binomial counts, whose
// percentile and BCa intervals fall short by the spread of the estimated dispersion.
IntervalMethod interval_method(const AnalysisOptions& options);

// The exact fitter's model of a model: the same rates, widened to double.
ExactModel exact_model_of(const PsychometricModel& model);

// The most levels a data set may have for the fit: the console program's NLEVEL for the
// compatible fit, any number (of a 32-bit count) for the exact one.
constexpr std::int32_t level_limit(FitMethod method) {
  return method == FitMethod::compatible ? NLEVEL : 2147483647;
}

// The most replicates a data set may ask for.
constexpr int max_replications = 1000000;

// The one record of everything that decides how a data set is analysed. Every front end
// (the console program, quilmera-batch and its tables, the Python module) fills it and
// hands it to check_options, which words every refusal.
struct AnalysisOptions {
  FitMethod fit = FitMethod::ml;
  int replications = default_replications;  // accepted replicates; 0 fits only
  // The seed of the uniform generator: compatible mode seeds every data set's generator
  // with it; ml mode mixes it with the data set's content (data_set_seed).
  std::int32_t seed = default_seed;
  int threads = 0;  // threads for the bootstrap's refits; 0: available_cores()
  // The model: guess rate, fixed or free lapse rate, stimulus axis. The default is the
  // plain model, whose every digit in compatible mode is that of the console program.
  PsychometricModel model;
  // The criteria on the scale of the observed proportion, in the order the thresholds are
  // reported; empty: the criterion handed to analyse() (the file's).
  std::vector<float> criteria;
  // The Monte-Carlo p-value of the deviance from the bootstrap's converged attempts.
  bool monte_carlo_gof = false;
  // Several sigmoids (select_sigmoids): each data set is analysed with each, in this
  // order, the model's link being the first; empty: the model's link alone.
  std::vector<const Link*> sigmoids;
  // How the confidence bounds are read from the replicates; bca needs the ml fit, whose
  // refits its jackknife makes, studentized the beta-binomial counts (overdispersion).
  // Empty: the model's default (interval_method).
  std::optional<IntervalMethod> interval;
  // The exact fit: a key of the data set's condition (its grouping values, its file name)
  // mixed into its bootstrap's stream, so two conditions whose counts happen to be equal
  // still draw independent replicates, as a comparison of them needs. Empty: the stream
  // depends on the seed, the model and the counts alone (data_set_stream).
  std::string stream_key;
  // A request to stop, set from another thread (a front end's interrupt): when not null
  // and found set, the analysis stops at its next check (before the fit, between the
  // local maximisations of the exact fit's global search, before each of the bootstrap's
  // attempts, at most a batch of attempts later with several threads, and before each
  // refit of the jackknife) and returns cancelled. Once set it must stay set
  // until the analysis returns. Null, or never set, changes no digit; no part of the
  // random streams depends on it.
  const std::atomic<bool>* cancel = nullptr;
  // Beta-binomial counts (model/beta_binomial.h): one dispersion rho for the data set,
  // estimated with the function; the bootstrap draws beta-binomial counts with it and
  // refits the same model; the goodness of fit is Williams' scaled deviance. Needs the ml
  // fit.
  bool overdispersion = false;
};

// Whether the options' cancel is set.
inline bool analysis_cancelled(const AnalysisOptions& options) {
  return options.cancel != nullptr && options.cancel->load(std::memory_order_relaxed);
}

// The option a refusal of check_options is about, for the front end to name it as its
// users know it (--guess, guess=, ...).
enum class OptionField {
  model,  // the asymptotes together, no one option
  replications,
  threads,
  guess,
  lapse,
  lapse_max,
  criteria,
  monte_carlo_gof,
  sigmoid,
  interval,
  overdispersion,
};

struct OptionProblem {
  OptionField field = OptionField::replications;
  std::string message;  // one line without line end, not naming the option
};

// The state of the uniform generator of a data set's bootstrap under the exact fit: a
// 64-bit hash of the seed, the data set's content (levels as given, trials, positive
// counts, in table order) and the model (guess, lapse, its bound, whether it is free, the
// axis), of which the generator takes 48 bits. So a data set's bootstrap depends on
// nothing else of the run (not its position, the other data sets, the shard or the
// threads), and data sets with different counts draw different streams. The criteria
// take no part: they change no draw.
// A non-empty options.stream_key is hashed after all of these (with its length), so a
// run without one keeps its streams.
std::uint64_t data_set_stream(const LevelTable& table, const AnalysisOptions& options);

// The state of a generator for a purpose other than a data set's bootstrap (the joint
// fit's simulated data sets): a hash of a tag naming the purpose, the seed and a key.
std::uint64_t keyed_stream(std::string_view purpose, std::int32_t seed, std::string_view key);

// The sigmoid of the model by its name in the link table (model/link.h): sets
// options.model's link and, for a sigmoid fitted on t = ln x, its ln_axis (the cumulative
// normal is stored as no link, so its model stays the plain one). A name the table lacks
// is refused, the message listing the names.
std::optional<OptionProblem> select_sigmoid(AnalysisOptions& options, std::string_view name);

// The sigmoids of a list of names (given once each), in order: options.sigmoids holds
// them when there are several, and the model's link is the first (select_sigmoid). The
// first refusal of a name, or of a name given twice.
std::optional<OptionProblem> select_sigmoids(AnalysisOptions& options,
                                             const std::vector<std::string>& names);

// The options of each analysis of a data set: one per sigmoid of options.sigmoids, in
// order, each with its sigmoid as the model's link; options alone when there are none.
std::vector<AnalysisOptions> sigmoid_runs(const AnalysisOptions& options);

// The name of the model's sigmoid ("normal" for no link).
const char* sigmoid_name(const PsychometricModel& model);

// The number of the model's free parameters (intercept, slope, when free the lapse rate,
// and with dispersion the beta-binomial dispersion) and Akaike's information criterion of
// a log-likelihood, -2 L + 2 k.
double akaike_information(const PsychometricModel& model, double log_likelihood,
                          bool dispersion = false);

// Checks the whole record: replications within 0 .. max_replications, threads at least 0,
// the asymptotes (0 <= guess < 1, 0 <= lapse < 1, 0 < lapse_max < 1, guess + the upper
// lapse rate < 1), each criterion within (0, 1) and the model's range and given once,
// the Monte-Carlo p-value only with replications, a sigmoid other than the normal only
// with the exact fit, BCa bounds and overdispersion only with the exact fit, studentized
// bounds only with overdispersion. Empty when every rule holds.
std::optional<OptionProblem> check_options(const AnalysisOptions& options);

// The name of a field as the front ends that take keywords call it (Python's keyword
// arguments, R's arguments): replications, threads, guess (afc when the guess rate was
// given as afc), lapse, lapse_max, criteria, gof, sigmoid, interval, overdispersion; "" for
// the model as
// a whole.
const char* option_keyword(OptionField field, bool afc);

// The threshold at one criterion, on the stimulus scale (10^t on a log axis), and its
// bootstrap summary from the accepted replicates' lines (complete with replications > 0).
// The SD is half the distance between the 15.87th and 84.13th percentiles of the
// replicates' thresholds on the stimulus scale; the bounds are those percentiles.
struct CriterionEstimate {
  float criterion = 0.0f;
  float threshold = 0.0f;
  float threshold_sd = 0.0f;
  IntervalSet threshold_bounds;
  // The exact fit: dP/dx at the threshold on the stimulus scale (dP/dt divided by dx/dt:
  // x ln 10 on a log10 axis, x on a ln axis); empty for the compatible fit. Its bootstrap
  // summary as the threshold's, from the replicates' lines.
  std::optional<double> slope_at_threshold;
  float slope_sd = 0.0f;
  IntervalSet slope_bounds;
  // The bounds of the interval method when it is not percentile (options.interval bca or
  // studentized) of the threshold and of the slope at it: a bound that is undefined is
  // NaN. The other _method_bounds fields hold them likewise.
  IntervalSet threshold_method_bounds;
  IntervalSet slope_method_bounds;
};

// The goodness of fit of the initial fit.
struct GoodnessOfFit {
  int degrees_of_freedom = 0;    // levels - 2, one fewer with a free lapse rate and one
                                 // fewer with the dispersion
  double log_likelihood = 0.0;   // model_log_likelihood of the counts
  double deviance = 0.0;         // model_deviance of the counts
  std::optional<double> deviance_p;     // chi-squared upper tail; empty when df < 1
  std::optional<double> chi_squared_p;  // the same for the reported chi-squared
  // With monte_carlo_gof and a complete bootstrap: the Monte-Carlo p-value over the
  // simulated deviances of the converged attempts, and their number M.
  std::optional<double> deviance_p_mc;
  int samples = 0;
  std::vector<double> simulated_deviances;  // in attempt order
};

struct AnalysisResult {
  // The screen: check_degenerate's code, 0 when no degenerate pattern was found.
  int degenerate_code = 0;
  // The initial fit: fit_probit's result was not 0 (no convergence).
  bool fit_inadequate = false;
  // The stimulus levels sit far from zero for their spread (levels_far_from_zero), where
  // the single-precision sums of the line fit cancel.
  bool caution_precision = false;
  // The compatible fit's line is not the maximum of the likelihood: twice the gap between
  // the log-likelihood's supremum and its value at the fit, both in double with the
  // unclamped normal, exceeds 0.1 (for the plain model fit_not_maximum, the console's
  // caution; for the others the same rule over the model's parameters). Set only when a
  // line was fitted; the exact fit is the maximum and leaves it false.
  bool caution_not_maximum = false;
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
  // With options.interval bca or studentized: that method's bounds of the gradient and
  // the inverse gradient
  // (the thresholds' and the slopes at them are in criteria, the width's beside its
  // bounds), NaN where undefined, and, when any bound is
  // undefined, why, as one line for the user (empty otherwise).
  IntervalSet gradient_method_bounds;
  IntervalSet inverse_gradient_method_bounds;
  std::string interval_message;

  // The model's fields. guess and lapse: the guess rate and the fixed or estimated lapse
  // rate. fit_criterion: the criterion of the fit's convergence test and of threshold,
  // summary.threshold_* and the replicates' thresholds (the one handed to analyse() when
  // in range, else the first of the criteria). intercept, slope, threshold,
  // inverse_gradient and gradient are on the fitting axis (log10 units on a log axis).
  float guess = 0.0f;
  float lapse = 0.0f;
  float fit_criterion = 0.0f;
  // One entry per criterion, in the order of the options' criteria (or the one criterion).
  std::vector<CriterionEstimate> criteria;
  GoodnessOfFit goodness_of_fit;
  // invalid_model: what does not apply, and the offending level or criterion.
  ModelProblem model_problem = ModelProblem::none;
  float model_problem_value = 0.0f;

  // Which fit gave the fields; with the exact fit, its parameters in double (the float
  // fields are these rounded) and, for no_maximum, not_converged and a flat fit (no_line),
  // what became of it, one line for the user.
  FitMethod fit = FitMethod::ml;
  ExactParameters exact;
  std::string fit_message;
  // The exact fit: the distance on the fitting axis between the points where F is 0.05
  // and 0.95, (F^-1(0.95) - F^-1(0.05)) / slope; empty for the compatible fit. Its bootstrap
  // summary as the threshold's.
  std::optional<double> width;
  float width_sd = 0.0f;
  IntervalSet width_bounds;
  // With options.interval bca or studentized: that method's bounds, NaN where undefined.
  IntervalSet width_method_bounds;
  // With options.overdispersion and a fit: the estimated dispersion rho of the
  // beta-binomial counts (0 where the counts are no more variable than binomial ones),
  // and the Pearson scale sqrt(X^2 / (levels - parameters)) of the counts about the
  // fitted curve (X^2 the binomial Pearson chi-squared; NaN with no more levels than the
  // function's parameters), by which the studentized bounds are scaled.
  std::optional<double> dispersion;
  double dispersion_scale = 0.0;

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

// Whether options' model and criteria apply to the table with the file's criterion:
// at most level_limit(options.fit) levels (the count is value); valid asymptotes; on a log axis every level positive (the first one that is not is
// value); every criterion within (guess, 1 - upper lapse) (the criterion handed in when
// options.criteria is empty; the first one out of range is value).
ModelProblem check_model(const LevelTable& table, float criterion,
                         const AnalysisOptions& options, float& value);

// The message of a model problem with its value, one line without line end.
std::string model_problem_message(ModelProblem problem, float value);

// The screen and the initial fit of the options' model, which check_model has accepted:
// fills the screen's, the initial fit's and the model's fields, the criteria's thresholds
// and the goodness of fit. Returns complete, or no_line when no line fit succeeded
// (slope 0), or for the exact fit cancelled when options.cancel was found set during its
// global search. table.count >= 1, trial counts at least 1, 0 < criterion < 1.
AnalysisStatus fit_data_set(const LevelTable& table, float criterion,
                            const AnalysisOptions& options, AnalysisResult& result);

// The bootstrap of a fitted data set (after fit_data_set returned complete): fills the
// bootstrap's fields. Returns complete, bootstrap_gave_up, or cancelled when options.cancel
// was found set. replications >= 1.
AnalysisStatus bootstrap_data_set(const LevelTable& table, float criterion,
                                  const AnalysisOptions& options, AnalysisResult& result);

// The bootstrap draws from and refits the options' model (the one fit_data_set fitted)
// and fills the criteria's summaries and, with monte_carlo_gof, the Monte-Carlo p-value.
//
// analyse: check_model (invalid_model when it finds a problem), fit_data_set, then
// bootstrap_data_set when replications > 0; cancelled, with a partial result that no
// front end may report, when options.cancel was found set.
AnalysisStatus analyse(const LevelTable& table, float criterion, const AnalysisOptions& options,
                       AnalysisResult& result);

// The estimate at a criterion that may be none of the options' criteria, after the
// analysis (analyse() returned complete or bootstrap_gave_up with these options): the
// fitted line's threshold there and, from replicates (the accepted ones; none: no
// summary), its bootstrap summary, as analyse() forms them for its own criteria, so the
// estimate at one of them is that criterion's entry of result.criteria, bit for bit. The
// criterion lies within the model's range (check_options).
CriterionEstimate criterion_estimate(const AnalysisOptions& options, const AnalysisResult& result,
                                     const std::vector<Replicate>& replicates, float criterion);
// criterion_estimate with the BCa bounds of the threshold and of the slope at the
// criterion (threshold_method_bounds, slope_method_bounds) from the jackknife over the
// table's trials, as
// analyse() forms them for its own criteria (options with the exact fit, result with a
// line, replicates its accepted ones), or with the options' method studentized the
// studentized bounds (fill_studentized_bounds); message receives the analysis's message
// for bounds that are undefined (empty when none is).
CriterionEstimate criterion_estimate_bca(const LevelTable& table, const AnalysisOptions& options,
                                         const AnalysisResult& result,
                                         const std::vector<Replicate>& replicates,
                                         float criterion, std::string& message);
// The studentized bounds (options.interval studentized) of every estimate of a bootstrapped
// beta-binomial fit of the table, into the fields that hold the method's bounds
// (threshold_method_bounds, slope_method_bounds, gradient_method_bounds,
// inverse_gradient_method_bounds, width_method_bounds), with
// result.interval_message naming those that are undefined. Each estimate is studentized
// by its quasi-likelihood standard error: the Pearson scale of the counts times the
// estimate's binomial standard error at the line (the expected information, the delta
// method), for the data set and for every replicate. The thresholds are studentized on
// the fitting axis and their bounds taken back to the stimulus scale, as the fit is.
void fill_studentized_bounds(const LevelTable& table, const AnalysisOptions& options,
                             AnalysisResult& result);
// A replicate's threshold at a criterion on the stimulus scale, by the options' fit.
float replicate_threshold(const AnalysisOptions& options, float criterion,
                          const Replicate& replicate);

// The exact fit's slope dP/dx at the threshold of a criterion on the stimulus scale, and
// its width (F^-1(0.95) - F^-1(0.05)) / slope on the fitting axis, at the parameters (the
// lapse rate p.lapse when the model's is free).
double exact_slope_at_threshold(const PsychometricModel& model, const ExactParameters& p,
                                float criterion);
double exact_width(const PsychometricModel& model, const ExactParameters& p);

// The message for a status other than complete, as one line without line ends; empty
// for complete. The exact fit's own reason is in the result's fit_message.
const char* analysis_status_message(AnalysisStatus status);

// The number of processors this process may run on (its CPU affinity set), at least 1.
int available_cores();

}  // namespace quilmera

#endif  // QUILMERA_ANALYSIS_ANALYSIS_H
