// probit_fit.cpp -- the iterative maximum-likelihood probit fit.
//
// fit_probit -- fits P(x) = Phi(a + b x) to positive counts r of trials n at levels x.
// Algorithm:  iteratively reweighted probit regression (the maximum-likelihood cycle of
//             D. J. Finney (1971), Probit Analysis, 3rd ed., Cambridge University Press).
//             Start: the unweighted line through the probits of the observed proportions
//             p = r / n. Each cycle: from the current line, for every level, z = b x + a,
//             P = Phi(z), d = phi(z), weight w = d d n / ((1 - P) P) and working probit
//             y = (p - P) / d + z, clamped to [-5, 5]; then the weighted line through the
//             working probits (fit_weighted_line). Converged when two successive refits
//             agree on the threshold and on the inverse gradient to within 0.0001
//             (absolute, strict); at most 50 refits.
// Accuracy:   for well-conditioned data the converged line agrees with the exact
//             maximum-likelihood estimate (Newton's method on the binomial likelihood in
//             double, tests/support/ml_reference.h) within 1.1e-6 relative on the test
//             data (required: 1e-3), and the bits of every output agree with an
//             independent float32 script; see tests/probit/probit_fit_test.cpp.
// Precision:  p, the initial probits, z, P, d, w and y are float; each is formed in
//             double from float operands (r / n from the two integers) and rounded to
//             float before the next step uses it. The convergence differences are formed
//             in double from the float estimates and compared with the double 0.0001.
//             The previous estimates start at -3.37e38f, so the first refit never
//             converges.
// Domain:     trial counts must be at least 1 (the reader guarantees it); positive counts
//             outside 0 .. n are not checked, the quantile floor and the clamp keep every
//             value finite. Never prints.
// Deviations: the iteration ends at the first failed refit: a failed refit leaves a and b
//             unchanged, so every later cycle would repeat it exactly and fail again.
//             When no line fit of the call succeeds (no levels, or a vanishing slope at
//             every step) the intercept and slope are 0, the chi-squared is 0, the degrees
//             of freedom count - 2, and slots 0 and 1 of the estimates are left as the
//             caller gave them. A level count above NLEVEL (the capacity of the work
//             storage) is treated the same way, without any line fit.
//
// fit_probit_asymptotes -- the same iteration for P(x) = g + (1 - g - l) Phi(a + b x) with
// fixed guess rate g and lapse rate l.
// Algorithm:  Finney (1971), chapter 7 (natural response rate), extended to the upper
//             asymptote: with span c = 1 - g - l, P = g + c Phi(z), D = c phi(z), working
//             probit y = z + (p - P) / D, weight n D D / (P (1 - P)); the start is the
//             unweighted line through the probits of Abbott's corrected proportions
//             (p - g) / c, and the slots' threshold is that of the criterion corrected the
//             same way (the criterion is given on the observed scale).
// Precision:  as fit_probit; c is formed in double ((1 - g) - l), P = g + c Phi(z) and
//             D = c phi(z) in double and rounded once to float, the corrected proportions
//             and criterion (p - g) / c in double and rounded once. With g = l = 0 every
//             one of these is the plain value bit for bit, so fit_probit is this routine.
// Domain:     0 <= g, 0 <= l, g + l < 1 (not checked). Corrected proportions outside
//             [0, 1] are left to the quantile's floor of 1.19e-7.
// Deviations: the working probits are clamped to [-5, 5] as in the plain fit. Near an
//             asymptote D is small and the working probits large, so the clamp moves the
//             iteration's fixed point off the maximum of the likelihood (by 7e-4 in the
//             slope on the 2AFC data of model_fit_test.cpp), while without it the
//             undamped iteration runs away on data with proportions below the guess rate;
//             fit_model therefore takes this fit as its start and finishes the maximum in
//             double (model_fit.cpp).
#include "probit/probit_fit.h"

#include <cmath>

#include "numeric/normal.h"
#include "probit/line_fit.h"
#include "probit/psychometric.h"

namespace quilmera {

namespace {

// Start of the previous threshold and inverse gradient: a huge negative float, so the
// first refit cannot pass the convergence test. Not -FLT_MAX (-3.4028235e38).
constexpr float previous_start = -3.37e38f;

// Largest number of refits after the initial fit.
constexpr int iteration_limit = 50;

// Convergence tolerance on the threshold and on the inverse gradient, in stimulus units,
// a double constant.
constexpr double convergence_tolerance = 0.0001;

// Bounds of the working probits.
constexpr float probit_high = 5.0f;
constexpr float probit_low = -5.0f;

}  // namespace

// fit_probit_asymptotes is the iteration itself; fit_probit is its case guess = lapse = 0,
// where every model expression below performs exactly the plain arithmetic (see
// psychometric.h): P = Phi(z), D = phi(z), the corrected proportion and criterion are p and
// the criterion themselves.
int fit_probit_asymptotes(int count, const float x[], const int n[], const int r[],
                          float criterion, float guess, float lapse, float& intercept,
                          float& slope, float& chi_squared, int& degrees_of_freedom,
                          EstimateSet& estimates, int& refits) {
  // More levels than the work storage holds never come from the reader; refuse them as
  // data without a line rather than write past the arrays.
  if (count > NLEVEL) {
    refits = 0;
    intercept = 0.0f;
    slope = 0.0f;
    chi_squared = 0.0f;
    degrees_of_freedom = count - 2;
    return 1;
  }

  // Work storage for one call; only the first count entries are written and read, so the
  // arrays are deliberately left uninitialised.
  float proportion[NLEVEL];
  float initial_probit[NLEVEL];
  float weight[NLEVEL];
  float working_probit[NLEVEL];

  // Deterministic values for the outputs that only a successful line fit sets.
  float a = 0.0f;
  float b = 0.0f;
  float chi = 0.0f;
  int df = count - 2;

  // The slots' threshold is that of the criterion on the scale of Phi; the span scales
  // the density.
  const float fit_criterion = corrected_proportion(criterion, guess, lapse);
  const double span = asymptote_span(guess, lapse);

  // 1. Observed proportions, the probits of their Abbott-corrected values, unit weights.
  for (int i = 0; i < count; ++i) {
    weight[i] = 1.0f;
    proportion[i] = static_cast<float>(static_cast<double>(r[i]) / n[i]);
    initial_probit[i] = normal_quantile(corrected_proportion(proportion[i], guess, lapse));
  }

  // 2. Initial fit; on failure iterate from the flat line a = b = 0.
  if (fit_weighted_line(count, x, initial_probit, weight, fit_criterion, a, b, chi, df,
                        estimates) != 0) {
    a = 0.0f;
    b = 0.0f;
  }

  float previous_threshold = previous_start;
  float previous_inverse_gradient = previous_start;
  int result = 1;
  refits = 0;
  while (refits < iteration_limit) {
    // 3. Expected proportions, weights and working probits of the current line.
    for (int i = 0; i < count; ++i) {
      // z, P (the expected proportion), d, w and y, each rounded to float at once.
      const float zi = linear_predictor(a, b, x[i]);
      const float expected = model_probability_at(guess, lapse, zi);
      const float di = static_cast<float>(span * normal_pdf(zi));
      weight[i] = static_cast<float>(static_cast<double>(di) * di * n[i] /
                                     ((1.0 - expected) * expected));
      float yi =
          static_cast<float>((static_cast<double>(proportion[i]) - expected) / di + zi);
      if (yi > probit_high) yi = probit_high;
      if (yi < probit_low) yi = probit_low;
      working_probit[i] = yi;
    }

    // 4. Refit. 6. A failed refit writes nothing; repeating it would fail again.
    ++refits;
    if (fit_weighted_line(count, x, working_probit, weight, fit_criterion, a, b, chi, df,
                          estimates) != 0) {
      break;
    }

    // 5. Convergence on the threshold and the inverse gradient, both strict.
    const float t = estimates.threshold;
    const float g = estimates.inverse_gradient;
    if (std::fabs(static_cast<double>(t) - previous_threshold) < convergence_tolerance &&
        std::fabs(static_cast<double>(g) - previous_inverse_gradient) <
            convergence_tolerance) {
      result = 0;
      break;
    }
    previous_threshold = t;
    previous_inverse_gradient = g;
  }

  // 8. The line of the last successful line fit (or the flat line).
  intercept = a;
  slope = b;
  chi_squared = chi;
  degrees_of_freedom = df;
  return result;
}

int fit_probit(int count, const float x[], const int n[], const int r[], float criterion,
               float& intercept, float& slope, float& chi_squared, int& degrees_of_freedom,
               EstimateSet& estimates) {
  int refits;
  return fit_probit_asymptotes(count, x, n, r, criterion, 0.0f, 0.0f, intercept, slope,
                               chi_squared, degrees_of_freedom, estimates, refits);
}

int fit_probit(int count, const float x[], const int n[], const int r[], float criterion,
               float& intercept, float& slope, float& chi_squared, int& degrees_of_freedom,
               EstimateSet& estimates, int& refits) {
  return fit_probit_asymptotes(count, x, n, r, criterion, 0.0f, 0.0f, intercept, slope,
                               chi_squared, degrees_of_freedom, estimates, refits);
}

}  // namespace quilmera
