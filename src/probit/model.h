// model.h -- the psychometric model: P(x) = guess + (1 - guess - lapse) Phi(a + b t(x)),
// with t(x) = x or log10 x, a fixed guess rate and a fixed or estimated lapse rate.
//
// In an m-alternative forced-choice task the proportion correct starts at the guess rate
// 1/m, and lapses keep it below 1 at high levels; fitting a curve that runs from 0 to 1 to
// such data biases threshold and gradient (F. A. Wichmann and N. J. Hill (2001), "The
// psychometric function: I. Fitting, sampling, and goodness of fit", Perception &
// Psychophysics 63, 1293-1313). The plain model is guess = lapse = 0 fixed on the linear
// axis: every routine that takes a model performs exactly the plain arithmetic for it.
#ifndef QUILMERA_PROBIT_MODEL_H
#define QUILMERA_PROBIT_MODEL_H

#include <cmath>

namespace quilmera {

struct Link;  // a sigmoid of the link table (model/link.h)

struct PsychometricModel {
  float guess = 0.0f;       // the lower asymptote gamma, 0 <= guess < 1, always fixed
  float lapse = 0.0f;       // the fixed lapse rate lambda (unused when lapse_free)
  bool lapse_free = false;  // estimate lambda by maximum likelihood within [0, lapse_max]
  float lapse_max = 0.0f;   // the upper bound of the estimated lapse rate
  bool log_axis = false;    // fit on t = log10 x (every level must be positive)
  // The sigmoid F of the exact fit (nullptr: the cumulative normal, the only one of the
  // compatible fit), and whether it is fitted on t = ln x (the Weibull: every level must
  // be positive; this axis then replaces log_axis). set_sigmoid sets both.
  const Link* link = nullptr;
  bool ln_axis = false;
  // Whether the fitting axis is a logarithm of the level, log10 or ln.
  bool logarithmic() const { return log_axis || ln_axis; }

  // The highest lapse rate the model allows: the fixed one, or the bound of the estimate.
  float upper_lapse() const { return lapse_free ? lapse_max : lapse; }
  // Parameters estimated from the data: intercept, slope and, when free, the lapse rate.
  int estimated_parameters() const { return lapse_free ? 3 : 2; }
  bool plain() const {
    return guess == 0.0f && lapse == 0.0f && !lapse_free && !log_axis && !ln_axis &&
           link == nullptr;
  }
};

// The guess rate of an m-alternative forced-choice task, 1/m rounded to float.
inline float guess_of_alternatives(int alternatives) {
  return static_cast<float>(1.0 / alternatives);
}

// The asymptotes are valid: 0 <= guess < 1, 0 <= lapse (or lapse_max), guess + lapse < 1
// (formed in double). NaNs are invalid.
inline bool model_asymptotes_valid(const PsychometricModel& model) {
  const double lapse = model.upper_lapse();
  return model.guess >= 0.0f && model.guess < 1.0f && lapse >= 0.0 &&
         static_cast<double>(model.guess) + lapse < 1.0;
}

// A criterion on the scale of the observed proportion lies strictly inside
// (guess, 1 - upper_lapse), the upper end 1 - upper_lapse rounded to float: so a criterion
// written as the decimal 1 - L (0.94 with the bound 0.06) is refused, as it is meant.
inline bool criterion_in_range(const PsychometricModel& model, float criterion) {
  const float top = static_cast<float>(1.0 - static_cast<double>(model.upper_lapse()));
  return criterion > model.guess && criterion < top;
}

// The fitting axis value of a stimulus level: x itself, or log10 x formed in double and
// rounded once to float (x > 0).
inline double axis_of(const PsychometricModel& model, double x) {
  return model.ln_axis ? std::log(x) : model.log_axis ? std::log10(x) : x;
}
inline float axis_value(const PsychometricModel& model, float x) {
  return model.logarithmic() ? static_cast<float>(axis_of(model, static_cast<double>(x))) : x;
}

// The stimulus level of a fitting axis value: t itself, or 10^t formed in double and
// rounded once to float. Monotone, so it maps percentiles of t to those of 10^t.
inline double stimulus_of(const PsychometricModel& model, double t) {
  return model.ln_axis ? std::exp(t) : model.log_axis ? std::pow(10.0, t) : t;
}
inline float stimulus_value(const PsychometricModel& model, float t) {
  return model.logarithmic() ? static_cast<float>(stimulus_of(model, static_cast<double>(t)))
                             : t;
}

}  // namespace quilmera

#endif  // QUILMERA_PROBIT_MODEL_H
