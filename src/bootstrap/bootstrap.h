// bootstrap.h -- the parametric bootstrap of the probit fit.
//
// The fitted line is taken as the true psychometric function: new positive counts are
// drawn at the observed levels with the observed trial counts, every simulated data set is
// refitted by the same probit fit, and the accepted refits are summarised by percentiles.
// Draws come from the caller's uniform generator, attempt by attempt (rejected attempts
// included) and level by level in table order. Nothing here prints.
//
// The simulated counts of an attempt depend only on the random stream, never on a refit,
// so the refits can run on several threads while the counts are still drawn in stream
// order and acceptance is decided in attempt order: the accepted replicates, and so every
// digit of the summaries, are the same for every number of threads.
#ifndef QUILMERA_BOOTSTRAP_BOOTSTRAP_H
#define QUILMERA_BOOTSTRAP_BOOTSTRAP_H

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "model/exact_fit.h"
#include "numeric/binomial.h"
#include "numeric/uniform.h"
#include "probit/model.h"
#include "records.h"

namespace quilmera {

// Attempts are given up when this many times the replication count have been discarded.
constexpr int bootstrap_discard_factor = 100;

// One accepted replicate: the refit's line and the estimates its last line fit gave, and
// the refit's lapse rate (the fixed one, or its estimate when the model frees it): with
// the guess rate, all a threshold at any criterion needs. A beta-binomial refit also
// keeps the Pearson scale of its counts about its own curve (bootstrap/studentized.h),
// by which the studentized bounds scale its standard error; other refits leave it 0.
struct Replicate {
  float intercept = 0.0f;
  float slope = 0.0f;
  float threshold = 0.0f;
  float inverse_gradient = 0.0f;
  float lapse = 0.0f;
  float scale = 0.0f;  // rounded once from double
};

// The fitted model a bootstrap draws from and refits: the model (its guess rate, and a
// fixed or free lapse rate), the fitted line on the fitting axis and the fitted lapse rate
// (the fixed one, or the estimate). The level table handed with it holds fitting-axis
// values (log10 x for a log axis). The plain model: guess = lapse = 0, fixed.
//
// With exact set, the bootstrap draws from and refits the exact maximum-likelihood fit
// instead: each level's probability is formed in double from parameters through the
// link, every attempt is refitted by fit_exact_from that line, and an attempt is accepted
// when its refit has a maximum (no chi-squared bound: the exact fit is the maximum, so
// nothing is rejected for fitting badly). axis and trials then hold the levels' fitting-
// axis values and trial counts in double, and criterion is that of the replicates'
// thresholds.
struct FittedModel {
  PsychometricModel model;
  float intercept = 0.0f;
  float slope = 0.0f;
  float lapse = 0.0f;
  bool exact = false;
  ExactModel exact_model;
  ExactParameters parameters;
  const std::vector<double>* axis = nullptr;
  const std::vector<double>* trials = nullptr;
  double criterion = 0.0;
  double span = 0.0;  // value_span of axis: a flat refit is discarded
  // When not null and found set, the bootstrap stops before its next attempt (with
  // several threads, before the next attempt taken in order, at most a batch later).
  const std::atomic<bool>* cancel = nullptr;
  // The exact fit with beta-binomial counts (model/beta_binomial.h): each level's count is
  // a binomial draw whose probability is a Beta variate of mean P and this dispersion
  // (beta_binomial_count), and every attempt is refitted by fit_beta_binomial_from the
  // line and this dispersion. The draws then take a varying number of deviates, so the
  // counts are drawn in stream order on the calling thread.
  bool beta_binomial = false;
  double dispersion = 0.0;
};

// One beta-binomial count of n trials with mean probability p and dispersion rho: q from
// Beta(p (1 - rho) / rho, (1 - p) (1 - rho) / rho) (beta_variate), then generator's binomial
// draw at q rounded to float; with rho = 0, or p at 0 or 1, the binomial draw at p itself.
int beta_binomial_count(double p, double rho, int n, BinomialGenerator& generator,
                        UniformGenerator& uniform);

// An exact fit is flat when its line changes by less than flat_fit_span on the scale of F
// across the levels' span: the likelihood's maximum is a constant function (equal
// proportions at every level, or a pattern symmetric about the levels' centre), which
// reaches no criterion, so there is no threshold. span is the largest minus the smallest
// axis value.
constexpr double flat_fit_span = 1e-9;
inline bool exact_fit_flat(const ExactParameters& p, double span) {
  return !(std::fabs(p.slope) * span >= flat_fit_span);
}

// The largest minus the smallest of the values.
double value_span(const std::vector<double>& values);

// The replicate of an exact refit: its parameters rounded once to float, the threshold
// at criterion on the fitting axis (exact_threshold) and 1 / slope, both formed in double
// and rounded once.
Replicate exact_replicate(const ExactModel& model, const ExactParameters& p, double criterion);

// The gradient of a replicate, as the summaries take it: 1 / inverse gradient formed in
// double and rounded once to float.
float gradient_of(float inverse_gradient);

// The percentile summaries of a set of replicates: standard deviation and bounds of the
// threshold, the inverse gradient and the gradient (1 / inverse gradient of each replicate).
struct BootstrapSummary {
  float threshold_sd = 0.0f;
  float inverse_gradient_sd = 0.0f;
  float gradient_sd = 0.0f;
  IntervalSet threshold_bounds;
  IntervalSet inverse_gradient_bounds;
  IntervalSet gradient_bounds;
};

// Collects `replications` accepted refits of data simulated from the line
// z = intercept + slope x, drawing from uniform, on `threads` threads (1: the plain
// sequential loop; the result is the same for every count). accepted receives the
// accepted replicates in acceptance order and attempts the number of attempts made, the
// rejected ones included. Returns 0, or 1 when it gave up because the discarded attempts
// reached bootstrap_discard_factor times replications (accepted then holds what was
// accepted before). replications >= 1, 1 <= levels.count <= NLEVEL, threads >= 1.
int collect_accepted_replicates(const LevelTable& levels, float criterion, float intercept,
                                float slope, int replications, int threads,
                                UniformGenerator& uniform, std::vector<Replicate>& accepted,
                                std::int64_t& attempts);

// collect_accepted_replicates for the fitted model: each level's count is drawn from
// guess + (1 - guess - lapse) Phi(intercept + slope t) and every attempt is refitted by
// fit_model with the same model (a free lapse rate estimated afresh), with the same
// acceptance and give-up rules. When deviances is not null it receives, in attempt order,
// the deviance (model_deviance under the attempt's own refit) of every attempt whose refit
// converged (result 0, accepted or not), up to and including the attempt that ends the
// loop. For the plain model this is collect_accepted_replicates, bit for bit and for every
// thread count. Returns 2 when fitted.cancel was found set: accepted then holds a part of
// the replicates, which is no bootstrap. A cancel that stays unset changes nothing.
int collect_model_replicates(const LevelTable& levels, float criterion,
                             const FittedModel& fitted, int replications, int threads,
                             UniformGenerator& uniform, std::vector<Replicate>& accepted,
                             std::int64_t& attempts, std::vector<double>* deviances);

// What a refit of one attempt gave the replicate loop: its result (0: converged), its
// chi-squared and its line.
struct AttemptRefit {
  int result = 1;
  float chi_squared = 0.0f;
  Replicate line;
};

// The sequential replicate loop: per attempt draw(j) gives level j's simulated count for
// every level in table order, refit(counts) the attempt's refit; an attempt whose refit
// returned 0 with a chi-squared of at most 10 times the level count (compared in double,
// equality accepted, a NaN rejected) is stored as store(k, line) with k counting from 0,
// until replications are stored. attempts receives the attempts made. Returns 0, or 1 as
// soon as the discarded attempts reach bootstrap_discard_factor times replications.
int run_replicate_loop(const LevelTable& levels, int replications,
                       const std::function<int(int)>& draw,
                       const std::function<AttemptRefit(const int*)>& refit,
                       const std::function<void(int, const Replicate&)>& store,
                       std::int64_t& attempts);

// The percentile summaries of the replicates, in the order threshold, inverse gradient,
// gradient; at least one replicate. With threads >= 2 and many replicates the three
// summaries are formed at once, each on a thread of its own (the same digits).
BootstrapSummary summarise_replicates(const std::vector<Replicate>& replicates,
                                      int threads = 1);

}  // namespace quilmera

#endif  // QUILMERA_BOOTSTRAP_BOOTSTRAP_H
