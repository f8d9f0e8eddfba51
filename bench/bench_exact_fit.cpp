// bench_exact_fit.cpp -- the exact maximum-likelihood fitter.
//
// A bootstrap refit is fit_exact_from on a simulated data set, started at the line that
// generated it. Each benchmark draws 64 simulated data sets once (binomial counts from
// the exact fit of the table, std::mt19937 seeded with 20261225) and refits them in turn,
// so the timings include the usual spread of iteration counts (and, for small trial
// counts, the separated sets whose refit ends at "no maximum"). fit_exact, the global fit
// of one data set with its grid search, is timed on the table itself.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "data_sets.h"
#include "model/exact_fit.h"

using namespace quilmera;

namespace {

struct Simulated {
  std::vector<double> t, n;
  std::vector<std::vector<double>> r;  // one count vector per simulated data set
  ExactParameters line;                // the generating line
};

ExactModel model_of(double guess, bool lapse_free) {
  ExactModel model;
  model.guess = guess;
  model.lapse_free = lapse_free;
  model.lapse_max = lapse_free ? 0.06 : 0.0;
  return model;
}

// The table's levels and trials; for a guess rate, the counts moved onto the range above
// it (guess + (1 - guess) r / n); 64 data sets drawn from the table's exact fit.
Simulated simulate(const LevelTable& table, const ExactModel& model) {
  Simulated s;
  std::vector<double> r;
  for (int i = 0; i < table.count; ++i) {
    s.t.push_back(table.level[i]);
    s.n.push_back(table.trials[i]);
    r.push_back(std::round(model.guess * table.trials[i] +
                           (1.0 - model.guess) * table.positive[i]));
  }
  const ExactFit fit = fit_exact(s.t.size(), s.t.data(), s.n.data(), r.data(), model);
  s.line = fit.parameters;
  std::mt19937 random(20261225u);
  const double lapse = model.lapse_free ? s.line.lapse : model.lapse;
  for (int set = 0; set < 64; ++set) {
    std::vector<double> draw;
    for (std::size_t i = 0; i < s.t.size(); ++i) {
      const double eta = s.line.intercept + s.line.slope * s.t[i];
      const double p = model.guess + (1.0 - model.guess - lapse) * model.link->cdf(eta);
      draw.push_back(std::binomial_distribution<int>(static_cast<int>(s.n[i]), p)(random));
    }
    s.r.push_back(draw);
  }
  return s;
}

void refit(benchmark::State& state, const LevelTable& table, const ExactModel& model) {
  const Simulated s = simulate(table, model);
  std::size_t set = 0;
  long no_maximum = 0, calls = 0;
  for (auto _ : state) {
    const ExactFit fit = fit_exact_from(s.t.size(), s.t.data(), s.n.data(), s.r[set].data(),
                                        model, s.line);
    benchmark::DoNotOptimize(fit);
    no_maximum += fit.status == FitStatus::no_maximum;
    ++calls;
    set = (set + 1) % s.r.size();
  }
  state.counters["no_maximum"] = static_cast<double>(no_maximum) / static_cast<double>(calls);
}

void global(benchmark::State& state, const LevelTable& table, const ExactModel& model) {
  const Simulated s = simulate(table, model);
  for (auto _ : state) {
    const ExactFit fit =
        fit_exact(s.t.size(), s.t.data(), s.n.data(), s.r.front().data(), model);
    benchmark::DoNotOptimize(fit);
  }
}

void refit_plain_8_levels(benchmark::State& state) {
  refit(state, bench_data::eight_levels(), model_of(0.0, false));
}
BENCHMARK(refit_plain_8_levels);

void refit_plain_500_levels(benchmark::State& state) {
  refit(state, bench_data::spread_levels(500), model_of(0.0, false));
}
BENCHMARK(refit_plain_500_levels);

void refit_two_afc_8_levels(benchmark::State& state) {
  refit(state, bench_data::eight_levels(), model_of(0.5, false));
}
BENCHMARK(refit_two_afc_8_levels);

void refit_two_afc_free_lapse_8_levels(benchmark::State& state) {
  refit(state, bench_data::eight_levels(), model_of(0.5, true));
}
BENCHMARK(refit_two_afc_free_lapse_8_levels);

void refit_two_afc_free_lapse_500_levels(benchmark::State& state) {
  refit(state, bench_data::spread_levels(500), model_of(0.5, true));
}
BENCHMARK(refit_two_afc_free_lapse_500_levels);

void fit_exact_plain_8_levels(benchmark::State& state) {
  global(state, bench_data::eight_levels(), model_of(0.0, false));
}
BENCHMARK(fit_exact_plain_8_levels);

void fit_exact_two_afc_free_lapse_8_levels(benchmark::State& state) {
  global(state, bench_data::eight_levels(), model_of(0.5, true));
}
BENCHMARK(fit_exact_two_afc_free_lapse_8_levels);

void fit_exact_two_afc_free_lapse_500_levels(benchmark::State& state) {
  global(state, bench_data::spread_levels(500), model_of(0.5, true));
}
BENCHMARK(fit_exact_two_afc_free_lapse_500_levels);

// Every sigmoid of the link table (by its index; the label names it), so each one's cost
// per refit compares with the normal's (index 0) on the same table and model: the plain
// model and 2AFC with a free lapse rate, 8 levels. A sigmoid on ln x is refitted on the
// logarithms of the levels, as the analysis fits it.
void refit_sigmoid(benchmark::State& state, double guess, bool lapse_free) {
  const Link& link = link_table()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(link.name);
  ExactModel model = model_of(guess, lapse_free);
  model.link = &link;
  LevelTable table = bench_data::eight_levels();
  if (link.log_axis) {
    for (int i = 0; i < table.count; ++i) table.level[i] = std::log(table.level[i]);
  }
  refit(state, table, model);
}
// Ten rounds of the 64 data sets each, so that every sigmoid refits the same sets the same
// number of times (and an instruction count per refit compares them exactly).
const int last_link = static_cast<int>(link_table().size()) - 1;
BENCHMARK_CAPTURE(refit_sigmoid, plain_8_levels, 0.0, false)
    ->DenseRange(0, last_link)
    ->Iterations(640);
BENCHMARK_CAPTURE(refit_sigmoid, two_afc_free_lapse_8_levels, 0.5, true)
    ->DenseRange(0, last_link)
    ->Iterations(640);

}  // namespace
