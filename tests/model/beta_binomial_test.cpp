// Tests of the beta-binomial fit. Independent sources: the log-likelihood from its
// definition by std::lgamma (ln B(r + alpha, n - r + beta) - ln B(alpha, beta)); the
// binomial fitter at rho = 0; a grid about each fit. The fit against R's nlminb is
// tests/model/beta_binomial_comparison.R.
#include "model/beta_binomial.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace quilmera {
namespace {

double log_beta(double a, double b) { return std::lgamma(a) + std::lgamma(b) - std::lgamma(a + b); }

// The log-likelihood from the definition, binomial coefficients omitted.
double reference_log_likelihood(const std::vector<double>& t, const std::vector<double>& n,
                                const std::vector<double>& r, const ExactModel& model,
                                const ExactParameters& p, double rho) {
  double sum = 0.0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const double prob = exact_probability(model, p, t[i]);
    const double s = (1.0 - rho) / rho;
    sum += log_beta(r[i] + prob * s, n[i] - r[i] + (1.0 - prob) * s) -
           log_beta(prob * s, (1.0 - prob) * s);
  }
  return sum;
}

struct DataSet {
  std::vector<double> t, n, r;
  ExactModel model;
};

// Yes/no, 2AFC with a fixed and a free lapse rate, the Weibull function on ln x, and
// levels of more trials than the direct sums take (gamma functions then).
std::vector<DataSet> data_sets() {
  std::vector<DataSet> sets(5);
  sets[0] = {{-1.5, -0.9, -0.3, 0.3, 0.9, 1.5}, {40, 40, 40, 40, 40, 40}, {3, 12, 11, 28, 27, 39}, {}};
  sets[1] = {{0.2, 0.6, 1.0, 1.4, 1.8, 2.2}, {50, 50, 50, 50, 50, 50}, {26, 33, 30, 41, 49, 47}, {}};
  sets[1].model.guess = 0.5;
  sets[1].model.lapse = 0.02;
  sets[2] = sets[1];
  sets[2].model.lapse = 0.0;
  sets[2].model.lapse_free = true;
  sets[2].model.lapse_max = 0.06;
  sets[3] = {{0.0, 0.4, 0.8, 1.2, 1.6}, {30, 30, 30, 30, 30}, {2, 9, 8, 24, 29}, {}};
  sets[3].model.link = find_link("weibull");
  sets[4] = {{-1.0, -0.5, 0.0, 0.5, 1.0}, {3000, 2500, 4000, 2500, 3000},
             {400, 700, 2100, 1650, 2500}, {}};
  return sets;
}

TEST(beta_binomial_log_likelihood, agrees_with_the_definition_and_with_the_binomial_at_zero) {
  for (const DataSet& d : data_sets()) {
    const ExactParameters p{-0.4, 1.3, 0.03};
    const std::size_t m = d.t.size();
    const double binomial = exact_log_likelihood(m, d.t.data(), d.n.data(), d.r.data(), d.model, p);
    EXPECT_NEAR(beta_binomial_log_likelihood(m, d.t.data(), d.n.data(), d.r.data(), d.model, p, 0.0),
                binomial, 1e-12 * std::fabs(binomial));
    for (double rho : {1e-6, 0.01, 0.1, 0.5, 0.95}) {
      const double reference = reference_log_likelihood(d.t, d.n, d.r, d.model, p, rho);
      EXPECT_NEAR(beta_binomial_log_likelihood(m, d.t.data(), d.n.data(), d.r.data(), d.model, p, rho),
                  reference, 1e-9 * std::fabs(reference))
          << rho;
    }
    // Williams' scaled deviance: the binomial deviance at 0, each term divided by its
    // inflation otherwise (with equal trial counts the whole deviance by the one factor).
    const double deviance = exact_deviance(m, d.t.data(), d.n.data(), d.r.data(), d.model, p);
    EXPECT_NEAR(beta_binomial_deviance(m, d.t.data(), d.n.data(), d.r.data(), d.model, p, 0.0),
                deviance, 1e-12 * deviance);
    if (std::count(d.n.begin(), d.n.end(), d.n[0]) == static_cast<long>(m)) {
      EXPECT_NEAR(beta_binomial_deviance(m, d.t.data(), d.n.data(), d.r.data(), d.model, p, 0.1),
                  deviance / (1.0 + (d.n[0] - 1.0) * 0.1), 1e-12 * deviance);
    }
  }
}

TEST(fit_beta_binomial, is_a_maximum_no_grid_point_about_it_is_better) {
  const std::vector<DataSet> sets = data_sets();
  for (const DataSet& d : sets) {
    const std::size_t m = d.t.size();
    const BetaBinomialFit fit = fit_beta_binomial(m, d.t.data(), d.n.data(), d.r.data(), d.model);
    ASSERT_EQ(fit.fit.status, FitStatus::converged);
    // The yes/no counts are overdispersed: an interior maximum in rho (0.0124).
    if (&d == &sets[0]) {
      EXPECT_GT(fit.dispersion, 0.01);
    }
    const ExactParameters& p = fit.fit.parameters;
    EXPECT_NEAR(fit.fit.log_likelihood,
                beta_binomial_log_likelihood(m, d.t.data(), d.n.data(), d.r.data(), d.model, p,
                                             fit.dispersion),
                1e-12 * std::fabs(fit.fit.log_likelihood));
    // Every combination of steps -2h .. 2h in intercept, slope, rho (and a free lapse
    // rate), within the bounds, at two scales.
    for (double h : {1e-3, 3e-2}) {
      for (int i = -2; i <= 2; ++i) {
        for (int j = -2; j <= 2; ++j) {
          for (int k = -2; k <= 2; ++k) {
            for (int l = d.model.lapse_free ? -2 : 0; l <= (d.model.lapse_free ? 2 : 0); ++l) {
              const double rho = fit.dispersion + k * h * 0.1;
              ExactParameters q{p.intercept + i * h, p.slope + j * h, p.lapse + l * h * 0.1};
              if (rho < 0.0 || q.lapse < 0.0 || q.lapse > d.model.lapse_max) continue;
              EXPECT_LE(beta_binomial_log_likelihood(m, d.t.data(), d.n.data(), d.r.data(),
                                                     d.model, q, rho),
                        fit.fit.log_likelihood + 1e-9);
            }
          }
        }
      }
    }
    // The search from the fit (a bootstrap's or a jackknife's) stays there.
    const BetaBinomialFit again = fit_beta_binomial_from(m, d.t.data(), d.n.data(), d.r.data(),
                                                         d.model, p, fit.dispersion);
    EXPECT_NEAR(again.fit.log_likelihood, fit.fit.log_likelihood, 1e-10);
    EXPECT_NEAR(again.dispersion, fit.dispersion, 1e-6);
  }
}

TEST(fit_beta_binomial, reports_a_maximum_at_zero_as_zero_with_the_binomial_fit) {
  // Counts less variable than binomial ones about any line: the maximum is at rho = 0.
  const std::vector<double> t = {-1.5, -0.9, -0.3, 0.3, 0.9, 1.5}, n(6, 40.0),
                            r = {3, 7, 15, 25, 33, 37};
  const ExactModel model;
  const BetaBinomialFit fit = fit_beta_binomial(6, t.data(), n.data(), r.data(), model);
  const ExactFit binomial = fit_exact(6, t.data(), n.data(), r.data(), model);
  ASSERT_EQ(fit.fit.status, FitStatus::converged);
  EXPECT_EQ(fit.dispersion, 0.0);
  EXPECT_NEAR(fit.fit.parameters.intercept, binomial.parameters.intercept, 1e-8);
  EXPECT_NEAR(fit.fit.parameters.slope, binomial.parameters.slope, 1e-8);
  EXPECT_NEAR(fit.fit.log_likelihood, binomial.log_likelihood, 1e-10);
  EXPECT_NEAR(fit.fit.deviance, binomial.deviance, 1e-8);
}

TEST(fit_beta_binomial, has_no_maximum_where_the_binomial_fit_has_none) {
  // Separated responses: a step attains the supremum.
  const std::vector<double> t = {1, 2, 3, 4}, n(4, 20.0), r = {0, 0, 20, 20};
  const BetaBinomialFit fit = fit_beta_binomial(4, t.data(), n.data(), r.data(), ExactModel());
  EXPECT_EQ(fit.fit.status, FitStatus::no_maximum);
  EXPECT_EQ(fit.fit.reason, NoMaximumReason::separated);
  EXPECT_EQ(fit.dispersion, 0.0);
}

}  // namespace
}  // namespace quilmera
