// BinomialGenerator::draw -- one binomial variate: the number of successes in n trials with
// success probability p.
//
// Algorithm:  for ps = min(p, 1 - p) and mu = n ps: below mu = 30, inversion of the
//             distribution function by sequential search from 0 with the recurrence
//             f(y) = f(y - 1) ((n + 1) ps / qs / y - ps / qs); from mu = 30, the BTPE
//             acceptance-rejection algorithm of V. Kachitvichyanukul and B. W. Schmeiser,
//             "Binomial random variate generation", Communications of the ACM 31(2)
//             (1988) 216-222, algorithm BTPE. The count is mirrored,
//             n - y, when p >= 0.5. Names beside the paper's: h = p1 (half-width and area
//             of the triangle), xc = xm, xlo = xl, xhi = xr, cp = c, ll = lambda_l,
//             lr = lambda_r, a2..a4 = p2..p4, M = m, s2 = npq; steps I1-I4 are the
//             inversion, B1-B9 the blocks of BTPE (B2 triangle, B3 parallelogram, B4 and
//             B5 tails, B6 choice of test, B7 explicit evaluation, B8 squeeze, B9 the
//             final test by Stirling's formula).
// Accuracy:   the draws follow the binomial distribution with probability ps (as rounded
//             to single precision) for both methods; chi-squared goodness-of-fit tests
//             against exact probabilities, and mean and variance, in
//             tests/numeric/binomial_test.cpp; the draws themselves are reproduced bit
//             for bit there against an independent float32 re-computation in Python
//             (tests/support/binomial_reference.py).
// Precision:  every real quantity, kept set-up and per-draw alike (u, v, f, x, sq, t, lnv,
//             x1, f1, z, w and their squares), is float, rounded once when it is assigned;
//             every formula is formed in double first (a float operand is widened before
//             the first operation), with the double sqrt, log and pow. The constants
//             2.195, 4.6, 15.3, 0.134, 0.1666666666666 (twelve sixes, not 1/6), the
//             division by 3 and by 166320 are in double; the others are exact in float.
//             The bound of B9 and the tail candidates of B4 and B5 stay in double.
//             Real-to-int conversion truncates toward zero; y, M, d and i are int.
// Domain:     p is clamped to [0, 1], a NaN to 0, and n < 0 to 0: the bootstrap passes a
//             probability from the normal distribution function and a trial count, so it
//             never gives other values, and a clamp keeps the function total. Never fails,
//             never prints. Consumes one deviate per inversion attempt and exactly two
//             per BTPE trial, U1 then U2.
// Deviations: 1. The inversion's search is cut off: once it passes 110 it restarts with
//             a new deviate, so it never returns more than 111 before the mirror.
//             It also restarts when it reaches n without accepting (a fault of the
//             single-precision search mended here): rounding can leave the float u above
//             the float sum of all n + 1 probabilities (U >= 1 - 2^-25 rounds u to 1),
//             and the next term f (g / (n + 1) - rho), exactly 0 in real arithmetic, can
//             be a tiny positive float; the search would then return n + 1, an impossible
//             count (for p = 0.543795347, n = 2 and U = 0.99999999 it returned 3, and -1
//             after the mirror). Every path that reached y = n unaccepted either returned
//             such a count or restarted with one new deviate at 111, so the restart at n
//             leaves every other draw and the stream of deviates as they were.
//             2. Kept on purpose, do not "fix": B9 adds all four Stirling corrections,
//             S(f1) + S(z) + S(x1) + S(w), as the paper prints them; the corrections for
//             x1 and w should be subtracted, so the bound exceeds the exact log ratio by
//             2 (S(x1) + S(w)), about 1e-3 for n = 1000. It decides only candidates the
//             squeeze left open, its effect on the distribution is far below what a test
//             can see, and quilmera's published bootstrap digits depend on it.
//             3. A tail trial whose second deviate is 0 is rejected (the paper leaves
//             ln(0) open; the generator returns 0 once per period).
//             4. The tail tests y < 0 and y > n are made on the double candidate
//             (candidate <= -1, candidate >= n + 1) before it is converted, which is
//             the same test and keeps an infinite or huge candidate from being
//             converted to int.
//             5. Each generator keeps the set-up for its latest (p, n) only: a change
//             of p redoes it all, a change of n only the n part. rho and g are kept with
//             the BTPE set-up too instead of being formed anew in each explicit
//             evaluation; they depend on ps, qs and n alone, so the values are the same.
//             Likewise the inversion's terms f(0), f(1), ... are kept once formed, until
//             the set-up changes: a generator that keeps one (p, n), as the bootstrap's
//             per-level generators do, searches without a division per step.
#include "numeric/binomial.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "numeric/uniform.h"

// Float expressions must be evaluated in float, so that each rounding happens where it
// is written; a target with excess precision would change the draws silently.
static_assert(FLT_EVAL_METHOD == 0, "float arithmetic must be evaluated in float");

namespace quilmera {

namespace {

// Below this mean the inversion is used, from it on BTPE.
constexpr float btpe_mean = 30.0f;

// The inversion's search restarts after its count passes this value.
constexpr int inversion_limit = 110;
static_assert(sizeof(BinomialInversionTerms::f) / sizeof(float) == inversion_limit + 2,
              "room for f(0) .. f(111), every term a search can form");

// BTPE set-up constants, held in double.
constexpr double triangle_sd_factor = 2.195;   // half-width: 2.195 sd - 4.6 q
constexpr double triangle_q_offset = 4.6;
constexpr double parallelogram_base = 0.134;   // cp = 0.134 + 20.5 / (15.3 + fM)
constexpr double parallelogram_offset = 15.3;
constexpr float parallelogram_scale = 20.5f;   // exact in float

// B6: candidates further than this from the mode go to the squeeze (when d < s2/2 - 1).
constexpr int explicit_evaluation_reach = 20;

// B8 squeeze constants: 0.625 is exact; 0.1666666666666 (twelve sixes, not 1/6) is the
// literal of the paper's published program, held in double.
constexpr double squeeze_linear = 0.625;
constexpr double squeeze_constant = 0.1666666666666;

// B9: the Stirling correction 1/(12 s) - 1/(360 s^3) + 1/(1260 s^5) - 1/(1680 s^7)
// + 1/(1188 s^9), as (13860 - (462 - (132 - (99 - 140/s^2)/s^2)/s^2)/s^2) / s / 166320.
constexpr double stirling_c0 = 13860.0;
constexpr double stirling_c1 = 462.0;
constexpr double stirling_c2 = 132.0;
constexpr double stirling_c3 = 99.0;
constexpr double stirling_c4 = 140.0;
constexpr double stirling_divisor = 166320.0;

// The n part of the set-up (step 3), for the kept ps and qs.
void set_up_n_part(BinomialSetup& k, int n) {
  k.last_n = n;
  k.mu = static_cast<float>(static_cast<double>(n) * k.ps);
  // rho and g serve the inversion and the explicit evaluation B7 alike.
  k.rho = static_cast<float>(static_cast<double>(k.ps) / k.qs);
  k.g = static_cast<float>((static_cast<double>(n) + 1.0) * k.rho);
  if (k.mu < btpe_mean) {
    k.q0 = static_cast<float>(std::pow(static_cast<double>(k.qs), static_cast<double>(n)));
    return;
  }
  k.mr = static_cast<float>(static_cast<double>(k.mu) + k.ps);
  k.M = static_cast<int>(k.mr);
  k.fM = static_cast<float>(k.M);
  k.s2 = static_cast<float>(static_cast<double>(k.mu) * k.qs);
  const int half_width = static_cast<int>(
      triangle_sd_factor * std::sqrt(static_cast<double>(k.s2)) - triangle_q_offset * k.qs);
  k.h = static_cast<float>(static_cast<double>(half_width) + 0.5);
  k.xc = static_cast<float>(static_cast<double>(k.fM) + 0.5);
  k.xlo = static_cast<float>(static_cast<double>(k.xc) - k.h);
  k.xhi = static_cast<float>(static_cast<double>(k.xc) + k.h);
  k.cp = static_cast<float>(parallelogram_base +
                            parallelogram_scale / (parallelogram_offset + k.fM));
  float a = static_cast<float>((static_cast<double>(k.mr) - k.xlo) /
                               (static_cast<double>(k.mr) - static_cast<double>(k.xlo) * k.ps));
  k.ll = static_cast<float>(static_cast<double>(a) * (1.0 + 0.5 * a));
  a = static_cast<float>((static_cast<double>(k.xhi) - k.mr) /
                         (static_cast<double>(k.xhi) * k.qs));
  k.lr = static_cast<float>(static_cast<double>(a) * (1.0 + 0.5 * a));
  k.a2 = static_cast<float>(static_cast<double>(k.h) * ((1.0 + k.cp) + k.cp));
  k.a3 = static_cast<float>(static_cast<double>(k.a2) + static_cast<double>(k.cp) / k.ll);
  k.a4 = static_cast<float>(static_cast<double>(k.a3) + static_cast<double>(k.cp) / k.lr);
}

// Steps 1 to 3: keep, or redo the n part, or redo everything.
inline BinomialSetupWork set_up(BinomialSetup& k, float p, int n) {
  if (p != k.last_p) {
    k.last_p = p;
    k.ps = (static_cast<double>(p) <= 1.0 - static_cast<double>(p))
               ? p
               : static_cast<float>(1.0 - static_cast<double>(p));
    k.qs = static_cast<float>(1.0 - static_cast<double>(k.ps));
    set_up_n_part(k, n);
    return BinomialSetupWork::full;
  }
  if (n != k.last_n) {
    set_up_n_part(k, n);
    return BinomialSetupWork::n_part;
  }
  return BinomialSetupWork::none;
}

// S(s, s^2) of B9, in double from the float s and its float square.
inline double stirling_correction(float s, float s_squared) {
  const double s2 = s_squared;
  return (stirling_c0 -
          (stirling_c1 - (stirling_c2 - (stirling_c3 - stirling_c4 / s2) / s2) / s2) / s2) /
         s / stirling_divisor;
}

inline float squared(float v) { return static_cast<float>(static_cast<double>(v) * v); }

// B6 to B9 for the candidate y (0 <= y <= n) with ratio v.
BinomialStep test_candidate(const BinomialSetup& k, int y, float v, int n) {
  // B6. y and M lie in [0, n], so y - M cannot overflow.
  const int d = std::abs(y - k.M);
  if (!(d > explicit_evaluation_reach && d < static_cast<double>(k.s2) / 2.0 - 1.0)) {
    // B7. f = f(y) / f(M) by the recurrence, each factor formed in double.
    float f = 1.0f;
    if (k.M < y) {
      for (int i = k.M + 1; i <= y; ++i)
        f = static_cast<float>(static_cast<double>(f) * (static_cast<double>(k.g) / i - k.rho));
    } else if (k.M > y) {
      for (int i = y + 1; i <= k.M; ++i)
        f = static_cast<float>(static_cast<double>(f) / (static_cast<double>(k.g) / i - k.rho));
    }
    return v <= f ? BinomialStep::explicit_accept : BinomialStep::explicit_reject;
  }
  // B8. Squeeze on ln(f(y) / f(M)) around the normal approximation t.
  const double dd = d;  // exact, so dd * dd is the exact square of d
  const float sq = static_cast<float>(
      (dd / k.s2) * ((dd * (dd / 3.0 + squeeze_linear) + squeeze_constant) / k.s2 + 0.5));
  const float t = static_cast<float>(-(dd * dd) / (2.0 * k.s2));
  const float lnv = static_cast<float>(std::log(static_cast<double>(v)));
  if (lnv < static_cast<double>(t) - sq) return BinomialStep::squeeze_accept;
  if (lnv > static_cast<double>(t) + sq) return BinomialStep::squeeze_reject;
  // B9. ln(f(y) / f(M)) by Stirling's formula, in double, not rounded.
  const float x1 = static_cast<float>(static_cast<double>(y) + 1.0);
  const float f1 = static_cast<float>(static_cast<double>(k.fM) + 1.0);
  const float z = static_cast<float>(static_cast<double>(n) + 1.0 - k.fM);
  const float w = static_cast<float>(static_cast<double>(n - y) + 1.0);
  const float x1_sq = squared(x1);
  const float f1_sq = squared(f1);
  const float z_sq = squared(z);
  const float w_sq = squared(w);
  const double bound =
      static_cast<double>(k.xc) * std::log(static_cast<double>(f1) / x1) +
      (static_cast<double>(n - k.M) + 0.5) * std::log(static_cast<double>(z) / w) +
      static_cast<double>(y - k.M) *
          std::log(static_cast<double>(w) * k.ps / (static_cast<double>(x1) * k.qs)) +
      stirling_correction(f1, f1_sq) + stirling_correction(z, z_sq) +
      stirling_correction(x1, x1_sq) + stirling_correction(w, w_sq);
  return lnv <= bound ? BinomialStep::stirling_accept : BinomialStep::stirling_reject;
}

inline bool accepts(BinomialStep step) {
  return step == BinomialStep::explicit_accept || step == BinomialStep::squeeze_accept ||
         step == BinomialStep::stirling_accept;
}

// Deviates from a uniform generator; no trace.
struct GeneratorSource {
  UniformGenerator& uniform;
  double operator()() { return uniform.next(); }
};
struct NoTrace {
  void trial(BinomialStep) {}
  void search_step() {}
};

// Deviates from a test's array, with the course recorded.
struct ArraySource {
  const double* deviates;
  int count;
  BinomialTrace& trace;
  double operator()() {
    if (trace.deviates >= count) {
      trace.exhausted = true;
      return 0.0;
    }
    return deviates[trace.deviates++];
  }
};
struct RecordingTrace {
  BinomialTrace& trace;
  void trial(BinomialStep step) {
    if (trace.trials < binomial_trace_capacity) trace.steps[trace.trials] = step;
    ++trace.trials;
  }
  void search_step() { ++trace.search_steps; }
};

// I1 to I4: the count of successes of probability ps, by inversion.
template <class Source, class Trace>
inline int invert(const BinomialSetup& k, BinomialInversionTerms& terms, int n, Source& next,
                  Trace& trace) {
  if (terms.known == 0) {
    terms.f[0] = k.q0;
    terms.known = 1;
  }
  for (;;) {
    int y = 0;  // I1
    float f = terms.f[0];
    float u = static_cast<float>(next());
    for (;;) {
      if (u < f) {  // I2
        trace.trial(BinomialStep::inversion_accept);
        return y;
      }
      // I3, and no count beyond n: past y = n only rounding residue is left.
      if (y > inversion_limit || y >= n) break;
      trace.search_step();             // I4
      u = static_cast<float>(static_cast<double>(u) - f);
      ++y;
      // f(y) depends only on the set-up: the terms are formed once per set-up, by the
      // same recurrence, and then read back.
      if (y < terms.known) {
        f = terms.f[y];
      } else {
        f = static_cast<float>(static_cast<double>(f) * (static_cast<double>(k.g) / y - k.rho));
        terms.f[y] = f;
        terms.known = y + 1;
      }
    }
    trace.trial(BinomialStep::inversion_restart);
  }
}

// B1 to B9: the count of successes of probability ps, by BTPE.
template <class Source, class Trace>
inline int btpe(const BinomialSetup& k, int n, Source& next, Trace& trace) {
  for (;;) {
    // B1. Both deviates are rounded to float, U1 after scaling by a4.
    float u = static_cast<float>(next() * k.a4);
    float v = static_cast<float>(next());
    int y;
    if (u <= k.h) {  // B2. Triangle: accepted without a test.
      trace.trial(BinomialStep::triangle_accept);
      return static_cast<int>(static_cast<double>(k.xc) - static_cast<double>(k.h) * v + u);
    }
    if (u <= k.a2) {  // B3. Parallelogram.
      const float x =
          static_cast<float>(static_cast<double>(k.xlo) + (static_cast<double>(u) - k.h) / k.cp);
      v = static_cast<float>(static_cast<double>(v) * k.cp + 1.0 -
                             std::fabs(static_cast<double>(k.xc) - x) / k.h);
      if (v > 1.0f || v <= 0.0f) {
        trace.trial(BinomialStep::parallelogram_reject);
        continue;
      }
      y = static_cast<int>(x);
    } else if (u <= k.a3) {  // B4. Left exponential tail.
      if (v == 0.0f) {  // ln(0): reject, new deviates
        trace.trial(BinomialStep::tail_zero_deviate_reject);
        continue;
      }
      const double candidate = static_cast<double>(k.xlo) + std::log(static_cast<double>(v)) / k.ll;
      if (candidate <= -1.0) {  // trunc(candidate) < 0
        trace.trial(BinomialStep::left_tail_reject);
        continue;
      }
      y = static_cast<int>(candidate);
      v = static_cast<float>(static_cast<double>(v) * (static_cast<double>(u) - k.a2) * k.ll);
    } else {  // B5. Right exponential tail.
      if (v == 0.0f) {
        trace.trial(BinomialStep::tail_zero_deviate_reject);
        continue;
      }
      const double candidate = static_cast<double>(k.xhi) - std::log(static_cast<double>(v)) / k.lr;
      if (candidate >= static_cast<double>(n) + 1.0) {  // trunc(candidate) > n
        trace.trial(BinomialStep::right_tail_reject);
        continue;
      }
      y = static_cast<int>(candidate);
      v = static_cast<float>(static_cast<double>(v) * (static_cast<double>(u) - k.a3) * k.lr);
    }
    const BinomialStep step = test_candidate(k, y, v, n);  // B6 to B9
    trace.trial(step);
    if (accepts(step)) return y;
  }
}

// Outside the domain (never reached from the bootstrap): clamp, a NaN p to 0.
inline void clamp_arguments(float& p, int& n) {
  if (!(p >= 0.0f)) p = 0.0f;
  if (p > 1.0f) p = 1.0f;
  if (n < 0) n = 0;
}

template <class Source, class Trace>
inline int draw(BinomialSetup& k, BinomialInversionTerms& terms, BinomialSetupWork& work,
                float p, int n, Source& next, Trace& trace, int& y_out) {
  clamp_arguments(p, n);
  work = set_up(k, p, n);
  if (work != BinomialSetupWork::none) terms.known = 0;
  const int y = k.mu < btpe_mean ? invert(k, terms, n, next, trace) : btpe(k, n, next, trace);
  y_out = y;
  // Final step: mirror at p >= 0.5, exactly 0.5 included.
  return p >= 0.5f ? n - y : y;
}

}  // namespace

int BinomialGenerator::draw(float p, int n, UniformGenerator& uniform) {
  GeneratorSource next{uniform};
  NoTrace trace;
  int y;
  return quilmera::draw(setup_, terms_, work_, p, n, next, trace, y);
}

int BinomialGenerator::draw_from(float p, int n, const double* deviates, int count,
                                 BinomialTrace& trace) {
  trace = BinomialTrace{};
  ArraySource next{deviates, count, trace};
  RecordingTrace recording{trace};
  return quilmera::draw(setup_, terms_, work_, p, n, next, recording, trace.y);
}

void BinomialGenerator::prepare(float p, int n) {
  clamp_arguments(p, n);
  work_ = set_up(setup_, p, n);
  if (work_ != BinomialSetupWork::none) terms_.known = 0;
}

BinomialStep BinomialGenerator::test_candidate(int y, float v) const {
  return quilmera::test_candidate(setup_, y, v, setup_.last_n);
}

}  // namespace quilmera
