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

// ---- The model with asymptotes: P = guess + (1 - guess - lapse) Phi(z) ------------------
// Every formula below reduces, at guess = lapse = 0, to the plain one bit for bit: the span
// is then exactly 1.0, span * v is v, guess + v is v (v >= 0), and a corrected proportion
// (p - 0) / 1 is p itself. So the plain model runs through these same expressions.

// 1 - guess - lapse, formed in double from the two floats ((1 - guess) is exact in double
// for a float guess in [0, 1)), not rounded.
inline double asymptote_span(float guess, float lapse) {
  return (1.0 - static_cast<double>(guess)) - lapse;
}

// guess + span Phi(z), formed in double and rounded once to float.
inline float model_probability_at(float guess, float lapse, float z) {
  return static_cast<float>(guess + asymptote_span(guess, lapse) * normal_cdf(z));
}

// The model's response probability at axis value t of the line a + b t.
inline float model_probability(float guess, float lapse, float intercept, float slope,
                               float t) {
  return model_probability_at(guess, lapse, linear_predictor(intercept, slope, t));
}

// Abbott's formula: a proportion p on the observed scale mapped to the scale of Phi,
// (p - guess) / span, formed in double and rounded once to float. Not clamped: the
// normal quantile floors its argument (and its complement) at 1.19e-7.
inline float corrected_proportion(float p, float guess, float lapse) {
  return static_cast<float>((static_cast<double>(p) - guess) / asymptote_span(guess, lapse));
}

// The probit of a criterion given on the observed scale.
inline float criterion_probit(float criterion, float guess, float lapse) {
  return normal_quantile(corrected_proportion(criterion, guess, lapse));
}

// The axis value where the line a + b t reaches the probit z_c: (z_c - a) / b, formed in
// double from the floats and rounded once. fit_weighted_line's threshold is this formula.
inline float line_threshold(float criterion_probit_value, float intercept, float slope) {
  return static_cast<float>((static_cast<double>(criterion_probit_value) - intercept) / slope);
}

}  // namespace quilmera

#endif  // QUILMERA_PROBIT_PSYCHOMETRIC_H
