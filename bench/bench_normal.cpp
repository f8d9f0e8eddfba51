// bench_normal.cpp -- the standard normal density, distribution function and quantile.
//
// Each benchmark runs the function over a fixed table of 1024 arguments that spans every
// branch (both ranges of complementary_erf, the clamps, the quantile floor), so one
// iteration is 1024 calls; the items/s figure is calls per second.
#include <benchmark/benchmark.h>

#include <array>

#include "numeric/normal.h"

using namespace quilmera;

namespace {

constexpr int table_size = 1024;

// Arguments evenly spread over [low, high], as floats.
std::array<float, table_size> spread(double low, double high) {
  std::array<float, table_size> values{};
  for (int i = 0; i < table_size; ++i) {
    values[i] = static_cast<float>(low + (high - low) * i / (table_size - 1));
  }
  return values;
}

void normal_cdf_spread(benchmark::State& state) {
  const auto x = spread(-6.0, 6.0);
  for (auto _ : state) {
    for (const float v : x) benchmark::DoNotOptimize(normal_cdf(v));
  }
  state.SetItemsProcessed(state.iterations() * table_size);
}
BENCHMARK(normal_cdf_spread);

void normal_pdf_spread(benchmark::State& state) {
  const auto x = spread(-6.0, 6.0);
  for (auto _ : state) {
    for (const float v : x) benchmark::DoNotOptimize(normal_pdf(v));
  }
  state.SetItemsProcessed(state.iterations() * table_size);
}
BENCHMARK(normal_pdf_spread);

void normal_quantile_spread(benchmark::State& state) {
  // 0 and 1 included: both reach the floor of 1.19e-7.
  const auto p = spread(0.0, 1.0);
  for (auto _ : state) {
    for (const float v : p) benchmark::DoNotOptimize(normal_quantile(v));
  }
  state.SetItemsProcessed(state.iterations() * table_size);
}
BENCHMARK(normal_quantile_spread);

}  // namespace
