// link.cpp -- the entries of the link table.
//
// normal -- the cumulative normal distribution, its complement, density and quantile.
// Algorithm:  F(z) = erfc(-z / sqrt 2) / 2 and 1 - F(z) = erfc(z / sqrt 2) / 2 with the C
//             library's double erfc, the rounding of the argument z / sqrt 2 compensated
//             to first order in the tail (see erfc_of_scaled); f(z) = exp(-z^2 / 2) /
//             sqrt(2 pi), for |z| >= 5 with z^2 / 2 split into an exact and a small part,
//             so that the rounding of z^2 (relative 1e-16, absolute z^2 1e-16) does not
//             reach the result (the device of R's dnorm);
//             F^-1 from Boost.Math's normal quantile (its inverse erfc). ln F(z): for
//             z >= 0, log1p(-(1 - F)); for -20 <= z < 0, ln F; below -20 (F < 2.8e-89) the
//             asymptotic series of the Mills ratio, Abramowitz and Stegun (1964), Handbook
//             of Mathematical Functions, eq. 26.2.12: 1 - F(x) = f(x)/x (1 - 1/x^2 + 1*3/x^4
//             - 1*3*5/x^6 + ...), summed to 12 terms (the 12th is below 2e-21 at |z| = 20,
//             and the series' terms still fall there up to the 200th). ln(1 - F(z)) is
//             ln F(-z).
// Accuracy:   against Boost.Math's normal distribution in long double (64-bit significand):
//             F and 1 - F within 1e-13 relative for |z| <= 37 (without the compensation
//             the rounding of z / sqrt 2 alone would cost z^2 / 2 units in the last
//             place, 1.7e-13 measured at 37), f within 1e-14 relative wherever it is a
//             normal double, ln F and ln(1 - F) within 1e-13 relative from z = -1e5 to 37
//             (beyond 37.5, ln F = -(1 - F) is subnormal); the quantile inverts
//             F to 1e-14 relative. See tests/model/link_test.cpp.
// Precision:  double throughout; nothing is clamped: F is 0 below about -38.5 (erfc
//             underflows), and its logarithm stays finite and accurate there.
// Domain:     any double; a NaN gives a NaN. quantile(0) = -inf, quantile(1) = +inf, and
//             NaN outside [0, 1]. Never prints.
//
// logistic -- F(z) = 1 / (1 + e^-z), the logit link.
// Algorithm:  F and 1 - F from e^-|z| (never overflows), so the small one of them keeps
//             its relative precision; f(z) = e^-|z| / (1 + e^-|z|)^2; ln F(z) =
//             -log1p(e^-z) for z >= 0 and z - log1p(e^z) below; F^-1(p) = ln p - log1p(-p).
//
// gumbel -- F(z) = 1 - exp(-e^z), the complementary log-log link (the distribution of a
//             minimum). Algorithm: F = -expm1(-e^z), 1 - F = exp(-e^z), f = e^z exp(-e^z);
//             ln(1 - F) = -e^z exactly; ln F = log(-expm1(-e^z)), for z > 0
//             log1p(-exp(-e^z)), below -30 z - e^z / 2 (the next term, e^2z / 24, is
//             below 1e-27); F^-1(p) = ln(-log1p(-p)). The rounding of u = e^z reaches
//             1 - F = e^-u as u times its relative error: 8e-14 where 1 - F underflows.
//             values also come at many points at once, each function of the chain
//             e^z -> (expm1(-u), e^-u) at every point before the next (many_values), the
//             same results to the bit.
//
// rgumbel -- F(z) = exp(-e^-z), the reversed Gumbel (the distribution of a maximum): the
//             mirror image of gumbel, F(z) = 1 - G(-z) for gumbel's G, every function
//             from gumbel's at -z (its many-point values too); F^-1(p) = -ln(-ln p).
//
// weibull -- gumbel on the axis t = ln x (log_axis): 1 - exp(-(x / alpha)^beta) with
//             z = beta ln x - beta ln alpha.
//
// cauchy -- F(z) = 1/2 + atan(z) / pi, the cauchit link: the heaviest tails of the table,
//             for observers who respond at random on a share of trials at every level.
//             Algorithm: for z < -1, F = atan(-1/z) / pi (no cancellation of 1/2 against
//             atan(z) / pi, so F keeps its relative precision to z = -1e308); 1 - F(z) =
//             F(-z); f = 1 / (pi (1 + z^2)), as (1 / pi) / z / z beyond 1e150 where z^2
//             overflows; F^-1(p) = -1 / tan(pi p) below 1/4, tan(pi (p - 1/2)) up to 3/4
//             (p - 1/2 exact), 1 / tan(pi (1 - p)) above. Not log-concave: the fitter
//             searches from several starts. ln F is convex below z = -0.42898 and
//             concave above: (ln F)'' = (f' F - f^2) / F^2 has the sign of
//             -2 z F(z) - 1/pi, which is negative for z >= 0 and has the sign of
//             2 w atan(1/w) - 1 at z = -w < 0 (w atan(1/w) rises from 0 to 1). Every term r ln F + (n - r) ln(1 - F) changes the sign of its
//             curvature once on either side of its maximum (terms_inflect_once; checked
//             over the proportions r / n by tests/model/link_test.cpp). Its values also
//             come at many points at once: every arctangent's argument, then the
//             arctangents, then the rest (many_values), the same results to the bit.
//
// Accuracy of the others: against Boost.Math's logistic, extreme-value and Cauchy
// distributions in long double, 1e-13 relative for F, 1 - F, f, their logarithms and the
// quantile over the whole range where the value is a normal double
// (tests/model/link_test.cpp).
#include "model/link.h"

#include <cmath>

#include <boost/math/distributions/normal.hpp>

namespace quilmera {

namespace {

constexpr double inverse_sqrt_2 = 0.70710678118654752440;    // 1 / sqrt(2)
// 1 / sqrt(2) - inverse_sqrt_2, the part of 1 / sqrt(2) beyond double (computed to 50
// digits with Python's decimal module).
constexpr double inverse_sqrt_2_low = -4.833646656726457e-17;
constexpr double two_over_sqrt_pi = 1.12837916709551257390;  // 2 / sqrt(pi)
// The argument's rounding is compensated for 5 < x < 27: below 5 it costs at most 5.5e-15
// relative, beyond 27 erfc is subnormal and has lost its relative precision anyway.
constexpr double compensate_above = 5.0;
constexpr double compensate_below = 27.0;
constexpr double inverse_sqrt_2pi = 0.39894228040143267794;  // 1 / sqrt(2 pi)
constexpr double log_sqrt_2pi = 0.91893853320467274178;      // ln sqrt(2 pi)
// Below this z, ln F comes from the asymptotic series (see the header comment).
constexpr double series_below = -20.0;
constexpr int series_terms = 12;
constexpr double split_above = 5.0;
// Beyond this |z| the density underflows to 0 (exp(-800) < 1e-347).
constexpr double density_zero_beyond = 40.0;

// The rounding error of the product p = a b (Dekker's exact product without a fused
// multiply-add: T. J. Dekker (1971), "A floating-point technique for extending the
// available precision", Numerische Mathematik 18, 224-242, mul12): a b - p exactly, for
// |a|, |b| well inside the range of double.
double product_error(double a, double b, double p) {
  constexpr double splitter = 134217729.0;  // 2^27 + 1
  const double ta = splitter * a, tb = splitter * b;
  const double a_hi = ta - (ta - a), a_lo = a - a_hi;
  const double b_hi = tb - (tb - b), b_lo = b - b_hi;
  return ((a_hi * b_hi - p) + a_hi * b_lo + a_lo * b_hi) + a_lo * b_lo;
}

// erfc(z / sqrt 2). In the tail the relative error of erfc(x) from an error e in x is
// about 2 x e, so the rounding of x = z / sqrt 2 (relative 1.1e-16, 7.6e-14 in the
// result at z = 37) is compensated there: x + e is z / sqrt 2 to about 1e-32 relative,
// and erfc(x + e) = erfc(x) - e (2 / sqrt pi) exp(-x^2) to second order in e.
double erfc_of_scaled(double z) {
  const double x = z * inverse_sqrt_2;
  const double result = std::erfc(x);
  if (!(x > compensate_above && x < compensate_below)) return result;
  const double e = product_error(z, inverse_sqrt_2, x) + z * inverse_sqrt_2_low;
  return result - e * two_over_sqrt_pi * std::exp(-x * x);
}

double normal_cdf_exact(double z) { return 0.5 * erfc_of_scaled(-z); }

double normal_complement(double z) { return 0.5 * erfc_of_scaled(z); }

double normal_density(double z) {
  const double x = std::fabs(z);
  if (!(x <= density_zero_beyond)) return std::isnan(z) ? z : 0.0;
  // Below split_above the rounding of x^2 costs at most 1.4e-15 relative.
  if (x < split_above) return inverse_sqrt_2pi * std::exp(-0.5 * x * x);
  // x = x1 + x2 with x1 a multiple of 2^-16, so x1^2 / 2 is exact in double and
  // x^2 / 2 = x1^2 / 2 + x2 (x1 + x2 / 2), the second part small.
  const double x1 = std::ldexp(std::nearbyint(std::ldexp(x, 16)), -16);
  const double x2 = x - x1;
  return inverse_sqrt_2pi * std::exp(-0.5 * x1 * x1) * std::exp(-x2 * (x1 + 0.5 * x2));
}

double normal_quantile_exact(double p) {
  using namespace boost::math::policies;
  using quiet = policy<domain_error<ignore_error>, overflow_error<ignore_error>,
                       evaluation_error<ignore_error>>;
  if (std::isnan(p) || p < 0.0 || p > 1.0) return std::nan("");
  if (p == 0.0) return -HUGE_VAL;
  if (p == 1.0) return HUGE_VAL;
  return boost::math::quantile(boost::math::normal_distribution<double, quiet>(), p);
}

double normal_log_cdf(double z) {
  if (std::isnan(z)) return z;
  if (z >= 0.0) return std::log1p(-normal_complement(z));
  if (z >= series_below) return std::log(normal_cdf_exact(z));
  // F(z) = f(z) / |z| * S with S = sum_k (-1)^k (2k - 1)!! / z^(2k).
  const double u = 1.0 / (z * z);
  double term = 1.0;
  double correction = 0.0;  // S - 1
  for (int k = 1; k < series_terms; ++k) {
    term *= -(2.0 * k - 1.0) * u;
    correction += term;
  }
  return -0.5 * z * z - std::log(-z) - log_sqrt_2pi + std::log1p(correction);
}

double normal_log_complement(double z) { return normal_log_cdf(-z); }

double normal_log_density(double z) { return -0.5 * z * z - log_sqrt_2pi; }

double normal_density_slope(double z) { return -z; }

void normal_cdf_and_complement(double z, double& cdf, double& complement) {
  cdf = normal_cdf_exact(z);
  complement = normal_complement(z);
}

void normal_values(double z, LinkValues& v) {
  v.cdf = normal_cdf_exact(z);
  v.complement = normal_complement(z);
  v.density = normal_density(z);
  v.density_slope = normal_density_slope(z);
}

// logistic

double logistic_cdf(double z) {
  if (std::isnan(z)) return z;
  const double e = std::exp(-std::fabs(z));
  return z >= 0.0 ? 1.0 / (1.0 + e) : e / (1.0 + e);
}

double logistic_complement(double z) { return logistic_cdf(-z); }

double logistic_density(double z) {
  const double e = std::exp(-std::fabs(z));
  return e / ((1.0 + e) * (1.0 + e));
}

double logistic_quantile(double p) {
  if (std::isnan(p) || p < 0.0 || p > 1.0) return std::nan("");
  if (p == 0.0) return -HUGE_VAL;
  if (p == 1.0) return HUGE_VAL;
  // ln(p / (1 - p)); in the middle as log1p((2p - 1) / (1 - p)), where 2p - 1 is exact and
  // the difference of the two logarithms would cancel.
  if (p > 0.25 && p < 0.75) return std::log1p((2.0 * p - 1.0) / (1.0 - p));
  return std::log(p) - std::log1p(-p);
}

double logistic_log_cdf(double z) {
  if (std::isnan(z)) return z;
  return z >= 0.0 ? -std::log1p(std::exp(-z)) : z - std::log1p(std::exp(z));
}

double logistic_log_complement(double z) { return logistic_log_cdf(-z); }

double logistic_log_density(double z) {
  const double x = std::fabs(z);
  return -x - 2.0 * std::log1p(std::exp(-x));
}

// d ln f / dz = 1 - 2 F(z) = -tanh(z / 2).
double logistic_density_slope(double z) { return -std::tanh(0.5 * z); }

// One exponential, e^-|z|, for F and 1 - F (F at -z).
void logistic_cdf_and_complement(double z, double& cdf, double& complement) {
  if (std::isnan(z)) {
    cdf = z;
    complement = -z;  // as F(-z) gives it
  } else {
    const double e = std::exp(-std::fabs(z));
    cdf = z >= 0.0 ? 1.0 / (1.0 + e) : e / (1.0 + e);
    complement = -z >= 0.0 ? 1.0 / (1.0 + e) : e / (1.0 + e);
  }
}

// The same exponential for f too.
void logistic_values(double z, LinkValues& v) {
  logistic_cdf_and_complement(z, v.cdf, v.complement);
  v.density = logistic_density(z);
  v.density_slope = logistic_density_slope(z);
}

// gumbel

// ln ln 2, where 1 - exp(-e^z) = 1/2.
constexpr double gumbel_median = -0.36651292058166432701;

// Below this z, ln F = z - e^z / 2 to better than 1e-27 relative.
constexpr double gumbel_series_below = -30.0;

double gumbel_cdf(double z) { return -std::expm1(-std::exp(z)); }

double gumbel_complement(double z) { return std::exp(-std::exp(z)); }

double gumbel_density(double z) {
  if (std::isnan(z)) return z;
  if (z == HUGE_VAL) return 0.0;
  // e^z e^-u rather than e^(z - u): the subtraction would round by up to 6e-14 relative
  // where u = e^z is large.
  const double u = std::exp(z);
  return u * std::exp(-u);
}

double gumbel_quantile(double p) {
  if (std::isnan(p) || p < 0.0 || p > 1.0) return std::nan("");
  if (p == 0.0) return -HUGE_VAL;
  if (p == 1.0) return HUGE_VAL;
  return std::log(-std::log1p(-p));
}

double gumbel_log_cdf(double z) {
  if (std::isnan(z)) return z;
  if (z < gumbel_series_below) return z - 0.5 * std::exp(z);
  if (z > 0.0) return std::log1p(-std::exp(-std::exp(z)));
  return std::log(-std::expm1(-std::exp(z)));
}

double gumbel_log_complement(double z) { return -std::exp(z); }

double gumbel_log_density(double z) { return z - std::exp(z); }

double gumbel_density_slope(double z) { return 1.0 - std::exp(z); }

// u = e^z once for F = -expm1(-u) and 1 - F = e^-u.
void gumbel_cdf_and_complement(double z, double& cdf, double& complement) {
  const double u = std::exp(z);
  cdf = -std::expm1(-u);
  complement = std::exp(-u);
}

// u = e^z and e^-u once for F = -expm1(-u), 1 - F = e^-u, f = u e^-u and f'/f = 1 - u.
void gumbel_values(double z, LinkValues& v) {
  const double u = std::exp(z);
  v.cdf = -std::expm1(-u);
  v.complement = std::exp(-u);
  v.density = std::isnan(z) ? z : z == HUGE_VAL ? 0.0 : u * v.complement;
  v.density_slope = 1.0 - u;
}

// gumbel_values at many points, a stage at a time: u = e^z at every point (held in
// density_slope meanwhile), then at each 1 - F = e^-u, F = -expm1(-u), f = u e^-u and
// f'/f = 1 - u.
void gumbel_many_values(std::size_t count, const double z[], LinkValues v[]) {
  for (std::size_t i = 0; i < count; ++i) v[i].density_slope = std::exp(z[i]);
  for (std::size_t i = 0; i < count; ++i) {
    const double u = v[i].density_slope;
    v[i].cdf = -std::expm1(-u);
    v[i].complement = std::exp(-u);
    v[i].density = std::isnan(z[i]) ? z[i] : z[i] == HUGE_VAL ? 0.0 : u * v[i].complement;
    v[i].density_slope = 1.0 - u;
  }
}

// rgumbel: the mirror image of gumbel.

double rgumbel_cdf(double z) { return gumbel_complement(-z); }
double rgumbel_complement(double z) { return gumbel_cdf(-z); }
double rgumbel_density(double z) { return gumbel_density(-z); }

double rgumbel_quantile(double p) {
  if (std::isnan(p) || p < 0.0 || p > 1.0) return std::nan("");
  if (p == 0.0) return -HUGE_VAL;
  if (p == 1.0) return HUGE_VAL;
  return -std::log(-std::log(p));
}

double rgumbel_log_cdf(double z) { return gumbel_log_complement(-z); }
double rgumbel_log_complement(double z) { return gumbel_log_cdf(-z); }
double rgumbel_log_density(double z) { return gumbel_log_density(-z); }
double rgumbel_density_slope(double z) { return -gumbel_density_slope(-z); }

void rgumbel_cdf_and_complement(double z, double& cdf, double& complement) {
  gumbel_cdf_and_complement(-z, complement, cdf);
}

void rgumbel_values(double z, LinkValues& v) {
  LinkValues mirror;
  gumbel_values(-z, mirror);
  v.cdf = mirror.complement;
  v.complement = mirror.cdf;
  v.density = mirror.density;
  v.density_slope = -mirror.density_slope;
}

// gumbel_many_values at -z, mirrored as rgumbel_values mirrors it.
void rgumbel_many_values(std::size_t count, const double z[], LinkValues v[]) {
  for (std::size_t i = 0; i < count; ++i) v[i].cdf = -z[i];
  for (std::size_t i = 0; i < count; ++i) v[i].density_slope = std::exp(v[i].cdf);
  for (std::size_t i = 0; i < count; ++i) {
    const double minus_z = v[i].cdf, u = v[i].density_slope;
    const double cdf = -std::expm1(-u), complement = std::exp(-u);
    v[i].cdf = complement;
    v[i].complement = cdf;
    v[i].density = std::isnan(minus_z)       ? minus_z
                   : minus_z == HUGE_VAL     ? 0.0
                                             : u * complement;
    v[i].density_slope = -(1.0 - u);
  }
}

// cauchy

constexpr double inverse_pi = 0.31830988618379067154;  // 1 / pi
constexpr double pi = 3.14159265358979323846;
constexpr double log_pi = 1.14472988584940017414;  // ln pi
// Beyond this |z|, z^2 is left out of 1 + z^2 (and would overflow beyond 1e154).
constexpr double cauchy_square_beyond = 1e150;

double cauchy_cdf(double z) {
  if (std::isnan(z)) return z;
  if (z < -1.0) return std::atan(-1.0 / z) * inverse_pi;
  if (z > 1.0) return 1.0 - std::atan(1.0 / z) * inverse_pi;
  return 0.5 + std::atan(z) * inverse_pi;
}

double cauchy_complement(double z) { return cauchy_cdf(-z); }

double cauchy_density(double z) {
  const double x = std::fabs(z);
  if (x > cauchy_square_beyond) return inverse_pi / x / x;
  return inverse_pi / (1.0 + x * x);
}

double cauchy_quantile(double p) {
  if (std::isnan(p) || p < 0.0 || p > 1.0) return std::nan("");
  if (p == 0.0) return -HUGE_VAL;
  if (p == 1.0) return HUGE_VAL;
  if (p < 0.25) return -1.0 / std::tan(pi * p);
  if (p > 0.75) return 1.0 / std::tan(pi * (1.0 - p));
  return std::tan(pi * (p - 0.5));
}

double cauchy_log_cdf(double z) {
  if (z > 1.0) return std::log1p(-cauchy_complement(z));
  return std::log(cauchy_cdf(z));
}

double cauchy_log_complement(double z) { return cauchy_log_cdf(-z); }

double cauchy_log_density(double z) {
  const double x = std::fabs(z);
  if (x > cauchy_square_beyond) return -log_pi - 2.0 * std::log(x);
  return -log_pi - std::log1p(x * x);
}

double cauchy_density_slope(double z) {
  if (std::fabs(z) > cauchy_square_beyond) return -2.0 / z;
  return -2.0 * z / (1.0 + z * z);
}

// F and 1 - F share one arctangent. Beyond |z| = 1: atan(-1/z) for z < -1 is the
// arctangent of 1/(-z) that 1 - F(z) = F(-z) takes (a quotient's sign is exact), and
// likewise for z > 1. Within it: 1 - F(z) = 1/2 + atan(-z) / pi, and atan(-z) = -atan(z)
// exactly (the library's arctangent is odd to the bit, which the link test checks through
// this function), so it is 1/2 - atan(z) / pi. A NaN takes the separate functions, which
// give it the signs they give it.
void cauchy_cdf_and_complement(double z, double& cdf, double& complement) {
  if (z < -1.0) {
    const double a = std::atan(-1.0 / z) * inverse_pi;
    cdf = a;
    complement = 1.0 - a;
  } else if (z > 1.0) {
    const double a = std::atan(1.0 / z) * inverse_pi;
    cdf = 1.0 - a;
    complement = a;
  } else if (z == z) {
    const double a = std::atan(z) * inverse_pi;
    cdf = 0.5 + a;
    complement = 0.5 - a;
  } else {
    cdf = cauchy_cdf(z);
    complement = cauchy_complement(z);
  }
}

void cauchy_values(double z, LinkValues& v) {
  cauchy_cdf_and_complement(z, v.cdf, v.complement);
  v.density = cauchy_density(z);
  v.density_slope = cauchy_density_slope(z);
}

// cauchy_values at many points, a stage at a time: every arctangent's argument (held in
// density), then the arctangents (in density_slope), then F, 1 - F, f and f'/f at each.
void cauchy_many_values(std::size_t count, const double z[], LinkValues v[]) {
  for (std::size_t i = 0; i < count; ++i) {
    const double x = z[i];
    v[i].density = x < -1.0 ? -1.0 / x : x > 1.0 ? 1.0 / x : x;
  }
  for (std::size_t i = 0; i < count; ++i) v[i].density_slope = std::atan(v[i].density);
  for (std::size_t i = 0; i < count; ++i) {
    const double x = z[i];
    const double a = v[i].density_slope * inverse_pi;
    if (x < -1.0) {
      v[i].cdf = a;
      v[i].complement = 1.0 - a;
    } else if (x > 1.0) {
      v[i].cdf = 1.0 - a;
      v[i].complement = a;
    } else if (x == x) {
      v[i].cdf = 0.5 + a;
      v[i].complement = 0.5 - a;
    } else {
      v[i].cdf = cauchy_cdf(x);
      v[i].complement = cauchy_complement(x);
    }
    v[i].density = cauchy_density(x);
    v[i].density_slope = cauchy_density_slope(x);
  }
}

}  // namespace

// A function-local table, so that a model record built during static initialisation in
// another file still finds it constructed.
const std::vector<Link>& link_table() {
  static const std::vector<Link> links = {
      {"normal", normal_cdf_exact, normal_complement, normal_density, normal_quantile_exact,
       normal_log_cdf, normal_log_complement, normal_log_density, normal_density_slope,
       true, false, 0.0, normal_values,
       normal_cdf_and_complement},
      {"logistic", logistic_cdf, logistic_complement, logistic_density, logistic_quantile,
       logistic_log_cdf, logistic_log_complement, logistic_log_density,
       logistic_density_slope, true, false, 0.0, logistic_values,
       logistic_cdf_and_complement},
      {"gumbel", gumbel_cdf, gumbel_complement, gumbel_density, gumbel_quantile,
       gumbel_log_cdf, gumbel_log_complement, gumbel_log_density, gumbel_density_slope,
       true, false, gumbel_median, gumbel_values, gumbel_cdf_and_complement, false,
       gumbel_many_values},
      {"rgumbel", rgumbel_cdf, rgumbel_complement, rgumbel_density, rgumbel_quantile,
       rgumbel_log_cdf, rgumbel_log_complement, rgumbel_log_density, rgumbel_density_slope,
       true, false, -gumbel_median, rgumbel_values,
       rgumbel_cdf_and_complement, false, rgumbel_many_values},
      {"weibull", gumbel_cdf, gumbel_complement, gumbel_density, gumbel_quantile,
       gumbel_log_cdf, gumbel_log_complement, gumbel_log_density, gumbel_density_slope,
       true, true, gumbel_median, gumbel_values, gumbel_cdf_and_complement, false,
       gumbel_many_values},
      {"cauchy", cauchy_cdf, cauchy_complement, cauchy_density, cauchy_quantile,
       cauchy_log_cdf, cauchy_log_complement, cauchy_log_density, cauchy_density_slope,
       false, false, 0.0, cauchy_values, cauchy_cdf_and_complement, true,
       cauchy_many_values},
  };
  return links;
}

const Link& normal_link() { return link_table().front(); }

const Link* find_link(std::string_view name) {
  for (const Link& link : link_table()) {
    if (name == link.name) return &link;
  }
  return nullptr;
}

}  // namespace quilmera
