// probit_fit.h -- the iterative maximum-likelihood probit fit.
#ifndef QUILMERA_PROBIT_PROBIT_FIT_H
#define QUILMERA_PROBIT_PROBIT_FIT_H

#include "records.h"

// Fits P(x) = Phi(a + b x) to positive counts r of trials n at stimulus levels x.
// Returns 0 when the iteration converged, 1 otherwise. intercept and slope are always set
// (both 0 when no line fit succeeded); chi_squared, degrees_of_freedom and slots 0 and 1
// of estimates hold the last successful line fit of the call.
int fit_probit(int count, const float x[], const int n[], const int r[], float criterion,
               float& intercept, float& slope, float& chi_squared, int& degrees_of_freedom,
               EstimateSet& estimates);

#endif  // QUILMERA_PROBIT_PROBIT_FIT_H
