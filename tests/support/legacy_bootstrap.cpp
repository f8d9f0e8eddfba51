// legacy_bootstrap.cpp -- the single-threaded bootstrap on the default generators.
#include "support/legacy_bootstrap.h"

#include "bootstrap/percentile.h"
#include "probit/probit_fit.h"
#include "probit/psychometric.h"
#include "support/default_generators.h"

namespace quilmera {

// expected_probability -- the response probability of one level under the fitted line.
// Algorithm:  P = Phi(slope x + intercept), the cumulative-normal psychometric function.
// Accuracy:   that of normal_cdf; see normal_test.cpp.
// Precision:  as fitted_probability: slope x + intercept formed in double from the three
//             floats and rounded once to float; normal_cdf's double result rounded to float.
// Domain:     normal_cdf clamps its argument to [-5, 5], so P is strictly between 0 and 1
//             for any finite line and a level far out still gets a nonzero draw chance.
float expected_probability(float intercept, float slope, float x) {
  return fitted_probability(intercept, slope, x);
}

// collect_replicates -- the replicate loop of the parametric bootstrap.
// Algorithm:  per attempt, r[j] = binomial_variate(expected[j], n[j]) for every level in
//             table order, then one refit of (x, n, r). Accepted when the refit returns 0
//             and its chi-squared is at most 10 L; then slot 0 goes to thresholds[k], slot 1
//             to inverse_gradients[k], its reciprocal to gradients[k], and k advances. A
//             rejected attempt stores nothing and the same k is simulated afresh from the
//             next draws; the stream is never rewound.
// Accuracy:   exact bookkeeping; see bootstrap_test.cpp (a scripted refit stand-in).
// Domain:     1 <= replications <= NBOOT, 1 <= levels.count <= NLEVEL. After result 0 the
//             inverse gradient comes from a line fit whose slope passed its test, so it is
//             finite and nonzero and the reciprocal cannot divide by zero.
// Bound:      the loop gives up with result 1 when the discarded attempts reach
//             bootstrap_discard_factor times replications, so a data set whose refits
//             never succeed cannot run forever.
int collect_replicates(const LevelTable& levels, float criterion, const float expected[],
                       int replications, RefitFunction refit, EstimateSet& estimates,
                       float thresholds[], float inverse_gradients[], float gradients[]) {
  std::int64_t attempts = 0;
  // The refit's degrees of freedom are not used; slots 0 and 1 of the caller's estimates
  // hold the latest refit's, as the refit left them.
  int degrees_of_freedom = 0;
  return run_replicate_loop(
      levels, replications,
      [&](int j) { return binomial_variate(expected[j], levels.trials[j]); },
      [&](const int simulated[]) {
        AttemptRefit outcome;
        outcome.result = refit(levels.count, levels.level.data(), levels.trials.data(),
                               simulated, criterion, outcome.line.intercept,
                               outcome.line.slope, outcome.chi_squared, degrees_of_freedom,
                               estimates);
        outcome.line.threshold = estimates.threshold;
        outcome.line.inverse_gradient = estimates.inverse_gradient;
        return outcome;
      },
      [&](int k, const Replicate& line) {
        thresholds[k] = line.threshold;
        inverse_gradients[k] = line.inverse_gradient;
        // The gradient as the library's summaries form it: 1 / inverse gradient in double,
        // rounded once to float.
        gradients[k] = static_cast<float>(1.0 / static_cast<double>(line.inverse_gradient));
      },
      attempts);
}

// run_bootstrap_with_refit -- the parametric bootstrap with a given refit.
// Algorithm:  parametric bootstrap, B. Efron and R. J. Tibshirani (1993), An Introduction
//             to the Bootstrap, New York: Chapman & Hall, sec. 6.5: the fitted model is the
//             population the replicate data sets are drawn from. Expected probabilities
//             once per run, the replicate loop (collect_replicates), then the percentile
//             summaries of thresholds, inverse gradients and gradients, in that order.
// Accuracy:   Monte-Carlo. On 8 levels of 40 trials the percentile SDs of threshold,
//             gradient and 1/gradient from 2000 replicates lie within 3% of the asymptotic
//             standard errors of the maximum-likelihood fit (Fisher information, delta
//             method, computed in double); see bootstrap_test.cpp.
// Domain:     as collect_replicates. The working storage (NLEVEL probabilities, three
//             samples of NBOOT floats) lives on the stack of this call.
// Output:     prints nothing (the caller prints the progress line) and returns 1, with the
//             standard deviations and bounds left as they were, when the loop gave up.
int run_bootstrap_with_refit(const LevelTable& levels, float criterion, float intercept,
                             float slope, int replications, EstimateSet& estimates,
                             IntervalSet& threshold_bounds,
                             IntervalSet& inverse_gradient_bounds,
                             IntervalSet& gradient_bounds, RefitFunction refit) {
  float expected[NLEVEL];
  for (int i = 0; i < levels.count; ++i) {
    expected[i] = expected_probability(intercept, slope, levels.level[i]);
  }
  float thresholds[NBOOT];
  float inverse_gradients[NBOOT];
  float gradients[NBOOT];
  if (collect_replicates(levels, criterion, expected, replications, refit, estimates,
                         thresholds, inverse_gradients, gradients) != 0) {
    return 1;
  }
  estimates.threshold_sd = percentile_summary(replications, thresholds, threshold_bounds);
  estimates.inverse_gradient_sd =
      percentile_summary(replications, inverse_gradients, inverse_gradient_bounds);
  estimates.gradient_sd = percentile_summary(replications, gradients, gradient_bounds);
  return 0;
}

int run_bootstrap(const LevelTable& levels, float criterion, float intercept, float slope,
                  int replications, EstimateSet& estimates, IntervalSet& threshold_bounds,
                  IntervalSet& inverse_gradient_bounds, IntervalSet& gradient_bounds) {
  return run_bootstrap_with_refit(levels, criterion, intercept, slope, replications,
                                  estimates, threshold_bounds, inverse_gradient_bounds,
                                  gradient_bounds, fit_probit);
}

}  // namespace quilmera
