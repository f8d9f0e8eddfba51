// joint_fit.cpp -- several conditions fitted at once, some parameters shared.
//
// fit_joint -- the maximum of L = sum_i L_i(a_i, b_i, l_i) over the joint parameters.
// Algorithm:  each condition's score s and observed information J in (a, b, l) come from
//             exact_derivatives (the exact fitter's own, finite far into the tails). With
//             a = Q(q(l)) - b m, Q = F^-1, q(l) = (c - g) / (1 - g - l), the chain rule
//             gives the score in (m, b, l),
//               dL/dm = -b s_a,  dL/db = s_b - m s_a,  dL/dl = s_l + a' s_a,
//             a' = q' / f(Q(q)), q' = (c - g) / (1 - g - l)^2, and the Hessian
//               H = -T' J T + s_a D,  T = d(a, b, l)/d(m, b, l),
//             D the second derivatives of a: d2a/dm db = -1 and
//             d2a/dl2 = q'' / f - q'^2 (f'/f) / f^2, q'' = 2 (c - g) / (1 - g - l)^3.
//             Each condition's block is added into the joint matrix at the places of its
//             parameters (a shared parameter has one place for every condition). The
//             Newton step solves (-H + mu I) d = score by Cholesky, mu = 0 first, then
//             growing from 1e-8 (1 + max |H_kk|) by factors of 10 until the matrix is
//             positive definite; steps are halved (at most 50 times) until L does not fall.
// Accuracy:   log-likelihoods within 1e-6 of R's glm for shared slopes and for a shared
//             threshold profiled in R (tests/model/joint_fit_test.cpp and the glm script).
#include "model/joint_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "numeric/cholesky.h"

namespace quilmera {

namespace {

constexpr int max_steps = 200;
constexpr int max_halvings = 50;
constexpr double decrement_tolerance = 1e-10;

// Where each condition's m, b and l sit in the joint vector.
struct Layout {
  std::size_t conditions = 0;
  int kinds = 2;  // m, b, and l when free
  unsigned shared = 0;
  std::vector<int> base;  // first index of each kind
  int size = 0;

  Layout(std::size_t count, const ExactModel& model, unsigned shared_bits) {
    conditions = count;
    kinds = model.lapse_free ? 3 : 2;
    shared = shared_bits;
    if (!model.lapse_free) shared &= ~static_cast<unsigned>(shared_lapse);
    base.resize(3, 0);
    static const unsigned bit[3] = {shared_threshold, shared_gradient, shared_lapse};
    for (int k = 0; k < kinds; ++k) {
      base[static_cast<std::size_t>(k)] = size;
      size += (shared & bit[k]) ? 1 : static_cast<int>(count);
    }
  }
  bool is_shared(int kind) const {
    static const unsigned bit[3] = {shared_threshold, shared_gradient, shared_lapse};
    return (shared & bit[kind]) != 0;
  }
  int index(int kind, std::size_t condition) const {
    return base[static_cast<std::size_t>(kind)] +
           (is_shared(kind) ? 0 : static_cast<int>(condition));
  }
};

struct Problem {
  const std::vector<JointCondition>* conditions;
  ExactModel model;
  double criterion;
  Layout layout;
};

// q(l), its first two derivatives, and the intercept's derivatives a', a'' in l.
struct LapseTerms {
  double z = 0.0, first = 0.0, second = 0.0;
};

LapseTerms lapse_terms(const Problem& p, double lapse) {
  const Link& link = *p.model.link;
  const double k = p.criterion - p.model.guess;
  const double span = 1.0 - p.model.guess - lapse;
  const double q = k / span;
  const double dq = k / (span * span);
  const double d2q = 2.0 * k / (span * span * span);
  LapseTerms terms;
  terms.z = link.quantile(q);
  const double f = link.density(terms.z);
  terms.first = dq / f;
  terms.second = d2q / f - dq * dq * link.density_slope(terms.z) / (f * f);
  return terms;
}

double lapse_of(const Problem& p, const std::vector<double>& theta, std::size_t i) {
  return p.model.lapse_free ? theta[static_cast<std::size_t>(p.layout.index(2, i))]
                            : p.model.lapse;
}

ExactParameters parameters_of(const Problem& p, const std::vector<double>& theta,
                              std::size_t i) {
  const double m = theta[static_cast<std::size_t>(p.layout.index(0, i))];
  const double b = theta[static_cast<std::size_t>(p.layout.index(1, i))];
  const double l = lapse_of(p, theta, i);
  return ExactParameters{lapse_terms(p, l).z - b * m, b, l};
}

double log_likelihood(const Problem& p, const std::vector<double>& theta) {
  double sum = 0.0;
  for (std::size_t i = 0; i < p.conditions->size(); ++i) {
    const JointCondition& c = (*p.conditions)[i];
    sum += exact_log_likelihood(c.t.size(), c.t.data(), c.n.data(), c.r.data(), p.model,
                                parameters_of(p, theta, i));
  }
  return sum;
}

// The joint score and Hessian at theta.
void derivatives(const Problem& p, const std::vector<double>& theta, std::vector<double>& score,
                 std::vector<double>& hessian) {
  const int n = p.layout.size;
  score.assign(static_cast<std::size_t>(n), 0.0);
  hessian.assign(static_cast<std::size_t>(n * n), 0.0);
  const int kinds = p.layout.kinds;
  for (std::size_t i = 0; i < p.conditions->size(); ++i) {
    const JointCondition& c = (*p.conditions)[i];
    const ExactParameters at = parameters_of(p, theta, i);
    double s[3];
    double info[3][3];
    exact_derivatives(c.t.size(), c.t.data(), c.n.data(), c.r.data(), p.model, at, s, info);
    const double m = theta[static_cast<std::size_t>(p.layout.index(0, i))];
    const double b = at.slope;
    const LapseTerms terms = lapse_terms(p, at.lapse);
    // T = d(a, b, l) / d(m, b, l).
    const double t[3][3] = {{-b, -m, terms.first}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
    double local_score[3] = {0.0, 0.0, 0.0};
    double local[3][3] = {};
    for (int u = 0; u < kinds; ++u) {
      for (int x = 0; x < 3; ++x) local_score[u] += s[x] * t[x][u];
      for (int v = 0; v < kinds; ++v) {
        double sum = 0.0;
        for (int x = 0; x < 3; ++x) {
          for (int y = 0; y < 3; ++y) sum += t[x][u] * info[x][y] * t[y][v];
        }
        local[u][v] = -sum;
      }
    }
    local[0][1] -= s[0];
    local[1][0] -= s[0];
    if (kinds == 3) local[2][2] += s[0] * terms.second;
    for (int u = 0; u < kinds; ++u) {
      const int iu = p.layout.index(u, i);
      score[static_cast<std::size_t>(iu)] += local_score[u];
      for (int v = 0; v < kinds; ++v) {
        hessian[static_cast<std::size_t>(iu * n + p.layout.index(v, i))] += local[u][v];
      }
    }
  }
}

// Solves m d = y over the indices in use by Cholesky's method (cholesky_solve); false when m
// is not positive definite there.
bool solve_positive(const std::vector<double>& m, const std::vector<double>& y,
                    const std::vector<int>& use, std::vector<double>& d) {
  const std::size_t k = use.size();
  const int n = static_cast<int>(std::sqrt(static_cast<double>(m.size())) + 0.5);
  std::vector<double> a(k * k), x(k);
  for (std::size_t r = 0; r < k; ++r) {
    for (std::size_t c = 0; c <= r; ++c) {
      a[r * k + c] = m[static_cast<std::size_t>(use[r] * n + use[c])];
    }
    x[r] = y[static_cast<std::size_t>(use[r])];
  }
  if (!cholesky_solve(static_cast<int>(k), a.data(), x.data())) return false;
  d.assign(m.size() == 0 ? 0 : static_cast<std::size_t>(n), 0.0);
  for (std::size_t r = 0; r < k; ++r) d[static_cast<std::size_t>(use[r])] = x[r];
  return true;
}

void clip_lapses(const Problem& p, std::vector<double>& theta) {
  if (!p.model.lapse_free) return;
  for (int j = p.layout.base[2]; j < p.layout.size; ++j) {
    theta[static_cast<std::size_t>(j)] =
        std::min(std::max(theta[static_cast<std::size_t>(j)], 0.0), p.model.lapse_max);
  }
}

struct Local {
  bool converged = false;
  std::vector<double> theta;
  double log_likelihood = -std::numeric_limits<double>::infinity();
  int steps = 0;
};

Local maximise(const Problem& p, std::vector<double> theta) {
  Local out;
  clip_lapses(p, theta);
  double value = log_likelihood(p, theta);
  const int n = p.layout.size;
  std::vector<double> score;
  std::vector<double> hessian;
  std::vector<double> step;
  for (int iteration = 0; iteration < max_steps && std::isfinite(value); ++iteration) {
    out.steps = iteration + 1;
    derivatives(p, theta, score, hessian);
    // Lapse rates at a bound whose score points outwards are held there.
    std::vector<int> use;
    for (int j = 0; j < n; ++j) {
      if (p.model.lapse_free && j >= p.layout.base[2]) {
        const double l = theta[static_cast<std::size_t>(j)];
        const double s = score[static_cast<std::size_t>(j)];
        if ((l <= 0.0 && s < 0.0) || (l >= p.model.lapse_max && s > 0.0)) continue;
      }
      use.push_back(j);
    }
    std::vector<double> negative(hessian.size());
    double largest = 0.0;
    for (std::size_t k = 0; k < hessian.size(); ++k) negative[k] = -hessian[k];
    for (int j = 0; j < n; ++j) {
      largest = std::max(largest, std::fabs(hessian[static_cast<std::size_t>(j * n + j)]));
    }
    double mu = 0.0;
    bool solved = false;
    for (int tries = 0; tries < 40 && !solved; ++tries) {
      std::vector<double> damped = negative;
      for (int j = 0; j < n; ++j) damped[static_cast<std::size_t>(j * n + j)] += mu;
      solved = solve_positive(damped, score, use, step);
      mu = mu == 0.0 ? 1e-8 * (1.0 + largest) : mu * 10.0;
    }
    if (!solved) break;
    double decrement = 0.0;
    for (int j : use) decrement += score[static_cast<std::size_t>(j)] * step[static_cast<std::size_t>(j)];
    const double tolerance = decrement_tolerance * (1.0 + std::fabs(value));
    double factor = 1.0;
    bool improved = false;
    for (int halving = 0; halving <= max_halvings; ++halving, factor *= 0.5) {
      std::vector<double> next = theta;
      for (int j : use) next[static_cast<std::size_t>(j)] += factor * step[static_cast<std::size_t>(j)];
      clip_lapses(p, next);
      const double trial = log_likelihood(p, next);
      if (std::isfinite(trial) && trial >= value) {
        theta = std::move(next);
        value = trial;
        improved = true;
        break;
      }
    }
    if (!(decrement >= 0.0) || decrement < tolerance || !improved) {
      out.converged = decrement < tolerance || (improved && decrement < 1e3 * tolerance);
      break;
    }
  }
  for (double v : theta) {
    if (!std::isfinite(v)) out.converged = false;
  }
  out.theta = theta;
  out.log_likelihood = value;
  return out;
}

}  // namespace

int joint_free_parameters(std::size_t conditions, const ExactModel& model, unsigned shared) {
  const Layout layout(conditions, model, shared);
  return layout.size;
}

JointFit fit_joint(const std::vector<JointCondition>& conditions, const ExactModel& model,
                   unsigned shared, double criterion, const std::vector<ExactParameters>& starts) {
  Problem p{&conditions, model, criterion, Layout(conditions.size(), model, shared)};
  JointFit fit;
  fit.free_parameters = p.layout.size;
  const std::size_t count = conditions.size();
  // Each condition's own (m, b, l).
  std::vector<std::array<double, 3>> own(count);
  for (std::size_t i = 0; i < count; ++i) {
    ExactModel at = model;
    if (model.lapse_free) at.lapse = std::min(std::max(starts[i].lapse, 0.0), model.lapse_max);
    own[i] = {exact_threshold(at, starts[i], criterion), starts[i].slope, at.lapse};
  }
  // Starts: the shared parameters at the mean of the conditions' values, then at each
  // condition's value in turn.
  std::vector<std::vector<double>> tries;
  bool any_shared = false;
  for (int k = 0; k < p.layout.kinds; ++k) any_shared = any_shared || p.layout.is_shared(k);
  const std::size_t variants = any_shared ? count + 1 : 1;
  for (std::size_t v = 0; v < variants; ++v) {
    std::vector<double> theta(static_cast<std::size_t>(p.layout.size), 0.0);
    for (int k = 0; k < p.layout.kinds; ++k) {
      if (!p.layout.is_shared(k)) {
        for (std::size_t i = 0; i < count; ++i) {
          theta[static_cast<std::size_t>(p.layout.index(k, i))] = own[i][static_cast<std::size_t>(k)];
        }
        continue;
      }
      double value = 0.0;
      if (v == 0) {
        for (std::size_t i = 0; i < count; ++i) value += own[i][static_cast<std::size_t>(k)];
        value /= static_cast<double>(count);
      } else {
        value = own[v - 1][static_cast<std::size_t>(k)];
      }
      theta[static_cast<std::size_t>(p.layout.base[static_cast<std::size_t>(k)])] = value;
    }
    tries.push_back(std::move(theta));
  }
  Local best;
  for (const std::vector<double>& theta : tries) {
    bool finite = true;
    for (double v : theta) finite = finite && std::isfinite(v);
    if (!finite) continue;
    const Local local = maximise(p, theta);
    fit.iterations += local.steps;
    if (local.converged && (!best.converged || local.log_likelihood > best.log_likelihood)) {
      best = local;
    }
  }
  if (!best.converged) return fit;
  fit.status = FitStatus::converged;
  fit.log_likelihood = best.log_likelihood;
  for (std::size_t i = 0; i < count; ++i) fit.parameters.push_back(parameters_of(p, best.theta, i));
  return fit;
}

}  // namespace quilmera
