// ml_reference.h -- the exact maximum-likelihood probit fit in double precision, an
// independent reference for the single-precision iterative fit.
//
// ml_probit_fit -- maximises the binomial log-likelihood
//                    L(a, b) = sum_i r_i ln Phi(eta_i) + (n_i - r_i) ln(1 - Phi(eta_i)),
//                  eta_i = a + b x_i, over (a, b).
// Algorithm:  Newton's method with the exact (observed) Hessian and step halving. With
//             lambda1 = phi/Phi and lambda2 = phi/(1 - Phi) at eta:
//               dL/deta   = r lambda1 - (n - r) lambda2,
//               d2L/deta2 = -r lambda1 (eta + lambda1) - (n - r) lambda2 (lambda2 - eta),
//             both terms of the second derivative are <= 0 (ln Phi is concave), so L is
//             concave in (a, b) and Newton's method with step halving converges from any
//             start for data that are not completely separated. This is not the scoring
//             (expected-information) iteration of the code under test: the two meet only
//             at the maximum.
// Accuracy:   Phi and 1 - Phi from the C library's erfc, so both tails keep full relative
//             precision; stops when the Newton step is below 1e-13 relative, i.e. the
//             estimates are correct to about 1e-12 relative for well-conditioned data.
// Precision:  double throughout; the inputs are the float levels widened exactly.
// Domain:     trial counts at least 1, 0 <= r <= n, at least two distinct levels. Returns
//             false when the iteration does not settle within 200 steps (separated data).
#ifndef QUILMERA_TESTS_SUPPORT_ML_REFERENCE_H
#define QUILMERA_TESTS_SUPPORT_ML_REFERENCE_H

#include <cmath>

struct MlProbitFit {
  double intercept = 0.0;
  double slope = 0.0;
  int steps = 0;
};

namespace ml_reference_detail {

constexpr double inverse_sqrt_2 = 0.70710678118654752440;
constexpr double inverse_sqrt_2pi = 0.39894228040143267794;

// Phi(eta) and 1 - Phi(eta), each to full relative precision.
inline double lower_tail(double eta) { return 0.5 * std::erfc(-eta * inverse_sqrt_2); }
inline double upper_tail(double eta) { return 0.5 * std::erfc(eta * inverse_sqrt_2); }
inline double density(double eta) { return inverse_sqrt_2pi * std::exp(-0.5 * eta * eta); }

inline double log_likelihood(int count, const float x[], const int n[], const int r[],
                             double a, double b) {
  double sum = 0.0;
  for (int i = 0; i < count; ++i) {
    const double eta = a + b * x[i];
    if (r[i] > 0) sum += r[i] * std::log(lower_tail(eta));
    if (n[i] > r[i]) sum += (n[i] - r[i]) * std::log(upper_tail(eta));
  }
  return sum;
}

}  // namespace ml_reference_detail

// The maximum-likelihood line of P(x) = Phi(a + b x), started from (a0, b0).
inline bool ml_probit_fit(int count, const float x[], const int n[], const int r[],
                          double a0, double b0, MlProbitFit& fit) {
  using namespace ml_reference_detail;
  double a = a0;
  double b = b0;
  double current = log_likelihood(count, x, n, r, a, b);
  for (int step = 1; step <= 200; ++step) {
    double g0 = 0.0, g1 = 0.0, h00 = 0.0, h01 = 0.0, h11 = 0.0;
    for (int i = 0; i < count; ++i) {
      const double xi = x[i];
      const double eta = a + b * xi;
      const double phi = density(eta);
      const double lambda1 = phi / lower_tail(eta);
      const double lambda2 = phi / upper_tail(eta);
      const double first = r[i] * lambda1 - (n[i] - r[i]) * lambda2;
      const double second =
          -r[i] * lambda1 * (eta + lambda1) - (n[i] - r[i]) * lambda2 * (lambda2 - eta);
      g0 += first;
      g1 += first * xi;
      h00 += second;
      h01 += second * xi;
      h11 += second * xi * xi;
    }
    // Newton step: solve H delta = -g (H is negative definite).
    const double det = h00 * h11 - h01 * h01;
    if (!(det > 0.0)) return false;
    double da = -(h11 * g0 - h01 * g1) / det;
    double db = -(h00 * g1 - h01 * g0) / det;
    // Step halving keeps the likelihood from falling far from the maximum.
    double next = log_likelihood(count, x, n, r, a + da, b + db);
    for (int halving = 0; halving < 60 && !(next >= current); ++halving) {
      da *= 0.5;
      db *= 0.5;
      next = log_likelihood(count, x, n, r, a + da, b + db);
    }
    a += da;
    b += db;
    current = next;
    if (std::fabs(da) <= 1e-13 * (1.0 + std::fabs(a)) &&
        std::fabs(db) <= 1e-13 * (1.0 + std::fabs(b))) {
      fit.intercept = a;
      fit.slope = b;
      fit.steps = step;
      return true;
    }
  }
  return false;
}

// The z with Phi(z) = p, 0 < p < 1, by Newton's method on the C library's erfc.
inline double ml_normal_quantile(double p) {
  using namespace ml_reference_detail;
  double z = 0.0;
  for (int i = 0; i < 100; ++i) {
    const double step = (lower_tail(z) - p) / density(z);
    z -= step;
    if (std::fabs(step) < 1e-15 * (1.0 + std::fabs(z))) break;
  }
  return z;
}

#endif  // QUILMERA_TESTS_SUPPORT_ML_REFERENCE_H
