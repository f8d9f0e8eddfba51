// exact_fit.cpp -- the exact maximum-likelihood fit of P(t) = g + (1 - g - l) F(a + b t).
//
// fit_exact, fit_exact_from -- the global maximum of the binomial log-likelihood
//             L = sum r ln P + (n - r) ln(1 - P) over (a, b) and, when free, l in [0, L_max].
// Algorithm:  (1) The axis is standardised, tau = (t - c) / w with c and w the trial-
//             weighted mean and standard deviation of t, and the line is eta = alpha +
//             beta tau (a = alpha - beta c / w, b = beta / w), so the Newton systems stay
//             well conditioned for levels far from zero or close together.
//             (2) Local maximisation: Newton's method on the observed information where it
//             is positive definite and gives an ascent direction, else Fisher scoring (the
//             expected information), as in R's glm.fit; every step halved until L does not
//             fall (at most 50 halvings); the free lapse rate is projected onto [0, L_max]
//             and held at a bound while its score points outwards. Stopped when the
//             increase a full step predicts (the Newton decrement) is below
//             1e-10 (|D| + 0.1), D the deviance (that last step is taken), or, as glm.fit
//             does, when a full Newton step changes D by less than that, or after 100
//             steps. Where F and 1 - F underflow the
//             score uses the ratios f / F and f / (1 - F) formed from the link's log
//             helpers, so the iteration stays finite far into the tails. Every term
//             is at most 0, so a pass over the levels that only decides whether a step is
//             taken stops once its partial sum is below the current L (the whole sum
//             would be too); a link whose functions are a chain (gumbel, the Cauchy) is
//             evaluated a block of levels at a time (Link::many_values), and a search
//             keeps those values for its start and its last line (LineValues). None of
//             this changes a digit.
//             (3) Starts. With g = 0, l = 0 fixed and a log-concave link L is concave in
//             (alpha, beta): one start, the weighted least-squares line through the
//             empirical probits F^-1(((r + 1/2) / (n + 1) - g) / (1 - g - l)) (weights
//             n f^2 / (p (1 - p))). Otherwise (a guess rate, a lapse rate, several maxima
//             possible) fit_exact evaluates L on a grid of thresholds (11 from
//             tau_min - R/2 to tau_max + R/2, R the range of tau, and every distinct level
//             with the midpoints between neighbours, or 64 points over the data's range
//             beyond 32 distinct levels), 48 slopes +-0.05 2^(k/2) (k = 0..23) and, for a
//             free lapse rate, 4 lapse rates 0, L_max/3, 2 L_max/3, L_max (beyond 64
//             distinct levels L is evaluated on 64 bins of neighbouring levels, to rank the
//             grid points only), and maximises locally from the empirical line and from
//             the 8 best grid points that are local maxima of the grid; then from
//             variations of the best point (the slope 1/3, 2/3, 3/2 and 3 times at the same
//             threshold, each with the lapse rate as found and, when free, at 0, L_max/2
//             and L_max), again around a better point found, up to 3 rounds: two maxima
//             whose slopes differ by a factor 1.5 can share a grid point's basin (found on
//             simulated 2AFC and 4AFC data sets). fit_exact_from maximises from the given
//             start, from it with the slope 3 times and 1/3 times (same threshold; unless
//             (5) proves the first maximum the only one), and,
//             for a free lapse rate, from it with l = 0 and l = L_max; on 4000 simulated
//             small 2AFC data sets with a free lapse rate it reaches fit_exact's maximum in
//             all but 8 (0.2%), with a fixed guess rate in all but 1 or 3.
//             The best result is kept (the first on a tie, so the fit is deterministic;
//             two results within 1e-13 (1 + |L|) of each other are one maximum, and a
//             converged one is kept over one that stopped at the step cap).
//             (4) No maximum. The closure of the parameter space adds only the limits
//             |b| -> inf (steps: levels on one side at the lower asymptote g, on the other
//             at the upper 1 - l, at most one level exactly at the step with any P between)
//             and a -> +-inf at finite b (a constant at an asymptote). The supremum of L
//             over these limit models is computed exactly in O(levels) with prefix sums
//             over the distinct levels in order (for a free lapse rate the upper asymptote
//             is optimised in closed form: the pooled proportion clamped to the bound). The
//             maximum exists iff the best interior fit exceeds that supremum by more than
//             1e-8 (1 + |supremum|), a margin far above the rounding of L (about 1e-16 of
//             the sum of |terms|) and far below any difference a data set of integer
//             counts makes between a fit and a step; otherwise the status is no_maximum,
//             with the limit model that attains the supremum as the reason: every level at
//             the lower asymptote (below_guess), every level at the upper (at_upper), or a
//             step (separated, at the level at the step or midway between the two levels
//             either side of it). Data whose informative levels (n > 0) share one value of
//             t have no identifiable slope: no_maximum, one_level.
//             (5) One maximum for certain (fit_exact_from, the plain model of a link that is
//             not log-concave but whose terms T_i(z) = r_i ln F(z) + (n_i - r_i) ln(1 - F(z))
//             each change the sign of T_i'' at most once on either side of their maximum:
//             the Cauchy). L = sum T_i(z_i), z_i = alpha + beta tau_i; each T_i is unimodal
//             and at most its saturated term s_i. With L1 the first local maximum and
//             D/2 = sum s_i - L1, every point with L >= L1 has T_i(z_i) >= s_i - D/2 at
//             every level (the other terms are at most their s_j): z_i lies in the interval
//             I_i where T_i is that high, and such points form the convex set C of lines
//             with every z_i in I_i. If at every level T_i lies below its tangent
//             l_i(z) = T_i(z1_i) + T_i'(z1_i) (z - z1_i) at the maximum's z1_i over all of
//             I_i, then on C, L <= sum l_i = L1 + grad L(theta1) . (theta - theta1), which
//             is L1 to the fitter's tolerance (its score is 0 to that tolerance), and off C
//             L < L1: the first maximum is the global one, and the variations are skipped.
//             The test per level, O(1): T_i''(z1_i) <= 0, so T_i is concave from z1_i to
//             its maximum (beyond which T_i falls while l_i rises); on the far side T_i is
//             concave down to its inflection and convex beyond, so it lies below l_i on
//             I_i iff it does at I_i's far end, that is iff T_i < s_i - D/2 at the point
//             e_i where l_i falls to s_i - D/2 (then e_i is beyond I_i's end, and on the
//             convex part T_i lies below the chord to e_i, which lies below l_i). Only
//             for a converged maximum where no limit model has a finite log-likelihood,
//             with an allowance of 1e-9 of |L| for rounding; when any level fails, the
//             variations are searched as before. It holds on 80% of simulated refits of
//             5 levels of 20 trials, 67% of the 8-level set of bench_exact_fit, 17% of 12
//             levels and on none of 50 or 500 (D/2 grows with the levels, and the Cauchy's
//             heavy tails make I_i wide); the fits it changes differ from the searched
//             ones by roundings (below 1e-13 in L, 7e-11 relative in a and b; measured
//             with bench/refit_bits.py).
// Accuracy:   the deviance within 1e-6 of an independent exhaustive search on a table of
//             hard data sets, thresholds and gradients within 1e-6 relative of R's glm
//             (probit link, epsilon 1e-14), and no better point on fine grids of random
//             small data sets: see tests/model/exact_fit_test.cpp and
//             tests/model/glm_comparison.R.
// Precision:  double throughout, with the link's unclamped functions; counts are exact
//             integers in double; 0 ln 0 = 0.
// Domain:     count >= 1, n >= 1, 0 <= r <= n; 0 <= g, 0 <= l (or L_max), g + l < 1 (the
//             caller checks the model). A free lapse rate with L_max = 0 is the fixed lapse
//             rate 0. Never prints.
#include "model/exact_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "numeric/cholesky.h"

namespace quilmera {

namespace {

constexpr int iteration_cap = 100;
constexpr int halvings = 50;
constexpr double deviance_tolerance = 1e-10;  // glm.fit's test, its epsilon made finer
constexpr double maximum_margin = 1e-8;       // relative margin of the no-maximum test
constexpr double rounding_allowance = 1e-13;  // relative rounding of a log-likelihood
constexpr double tie_tolerance = 1e-12;       // equal limit models, to rounding
constexpr int grid_thresholds = 11;
constexpr int grid_slope_steps = 24;          // |beta| = 0.05 2^(k/2), k = 0 .. 23
constexpr double grid_slope_smallest = 0.05;
constexpr int grid_lapses = 4;
constexpr int grid_starts = 8;
constexpr int grid_levels = 32;
constexpr int grid_bins = 64;
constexpr int variation_rounds = 3;
constexpr double slope_variation = 3.0;       // fit_exact_from's slope factors 3 and 1/3
// The certificate's allowance for the rounding of the log-likelihoods it compares,
// relative to their size (which rounds at about 1e-16 of it).
constexpr double certificate_margin = 1e-9;
constexpr double infinity = std::numeric_limits<double>::infinity();

// k ln p + m ln q with 0 ln 0 = 0 (ln p and ln q given).
double binomial_term(double k, double m, double log_p, double log_q) {
  double sum = 0.0;
  if (k > 0.0) sum += k * log_p;
  if (m > 0.0) sum += m * log_q;
  return sum;
}

// The saturated term of r of n: r ln(r / n) + (n - r) ln((n - r) / n).
double saturated_term(double n, double r) {
  return binomial_term(r, n - r, std::log(r / n), std::log((n - r) / n));
}

// The saturated log-likelihood sum r ln(r / n) + (n - r) ln((n - r) / n), 0 ln 0 = 0.
double saturated_log_likelihood(std::size_t count, const double n[], const double r[]) {
  double sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!(n[i] > 0.0)) continue;
    sum += saturated_term(n[i], r[i]);
  }
  return sum;
}

// The model at the linear predictor eta: the link's F and 1 - F, the model's P and 1 - P,
// and ln P and ln(1 - P). With g = 0 (l = 0) the logarithm is ln s + ln F (ln(1 - F)), ln F
// taken from F itself where that is accurate (log1p(-(1 - F)) above 1/2, ln F down to
// log_direct_above) and from the link's log helper only in the far tail, so F and 1 - F
// are evaluated once.
struct Point {
  double cdf = 0.0, comp = 0.0, p = 0.0, q = 0.0, log_p = 0.0, log_q = 0.0;
  double log_cdf = 0.0, log_comp = 0.0;  // ln F (when g = 0) and ln(1 - F) (when l = 0)
};

constexpr double log_direct_above = 1e-280;

double log_of_link(double value, double other, double (*log_helper)(double), double eta) {
  if (value > 0.5) return std::log1p(-other);
  if (value > log_direct_above) return std::log(value);
  return log_helper(eta);
}

// The rates as every level's evaluation takes them: g, l, s = 1 - g - l and ln s, the
// last formed once per pass over the levels rather than at each level, and only where g
// or l is 0 (ln P = ln s + ln F is taken only with g = 0, ln(1 - P) = ln s + ln(1 - F)
// only with l = 0; with both rates ln s is never read).
struct Span {
  double g, l, s, log_s;
};

Span span_of(double g, double l) {
  const double s = (1.0 - g) - l;
  return Span{g, l, s, g == 0.0 || l == 0.0 ? std::log(s) : 0.0};
}

// F, 1 - F, P and 1 - P at eta, and the logarithms a binomial term uses: ln P when want_p
// (r > 0), ln(1 - P) when want_q (r < n); ln F (ln(1 - F)) also where F (1 - F) is too
// small to divide by, for the score's ratios. What is not wanted stays 0.
// From F (cdf) and 1 - F (comp) already evaluated at eta.
inline Point point_of(const Link& link, const Span& span, double eta, double cdf, double comp,
                      bool want_p, bool want_q) {
  Point x;
  x.cdf = cdf;
  x.comp = comp;
  x.p = span.g + span.s * x.cdf;
  x.q = span.l + span.s * x.comp;
  if (span.g == 0.0 && (want_p || !(x.cdf > log_direct_above))) {
    x.log_cdf = log_of_link(x.cdf, x.comp, link.log_cdf, eta);
  }
  if (span.l == 0.0 && (want_q || !(x.comp > log_direct_above))) {
    x.log_comp = log_of_link(x.comp, x.cdf, link.log_complement, eta);
  }
  if (want_p) x.log_p = span.g == 0.0 ? span.log_s + x.log_cdf : std::log(x.p);
  if (want_q) x.log_q = span.l == 0.0 ? span.log_s + x.log_comp : std::log(x.q);
  return x;
}

inline Point point_at(const Link& link, const Span& span, double eta, bool want_p, bool want_q) {
  double cdf, comp;
  link.cdf_and_complement(eta, cdf, comp);
  return point_of(link, span, eta, cdf, comp, want_p, want_q);
}

// The log-likelihood term of r of n at a point.
double level_term(const Point& x, double n, double r) {
  return binomial_term(r, n - r, x.log_p, x.log_q);
}

// Beyond this distance from the link's median, F(eta) is on one side of 1/2 and 1 - F(eta)
// on the other for certain: F differs from 1/2 there by more than 2.5e-4 for every link
// of the table (whose densities at the median are 0.25 or more), against a relative error
// below 1e-13 (tests/model/link_test.cpp).
constexpr double median_margin = 1e-3;

// Which side of the link's median eta lies on: 1 above, -1 below, 0 within median_margin
// of it (or for a NaN).
int side_of_median(const Link& link, double eta) {
  return eta > link.median + median_margin   ? 1
         : eta < link.median - median_margin ? -1
                                              : 0;
}

// What a term at eta on that side uses of F (cdf) and 1 - F (comp), when it takes ln P
// (want_p) and ln(1 - P) (want_q). Away from the median the choice of log_of_link is known
// beforehand: above it ln F = log1p(-(1 - F)) and ln(1 - F) comes from 1 - F, below it
// ln F comes from F and ln(1 - F) = log1p(-F); so without a guess and a lapse rate one of
// the two is evaluated, not both (the value-only passes of the iteration: step halvings,
// the last step, the grid).
struct Needs {
  bool cdf = false, comp = false;
};

// The ones of F (cdf) and 1 - F (comp) at eta that needs asks for, from one call where it
// asks for both (a guess rate above the median, or a guess and a lapse rate: ln P is then
// taken from F and ln(1 - P) from 1 - F); the others are set to 0.
inline void evaluate_needs(const Link& link, const Needs& needs, double eta, double& cdf,
                           double& comp) {
  if (needs.cdf && needs.comp) {
    link.cdf_and_complement(eta, cdf, comp);
    return;
  }
  cdf = needs.cdf ? link.cdf(eta) : 0.0;
  comp = needs.comp ? link.complement(eta) : 0.0;
}

Needs needs_of(const Span& span, int side, bool want_p, bool want_q) {
  Needs needs;
  if (side == 0) {
    needs.cdf = needs.comp = want_p || want_q;
    return needs;
  }
  if (want_p) (span.g != 0.0 || side < 0 ? needs.cdf : needs.comp) = true;
  if (want_q) (span.l != 0.0 || side > 0 ? needs.comp : needs.cdf) = true;
  return needs;
}

// The term k ln P + m ln(1 - P) at eta from the F and 1 - F its needs_of asked for (the
// others are not read), to the bit the term level_term forms from point_at.
double term_of(const Link& link, const Span& span, double eta, int side, double k, double m,
               double cdf, double comp) {
  double log_p = 0.0, log_q = 0.0;
  if (k > 0.0) {
    log_p = span.g != 0.0 ? std::log(span.g + span.s * cdf)
            : side > 0    ? span.log_s + std::log1p(-comp)
            : side < 0    ? span.log_s + (cdf > log_direct_above ? std::log(cdf) : link.log_cdf(eta))
                          : span.log_s + log_of_link(cdf, comp, link.log_cdf, eta);
  }
  if (m > 0.0) {
    log_q = span.l != 0.0 ? std::log(span.l + span.s * comp)
            : side < 0    ? span.log_s + std::log1p(-cdf)
            : side > 0    ? span.log_s + (comp > log_direct_above ? std::log(comp)
                                                                  : link.log_complement(eta))
                          : span.log_s + log_of_link(comp, cdf, link.log_complement, eta);
  }
  return binomial_term(k, m, log_p, log_q);
}

// The term r ln P + (n - r) ln(1 - P) at eta, evaluating only the ones of F and 1 - F it
// uses.
double level_value(const Link& link, const Span& span, double eta, double n, double r) {
  const double k = r, m = n - r;
  const int side = side_of_median(link, eta);
  if (side == 0) return level_term(point_at(link, span, eta, k > 0.0, m > 0.0), n, r);
  double cdf, comp;
  evaluate_needs(link, needs_of(span, side, k > 0.0, m > 0.0), eta, cdf, comp);
  return term_of(link, span, eta, side, k, m, cdf, comp);
}

// The fixed rates of the model, a free lapse rate with bound 0 made the fixed rate 0.
struct Rates {
  const Link* link;
  double guess;
  bool lapse_free;
  double lapse;  // the fixed rate
  double lapse_max;
};

Rates rates_of(const ExactModel& model) {
  Rates rates{model.link != nullptr ? model.link : &normal_link(), model.guess,
              model.lapse_free, model.lapse_free ? 0.0 : model.lapse, model.lapse_max};
  if (rates.lapse_free && !(rates.lapse_max > 0.0)) {
    rates.lapse_free = false;
    rates.lapse = 0.0;
  }
  return rates;
}

// The data of one fit: the informative levels (n > 0) on the standardised axis, and the
// distinct values of t in increasing order with their pooled counts.
struct Problem {
  Rates rates;
  std::vector<double> tau, n, r;
  double center = 0.0, scale = 1.0;
  double saturated = 0.0;  // the saturated log-likelihood
  std::vector<double> distinct_t, distinct_n, distinct_r;
  // What the counts are placed by: the table indices of the informative levels in table
  // order (tau's order) and in increasing order of t, equal values in table order, and
  // whether each of the latter starts a new distinct level.
  std::vector<std::size_t> informative, sorted;
  std::vector<char> starts_distinct;
  // For a problem refitted many times (ExactRefitter): each informative level's saturated
  // term r ln(r / n) + (n - r) ln((n - r) / n) for every r of its n, at term_offset + r,
  // or term_offset -1 where its n has no table. Empty otherwise.
  std::vector<double> saturated_terms;
  std::vector<long> term_offset;
  // Each informative level's saturated term, tau's order, for a link whose terms inflect
  // once (the certificate of (5)). Empty otherwise.
  std::vector<double> level_saturated;
};

// The standardised axis of a problem's informative levels and their trials, from the
// table's t and n: c and w the trial-weighted mean and standard deviation of t (w = 1 where
// it is 0), each sum in table order; tau = (t - c) / w. tau and n are sized already.
void standardise(Problem& p, const double t[], const double n[]) {
  const std::vector<std::size_t>& order = p.informative;
  double total = 0.0, weighted = 0.0;
  for (std::size_t i : order) {
    total += n[i];
    weighted += n[i] * t[i];
  }
  p.center = weighted / total;
  double spread = 0.0;
  for (std::size_t i : order) spread += n[i] * (t[i] - p.center) * (t[i] - p.center);
  p.scale = std::sqrt(spread / total);
  if (!(p.scale > 0.0)) p.scale = 1.0;
  for (std::size_t j = 0; j < order.size(); ++j) {
    const std::size_t i = order[j];
    p.tau[j] = (t[i] - p.center) / p.scale;
    p.n[j] = n[i];
  }
}

// A table column (trials or counts) pooled over the distinct levels, in increasing order of
// t and table order within a level, into pooled (sized already).
void pool_over_distinct(const Problem& p, const double column[], std::vector<double>& pooled) {
  std::size_t distinct = 0;
  for (std::size_t s = 0; s < p.sorted.size(); ++s) {
    const double value = column[p.sorted[s]];
    if (p.starts_distinct[s] != 0) {
      if (s > 0) ++distinct;
      pooled[distinct] = value;
    } else {
      pooled[distinct] += value;
    }
  }
}

// Everything of a problem but the counts: the informative levels on the standardised axis,
// the distinct values of t in increasing order with their pooled trials.
Problem lay_out_problem(std::size_t count, const double t[], const double n[],
                        const ExactModel& model) {
  Problem p;
  p.rates = rates_of(model);
  std::vector<std::size_t>& order = p.informative;
  order.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (n[i] > 0.0) order.push_back(i);
  }
  p.r.assign(order.size(), 0.0);
  if (order.empty()) return p;
  p.tau.resize(order.size());
  p.n.resize(order.size());
  standardise(p, t, n);
  // In increasing order of t, equal values in table order: the order of a stable sort,
  // without its buffer; levels already in order (the usual table) are not sorted at all.
  p.sorted = order;
  const auto before = [t](std::size_t x, std::size_t y) {
    return t[x] < t[y] || (t[x] == t[y] && x < y);
  };
  if (!std::is_sorted(p.sorted.begin(), p.sorted.end(), before)) {
    std::sort(p.sorted.begin(), p.sorted.end(), before);
  }
  p.distinct_t.reserve(count);
  p.starts_distinct.reserve(count);
  for (std::size_t i : p.sorted) {
    const bool starts = p.distinct_t.empty() || p.distinct_t.back() != t[i];
    p.starts_distinct.push_back(starts ? 1 : 0);
    if (starts) p.distinct_t.push_back(t[i]);
  }
  p.distinct_n.resize(p.distinct_t.size());
  pool_over_distinct(p, n, p.distinct_n);
  p.distinct_r.assign(p.distinct_t.size(), 0.0);
  return p;
}

// The counts of a laid-out problem: r in table order (the whole table's, n as laid out),
// pooled over the distinct levels in the same order as their trials, and the saturated
// log-likelihood summed in table order.
void set_counts(Problem& p, const double r[]) {
  double saturated = 0.0;
  const bool keep = p.rates.link->terms_inflect_once;
  if (keep) p.level_saturated.resize(p.informative.size());
  for (std::size_t j = 0; j < p.informative.size(); ++j) {
    const double count = r[p.informative[j]];
    p.r[j] = count;
    const long offset = p.term_offset.empty() ? -1 : p.term_offset[j];
    // A table entry only for a whole count within 0 .. n (any other is formed directly).
    const double term =
        offset >= 0 && count >= 0.0 && count <= p.n[j] && count == std::floor(count)
            ? p.saturated_terms[static_cast<std::size_t>(offset) +
                                static_cast<std::size_t>(count)]
            : saturated_term(p.n[j], count);
    if (keep) p.level_saturated[j] = term;
    saturated += term;
  }
  p.saturated = saturated;
  pool_over_distinct(p, r, p.distinct_r);
}

Problem make_problem(std::size_t count, const double t[], const double n[], const double r[],
                     const ExactModel& model) {
  Problem p = lay_out_problem(count, t, n, model);
  set_counts(p, r);
  return p;
}

// The saturated terms of every whole trial count up to this one are tabulated, in at most
// this many entries per refitter.
constexpr double tabulated_trials = 4096.0;
constexpr std::size_t tabulated_entries = std::size_t{1} << 16;

void tabulate_saturated_terms(Problem& p) {
  std::vector<std::pair<double, long>> tables;  // (n, offset)
  p.term_offset.assign(p.n.size(), -1);
  for (std::size_t j = 0; j < p.n.size(); ++j) {
    const double n = p.n[j];
    if (!(n >= 1.0 && n <= tabulated_trials && n == std::floor(n))) continue;
    long offset = -1;
    for (const auto& table : tables) {
      if (table.first == n) offset = table.second;
    }
    if (offset < 0) {
      const std::size_t size = static_cast<std::size_t>(n) + 1;
      if (p.saturated_terms.size() + size > tabulated_entries) continue;
      offset = static_cast<long>(p.saturated_terms.size());
      for (std::size_t r = 0; r < size; ++r) {
        p.saturated_terms.push_back(saturated_term(n, static_cast<double>(r)));
      }
      tables.emplace_back(n, offset);
    }
    p.term_offset[j] = offset;
  }
}

// theta = (alpha, beta, l); l is the fixed rate unless the lapse rate is free.
double lapse_of(const Problem& p, const double theta[3]) {
  return p.rates.lapse_free ? theta[2] : p.rates.lapse;
}

// The link's values on a line are formed in blocks of this many levels: the etas of a
// block, then Link::many_values at all of them.
constexpr std::size_t block_levels = 16;

// The etas alpha + beta tau of levels [from, from + count) of a pass.
void etas_of(const Problem& p, const double theta[3], std::size_t from, std::size_t count,
             double eta[]) {
  for (std::size_t j = 0; j < count; ++j) eta[j] = theta[0] + theta[1] * p.tau[from + j];
}

std::uint64_t bits_of(double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

// The link's values at every level of one problem on the lines a search has evaluated,
// for a link that evaluates them a block of levels at a time (Link::many_values): the
// first line (a search's start) and the last other one. They depend on eta = alpha +
// beta tau alone, so a pass on a line already evaluated takes them from here: the
// derivatives at a step taken after halvings (its log-likelihood was formed there just
// before) and the first pass of each variation of a start that changes only its lapse
// rate. With a guess and a lapse rate a value pass also keeps ln P and ln(1 - P), for the
// derivatives at the same line and lapse rate. Lines and rates are told apart by their
// bits. One search owns one (the levels of its problem must not change meanwhile).
class LineValues {
 public:
  struct Line {
    std::uint64_t alpha = 0, beta = 0;
    bool set = false;
    std::vector<LinkValues> values;
    // ln P and ln(1 - P) at every level (0 where the term does not take it, as point_of
    // leaves them) at the lapse rate of those bits, where logs_set.
    std::uint64_t lapse = 0;
    bool logs_set = false;
    std::vector<double> log_p, log_q;
  };

  // The line of theta, its values evaluated unless it is one of the two kept.
  Line& at(const Problem& p, const double theta[3]) {
    const std::uint64_t alpha = bits_of(theta[0]), beta = bits_of(theta[1]);
    for (Line* line : {&first_, &last_}) {
      if (line->set && line->alpha == alpha && line->beta == beta) return *line;
    }
    Line& line = first_.set ? last_ : first_;
    const std::size_t size = p.tau.size();
    line.values.resize(size);
    double etas[block_levels];
    for (std::size_t from = 0; from < size; from += block_levels) {
      const std::size_t count = std::min(block_levels, size - from);
      etas_of(p, theta, from, count, etas);
      p.rates.link->many_values(count, etas, line.values.data() + from);
    }
    line.alpha = alpha;
    line.beta = beta;
    line.set = true;
    line.logs_set = false;
    return line;
  }

 private:
  Line first_, last_;
};

// Whether every term r ln P + (n - r) ln(1 - P) of a pass at these rates is at most 0 as
// evaluated, so that the running sum over the levels can only fall (a rounded sum with a
// term <= 0 added is at most what it was): then a pass that only has to tell whether L
// reaches a floor may stop as soon as its partial sum is below it. F and 1 - F lie in
// [0, 1], so P = g + s F and 1 - P = l + s (1 - F) are at most the rounded g + s and
// l + s (rounding is monotone), and ln of a value <= 1 is <= 0; with g = 0 (l = 0) ln P is
// ln s (s <= 1) plus ln F from F, from log1p(-(1 - F)) or the link's log helper, each
// <= 0 (tests/model/link_test.cpp).
bool terms_at_most_zero(const Span& span) {
  return span.g + span.s <= 1.0 && span.l + span.s <= 1.0;
}

// log_likelihood_at with a guess or a lapse rate for a link that evaluates its values a
// block of levels at a time: most terms take both F and 1 - F (with both rates every
// term), so all of the link's values for every level at once from the search's lines (the
// same values the one-point functions give, so each term is the one level_value forms).
double log_likelihood_in_blocks(const Problem& p, const double theta[3], const Span& span,
                                LineValues& lines, double floor) {
  const Link& link = *p.rates.link;
  const bool may_stop = terms_at_most_zero(span);
  LineValues::Line& line = lines.at(p, theta);
  const LinkValues* values = line.values.data();
  double sum = 0.0;
  if (span.g != 0.0 && span.l != 0.0) {
    // term_of with both rates: ln P = ln(g + s F), ln(1 - P) = ln(l + s (1 - F)), kept for
    // the derivatives once every level has them.
    line.log_p.resize(p.tau.size());
    line.log_q.resize(p.tau.size());
    line.logs_set = false;
    for (std::size_t i = 0; i < p.tau.size(); ++i) {
      const double k = p.r[i], m = p.n[i] - p.r[i];
      const double log_p = k > 0.0 ? std::log(span.g + span.s * values[i].cdf) : 0.0;
      const double log_q = m > 0.0 ? std::log(span.l + span.s * values[i].complement) : 0.0;
      line.log_p[i] = log_p;
      line.log_q[i] = log_q;
      sum += binomial_term(k, m, log_p, log_q);
      if (may_stop && sum < floor) return sum;
    }
    line.lapse = bits_of(span.l);
    line.logs_set = true;
    return sum;
  }
  for (std::size_t i = 0; i < p.tau.size(); ++i) {
    const double eta = theta[0] + theta[1] * p.tau[i];
    sum += term_of(link, span, eta, side_of_median(link, eta), p.r[i], p.n[i] - p.r[i],
                   values[i].cdf, values[i].complement);
    if (may_stop && sum < floor) break;
  }
  return sum;
}

// L at theta level by level; or, once the partial sum falls below floor where the terms
// are at most 0, that partial sum (L is below floor too: only the comparison with floor is
// meant then).
double log_likelihood_at(const Problem& p, const double theta[3], double floor = -infinity) {
  const Span span = span_of(p.rates.guess, lapse_of(p, theta));
  const Link& link = *p.rates.link;
  const bool may_stop = terms_at_most_zero(span);
  double sum = 0.0;
  for (std::size_t i = 0; i < p.tau.size(); ++i) {
    sum += level_value(link, span, theta[0] + theta[1] * p.tau[i], p.n[i], p.r[i]);
    if (may_stop && sum < floor) break;
  }
  return sum;
}

// The same, from the search's lines where the link evaluates its values a block of levels
// at a time and the terms take both F and 1 - F.
double log_likelihood_at(const Problem& p, const double theta[3], LineValues& lines,
                         double floor = -infinity) {
  if (p.rates.link->many_values != nullptr &&
      (p.rates.guess != 0.0 || lapse_of(p, theta) != 0.0)) {
    return log_likelihood_in_blocks(p, theta, span_of(p.rates.guess, lapse_of(p, theta)),
                                    lines, floor);
  }
  return log_likelihood_at(p, theta, floor);
}

struct Derivatives {
  double value = 0.0;
  double score[3] = {};
  double observed[3][3] = {};  // minus the Hessian
  double expected[3][3] = {};  // the Fisher information
};

// L, its score and both informations at theta. With f = F' and s = 1 - g - l, per level
// (k = r, m = n - r): h_P = s f / P, h_Q = s f / (1 - P), c_P = F / P, c_Q = F / (1 - P);
// dL/deta = k h_P - m h_Q; -d2L/deta2 = k h_P^2 + m h_Q^2 - (dL/deta) f'/f; dL/dl =
// m c_Q - k c_P; -d2L/dl2 = k c_P^2 + m c_Q^2; -d2L/deta dl = (dL/deta) / s - k h_P c_P -
// m h_Q c_Q; the expected informations n h_P h_Q, -n h_P c_Q, n c_P c_Q.
// One level's part of them at eta (k = r, m = n - r): the point, h_P, h_Q, k h_P, m h_Q,
// dL/deta (score) and -d2L/deta2 (observed).
struct LevelSlopes {
  Point x;
  double h_p, h_q, kh, mh, score, observed;
};

// From the link's values v at eta and the point x formed from them.
inline LevelSlopes level_slopes(const Link& link, const Span& span, double eta, double k,
                                double m, const LinkValues& v, const Point& point) {
  LevelSlopes at;
  at.x = point;
  const Point& x = at.x;
  const double f = v.density;
  // f / F and f / (1 - F) from the logarithms where F or 1 - F is too small to divide by.
  at.h_p = span.g != 0.0              ? span.s * f / x.p
           : x.cdf > log_direct_above ? f / x.cdf
                                      : std::exp(link.log_density(eta) - x.log_cdf);
  at.h_q = span.l != 0.0               ? span.s * f / x.q
           : x.comp > log_direct_above ? f / x.comp
                                       : std::exp(link.log_density(eta) - x.log_comp);
  at.kh = k > 0.0 ? k * at.h_p : 0.0;
  at.mh = m > 0.0 ? m * at.h_q : 0.0;
  at.score = at.kh - at.mh;
  at.observed = at.kh * at.h_p + at.mh * at.h_q - at.score * v.density_slope;
  return at;
}

// From the link's values v at eta.
inline LevelSlopes level_slopes(const Link& link, const Span& span, double eta, double k,
                                double m, const LinkValues& v) {
  return level_slopes(link, span, eta, k, m, v,
                      point_of(link, span, eta, v.cdf, v.complement, k > 0.0, m > 0.0));
}

inline LevelSlopes level_slopes(const Link& link, const Span& span, double eta, double k,
                                double m) {
  LinkValues v;
  link.values(eta, v);
  return level_slopes(link, span, eta, k, m, v);
}

// point_of with both rates from ln P and ln(1 - P) already formed (0 where not wanted).
Point point_of_both_rates(const Span& span, const LinkValues& v, double log_p, double log_q) {
  Point x;
  x.cdf = v.cdf;
  x.comp = v.complement;
  x.p = span.g + span.s * x.cdf;
  x.q = span.l + span.s * x.comp;
  x.log_p = log_p;
  x.log_q = log_q;
  return x;
}

// One level's part of the derivatives (see derivatives_at), from its slopes.
inline void add_level(Derivatives& d, const LevelSlopes& at, double tau, double n, double k,
                      double m, double g, double s, bool free) {
  const Point& x = at.x;
  const double h_p = at.h_p, h_q = at.h_q, kh = at.kh, mh = at.mh;
  const double score = at.score;
  const double observed = at.observed;
  const double expected = n * h_p * h_q;
  d.score[0] += score;
  d.score[1] += score * tau;
  d.observed[0][0] += observed;
  d.observed[0][1] += observed * tau;
  d.observed[1][1] += observed * tau * tau;
  d.expected[0][0] += expected;
  d.expected[0][1] += expected * tau;
  d.expected[1][1] += expected * tau * tau;
  if (free) {
    const double c_p = g == 0.0 ? 1.0 / s : x.cdf / x.p;
    const double c_q = x.cdf / std::max(x.q, std::numeric_limits<double>::min());
    const double kc = k > 0.0 ? k * c_p : 0.0;
    const double mc = m > 0.0 ? m * c_q : 0.0;
    const double cross = score / s - kh * c_p - mh * c_q;
    const double expected_cross = -n * h_p * c_q;
    d.score[2] += mc - kc;
    d.observed[2][2] += kc * c_p + mc * c_q;
    d.observed[0][2] += cross;
    d.observed[1][2] += cross * tau;
    d.expected[2][2] += n * c_p * c_q;
    d.expected[0][2] += expected_cross;
    d.expected[1][2] += expected_cross * tau;
  }
}

// derivatives_at for a link that evaluates its values a block of levels at a time: every
// level's from the search's lines, and ln P and ln(1 - P) too where a value pass formed
// them at this line and these rates.
void derivatives_in_blocks(const Problem& p, const double theta[3], const Span& span,
                           Derivatives& d, LineValues& lines, double floor) {
  const Link& link = *p.rates.link;
  const bool free = p.rates.lapse_free;
  const bool may_stop = terms_at_most_zero(span);
  const LineValues::Line& line = lines.at(p, theta);
  const LinkValues* values = line.values.data();
  const bool logs = line.logs_set && span.g != 0.0 && span.l != 0.0 &&
                    line.lapse == bits_of(span.l);
  for (std::size_t i = 0; i < p.tau.size(); ++i) {
    const double tau = p.tau[i];
    const double eta = theta[0] + theta[1] * tau;
    const double n = p.n[i], k = p.r[i], m = p.n[i] - p.r[i];
    const LevelSlopes at =
        logs ? level_slopes(link, span, eta, k, m, values[i],
                            point_of_both_rates(span, values[i], line.log_p[i], line.log_q[i]))
             : level_slopes(link, span, eta, k, m, values[i]);
    d.value += level_term(at.x, n, k);
    if (may_stop && d.value < floor) return;
    add_level(d, at, tau, n, k, m, span.g, span.s, free);
  }
}

// derivatives_at level by level; with Stop, once d.value falls below floor (where the
// terms are at most 0) the pass stops, and only d.value < floor is meant then.
template <bool Stop>
void derivatives_level_by_level(const Problem& p, const double theta[3], const Span& span,
                                Derivatives& d, double floor) {
  const Link& link = *p.rates.link;
  const bool free = p.rates.lapse_free;
  const bool may_stop = Stop && terms_at_most_zero(span);
  // A link that evaluates its values a block of levels at a time takes them so here too
  // (each level would otherwise wait on its own chain of exponentials or arctangent).
  const bool blocks = link.many_values != nullptr;
  double etas[block_levels];
  LinkValues values[block_levels];
  for (std::size_t i = 0; i < p.tau.size(); ++i) {
    const std::size_t j = i % block_levels;
    if (blocks && j == 0) {
      const std::size_t count = std::min(block_levels, p.tau.size() - i);
      etas_of(p, theta, i, count, etas);
      link.many_values(count, etas, values);
    }
    const double tau = p.tau[i];
    const double eta = theta[0] + theta[1] * tau;
    const double n = p.n[i], k = p.r[i], m = p.n[i] - p.r[i];
    const LevelSlopes at = blocks ? level_slopes(link, span, eta, k, m, values[j])
                                  : level_slopes(link, span, eta, k, m);
    d.value += level_term(at.x, n, k);
    if (Stop && may_stop && d.value < floor) return;
    add_level(d, at, tau, n, k, m, span.g, span.s, free);
  }
}

// L, its score and both informations at theta; with a floor, as log_likelihood_at: the
// pass may stop once d.value is below it, and only d.value < floor is meant then. Without a
// guess or a lapse rate (the plain model, whose steps are rarely refused) the pass takes
// every level.
void derivatives_at(const Problem& p, const double theta[3], Derivatives& d, LineValues& lines,
                    double floor = -infinity) {
  d = Derivatives();
  const Span span = span_of(p.rates.guess, lapse_of(p, theta));
  if (span.g == 0.0 && span.l == 0.0) {
    derivatives_level_by_level<false>(p, theta, span, d, floor);
  } else if (p.rates.link->many_values != nullptr) {
    derivatives_in_blocks(p, theta, span, d, lines, floor);
  } else {
    derivatives_level_by_level<true>(p, theta, span, d, floor);
  }
}

// Solves m x = y over the indices in use (2 or 3 of them) by Cholesky's method
// (cholesky_solve, on m's upper triangle with ridge m_ii added to each diagonal entry);
// false when m is not positive definite there or the solution is not finite.
bool solve_positive(const double m[3][3], const double y[3], const int use[3], int size,
                    double ridge, double x[3]) {
  double a[9], w[3];
  for (int i = 0; i < size; ++i) {
    for (int j = 0; j <= i; ++j) {
      const int u = use[std::min(i, j)], v = use[std::max(i, j)];
      a[i * size + j] = i == j ? m[u][u] + ridge * m[u][u] : m[u][v];
    }
    w[i] = y[use[i]];
  }
  if (!(size == 2 ? cholesky_solve(2, a, w) : cholesky_solve(3, a, w))) return false;
  for (int i = 0; i < 3; ++i) x[i] = 0.0;
  for (int i = 0; i < size; ++i) {
    if (!std::isfinite(w[i])) return false;
    x[use[i]] = w[i];
  }
  return true;
}

struct Local {
  double theta[3] = {};
  double value = -infinity;
  bool converged = false;
  int iterations = 0;
};

void clip_lapse(const Problem& p, double theta[3]) {
  if (p.rates.lapse_free) theta[2] = std::min(std::max(theta[2], 0.0), p.rates.lapse_max);
}

// Newton / Fisher scoring with step halving from theta (see the header comment, (2)).
Local maximise_locally(const Problem& p, const double start[3], LineValues& lines) {
  Local local;
  std::copy(start, start + 3, local.theta);
  if (!p.rates.lapse_free) local.theta[2] = p.rates.lapse;
  clip_lapse(p, local.theta);
  Derivatives d;
  derivatives_at(p, local.theta, d, lines);
  local.value = d.value;
  if (!std::isfinite(local.value)) return local;
  for (int step = 0; step < iteration_cap; ++step) {
    int use[3] = {0, 1, 2};
    int size = 2;
    if (p.rates.lapse_free) {
      const double l = local.theta[2];
      const bool held = (l <= 0.0 && d.score[2] <= 0.0) ||
                        (l >= p.rates.lapse_max && d.score[2] >= 0.0);
      if (!held) size = 3;
    }
    double delta[3] = {};
    const auto ascent = [&]() {
      double slope = 0.0;
      for (int i = 0; i < 3; ++i) slope += delta[i] * d.score[i];
      return slope > 0.0;
    };
    const bool newton = solve_positive(d.observed, d.score, use, size, 0.0, delta) && ascent();
    bool found = newton;
    if (!found) found = solve_positive(d.expected, d.score, use, size, 0.0, delta) && ascent();
    if (!found) found = solve_positive(d.expected, d.score, use, size, 1e-8, delta) && ascent();
    if (!found) {
      // No ascent direction: the score vanishes to rounding (or the information is 0).
      local.converged = true;
      break;
    }
    // The increase a full step predicts, twice (for a Newton step the Newton decrement):
    // below the tolerance the fit has converged; the step is then taken unless it loses
    // more than the rounding of L, since there the comparison of L is mere noise and the
    // full Newton step gains most of the remaining precision of the parameters.
    double decrement = 0.0;
    for (int i = 0; i < 3; ++i) decrement += delta[i] * d.score[i];
    const double scale = std::fabs(2.0 * (p.saturated - local.value)) + 0.1;
    double candidate[3];
    if (decrement <= deviance_tolerance * scale) {
      for (int i = 0; i < 3; ++i) candidate[i] = local.theta[i] + delta[i];
      clip_lapse(p, candidate);
      const double floor = local.value - rounding_allowance * (1.0 + std::fabs(local.value));
      const double value = log_likelihood_at(p, candidate, lines, floor);
      if (value >= floor) {
        std::copy(candidate, candidate + 3, local.theta);
        local.value = value;
        ++local.iterations;
      }
      local.converged = true;
      break;
    }
    // The full step with its derivatives (usually accepted, and then not evaluated twice);
    // halved steps by their log-likelihood alone. A step is accepted where L does not fall,
    // so each pass may stop once its partial sum is below the current L.
    for (int i = 0; i < 3; ++i) candidate[i] = local.theta[i] + delta[i];
    clip_lapse(p, candidate);
    Derivatives next;
    derivatives_at(p, candidate, next, lines, local.value);
    double value = next.value;
    int halved = 0;
    while (!(value >= local.value) && halved < halvings) {
      ++halved;
      for (double& v : delta) v *= 0.5;
      for (int i = 0; i < 3; ++i) candidate[i] = local.theta[i] + delta[i];
      clip_lapse(p, candidate);
      value = log_likelihood_at(p, candidate, lines, local.value);
    }
    if (!(value >= local.value)) {
      // No step along the direction raises L: at the maximum to rounding.
      local.converged = true;
      break;
    }
    const double change = value - local.value;
    std::copy(candidate, candidate + 3, local.theta);
    ++local.iterations;
    if (halved == 0) {
      d = next;
    } else {
      derivatives_at(p, local.theta, d, lines);
    }
    local.value = d.value;
    // glm.fit's test, for a full Newton step (after which the error is of the order of the
    // step squared); Fisher steps, which converge only linearly, go on to the test above.
    const double deviance = 2.0 * (p.saturated - local.value);
    if (newton && halved == 0 &&
        2.0 * change <= deviance_tolerance * (std::fabs(deviance) + 0.1)) {
      local.converged = true;
      break;
    }
  }
  return local;
}

// The weighted least-squares line through the empirical probits (the start of (3)), at
// the lapse rate l.
void empirical_start(const Problem& p, double l, double theta[3]) {
  const Link& link = *p.rates.link;
  const double g = p.rates.guess;
  const double s = (1.0 - g) - l;
  double sw = 0.0, sx = 0.0, sy = 0.0;
  std::vector<double> z(p.tau.size()), w(p.tau.size());
  for (std::size_t i = 0; i < p.tau.size(); ++i) {
    const double edge = 0.5 / (p.n[i] + 1.0);
    const double empirical = (p.r[i] + 0.5) / (p.n[i] + 1.0);
    const double corrected = std::min(std::max((empirical - g) / s, edge), 1.0 - edge);
    z[i] = link.quantile(corrected);
    const double f = link.density(z[i]);
    w[i] = p.n[i] * f * f / (corrected * (1.0 - corrected));
    sw += w[i];
    sx += w[i] * p.tau[i];
    sy += w[i] * z[i];
  }
  const double mx = sx / sw, my = sy / sw;
  double sxx = 0.0, sxy = 0.0;
  for (std::size_t i = 0; i < p.tau.size(); ++i) {
    sxx += w[i] * (p.tau[i] - mx) * (p.tau[i] - mx);
    sxy += w[i] * (p.tau[i] - mx) * (z[i] - my);
  }
  double beta = sxx > 0.0 ? sxy / sxx : 0.0;
  if (!std::isfinite(beta)) beta = 0.0;
  double alpha = my - beta * mx;
  if (!std::isfinite(alpha)) alpha = 0.0;
  theta[0] = alpha;
  theta[1] = beta;
  theta[2] = l;
}

// The supremum of L over the limit models ((4) of the header comment) and the reason
// that goes with it.
struct Limit {
  double value = -infinity;
  NoMaximumReason reason = NoMaximumReason::none;
  double where = 0.0;
};

class LimitModels {
 public:
  explicit LimitModels(const Problem& p) : p_(p) {
    const std::size_t m = p.distinct_t.size();
    const double g = p.rates.guess;
    lower_.assign(m + 1, Sum());
    upper_.assign(m + 1, Sum());
    k_.assign(m + 1, 0.0);
    fail_.assign(m + 1, 0.0);
    const double upper_p = std::log1p(-p.rates.lapse), upper_q = std::log(p.rates.lapse);
    for (std::size_t j = 0; j < m; ++j) {
      const double k = p.distinct_r[j], f = p.distinct_n[j] - p.distinct_r[j];
      lower_[j + 1] = lower_[j].plus(binomial_term(k, f, std::log(g), std::log1p(-g)));
      upper_[j + 1] = upper_[j].plus(binomial_term(k, f, upper_p, upper_q));
      k_[j + 1] = k_[j] + k;
      fail_[j + 1] = fail_[j] + f;
    }
  }

  Limit supremum() const {
    Limit best;
    const std::size_t m = p_.distinct_t.size();
    // A later candidate replaces the best only when clearly higher, not by the rounding of
    // another order of summation: so among equal limit models the constants come first,
    // then steps between levels, then steps at a level.
    const auto consider = [&best](double value, NoMaximumReason reason, double where) {
      if (value > best.value + tie_tolerance * (1.0 + std::fabs(best.value)) ||
          (best.value == -infinity && value > best.value)) {
        best = Limit{value, reason, where};
      }
    };
    // Constants: every level at the lower asymptote, or at the upper.
    consider(lower(0, m), NoMaximumReason::below_guess, 0.0);
    consider(upper(0, m, -1), NoMaximumReason::at_upper, 0.0);
    // Steps between two neighbouring levels, rising and falling.
    for (std::size_t k = 1; k < m; ++k) {
      const double where = 0.5 * (p_.distinct_t[k - 1] + p_.distinct_t[k]);
      consider(lower(0, k) + upper(k, m, -1), NoMaximumReason::separated, where);
      consider(upper(0, k, -1) + lower(k, m), NoMaximumReason::separated, where);
    }
    // Steps at a level, which takes any probability between the asymptotes.
    for (std::size_t j = 0; j < m; ++j) {
      const double where = p_.distinct_t[j];
      const long jj = static_cast<long>(j);
      consider(lower(0, j) + upper(j + 1, m, jj), NoMaximumReason::separated, where);
      consider(upper(0, j, jj) + lower(j + 1, m), NoMaximumReason::separated, where);
    }
    return best;
  }

 private:
  // Levels [from, to) at the lower asymptote.
  double lower(std::size_t from, std::size_t to) const { return lower_[to].minus(lower_[from]); }

  // Levels [from, to) at the upper asymptote, and level `middle` (unless -1) at any
  // probability in [g, 1 - l]; a free lapse rate at its best value.
  double upper(std::size_t from, std::size_t to, long middle) const {
    const double g = p_.rates.guess;
    const double k = k_[to] - k_[from], f = fail_[to] - fail_[from];
    if (!p_.rates.lapse_free) {
      double sum = upper_[to].minus(upper_[from]);
      if (middle >= 0) sum += middle_term(static_cast<std::size_t>(middle), g, p_.rates.lapse);
      return sum;
    }
    const double bound = p_.rates.lapse_max;
    const auto clamp = [](double v, double lo, double hi) { return std::min(std::max(v, lo), hi); };
    const auto pooled = [&](double l) {
      double sum = binomial_term(k, f, std::log1p(-l), std::log(l));
      if (middle >= 0) sum += middle_term(static_cast<std::size_t>(middle), g, l);
      return sum;
    };
    if (middle < 0) return pooled(k + f > 0.0 ? clamp(f / (k + f), 0.0, bound) : 0.0);
    // The middle level is free below 1 - l = its proportion and joins the upper pool above:
    // the maximum lies in one of the two pieces, at the pooled proportion of that piece.
    const std::size_t j = static_cast<std::size_t>(middle);
    const double kj = p_.distinct_r[j], fj = p_.distinct_n[j] - p_.distinct_r[j];
    const double kink = clamp(fj / (kj + fj), 0.0, bound);  // l where 1 - l = r / n
    const double below = k + f > 0.0 ? clamp(f / (k + f), 0.0, kink) : 0.0;
    const double above = clamp((f + fj) / (k + f + kj + fj), kink, bound);
    return std::max(pooled(below), pooled(above));
  }

  // The best term of level j at a probability in [g, 1 - l].
  double middle_term(std::size_t j, double g, double l) const {
    const double n = p_.distinct_n[j], k = p_.distinct_r[j], f = n - k;
    const double proportion = k / n;
    if (proportion <= g) return binomial_term(k, f, std::log(g), std::log1p(-g));
    if (proportion >= 1.0 - l) return binomial_term(k, f, std::log1p(-l), std::log(l));
    return binomial_term(k, f, std::log(proportion), std::log(f / n));
  }

  // A prefix sum of terms some of which may be -inf (a count the asymptote makes
  // impossible): the finite part and the number of impossible terms, so that differences
  // of prefix sums never form inf - inf.
  struct Sum {
    double finite = 0.0;
    double impossible = 0.0;
    Sum plus(double term) const {
      return term == -infinity ? Sum{finite, impossible + 1.0} : Sum{finite + term, impossible};
    }
    double minus(const Sum& from) const {
      return impossible > from.impossible ? -infinity : finite - from.finite;
    }
  };

  const Problem& p_;
  std::vector<Sum> lower_, upper_;      // prefix sums over the distinct levels
  std::vector<double> k_, fail_;
};

// The supremum for data whose levels share one value: the pooled proportion clamped to the
// attainable probabilities.
double one_level_supremum(const Problem& p) {
  double k = 0.0, f = 0.0;
  for (std::size_t i = 0; i < p.n.size(); ++i) {
    k += p.r[i];
    f += p.n[i] - p.r[i];
  }
  const double g = p.rates.guess;
  const double top = 1.0 - (p.rates.lapse_free ? 0.0 : p.rates.lapse);
  const double proportion = k + f > 0.0 ? k / (k + f) : 0.0;
  if (proportion <= g) return binomial_term(k, f, std::log(g), std::log1p(-g));
  if (proportion >= top) return binomial_term(k, f, std::log(top), std::log1p(-top));
  return binomial_term(k, f, std::log(proportion), std::log(f / (k + f)));
}

ExactParameters parameters_of(const Problem& p, const double theta[3]) {
  ExactParameters out;
  out.slope = theta[1] / p.scale;
  out.intercept = theta[0] - out.slope * p.center;
  out.lapse = lapse_of(p, theta);
  return out;
}

void theta_of(const Problem& p, const ExactParameters& start, double theta[3]) {
  theta[0] = start.intercept + start.slope * p.center;
  theta[1] = start.slope * p.scale;
  theta[2] = p.rates.lapse_free ? start.lapse : p.rates.lapse;
}

bool concave(const Problem& p) {
  return p.rates.guess == 0.0 && p.rates.lapse == 0.0 && !p.rates.lapse_free &&
         p.rates.link->log_concave;
}

// Keeps the better of two local fits (the first on a tie; of two within the rounding of L,
// the converged one) and adds up the steps.
void keep_best(Local& best, const Local& candidate) {
  const int steps = best.iterations + candidate.iterations;
  // Two values within the rounding of a log-likelihood are the same maximum: a search that
  // stopped at the step cap one rounding above a converged one must not make the fit "not
  // converged", nor a converged one that ends a rounding below such a search be passed over.
  const bool same = std::fabs(candidate.value - best.value) <=
                    rounding_allowance * (1.0 + std::fabs(best.value));
  if (same && best.converged != candidate.converged) {
    if (candidate.converged) best = candidate;
  } else if (candidate.value > best.value) {
    best = candidate;
  }
  best.iterations = steps;
}

// The thresholds of the grid of (3), in increasing order: grid_thresholds from
// tau_min - R/2 to tau_max + R/2, and the distinct levels with the midpoints between
// neighbours (where a steep local maximum has its threshold), or, with more than
// grid_levels distinct levels, 2 grid_levels points evenly over the data's range.
std::vector<double> grid_thresholds_of(const Problem& p) {
  std::vector<double> levels;
  for (double t : p.distinct_t) levels.push_back((t - p.center) / p.scale);
  const double lo = levels.front(), hi = levels.back(), range = hi - lo;
  std::vector<double> thresholds;
  for (int a = 0; a < grid_thresholds; ++a) {
    thresholds.push_back(lo - 0.5 * range + 2.0 * range * a / (grid_thresholds - 1));
  }
  if (levels.size() <= static_cast<std::size_t>(grid_levels)) {
    for (std::size_t j = 0; j < levels.size(); ++j) {
      thresholds.push_back(levels[j]);
      if (j + 1 < levels.size()) thresholds.push_back(0.5 * (levels[j] + levels[j + 1]));
    }
  } else {
    for (int a = 0; a < 2 * grid_levels; ++a) {
      thresholds.push_back(lo + range * (a + 0.5) / (2 * grid_levels));
    }
  }
  std::sort(thresholds.begin(), thresholds.end());
  return thresholds;
}

// The grid of (3): local maxima of L over the grid, the best grid_starts of them.
// The data the grid is evaluated on: the distinct levels with their pooled counts (the
// same likelihood), or, with more than grid_bins of them, consecutive distinct levels
// pooled into grid_bins bins at their trial-weighted mean (an approximation good enough to
// rank starting points, which keeps the grid's cost independent of the number of levels).
Problem grid_problem(const Problem& p) {
  Problem coarse = p;
  coarse.tau.clear();
  coarse.n.clear();
  coarse.r.clear();
  const std::size_t m = p.distinct_t.size();
  const std::size_t bins = std::min(m, static_cast<std::size_t>(grid_bins));
  for (std::size_t bin = 0; bin < bins; ++bin) {
    double n = 0.0, r = 0.0, weighted = 0.0;
    for (std::size_t j = bin * m / bins; j < (bin + 1) * m / bins; ++j) {
      n += p.distinct_n[j];
      r += p.distinct_r[j];
      weighted += p.distinct_n[j] * (p.distinct_t[j] - p.center) / p.scale;
    }
    coarse.tau.push_back(weighted / n);
    coarse.n.push_back(n);
    coarse.r.push_back(r);
  }
  return coarse;
}

// log_likelihood_at (alpha, beta, rates[c]) for each of the lapse rates, into values[c]:
// the same sums in the same order, with F and 1 - F evaluated once per level for all of
// them (the grid's lapse rates share every line).
void log_likelihoods_at(const Problem& p, double alpha, double beta, const double rates[],
                        int lapses, double values[], LineValues& lines) {
  if (lapses == 1) {
    const double theta[3] = {alpha, beta, rates[0]};
    values[0] = log_likelihood_at(p, theta, lines);
    return;
  }
  const Link& link = *p.rates.link;
  Span spans[grid_lapses];
  for (int c = 0; c < lapses; ++c) {
    spans[c] = span_of(p.rates.guess, rates[c]);
    values[c] = 0.0;
  }
  for (std::size_t i = 0; i < p.tau.size(); ++i) {
    const double eta = alpha + beta * p.tau[i];
    const double k = p.r[i], m = p.n[i] - p.r[i];
    const int side = side_of_median(link, eta);
    Needs needs;
    for (int c = 0; c < lapses; ++c) {
      const Needs more = needs_of(spans[c], side, k > 0.0, m > 0.0);
      needs.cdf = needs.cdf || more.cdf;
      needs.comp = needs.comp || more.comp;
    }
    double cdf, comp;
    evaluate_needs(link, needs, eta, cdf, comp);
    for (int c = 0; c < lapses; ++c) values[c] += term_of(link, spans[c], eta, side, k, m, cdf, comp);
  }
}

std::vector<std::array<double, 3>> grid_starts_of(const Problem& p) {
  const std::vector<double> thresholds = grid_thresholds_of(p);
  const Problem coarse = grid_problem(p);
  const int count = static_cast<int>(thresholds.size());
  const int slopes = 2 * grid_slope_steps;
  const int lapses = p.rates.lapse_free ? grid_lapses : 1;
  const auto index = [&](int a, int b, int c) { return (a * slopes + b) * lapses + c; };
  std::vector<std::array<double, 3>> points(static_cast<std::size_t>(count * slopes * lapses));
  std::vector<double> values(points.size());
  LineValues lines;  // the coarse problem's own
  for (int a = 0; a < count; ++a) {
    const double threshold = thresholds[static_cast<std::size_t>(a)];
    for (int b = 0; b < slopes; ++b) {
      // Signed slopes in increasing order: -0.05 2^11.5 .. -0.05, 0.05 .. 0.05 2^11.5.
      const int k = b < grid_slope_steps ? grid_slope_steps - 1 - b : b - grid_slope_steps;
      const double beta =
          (b < grid_slope_steps ? -1.0 : 1.0) * grid_slope_smallest * std::exp2(0.5 * k);
      double rates[grid_lapses];
      for (int c = 0; c < lapses; ++c) {
        rates[c] = p.rates.lapse_free ? p.rates.lapse_max * c / (grid_lapses - 1)
                                      : p.rates.lapse;
        points[static_cast<std::size_t>(index(a, b, c))] = {-beta * threshold, beta, rates[c]};
      }
      log_likelihoods_at(coarse, -beta * threshold, beta, rates, lapses,
                         &values[static_cast<std::size_t>(index(a, b, 0))], lines);
    }
  }
  std::vector<std::size_t> maxima;
  for (int a = 0; a < count; ++a) {
    for (int b = 0; b < slopes; ++b) {
      for (int c = 0; c < lapses; ++c) {
        const double v = values[static_cast<std::size_t>(index(a, b, c))];
        if (!std::isfinite(v)) continue;
        bool peak = true;
        for (int da = -1; da <= 1 && peak; ++da) {
          for (int db = -1; db <= 1 && peak; ++db) {
            for (int dc = -1; dc <= 1 && peak; ++dc) {
              const int x = a + da, y = b + db, z = c + dc;
              if (x < 0 || y < 0 || z < 0 || x >= count || y >= slopes ||
                  z >= lapses) {
                continue;
              }
              if (values[static_cast<std::size_t>(index(x, y, z))] > v) peak = false;
            }
          }
        }
        if (peak) maxima.push_back(static_cast<std::size_t>(index(a, b, c)));
      }
    }
  }
  std::stable_sort(maxima.begin(), maxima.end(),
                   [&values](std::size_t x, std::size_t y) { return values[x] > values[y]; });
  if (maxima.size() > static_cast<std::size_t>(grid_starts)) maxima.resize(grid_starts);
  std::vector<std::array<double, 3>> starts;
  for (std::size_t at : maxima) starts.push_back(points[at]);
  return starts;
}

// Local maximisations from variations of theta, the best kept. Quick (fit_exact_from): the
// slope 3 and 1/3 times with the same threshold, and for a free lapse rate the lapse rate
// at either bound. Thorough (fit_exact): the slope 1/3, 2/3, 1, 3/2 and 3 times, each with
// the lapse rate as it is and, when free, at 0, at half its bound and at its bound.
void search_variations(const Problem& p, const double theta[3], bool thorough, Local& best,
                       LineValues& lines) {
  const double quick_factors[] = {slope_variation, 1.0 / slope_variation};
  const double thorough_factors[] = {1.0, slope_variation, 1.0 / slope_variation, 1.5,
                                     1.0 / 1.5};
  const double bound = p.rates.lapse_max;
  const double quick_lapses[] = {theta[2]};
  const double thorough_lapses[] = {theta[2], 0.0, 0.5 * bound, bound};
  const bool free = p.rates.lapse_free;
  for (double factor : thorough ? std::vector<double>(std::begin(thorough_factors),
                                                      std::end(thorough_factors))
                                : std::vector<double>(std::begin(quick_factors),
                                                      std::end(quick_factors))) {
    const std::size_t lapses = thorough && free ? 4 : 1;
    for (std::size_t j = 0; j < lapses; ++j) {
      const double l = thorough ? thorough_lapses[j] : quick_lapses[j];
      if (factor == 1.0 && j == 0) continue;  // theta itself
      if (j > 0 && l == theta[2]) continue;
      const double varied[3] = {theta[0] * factor, theta[1] * factor, l};
      keep_best(best, maximise_locally(p, varied, lines));
    }
  }
  if (free && !thorough) {
    for (double l : {0.0, bound}) {
      if (l == theta[2]) continue;
      const double varied[3] = {theta[0], theta[1], l};
      keep_best(best, maximise_locally(p, varied, lines));
    }
  }
}

// The record of a fit from the best local result, by the no-maximum rule of (4).
// Without a guess or a lapse rate every limit model has P = 0 or P = 1 at every level but
// the one at its step, so its log-likelihood is -inf unless the counts are 0 on one side of
// that level and n on the other. In one pass over the distinct levels, without a
// logarithm: whether some limit model can have a finite log-likelihood. A rising step at
// distinct level k (or outside the levels, for the constants) needs r = 0 before k and
// r = n after it: the last level with r < n at or before the first with r > 0. A falling
// step the same with the roles exchanged.
bool plain_limit_possible(const Problem& p) {
  const std::vector<double>& r = p.distinct_r;
  const std::vector<double>& n = p.distinct_n;
  const long m = static_cast<long>(r.size());
  long first_positive = m, last_positive = -1, first_short = m, last_short = -1;
  for (long i = 0; i < m; ++i) {
    const std::size_t at = static_cast<std::size_t>(i);
    if (r[at] > 0.0) {
      if (first_positive == m) first_positive = i;
      last_positive = i;
    }
    if (r[at] < n[at]) {
      if (first_short == m) first_short = i;
      last_short = i;
    }
  }
  return last_short <= first_positive || last_positive <= first_short;
}

// (5) of the header comment: whether the local maximum found is the only one, for certain,
// to the fitter's tolerance (see there for the proof). For the plain model (no guess or
// lapse rate) of a link whose terms inflect once, at a converged maximum with no limit
// model of finite log-likelihood: every level's term is concave at the maximum's eta and
// below its tangent there wherever that level's term can be at a point as good.
bool only_maximum(const Problem& p, const Local& found) {
  const Link& link = *p.rates.link;
  if (!link.terms_inflect_once || p.rates.guess != 0.0 || p.rates.lapse != 0.0 ||
      p.rates.lapse_free) {
    return false;
  }
  if (!found.converged || !std::isfinite(found.value) ||
      p.level_saturated.size() != p.tau.size() || plain_limit_possible(p)) {
    return false;
  }
  const double half = p.saturated - found.value;  // D/2, the deficit of the maximum
  if (!(half >= 0.0)) return false;
  const Span span = span_of(0.0, 0.0);
  const double margin = certificate_margin * (1.0 + std::fabs(p.saturated) + half);
  // A block of levels at a time: the link's values at their etas (all at once where the
  // link evaluates them so), then each level's tangent and where it reaches the floor, then
  // the terms there, each stage independent across the levels.
  double etas[block_levels], edges[block_levels];
  LinkValues values[block_levels];
  bool tested[block_levels];
  for (std::size_t from = 0; from < p.tau.size(); from += block_levels) {
    const std::size_t count = std::min(block_levels, p.tau.size() - from);
    etas_of(p, found.theta, from, count, etas);
    if (link.many_values != nullptr) {
      link.many_values(count, etas, values);
    } else {
      for (std::size_t j = 0; j < count; ++j) link.values(etas[j], values[j]);
    }
    for (std::size_t j = 0; j < count; ++j) {
      const std::size_t i = from + j;
      const double n = p.n[i], k = p.r[i], m = p.n[i] - p.r[i];
      const LevelSlopes at = level_slopes(link, span, etas[j], k, m, values[j]);
      if (!(at.observed >= 0.0)) return false;  // convex at the maximum (or not finite)
      // At its own maximum (score 0) a level lies below its level tangent. Else the
      // tangent T(eta) + T'(eta) (z - eta) reaches the level's floor s - D/2 at edge, on
      // the side away from the term's maximum; the term must lie below the floor there.
      tested[j] = at.score != 0.0;
      if (!tested[j]) continue;
      const double deficit = p.level_saturated[i] - level_term(at.x, n, k);
      edges[j] = etas[j] - (half - deficit) / at.score;
    }
    for (std::size_t j = 0; j < count; ++j) {
      if (!tested[j]) continue;
      const std::size_t i = from + j;
      const double floor = p.level_saturated[i] - half;
      if (!(level_value(link, span, edges[j], p.n[i], p.r[i]) < floor - margin)) return false;
    }
  }
  return true;
}

ExactFit finish(const Problem& p, const Local& best) {
  ExactFit fit;
  fit.iterations = best.iterations;
  fit.parameters = parameters_of(p, best.theta);
  // The limit models' supremum, skipped where it is -inf for certain (the usual bootstrap
  // refit of data that are not separated).
  const bool plain = p.rates.guess == 0.0 && !p.rates.lapse_free && p.rates.lapse == 0.0;
  const Limit limit = plain && !plain_limit_possible(p) ? Limit{} : LimitModels(p).supremum();
  const double margin = maximum_margin * (1.0 + std::fabs(limit.value));
  if (std::isfinite(best.value) &&
      (limit.value == -infinity || best.value > limit.value + margin)) {
    fit.status = best.converged ? FitStatus::converged : FitStatus::did_not_converge;
    fit.log_likelihood = best.value;
  } else {
    fit.status = FitStatus::no_maximum;
    fit.reason = limit.reason;
    fit.reason_value = limit.where;
    fit.log_likelihood = std::max(limit.value, best.value);
  }
  fit.deviance = 2.0 * (p.saturated - fit.log_likelihood);
  return fit;
}

// No two distinct informative levels: no slope to estimate.
bool one_level(const Problem& p, ExactFit& fit) {
  if (p.distinct_t.size() >= 2) return false;
  fit.status = FitStatus::no_maximum;
  fit.reason = NoMaximumReason::one_level;
  fit.reason_value = p.distinct_t.empty() ? 0.0 : p.distinct_t.front();
  fit.log_likelihood = one_level_supremum(p);
  fit.deviance = 2.0 * (p.saturated - fit.log_likelihood);
  fit.parameters.lapse = p.rates.lapse_free ? 0.0 : p.rates.lapse;
  return true;
}

double rate_of(const ExactModel& model, const ExactParameters& p) {
  return model.lapse_free ? p.lapse : model.lapse;
}

// fit_exact_from on a problem: from the start, and from its variations where the
// log-likelihood may have several maxima.
ExactFit fit_problem_from(const Problem& p, const ExactParameters& start) {
  ExactFit fit;
  if (one_level(p, fit)) return fit;
  double theta[3];
  theta_of(p, start, theta);
  LineValues lines;
  Local best = maximise_locally(p, theta, lines);
  if (!concave(p) && !only_maximum(p, best)) search_variations(p, theta, false, best, lines);
  return finish(p, best);
}

}  // namespace

ExactFit fit_exact(std::size_t count, const double t[], const double n[], const double r[],
                   const ExactModel& model) {
  const Problem p = make_problem(count, t, n, r, model);
  ExactFit fit;
  if (one_level(p, fit)) return fit;
  double theta[3];
  empirical_start(p, p.rates.lapse_free ? 0.5 * p.rates.lapse_max : p.rates.lapse, theta);
  LineValues lines;
  Local best = maximise_locally(p, theta, lines);
  const auto cancelled = [&model] {
    return model.cancel != nullptr && model.cancel->load(std::memory_order_relaxed);
  };
  if (!concave(p)) {
    for (const auto& start : grid_starts_of(p)) {
      if (cancelled()) return ExactFit();
      keep_best(best, maximise_locally(p, start.data(), lines));
    }
    // Neighbouring maxima a grid point's basin may hide: variations of the best, again
    // around any better one found (at most variation_rounds times).
    for (int round = 0; round < variation_rounds; ++round) {
      if (cancelled()) return ExactFit();
      const double value = best.value;
      const double around[3] = {best.theta[0], best.theta[1], best.theta[2]};
      search_variations(p, around, true, best, lines);
      if (!(best.value > value)) break;
    }
  }
  return finish(p, best);
}

ExactFit fit_exact_from(std::size_t count, const double t[], const double n[],
                        const double r[], const ExactModel& model,
                        const ExactParameters& start) {
  return fit_problem_from(make_problem(count, t, n, r, model), start);
}

struct ExactRefitter::State {
  Problem problem;
};

ExactRefitter::ExactRefitter(std::size_t count, const double t[], const double n[],
                             const ExactModel& model)
    : state_(new State{lay_out_problem(count, t, n, model)}) {
  tabulate_saturated_terms(state_->problem);
}

ExactRefitter::~ExactRefitter() = default;
ExactRefitter::ExactRefitter(ExactRefitter&&) noexcept = default;
ExactRefitter& ExactRefitter::operator=(ExactRefitter&&) noexcept = default;

ExactFit ExactRefitter::fit_from(const double r[], const ExactParameters& start) {
  set_counts(state_->problem, r);
  return fit_problem_from(state_->problem, start);
}

struct LeaveOneOutRefitter::State {
  std::vector<double> t, n, r;  // the table
  ExactModel model;
  // The table laid out, its counts set and saturated terms tabulated; each refit changes
  // what its left-out trial changes and puts back its one level's trials and counts.
  Problem problem;
  std::vector<std::size_t> position;  // a table level's place among the informative ones
};

LeaveOneOutRefitter::LeaveOneOutRefitter(std::size_t count, const double t[], const double n[],
                                         const double r[], const ExactModel& model)
    : state_(new State{std::vector<double>(t, t + count), std::vector<double>(n, n + count),
                       std::vector<double>(r, r + count), model,
                       lay_out_problem(count, t, n, model), {}}) {
  Problem& p = state_->problem;
  tabulate_saturated_terms(p);
  state_->position.assign(count, 0);
  for (std::size_t j = 0; j < p.informative.size(); ++j) state_->position[p.informative[j]] = j;
}

LeaveOneOutRefitter::~LeaveOneOutRefitter() = default;
LeaveOneOutRefitter::LeaveOneOutRefitter(LeaveOneOutRefitter&&) noexcept = default;
LeaveOneOutRefitter& LeaveOneOutRefitter::operator=(LeaveOneOutRefitter&&) noexcept = default;

ExactFit LeaveOneOutRefitter::fit_left_out(std::size_t level, bool positive,
                                           const ExactParameters& start) {
  State& s = *state_;
  const double trials = s.n[level], count = s.r[level];
  s.n[level] = trials - 1.0;
  s.r[level] = count - (positive ? 1.0 : 0.0);
  ExactFit fit;
  if (!(s.n[level] > 0.0)) {
    // The level leaves the informative ones: a problem of its own.
    fit = fit_exact_from(s.t.size(), s.t.data(), s.n.data(), s.r.data(), s.model, start);
  } else {
    // The same informative levels in the same order: the axis, the pooled trials and the
    // counts formed again from the changed table, the changed level's saturated term
    // directly (its trial count's table is not that of its new count).
    Problem& p = s.problem;
    standardise(p, s.t.data(), s.n.data());
    pool_over_distinct(p, s.n.data(), p.distinct_n);
    const std::size_t j = s.position[level];
    const long offset = p.term_offset[j];
    p.term_offset[j] = -1;
    set_counts(p, s.r.data());
    p.term_offset[j] = offset;
    fit = fit_problem_from(p, start);
  }
  s.n[level] = trials;
  s.r[level] = count;
  return fit;
}

double exact_log_likelihood(std::size_t count, const double t[], const double n[],
                            const double r[], const ExactModel& model,
                            const ExactParameters& p) {
  const Link& link = model.link != nullptr ? *model.link : normal_link();
  const Span span = span_of(model.guess, rate_of(model, p));
  double sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    sum += level_value(link, span, p.intercept + p.slope * t[i], n[i], r[i]);
  }
  return sum;
}

void exact_derivatives(std::size_t count, const double t[], const double n[], const double r[],
                       const ExactModel& model, const ExactParameters& p, double score[3],
                       double information[3][3]) {
  const Problem problem = make_problem(count, t, n, r, model);
  double theta[3];
  theta_of(problem, p, theta);
  Derivatives d;
  LineValues lines;
  derivatives_at(problem, theta, d, lines);
  // (alpha, beta) = (a + b c, b w): d(alpha, beta) / d(a, b) = [[1, c], [0, w]].
  const double c = problem.center, w = problem.scale;
  const double j[3][3] = {{1.0, c, 0.0}, {0.0, w, 0.0}, {0.0, 0.0, 1.0}};
  double full[3][3];
  for (int x = 0; x < 3; ++x) {
    for (int y = 0; y < 3; ++y) full[x][y] = x <= y ? d.observed[x][y] : d.observed[y][x];
  }
  for (int x = 0; x < 3; ++x) {
    score[x] = 0.0;
    for (int u = 0; u < 3; ++u) score[x] += j[u][x] * d.score[u];
    for (int y = 0; y < 3; ++y) {
      double sum = 0.0;
      for (int u = 0; u < 3; ++u) {
        for (int v = 0; v < 3; ++v) sum += j[u][x] * full[u][v] * j[v][y];
      }
      information[x][y] = sum;
    }
  }
}

double exact_deviance(std::size_t count, const double t[], const double n[], const double r[],
                      const ExactModel& model, const ExactParameters& p) {
  return 2.0 * (saturated_log_likelihood(count, n, r) -
                exact_log_likelihood(count, t, n, r, model, p));
}

double exact_pearson_chi_squared(std::size_t count, const double t[], const double n[],
                                 const double r[], const ExactModel& model,
                                 const ExactParameters& p) {
  const Link& link = model.link != nullptr ? *model.link : normal_link();
  const Span span = span_of(model.guess, rate_of(model, p));
  double sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const Point x = point_at(link, span, p.intercept + p.slope * t[i], false, false);
    const double residual = r[i] - n[i] * x.p;
    sum += residual * residual / (n[i] * x.p * x.q);
  }
  return sum;
}

double exact_threshold(const ExactModel& model, const ExactParameters& p, double criterion) {
  const Link& link = model.link != nullptr ? *model.link : normal_link();
  const double span = (1.0 - model.guess) - rate_of(model, p);
  // The quantile is that of the last call on this thread when its argument is the same
  // (every replicate of a bootstrap with a fixed lapse rate asks for the same one).
  thread_local const Link* last_link = nullptr;
  thread_local double last_argument = 0.0, last_quantile = 0.0;
  const double argument = (criterion - model.guess) / span;
  if (&link != last_link || !(argument == last_argument)) {
    last_link = &link;
    last_argument = argument;
    last_quantile = link.quantile(argument);
  }
  return (last_quantile - p.intercept) / p.slope;
}

double plain_log_likelihood_supremum(std::size_t count, const double t[], const double n[],
                                     const double r[], double intercept, double slope) {
  ExactParameters start;
  start.intercept = intercept;
  start.slope = slope;
  return fit_exact_from(count, t, n, r, ExactModel(), start).log_likelihood;
}

bool fit_not_maximum(const LevelTable& table, float intercept, float slope) {
  if (slope == 0.0f || table.count < 1) return false;
  const std::size_t count = static_cast<std::size_t>(table.count);
  std::vector<double> t(count), n(count), r(count);
  for (std::size_t i = 0; i < count; ++i) {
    t[i] = table.level[i];
    n[i] = table.trials[i];
    r[i] = table.positive[i];
  }
  ExactParameters line;
  line.intercept = intercept;
  line.slope = slope;
  const double fitted =
      exact_log_likelihood(count, t.data(), n.data(), r.data(), ExactModel(), line);
  const double supremum =
      plain_log_likelihood_supremum(count, t.data(), n.data(), r.data(), intercept, slope);
  return 2.0 * (supremum - fitted) > 0.1;
}

std::string no_maximum_message(NoMaximumReason reason, double display_value) {
  char value[64];
  std::snprintf(value, sizeof value, "%.6g", display_value);
  switch (reason) {
    case NoMaximumReason::none:
      return "";
    case NoMaximumReason::separated:
      return std::string("The responses are separated at stimulus level ") + value +
             " (at one asymptote below it, at the other above it): the likelihood has no "
             "maximum, the fitted function would be a step";
    case NoMaximumReason::below_guess:
      return "Every proportion is at or below the guess rate: the likelihood has no maximum";
    case NoMaximumReason::at_upper:
      return "Every proportion is at the upper asymptote: the likelihood has no maximum";
    case NoMaximumReason::one_level:
      return std::string("Every level is at the one stimulus value ") + value +
             ": the slope cannot be estimated, the likelihood has no maximum";
  }
  return "";
}

double exact_probability(const ExactModel& model, const ExactParameters& p, double t) {
  const Link& link = model.link != nullptr ? *model.link : normal_link();
  const double lapse = rate_of(model, p);
  return model.guess + ((1.0 - model.guess) - lapse) * link.cdf(p.intercept + p.slope * t);
}

}  // namespace quilmera
