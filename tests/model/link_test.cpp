// link_test.cpp -- the link table and its entries against Boost.Math.
//
// The reference is Boost.Math's distributions (normal, logistic, extreme value) evaluated in long double (a 64-bit
// significand and an exponent range to 1e-4951), so it is more precise than the double
// entry under test and does not underflow where the entry's F does: ln F is checked there
// against the logarithm of the long double value.
#include "model/link.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <boost/math/distributions/cauchy.hpp>
#include <boost/math/distributions/extreme_value.hpp>
#include <boost/math/distributions/logistic.hpp>
#include <boost/math/distributions/normal.hpp>
#include <gtest/gtest.h>

using namespace quilmera;

namespace {

using reference_normal = boost::math::normal_distribution<long double>;

long double reference_cdf(double z) { return boost::math::cdf(reference_normal(), z); }
long double reference_complement(double z) {
  return boost::math::cdf(boost::math::complement(reference_normal(), z));
}
// ln F from the long double values: log1p of the complement where F is near 1, so the
// reference keeps its relative precision where ln F is tiny.
long double reference_log_cdf(double z) {
  return z > 0.0 ? std::log1p(-reference_complement(z)) : std::log(reference_cdf(z));
}

::testing::AssertionResult relatively_close(double actual, long double expected,
                                            double tolerance) {
  const long double error = std::fabs(actual - expected);
  if (error <= tolerance * std::fabs(expected)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "actual " << actual << " (" << std::hexfloat << actual << std::defaultfloat
         << "), expected " << static_cast<double>(expected) << ", relative error "
         << static_cast<double>(error / std::fabs(expected));
}

// z from -limit to limit in steps of about 1/64, with "high entropy" offsets so that the
// points are not all exact binary fractions.
template <typename Check>
void for_each_z(double from, double to, Check check) {
  for (double z = from; z <= to; z += 0.015625 * 1.0137) check(z);
  check(to);
}

}  // namespace

TEST(link_table, normal_comes_first_and_names_find_their_entries) {
  ASSERT_FALSE(link_table().empty());
  EXPECT_EQ(&link_table().front(), &normal_link());
  EXPECT_STREQ(normal_link().name, "normal");
  for (const Link& link : link_table()) {
    SCOPED_TRACE(link.name);
    EXPECT_EQ(find_link(link.name), &link);
    // Every entry is complete: no missing function.
    EXPECT_TRUE(link.cdf && link.complement && link.density && link.quantile &&
                link.log_cdf && link.log_complement && link.log_density &&
                link.density_slope);
  }
  EXPECT_EQ(find_link("Normal"), nullptr);
  EXPECT_EQ(find_link(""), nullptr);
  EXPECT_EQ(find_link("normal "), nullptr);
}

// F and 1 - F within 1e-13 relative over |z| <= 37, where F stays a normal double (the
// rounding of z / sqrt 2 contributes up to z^2 / 2 units in the last place, 7.6e-14 at 37).
TEST(normal_link, distribution_function_and_complement_agree_with_boost_to_1e13) {
  const Link& link = normal_link();
  for_each_z(-37.0, 37.0, [&](double z) {
    SCOPED_TRACE(z);
    EXPECT_TRUE(relatively_close(link.cdf(z), reference_cdf(z), 1e-13));
    EXPECT_TRUE(relatively_close(link.complement(z), reference_complement(z), 1e-13));
  });
  // The symmetry F(-z) = 1 - F(z) holds exactly: both are erfc of the same argument.
  for (double z : {0.0, 0.3517, 2.385, 8.9, 36.2}) {
    EXPECT_EQ(link.cdf(-z), link.complement(z));
  }
  EXPECT_EQ(link.cdf(0.0), 0.5);
  // Unclamped: values beyond +-5 are not those at +-5.
  EXPECT_LT(link.cdf(-6.0), link.cdf(-5.0) * 1e-2);
  EXPECT_GT(link.complement(6.0), 0.0);
  EXPECT_EQ(link.cdf(-40.0), 0.0);
  EXPECT_EQ(link.cdf(HUGE_VAL), 1.0);
  EXPECT_TRUE(std::isnan(link.cdf(std::nan(""))));
}

TEST(normal_link, density_agrees_with_boost_to_1e14_wherever_it_is_a_normal_double) {
  const Link& link = normal_link();
  for_each_z(-37.5, 37.5, [&](double z) {
    SCOPED_TRACE(z);
    const long double expected = boost::math::pdf(reference_normal(), z);
    EXPECT_TRUE(relatively_close(link.density(z), expected, 1e-14));
    EXPECT_TRUE(relatively_close(link.log_density(z), std::log(expected), 1e-15));
    // The log-density slope is d ln f / dz = -z.
    EXPECT_EQ(link.density_slope(z), -z);
  });
  EXPECT_EQ(link.density(41.0), 0.0);
  EXPECT_EQ(link.density(-HUGE_VAL), 0.0);
}

// ln F and ln(1 - F) within 1e-13 relative from z = -1e5, far below where F underflows in
// double (-38.5), to z = 37 in the upper tail (beyond, ln F = -(1 - F) is subnormal), where
// ln F = log1p(-(1 - F)) is tiny and must keep its relative precision. Where Boost's long
// double F is still a normal long double (z > -150) the reference is its logarithm; beyond,
// the asymptotic expansion in long double.
TEST(normal_link, log_distribution_function_stays_finite_and_accurate_in_both_tails) {
  const Link& link = normal_link();
  // Where Boost's long double F is a normal long double (z > -150), its logarithm.
  for_each_z(-150.0, 37.0, [&](double z) {
    SCOPED_TRACE(z);
    EXPECT_TRUE(relatively_close(link.log_cdf(z), reference_log_cdf(z), 1e-13));
    EXPECT_TRUE(relatively_close(link.log_complement(-z), reference_log_cdf(z), 1e-13));
  });
  // Farther out, ln F = -z^2/2 - ln(-z) - ln sqrt(2 pi) + ln(1 - 1/z^2 + 3/z^4 - ...),
  // summed in long double to 6 terms (the 7th is below 1e-26 relative at |z| >= 150).
  for (double z : {-151.25, -400.0, -2385.5, -1.0e4, -1.0e5}) {
    SCOPED_TRACE(z);
    const long double zz = static_cast<long double>(z) * z;
    long double term = 1.0L, series = 1.0L;
    for (int k = 1; k <= 6; ++k) {
      term *= -(2.0L * k - 1.0L) / zz;
      series += term;
    }
    const long double expected = -zz / 2.0L - std::log(-static_cast<long double>(z)) -
                                 0.91893853320467274178032973640561764L + std::log(series);
    EXPECT_TRUE(relatively_close(link.log_cdf(z), expected, 1e-13));
    EXPECT_TRUE(std::isfinite(link.log_cdf(z)));
    EXPECT_EQ(link.log_complement(-z), link.log_cdf(z));
  }
  // Around the switch to the series at -20, both sides agree with the reference.
  for (double z : {-20.000000000000004, -20.0, -19.999999999999996}) {
    EXPECT_TRUE(relatively_close(link.log_cdf(z), reference_log_cdf(z), 1e-14));
  }
}

// The quantile agrees with Boost in long double to 1e-14 relative for p from 1e-300 to
// 0.999999, and inverts F: F(F^-1(p)) = p to 1e-13 where F's condition number z f / F
// (about z^2 in the tail) does not magnify the last place of z beyond that (p >= 1e-20);
// the ends give the infinities, outside [0, 1] a NaN.
TEST(normal_link, quantile_inverts_the_distribution_function) {
  const Link& link = normal_link();
  for (double p = 1e-300; p < 0.5; p *= 3.7) {
    SCOPED_TRACE(p);
    const double z = link.quantile(p);
    if (p >= 1e-20) {
      EXPECT_TRUE(relatively_close(link.cdf(z), p, 1e-13));
    }
    EXPECT_TRUE(relatively_close(z, boost::math::quantile(reference_normal(), p), 1e-14));
  }
  for (double p : {0.5, 0.6180339887, 0.75, 0.9, 0.975, 0.999999}) {
    SCOPED_TRACE(p);
    const long double expected =
        boost::math::quantile(reference_normal(), static_cast<long double>(p));
    EXPECT_TRUE(relatively_close(link.quantile(p), expected, 1e-14));
  }
  EXPECT_EQ(link.quantile(0.5), 0.0);
  EXPECT_EQ(link.quantile(0.0), -HUGE_VAL);
  EXPECT_EQ(link.quantile(1.0), HUGE_VAL);
  EXPECT_TRUE(std::isnan(link.quantile(-0.1)));
  EXPECT_TRUE(std::isnan(link.quantile(1.5)));
  EXPECT_TRUE(std::isnan(link.quantile(std::nan(""))));
}

namespace {

// The reference of one sigmoid in long double: F, 1 - F, f and F^-1 from Boost.Math, and
// ln(1 - F) from a closed form where 1 - F underflows even in long double.
struct Reference {
  const char* name;
  long double (*cdf)(long double);
  long double (*complement)(long double);
  long double (*density)(long double);
  long double (*quantile)(long double);
  long double (*log_complement)(long double);
  double from, to;  // where F, 1 - F and f are normal doubles
  bool axis_log;    // the fitting axis is ln x
  bool log_concave = true;
};

using reference_logistic = boost::math::logistic_distribution<long double>;
// Boost's extreme-value distribution is that of a maximum, exp(-e^-z): the reversed
// Gumbel; the Gumbel (of a minimum) is its mirror image, G(z) = 1 - EV(-z).
using reference_extreme = boost::math::extreme_value_distribution<long double>;
using reference_cauchy = boost::math::cauchy_distribution<long double>;

const Reference references[] = {
    {"logistic",
     [](long double z) { return boost::math::cdf(reference_logistic(), z); },
     [](long double z) { return boost::math::cdf(boost::math::complement(reference_logistic(), z)); },
     [](long double z) { return boost::math::pdf(reference_logistic(), z); },
     [](long double p) { return boost::math::quantile(reference_logistic(), p); },
     [](long double z) { return -std::log1p(std::exp(z)); },
     -700.0, 700.0, false},
    {"gumbel",
     [](long double z) { return boost::math::cdf(boost::math::complement(reference_extreme(), -z)); },
     [](long double z) { return boost::math::cdf(reference_extreme(), -z); },
     [](long double z) { return boost::math::pdf(reference_extreme(), -z); },
     [](long double p) { return -boost::math::quantile(boost::math::complement(reference_extreme(), p)); },
     [](long double z) { return -std::exp(z); },
     -700.0, 6.5, false},
    {"rgumbel",
     [](long double z) { return boost::math::cdf(reference_extreme(), z); },
     [](long double z) { return boost::math::cdf(boost::math::complement(reference_extreme(), z)); },
     [](long double z) { return boost::math::pdf(reference_extreme(), z); },
     [](long double p) { return boost::math::quantile(reference_extreme(), p); },
     [](long double z) {
       return z < 0 ? std::log1p(-std::exp(-std::exp(-z))) : std::log(-std::expm1(-std::exp(-z)));
     },
     -6.5, 700.0, false},
    {"weibull",
     [](long double z) { return boost::math::cdf(boost::math::complement(reference_extreme(), -z)); },
     [](long double z) { return boost::math::cdf(reference_extreme(), -z); },
     [](long double z) { return boost::math::pdf(reference_extreme(), -z); },
     [](long double p) { return -boost::math::quantile(boost::math::complement(reference_extreme(), p)); },
     [](long double z) { return -std::exp(z); },
     -700.0, 6.5, true},
    {"cauchy",
     [](long double z) { return boost::math::cdf(reference_cauchy(), z); },
     [](long double z) { return boost::math::cdf(boost::math::complement(reference_cauchy(), z)); },
     [](long double z) { return boost::math::pdf(reference_cauchy(), z); },
     [](long double p) { return boost::math::quantile(reference_cauchy(), p); },
     [](long double z) {
       return std::log(boost::math::cdf(boost::math::complement(reference_cauchy(), z)));
     },
     -700.0, 700.0, false, false},
};

// ln F from the long double values, log1p of the complement where F is near 1.
long double log_of(long double value, long double other) {
  return value > 0.5L ? std::log1p(-other) : std::log(value);
}

}  // namespace

// Every sigmoid beside the normal against its long double reference, over the whole range
// where its values are normal doubles: F, 1 - F, f, ln F, ln(1 - F) and ln f to 1e-13
// relative, the log-density slope against a central difference of ln f.
TEST(sigmoid_links, agree_with_boost_to_1e13_relative_tails_included) {
  for (const Reference& ref : references) {
    SCOPED_TRACE(ref.name);
    const Link* found = find_link(ref.name);
    ASSERT_NE(found, nullptr);
    const Link& link = *found;
    EXPECT_EQ(link.log_axis, ref.axis_log);
    EXPECT_EQ(link.log_concave, ref.log_concave);
    int points = 0;
    for (double z = ref.from; z <= ref.to; z += 0.0625 * 1.0137, ++points) {
      SCOPED_TRACE(z);
      const long double F = ref.cdf(z), Q = ref.complement(z), f = ref.density(z);
      ASSERT_TRUE(relatively_close(link.cdf(z), F, 1e-13));
      ASSERT_TRUE(relatively_close(link.complement(z), Q, 1e-13));
      ASSERT_TRUE(relatively_close(link.density(z), f, 1e-13));
      ASSERT_TRUE(relatively_close(link.log_cdf(z), log_of(F, Q), 1e-13));
      ASSERT_TRUE(relatively_close(link.log_complement(z), ref.log_complement(z), 1e-13));
      ASSERT_TRUE(relatively_close(link.log_density(z), std::log(f), 1e-13));
      const long double h = 1e-4L;
      const long double slope =
          (std::log(ref.density(z + h)) - std::log(ref.density(z - h))) / (2.0L * h);
      ASSERT_NEAR(link.density_slope(z), static_cast<double>(slope),
                  1e-6 * std::max(1.0, std::fabs(static_cast<double>(slope))));
    }
    EXPECT_GT(points, 10000);
    // Beyond the normal range the logarithms stay finite: ln F where F underflows and
    // ln(1 - F) where 1 - F does, against the closed forms in long double.
    for (double z : {-1.0e200, -1.0e4, -2000.0, -745.5, 745.5, 2000.0, 1.0e4, 1.0e200}) {
      SCOPED_TRACE(z);
      const long double log_F = z < 0 ? std::log(ref.cdf(z)) : std::log1p(-ref.complement(z));
      // Compared where the value is a normal double (ln F = -(1 - F) underflows beyond).
      const auto normal_double = [](long double v) {
        return std::isfinite(static_cast<double>(v)) && std::fabs(v) >= 2.2250738585072014e-308L;
      };
      if (normal_double(log_F)) {
        EXPECT_TRUE(relatively_close(link.log_cdf(z), log_F, 1e-13));
      }
      const long double log_Q = ref.log_complement(z);
      if (normal_double(log_Q)) {
        EXPECT_TRUE(relatively_close(link.log_complement(z), log_Q, 1e-13));
      }
      EXPECT_FALSE(std::isnan(link.log_cdf(z)));
      EXPECT_FALSE(std::isnan(link.log_complement(z)));
    }
    EXPECT_TRUE(std::isnan(link.cdf(std::nan(""))));
    EXPECT_EQ(link.cdf(-HUGE_VAL), 0.0);
    EXPECT_EQ(link.cdf(HUGE_VAL), 1.0);
  }
}

// The quantile against Boost in long double, p from 1e-300 to 1 - 1e-15, to 1e-13 of
// max(|z|, 1) (near z = 0 the reference's own rounding of p leaves an absolute, not a
// relative, error), and F(F^-1(p)) = p to 1e-13 relative; the ends and the outside.
TEST(sigmoid_links, quantiles_invert_the_distribution_functions) {
  for (const Reference& ref : references) {
    SCOPED_TRACE(ref.name);
    const Link& link = *find_link(ref.name);
    std::vector<double> ps;
    for (double p = 1e-300; p < 0.5; p *= 3.7) ps.push_back(p);
    for (double q = 0.5; q > 1e-15; q /= 2.9) ps.push_back(1.0 - q);
    for (double p : {0.25, 0.2500000001, 0.5, 0.5000001, 0.6321205588285577, 0.36787944117144233,
                     0.75, 0.7499999999}) {
      ps.push_back(p);
    }
    for (double p : ps) {
      SCOPED_TRACE(p);
      const double z = link.quantile(p);
      const long double expected = ref.quantile(p);
      EXPECT_LE(std::fabs(z - expected),
                1e-13 * std::max(1.0L, std::fabs(expected)));
      if (std::isfinite(z) && p >= 1e-290) {
        // F is well conditioned in the tail where it is shallow; the steep side of the
        // Gumbel (F near 1 with |z| large) magnifies z's last place by z f / (1 - F).
        const double back = p > 0.5 ? link.complement(z) : link.cdf(z);
        const double target = p > 0.5 ? 1.0 - p : p;
        const double condition = std::max(1.0, std::fabs(z * link.density(z) / target));
        EXPECT_TRUE(relatively_close(back, target, 1e-13 * condition));
      }
    }
    EXPECT_EQ(link.quantile(0.0), -HUGE_VAL);
    EXPECT_EQ(link.quantile(1.0), HUGE_VAL);
    EXPECT_TRUE(std::isnan(link.quantile(-0.1)));
    EXPECT_TRUE(std::isnan(link.quantile(1.5)));
    EXPECT_TRUE(std::isnan(link.quantile(std::nan(""))));
  }
}

// Every entry's median: F(median) = 1/2 (to 1e-15), and from 1e-3 beyond it on either side
// F and 1 - F lie on opposite sides of 1/2 however far out, as the fitter's value-only
// passes take for certain there.
TEST(link_table, medians_split_the_distribution_functions_at_one_half) {
  for (const Link& link : link_table()) {
    SCOPED_TRACE(link.name);
    EXPECT_NEAR(link.cdf(link.median), 0.5, 1e-15);
    EXPECT_NEAR(link.complement(link.median), 0.5, 1e-15);
    for (double d = 1e-3; d < 1e300; d *= 1.0137) {
      SCOPED_TRACE(d);
      ASSERT_GT(link.cdf(link.median + d), 0.5);
      ASSERT_LT(link.complement(link.median + d), 0.5);
      ASSERT_LT(link.cdf(link.median - d), 0.5);
      ASSERT_GT(link.complement(link.median - d), 0.5);
    }
  }
}

// Points over the whole range: the ends, zeros of either sign, NaNs of either sign, a fine
// grid over [-60, 60], densely and at random bit patterns within |z| <= 1, and powers of
// 1.37 of either sign out to 1e308.
namespace {
std::vector<double> points_everywhere() {
  std::vector<double> zs = {0.0, -0.0, 1.0, -1.0, HUGE_VAL, -HUGE_VAL, std::nan(""),
                            -std::nan(""), 1e-300, -1e-300, 1e300, -1e300, 745.2, -745.2};
  for (double z = -60.0; z <= 60.0; z += 0.001 * 1.0137) zs.push_back(z);
  for (double z = -1.0; z <= 1.0; z += 1e-5 * 1.0137) zs.push_back(z);
  std::mt19937_64 random(20261225u);
  for (int i = 0; i < 200000; ++i) {
    // Uniform in [-1, 1], and a uniform exponent down to 2^-60 (small |z|).
    const double u = std::ldexp(static_cast<double>(random() >> 11), -52) - 1.0;
    zs.push_back(u);
    zs.push_back(std::ldexp(u, -static_cast<int>(random() % 60)));
  }
  for (double z = 1.0; z < 1e308; z *= 1.37) {
    zs.push_back(z);
    zs.push_back(-z);
  }
  return zs;
}
}  // namespace

// Every entry's values() gives F, 1 - F, f and f'/f, and its cdf_and_complement() F and
// 1 - F, to the bit its own functions give, over the whole range, the ends, zeros of either
// sign and a NaN; densely and at random bit patterns within |z| <= 1, where a pair may rest
// on a property of the library's functions (the Cauchy's on its arctangent being odd).
TEST(link_table, values_are_the_separate_functions_to_the_bit) {
  const std::vector<double> zs = points_everywhere();
  for (const Link& link : link_table()) {
    SCOPED_TRACE(link.name);
    ASSERT_NE(link.values, nullptr);
    ASSERT_NE(link.cdf_and_complement, nullptr);
    for (double z : zs) {
      LinkValues v;
      link.values(z, v);
      const double got[] = {v.cdf, v.complement, v.density, v.density_slope};
      const double want[] = {link.cdf(z), link.complement(z), link.density(z),
                             link.density_slope(z)};
      ASSERT_EQ(std::memcmp(got, want, sizeof got), 0)
          << "z = " << z << ": " << got[0] << " " << got[1] << " " << got[2] << " " << got[3];
      double pair[2];
      link.cdf_and_complement(z, pair[0], pair[1]);
      ASSERT_EQ(std::memcmp(pair, want, sizeof pair), 0)
          << "z = " << z << ": " << pair[0] << " " << pair[1];
    }
    // The many-point form, where an entry has it, at all the points in one call and in
    // blocks of 5 (a count that is no power of two).
    for (std::size_t block : {zs.size(), std::size_t{5}}) {
      SCOPED_TRACE(block);
      for (std::size_t from = 0; from < zs.size(); from += block) {
        const std::size_t count = std::min(block, zs.size() - from);
        if (link.many_values != nullptr) {
          std::vector<LinkValues> many(count);
          link.many_values(count, zs.data() + from, many.data());
          for (std::size_t i = 0; i < count; ++i) {
            const double z = zs[from + i];
            LinkValues one;
            link.values(z, one);
            const double got[] = {many[i].cdf, many[i].complement, many[i].density,
                                  many[i].density_slope};
            const double want[] = {one.cdf, one.complement, one.density, one.density_slope};
            ASSERT_EQ(std::memcmp(got, want, sizeof got), 0) << "z = " << z;
          }
        }
      }
    }
  }
  // The chains the many-point form is for: gumbel's (weibull's, the same functions, and
  // rgumbel's, their mirror image) and the Cauchy's arctangent.
  for (const char* name : {"gumbel", "weibull", "rgumbel", "cauchy"}) {
    EXPECT_NE(find_link(name)->many_values, nullptr) << name;
  }
}

// What the fitter's passes rely on to stop early (exact_fit.cpp, terms_at_most_zero):
// F and 1 - F lie in [0, 1] and ln F, ln(1 - F) are at most 0 everywhere, tails, ends and
// zeros of either sign included.
TEST(link_table, distribution_functions_lie_in_the_unit_interval) {
  for (const Link& link : link_table()) {
    SCOPED_TRACE(link.name);
    for (double z : points_everywhere()) {
      if (std::isnan(z)) continue;
      SCOPED_TRACE(z);
      const double F = link.cdf(z), Q = link.complement(z);
      ASSERT_GE(F, 0.0);
      ASSERT_LE(F, 1.0);
      ASSERT_GE(Q, 0.0);
      ASSERT_LE(Q, 1.0);
      ASSERT_LE(link.log_cdf(z), 0.0);
      ASSERT_LE(link.log_complement(z), 0.0);
    }
  }
}

// A link that is not log-concave and says its terms inflect once: for every proportion
// p = r / n (all of n <= 48, 0 and 1, and the extremes of large n), the curvature of the
// term p ln F(z) + (1 - p) ln(1 - F(z)) changes sign at most once on either side of its
// maximum F^-1(p), from concave near it to convex beyond, out to |z - F^-1(p)| = 1e8.
// The curvature from the entry's own functions: (ln F)'' = h (f'/f - h) with h = f / F,
// (ln(1 - F))'' = -k (f'/f + k) with k = f / (1 - F).
TEST(link_table, terms_that_inflect_once_do) {
  std::vector<double> proportions = {0.0, 1.0, 1.0 / 4096, 4095.0 / 4096, 1e-6, 1 - 1e-6};
  for (int n = 1; n <= 48; ++n) {
    for (int r = 1; r < n; ++r) proportions.push_back(static_cast<double>(r) / n);
  }
  int links = 0;
  for (const Link& link : link_table()) {
    if (!link.terms_inflect_once) continue;
    SCOPED_TRACE(link.name);
    EXPECT_FALSE(link.log_concave);
    ++links;
    for (double p : proportions) {
      SCOPED_TRACE(p);
      const auto curvature = [&](double z) {
        const double f = link.density(z), slope = link.density_slope(z);
        const double h = f / link.cdf(z), k = f / link.complement(z);
        double sum = 0.0;
        if (p > 0.0) sum += p * h * (slope - h);
        if (p < 1.0) sum -= (1.0 - p) * k * (slope + k);
        return sum;
      };
      // The maximum: F^-1(p), or far out where the term is monotone (p = 0 or 1: one
      // side only).
      const double mode = p == 0.0 ? -1e8 : p == 1.0 ? 1e8 : link.quantile(p);
      for (int side = -1; side <= 1; side += 2) {
        if ((p == 0.0 && side < 0) || (p == 1.0 && side > 0)) continue;
        SCOPED_TRACE(side);
        int changes = 0;
        bool convex = false;
        for (double d = 1e-6; d < 2e8; d *= 1.01) {
          const double c = curvature(mode + side * d);
          ASSERT_TRUE(std::isfinite(c)) << mode + side * d;
          if (d == 1e-6) {
            ASSERT_LE(c, 0.0) << "convex next to the maximum";
          }
          if ((c > 0.0) != convex) {
            ++changes;
            convex = c > 0.0;
          }
        }
        EXPECT_LE(changes, 1);
      }
    }
  }
  EXPECT_GE(links, 1);
}
