// legacy_bootstrap.h -- the single-threaded bootstrap on the default generators, with
// fixed-capacity samples and a refit of fit_probit's signature, as the tests drive it. Its
// replicate loop is the library's (run_replicate_loop).
#ifndef QUILMERA_TESTS_SUPPORT_LEGACY_BOOTSTRAP_H
#define QUILMERA_TESTS_SUPPORT_LEGACY_BOOTSTRAP_H

#include "bootstrap/bootstrap.h"
#include "records.h"

namespace quilmera {

// The refit applied to each simulated data set, with fit_probit's signature: level count,
// stimulus levels, trial counts, positive counts, criterion, then out intercept, slope,
// chi-squared, degrees of freedom and the EstimateSet whose slots 0 and 1 it sets.
// The bootstrap uses fit_probit; tests put a stand-in in its place.
using RefitFunction = int (*)(int count, const float x[], const int n[], const int r[],
                              float criterion, float& intercept, float& slope,
                              float& chi_squared, int& degrees_of_freedom,
                              EstimateSet& estimates);

// The probability from which a level's counts are drawn: fitted_probability of the line.
float expected_probability(float intercept, float slope, float x);

// Collects replications accepted refits and summarises them into slots 3 to 5 of
// estimates and the three IntervalSets. 1 <= replications <= NBOOT. Returns 0, or 1 when
// it gave up (the results are then not filled). Slots 0 and 1 of estimates are
// overwritten by the refits; slot 2 is not touched.
int run_bootstrap(const LevelTable& levels, float criterion, float intercept, float slope,
                  int replications, EstimateSet& estimates, IntervalSet& threshold_bounds,
                  IntervalSet& inverse_gradient_bounds, IntervalSet& gradient_bounds);

// run_bootstrap with the refit given: run_bootstrap is this with fit_probit.
int run_bootstrap_with_refit(const LevelTable& levels, float criterion, float intercept,
                             float slope, int replications, EstimateSet& estimates,
                             IntervalSet& threshold_bounds,
                             IntervalSet& inverse_gradient_bounds,
                             IntervalSet& gradient_bounds, RefitFunction refit);

// The replicate loop: draws every level's count from expected[] and levels.trials, refits,
// and stores an accepted refit (result 0, chi-squared at most 10 times the level count) at
// index k of thresholds, inverse_gradients and gradients (1 / inverse gradient), until
// replications are stored. Returns 0, or 1 as soon as the discarded attempts reach
// bootstrap_discard_factor times replications (the samples then hold what was accepted).
int collect_replicates(const LevelTable& levels, float criterion, const float expected[],
                       int replications, RefitFunction refit, EstimateSet& estimates,
                       float thresholds[], float inverse_gradients[], float gradients[]);

}  // namespace quilmera

#endif  // QUILMERA_TESTS_SUPPORT_LEGACY_BOOTSTRAP_H
