// bench_plot.cpp -- a plot's cost beside the analysis it shows.
//
// band: bootstrap_band over the curve of the 8-level example and its 1000 accepted
// replicates (the pointwise percentiles of the replicates' fitted functions). render/svg,
// render/png, render/pdf: measuring and drawing the whole plot, band included, to bytes in
// each format. The analysis itself (analyse with 1000 replications on one thread) is
// timed alongside, as the yardstick the plots are held to.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/curve.h"
#include "data_sets.h"
#include "plot/plot.h"
#include "plot/plot_data.h"

using namespace quilmera;

namespace {

struct Analysed {
  DataFile data;
  AnalysisOptions options;
  AnalysisStatus status = AnalysisStatus::complete;
  AnalysisResult result;
};

const Analysed& eight_level_analysis() {
  static const Analysed analysed = [] {
    Analysed a;
    a.data.table = bench_data::eight_levels();
    a.data.criterion = bench_data::criterion;
    a.options.replications = 1000;
    a.options.threads = 1;
    a.status = analyse(a.data.table, a.data.criterion, a.options, a.result);
    return a;
  }();
  return analysed;
}

void analysis(benchmark::State& state) {
  const Analysed& a = eight_level_analysis();
  for (auto _ : state) {
    AnalysisResult result;
    benchmark::DoNotOptimize(analyse(a.data.table, a.data.criterion, a.options, result));
  }
}
BENCHMARK(analysis)->Unit(benchmark::kMillisecond);

void band(benchmark::State& state) {
  const Analysed& a = eight_level_analysis();
  const std::vector<CurvePoint> curve =
      fitted_curve_points(a.result.intercept, a.result.slope, a.data.table);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        bootstrap_band(curve, a.options.model, a.result.guess, a.result.replicates));
  }
  state.counters["points"] = static_cast<double>(curve.size());
}
BENCHMARK(band)->Unit(benchmark::kMicrosecond);

void render(benchmark::State& state, PlotFormat format) {
  const Analysed& a = eight_level_analysis();
  std::string bytes;
  std::string error;
  for (auto _ : state) {
    const PlotData plot =
        plot_data_of("detection", "detection.txt", a.data, a.options.model, a.status, a.result);
    if (!render_plot(plot, format, bytes, error)) state.SkipWithError(error.c_str());
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK_CAPTURE(render, svg, PlotFormat::svg)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(render, png, PlotFormat::png)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(render, pdf, PlotFormat::pdf)->Unit(benchmark::kMillisecond);

}  // namespace
