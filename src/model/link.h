// link.h -- the link table: the sigmoids F the psychometric model P = g + (1 - g - l) F(z)
// may use, one record each, in double precision and unclamped.
//
// A record carries everything the exact fitter, the curve and the report need of its
// sigmoid: the distribution function, its complement (accurate where F is near 1), the
// density, the quantile, and the log-space forms that keep the likelihood and its
// derivatives finite where F or 1 - F underflows. Adding a sigmoid is one entry of the
// table in link.cpp and its test; nothing else reaches a sigmoid but through a record.
#ifndef QUILMERA_MODEL_LINK_H
#define QUILMERA_MODEL_LINK_H

#include <cstddef>
#include <string_view>
#include <vector>

namespace quilmera {

// F, 1 - F, f and f'/f at one z.
struct LinkValues {
  double cdf, complement, density, density_slope;
};

struct Link {
  const char* name;                  // the name a user gives ("normal")
  double (*cdf)(double);             // F(z)
  double (*complement)(double);      // 1 - F(z), to full relative precision as F -> 1
  double (*density)(double);         // f(z) = F'(z)
  double (*quantile)(double);        // F^-1(p), 0 < p < 1 (-inf at 0, +inf at 1)
  double (*log_cdf)(double);         // ln F(z), finite wherever F underflows
  double (*log_complement)(double);  // ln(1 - F(z)), likewise
  double (*log_density)(double);     // ln f(z)
  double (*density_slope)(double);   // f'(z) / f(z), the derivative of ln f
  // ln F and ln(1 - F) are concave: the log-likelihood of the plain model (no guess or
  // lapse rate) is then concave in (intercept, slope), and one start finds its maximum.
  bool log_concave;
  // The fitting axis is t = ln x (natural log) of stimulus levels that must be positive:
  // the Weibull function is the Gumbel sigmoid on that axis.
  bool log_axis = false;
  // The median: F(median) = 1/2.
  double median = 0.0;
  // cdf, complement, density and density_slope at one z, each to the bit what its own
  // function gives, sharing their exponentials (the fitter's per-level evaluation).
  void (*values)(double, LinkValues&) = nullptr;
  // cdf and complement at one z, each to the bit what its own function gives, sharing
  // their exponential or arctangent (the value-only passes that need both: a guess and a
  // lapse rate, or z near the median).
  void (*cdf_and_complement)(double, double& cdf, double& complement) = nullptr;
  // For a link that is not log-concave: every binomial term T(z) = r ln F(z) + (n - r)
  // ln(1 - F(z)), 0 <= r <= n, changes the sign of its curvature T'' at most once on each
  // side of its maximum (convex far out, concave towards the maximum), which lets the
  // fitter prove a maximum of the plain model the only one (exact_fit.cpp, (5)).
  bool terms_inflect_once = false;
  // values() at count points z[0 .. count), each result to the bit what values() gives,
  // for an entry whose one-point functions are a chain of dependent ones (gumbel: u = e^z,
  // then expm1(-u) and e^-u; the Cauchy: a quotient, then its arctangent): each function
  // of the chain is taken at every point before the next, so that the processor overlaps
  // the points' chains instead of waiting on each in turn (the fitter's passes over the
  // levels, which also keep the values of a line they may evaluate again). nullptr where
  // there is no such chain: the fitter then calls the one-point functions level by level.
  void (*many_values)(std::size_t count, const double z[], LinkValues v[]) = nullptr;
};

// Every link, the normal first.
const std::vector<Link>& link_table();

// The cumulative normal: F(z) = erfc(-z / sqrt 2) / 2.
const Link& normal_link();

// The entry of that name, or nullptr when there is none.
const Link* find_link(std::string_view name);

}  // namespace quilmera

#endif  // QUILMERA_MODEL_LINK_H
