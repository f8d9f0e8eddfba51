// bench_bootstrap.cpp -- complete bootstrap runs: every replicate's draws and refit, and
// the three percentile summaries.
//
// Each iteration seeds the generator with the program's seed and runs run_bootstrap from
// the initial fit's line, exactly as the program does after its initial fit report.
#include <benchmark/benchmark.h>

#include "bootstrap/bootstrap.h"
#include "data_sets.h"
#include "numeric/uniform.h"
#include "probit/probit_fit.h"

using namespace quilmera;

namespace {

constexpr int seed = 19961996;

void bootstrap(benchmark::State& state, const LevelTable& table, int replications) {
  float intercept = 0.0f;
  float slope = 0.0f;
  float chi_squared = 0.0f;
  int degrees_of_freedom = 0;
  EstimateSet estimates;
  fit_probit(table.count, table.level, table.trials, table.positive, bench_data::criterion,
             intercept, slope, chi_squared, degrees_of_freedom, estimates);
  IntervalSet threshold_bounds;
  IntervalSet inverse_gradient_bounds;
  IntervalSet gradient_bounds;
  int result = 0;
  for (auto _ : state) {
    seed_uniform(seed);
    result = run_bootstrap(table, bench_data::criterion, intercept, slope, replications,
                           estimates, threshold_bounds, inverse_gradient_bounds,
                           gradient_bounds);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(estimates);
    benchmark::ClobberMemory();
  }
  if (result != 0) state.SkipWithError("the bootstrap gave up");
  state.counters["threshold_sd"] = estimates.threshold_sd;
  state.SetItemsProcessed(state.iterations() * replications);
}

void run_bootstrap_5_levels_1000(benchmark::State& state) {
  bootstrap(state, bench_data::five_levels(), 1000);
}
BENCHMARK(run_bootstrap_5_levels_1000)->Unit(benchmark::kMillisecond);

// The 8-level set of examples/detection.txt, whose whole runs have time targets.
void run_bootstrap_8_levels_1000(benchmark::State& state) {
  bootstrap(state, bench_data::eight_levels(), 1000);
}
BENCHMARK(run_bootstrap_8_levels_1000)->Unit(benchmark::kMillisecond);

void run_bootstrap_8_levels_5000(benchmark::State& state) {
  bootstrap(state, bench_data::eight_levels(), 5000);
}
BENCHMARK(run_bootstrap_8_levels_5000)->Unit(benchmark::kMillisecond);

// 500 levels, 5000 replications: within 1.2 seconds.
void run_bootstrap_500_levels_5000(benchmark::State& state) {
  bootstrap(state, bench_data::spread_levels(500), 5000);
}
BENCHMARK(run_bootstrap_500_levels_5000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
