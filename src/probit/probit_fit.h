// probit_fit.h -- the iterative maximum-likelihood probit fit.
#ifndef QUILMERA_PROBIT_PROBIT_FIT_H
#define QUILMERA_PROBIT_PROBIT_FIT_H

#include "records.h"

namespace quilmera {

// Fits P(x) = Phi(a + b x) to positive counts r of trials n (each at least 1) at stimulus
// levels x by iteratively reweighted probit regression, at most 50 refits after the
// initial unweighted fit. Returns 0 when two successive refits agreed on the threshold
// and on the inverse gradient to within 0.0001 (never at the first refit), 1 otherwise.
// intercept and slope are always set. chi_squared, degrees_of_freedom and slots 0 and 1
// of estimates hold the last successful line fit of the call; when no line fit succeeded
// the intercept, slope and chi-squared are 0, the degrees of freedom count - 2, and slots
// 0 and 1 keep the caller's values; so also for count > NLEVEL, which is refused without a
// fit. Reads none of its outputs on entry; prints nothing.
int fit_probit(int count, const float x[], const int n[], const int r[], float criterion,
               float& intercept, float& slope, float& chi_squared, int& degrees_of_freedom,
               EstimateSet& estimates);

// The same fit; refits receives the number of refits made (1 .. 50, the refit that
// converged or failed included; 0 for count > NLEVEL).
int fit_probit(int count, const float x[], const int n[], const int r[], float criterion,
               float& intercept, float& slope, float& chi_squared, int& degrees_of_freedom,
               EstimateSet& estimates, int& refits);

// The fit of P(x) = guess + (1 - guess - lapse) Phi(a + b x) with both asymptotes fixed
// (0 <= guess, 0 <= lapse, guess + lapse < 1), by the same iteration with Finney's natural
// response rate extended to the upper asymptote. criterion is on the scale of the observed
// proportion; slot 0 of estimates holds the threshold where the fitted P reaches it.
// Outputs and result as fit_probit with refits. fit_probit is this with guess = lapse = 0.
int fit_probit_asymptotes(int count, const float x[], const int n[], const int r[],
                          float criterion, float guess, float lapse, float& intercept,
                          float& slope, float& chi_squared, int& degrees_of_freedom,
                          EstimateSet& estimates, int& refits);

}  // namespace quilmera

#endif  // QUILMERA_PROBIT_PROBIT_FIT_H
