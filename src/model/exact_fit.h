// exact_fit.h -- the exact maximum-likelihood fit of the psychometric model
// P(t) = guess + (1 - guess - lapse) F(a + b t) to binomial counts, in double, with the
// unclamped sigmoid of a link record; and the likelihood, deviance, Pearson chi-squared
// and thresholds of the model at given parameters.
//
// t is the fitting axis (x, or log10 x: the caller transforms). The fit is the global
// maximum over (a, b) and, when the lapse rate is free, over lapse in [0, lapse_max];
// where the likelihood has no maximum (separated responses, every level at an asymptote,
// a single stimulus value) the status says so, with the reason.
#ifndef QUILMERA_MODEL_EXACT_FIT_H
#define QUILMERA_MODEL_EXACT_FIT_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "model/link.h"
#include "records.h"

namespace quilmera {

enum class FitStatus { converged, no_maximum, did_not_converge };

enum class NoMaximumReason {
  none,
  separated,    // a step function: one asymptote below a level, the other above it
  below_guess,  // every level at or below the lower asymptote
  at_upper,     // every level at the upper asymptote
  one_level     // no two distinct levels carry information
};

struct ExactModel {
  const Link* link = &normal_link();
  double guess = 0.0;
  double lapse = 0.0;      // the fixed lapse rate (ignored when lapse_free)
  bool lapse_free = false;
  double lapse_max = 0.0;  // the bound of the free lapse rate
  // When not null and found set (from another thread), fit_exact's global search stops
  // before its next local maximisation and returns did_not_converge, which the caller who
  // set it discards (a fit of many levels with a free lapse rate can take seconds). Null,
  // or never set, changes nothing. The refits (fit_exact_from) do not look at it.
  const std::atomic<bool>* cancel = nullptr;
};

struct ExactParameters {
  double intercept = 0.0, slope = 0.0, lapse = 0.0;
};

struct ExactFit {
  FitStatus status = FitStatus::did_not_converge;
  NoMaximumReason reason = NoMaximumReason::none;
  double reason_value = 0.0;    // the fitting-axis value where the responses separate, or
                                // the one value of every level (one_level)
  ExactParameters parameters;   // valid when converged (the best found when
                                // did_not_converge)
  double log_likelihood = 0.0;  // at the fit; for no_maximum the supremum
  double deviance = 0.0;        // 2 (saturated log-likelihood - log_likelihood)
  int iterations = 0;           // Newton steps taken, over every start
};

// The global maximum-likelihood fit of the model to r positive of n trials at the axis
// values t (count >= 1 levels, any number; counts are exact integers held as doubles,
// n >= 1, 0 <= r <= n; the levels in any order, values may repeat). The model's rates
// must satisfy 0 <= guess, 0 <= lapse (or lapse_max), guess + lapse < 1: the caller
// checks. Deterministic. See exact_fit.cpp for the method.
ExactFit fit_exact(std::size_t count, const double t[], const double n[], const double r[],
                   const ExactModel& model);

// The same fit, searched from the given parameters (the generating line of a bootstrap):
// from that start alone where the log-likelihood is concave (no guess or lapse rate, a
// log-concave link), else from it and a few variations of it; the same no-maximum rule.
ExactFit fit_exact_from(std::size_t count, const double t[], const double n[],
                        const double r[], const ExactModel& model,
                        const ExactParameters& start);

// The refits of one bootstrap: the same levels, trial counts and model, new positive
// counts each time. What depends on the levels and trials alone (the standardised axis,
// the distinct levels in order, each trial count's saturated terms) is prepared once;
// fit_from(r, start) is fit_exact_from(count, t, n, r, model, start), to the bit. t and n
// are copied. A refitter keeps its last counts: one thread uses it at a time.
class ExactRefitter {
 public:
  ExactRefitter(std::size_t count, const double t[], const double n[], const ExactModel& model);
  ~ExactRefitter();
  ExactRefitter(ExactRefitter&&) noexcept;
  ExactRefitter& operator=(ExactRefitter&&) noexcept;
  ExactRefitter(const ExactRefitter&) = delete;
  ExactRefitter& operator=(const ExactRefitter&) = delete;

  // r: the count positive responses, table order.
  ExactFit fit_from(const double r[], const ExactParameters& start);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The refits of a jackknife over trials: the table with one trial of one level left out,
// for level after level. What the left-out trial does not change is prepared once (the
// informative levels, the levels in order, the saturated terms of every other level), and
// what it changes is formed again as fit_exact_from forms it; fit_left_out(j, positive,
// start) is, to the bit, fit_exact_from(count, t, n', r', model, start) of the table with
// n'[j] = n[j] - 1 and r'[j] = r[j] - 1 (a positive trial left out) or r[j] (a negative
// one), every other level as it is, a level left without trials dropped. The table is
// copied. A refitter keeps its working problem: one thread uses it at a time.
class LeaveOneOutRefitter {
 public:
  LeaveOneOutRefitter(std::size_t count, const double t[], const double n[], const double r[],
                      const ExactModel& model);
  ~LeaveOneOutRefitter();
  LeaveOneOutRefitter(LeaveOneOutRefitter&&) noexcept;
  LeaveOneOutRefitter& operator=(LeaveOneOutRefitter&&) noexcept;
  LeaveOneOutRefitter(const LeaveOneOutRefitter&) = delete;
  LeaveOneOutRefitter& operator=(const LeaveOneOutRefitter&) = delete;

  // level < count with n[level] >= 1, and r[level] >= 1 when positive (r[level] < n[level]
  // when not).
  ExactFit fit_left_out(std::size_t level, bool positive, const ExactParameters& start);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The binomial log-likelihood sum r ln P + (n - r) ln(1 - P) at the parameters (binomial
// coefficients omitted, 0 ln 0 = 0), in double with the unclamped link; p.lapse is used
// when the model's lapse rate is free, model.lapse otherwise. -inf where a count is
// impossible (a positive response where P = 0).
double exact_log_likelihood(std::size_t count, const double t[], const double n[],
                            const double r[], const ExactModel& model,
                            const ExactParameters& p);

// The score and the observed information (minus the Hessian) of exact_log_likelihood at
// the parameters, with respect to (intercept, slope, lapse), the fitter's own derivatives;
// the lapse entries are 0 unless the model's lapse rate is free (with a bound above 0).
// For standard errors at a fit, and for the test of the derivatives.
void exact_derivatives(std::size_t count, const double t[], const double n[], const double r[],
                       const ExactModel& model, const ExactParameters& p, double score[3],
                       double information[3][3]);

// The deviance 2 sum [r ln(r / (n P)) + (n - r) ln((n - r) / (n (1 - P)))], 0 ln 0 = 0.
double exact_deviance(std::size_t count, const double t[], const double n[], const double r[],
                      const ExactModel& model, const ExactParameters& p);

// Pearson's chi-squared sum (r - n P)^2 / (n P (1 - P)).
double exact_pearson_chi_squared(std::size_t count, const double t[], const double n[],
                                 const double r[], const ExactModel& model,
                                 const ExactParameters& p);

// The model's response probability g + (1 - g - l) F(a + b t) at axis value t, lapse as in
// exact_log_likelihood, in double with the unclamped link.
double exact_probability(const ExactModel& model, const ExactParameters& p, double t);

// The axis value where the model reaches criterion on the observed scale:
// (F^-1((criterion - guess) / (1 - guess - lapse)) - a) / b, lapse as in
// exact_log_likelihood.
double exact_threshold(const ExactModel& model, const ExactParameters& p, double criterion);

// The supremum of the log-likelihood of the plain model (guess = lapse = 0, normal link)
// over all lines, searched from the line (intercept, slope): the maximum where there is
// one, else the supremum over the limit models (steps and constants).
double plain_log_likelihood_supremum(std::size_t count, const double t[], const double n[],
                                     const double r[], double intercept, double slope);

// The console's check that its fitted line is not the maximum of the likelihood: with L0
// the log-likelihood of the table's counts under the line (intercept, slope) in double with
// the unclamped normal, and L* the plain supremum from that line, 2 (L* - L0) > 0.1.
// false for a slope of 0 (no line).
bool fit_not_maximum(const LevelTable& table, float intercept, float slope);

// One line for the user, no line end, saying why there is no maximum; display_value is
// the level of reason_value on the stimulus scale (10^t on a log axis). "" for none.
std::string no_maximum_message(NoMaximumReason reason, double display_value);

}  // namespace quilmera

#endif  // QUILMERA_MODEL_EXACT_FIT_H
