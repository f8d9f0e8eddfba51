// bootstrap.h -- the parametric bootstrap of the probit fit.
//
// The fitted line is taken as the true psychometric function: new positive counts are
// drawn at the observed levels with the observed trial counts, every simulated data set is
// refitted by the same probit fit, and the accepted refits are summarised by percentiles.
// Draws come from the process-wide uniform generator through binomial_variate, attempt by
// attempt (rejected attempts included) and level by level in table order. Nothing here
// prints, allocates or keeps state between calls.
#ifndef QUILMERA_BOOTSTRAP_BOOTSTRAP_H
#define QUILMERA_BOOTSTRAP_BOOTSTRAP_H

#include "records.h"

// The refit applied to each simulated data set, with fit_probit's signature: level count,
// stimulus levels, trial counts, positive counts, criterion, then out intercept, slope,
// chi-squared, degrees of freedom and the EstimateSet whose slots 0 and 1 it sets.
// run_bootstrap uses fit_probit; tests put a stand-in in its place.
using RefitFunction = int (*)(int count, const float x[], const int n[], const int r[],
                              float criterion, float& intercept, float& slope,
                              float& chi_squared, int& degrees_of_freedom,
                              EstimateSet& estimates);

// Attempts are given up when this many times the replication count have been discarded.
constexpr int bootstrap_discard_factor = 100;

// Collects replications accepted refits of data simulated from the line
// z = intercept + slope x and summarises them into slots 3 to 5 of estimates and the three
// IntervalSets. 1 <= replications <= NBOOT. Returns 0, or 1 when it gave up because
// 100 times replications attempts were discarded (the results are then not filled).
// Slots 0 and 1 of estimates are overwritten by the refits; slot 2 is not touched.
int run_bootstrap(const LevelTable& levels, float criterion, float intercept, float slope,
                  int replications, EstimateSet& estimates, IntervalSet& threshold_bounds,
                  IntervalSet& inverse_gradient_bounds, IntervalSet& gradient_bounds);

// run_bootstrap with the refit given: run_bootstrap is this with fit_probit.
int run_bootstrap_with_refit(const LevelTable& levels, float criterion, float intercept,
                             float slope, int replications, EstimateSet& estimates,
                             IntervalSet& threshold_bounds,
                             IntervalSet& inverse_gradient_bounds,
                             IntervalSet& gradient_bounds, RefitFunction refit);

// The probability from which a level's counts are drawn: normal_cdf of slope x + intercept,
// the argument formed in double and rounded to float, the result rounded to float.
float expected_probability(float intercept, float slope, float x);

// The replicate loop: draws every level's count from expected[] and levels.trials, refits,
// and stores an accepted refit (result 0, chi-squared at most 10 times the level count) at
// index k of thresholds, inverse_gradients and gradients (1 / inverse gradient), until
// replications are stored. Returns 0, or 1 as soon as the discarded attempts reach
// bootstrap_discard_factor times replications (the samples then hold what was accepted).
int collect_replicates(const LevelTable& levels, float criterion, const float expected[],
                       int replications, RefitFunction refit, EstimateSet& estimates,
                       float thresholds[], float inverse_gradients[], float gradients[]);

#endif  // QUILMERA_BOOTSTRAP_BOOTSTRAP_H
