// normal_accuracy.cpp -- measures the error of the single-precision normal functions over
// every float of their ranges, against the C library's double erfc and exp:
//   complementary_erf  relative error on [0, 0.46875) and on [0.46875, 4];
//   normal_cdf         absolute error on [-5, 5], relative error on [-5, 0);
//   normal_pdf         relative error on [-5, 5];
//   normal_quantile    absolute error at 200,001 log-spaced p in [1.19e-7, 0.5] and 1 - p,
//                      against the exact quantile by bisection on erfc.
// These are the figures the functions' header comments give and the tolerances of
// tests/numeric/normal_test.cpp round up. Every float is visited by stepping the bit
// pattern, split over the available cores; about two billion floats take a few seconds.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "analysis/analysis.h"
#include "numeric/normal.h"

using namespace quilmera;

namespace {

float from_bits(std::uint32_t u) {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

std::uint32_t to_bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

double true_cdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

double true_pdf(double x) {
  const double two_pi = 6.283185307179586476925286766559;
  return std::exp(-0.5 * x * x) / std::sqrt(two_pi);
}

double true_quantile(double p) {
  double lo = -40.0;
  double hi = 40.0;
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    (true_cdf(mid) < p ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

// The largest value of error(x) over every non-negative float x in [lo, hi) (bit
// patterns lo .. hi - 1), split over threads; error takes the float and its sign.
template <class Error>
double max_over_floats(float lo, float hi, Error error) {
  const std::uint32_t first = to_bits(lo);
  const std::uint32_t last = to_bits(hi);
  const int threads = available_cores();
  std::vector<double> worst(static_cast<std::size_t>(threads), 0.0);
  std::vector<std::thread> pool;
  const std::uint64_t span = last - first;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      const std::uint32_t begin = first + static_cast<std::uint32_t>(span * t / threads);
      const std::uint32_t end = first + static_cast<std::uint32_t>(span * (t + 1) / threads);
      double w = 0.0;
      for (std::uint32_t u = begin; u < end; ++u) w = std::max(w, error(from_bits(u)));
      worst[static_cast<std::size_t>(t)] = w;
    });
  }
  for (std::thread& thread : pool) thread.join();
  return *std::max_element(worst.begin(), worst.end());
}

}  // namespace

int main() {
  const double erfc_small = max_over_floats(0.0f, 0.46875f, [](float a) {
    const double e = std::erfc(static_cast<double>(a));
    return std::fabs(complementary_erf(a) - e) / e;
  });
  const double erfc_mid = max_over_floats(0.46875f, std::nextafter(4.0f, 5.0f), [](float a) {
    const double e = std::erfc(static_cast<double>(a));
    return std::fabs(complementary_erf(a) - e) / e;
  });
  const float five_up = std::nextafter(5.0f, 6.0f);
  const double cdf_upper = max_over_floats(0.0f, five_up, [](float x) {
    return std::fabs(normal_cdf(x) - true_cdf(x));
  });
  const double cdf_lower = max_over_floats(0.0f, five_up, [](float x) {
    return std::fabs(normal_cdf(-x) - true_cdf(-x));
  });
  const double cdf_lower_relative = max_over_floats(std::nextafter(0.0f, 1.0f), five_up,
                                                    [](float x) {
    const double e = true_cdf(-x);
    return std::fabs(normal_cdf(-x) - e) / e;
  });
  // The density is even in x: the non-negative floats cover both signs.
  const double pdf = max_over_floats(0.0f, five_up, [](float x) {
    const double e = true_pdf(x);
    return std::fabs(normal_pdf(x) - e) / e;
  });
  double quantile = 0.0;
  constexpr int steps = 200000;
  const double log_floor = std::log(static_cast<double>(1.19e-7f));
  for (int k = 0; k <= steps; ++k) {
    const float p = static_cast<float>(std::exp(log_floor + (std::log(0.5) - log_floor) * k / steps));
    for (float q : {p, 1.0f - p}) {
      if (q < 1.19e-7f || q > 1.0f - 1.19e-7f) continue;
      quantile = std::max(quantile, std::fabs(normal_quantile(q) - true_quantile(q)));
    }
  }
  std::printf("complementary_erf  relative error, [0, 0.46875): %.3g\n", erfc_small);
  std::printf("complementary_erf  relative error, [0.46875, 4]: %.3g\n", erfc_mid);
  std::printf("normal_cdf         absolute error, [-5, 5]:      %.3g\n",
              std::max(cdf_upper, cdf_lower));
  std::printf("normal_cdf         relative error, [-5, 0):      %.3g\n", cdf_lower_relative);
  std::printf("normal_pdf         relative error, [-5, 5]:      %.3g\n", pdf);
  std::printf("normal_quantile    absolute error, %d p:     %.3g\n", 2 * (steps + 1),
              quantile);
  return 0;
}
