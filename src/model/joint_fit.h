// joint_fit.h -- the maximum-likelihood fit of one psychometric model to several data sets
// (conditions) at once, with some of its parameters shared by every condition.
//
// Condition i has P_i(t) = guess + (1 - guess - l_i) F(a_i + b_i t). The fit is made in
// the parameters a comparison of conditions asks about: the threshold m_i (the axis value
// where P_i reaches the criterion), the slope b_i (the gradient) and, when the model frees
// it, the lapse rate l_i, with a_i = F^-1((criterion - guess) / (1 - guess - l_i)) - b_i m_i.
// A shared parameter is one value for every condition; the others are one per condition.
// The joint log-likelihood is the sum of the conditions' binomial log-likelihoods
// (exact_log_likelihood), so with nothing shared the fit is the conditions' separate fits.
#ifndef QUILMERA_MODEL_JOINT_FIT_H
#define QUILMERA_MODEL_JOINT_FIT_H

#include <cstddef>
#include <vector>

#include "model/exact_fit.h"

namespace quilmera {

// Which parameters the conditions share, as bits that may be combined.
enum SharedParameter : unsigned {
  shared_threshold = 1u,
  shared_gradient = 2u,
  shared_lapse = 4u,  // only with a free lapse rate
};

// One condition's levels on the fitting axis, trials and positive responses (as the exact
// fitter takes them).
struct JointCondition {
  std::vector<double> t, n, r;
};

struct JointFit {
  FitStatus status = FitStatus::did_not_converge;
  std::vector<ExactParameters> parameters;  // one per condition (lapse: its own or shared)
  double log_likelihood = 0.0;              // the sum over the conditions at the fit
  int free_parameters = 0;                  // joint_free_parameters
  int iterations = 0;                       // Newton steps, over every start
};

// The number of free parameters of the joint model: 2 or 3 (free lapse rate) per
// condition, less (conditions - 1) for each shared one. A shared lapse rate counts only
// when the model frees it.
int joint_free_parameters(std::size_t conditions, const ExactModel& model, unsigned shared);

// The joint maximum-likelihood fit, searched from starts (one per condition: the
// conditions' separate fits, say). Each shared parameter is started at the mean of the
// starts' values and, in turn, at each condition's own value, the best maximum kept (the
// first on a tie); from each start Newton's method on the exact Hessian of the joint
// log-likelihood in (m, b, l), damped towards steepest ascent where that Hessian is not
// negative definite, every step halved until the likelihood does not fall, a lapse rate
// projected onto [0, lapse_max] and held at a bound while its score points outwards;
// stopped when the increase a full step predicts is below 1e-10 (1 + |L|). converged,
// or did_not_converge when no start reached a finite stationary point. criterion lies
// within (guess, 1 - the upper lapse rate); every condition has at least one level.
JointFit fit_joint(const std::vector<JointCondition>& conditions, const ExactModel& model,
                   unsigned shared, double criterion, const std::vector<ExactParameters>& starts);

}  // namespace quilmera

#endif  // QUILMERA_MODEL_JOINT_FIT_H
