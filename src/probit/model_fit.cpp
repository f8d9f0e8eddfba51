// model_fit.cpp -- the maximum-likelihood fit of the psychometric model with asymptotes.
//
// fit_model -- fits P(t) = g + (1 - g - l) Phi(a + b t) to counts r of n at axis values t.
// Algorithm:  the plain model (g = l = 0 fixed): the plain iterative fit, fit_probit, and
//             nothing more. Otherwise (1) the iterative fit with Finney's natural response
//             rate extended to the upper asymptote (fit_probit_asymptotes) at the fixed l,
//             or at l = L/2 when l is free in [0, L], gives the starting line; (2) the
//             log-likelihood is maximised by Fisher scoring in double with step halving:
//             over (a, b) for a fixed l; over (a, b, l) for a free one, the bound kept by an
//             active set (at a bound whose score points outwards, or whose full step would
//             leave the box, l is held and (a, b) alone are scored; a step that would cross
//             a bound is shortened to end on it). Every step is halved until the likelihood
//             does not fall; stopped when the step is below 1e-12 relative, at most 200
//             steps. Since the likelihood is then maximal over (a, b) for the l reached,
//             the profile's derivative in l is the score in l: the active set stops at the
//             constrained maximum (a Karush-Kuhn-Tucker point). (3) For a free l, the
//             iterative fit at the estimate rounded to float. The result's line is the
//             maximum of (2) rounded to float; its threshold and inverse gradient are formed
//             from that line (model_threshold, 1 / b); the chi-squared, the degrees of
//             freedom, the refits and the convergence flag are those of the iterative fit
//             (at the estimate), and the flag is 1 also when (2) did not settle.
//             Wichmann and Hill (2001), sec. 2: the lapse rate estimated within [0, 0.06].
// Accuracy:   against an independent optimiser (SciPy's bounded L-BFGS-B on the exact
//             likelihood, tests/support/model_optimiser.py): thresholds, gradients, the
//             lapse rate and the log-likelihood within 1e-5 relative on the fixtures of
//             tests/probit/model_fit_test.cpp (2AFC, 4AFC, yes/no, fixed and free lapse
//             rates, log axis, published data sets).
// Precision:  the iterative fit as fit_probit (float storage, double formation, one
//             rounding). The maximisation is double throughout, with Phi and phi from the
//             C library's erfc and exp (not the float normal functions, whose 1e-7 steps
//             would make the likelihood too rough to place l to 1e-5); 1 - P is formed as
//             l + c Q(eta) so that it keeps its relative precision near the upper
//             asymptote. a, b and l are rounded to float once, at the end.
// Domain:     0 <= g, 0 <= l (or L), g + l < 1 (the caller checks). For separated data the
//             maximisation does not settle (b grows without bound): result 1, as for a fit
//             that does not converge. Never prints.
// Deviations: the iterative fit alone is not the maximum here: its working probits are
//             clamped to [-5, 5], which near an asymptote moves its fixed point (7e-4 in
//             the slope on a 2AFC fixture), and unclamped it runs away on data below the
//             guess rate; hence step (2). A starting fit without any line (slope 0) is
//             returned as that failure, without step (2).
#include "probit/model_fit.h"

#include <algorithm>
#include <cmath>

#include "probit/probit_fit.h"
#include "probit/psychometric.h"

namespace quilmera {

namespace {

constexpr int search_steps = 200;
constexpr int halvings = 60;
constexpr double step_tolerance = 1e-12;
constexpr double inverse_sqrt_2 = 0.70710678118654752440;
constexpr double inverse_sqrt_2pi = 0.39894228040143267794;

// The fixed-lapse fit into a ModelFit.
int fit_fixed(int count, const float t[], const int n[], const int r[], float criterion,
              float guess, float lapse, ModelFit& fit) {
  EstimateSet estimates;
  fit.lapse = lapse;
  fit.result = fit_probit_asymptotes(count, t, n, r, criterion, guess, lapse, fit.intercept,
                                     fit.slope, fit.chi_squared, fit.degrees_of_freedom,
                                     estimates, fit.refits);
  fit.threshold = estimates.threshold;
  fit.inverse_gradient = estimates.inverse_gradient;
  return fit.result;
}

// The exact likelihood of (a, b, l) in double, and its score and Fisher information.
class Likelihood {
 public:
  Likelihood(int count, const float t[], const int n[], const int r[], double guess)
      : count_(count), t_(t), n_(n), r_(r), guess_(guess) {}

  double value(double a, double b, double l) const {
    const double span = 1.0 - guess_ - l;
    double sum = 0.0;
    for (int i = 0; i < count_; ++i) {
      const double eta = a + b * t_[i];
      const double p = guess_ + span * 0.5 * std::erfc(-eta * inverse_sqrt_2);
      const double q = l + span * 0.5 * std::erfc(eta * inverse_sqrt_2);
      if (r_[i] > 0) sum += r_[i] * std::log(std::max(p, 1e-300));
      if (n_[i] > r_[i]) sum += (n_[i] - r_[i]) * std::log(std::max(q, 1e-300));
    }
    return sum;
  }

  // score[3] and info[3][3] for (a, b, l).
  void derivatives(double a, double b, double l, double score[3], double info[3][3]) const {
    const double span = 1.0 - guess_ - l;
    for (int j = 0; j < 3; ++j) {
      score[j] = 0.0;
      for (int k = 0; k < 3; ++k) info[j][k] = 0.0;
    }
    for (int i = 0; i < count_; ++i) {
      const double eta = a + b * t_[i];
      const double cdf = 0.5 * std::erfc(-eta * inverse_sqrt_2);
      const double p = std::max(guess_ + span * cdf, 1e-300);
      const double q = std::max(l + span * 0.5 * std::erfc(eta * inverse_sqrt_2), 1e-300);
      const double density = inverse_sqrt_2pi * std::exp(-0.5 * eta * eta);
      const double g[3] = {span * density, span * density * t_[i], -cdf};
      const double residual = (r_[i] - n_[i] * p) / (p * q);
      const double weight = n_[i] / (p * q);
      for (int j = 0; j < 3; ++j) {
        score[j] += residual * g[j];
        for (int k = 0; k < 3; ++k) info[j][k] += weight * g[j] * g[k];
      }
    }
  }

 private:
  int count_;
  const float* t_;
  const int* n_;
  const int* r_;
  double guess_;
};

// Solves the symmetric system m x = y of size 2 or 3 by Gaussian elimination with partial
// pivoting; false when it is singular.
bool solve(int size, double m[3][3], double y[3], double x[3]) {
  for (int c = 0; c < size; ++c) {
    int pivot = c;
    for (int i = c + 1; i < size; ++i) {
      if (std::fabs(m[i][c]) > std::fabs(m[pivot][c])) pivot = i;
    }
    if (!(std::fabs(m[pivot][c]) > 0.0)) return false;
    if (pivot != c) {
      for (int k = 0; k < size; ++k) std::swap(m[c][k], m[pivot][k]);
      std::swap(y[c], y[pivot]);
    }
    for (int i = c + 1; i < size; ++i) {
      const double f = m[i][c] / m[c][c];
      for (int k = c; k < size; ++k) m[i][k] -= f * m[c][k];
      y[i] -= f * y[c];
    }
  }
  for (int i = size - 1; i >= 0; --i) {
    double s = y[i];
    for (int k = i + 1; k < size; ++k) s -= m[i][k] * x[k];
    x[i] = s / m[i][i];
  }
  return std::isfinite(x[0]) && std::isfinite(x[1]) && (size < 3 || std::isfinite(x[2]));
}

// Fisher scoring within 0 <= l <= upper from (a, b, l), or of (a, b) alone with
// hold_lapse; true when it settled.
bool maximise(const Likelihood& likelihood, double upper, bool hold_lapse, double& a,
              double& b, double& l) {
  double current = likelihood.value(a, b, l);
  for (int step = 0; step < search_steps; ++step) {
    double score[3];
    double info[3][3];
    likelihood.derivatives(a, b, l, score, info);
    const bool at_low = l <= 0.0;
    const bool at_high = l >= upper;
    double delta[3] = {0.0, 0.0, 0.0};
    bool all_three =
        !hold_lapse && !((at_low && score[2] <= 0.0) || (at_high && score[2] >= 0.0));
    if (all_three) {
      double m[3][3];
      double y[3] = {score[0], score[1], score[2]};
      for (int j = 0; j < 3; ++j) {
        for (int k = 0; k < 3; ++k) m[j][k] = info[j][k];
      }
      all_three = solve(3, m, y, delta) && !(at_low && delta[2] < 0.0) &&
                  !(at_high && delta[2] > 0.0);
    }
    if (!all_three) {
      double m[3][3] = {{info[0][0], info[0][1], 0.0}, {info[1][0], info[1][1], 0.0}, {}};
      double y[3] = {score[0], score[1], 0.0};
      if (!solve(2, m, y, delta)) return false;
      delta[2] = 0.0;
    }
    // The longest step that stays in the box ends on the bound it meets.
    double longest = 1.0;
    double bound = l;
    if (delta[2] > 0.0 && l + delta[2] > upper) {
      longest = (upper - l) / delta[2];
      bound = upper;
    } else if (delta[2] < 0.0 && l + delta[2] < 0.0) {
      longest = -l / delta[2];
      bound = 0.0;
    }
    double fraction = longest;
    bool moved = false;
    for (int h = 0; h < halvings; ++h) {
      const double na = a + fraction * delta[0];
      const double nb = b + fraction * delta[1];
      const double nl = fraction == longest && longest < 1.0 ? bound
                                                             : std::clamp(l + fraction * delta[2], 0.0, upper);
      const double value = likelihood.value(na, nb, nl);
      if (value >= current) {
        const bool small = std::fabs(na - a) <= step_tolerance * (1.0 + std::fabs(a)) &&
                           std::fabs(nb - b) <= step_tolerance * (1.0 + std::fabs(b)) &&
                           std::fabs(nl - l) <= step_tolerance * 10.0;
        a = na;
        b = nb;
        l = nl;
        current = value;
        moved = true;
        if (small) return true;
        break;
      }
      fraction *= 0.5;
    }
    // No step of any length raises the likelihood: it is at its maximum to rounding.
    if (!moved) return true;
  }
  return false;
}

}  // namespace

int fit_model(int count, const float t[], const int n[], const int r[], float criterion,
              const PsychometricModel& model, ModelFit& fit) {
  // The plain model: the plain iterative fit and nothing else.
  if (model.guess == 0.0f && model.lapse == 0.0f && !model.lapse_free) {
    return fit_fixed(count, t, n, r, criterion, 0.0f, 0.0f, fit);
  }
  const float start = model.lapse_free
                          ? static_cast<float>(0.5 * static_cast<double>(model.lapse_max))
                          : model.lapse;
  if (fit_fixed(count, t, n, r, criterion, model.guess, start, fit) != 0 && fit.slope == 0.0f) {
    return fit.result;
  }
  double a = fit.intercept;
  double b = fit.slope;
  double l = start;
  const Likelihood likelihood(count, t, n, r, model.guess);
  const bool settled =
      maximise(likelihood, model.lapse_free ? model.lapse_max : model.lapse,
               !model.lapse_free, a, b, l);
  if (model.lapse_free) {
    // The iterative fit at the estimate: its convergence and its lack-of-fit chi-squared.
    const float estimate = std::clamp(static_cast<float>(l), 0.0f, model.lapse_max);
    fit_fixed(count, t, n, r, criterion, model.guess, estimate, fit);
  }
  const float intercept = static_cast<float>(a);
  const float slope = static_cast<float>(b);
  if (!settled || !std::isfinite(slope) || !std::isfinite(intercept) ||
      static_cast<double>(slope) * slope <= 1.19e-7) {
    fit.result = 1;
    return fit.result;
  }
  fit.intercept = intercept;
  fit.slope = slope;
  fit.threshold = model_threshold(criterion, model.guess, fit.lapse, intercept, slope);
  fit.inverse_gradient = static_cast<float>(1.0 / static_cast<double>(slope));
  return fit.result;
}

float model_threshold(float criterion, float guess, float lapse, float intercept,
                      float slope) {
  return line_threshold(criterion_probit(criterion, guess, lapse), intercept, slope);
}

double model_log_likelihood(int count, const float t[], const int n[], const int r[],
                            float guess, float lapse, float intercept, float slope) {
  double sum = 0.0;
  for (int i = 0; i < count; ++i) {
    const double p = model_probability(guess, lapse, intercept, slope, t[i]);
    if (r[i] > 0) sum += r[i] * std::log(p);
    if (n[i] > r[i]) sum += (n[i] - r[i]) * std::log(1.0 - p);
  }
  return sum;
}

double model_deviance(int count, const float t[], const int n[], const int r[], float guess,
                      float lapse, float intercept, float slope) {
  double sum = 0.0;
  for (int i = 0; i < count; ++i) {
    const double p = model_probability(guess, lapse, intercept, slope, t[i]);
    const double trials = n[i];
    const double k = r[i];
    if (r[i] > 0) sum += k * std::log(k / (trials * p));
    if (n[i] > r[i]) sum += (trials - k) * std::log((trials - k) / (trials * (1.0 - p)));
  }
  return 2.0 * sum;
}

}  // namespace quilmera
