// bootstrap.h -- the parametric bootstrap of the probit fit.
#ifndef QUILMERA_BOOTSTRAP_BOOTSTRAP_H
#define QUILMERA_BOOTSTRAP_BOOTSTRAP_H

#include "records.h"

// Collects replications accepted refits of data simulated from the line
// z = intercept + slope x and summarises them into slots 3 to 5 of estimates and the three
// IntervalSets. 1 <= replications <= NBOOT. Returns 0, or 1 when it gave up because
// 100 times replications attempts were discarded (the results are then not filled).
int run_bootstrap(const LevelTable& levels, float criterion, float intercept, float slope,
                  int replications, EstimateSet& estimates, IntervalSet& threshold_bounds,
                  IntervalSet& inverse_gradient_bounds, IntervalSet& gradient_bounds);

#endif  // QUILMERA_BOOTSTRAP_BOOTSTRAP_H
