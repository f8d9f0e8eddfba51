// beta_binomial.h -- the psychometric model P(t) = guess + (1 - guess - lapse) F(a + b t)
// with beta-binomial counts: the maximum-likelihood fit of its line, lapse rate and one
// dispersion rho for the data set, its log-likelihood and goodness of fit, and its
// variates.
//
// A level of n trials at P has the beta-binomial count of a binomial whose probability is
// itself drawn from Beta(P (1 - rho) / rho, (1 - P) (1 - rho) / rho): the mean is n P, the
// variance n P (1 - P) (1 + (n - 1) rho). rho = 0 is the binomial; rho is the correlation
// of two trials of one level (trials of a block that share an attentional state).
#ifndef QUILMERA_MODEL_BETA_BINOMIAL_H
#define QUILMERA_MODEL_BETA_BINOMIAL_H

#include <cstddef>

#include "model/exact_fit.h"

namespace quilmera {

// The largest dispersion the fit considers: at rho -> 1 a level's trials are all positive
// or all negative, and the likelihood of all-or-none counts keeps rising towards it.
constexpr double dispersion_max = 0.99;

// The fit: the binomial fit's record (status, reason, parameters, and log_likelihood,
// deviance at the beta-binomial fit) and the dispersion.
struct BetaBinomialFit {
  ExactFit fit;
  double dispersion = 0.0;
};

// The beta-binomial log-likelihood of r positive of n trials at the axis values t under
// the model at the parameters (lapse as exact_log_likelihood) with dispersion rho in
// [0, 1): sum over levels of ln B(r + alpha, n - r + beta) - ln B(alpha, beta),
// alpha = P / theta, beta = (1 - P) / theta, theta = rho / (1 - rho), binomial
// coefficients omitted as in exact_log_likelihood (with which it agrees at rho = 0).
double beta_binomial_log_likelihood(std::size_t count, const double t[], const double n[],
                                    const double r[], const ExactModel& model,
                                    const ExactParameters& p, double rho);

// The goodness of fit of the beta-binomial model at the parameters: the binomial deviance
// and Pearson chi-squared with each level's term divided by its variance inflation
// 1 + (n - 1) rho (D. A. Williams (1982), "Extra-binomial variation in logistic linear
// models", Applied Statistics 31, 144-148, section 3), which are approximately chi-squared
// on levels - parameters - 1 degrees of freedom when the model holds.
double beta_binomial_deviance(std::size_t count, const double t[], const double n[],
                              const double r[], const ExactModel& model,
                              const ExactParameters& p, double rho);
double beta_binomial_pearson_chi_squared(std::size_t count, const double t[], const double n[],
                                         const double r[], const ExactModel& model,
                                         const ExactParameters& p, double rho);

// The global maximum-likelihood fit over the model's parameters and rho in
// [0, dispersion_max]. Where the binomial fit (fit_exact) has no maximum neither has this
// one (a step with rho = 0 attains the supremum, every count's probability 1): its record
// is returned with rho 0. See beta_binomial.cpp for the method. Deterministic.
BetaBinomialFit fit_beta_binomial(std::size_t count, const double t[], const double n[],
                                  const double r[], const ExactModel& model);

// The same fit searched from the given parameters and dispersion (the generating model
// of a bootstrap, or the fit of a jackknife's whole data set).
BetaBinomialFit fit_beta_binomial_from(std::size_t count, const double t[], const double n[],
                                       const double r[], const ExactModel& model,
                                       const ExactParameters& start, double rho);

}  // namespace quilmera

#endif  // QUILMERA_MODEL_BETA_BINOMIAL_H
