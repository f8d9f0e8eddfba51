// bench_bootstrap.cpp -- complete bootstrap runs: every replicate's draws and refit, and
// the three percentile summaries.
//
// run_bootstrap_*: each iteration seeds the default generator with the program's seed and
// runs the single-threaded run_bootstrap from the initial fit's line. replicates_*: the
// replicate loop the program runs, collect_accepted_replicates on its own generator, on one
// thread (/1) and on every available core (/0).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "analysis/analysis.h"
#include "bootstrap/bootstrap.h"
#include "support/legacy_bootstrap.h"
#include "data_sets.h"
#include "numeric/uniform.h"
#include "support/default_generators.h"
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
  fit_probit(table.count, table.level.data(), table.trials.data(), table.positive.data(), bench_data::criterion,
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

namespace {

// collect_accepted_replicates from the initial fit's line on a given number of threads
// (0: every available core), with a generator seeded as the program seeds it.
void threaded(benchmark::State& state, const LevelTable& table, int replications) {
  const int threads = static_cast<int>(state.range(0));
  float intercept = 0.0f;
  float slope = 0.0f;
  float chi_squared = 0.0f;
  int degrees_of_freedom = 0;
  EstimateSet estimates;
  fit_probit(table.count, table.level.data(), table.trials.data(), table.positive.data(), bench_data::criterion,
             intercept, slope, chi_squared, degrees_of_freedom, estimates);
  std::vector<Replicate> accepted;
  std::int64_t attempts = 0;
  int result = 0;
  for (auto _ : state) {
    UniformGenerator uniform(seed);
    result = collect_accepted_replicates(table, bench_data::criterion, intercept, slope,
                                         replications,
                                         threads > 0 ? threads : available_cores(), uniform,
                                         accepted, attempts);
    benchmark::DoNotOptimize(accepted.data());
    benchmark::ClobberMemory();
  }
  if (result != 0) state.SkipWithError("the bootstrap gave up");
  state.counters["attempts"] = static_cast<double>(attempts);
  state.SetItemsProcessed(state.iterations() * replications);
}

void replicates_8_levels_5000(benchmark::State& state) {
  threaded(state, bench_data::eight_levels(), 5000);
}
BENCHMARK(replicates_8_levels_5000)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void replicates_500_levels_5000(benchmark::State& state) {
  threaded(state, bench_data::spread_levels(500), 5000);
}
BENCHMARK(replicates_500_levels_5000)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
