// normal.cpp -- the standard normal density, distribution function and quantile in the
// single-precision forms every fit and bootstrap of quilmera uses, and their erfc kernel.
//
// These values feed every fit and every bootstrap refit, so they must be reproduced bit for
// bit: each routine states where it holds float, where it forms an expression in double and
// where that expression is rounded. Every float-to-double step is written as an explicit
// cast, and the double overloads of exp, log and sqrt are called on double arguments (the
// float overloads round differently).
#include "numeric/normal.h"

#include <cfloat>
#include <cmath>

namespace quilmera {

// The arithmetic below relies on float expressions being evaluated and rounded in float.
// A target with excess precision (x87, FLT_EVAL_METHOD 1 or 2) would round elsewhere and
// change results silently; make it a build error instead.
static_assert(FLT_EVAL_METHOD == 0,
              "float expressions must be evaluated in float (FLT_EVAL_METHOD == 0)");

namespace {

// Coefficients of the Odeh-Evans approximation of the normal quantile (AS 70), with the
// digits the paper prints; each is used as its single-precision rounding (the float
// literal). Both polynomials are evaluated in nested form in powers of y:
// p0 + p1 y + p2 y^2 + p3 y^3 + p4 y^4, likewise q.
constexpr float p0 = -0.322232431088f;
constexpr float p1 = -1.0f;
constexpr float p2 = -0.342242088547f;
constexpr float p3 = -0.204231210245e-1f;
constexpr float p4 = -0.453642210148e-4f;
constexpr float q0 = 0.993484626060e-1f;
constexpr float q1 = 0.588581570495f;
constexpr float q2 = 0.531103462366f;
constexpr float q3 = 0.103537752850f;
constexpr float q4 = 0.38560700634e-2f;

// The single-precision values every result depends on: a changed digit above that
// shifts one of them and fails the build rather than the bits of every fit.
static_assert(p0 == -0.322232425f && p2 == -0.342242092f && p3 == -0.0204231218f &&
                  p4 == -4.53642206e-05f,
              "AS 70 numerator coefficients rounded to float");
static_assert(q0 == 0.0993484631f && q1 == 0.588581562f && q2 == 0.531103492f &&
                  q3 == 0.103537753f && q4 == 0.00385607011f,
              "AS 70 denominator coefficients rounded to float");

// Probability floor of the quantile, in single precision (1.18999999e-07): keeps 1/(p*p)
// finite and bounds the quantile by about 5.1669 in magnitude.
constexpr float quantile_floor = 1.19e-7f;

// Cody (1969), the degree-3 approximation of erf(a)/a on a < 0.46875 in powers of z = a^2,
// with the digits the paper prints, each used as its float rounding; ascending order
// (k = 0..3). The leading denominator coefficient is 1 and is kept in the table.
constexpr float erf_small_num[4] = {2.4266795523053175e2f, 2.1979261618294152e1f,
                                    6.9963834886191355f, -3.5609843701815385e-2f};
constexpr float erf_small_den[4] = {2.1505887586986120e2f, 9.1164905404514901e1f,
                                    1.5082797630407787e1f, 1.0f};

// Cody (1969), the degree-7 approximation of exp(a^2) erfc(a) on 0.46875 <= a <= 4 in
// powers of a, with the paper's digits, each used as its float rounding; ascending order
// (k = 0..7); the leading denominator coefficient 1 is kept. num[0] and den[0] differ in
// the tenth digit and round to the same float.
constexpr float erfc_mid_num[8] = {
    3.004592610201616005e2f, 4.519189537118729422e2f, 3.393208167343436870e2f,
    1.529892850469404039e2f, 4.316222722205673530e1f, 7.211758250883093659f,
    5.641955174789739711e-1f, -1.368648573827167067e-7f};
constexpr float erfc_mid_den[8] = {
    3.004592609569832933e2f, 7.909509253278980272e2f, 9.313540948506096211e2f,
    6.389802644656311665e2f, 2.775854447439876434e2f, 7.700015293522947295e1f,
    1.278272731962942351e1f, 1.0f};

static_assert(erf_small_num[0] == 242.667953f && erf_small_num[1] == 21.9792614f &&
                  erf_small_num[2] == 6.99638367f && erf_small_num[3] == -0.0356098451f &&
                  erf_small_den[0] == 215.058868f && erf_small_den[1] == 91.1649017f &&
                  erf_small_den[2] == 15.0827980f,
              "Cody's small-argument coefficients rounded to float");
static_assert(erfc_mid_num[0] == 300.459259f && erfc_mid_num[1] == 451.918945f &&
                  erfc_mid_num[2] == 339.320831f && erfc_mid_num[3] == 152.989288f &&
                  erfc_mid_num[4] == 43.1622276f && erfc_mid_num[5] == 7.21175814f &&
                  erfc_mid_num[6] == 0.564195514f && erfc_mid_num[7] == -1.36864855e-07f,
              "Cody's erfc numerator coefficients rounded to float");
static_assert(erfc_mid_den[0] == 300.459259f && erfc_mid_den[1] == 790.950928f &&
                  erfc_mid_den[2] == 931.354065f && erfc_mid_den[3] == 638.980286f &&
                  erfc_mid_den[4] == 277.585449f && erfc_mid_den[5] == 77.0001526f &&
                  erfc_mid_den[6] == 12.7827272f && erfc_mid_num[0] == erfc_mid_den[0],
              "Cody's erfc denominator coefficients rounded to float");

// Boundary between the two ranges of complementary_erf, and the top of the second range.
constexpr float erfc_range_split = 0.46875f;
constexpr float erfc_range_top = 4.0f;

// Density factor 1/2.506628, formed in double (0.3989423241103187): sqrt(2 pi) truncated to
// seven digits, not 1/sqrt(2 pi) = 0.3989422804014327. The relative difference of 1.1e-7
// shows in the last place of a single-precision density and so in every weight of the
// probit fit; quilmera's published digits depend on it, so it is kept.
constexpr double density_factor = 1.0 / 2.506628;

// Clamp of the density and of the distribution function, single precision.
constexpr float normal_clamp = 5.0f;

// 1/sqrt(2) in double to sixteen digits: 0.7071067811865475 is 1.0/sqrt(2.0) evaluated in
// double, one unit in the last place below the correctly rounded 1/sqrt(2).
// (The two give the same float x * scale for every float x in [0, 5].)
constexpr double cdf_scale = 0.7071067811865475;

// n <- N_k t + n, d <- D_k t + d, t <- v t for k = 1..m, starting from N_0, D_0 and v:
// a running power in ascending order, not Horner's form. Each product and sum is formed
// in double and each of n, d, t rounded to float when assigned.
template <int count>
void running_power_sums(const float (&num)[count], const float (&den)[count], float v,
                        float& n_out, float& d_out) {
  float n = num[0];
  float d = den[0];
  float t = v;
  for (int k = 1; k < count; ++k) {
    n = static_cast<float>(static_cast<double>(num[k]) * t + n);
    d = static_cast<float>(static_cast<double>(den[k]) * t + d);
    t = static_cast<float>(static_cast<double>(v) * t);
  }
  n_out = n;
  d_out = d;
}

}  // namespace

// square -- v * v of a single-precision v.
// Algorithm:  the product in double; exact, since a float has a 24-bit significand.
// Precision:  v is widened to double; the product is returned in double, not rounded.
// Domain:     every float; never fails.
double square(float v) { return static_cast<double>(v) * v; }

// normal_pdf -- the standard normal density phi(x) = exp(-x^2/2) / sqrt(2 pi).
// Algorithm:  direct evaluation, with the density factor 1/2.506628.
// Accuracy:   relative error at most 1.10e-7 against exp(-x^2/2)/sqrt(2 pi) in double
//             over every float in [-5, 5] (bench/normal_accuracy.cpp measures it); nearly
//             all of it is the factor's 1.1e-7. normal_test.cpp checks 1.15e-7 at 200,001
//             points.
// Precision:  -x^2/2 is formed in double from the float x (exact); exp is the double
//             function; the product with the double factor is returned in double, not
//             rounded (callers round it to float when they store it).
// Domain:     |x| >= 5 gives the density at 5, exp(-12.5)/2.506628. A NaN gives NaN.
//             Never fails, never prints.
// Deviations: the factor 1/2.506628 instead of 1/sqrt(2 pi) is kept on purpose; the
//             reproduced results depend on it.
double normal_pdf(float x) {
  // The density at and beyond the clamp is that at 5: replacing x by 5 is the same
  // expression, exp(-square(5) * 0.5) * factor, without a second call site.
  if (std::fabs(x) >= normal_clamp) x = normal_clamp;
  return std::exp(-square(x) * 0.5) * density_factor;
}

// normal_cdf -- the standard normal distribution function Phi(x) = erfc(-x/sqrt(2)) / 2.
// Algorithm:  Phi(x) = 1 - erfc(a)/2 for x >= 0 and erfc(a)/2 for x < 0, a = |x|/sqrt(2),
//             with erfc from complementary_erf.
// Accuracy:   absolute error at most 1.2e-7 against erfc(-x/sqrt(2))/2 from the C
//             library's double erfc over every float in [-5, 5]; for x < 0 the relative
//             error is at most 1.2e-6, most of it the rounding of a = |x|/sqrt(2) to float
//             (bench/normal_accuracy.cpp measures both). normal_test.cpp checks 1.3e-7 and
//             1.3e-6 at 200,001 points.
// Precision:  a = |x| * (1/sqrt(2)) is formed in double and rounded to float; erfc(a) is a
//             float; 1 - erfc(a) * 0.5 (or erfc(a) * 0.5) is formed and returned in double,
//             not rounded.
// Domain:     x is clamped to [-5, 5] by strict comparisons, so 5 and -5 pass unchanged;
//             the argument of complementary_erf is thus at most 3.53553391. Phi(0) is
//             exactly 0.5. A NaN gives NaN. Never fails, never prints.
double normal_cdf(float x) {
  if (x > normal_clamp) x = normal_clamp;
  if (x < -normal_clamp) x = -normal_clamp;
  if (x >= 0.0f) {
    const float a = static_cast<float>(static_cast<double>(x) * cdf_scale);
    return 1.0 - static_cast<double>(complementary_erf(a)) * 0.5;
  }
  const float a = static_cast<float>(static_cast<double>(-x) * cdf_scale);
  return static_cast<double>(complementary_erf(a)) * 0.5;
}

// complementary_erf -- erfc(a) = 1 - erf(a) for 0 <= a < 4.
// Algorithm:  W. J. Cody, "Rational Chebyshev approximations for the error function",
//             Mathematics of Computation 23 (1969), 631-637: for a < 0.46875,
//             erf(a) = a N(a^2)/D(a^2) with the degree-3 approximation; for
//             0.46875 <= a <= 4, erfc(a) = exp(-a^2) N(a)/D(a) with the degree-7 one.
// Accuracy:   relative error at most 2.5e-7 on range 1 and 4.6e-7 on range 2 against the
//             C library's double erfc over every float in [0, 4] (the float coefficients
//             and partial sums, not Cody's approximation error, dominate), as
//             bench/normal_accuracy.cpp measures; normal_test.cpp checks 2.6e-7 and 4.7e-7
//             at 100,001 points and small arguments.
// Precision:  the polynomials are summed in ascending powers with a running power; each
//             partial sum and each power is formed in double and rounded to float (see
//             running_power_sums). Range 1: z = a*a rounded to float; 1 - (a N)/D formed
//             in double and rounded to float once. Range 2: exp of the exact -a*a in
//             double, times N, divided by D, in double, rounded to float once.
// Domain:     works on |a|, so a negative a gives erfc(|a|), not 2 - erfc(|a|); a > 4
//             gives erfc(4), about 1.54e-8, within 1.6e-8 of erfc(a). Neither ever
//             reaches it from normal_cdf; both keep the result finite. erfc(0) is exactly
//             1. A NaN gives NaN. Never fails, never prints. Not monotone in the last
//             place: neighbouring floats a can give results one unit out of order.
// Deviations: Cody's coefficients are rounded to float and the sums are kept in float,
//             so that every fit repeats quilmera's digits; Cody's third range (a > 4) is
//             not used.
float complementary_erf(float a) {
  a = std::fabs(a);
  float n;
  float d;
  if (a < erfc_range_split) {
    const float z = static_cast<float>(static_cast<double>(a) * a);
    running_power_sums(erf_small_num, erf_small_den, z, n, d);
    return static_cast<float>(1.0 - static_cast<double>(a) * n / d);
  }
  // Clamping a > 4 to 4 (not a >= 4: 4 itself is in range) also keeps a NaN a NaN.
  if (a > erfc_range_top) a = erfc_range_top;
  running_power_sums(erfc_mid_num, erfc_mid_den, a, n, d);
  return static_cast<float>(std::exp(-(static_cast<double>(a) * a)) * n / d);
}

// normal_quantile -- the z with Phi(z) = p (the probit of p).
// Algorithm:  R. E. Odeh and J. O. Evans, "Algorithm AS 70: The percentage points of the
//             normal distribution", Applied Statistics 23 (1974), 96-97:
//             y = sqrt(ln(1/p^2)), z = y + P(y)/Q(y) for p <= 0.5, with the quartic P and
//             Q above; z is mirrored for p > 0.5.
// Accuracy:   absolute error at most 5.2e-7 against the exact quantile (z solving
//             erfc(-z/sqrt(2))/2 = p by bisection on the C library's double erfc),
//             at 200,001 log-spaced p in [1.19e-7, 0.5] and at 1 - p, as
//             bench/normal_accuracy.cpp measures (normal_test.cpp checks 5.5e-7 at 2,001
//             such p and their complements). Near p = 0.5 the error is that of y + P/Q
//             rounded to float (about 6e-8), so the relative error of a tiny z is large.
// Precision:  p is float; p > 0.5 is replaced by 1 - p in float. 1/(p*p) is formed in
//             double and passed to the double log, whose result goes to the double sqrt;
//             y is rounded to float. P and Q are evaluated in nested form in double from
//             the float coefficients and y, and r = y + P/Q is rounded to float once.
// Domain:     p (or 1 - p) below the float 1.19e-7 is raised to it, so every p <= 1.19e-7,
//             zero and negative values included, gives the quantile of 1.19e-7 (about
//             -5.1669) and every p >= 1 its negation. p = 0.5 gives +0. A NaN gives NaN.
//             Never fails, never prints.
// Deviations: AS 70 rejects p outside (1e-20, 1); here p is floored at 1.19e-7 instead.
float normal_quantile(float p) {
  const float p_in = p;
  if (p > 0.5f) p = 1.0f - p;  // exact for 0.5 < p <= 1
  if (p < quantile_floor) p = quantile_floor;
  if (p == 0.5f) return 0.0f;
  const float y = static_cast<float>(
      std::sqrt(std::log(1.0 / (static_cast<double>(p) * p))));
  const double yd = y;
  const double num = (((p4 * yd + p3) * yd + p2) * yd + p1) * yd + p0;
  const double den = (((q4 * yd + q3) * yd + q2) * yd + q1) * yd + q0;
  const float r = static_cast<float>(yd + num / den);
  return p_in >= 0.5f ? r : -r;
}

}  // namespace quilmera
