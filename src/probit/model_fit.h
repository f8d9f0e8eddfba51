// model_fit.h -- the maximum-likelihood fit of the psychometric model with asymptotes, its
// thresholds at any criterion, its log-likelihood and its deviance.
#ifndef QUILMERA_PROBIT_MODEL_FIT_H
#define QUILMERA_PROBIT_MODEL_FIT_H

#include "probit/model.h"
#include "records.h"

namespace quilmera {

// What one fit of the model gives. intercept and slope are those of the line on the
// fitting axis t; lapse is the fixed lapse rate or the estimate.
struct ModelFit {
  int result = 1;  // 0: converged (and, for a free lapse rate, the search settled)
  float intercept = 0.0f;
  float slope = 0.0f;
  float lapse = 0.0f;
  float chi_squared = 0.0f;    // the line fit's weighted residual sum of squares
  int degrees_of_freedom = 0;  // the line fit's count - 2
  float threshold = 0.0f;      // on the fitting axis, at the fit's criterion
  float inverse_gradient = 0.0f;
  int refits = 0;              // the iterative fit's refits (the last one, free lapse)
};

// Fits the model to positive counts r of trials n at fitting-axis values t (already
// log10 x for a log axis). criterion is on the observed scale and drives the convergence
// test, as in fit_probit. With a fixed lapse rate this is fit_probit_asymptotes, so for
// the plain model it is fit_probit bit for bit; with a free one the lapse rate is the
// constrained maximum-likelihood estimate in [0, model.lapse_max] (see model_fit.cpp).
// Returns fit.result. Without any successful line fit, slope is 0 (as fit_probit).
int fit_model(int count, const float t[], const int n[], const int r[], float criterion,
              const PsychometricModel& model, ModelFit& fit);

// The threshold on the fitting axis where guess + (1 - guess - lapse) Phi(a + b t) reaches
// criterion (observed scale): line_threshold(criterion_probit(...)). At guess = lapse = 0
// and the fit's criterion this is bit for bit slot 0 of the fit's last line fit.
float model_threshold(float criterion, float guess, float lapse, float intercept, float slope);

// The binomial log-likelihood sum k ln P + (n - k) ln(1 - P) of the counts under the
// model's float probabilities P (model_probability), in double; binomial coefficients
// omitted.
double model_log_likelihood(int count, const float t[], const int n[], const int r[],
                            float guess, float lapse, float intercept, float slope);

// The deviance 2 sum [k ln(k / (n P)) + (n - k) ln((n - k) / (n (1 - P)))], 0 ln 0 = 0,
// in double, P as model_log_likelihood.
double model_deviance(int count, const float t[], const int n[], const int r[], float guess,
                      float lapse, float intercept, float slope);

}  // namespace quilmera

#endif  // QUILMERA_PROBIT_MODEL_FIT_H
