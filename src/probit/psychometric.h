// psychometric.h -- the fitted psychometric function P(x) = Phi(intercept + slope x), with
// the roundings every user of it shares: the probit fit's iteration, the bootstrap's
// response probabilities and the points of the fitted curve all evaluate it here, so the
// three can never drift apart in the last place.
#ifndef QUILMERA_PROBIT_PSYCHOMETRIC_H
#define QUILMERA_PROBIT_PSYCHOMETRIC_H

#include "numeric/normal.h"

namespace quilmera {

// z = slope x + intercept, formed in double from the three floats (the product and the sum
// are exact or correctly rounded in double) and rounded once to float.
inline float linear_predictor(float intercept, float slope, float x) {
  return static_cast<float>(static_cast<double>(slope) * x + intercept);
}

// Phi(z) of the linear predictor, normal_cdf's double result rounded to float. normal_cdf
// clamps z to [-5, 5], so the value lies strictly between 0 and 1 for any finite line.
inline float fitted_probability(float intercept, float slope, float x) {
  return static_cast<float>(normal_cdf(linear_predictor(intercept, slope, x)));
}

}  // namespace quilmera

#endif  // QUILMERA_PROBIT_PSYCHOMETRIC_H
