// joint_fit_test.cpp -- the joint fit of several conditions: with nothing shared it is the
// separate fits, a shared parameter is one value for every condition, the fit is a
// maximum (no nearby point of the lesser model is better), identical conditions need no
// compromise, and the count of free parameters. Its log-likelihoods against R's glm are
// in joint_glm_comparison.R.
#include "model/joint_fit.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "model/link.h"

using namespace quilmera;

namespace {

struct Case {
  const char* name;
  ExactModel model;
  double criterion;
  std::vector<JointCondition> conditions;
};

ExactModel model_of(const char* link, double guess, double lapse_max) {
  ExactModel m;
  m.link = find_link(link);
  m.guess = guess;
  m.lapse_free = lapse_max > 0.0;
  m.lapse_max = lapse_max;
  return m;
}

// Yes/no, 2AFC with a free lapse rate, and a logistic sigmoid with three conditions.
std::vector<Case> cases() {
  const std::vector<double> t = {1, 2, 3, 4, 5, 6};
  return {
      {"yes/no normal", model_of("normal", 0.0, 0.0), 0.5,
       {{t, {20, 20, 20, 20, 20, 20}, {2, 4, 9, 14, 17, 19}},
        {t, {20, 20, 20, 20, 20, 20}, {0, 2, 5, 9, 15, 18}}}},
      {"2afc free lapse", model_of("normal", 0.5, 0.06), 0.75,
       {{t, {40, 40, 40, 40, 40, 40}, {21, 24, 29, 35, 37, 38}},
        {t, {40, 40, 40, 40, 40, 40}, {20, 22, 25, 30, 36, 39}}}},
      {"logistic three", model_of("logistic", 0.0, 0.0), 0.5,
       {{t, {30, 30, 30, 30, 30, 30}, {3, 6, 12, 18, 25, 28}},
        {t, {15, 15, 15, 15, 15, 15}, {1, 2, 4, 7, 11, 13}},
        {t, {30, 30, 30, 30, 30, 30}, {1, 5, 14, 24, 29, 30}}}},
  };
}

std::vector<ExactFit> separate_fits(const Case& c) {
  std::vector<ExactFit> fits;
  for (const JointCondition& d : c.conditions) {
    fits.push_back(fit_exact(d.t.size(), d.t.data(), d.n.data(), d.r.data(), c.model));
  }
  return fits;
}

std::vector<ExactParameters> parameters_of(const std::vector<ExactFit>& fits) {
  std::vector<ExactParameters> p;
  for (const ExactFit& f : fits) p.push_back(f.parameters);
  return p;
}

double joint_log_likelihood(const Case& c, const std::vector<ExactParameters>& p) {
  double sum = 0.0;
  for (std::size_t i = 0; i < c.conditions.size(); ++i) {
    const JointCondition& d = c.conditions[i];
    sum += exact_log_likelihood(d.t.size(), d.t.data(), d.n.data(), d.r.data(), c.model, p[i]);
  }
  return sum;
}

double threshold_of(const Case& c, const ExactParameters& p) {
  ExactModel at = c.model;
  if (at.lapse_free) at.lapse = p.lapse;
  return exact_threshold(at, p, c.criterion);
}

}  // namespace

TEST(joint_fit, nothing_shared_is_the_separate_fits) {
  for (const Case& c : cases()) {
    const std::vector<ExactFit> fits = separate_fits(c);
    double sum = 0.0;
    for (const ExactFit& f : fits) {
      ASSERT_EQ(f.status, FitStatus::converged) << c.name;
      sum += f.log_likelihood;
    }
    const JointFit joint = fit_joint(c.conditions, c.model, 0, c.criterion, parameters_of(fits));
    ASSERT_EQ(joint.status, FitStatus::converged) << c.name;
    EXPECT_NEAR(joint.log_likelihood, sum, 1e-9 * (1.0 + std::fabs(sum))) << c.name;
    for (std::size_t i = 0; i < fits.size(); ++i) {
      EXPECT_NEAR(joint.parameters[i].slope, fits[i].parameters.slope, 1e-5) << c.name;
      EXPECT_NEAR(joint.parameters[i].intercept, fits[i].parameters.intercept, 1e-5) << c.name;
    }
  }
}

// Each combination of shared parameters: the shared ones equal across conditions, the
// log-likelihood that of the parameters returned, below the fuller model's, and no better
// point of the lesser model nearby (each shared and each own parameter moved both ways).
TEST(joint_fit, shared_parameters_are_one_value_and_a_maximum) {
  for (const Case& c : cases()) {
    const std::vector<ExactFit> fits = separate_fits(c);
    double fuller = 0.0;
    for (const ExactFit& f : fits) fuller += f.log_likelihood;
    for (unsigned shared = 1; shared < 8; ++shared) {
      if ((shared & shared_lapse) && !c.model.lapse_free) continue;
      const JointFit joint =
          fit_joint(c.conditions, c.model, shared, c.criterion, parameters_of(fits));
      ASSERT_EQ(joint.status, FitStatus::converged) << c.name << " shared " << shared;
      EXPECT_NEAR(joint.log_likelihood, joint_log_likelihood(c, joint.parameters), 1e-9);
      EXPECT_LE(joint.log_likelihood, fuller + 1e-9);
      const ExactParameters& first = joint.parameters.front();
      for (const ExactParameters& p : joint.parameters) {
        if (shared & shared_threshold) {
          EXPECT_NEAR(threshold_of(c, p), threshold_of(c, first), 1e-9) << c.name;
        }
        if (shared & shared_gradient) {
          EXPECT_NEAR(p.slope, first.slope, 1e-12) << c.name;
        }
        if (shared & shared_lapse) {
          EXPECT_NEAR(p.lapse, first.lapse, 1e-12) << c.name;
        }
      }
      // Moves within the lesser model: a common shift of a shared parameter, or one
      // condition's own parameter.
      for (double h : {-1e-3, 1e-3}) {
        for (int kind = 0; kind < 2; ++kind) {
          for (std::size_t only = 0; only <= c.conditions.size(); ++only) {
            const bool shared_kind = (shared & (kind == 0 ? shared_threshold : shared_gradient)) != 0;
            if (shared_kind != (only == c.conditions.size())) continue;
            std::vector<ExactParameters> moved = joint.parameters;
            for (std::size_t i = 0; i < moved.size(); ++i) {
              if (only != c.conditions.size() && i != only) continue;
              ExactParameters& p = moved[i];
              // a = z - b m: the threshold moved by h at the same slope, or the slope
              // moved by h at the same threshold.
              if (kind == 0) {
                p.intercept -= p.slope * h;
              } else {
                p.intercept -= h * threshold_of(c, p);
                p.slope += h;
              }
            }
            EXPECT_LE(joint_log_likelihood(c, moved), joint.log_likelihood + 1e-9)
                << c.name << " shared " << shared << " kind " << kind;
          }
        }
      }
    }
  }
}

TEST(joint_fit, identical_conditions_share_without_loss) {
  for (const Case& c : cases()) {
    Case twice = c;
    twice.conditions = {c.conditions.front(), c.conditions.front()};
    const std::vector<ExactFit> fits = separate_fits(twice);
    const JointFit joint = fit_joint(twice.conditions, twice.model,
                                     shared_threshold | shared_gradient, c.criterion,
                                     parameters_of(fits));
    ASSERT_EQ(joint.status, FitStatus::converged);
    EXPECT_NEAR(joint.log_likelihood, 2.0 * fits.front().log_likelihood,
                1e-8 * (1.0 + std::fabs(joint.log_likelihood)))
        << c.name;
  }
}

TEST(joint_fit, free_parameters) {
  const ExactModel fixed = model_of("normal", 0.5, 0.0);
  const ExactModel free_lapse = model_of("normal", 0.5, 0.05);
  struct Row {
    std::size_t conditions;
    const ExactModel* model;
    unsigned shared;
    int expected;
  };
  const Row rows[] = {
      {2, &fixed, 0, 4},
      {2, &fixed, shared_threshold, 3},
      {3, &fixed, shared_threshold | shared_gradient, 2},
      {3, &fixed, shared_lapse, 6},  // a fixed lapse rate is shared already
      {3, &free_lapse, 0, 9},
      {3, &free_lapse, shared_lapse, 7},
      {4, &free_lapse, shared_threshold | shared_gradient | shared_lapse, 3},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(joint_free_parameters(row.conditions, *row.model, row.shared), row.expected);
  }
}
