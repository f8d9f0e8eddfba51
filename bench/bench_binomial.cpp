// bench_binomial.cpp -- binomial variates by inversion (mean below 30) and by BTPE.
//
// The generator keeps its set-up between calls with equal p and n, so each method is
// timed twice: with p and n fixed (the set-up done once), and alternating between two
// probabilities (the set-up redone at every call, as in the bootstrap, which draws level
// after level with a different p each time). One iteration is one draw.
#include <benchmark/benchmark.h>

#include "numeric/binomial.h"
#include "numeric/uniform.h"
#include "support/default_generators.h"

using namespace quilmera;

namespace {

constexpr int seed = 19961996;

void draw_fixed(benchmark::State& state, float p, int n) {
  seed_uniform(seed);
  for (auto _ : state) benchmark::DoNotOptimize(binomial_variate(p, n));
  state.SetItemsProcessed(state.iterations());
}

void draw_alternating(benchmark::State& state, float p0, float p1, int n) {
  seed_uniform(seed);
  for (auto _ : state) {
    benchmark::DoNotOptimize(binomial_variate(p0, n));
    benchmark::DoNotOptimize(binomial_variate(p1, n));
  }
  state.SetItemsProcessed(state.iterations() * 2);
}

// Inversion: mean 12 (p = 0.3, n = 40), as at a mid level of a 40-trial data set.
void binomial_inversion(benchmark::State& state) { draw_fixed(state, 0.3f, 40); }
BENCHMARK(binomial_inversion);

void binomial_inversion_new_setup(benchmark::State& state) {
  draw_alternating(state, 0.3f, 0.7f, 40);
}
BENCHMARK(binomial_inversion_new_setup);

// Inversion near its limit: mean 29.6 (p = 0.37, n = 80).
void binomial_inversion_mean_29(benchmark::State& state) { draw_fixed(state, 0.37f, 80); }
BENCHMARK(binomial_inversion_mean_29);

// BTPE: mean 80 (p = 0.4, n = 200) and mean 400 (p = 0.4, n = 1000).
void binomial_btpe(benchmark::State& state) { draw_fixed(state, 0.4f, 200); }
BENCHMARK(binomial_btpe);

void binomial_btpe_new_setup(benchmark::State& state) {
  draw_alternating(state, 0.4f, 0.6f, 200);
}
BENCHMARK(binomial_btpe_new_setup);

void binomial_btpe_mean_400(benchmark::State& state) { draw_fixed(state, 0.4f, 1000); }
BENCHMARK(binomial_btpe_mean_400);

}  // namespace
