// bench_probit.cpp -- the iterative maximum-likelihood probit fit.
//
// One iteration is one complete fit_probit call (the initial line fit and every refit up to
// convergence) on the same data, as the bootstrap makes once per replicate attempt.
#include <benchmark/benchmark.h>

#include "data_sets.h"
#include "probit/probit_fit.h"

using namespace quilmera;

namespace {

void fit(benchmark::State& state, const LevelTable& table) {
  float intercept = 0.0f;
  float slope = 0.0f;
  float chi_squared = 0.0f;
  int degrees_of_freedom = 0;
  EstimateSet estimates;
  int result = 0;
  for (auto _ : state) {
    result = fit_probit(table.count, table.level.data(), table.trials.data(), table.positive.data(),
                        bench_data::criterion, intercept, slope, chi_squared,
                        degrees_of_freedom, estimates);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(estimates);
    benchmark::ClobberMemory();
  }
  if (result != 0) state.SkipWithError("the fit did not converge");
  state.counters["threshold"] = estimates.threshold;
}

void fit_probit_5_levels(benchmark::State& state) { fit(state, bench_data::five_levels()); }
BENCHMARK(fit_probit_5_levels);

// The 8-level set of examples/detection.txt: levels 1 .. 8, 40 trials; target 4 microseconds.
void fit_probit_8_levels(benchmark::State& state) { fit(state, bench_data::eight_levels()); }
BENCHMARK(fit_probit_8_levels);

void fit_probit_50_levels(benchmark::State& state) {
  fit(state, bench_data::spread_levels(50));
}
BENCHMARK(fit_probit_50_levels);

void fit_probit_500_levels(benchmark::State& state) {
  fit(state, bench_data::spread_levels(500));
}
BENCHMARK(fit_probit_500_levels);

}  // namespace
