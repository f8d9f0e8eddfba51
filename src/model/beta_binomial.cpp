// beta_binomial.cpp -- the maximum-likelihood fit of P(t) = g + (1 - g - l) F(a + b t) with
// beta-binomial counts of one dispersion rho.
//
// fit_beta_binomial, fit_beta_binomial_from -- the maximum of
//             L = sum_i [ sum_{k<r} ln(P + k theta) + sum_{k<n-r} ln(Q + k theta)
//                         - sum_{k<n} ln(1 + k theta) ],   theta = rho / (1 - rho),
//             over (a, b), l in [0, L_max] when free, and rho in [0, dispersion_max]: the
//             beta-binomial probability B(r + alpha, n - r + beta) / B(alpha, beta) with
//             alpha = P / theta, beta = Q / theta written as the products of its gamma
//             ratios (N. L. Johnson, A. W. Kemp and S. Kotz (2005), Univariate Discrete
//             Distributions, 3rd ed., section 6.7.2), exact for integer counts and
//             smooth through rho = 0, where it is the binomial term r ln P + (n - r) ln Q.
//             The k = 0 terms are ln P and ln Q by the link's log helpers, as the binomial
//             fitter forms them, so the tails stay finite.
// Algorithm:  (1) The binomial fit first (fit_exact, or fit_exact_from the start): where
//             it has no maximum neither has this fit (the step that attains the binomial
//             supremum gives every count probability 1 at rho = 0 too), and its record is
//             returned. (2) Local maximisation over (alpha, beta, l, rho) on the binomial
//             fitter's standardised axis, eta = alpha + beta tau: Newton's method on the
//             Hessian of L, made negative definite where it is not by subtracting lambda I
//             (lambda from 1e-8 times the largest diagonal entry, growing tenfold, as
//             Levenberg-Marquardt), every step halved until L does not fall (at most 50
//             halvings); l and rho projected onto their bounds and held at a bound while
//             their score points outwards, so a maximum at rho = 0 (counts no more
//             variable than binomial ones) is found and reported as rho = 0. Stopped when
//             the increase the step predicts is below 1e-13 (|L| + 0.1) (that step taken)
//             or after 200 steps. (3) Starts: the binomial fit's line and lapse rate with
//             rho = 0, 0.02 and 0.2, each with the slope 1, 1/3, 2/3, 3/2 and 3 times at
//             the same threshold and, with a free lapse rate, the lapse rate as found, at
//             0 and at half its bound (fit_beta_binomial), or the given start with its
//             rho and the binomial refit with the given rho and with 0
//             (fit_beta_binomial_from); the best kept, the first on a tie.
// Accuracy:   parameters and log-likelihood within 1e-6 relative of a hand-written
//             beta-binomial log-likelihood (lbeta) maximised by R's nlminb on the same
//             data, tests/model/beta_binomial_comparison.R; no better point on a grid
//             about the fit, tests/model/beta_binomial_test.cpp.
// Precision:  double throughout; counts are exact integers in double. Levels of at most
//             2000 trials sum their logarithms directly (cost proportional to the trials);
//             larger ones use ln Gamma differences (Boost.Math's lgamma, digamma and
//             trigamma), whose cancellation at small theta costs about log10(P / theta)
//             digits of the Hessian, not of L, so the maximum is found as precisely.
// Domain:     as fit_exact. Never prints.
#include "model/beta_binomial.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include <boost/math/special_functions/digamma.hpp>
#include <boost/math/special_functions/gamma.hpp>
#include <boost/math/special_functions/trigamma.hpp>

#include "numeric/cholesky.h"

namespace quilmera {

namespace {

constexpr int iteration_cap = 200;
constexpr int halvings = 50;
constexpr double decrement_tolerance = 1e-13;
constexpr double smallest_probability = 1e-300;  // P and Q in the score's ratios
// Levels of more trials than this take the closed forms of the sums (gamma functions):
// the direct sums are exact but cost a logarithm per trial.
constexpr double direct_sum_trials = 2000.0;

// The parameters of the local search: alpha, beta, l, rho.
constexpr int dimension = 4;
using Vector = std::array<double, dimension>;
using Matrix = std::array<Vector, dimension>;

struct Problem {
  const Link* link;
  double guess;
  bool lapse_free;
  double lapse;  // fixed
  double lapse_max;
  double center = 0.0, scale = 1.0;
  std::vector<double> tau, n, r;
};

Problem make_problem(std::size_t count, const double t[], const double n[], const double r[],
                     const ExactModel& model) {
  Problem p;
  p.link = model.link != nullptr ? model.link : &normal_link();
  p.guess = model.guess;
  p.lapse_free = model.lapse_free && model.lapse_max > 0.0;
  p.lapse = model.lapse_free ? 0.0 : model.lapse;
  p.lapse_max = p.lapse_free ? model.lapse_max : 0.0;
  // The binomial fitter's standardisation: trial-weighted mean and standard deviation.
  double total = 0.0, weighted = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!(n[i] > 0.0)) continue;
    total += n[i];
    weighted += n[i] * t[i];
  }
  if (total > 0.0) p.center = weighted / total;
  double spread = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    if (n[i] > 0.0) spread += n[i] * (t[i] - p.center) * (t[i] - p.center);
  }
  if (total > 0.0 && spread > 0.0) p.scale = std::sqrt(spread / total);
  for (std::size_t i = 0; i < count; ++i) {
    if (!(n[i] > 0.0)) continue;
    p.tau.push_back((t[i] - p.center) / p.scale);
    p.n.push_back(n[i]);
    p.r.push_back(r[i]);
  }
  return p;
}

double lapse_of(const Problem& p, const Vector& x) { return p.lapse_free ? x[2] : p.lapse; }

// ln(value) for a probability formed as g + s F (or l + s (1 - F)), through the link's
// log helper where the rate is 0 and F underflows.
double log_probability(double rate, double s, double f, double other, double (*helper)(double),
                       double eta) {
  if (rate != 0.0) return std::log(rate + s * f);
  if (f > 0.5) return std::log(s) + std::log1p(-other);
  if (f > 1e-280) return std::log(s) + std::log(f);
  return std::log(s) + helper(eta);
}

// One level's term of L and its derivatives with respect to P and theta.
struct LevelTerm {
  double value = 0.0;
  double dp = 0.0, dpp = 0.0, dt = 0.0, dtt = 0.0, dpt = 0.0;
};

// Sum_{k<m} k and sum_{k<m} k^2.
double sum_k(double m) { return m * (m - 1.0) / 2.0; }
double sum_k2(double m) { return (m - 1.0) * m * (2.0 * m - 1.0) / 6.0; }

// The Pochhammer sum sum_{k<m} ln(x + k theta) = m ln theta + ln Gamma(a + m) - ln Gamma(a),
// a = x / theta, without its m ln theta (which cancels in the level's term), and its
// derivatives with respect to x and theta (theta > 0): d/dx = D / theta,
// d2/dx2 = D1 / theta^2, d/dtheta = (m - a D) / theta, d2/dtheta2 = (-m + 2 a D + a^2 D1) /
// theta^2, d2/dx dtheta = -(D + a D1) / theta^2, with D = psi(a + m) - psi(a) and
// D1 = psi'(a + m) - psi'(a). By Boost.Math's lgamma, digamma and trigamma, which keep no
// global state (the C library's lgamma writes signgam).
struct Pochhammer {
  double value, dx, dxx, dt, dtt, dxt;
};

using quiet_policy = boost::math::policies::policy<
    boost::math::policies::domain_error<boost::math::policies::ignore_error>,
    boost::math::policies::pole_error<boost::math::policies::ignore_error>,
    boost::math::policies::overflow_error<boost::math::policies::ignore_error>,
    boost::math::policies::evaluation_error<boost::math::policies::ignore_error>>;

Pochhammer pochhammer(double x, double theta, double m, bool derivatives) {
  const double a = x / theta;
  Pochhammer s{};
  s.value = boost::math::lgamma(a + m, quiet_policy()) - boost::math::lgamma(a, quiet_policy());
  if (!derivatives) return s;
  const double d = boost::math::digamma(a + m, quiet_policy()) - boost::math::digamma(a, quiet_policy());
  const double d1 =
      boost::math::trigamma(a + m, quiet_policy()) - boost::math::trigamma(a, quiet_policy());
  const double t2 = theta * theta;
  s.dx = d / theta;
  s.dxx = d1 / t2;
  s.dt = (m - a * d) / theta;
  s.dtt = (-m + 2.0 * a * d + a * a * d1) / t2;
  s.dxt = -(d + a * d1) / t2;
  return s;
}

// The level's term for large counts, in closed form: at theta = 0 the binomial term and
// the sums of k and k^2 of its derivatives; otherwise the Pochhammer sums (the k = 0 terms
// are then in the gamma functions, with P and Q kept above smallest_probability).
LevelTerm large_level_term(double log_p, double log_q, double p, double q, double theta,
                           double n, double r, bool derivatives) {
  LevelTerm term;
  const double m = n - r;
  const double ps = std::max(p, smallest_probability), qs = std::max(q, smallest_probability);
  if (theta == 0.0) {
    term.value = (r > 0.0 ? r * log_p : 0.0) + (m > 0.0 ? m * log_q : 0.0);
    if (!derivatives) return term;
    term.dp = r / ps - m / qs;
    term.dpp = -r / (ps * ps) - m / (qs * qs);
    term.dt = sum_k(r) / ps + sum_k(m) / qs - sum_k(n);
    term.dtt = -sum_k2(r) / (ps * ps) - sum_k2(m) / (qs * qs) + sum_k2(n);
    term.dpt = -sum_k(r) / (ps * ps) + sum_k(m) / (qs * qs);
    return term;
  }
  const Pochhammer positive = pochhammer(ps, theta, r, derivatives);
  const Pochhammer negative = pochhammer(qs, theta, m, derivatives);
  const Pochhammer all = pochhammer(1.0, theta, n, derivatives);
  term.value = positive.value + negative.value - all.value;
  if (!derivatives) return term;
  // Q = 1 - P: the negative sum's x derivatives change sign once (the first and mixed).
  term.dp = positive.dx - negative.dx;
  term.dpp = positive.dxx + negative.dxx;
  term.dt = positive.dt + negative.dt - all.dt;
  term.dtt = positive.dtt + negative.dtt - all.dtt;
  term.dpt = positive.dxt - negative.dxt;
  return term;
}

LevelTerm level_term(double log_p, double log_q, double p, double q, double theta, double n,
                     double r, bool derivatives) {
  if (n > direct_sum_trials) {
    return large_level_term(log_p, log_q, p, q, theta, n, r, derivatives);
  }
  LevelTerm term;
  const long positive = static_cast<long>(r), negative = static_cast<long>(n - r);
  const long trials = static_cast<long>(n);
  if (positive > 0) term.value += log_p;
  if (negative > 0) term.value += log_q;
  for (long k = 1; k < positive; ++k) term.value += std::log(p + k * theta);
  for (long k = 1; k < negative; ++k) term.value += std::log(q + k * theta);
  for (long k = 1; k < trials; ++k) term.value -= std::log1p(k * theta);
  if (!derivatives) return term;
  const double ps = std::max(p, smallest_probability), qs = std::max(q, smallest_probability);
  for (long k = 0; k < positive; ++k) {
    const double u = 1.0 / (ps + k * theta);
    term.dp += u;
    term.dpp -= u * u;
    term.dt += k * u;
    term.dtt -= k * k * u * u;
    term.dpt -= k * u * u;
  }
  for (long k = 0; k < negative; ++k) {
    const double u = 1.0 / (qs + k * theta);
    term.dp -= u;
    term.dpp -= u * u;
    term.dt += k * u;
    term.dtt -= k * k * u * u;
    term.dpt += k * u * u;
  }
  for (long k = 1; k < trials; ++k) {
    const double v = 1.0 / (1.0 + k * theta);
    term.dt -= k * v;
    term.dtt += k * k * v * v;
  }
  return term;
}

// L at x and, when asked, its gradient and Hessian with respect to x.
double evaluate(const Problem& p, const Vector& x, Vector* gradient, Matrix* hessian) {
  const double l = lapse_of(p, x);
  const double g = p.guess;
  const double s = (1.0 - g) - l;
  const double rho = x[3];
  const double theta = rho / (1.0 - rho);
  const double dtheta = 1.0 / ((1.0 - rho) * (1.0 - rho));
  const double d2theta = 2.0 / ((1.0 - rho) * (1.0 - rho) * (1.0 - rho));
  const bool derivatives = gradient != nullptr;
  if (derivatives) {
    gradient->fill(0.0);
    for (Vector& row : *hessian) row.fill(0.0);
  }
  double sum = 0.0;
  for (std::size_t i = 0; i < p.tau.size(); ++i) {
    const double tau = p.tau[i];
    const double eta = x[0] + x[1] * tau;
    // F, 1 - F (and f, f'/f for the derivatives) from one evaluation of the link, to the
    // bit its separate functions give.
    LinkValues v;
    if (derivatives) {
      p.link->values(eta, v);
    } else {
      p.link->cdf_and_complement(eta, v.cdf, v.complement);
    }
    const double f_cdf = v.cdf;
    const double f_comp = v.complement;
    const double prob = g + s * f_cdf;
    const double comp = l + s * f_comp;
    const double log_p = log_probability(g, s, f_cdf, f_comp, p.link->log_cdf, eta);
    const double log_q = log_probability(l, s, f_comp, f_cdf, p.link->log_complement, eta);
    const LevelTerm term = level_term(log_p, log_q, prob, comp, theta, p.n[i], p.r[i], derivatives);
    sum += term.value;
    if (!derivatives) continue;
    const double density = v.density;
    const double curvature = density * v.density_slope;
    // dP / dx and d2P / dx dy for x, y in (alpha, beta, l); rho enters through theta.
    Vector dp = {s * density, s * density * tau, p.lapse_free ? -f_cdf : 0.0, 0.0};
    Matrix dpp{};
    dpp[0][0] = s * curvature;
    dpp[0][1] = s * curvature * tau;
    dpp[1][1] = s * curvature * tau * tau;
    if (p.lapse_free) {
      dpp[0][2] = -density;
      dpp[1][2] = -density * tau;
    }
    for (int a = 0; a < 3; ++a) {
      (*gradient)[a] += term.dp * dp[a];
      for (int b = a; b < 3; ++b) {
        (*hessian)[a][b] += term.dpp * dp[a] * dp[b] + term.dp * dpp[a][b];
      }
      (*hessian)[a][3] += term.dpt * dp[a] * dtheta;
    }
    (*gradient)[3] += term.dt * dtheta;
    (*hessian)[3][3] += term.dtt * dtheta * dtheta + term.dt * d2theta;
  }
  if (derivatives) {
    for (int a = 0; a < dimension; ++a) {
      for (int b = 0; b < a; ++b) (*hessian)[a][b] = (*hessian)[b][a];
    }
  }
  return sum;
}

// x with l and rho moved into their bounds.
Vector project(const Problem& p, Vector x) {
  x[2] = p.lapse_free ? std::clamp(x[2], 0.0, p.lapse_max) : 0.0;
  x[3] = std::clamp(x[3], 0.0, dispersion_max);
  return x;
}

// Solves (-H + lambda I) d = g over the free indices by Cholesky's method (cholesky_solve);
// false when the matrix is not positive definite.
bool solve(const Matrix& hessian, const Vector& gradient, const std::array<bool, dimension>& free,
           double lambda, Vector& step) {
  int index[dimension];
  int m = 0;
  for (int a = 0; a < dimension; ++a) {
    if (free[a]) index[m++] = a;
  }
  double c[dimension * dimension], y[dimension];
  for (int a = 0; a < m; ++a) {
    for (int b = 0; b <= a; ++b) {
      c[a * m + b] = -hessian[index[a]][index[b]] + (a == b ? lambda : 0.0);
    }
    y[a] = gradient[index[a]];
  }
  if (!cholesky_solve(m, c, y)) return false;
  step.fill(0.0);
  for (int a = 0; a < m; ++a) step[index[a]] = y[a];
  return true;
}

struct Local {
  Vector x{};
  double value = -std::numeric_limits<double>::infinity();
  bool converged = false;
};

Local maximise_locally(const Problem& p, const Vector& start) {
  Local local;
  local.x = project(p, start);
  local.value = evaluate(p, local.x, nullptr, nullptr);
  if (!std::isfinite(local.value)) return local;
  for (int iteration = 0; iteration < iteration_cap; ++iteration) {
    Vector gradient;
    Matrix hessian;
    evaluate(p, local.x, &gradient, &hessian);
    std::array<bool, dimension> free = {true, true, p.lapse_free, true};
    // A rate held at a bound while its score points outwards.
    if (p.lapse_free && ((local.x[2] <= 0.0 && gradient[2] <= 0.0) ||
                         (local.x[2] >= p.lapse_max && gradient[2] >= 0.0))) {
      free[2] = false;
    }
    if ((local.x[3] <= 0.0 && gradient[3] <= 0.0) ||
        (local.x[3] >= dispersion_max && gradient[3] >= 0.0)) {
      free[3] = false;
    }
    bool finite = true;
    double largest = 0.0;
    for (int a = 0; a < dimension; ++a) {
      if (!free[a]) continue;
      finite = finite && std::isfinite(gradient[a]);
      largest = std::max(largest, std::fabs(hessian[a][a]));
    }
    if (!finite) return local;
    Vector step;
    double lambda = 0.0;
    bool solved = solve(hessian, gradient, free, lambda, step);
    for (lambda = 1e-8 * std::max(largest, 1.0); !solved && lambda < 1e30; lambda *= 10.0) {
      solved = solve(hessian, gradient, free, lambda, step);
    }
    if (!solved) return local;
    double predicted = 0.0;
    for (int a = 0; a < dimension; ++a) predicted += gradient[a] * step[a];
    const bool last = predicted <= decrement_tolerance * (std::fabs(local.value) + 0.1);
    double fraction = 1.0;
    bool moved = false;
    for (int h = 0; h <= halvings; ++h, fraction *= 0.5) {
      Vector trial = local.x;
      for (int a = 0; a < dimension; ++a) trial[a] += fraction * step[a];
      trial = project(p, trial);
      const double value = evaluate(p, trial, nullptr, nullptr);
      if (value >= local.value) {
        moved = value > local.value || trial == local.x;
        local.x = trial;
        local.value = value;
        break;
      }
    }
    if (last || !moved) {
      local.converged = last || !moved;
      return local;
    }
  }
  return local;
}

// The line of the problem's standardised axis from the model's parameters.
Vector start_of(const Problem& p, const ExactParameters& start, double rho) {
  return Vector{start.intercept + start.slope * p.center, start.slope * p.scale,
                p.lapse_free ? start.lapse : 0.0, rho};
}

BetaBinomialFit finish(const Problem& p, std::size_t count, const double t[], const double n[],
                       const double r[], const ExactModel& model, const ExactFit& binomial,
                       const Local& best) {
  BetaBinomialFit result;
  result.fit = binomial;
  ExactParameters& parameters = result.fit.parameters;
  parameters.slope = best.x[1] / p.scale;
  parameters.intercept = best.x[0] - parameters.slope * p.center;
  parameters.lapse = p.lapse_free ? best.x[2] : binomial.parameters.lapse;
  result.dispersion = best.x[3];
  result.fit.status = best.converged && std::isfinite(best.value) ? FitStatus::converged
                                                                  : FitStatus::did_not_converge;
  result.fit.log_likelihood = best.value;
  result.fit.deviance = beta_binomial_deviance(count, t, n, r, model, parameters, best.x[3]);
  return result;
}

void keep_best(Local& best, const Local& candidate) {
  if (candidate.value > best.value) best = candidate;
}

}  // namespace

double beta_binomial_log_likelihood(std::size_t count, const double t[], const double n[],
                                    const double r[], const ExactModel& model,
                                    const ExactParameters& p, double rho) {
  const Problem problem = make_problem(count, t, n, r, model);
  return evaluate(problem, start_of(problem, p, rho), nullptr, nullptr);
}

double beta_binomial_deviance(std::size_t count, const double t[], const double n[],
                              const double r[], const ExactModel& model,
                              const ExactParameters& p, double rho) {
  double sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!(n[i] > 0.0)) continue;
    sum += exact_deviance(1, &t[i], &n[i], &r[i], model, p) / (1.0 + (n[i] - 1.0) * rho);
  }
  return sum;
}

double beta_binomial_pearson_chi_squared(std::size_t count, const double t[], const double n[],
                                         const double r[], const ExactModel& model,
                                         const ExactParameters& p, double rho) {
  double sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!(n[i] > 0.0)) continue;
    sum += exact_pearson_chi_squared(1, &t[i], &n[i], &r[i], model, p) /
           (1.0 + (n[i] - 1.0) * rho);
  }
  return sum;
}

BetaBinomialFit fit_beta_binomial(std::size_t count, const double t[], const double n[],
                                  const double r[], const ExactModel& model) {
  const ExactFit binomial = fit_exact(count, t, n, r, model);
  if (binomial.status != FitStatus::converged) return BetaBinomialFit{binomial, 0.0};
  const Problem p = make_problem(count, t, n, r, model);
  Local best;
  // Overdispersion flattens the likelihood along the slope: its maximum may lie far from
  // the binomial one (a steep binomial fit of 2AFC data with a free lapse rate had a
  // beta-binomial maximum at 0.6 of its slope), so the slope is varied too.
  const double lapses[] = {binomial.parameters.lapse, 0.0, 0.5 * p.lapse_max};
  for (double factor : {1.0, 1.0 / 3.0, 2.0 / 3.0, 1.5, 3.0}) {
    for (double rho : {0.0, 0.02, 0.2}) {
      for (std::size_t j = 0; j < (p.lapse_free ? 3u : 1u); ++j) {
        Vector x = start_of(p, binomial.parameters, rho);
        x[0] *= factor;
        x[1] *= factor;
        x[2] = p.lapse_free ? lapses[j] : 0.0;
        keep_best(best, maximise_locally(p, x));
      }
    }
  }
  return finish(p, count, t, n, r, model, binomial, best);
}

BetaBinomialFit fit_beta_binomial_from(std::size_t count, const double t[], const double n[],
                                       const double r[], const ExactModel& model,
                                       const ExactParameters& start, double rho) {
  const ExactFit binomial = fit_exact_from(count, t, n, r, model, start);
  if (binomial.status != FitStatus::converged) return BetaBinomialFit{binomial, 0.0};
  const Problem p = make_problem(count, t, n, r, model);
  Local best = maximise_locally(p, start_of(p, start, rho));
  keep_best(best, maximise_locally(p, start_of(p, binomial.parameters, rho)));
  if (rho > 0.0) keep_best(best, maximise_locally(p, start_of(p, binomial.parameters, 0.0)));
  return finish(p, count, t, n, r, model, binomial, best);
}

}  // namespace quilmera
