// bootstrap.cpp -- the parametric bootstrap of the probit fit.
#include "bootstrap/bootstrap.h"

#include "bootstrap/percentile.h"
#include "numeric/binomial.h"
#include "numeric/normal.h"
#include "probit/probit_fit.h"

namespace {

// An attempt is accepted when its chi-squared is at most this factor times the level
// count; the bound is formed exactly in double (count times 10.0).
constexpr double chi_squared_factor = 10.0;

}  // namespace

// expected_probability -- the response probability of one level under the fitted line.
// Algorithm:  P = Phi(slope x + intercept), the cumulative-normal psychometric function.
// Accuracy:   that of normal_cdf; see normal_test.cpp.
// Precision:  slope x + intercept is formed in double from the three floats and rounded
//             once to float before the call; normal_cdf's double result is rounded to float.
// Domain:     normal_cdf clamps its argument to [-5, 5], so P is strictly between 0 and 1
//             for any finite line and a level far out still gets a nonzero draw chance.
// Deviations: none.
float expected_probability(float intercept, float slope, float x) {
  const float z = static_cast<float>(static_cast<double>(slope) * x + intercept);
  return static_cast<float>(normal_cdf(z));
}

// collect_replicates -- the replicate loop of the parametric bootstrap.
// Algorithm:  per attempt, r[j] = binomial_variate(expected[j], n[j]) for every level in
//             table order, then one refit of (x, n, r). Accepted when the refit returns 0
//             and its chi-squared is at most 10 L; then slot 0 goes to thresholds[k], slot 1
//             to inverse_gradients[k], its reciprocal to gradients[k], and k advances. A
//             rejected attempt stores nothing and the same k is simulated afresh from the
//             next draws; the stream is never rewound.
// Accuracy:   exact bookkeeping; see bootstrap_test.cpp (a scripted refit stand-in).
// Precision:  the chi-squared (float) is compared in double with the exact bound L * 10.0,
//             equality accepted; a NaN compares false and is rejected. The gradient is
//             1 / inverse gradient formed in double and rounded once to float (the same
//             value as the float quotient: a quotient of floats rounded first to double and
//             then to float is correctly rounded, S. A. Figueroa (1995), "When is double
//             rounding innocuous?", ACM SIGNUM Newsletter 30(3), 21-26).
// Domain:     1 <= replications <= NBOOT, 1 <= levels.count <= NLEVEL. After result 0 the
//             inverse gradient comes from a line fit whose slope passed its test, so it is
//             finite and nonzero and the reciprocal cannot divide by zero.
// Deviations: the definition has no bound on discarded attempts; this loop gives up with
//             result 1 when they reach bootstrap_discard_factor times replications, so a
//             data set whose refits never succeed cannot run forever. Below that bound the
//             loop is exactly as defined.
int collect_replicates(const LevelTable& levels, float criterion, const float expected[],
                       int replications, RefitFunction refit, EstimateSet& estimates,
                       float thresholds[], float inverse_gradients[], float gradients[]) {
  const int count = levels.count;
  const double chi_squared_bound = static_cast<double>(count) * chi_squared_factor;
  const int discard_limit = bootstrap_discard_factor * replications;
  int simulated[NLEVEL];
  // The refit's line and degrees of freedom are not used; its chi-squared is read only
  // after a result of 0.
  float refit_intercept = 0.0f;
  float refit_slope = 0.0f;
  float chi_squared = 0.0f;
  int degrees_of_freedom = 0;
  int discarded = 0;
  int k = 0;
  while (k < replications) {
    for (int j = 0; j < count; ++j) {
      simulated[j] = binomial_variate(expected[j], levels.trials[j]);
    }
    const int result = refit(count, levels.level, levels.trials, simulated, criterion,
                             refit_intercept, refit_slope, chi_squared, degrees_of_freedom,
                             estimates);
    if (result == 0 && static_cast<double>(chi_squared) <= chi_squared_bound) {
      thresholds[k] = estimates.threshold;
      inverse_gradients[k] = estimates.inverse_gradient;
      gradients[k] = static_cast<float>(1.0 / static_cast<double>(estimates.inverse_gradient));
      ++k;
    } else if (++discarded >= discard_limit) {
      return 1;
    }
  }
  return 0;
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
// Precision:  as in expected_probability, collect_replicates and percentile_summary.
// Domain:     as collect_replicates. The working storage (NLEVEL probabilities, three
//             samples of NBOOT floats) lives on the stack of this call; nothing is allocated.
// Deviations: prints nothing (the caller prints the progress line) and returns 1, with the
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
