// exact_fit_test.cpp -- the exact maximum-likelihood fitter: against R's glm, the no-maximum
// rule on data sets whose supremum is known in closed form, the global search against
// fine grids on simulated data, and the likelihood, deviance, Pearson chi-squared and
// threshold at given parameters against values worked by hand.
#include "model/exact_fit.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace quilmera;

namespace {

struct DataSet {
  std::vector<double> t, n, r;
  std::size_t size() const { return t.size(); }
};

ExactFit fit(const DataSet& d, const ExactModel& model = ExactModel()) {
  return fit_exact(d.size(), d.t.data(), d.n.data(), d.r.data(), model);
}

ExactFit fit_from(const DataSet& d, const ExactModel& model, const ExactParameters& start) {
  return fit_exact_from(d.size(), d.t.data(), d.n.data(), d.r.data(), model, start);
}

double log_likelihood(const DataSet& d, const ExactModel& model, const ExactParameters& p) {
  return exact_log_likelihood(d.size(), d.t.data(), d.n.data(), d.r.data(), model, p);
}

// The data set as text, for a failure's trace.
std::string describe(const DataSet& d) {
  std::string text;
  char item[96];
  for (std::size_t i = 0; i < d.size(); ++i) {
    std::snprintf(item, sizeof item, "%s%.17g %g %g", i ? ", " : "", d.t[i], d.n[i], d.r[i]);
    text += item;
  }
  return text;
}

::testing::AssertionResult within_relative(double actual, double expected, double tolerance) {
  const double error = std::fabs(actual - expected);
  if (error <= tolerance * std::fabs(expected)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "actual " << actual << ", expected " << expected
                                       << ", relative error " << error / std::fabs(expected);
}

// A model with guess rate g and a fixed lapse rate l, or with the lapse rate free in
// [0, bound].
ExactModel fixed_lapse(double guess, double lapse) {
  ExactModel model;
  model.guess = guess;
  model.lapse = lapse;
  return model;
}

ExactModel afc(double guess) { return fixed_lapse(guess, 0.0); }

ExactModel free_lapse(double guess, double bound) {
  ExactModel model = afc(guess);
  model.lapse_free = true;
  model.lapse_max = bound;
  return model;
}

// The maximum of the log-likelihood over a fine grid of thresholds and log gradients
// (and lapse rates, when free): a lower bound any global maximum must reach.
double grid_maximum(const DataSet& d, const ExactModel& model) {
  const double lo = *std::min_element(d.t.begin(), d.t.end());
  const double hi = *std::max_element(d.t.begin(), d.t.end());
  const double range = hi - lo;
  double best = -HUGE_VAL;
  const int lapses = model.lapse_free ? 7 : 1;
  for (int c = 0; c < lapses; ++c) {
    ExactParameters p;
    p.lapse = model.lapse_free ? model.lapse_max * c / (lapses - 1) : model.lapse;
    for (int a = 0; a <= 120; ++a) {
      const double threshold = lo - range + 3.0 * range * a / 120.0;
      for (int b = 0; b <= 80; ++b) {
        for (double sign : {-1.0, 1.0}) {
          p.slope = sign * std::pow(10.0, -1.5 + 3.5 * b / 80.0) / range;
          p.intercept = -p.slope * threshold;
          best = std::max(best, log_likelihood(d, model, p));
        }
      }
    }
  }
  return best;
}

}  // namespace

// R 4.2's glm(cbind(r, n - r) ~ t, family = binomial(link = "probit"),
// control = glm.control(epsilon = 1e-14, maxit = 100)): coefficients and the log-likelihood
// sum r ln p + (n - r) ln(1 - p) of its fitted values, printed with 17 digits.
TEST(fit_exact, plain_model_agrees_with_glm) {
  struct Case {
    const char* name;
    DataSet data;
    double intercept, slope, log_likelihood;
  };
  const Case cases[] = {
      // A child's data set: 3-4 trials per level (trials 4 3 4 3 3): the maximum is at
      // threshold 47.32 (75%) and gradient 0.165, where the console's iteration stops short.
      {"child", {{35, 40, 45, 50, 55}, {4, 3, 4, 3, 3}, {1, 0, 2, 3, 3}},
       -7.128632209825418, 0.16491105080617899, -7.1552063947616471},
      {"twenty_trials", {{1, 2, 3, 4, 5}, {20, 20, 20, 20, 20}, {0, 5, 14, 18, 20}},
       -3.1197806469999008, 1.1692013534788863, -30.959639447475524},
      // Bliss (1935), beetle mortality after five hours' exposure to carbon disulphide.
      {"beetles",
       {{1.6907, 1.7242, 1.7552, 1.7842, 1.8113, 1.8369, 1.8610, 1.8839},
        {59, 60, 62, 56, 63, 59, 62, 60},
        {6, 13, 18, 28, 52, 53, 61, 60}},
       -34.935258915740036, 19.727934220109667, -185.67916677955949},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExactFit f = fit(c.data);
    EXPECT_EQ(f.status, FitStatus::converged);
    EXPECT_EQ(f.reason, NoMaximumReason::none);
    EXPECT_TRUE(within_relative(f.parameters.intercept, c.intercept, 1e-8));
    EXPECT_TRUE(within_relative(f.parameters.slope, c.slope, 1e-8));
    EXPECT_TRUE(within_relative(f.log_likelihood, c.log_likelihood, 1e-11));
    EXPECT_TRUE(within_relative(log_likelihood(c.data, ExactModel(), f.parameters),
                                c.log_likelihood, 1e-11));
    // From a poor start (slope of the wrong sign) the concave case reaches the same point.
    ExactParameters start;
    start.slope = -0.5 * c.slope;
    const ExactFit g = fit_from(c.data, ExactModel(), start);
    EXPECT_EQ(g.status, FitStatus::converged);
    EXPECT_TRUE(within_relative(g.parameters.slope, c.slope, 1e-8));
  }
}

// Data sets whose likelihood has no maximum, with the supremum in closed form: a step
// (none positive below a level, all above; or the reverse; or one level in between with
// its own proportion), a constant at an asymptote, a single stimulus value.
TEST(fit_exact, no_maximum_where_the_supremum_lies_at_a_limit) {
  const double ln = std::log(0.4) * 2 + std::log(0.6) * 3;  // 2 of 5 at P = 0.4
  struct Case {
    const char* name;
    DataSet data;
    ExactModel model;
    NoMaximumReason reason;
    double where;
    double supremum;
  };
  const Case cases[] = {
      {"rising_step_between_levels",
       {{1, 2, 3, 4, 5, 6, 7, 8}, {5, 5, 5, 5, 5, 5, 5, 5}, {0, 0, 0, 0, 5, 5, 5, 5}},
       ExactModel(), NoMaximumReason::separated, 4.5, 0.0},
      {"falling_step_levels_unsorted",
       {{3.5, 1.5, 2.5, 0.5}, {7, 3, 4, 2}, {0, 3, 0, 2}},
       ExactModel(), NoMaximumReason::separated, 2.0, 0.0},
      {"step_at_a_level_with_its_own_proportion",
       {{1, 2, 3}, {5, 5, 5}, {0, 2, 5}}, ExactModel(), NoMaximumReason::separated, 2.0, ln},
      {"no_positive_response", {{1, 2, 3}, {5, 5, 5}, {0, 0, 0}}, ExactModel(),
       NoMaximumReason::below_guess, 0.0, 0.0},
      {"every_response_positive", {{1, 2, 3}, {5, 6, 7}, {5, 6, 7}}, ExactModel(),
       NoMaximumReason::at_upper, 0.0, 0.0},
      // 2AFC below chance everywhere: the supremum is the constant 0.5.
      {"two_afc_every_level_at_or_below_chance",
       {{1, 2, 3, 4, 5}, {10, 10, 10, 10, 10}, {4, 5, 3, 5, 2}}, afc(0.5),
       NoMaximumReason::below_guess, 0.0, 50 * std::log(0.5)},
      // 2AFC at chance up to level 3, perfect above with a fixed lapse rate: a step whose
      // upper side sits at 1 - lapse.
      {"two_afc_step_with_fixed_lapse",
       {{1, 2, 3, 4, 5}, {10, 10, 10, 10, 10}, {5, 5, 5, 10, 10}}, fixed_lapse(0.5, 0.02),
       NoMaximumReason::separated, 3.5, 30 * std::log(0.5) + 20 * std::log(0.98)},
      // With a free lapse rate the upper asymptote takes the pooled proportion, 19/20.
      {"two_afc_step_with_free_lapse",
       {{1, 2, 3, 4, 5}, {10, 10, 10, 10, 10}, {4, 5, 3, 10, 9}}, free_lapse(0.5, 0.06),
       NoMaximumReason::separated, 3.5,
       30 * std::log(0.5) + 19 * std::log(0.95) + std::log(0.05)},
      // Every proportion above 1 - lapse_max: the constant at the upper asymptote with the
      // lapse rate at its bound.
      {"above_the_upper_asymptote", {{1, 2, 3}, {20, 20, 20}, {20, 19, 20}},
       free_lapse(0.5, 0.06), NoMaximumReason::at_upper, 0.0,
       59 * std::log(59.0 / 60) + std::log(1.0 / 60)},
      {"one_level", {{2.5}, {10}, {4}}, ExactModel(), NoMaximumReason::one_level, 2.5,
       4 * std::log(0.4) + 6 * std::log(0.6)},
      {"repeated_value", {{2.5, 2.5}, {10, 10}, {4, 6}}, ExactModel(),
       NoMaximumReason::one_level, 2.5, 20 * std::log(0.5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int from = 0; from < 2; ++from) {
      SCOPED_TRACE(from ? "fit_exact_from" : "fit_exact");
      ExactParameters start;
      start.slope = 1.0;
      start.lapse = c.model.lapse_max / 2;
      const ExactFit f = from ? fit_from(c.data, c.model, start) : fit(c.data, c.model);
      EXPECT_EQ(f.status, FitStatus::no_maximum);
      EXPECT_EQ(f.reason, c.reason);
      if (c.reason == NoMaximumReason::separated || c.reason == NoMaximumReason::one_level) {
        EXPECT_EQ(f.reason_value, c.where);
      }
      EXPECT_NEAR(f.log_likelihood, c.supremum, 1e-12 * (1 + std::fabs(c.supremum)));
    }
  }
}

// Nearly separated data, one response out of line, have a maximum: the rule does not
// mistake a steep but finite fit for a step. And with a guess rate, data above chance at
// some level have one.
TEST(fit_exact, maximum_found_where_the_data_overlap_by_one_response) {
  struct Case {
    const char* name;
    DataSet data;
    ExactModel model;
  };
  const Case cases[] = {
      // A positive response at level 2 below the negative ones at level 3 (with one more
      // positive at level 3 instead, the data would be separated there: no maximum).
      {"one_positive_below_a_negative",
       {{1, 2, 3, 4, 5, 6}, {20, 20, 20, 20, 20, 20}, {0, 1, 0, 20, 20, 20}}, ExactModel()},
      {"two_levels_between_the_asymptotes",
       {{1, 2, 3, 4}, {50, 50, 50, 50}, {0, 1, 49, 50}}, ExactModel()},
      {"two_afc_one_level_above_chance",
       {{1, 2, 3, 4}, {10, 10, 10, 10}, {5, 4, 6, 5}}, afc(0.5)},
      {"steep_in_small_units",
       {{0.001, 0.002, 0.003, 0.004}, {30, 30, 30, 30}, {2, 9, 25, 30}}, ExactModel()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExactFit f = fit(c.data, c.model);
    EXPECT_EQ(f.status, FitStatus::converged);
    EXPECT_TRUE(std::isfinite(f.parameters.slope));
    EXPECT_GE(f.log_likelihood, grid_maximum(c.data, c.model) - 1e-9);
    EXPECT_NEAR(f.log_likelihood, log_likelihood(c.data, c.model, f.parameters),
                1e-12 * std::fabs(f.log_likelihood));
  }
}

// The global search on simulated small data sets (fixed seed 20261225): the fit's
// log-likelihood is never below the maximum of a fine grid, for yes/no data, 2AFC data
// (many below chance at low levels) and 2AFC with a free lapse rate; where there is no
// maximum, the reported supremum is not below the grid's either. fit_exact_from, started
// at the generating line as a bootstrap does, finds the same maximum in at least 97% of
// the sets with several possible maxima (its quick search misses few), and in every plain
// set.
TEST(fit_exact, global_maximum_reached_on_simulated_small_data_sets) {
  std::mt19937 random(20261225u);
  const ExactModel models[] = {ExactModel(), afc(0.5), free_lapse(0.5, 0.06),
                               fixed_lapse(0.25, 0.03)};
  for (const ExactModel& model : models) {
    SCOPED_TRACE(model.guess);
    SCOPED_TRACE(model.lapse_free);
    int agreed = 0;
    const int sets = 60;
    for (int set = 0; set < sets; ++set) {
      SCOPED_TRACE(set);
      DataSet d;
      const int levels = std::uniform_int_distribution<int>(3, 7)(random);
      const double slope = std::uniform_real_distribution<double>(0.3, 3.0)(random);
      const double threshold = std::uniform_real_distribution<double>(2.0, 5.0)(random);
      const double lapse = model.lapse_free ? 0.03 : model.lapse;
      ExactParameters truth;
      truth.slope = slope;
      truth.intercept = -slope * threshold;
      truth.lapse = lapse;
      for (int i = 0; i < levels; ++i) {
        const double t = 1.0 + i * 6.0 / (levels - 1);
        const double trials = std::uniform_int_distribution<int>(3, 12)(random);
        const double p = model.guess + (1 - model.guess - lapse) *
                                           0.5 * std::erfc(-(truth.intercept + slope * t) /
                                                           std::sqrt(2.0));
        d.t.push_back(t);
        d.n.push_back(trials);
        d.r.push_back(std::binomial_distribution<int>(static_cast<int>(trials), p)(random));
      }
      SCOPED_TRACE(describe(d));
      const ExactFit f = fit(d, model);
      EXPECT_NE(f.status, FitStatus::did_not_converge);
      EXPECT_GE(f.log_likelihood, grid_maximum(d, model) - 1e-9);
      const ExactFit g = fit_from(d, model, truth);
      const double gap = std::fabs(g.log_likelihood - f.log_likelihood);
      if (g.status == f.status && gap <= 1e-9 * (1 + std::fabs(f.log_likelihood))) {
        ++agreed;
      }
    }
    const bool plain = model.guess == 0 && model.lapse == 0 && !model.lapse_free;
    EXPECT_GE(agreed, plain ? sets : sets * 97 / 100);
  }
}

// The plain Cauchy's refit skips its variations only where its first maximum is provably
// the highest. A data set with two maxima (found by many starts of an independent Newton
// search): started at the lower one, the certificate fails and the variations are searched
// (many more steps than a refit started at a maximum it can certify, which makes at most
// 2: the next test); started at 3 times that line, whose first maximum is not the highest
// either, the variation from 9 times it reaches the global maximum.
TEST(fit_exact_from, cauchy_searches_its_variations_unless_one_maximum_is_certain) {
  ExactModel model;
  model.link = find_link("cauchy");
  ASSERT_NE(model.link, nullptr);
  const DataSet d{{1, 2, 3, 4, 5, 6, 7}, {20, 60, 20, 20, 60, 40, 40}, {0, 0, 14, 5, 60, 40, 40}};
  const ExactFit global = fit(d, model);
  ASSERT_EQ(global.status, FitStatus::converged);
  EXPECT_GE(global.log_likelihood, grid_maximum(d, model) - 1e-9);
  ExactParameters lower;  // the other local maximum, 1.5 below the global one
  lower.intercept = -8.3346;
  lower.slope = 2.7086;
  const double at_lower = log_likelihood(d, model, lower);
  EXPECT_LT(at_lower, global.log_likelihood - 1.0);
  const ExactFit from_lower = fit_from(d, model, lower);
  EXPECT_GE(from_lower.log_likelihood, at_lower - 1e-9);
  EXPECT_GE(from_lower.iterations, 10);
  ExactParameters steeper = lower;
  steeper.intercept *= 3;
  steeper.slope *= 3;
  const ExactFit from_steeper = fit_from(d, model, steeper);
  EXPECT_NEAR(from_steeper.log_likelihood, global.log_likelihood, 1e-9);
}

// Plain Cauchy refits of simulated data sets (the 8-level set's fit, 1 .. 8 with 40 trials,
// binomial draws with the fixed seed 20261225), started at the generating line as a
// bootstrap's are: none ends below fit_exact's global maximum, whether its certificate
// holds (a refit of few steps) or not; and it holds for most of them (about two in three).
TEST(fit_exact_from, cauchy_refits_reach_the_global_maximum) {
  ExactModel model;
  model.link = find_link("cauchy");
  DataSet table{{1, 2, 3, 4, 5, 6, 7, 8}, std::vector<double>(8, 40.0),
                {2, 5, 10, 17, 25, 31, 36, 39}};
  const ExactFit line = fit(table, model);
  ASSERT_EQ(line.status, FitStatus::converged);
  // The table refitted from its own maximum: certified, at most 2 steps, the same maximum.
  const ExactFit again = fit_from(table, model, line.parameters);
  EXPECT_NEAR(again.log_likelihood, line.log_likelihood, 1e-9);
  EXPECT_LE(again.iterations, 2);
  std::mt19937 random(20261225u);
  const int sets = 300;
  int quick = 0;
  for (int set = 0; set < sets; ++set) {
    SCOPED_TRACE(set);
    DataSet d = table;
    for (std::size_t i = 0; i < d.size(); ++i) {
      const double p = model.link->cdf(line.parameters.intercept + line.parameters.slope * d.t[i]);
      d.r[i] = std::binomial_distribution<int>(40, p)(random);
    }
    SCOPED_TRACE(describe(d));
    const ExactFit g = fit(d, model);
    const ExactFit f = fit_from(d, model, line.parameters);
    ASSERT_EQ(f.status, g.status);
    EXPECT_GE(f.log_likelihood, g.log_likelihood - 1e-9 * (1 + std::fabs(g.log_likelihood)));
    // A refit that searched its variations makes their steps too (at least 4 each).
    quick += f.iterations <= 8;
  }
  EXPECT_GE(quick, sets / 2);
  EXPECT_LE(quick, sets * 9 / 10);
}

// The free lapse rate is the constrained maximum: no fixed lapse rate in [0, bound] gives a
// higher maximum, and the estimate stays within the bound.
TEST(fit_exact, free_lapse_rate_beats_every_fixed_one) {
  const DataSet sets[] = {
      {{0.005, 0.01, 0.02, 0.04, 0.08, 0.16, 0.32}, {48, 48, 48, 48, 48, 48, 48},
       {24, 27, 33, 40, 45, 46, 46}},
      {{1, 2, 3, 4, 5, 6}, {10, 10, 10, 10, 10, 10}, {5, 6, 8, 9, 10, 9}},
      {{1, 2, 3, 4, 5}, {20, 20, 20, 20, 20}, {9, 12, 17, 20, 20}},
  };
  for (const DataSet& d : sets) {
    const ExactModel model = free_lapse(0.5, 0.06);
    const ExactFit f = fit(d, model);
    ASSERT_EQ(f.status, FitStatus::converged);
    EXPECT_GE(f.parameters.lapse, 0.0);
    EXPECT_LE(f.parameters.lapse, 0.06);
    for (int i = 0; i <= 60; ++i) {
      const ExactFit fixed = fit(d, fixed_lapse(0.5, 0.001 * i));
      if (fixed.status == FitStatus::converged) {
        EXPECT_GE(f.log_likelihood, fixed.log_likelihood - 1e-10);
      }
    }
  }
}

// A cancel found set stops the global search before its next local maximisation: the fit
// of a free lapse rate (no concave likelihood, so the grid's starts are searched) is then
// did_not_converge. One never set changes no bit of the fit.
TEST(fit_exact, stops_its_global_search_once_cancelled) {
  const DataSet d{{0.005, 0.01, 0.02, 0.04, 0.08, 0.16, 0.32}, {48, 48, 48, 48, 48, 48, 48},
                  {24, 27, 33, 40, 45, 46, 46}};
  for (const Link& link : link_table()) {
    SCOPED_TRACE(link.name);
    ExactModel model = free_lapse(0.5, 0.06);
    model.link = &link;
    const ExactFit plain = fit(d, model);
    ASSERT_EQ(plain.status, FitStatus::converged);
    std::atomic<bool> cancel{false};
    model.cancel = &cancel;
    const ExactFit watched = fit(d, model);
    EXPECT_EQ(watched.status, plain.status);
    EXPECT_EQ(std::memcmp(&watched.parameters, &plain.parameters, sizeof plain.parameters), 0);
    EXPECT_EQ(watched.log_likelihood, plain.log_likelihood);
    EXPECT_EQ(watched.iterations, plain.iterations);
    cancel.store(true);
    const ExactFit stopped = fit(d, model);
    EXPECT_EQ(stopped.status, FitStatus::did_not_converge);
    EXPECT_LT(stopped.iterations, plain.iterations);
  }
}

// Levels given twice at one value fit as their pooled counts; the order of the levels does
// not matter.
TEST(fit_exact, split_and_reordered_levels_fit_as_pooled_ones) {
  const DataSet pooled{{1, 2, 3, 4}, {20, 20, 20, 20}, {3, 8, 13, 18}};
  const DataSet split{{4, 2, 1, 3, 2, 4}, {10, 12, 20, 20, 8, 10}, {9, 5, 3, 13, 3, 9}};
  for (const ExactModel& model : {ExactModel(), afc(0.2)}) {
    const ExactFit a = fit(pooled, model);
    const ExactFit b = fit(split, model);
    ASSERT_EQ(a.status, FitStatus::converged);
    ASSERT_EQ(b.status, FitStatus::converged);
    EXPECT_NEAR(a.parameters.intercept, b.parameters.intercept, 1e-8);
    EXPECT_NEAR(a.parameters.slope, b.parameters.slope, 1e-8);
    EXPECT_NEAR(a.log_likelihood, b.log_likelihood, 1e-10);
  }
}

// The likelihood, deviance and Pearson chi-squared at given parameters, by hand: two
// levels where the line gives P = Phi(0) = 1/2 and P = Phi(1) = 0.841344746068542948585
// (R: pnorm(1)); with a guess rate 0.5 and lapse 0.1, P = 0.5 + 0.4 P.
TEST(exact_log_likelihood, deviance_and_pearson_agree_with_hand_values) {
  const double phi1 = 0.841344746068542948585;
  const DataSet d{{2.0, 3.0}, {10.0, 4.0}, {3.0, 4.0}};
  ExactParameters line;
  line.intercept = -2.0;
  line.slope = 1.0;
  struct Case {
    ExactModel model;
    double p1, p2;
  };
  const Case cases[] = {{ExactModel(), 0.5, phi1},
                        {fixed_lapse(0.5, 0.1), 0.5 + 0.4 * 0.5, 0.5 + 0.4 * phi1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model.guess);
    const double expected_l =
        3 * std::log(c.p1) + 7 * std::log(1 - c.p1) + 4 * std::log(c.p2);
    EXPECT_NEAR(log_likelihood(d, c.model, line), expected_l, 1e-14);
    const double saturated = 3 * std::log(0.3) + 7 * std::log(0.7);  // 4 of 4: 0 ln 0 = 0
    EXPECT_NEAR(exact_deviance(d.size(), d.t.data(), d.n.data(), d.r.data(), c.model, line),
                2 * (saturated - expected_l), 1e-13);
    const double pearson = (3 - 10 * c.p1) * (3 - 10 * c.p1) / (10 * c.p1 * (1 - c.p1)) +
                           (4 - 4 * c.p2) * (4 - 4 * c.p2) / (4 * c.p2 * (1 - c.p2));
    EXPECT_NEAR(exact_pearson_chi_squared(d.size(), d.t.data(), d.n.data(), d.r.data(),
                                          c.model, line),
                pearson, 1e-12);
  }
  // Far in the tails, where F underflows, the likelihood stays finite: 1 positive of 1 at
  // z = -50 costs ln F(-50) = -1254.8313611 (-z^2/2 - ln(-z) - ln sqrt(2 pi) + ...).
  const DataSet tail{{-50.0}, {1.0}, {1.0}};
  ExactParameters identity;
  identity.slope = 1.0;
  EXPECT_NEAR(log_likelihood(tail, ExactModel(), identity), -1254.8313611, 1e-6);
}

// The fitter's score and observed information are the derivatives of the log-likelihood:
// against central differences of exact_log_likelihood (score) and of the score
// (information), step 1e-6 relative, on yes/no, 2AFC and free-lapse models, at points in
// the body of the function and where most levels lie in its tails (to z = -38 and 39,
// where the ratios f / F and f / (1 - F) come from the log helpers).
TEST(exact_derivatives, are_those_of_the_log_likelihood) {
  const DataSet d{{1, 2, 3, 4, 5, 6}, {12, 15, 9, 20, 14, 11}, {1, 4, 3, 14, 12, 11}};
  struct Case {
    const char* name;
    ExactModel model;
    ExactParameters p;
  };
  const auto at = [](double a, double b, double l) {
    ExactParameters p;
    p.intercept = a;
    p.slope = b;
    p.lapse = l;
    return p;
  };
  const Case cases[] = {
      {"plain", ExactModel(), at(-2.9, 0.85, 0.0)},
      {"plain_tails", ExactModel(), at(-30.0, 8.1, 0.0)},
      {"two_afc_fixed_lapse", fixed_lapse(0.5, 0.03), at(-2.1, 0.7, 0.0)},
      {"two_afc_free_lapse", free_lapse(0.5, 0.06), at(-2.4, 0.93, 0.021)},
      {"yes_no_free_lapse_tails", free_lapse(0.0, 0.06), at(-24.0, 6.3, 0.013)},
      {"four_afc_free_lapse", free_lapse(0.25, 0.05), at(-3.3, 1.2, 0.04)},
      // F below 1e-280 at the lowest levels with a lapse rate, 1 - F there at the highest
      // with a guess rate: the ratios from the log helpers, with the other asymptote.
      {"yes_no_free_lapse_far_lower_tail", free_lapse(0.0, 0.06), at(-45.0, 7.0, 0.013)},
      {"two_afc_far_upper_tail", afc(0.5), at(-3.0, 7.0, 0.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double score[3], information[3][3];
    exact_derivatives(d.size(), d.t.data(), d.n.data(), d.r.data(), c.model, c.p, score,
                      information);
    const int dims = c.model.lapse_free ? 3 : 2;
    for (int i = 0; i < dims; ++i) {
      SCOPED_TRACE(i);
      ExactParameters plus = c.p, minus = c.p;
      double* plus_coordinate[3] = {&plus.intercept, &plus.slope, &plus.lapse};
      double* minus_coordinate[3] = {&minus.intercept, &minus.slope, &minus.lapse};
      const double h = 1e-6 * (1.0 + std::fabs(*plus_coordinate[i]));
      *plus_coordinate[i] += h;
      *minus_coordinate[i] -= h;
      const double numeric =
          (log_likelihood(d, c.model, plus) - log_likelihood(d, c.model, minus)) / (2 * h);
      EXPECT_NEAR(score[i], numeric, 1e-6 * (1.0 + std::fabs(numeric)));
      double score_plus[3], score_minus[3], unused[3][3];
      exact_derivatives(d.size(), d.t.data(), d.n.data(), d.r.data(), c.model, plus,
                        score_plus, unused);
      exact_derivatives(d.size(), d.t.data(), d.n.data(), d.r.data(), c.model, minus,
                        score_minus, unused);
      for (int j = 0; j < dims; ++j) {
        const double second = -(score_plus[j] - score_minus[j]) / (2 * h);
        EXPECT_NEAR(information[j][i], second, 1e-5 * (1.0 + std::fabs(second)));
      }
    }
  }
}

// The threshold at a criterion on the observed scale inverts the model's probability.
TEST(exact_threshold, model_reaches_the_criterion_there) {
  ExactParameters p;
  p.intercept = -3.7;
  p.slope = 1.385;
  p.lapse = 0.04;
  for (const ExactModel& model : {ExactModel(), afc(0.5), free_lapse(0.25, 0.06)}) {
    for (double criterion : {0.3, 0.5, 0.75, 0.9}) {
      if (criterion <= model.guess) continue;
      SCOPED_TRACE(criterion);
      const double t = exact_threshold(model, p, criterion);
      const double lapse = model.lapse_free ? p.lapse : model.lapse;
      const double z = p.intercept + p.slope * t;
      EXPECT_NEAR(model.guess + (1 - model.guess - lapse) * normal_link().cdf(z), criterion,
                  1e-14);
    }
  }
  // The plain 50% point is -a / b.
  EXPECT_DOUBLE_EQ(exact_threshold(ExactModel(), p, 0.5), 3.7 / 1.385);
}

// The console's caution: under the line its single-precision iteration stopped at on the
// child's data set (tests/e2e/not_maximum_caution_child_data_set) the log-likelihood is
// 29.6 below the maximum; at glm's maximum, rounded to float, it is not; a flat line (no
// line fitted) never draws it; separated data are measured against the step's supremum 0
// (the steep float line falls short by 0.065, twice that above 0.1, with 200 trials per
// level; with 10 trials, 0.0032, twice that below).
TEST(fit_not_maximum, flags_lines_short_of_the_supremum_by_more_than_0_05) {
  struct Case {
    const char* name;
    std::vector<float> level;
    std::vector<int> trials, positive;
    float intercept, slope;
    bool expected;
  };
  const std::vector<float> child_levels = {35, 40, 45, 50, 55};
  const std::vector<int> child_trials = {4, 3, 4, 3, 3}, child_positive = {1, 0, 2, 3, 3};
  const std::vector<float> six = {1, 2, 3, 4, 5, 6};
  const Case cases[] = {
      {"child_console_line", child_levels, child_trials, child_positive, -35.4262466f,
       0.787252903f, true},
      {"child_maximum", child_levels, child_trials, child_positive, -7.12863221f,
       0.164911051f, false},
      {"no_line", child_levels, child_trials, child_positive, 0.5f, 0.0f, false},
      {"separated_200_trials", six, {200, 200, 200, 200, 200, 200}, {0, 0, 0, 200, 200, 200},
       -25.1657715f, 7.1905694f, true},
      {"separated_10_trials", six, {10, 10, 10, 10, 10, 10}, {0, 0, 0, 10, 10, 10},
       -25.1657715f, 7.1905694f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LevelTable table;
    for (std::size_t i = 0; i < c.level.size(); ++i) {
      table.push_back(c.level[i], c.trials[i], c.positive[i]);
    }
    EXPECT_EQ(fit_not_maximum(table, c.intercept, c.slope), c.expected);
  }
}

TEST(no_maximum_message, says_why_in_one_line) {
  struct Case {
    NoMaximumReason reason;
    double value;
    const char* expected;
  };
  const Case cases[] = {
      {NoMaximumReason::none, 1.0, ""},
      {NoMaximumReason::separated, 4.5,
       "The responses are separated at stimulus level 4.5 (at one asymptote below it, at "
       "the other above it): the likelihood has no maximum, the fitted function would be a "
       "step"},
      {NoMaximumReason::separated, 0.0031622776601683794,
       "The responses are separated at stimulus level 0.00316228 (at one asymptote below "
       "it, at the other above it): the likelihood has no maximum, the fitted function "
       "would be a step"},
      {NoMaximumReason::below_guess, 0.0,
       "Every proportion is at or below the guess rate: the likelihood has no maximum"},
      {NoMaximumReason::at_upper, 0.0,
       "Every proportion is at the upper asymptote: the likelihood has no maximum"},
      {NoMaximumReason::one_level, 12.0,
       "Every level is at the one stimulus value 12: the slope cannot be estimated, the "
       "likelihood has no maximum"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(no_maximum_message(c.reason, c.value), c.expected);
  }
}

namespace {

// One row of tests/model/data/exhaustive_search.csv (see tests/support/exhaustive_search.py).
struct SearchRow {
  std::string name;
  ExactModel model;
  DataSet data;
  bool finite = false;
  double log_likelihood = 0.0, deviance = 0.0;
  ExactParameters parameters;
};

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, separator)) parts.push_back(part);
  return parts;
}

std::vector<SearchRow> search_rows() {
  std::ifstream file(QUILMERA_EXHAUSTIVE_SEARCH_CSV);
  std::vector<SearchRow> rows;
  std::string line;
  std::getline(file, line);  // the header
  while (std::getline(file, line)) {
    const std::vector<std::string> f = split(line, ',');
    if (f.size() != 13) {
      ADD_FAILURE() << "malformed row: " << line;
      continue;
    }
    SearchRow row;
    row.name = f[0];
    row.model.guess = std::stod(f[1]);
    row.model.lapse = std::stod(f[2]);
    row.model.lapse_free = f[3] == "1";
    row.model.lapse_max = std::stod(f[4]);
    for (const std::string& level : split(f[5], ';')) {
      const std::vector<std::string> v = split(level, ':');
      row.data.t.push_back(std::stod(v.at(0)));
      row.data.n.push_back(std::stod(v.at(1)));
      row.data.r.push_back(std::stod(v.at(2)));
    }
    row.finite = f[6] == "1";
    row.log_likelihood = std::stod(f[7]);
    row.deviance = std::stod(f[8]);
    row.parameters.intercept = std::stod(f[9]);
    row.parameters.slope = std::stod(f[10]);
    row.parameters.lapse = std::stod(f[11]);
    // The sigmoid; one fitted on ln x is searched and fitted on the levels' logarithms.
    row.model.link = find_link(f[12]);
    if (row.model.link == nullptr) {
      ADD_FAILURE() << "no sigmoid " << f[12] << ": " << line;
      continue;
    }
    if (row.model.link->log_axis) {
      for (double& t : row.data.t) t = std::log(t);
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

// The independent exhaustive search (a dense grid over threshold, log gradient and lapse
// rate, polished by Nelder-Mead in double, with each sigmoid's ln F and ln(1 - F) written
// from its formula; tests/support/exhaustive_search.py, run once to store its results),
// every sigmoid of the link table on data sets with guess rates and free lapse rates: where it finds a finite maximum the fit converges to a deviance
// within 1e-6 of the search's, also from the search's own point as a start; where it finds
// the likelihood only approaching its supremum at a step or a constant, the fit says
// no_maximum with that supremum within 1e-6.
TEST(fit_exact, agrees_with_an_exhaustive_search_on_hard_data_sets) {
  const std::vector<SearchRow> rows = search_rows();
  ASSERT_GE(rows.size(), 30u);
  int finite = 0;
  for (const SearchRow& row : rows) {
    SCOPED_TRACE(row.name);
    const ExactFit f = fit(row.data, row.model);
    if (row.finite) {
      ++finite;
      EXPECT_EQ(f.status, FitStatus::converged);
      EXPECT_NEAR(f.deviance, row.deviance, 1e-6);
      const ExactFit g = fit_from(row.data, row.model, row.parameters);
      EXPECT_EQ(g.status, FitStatus::converged);
      EXPECT_NEAR(g.deviance, row.deviance, 1e-6);
    } else {
      EXPECT_EQ(f.status, FitStatus::no_maximum);
      EXPECT_NE(f.reason, NoMaximumReason::none);
      EXPECT_NEAR(f.log_likelihood, row.log_likelihood, 1e-6);
    }
  }
  // Both kinds are represented, and every sigmoid, with a guess rate and a free lapse rate.
  EXPECT_GE(finite, 20);
  EXPECT_GE(static_cast<int>(rows.size()) - finite, 6);
  for (const Link& link : link_table()) {
    SCOPED_TRACE(link.name);
    int with_guess = 0, with_free_lapse = 0;
    for (const SearchRow& row : rows) {
      if (row.model.link != &link || !row.finite) continue;
      with_guess += row.model.guess > 0.0;
      with_free_lapse += row.model.lapse_free && row.model.guess > 0.0;
    }
    EXPECT_GE(with_guess, 2);
    EXPECT_GE(with_free_lapse, 1);
  }
}

namespace {

// The models the refitters are checked with: plain, 2AFC fixed and with a free lapse rate,
// fixed guess and lapse rates, a free lapse rate without a guess rate, and every sigmoid.
std::vector<ExactModel> refit_models() {
  std::vector<ExactModel> models = {ExactModel(), afc(0.5), free_lapse(0.5, 0.06),
                                    fixed_lapse(0.1, 0.02), free_lapse(0.0, 0.05)};
  for (const Link& link : link_table()) {
    ExactModel model;
    model.link = &link;
    models.push_back(model);
  }
  return models;
}

}  // namespace

// A bootstrap's refitter, prepared once for the levels and trials, fits every count vector
// to the bit as fit_exact_from does: plain and with guess and lapse rates, every sigmoid,
// levels out of order, repeated and without trials, trial counts beyond its table of
// saturated terms, separated data and a single informative level.
TEST(ExactRefitter, fits_every_count_vector_as_fit_exact_from_to_the_bit) {
  struct Case {
    const char* name;
    std::vector<double> t, n;
  };
  const Case cases[] = {
      {"eight levels", {1, 2, 3, 4, 5, 6, 7, 8}, {40, 40, 40, 40, 40, 40, 40, 40}},
      {"repeated, unordered, empty", {3, 1, 2, 3, 5, 4, 1, 2.5}, {12, 10, 0, 8, 20, 7, 5, 9}},
      {"many trials", {0.5, 1, 1.5, 2, 2.5}, {5000, 3, 100000, 17, 4096}},
      {"one informative level", {2, 2, 3}, {10, 6, 0}},
  };
  const std::vector<ExactModel> models = refit_models();
  std::mt19937 random(20261226u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const ExactModel& model : models) {
      SCOPED_TRACE(model.link->name);
      SCOPED_TRACE(model.guess);
      SCOPED_TRACE(model.lapse_free);
      ExactRefitter refitter(c.t.size(), c.t.data(), c.n.data(), model);
      ExactParameters start;
      start.intercept = -2.0;
      start.slope = 0.8;
      start.lapse = model.lapse_free ? 0.02 : model.lapse;
      int separated = 0;
      for (int set = 0; set < 40; ++set) {
        std::vector<double> r;
        for (std::size_t i = 0; i < c.t.size(); ++i) {
          // Every fourth set a step (no maximum), the others binomial around the start.
          const double eta = start.intercept + start.slope * c.t[i];
          const double p = set % 4 == 3 ? (c.t[i] > 2.2 ? 1.0 : 0.0)
                                        : model.guess + (1 - model.guess - start.lapse) *
                                                            link_table()[0].cdf(eta);
          r.push_back(c.n[i] > 0 ? std::binomial_distribution<int>(
                                       static_cast<int>(c.n[i]), p)(random)
                                 : 0);
        }
        const ExactFit a = refitter.fit_from(r.data(), start);
        const ExactFit b =
            fit_exact_from(c.t.size(), c.t.data(), c.n.data(), r.data(), model, start);
        separated += b.status == FitStatus::no_maximum;
        ASSERT_EQ(a.status, b.status) << set;
        ASSERT_EQ(a.reason, b.reason) << set;
        ASSERT_EQ(a.iterations, b.iterations) << set;
        // Bit for bit: the same doubles, NaNs and signed zeros included.
        const double got[] = {a.parameters.intercept, a.parameters.slope, a.parameters.lapse,
                              a.log_likelihood, a.deviance, a.reason_value};
        const double want[] = {b.parameters.intercept, b.parameters.slope, b.parameters.lapse,
                               b.log_likelihood, b.deviance, b.reason_value};
        ASSERT_EQ(std::memcmp(got, want, sizeof got), 0) << set;
      }
      EXPECT_GT(separated, 0);
    }
  }
}

// A jackknife's refitter fits the table with any one trial left out to the bit as
// fit_exact_from fits that table written out (the level dropped when it has no trial
// left), in any order of the left-out trials: plain and with guess and lapse rates, every
// sigmoid, levels out of order, repeated, with one trial and without trials, trial counts
// beyond the table of saturated terms, and left-out data sets without a maximum.
TEST(LeaveOneOutRefitter, fits_every_table_with_one_trial_fewer_as_fit_exact_from_to_the_bit) {
  struct Case {
    const char* name;
    std::vector<double> t, n, r;
  };
  const Case cases[] = {
      {"eight levels", {1, 2, 3, 4, 5, 6, 7, 8}, {40, 40, 40, 40, 40, 40, 40, 40},
       {2, 5, 10, 17, 25, 31, 36, 39}},
      {"repeated, unordered, one trial, empty",
       {3, 1, 2, 3, 5, 4, 1, 2.5, 6}, {12, 10, 0, 8, 20, 7, 5, 1, 1}, {7, 2, 0, 6, 19, 5, 0, 1, 0}},
      {"many trials", {0.5, 1, 1.5, 2, 2.5}, {5000, 3, 100000, 17, 4096},
       {1000, 1, 52000, 12, 4000}},
      // One trial from separation: leaving out the one positive at 2 or the one negative
      // at 3 separates the responses.
      {"one trial from separation", {1, 2, 3, 4}, {10, 10, 10, 10}, {0, 1, 9, 10}},
  };
  const std::vector<ExactModel> models = refit_models();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const ExactModel& model : models) {
      SCOPED_TRACE(model.link->name);
      SCOPED_TRACE(model.guess);
      SCOPED_TRACE(model.lapse_free);
      // Above the guess rate: the 2AFC tables keep their proportions above one half.
      std::vector<double> r = c.r;
      if (model.guess > 0.0) {
        for (std::size_t i = 0; i < r.size(); ++i) r[i] = std::ceil(0.5 * (c.n[i] + r[i]));
      }
      const ExactFit full = fit_exact(c.t.size(), c.t.data(), c.n.data(), r.data(), model);
      ExactParameters start = full.parameters;
      if (full.status != FitStatus::converged) start = ExactParameters{-2.0, 0.8, 0.02};
      LeaveOneOutRefitter refitter(c.t.size(), c.t.data(), c.n.data(), r.data(), model);
      int refits = 0, without_maximum = 0;
      // Forwards and then backwards, so each refit follows a different one.
      for (int round = 0; round < 2; ++round) {
        for (std::size_t k = 0; k < 2 * c.t.size(); ++k) {
          const std::size_t at = round == 0 ? k : 2 * c.t.size() - 1 - k;
          const std::size_t j = at / 2;
          const bool positive = at % 2 == 0;
          if (positive ? !(r[j] > 0.0) : !(r[j] < c.n[j])) continue;
          std::vector<double> t = c.t, n = c.n, left = r;
          n[j] -= 1.0;
          left[j] -= positive ? 1.0 : 0.0;
          if (n[j] == 0.0) {
            t.erase(t.begin() + static_cast<std::ptrdiff_t>(j));
            n.erase(n.begin() + static_cast<std::ptrdiff_t>(j));
            left.erase(left.begin() + static_cast<std::ptrdiff_t>(j));
          }
          SCOPED_TRACE(::testing::Message() << "level " << j << (positive ? " +" : " -"));
          const ExactFit a = refitter.fit_left_out(j, positive, start);
          const ExactFit b = fit_exact_from(t.size(), t.data(), n.data(), left.data(), model, start);
          ++refits;
          without_maximum += b.status == FitStatus::no_maximum;
          ASSERT_EQ(a.status, b.status);
          ASSERT_EQ(a.reason, b.reason);
          ASSERT_EQ(a.iterations, b.iterations);
          const double got[] = {a.parameters.intercept, a.parameters.slope, a.parameters.lapse,
                                a.log_likelihood, a.deviance, a.reason_value};
          const double want[] = {b.parameters.intercept, b.parameters.slope, b.parameters.lapse,
                                 b.log_likelihood, b.deviance, b.reason_value};
          ASSERT_EQ(std::memcmp(got, want, sizeof got), 0);
        }
      }
      EXPECT_GT(refits, 0);
      if (std::string(c.name) == "one trial from separation" && model.guess == 0.0 &&
          !model.lapse_free && model.lapse == 0.0) {
        EXPECT_GT(without_maximum, 0);
      }
    }
  }
}

// A link whose values come a block of levels at a time (Link::many_values: gumbel, weibull
// with the same functions, rgumbel and the Cauchy) fits to the bit as the same link
// evaluated level by level: fit_exact_from and fit_exact, plain and with guess and lapse
// rates, on data simulated from the link itself (steps that halve, lapse rates held at a
// bound, separated sets), and exact_derivatives at the fits.
TEST(fit_exact_from, links_evaluated_in_blocks_fit_as_level_by_level) {
  struct Case {
    const char* name;
    std::vector<double> t, n;
  };
  const Case cases[] = {
      {"eight levels", {-1.5, -1, -0.5, 0, 0.5, 1, 1.5, 2}, {40, 40, 40, 40, 40, 40, 40, 40}},
      {"five levels, few trials", {-1, -0.3, 0.2, 0.9, 1.4}, {12, 5, 20, 3, 9}},
      {"twenty levels", {-2, -1.8, -1.6, -1.4, -1.2, -1, -0.8, -0.6, -0.4, -0.2, 0, 0.2, 0.4,
                         0.6, 0.8, 1, 1.2, 1.4, 1.6, 1.8},
       std::vector<double>(20, 15)},
  };
  int links = 0;
  for (const Link& blocked : link_table()) {
    if (blocked.many_values == nullptr) continue;
    ++links;
    SCOPED_TRACE(blocked.name);
    Link by_level = blocked;
    by_level.many_values = nullptr;
    std::mt19937 random(20261227u);
    for (ExactModel model : {ExactModel(), afc(0.5), free_lapse(0.5, 0.06),
                             fixed_lapse(0.1, 0.02), free_lapse(0.0, 0.05)}) {
      SCOPED_TRACE(model.guess);
      SCOPED_TRACE(model.lapse_free);
      ExactModel other = model;
      model.link = &blocked;
      other.link = &by_level;
      for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExactParameters start;
        start.intercept = -0.3;
        start.slope = 1.7;
        start.lapse = model.lapse_free ? 0.03 : model.lapse;
        for (int set = 0; set < 30; ++set) {
          std::vector<double> r;
          for (std::size_t i = 0; i < c.t.size(); ++i) {
            const double eta = start.intercept + start.slope * c.t[i];
            const double p = model.guess + (1 - model.guess - start.lapse) * blocked.cdf(eta);
            r.push_back(std::binomial_distribution<int>(static_cast<int>(c.n[i]), p)(random));
          }
          const auto same = [&](const ExactFit& a, const ExactFit& b) {
            ASSERT_EQ(a.status, b.status) << set;
            ASSERT_EQ(a.reason, b.reason) << set;
            ASSERT_EQ(a.iterations, b.iterations) << set;
            const double got[] = {a.parameters.intercept, a.parameters.slope,
                                  a.parameters.lapse, a.log_likelihood, a.deviance,
                                  a.reason_value};
            const double want[] = {b.parameters.intercept, b.parameters.slope,
                                   b.parameters.lapse, b.log_likelihood, b.deviance,
                                   b.reason_value};
            ASSERT_EQ(std::memcmp(got, want, sizeof got), 0) << set;
          };
          const std::size_t count = c.t.size();
          const ExactFit a = fit_exact_from(count, c.t.data(), c.n.data(), r.data(), model, start);
          same(a, fit_exact_from(count, c.t.data(), c.n.data(), r.data(), other, start));
          if (set % 10 == 0) {
            same(fit_exact(count, c.t.data(), c.n.data(), r.data(), model),
                 fit_exact(count, c.t.data(), c.n.data(), r.data(), other));
          }
          double score[2][3], information[2][3][3];
          exact_derivatives(count, c.t.data(), c.n.data(), r.data(), model, a.parameters,
                            score[0], information[0]);
          exact_derivatives(count, c.t.data(), c.n.data(), r.data(), other, a.parameters,
                            score[1], information[1]);
          ASSERT_EQ(std::memcmp(score[0], score[1], sizeof score[0]), 0) << set;
          ASSERT_EQ(std::memcmp(information[0], information[1], sizeof information[0]), 0)
              << set;
        }
      }
    }
  }
  EXPECT_EQ(links, 4);
}
