// coverage.cpp -- the coverage benchmark: how often the bootstrap's 95% intervals of the
// threshold and the gradient hold the true values, for every interval method, over a
// table of designs. A measurement, not a timing: every data set has its own fixed seed,
// so a run gives the same table for every thread count.
//
//   coverage [--data-sets N] [--replications B] [--threads T] [--seed S] [--design TEXT]
//
// (defaults 4000 data sets, B = 1000, every core; --design runs the designs whose name
// contains TEXT, each with the seeds it has in the whole run) prints one Markdown table: per design, estimate and method, the coverage of the 95%
// interval with its Wilson 95% interval, the shares of intervals wholly below and wholly
// above the truth, and the count of undefined (BCa) intervals.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/coverage.h"

namespace {

using quilmera::CoverageDesign;
using quilmera::CoverageTally;

// The true function: threshold mu (P at the criterion) and spread sigma of the normal,
// intercept -mu / sigma, slope 1 / sigma.
constexpr double mu = 5.0;
constexpr double sigma = 2.0;

std::vector<double> spaced(int count, double from, double to) {
  std::vector<double> levels;
  for (int i = 0; i < count; ++i) {
    levels.push_back(mu + sigma * (from + (to - from) * i / (count - 1)));
  }
  return levels;
}

CoverageDesign yes_no(int levels, int trials, bool skewed, double dispersion = 0.0,
                      bool overdispersion = false) {
  CoverageDesign d;
  d.levels = skewed ? spaced(levels, -1.0, 3.0) : spaced(levels, -2.0, 2.0);
  d.trials = trials;
  d.intercept = -mu / sigma;
  d.slope = 1.0 / sigma;
  d.dispersion = dispersion;
  d.criterion = 0.5f;
  d.name = "yes/no " + std::to_string(levels) + "x" + std::to_string(trials) +
           (skewed ? " skewed" : " symmetric");
  if (dispersion > 0.0) {
    char text[32];
    std::snprintf(text, sizeof text, " rho=%g", dispersion);
    d.name += text;
  }
  d.overdispersion = overdispersion;
  if (overdispersion) d.name += " --overdispersion";
  return d;
}

CoverageDesign two_afc(int trials, double lapse, bool free_lapse) {
  CoverageDesign d;
  d.levels = spaced(6, -1.5, 2.5);
  d.trials = trials;
  d.guess = 0.5;
  d.lapse = lapse;
  d.intercept = -mu / sigma;
  d.slope = 1.0 / sigma;
  d.criterion = 0.75f;
  d.model.guess = 0.5f;
  if (free_lapse) {
    d.model.lapse_free = true;
    d.model.lapse_max = 0.06f;
  } else {
    d.model.lapse = static_cast<float>(lapse);
  }
  char text[96];
  std::snprintf(text, sizeof text, "2AFC 6x%d lapse %g %s", trials, lapse,
                free_lapse ? "free" : "fixed");
  d.name = text;
  return d;
}

std::vector<CoverageDesign> designs() {
  std::vector<CoverageDesign> table;
  for (int levels : {5, 8}) {
    for (int trials : {20, 40, 100}) {
      for (bool skewed : {false, true}) table.push_back(yes_no(levels, trials, skewed));
    }
  }
  for (int trials : {20, 50}) {
    for (double lapse : {0.0, 0.02}) {
      for (bool free_lapse : {false, true}) table.push_back(two_afc(trials, lapse, free_lapse));
    }
  }
  // Overdispersed counts fitted as binomial and as beta-binomial, and binomial counts
  // fitted as beta-binomial (what the option costs where it is not needed).
  for (bool overdispersion : {false, true}) {
    table.push_back(yes_no(8, 40, false, 0.05, overdispersion));
    table.push_back(yes_no(5, 100, false, 0.05, overdispersion));
  }
  table.push_back(yes_no(8, 40, false, 0.0, true));
  return table;
}

void print_row(const std::string& design, const char* estimate, const char* method,
               const CoverageTally& t) {
  const std::int64_t n = t.total();
  double lo = 0.0, hi = 0.0;
  quilmera::wilson_interval(t.covered, n, 1.959963984540054, lo, hi);
  const double share = n > 0 ? 100.0 * t.covered / n : 0.0;
  std::printf("| %s | %s | %s | %lld | %.1f [%.1f, %.1f] | %.1f | %.1f | %lld |\n",
              design.c_str(), estimate, method, static_cast<long long>(n), share, 100.0 * lo,
              100.0 * hi, n > 0 ? 100.0 * t.below / n : 0.0, n > 0 ? 100.0 * t.above / n : 0.0,
              static_cast<long long>(t.undefined));
}

int usage() {
  std::fprintf(stderr,
               "usage: coverage [--data-sets N] [--replications B] [--threads T] [--seed S] "
               "[--design TEXT]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int data_sets = 4000;
  int replications = 1000;
  int threads = quilmera::available_cores();
  unsigned long long seed = 20261225;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    const char* value = argv[++i];
    if (arg == "--data-sets") data_sets = std::atoi(value);
    else if (arg == "--replications") replications = std::atoi(value);
    else if (arg == "--threads") threads = std::atoi(value);
    else if (arg == "--seed") seed = std::strtoull(value, nullptr, 10);
    else if (arg == "--design") only = value;
    else return usage();
  }
  if (data_sets < 1 || replications < 1 || replications > quilmera::max_replications ||
      threads < 1) {
    return usage();
  }
  std::printf("%d data sets per design, B = %d, seed %llu; coverage of the 95%% interval "
              "(%%, Wilson 95%% interval), %% wholly below and above the truth\n\n",
              data_sets, replications, seed);
  std::printf("| design | estimate | method | fitted | coverage | below | above | undefined |\n");
  std::printf("| --- | --- | --- | ---: | --- | ---: | ---: | ---: |\n");
  const std::vector<CoverageDesign> table = designs();
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t d = 0; d < table.size(); ++d) {
    if (!only.empty() && table[d].name.find(only) == std::string::npos) continue;
    const auto design_start = std::chrono::steady_clock::now();
    const quilmera::CoverageResult r = quilmera::simulate_coverage(
        table[d], static_cast<int>(d), seed, data_sets, replications, threads);
    std::fprintf(stderr, "%s: %.0f s\n", table[d].name.c_str(),
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - design_start)
                     .count());
    // The studentized bounds only where the design is fitted with overdispersion.
    const int methods = table[d].overdispersion ? quilmera::coverage_method_count : 2;
    for (int m = 0; m < methods; ++m) {
      print_row(table[d].name, "threshold",
                quilmera::interval_method_name(quilmera::coverage_methods[m]), r.threshold95[m]);
    }
    for (int m = 0; m < methods; ++m) {
      print_row(table[d].name, "gradient",
                quilmera::interval_method_name(quilmera::coverage_methods[m]), r.gradient95[m]);
    }
    if (r.unfitted > 0) {
      std::fprintf(stderr, "%s: %lld of %lld data sets without estimates or bootstrap\n",
                   table[d].name.c_str(), static_cast<long long>(r.unfitted),
                   static_cast<long long>(r.data_sets));
    }
    std::fflush(stdout);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "%.0f s on %d threads\n", seconds, threads);
  return 0;
}
