// refit_bits.cpp -- every refit of a bootstrap-like run to the bit, for comparing two builds
// (refit_bits.py): which refits a change of the exact fitter alters, and by how much.
//
// refit_bits SIGMOID LEVELS SETS SEED
//
// The design: 5 levels (bench_data::five_levels, 20 trials), 8 (eight_levels, 40 trials) or
// LEVELS spread over 1 .. 10 (spread_levels, 40 trials), fitted by fit_exact with the
// plain model of the sigmoid (on ln x for a sigmoid on a log axis). SETS data sets drawn
// from that fit (std::mt19937 seeded SEED, std::binomial_distribution) are refitted by an
// ExactRefitter from the generating line, as the bootstrap refits, and each by fit_exact
// too. One line per set: the set, the refit's status, intercept, slope and log-likelihood
// (hexadecimal floating point, every bit), its Newton steps over every start, and
// fit_exact's status and log-likelihood. A measurement, not a benchmark.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "data_sets.h"
#include "model/exact_fit.h"

using namespace quilmera;

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: refit_bits SIGMOID LEVELS SETS SEED\n");
    return 2;
  }
  const Link* link = find_link(argv[1]);
  const int levels = std::atoi(argv[2]);
  const int sets = std::atoi(argv[3]);
  if (link == nullptr || levels < 2 || sets < 1) {
    std::fprintf(stderr, "refit_bits: no such sigmoid, or fewer than 2 levels or 1 set\n");
    return 2;
  }
  ExactModel model;
  model.link = link;
  const LevelTable table = levels == 5   ? bench_data::five_levels()
                           : levels == 8 ? bench_data::eight_levels()
                                         : bench_data::spread_levels(levels);
  std::vector<double> t, n, r;
  for (int i = 0; i < table.count; ++i) {
    t.push_back(link->log_axis ? std::log(table.level[i]) : table.level[i]);
    n.push_back(table.trials[i]);
    r.push_back(table.positive[i]);
  }
  const ExactFit fit = fit_exact(t.size(), t.data(), n.data(), r.data(), model);
  if (fit.status != FitStatus::converged) {
    std::fprintf(stderr, "refit_bits: the design's own fit has no maximum\n");
    return 1;
  }
  std::mt19937 random(static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)));
  ExactRefitter refitter(t.size(), t.data(), n.data(), model);
  for (int set = 0; set < sets; ++set) {
    std::vector<double> draw;
    for (std::size_t i = 0; i < t.size(); ++i) {
      const double p = link->cdf(fit.parameters.intercept + fit.parameters.slope * t[i]);
      draw.push_back(std::binomial_distribution<int>(static_cast<int>(n[i]), p)(random));
    }
    const ExactFit refit = refitter.fit_from(draw.data(), fit.parameters);
    const ExactFit global = fit_exact(t.size(), t.data(), n.data(), draw.data(), model);
    std::printf("%d %d %a %a %a %d %d %a\n", set, static_cast<int>(refit.status),
                refit.parameters.intercept, refit.parameters.slope, refit.log_likelihood,
                refit.iterations, static_cast<int>(global.status), global.log_likelihood);
  }
  return 0;
}
