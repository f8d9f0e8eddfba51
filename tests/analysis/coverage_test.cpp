// coverage_test.cpp -- the coverage of the bootstrap's intervals by simulation, with fixed
// seeds: for one design and a few thousand data sets, each method's 95% and 90% intervals
// of the threshold and the gradient cover their nominal share within a binomial band;
// the tallies do not depend on the thread count; the simulation's beta-binomial counts
// follow the exact beta-binomial probabilities (with a negative control); and the
// studentized intervals of overdispersed counts cover their nominal share.
#include "analysis/coverage.h"

#include <cmath>
#include <random>
#include <vector>

#include <boost/math/distributions/chi_squared.hpp>
#include <gtest/gtest.h>

using namespace quilmera;

namespace {

// yes/no, 8 levels from mu - 2 sigma to mu + 2 sigma, 100 trials each; mu = 5, sigma = 2.
CoverageDesign yes_no_8x100() {
  CoverageDesign d;
  d.name = "yes/no 8x100";
  for (int i = 0; i < 8; ++i) d.levels.push_back(5.0 + 2.0 * (-2.0 + 4.0 * i / 7.0));
  d.trials = 100;
  d.intercept = -2.5;
  d.slope = 0.5;
  d.criterion = 0.5f;
  return d;
}

// The band a coverage must lie in: the nominal share widened by tolerance (the goal's
// allowance for the method's own approximation) and by z = 3.29 binomial standard errors
// (two-sided 0.1%), so a correct interval passes and a wrong level (a 90% interval
// reported as 95%, a bias correction of the wrong sign, half the acceleration's effect
// doubled) fails.
void expect_in_band(const CoverageTally& t, double nominal, double tolerance, const char* what) {
  const double n = static_cast<double>(t.total());
  ASSERT_GT(n, 0.0);
  const double share = static_cast<double>(t.covered) / n;
  const double se = std::sqrt(nominal * (1.0 - nominal) / n);
  EXPECT_NEAR(share, nominal, tolerance + 3.29 * se)
      << what << ": " << t.covered << " of " << n << " covered, " << t.below << " below, "
      << t.above << " above, " << t.undefined << " undefined";
}

// The beta-binomial probability of k of n with mean p and dispersion rho:
// C(n, k) B(k + a, n - k + b) / B(a, b), a = p (1 - rho) / rho, b = (1 - p) (1 - rho) / rho.
double beta_binomial(int k, int n, double p, double rho) {
  const double s = (1.0 - rho) / rho;
  const double a = p * s, b = (1.0 - p) * s;
  const auto log_beta = [](double x, double y) {
    return std::lgamma(x) + std::lgamma(y) - std::lgamma(x + y);
  };
  return std::exp(std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0) +
                  log_beta(k + a, n - k + b) - log_beta(a, b));
}

double binomial(int k, int n, double p) {
  return std::exp(std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0) +
                  k * std::log(p) + (n - k) * std::log1p(-p));
}

// Pearson's chi-squared p-value of the observed counts against the probabilities, the
// bins pooled from the left until each expects at least 5.
double chi_squared_p(const std::vector<int>& observed, const std::vector<double>& probability,
                     int draws) {
  double statistic = 0.0;
  int bins = 0;
  double o = 0.0, e = 0.0;
  for (std::size_t k = 0; k < observed.size(); ++k) {
    o += observed[k];
    e += probability[k] * draws;
    if (e >= 5.0 || k + 1 == observed.size()) {
      statistic += (o - e) * (o - e) / e;
      ++bins;
      o = e = 0.0;
    }
  }
  const boost::math::chi_squared distribution(bins - 1);
  return boost::math::cdf(boost::math::complement(distribution, statistic));
}

}  // namespace

// 1500 data sets a design, 300 replicates each, fixed seeds. With 8 levels of 100 trials
// both methods' 95% intervals cover 95% and the 90% ones 90%, within 1.5 points and the
// binomial band. With 5 levels of 40 trials the percentile interval of the gradient falls
// short, its misses almost all above (the bootstrap distribution of the slope is skewed
// and biased there); BCa, which corrects exactly that, must still cover within the band
// with its misses balanced within 2:1, which a bias correction of the wrong sign or a
// missing acceleration does not achieve.
TEST(coverage, each_method_covers_its_nominal_share_within_binomial_bands) {
  CoverageDesign small = yes_no_8x100();
  small.name = "yes/no 5x40";
  small.levels.clear();
  for (int i = 0; i < 5; ++i) small.levels.push_back(5.0 + 2.0 * (-2.0 + i));
  small.trials = 40;
  struct Case {
    CoverageDesign design;
    bool percentile;  // whether the percentile intervals are held to the band too
  };
  const Case cases[] = {{yes_no_8x100(), true}, {small, false}};
  for (std::size_t d = 0; d < 2; ++d) {
    const Case& c = cases[d];
    SCOPED_TRACE(c.design.name);
    const CoverageResult r =
        simulate_coverage(c.design, static_cast<int>(d), 20261225, 1500, 300, 4);
    EXPECT_LE(r.unfitted, 2);
    const char* names[2] = {"percentile", "bca"};
    for (int m = c.percentile ? 0 : 1; m < 2; ++m) {
      SCOPED_TRACE(names[m]);
      expect_in_band(r.threshold95[m], 0.95, 0.015, "threshold 95%");
      expect_in_band(r.gradient95[m], 0.95, 0.015, "gradient 95%");
      expect_in_band(r.threshold90[m], 0.90, 0.015, "threshold 90%");
      expect_in_band(r.gradient90[m], 0.90, 0.015, "gradient 90%");
    }
    for (const CoverageTally* t : {&r.threshold95[1], &r.gradient95[1], &r.gradient90[1]}) {
      EXPECT_LE(t->below, 2 * t->above) << t->below << " below, " << t->above << " above";
      EXPECT_LE(t->above, 2 * t->below) << t->below << " below, " << t->above << " above";
      EXPECT_EQ(t->undefined, 0);
    }
  }
}

// Every data set's seed is its own: one thread and several give the same tallies.
TEST(coverage, tallies_do_not_depend_on_the_thread_count) {
  CoverageDesign design = yes_no_8x100();
  design.trials = 20;
  const CoverageResult one = simulate_coverage(design, 3, 11, 60, 100, 1);
  const CoverageResult many = simulate_coverage(design, 3, 11, 60, 100, 5);
  for (int m = 0; m < 2; ++m) {
    for (const auto& pair : {std::make_pair(&one.threshold95[m], &many.threshold95[m]),
                             std::make_pair(&one.gradient90[m], &many.gradient90[m])}) {
      EXPECT_EQ(pair.first->covered, pair.second->covered);
      EXPECT_EQ(pair.first->below, pair.second->below);
      EXPECT_EQ(pair.first->above, pair.second->above);
    }
  }
  EXPECT_EQ(one.threshold95[0].total() + one.unfitted, 60);
}

// The simulated counts of one level against the exact beta-binomial probabilities
// (rho = 0.1 and 0.02), and the binomial ones for rho = 0; the beta-binomial draws
// against the binomial probabilities are the negative control, which the test must
// reject.
TEST(coverage, beta_binomial_draws_follow_the_exact_probabilities) {
  const int n = 30;
  const int draws = 20000;
  for (double rho : {0.1, 0.02, 0.0}) {
    SCOPED_TRACE(rho);
    CoverageDesign design;
    design.levels = {0.3};
    design.trials = n;
    design.intercept = 0.0;
    design.slope = 1.0;
    design.dispersion = rho;
    const double p = 0.5 * std::erfc(-0.3 / std::sqrt(2.0));
    std::mt19937_64 engine(static_cast<std::uint64_t>(rho * 1000) + 5);
    std::vector<int> observed(n + 1, 0);
    for (int i = 0; i < draws; ++i) ++observed[simulate_data_set(design, engine).positive[0]];
    std::vector<double> exact(n + 1), plain(n + 1);
    for (int k = 0; k <= n; ++k) {
      exact[k] = rho > 0.0 ? beta_binomial(k, n, p, rho) : binomial(k, n, p);
      plain[k] = binomial(k, n, p);
    }
    EXPECT_GT(chi_squared_p(observed, exact, draws), 0.001);
    if (rho >= 0.02) {
      EXPECT_LT(chi_squared_p(observed, plain, draws), 1e-6);
    }
  }
}

// Overdispersed counts (beta-binomial, rho = 0.05, 8 levels of 40 trials) on the same data
// sets analysed as binomial and with the overdispersion option, 240 data sets of 150
// replicates, fixed seeds. The binomial bootstrap's 95% intervals of the threshold cover
// about 75% (bench/README.md: 74.7% of 4000); the beta-binomial one's widen with the fitted
// rho and cover about 87% (86.6%): at least 7 points more, which a bootstrap that drew
// binomial counts or kept rho at 0 does not reach. Its misses stay balanced. (It falls
// short of 95% because rho, estimated from eight levels, is biased low and varies, which a
// plug-in bootstrap does not carry into its intervals.) Binomial counts analysed with the
// option still cover 95% within the binomial band.
TEST(coverage, overdispersion_widens_the_intervals_of_overdispersed_counts) {
  CoverageDesign design = yes_no_8x100();
  design.trials = 40;
  design.dispersion = 0.05;
  const CoverageResult binomial = simulate_coverage(design, 5, 20261225, 240, 150, 4);
  design.overdispersion = true;
  const CoverageResult beta = simulate_coverage(design, 5, 20261225, 240, 150, 4);
  EXPECT_EQ(binomial.unfitted, 0);
  EXPECT_EQ(beta.unfitted, 0);
  for (int m = 0; m < 2; ++m) {
    const double without = static_cast<double>(binomial.threshold95[m].covered) / 240.0;
    const double with = static_cast<double>(beta.threshold95[m].covered) / 240.0;
    EXPECT_LT(without, 0.85) << m;
    EXPECT_GT(with, without + 0.07) << m;
    const CoverageTally& t = beta.threshold95[m];
    EXPECT_LE(t.below, 2 * t.above + 3) << t.below << " below, " << t.above << " above";
    EXPECT_LE(t.above, 2 * t.below + 3) << t.below << " below, " << t.above << " above";
  }
  CoverageDesign plain = yes_no_8x100();
  plain.trials = 40;
  plain.overdispersion = true;
  const CoverageResult r = simulate_coverage(plain, 6, 20261225, 240, 150, 4);
  for (int m = 0; m < 2; ++m) expect_in_band(r.threshold95[m], 0.95, 0.015, "threshold 95%");
}

// Overdispersed counts (rho = 0.05, 8 levels of 40 trials) fitted with the overdispersion
// option, 600 data sets of 200 replicates, fixed seeds: the studentized 95% and 90%
// intervals of the threshold and the gradient cover their nominal shares within 2 points
// (the goal's allowance) and the binomial band (bench/README.md: 94.6% and 96.2% of 4000
// at B = 1000; here 94.0%, 95.8%, 90.0% and 92.2%), their misses balanced within 3:1 and
// a few, where the percentile intervals of the same replicates cover less than 90% (86.8%
// and 85.0%). Bounds not scaled back by the data set's own scale are far too narrow; bounds
// that read the quantiles on the wrong sides are reversed and hold nothing; the 90% bounds
// read at the 95% levels leave the 90% band. (A replicate without its own scale is caught
// by studentized_analysis.replicate_scales_are_pearson_scales_of_their_draws.)
TEST(coverage, studentized_intervals_of_overdispersed_counts_cover_their_share) {
  CoverageDesign design = yes_no_8x100();
  design.trials = 40;
  design.dispersion = 0.05;
  design.overdispersion = true;
  const int data_sets = 600;
  const CoverageResult r = simulate_coverage(design, 7, 20261225, data_sets, 200, 4);
  EXPECT_EQ(r.unfitted, 0);
  const int studentized = 2;
  ASSERT_EQ(coverage_methods[studentized], IntervalMethod::studentized);
  expect_in_band(r.threshold95[studentized], 0.95, 0.02, "threshold 95%");
  expect_in_band(r.gradient95[studentized], 0.95, 0.02, "gradient 95%");
  expect_in_band(r.threshold90[studentized], 0.90, 0.02, "threshold 90%");
  expect_in_band(r.gradient90[studentized], 0.90, 0.02, "gradient 90%");
  for (const CoverageTally* t : {&r.threshold95[studentized], &r.gradient95[studentized],
                                 &r.threshold90[studentized], &r.gradient90[studentized]}) {
    EXPECT_LE(t->below, 3 * t->above + 4) << t->below << " below, " << t->above << " above";
    EXPECT_LE(t->above, 3 * t->below + 4) << t->below << " below, " << t->above << " above";
    EXPECT_EQ(t->undefined, 0);
  }
  EXPECT_LT(r.threshold95[0].covered, 0.90 * data_sets);
  EXPECT_LT(r.gradient95[0].covered, 0.90 * data_sets);
}
