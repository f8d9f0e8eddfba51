// floor.cpp -- the floor of one thread's bootstrap: the bare arithmetic a parametric
// bootstrap of the cumulative normal cannot do without, against the library's own.
//
//   floor DATAFILE REPLICATIONS ROUNDS
//
// Reads DATAFILE with the program's reader and fits it as quilmera-batch does (analyse(),
// plain model, one thread, the default seed). Then, in ROUNDS interleaved rounds, times
//   - floor: REPLICATIONS attempts, each drawing the very binomial counts the bootstrap
//     draws (the data set's own stream, one generator per level, the probabilities of the
//     fitted line) and refitting them by glm's iteratively reweighted least squares from
//     the generating line, probit link, with one erfc (F) and one exp (f) per level and
//     pass and glm's deviance, 2 sum y ln(y / mu) + (1 - y) ln((1 - y) / (1 - mu)), for its
//     convergence test |D - D_old| / (|D| + 0.1) < 1e-10, the exact fitter's tolerance;
//   - refits: the same draws, refitted by the exact fitter as the bootstrap refits them
//     (ExactRefitter::fit_from the fitted line);
//   - analyse: the library's whole analysis of the data set on one thread, REPLICATIONS
//     replications (the initial fit, the bootstrap, its summaries; for yes/no data its
//     default BCa bounds with their jackknife);
//   - percentile: the same analysis with percentile bounds, which need no jackknife: the
//     most that any cheaper way to the BCa acceleration could save.
// It prints the median and the fastest time of each, the ratios of the medians to the
// floor's, and per refit the passes over the levels each makes: the floor's evaluations
// of F, and the exact fitter's evaluations of the sigmoid (values(), F or 1 - F; a pass
// that evaluates both F and 1 - F apart counts twice), counted through a copy of the
// normal link that counts its calls and gives the same bits.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "analysis/analysis.h"
#include "input/data_file.h"
#include "model/exact_fit.h"
#include "model/link.h"
#include "numeric/binomial.h"
#include "numeric/uniform.h"

using namespace quilmera;

namespace {

std::uint64_t evaluations = 0;

double counting_cdf(double z) {
  ++evaluations;
  return normal_link().cdf(z);
}
double counting_complement(double z) {
  ++evaluations;
  return normal_link().complement(z);
}
// Both at once count twice, as they did apart: for the normal they are two erfc.
void counting_cdf_and_complement(double z, double& cdf, double& complement) {
  evaluations += 2;
  normal_link().cdf_and_complement(z, cdf, complement);
}
void counting_values(double z, LinkValues& v) {
  ++evaluations;
  normal_link().values(z, v);
}

Link counting_normal() {
  Link link = normal_link();
  link.cdf = counting_cdf;
  link.complement = counting_complement;
  link.values = counting_values;
  link.cdf_and_complement = counting_cdf_and_complement;
  return link;
}

// What the loops share: the levels, the trials, the draws' probabilities and the stream.
struct Design {
  std::vector<double> t, n;
  std::vector<int> trials;
  std::vector<float> expected;
  ExactParameters line;
  std::uint64_t stream = 0;
};

// glm.fit's probit link: eta clamped to +-qnorm(2^-52), mu.eta at least 2^-52.
constexpr double eps = 2.220446049250313e-16;
constexpr double eta_bound = 8.125890664701906;
constexpr double inverse_sqrt_2 = 0.70710678118654752440;
constexpr double inverse_sqrt_2pi = 0.39894228040143267794;

double y_log_y(double y, double mu) { return y > 0.0 ? y * std::log(y / mu) : 0.0; }

// One refit by IRLS from the line (a, b); returns the passes over the levels (evaluations
// of F per level) and leaves the fitted line in a, b.
int irls(const Design& d, const std::vector<int>& r, double& a, double& b,
         std::vector<double>& eta, std::vector<double>& mu) {
  const std::size_t m = d.t.size();
  const auto deviance_at = [&]() {
    double dev = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
      const double y = r[i] / d.n[i];
      dev += 2.0 * d.n[i] * (y_log_y(y, mu[i]) + y_log_y(1.0 - y, 1.0 - mu[i]));
    }
    return dev;
  };
  const auto evaluate = [&]() {
    for (std::size_t i = 0; i < m; ++i) {
      eta[i] = a + b * d.t[i];
      mu[i] = 0.5 * std::erfc(-std::min(std::max(eta[i], -eta_bound), eta_bound) *
                              inverse_sqrt_2);
    }
  };
  evaluate();
  double dev_old = deviance_at();
  int passes = 1;
  for (int iteration = 0; iteration < 100; ++iteration) {
    // The weighted least-squares line through the working responses.
    double sw = 0.0, sx = 0.0, sz = 0.0;
    double sxx = 0.0, sxz = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
      const double e = std::min(std::max(eta[i], -eta_bound), eta_bound);
      const double dmu = std::max(inverse_sqrt_2pi * std::exp(-0.5 * e * e), eps);
      const double w = d.n[i] * dmu * dmu / (mu[i] * (1.0 - mu[i]));
      const double z = eta[i] + (r[i] / d.n[i] - mu[i]) / dmu;
      sw += w;
      sx += w * d.t[i];
      sz += w * z;
      sxx += w * d.t[i] * d.t[i];
      sxz += w * d.t[i] * z;
    }
    const double mx = sx / sw, mz = sz / sw;
    b = (sxz - sx * mz) / (sxx - sx * mx);
    a = mz - b * mx;
    evaluate();
    ++passes;
    const double dev = deviance_at();
    if (std::fabs(dev - dev_old) / (std::fabs(dev) + 0.1) < 1e-10) break;
    dev_old = dev;
  }
  return passes;
}

// The draws of one attempt into r, from the stream as the bootstrap draws them.
void draw(const Design& d, std::vector<BinomialGenerator>& generators, UniformGenerator& uniform,
          std::vector<int>& r) {
  for (std::size_t i = 0; i < d.t.size(); ++i) {
    r[i] = generators[i].draw(d.expected[i], d.trials[i], uniform);
  }
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The three timed loops, each a function of its own (not inlined), so that an instruction
// count (valgrind --tool=callgrind) shows each one's share. Each returns its time.
__attribute__((noinline)) double floor_loop(const Design& d, int replications, long& passes,
                                            double& checksum) {
  const std::size_t m = d.t.size();
  std::vector<int> r(m);
  std::vector<double> eta(m), mu(m);
  UniformGenerator uniform;
  uniform.seed_state(d.stream);
  std::vector<BinomialGenerator> generators(m);
  passes = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < replications; ++k) {
    draw(d, generators, uniform, r);
    double a = d.line.intercept, b = d.line.slope;
    passes += irls(d, r, a, b, eta, mu);
    checksum += b;
  }
  return seconds_since(start);
}

__attribute__((noinline)) double refit_loop(const Design& d, const ExactModel& model,
                                            int replications, long& evaluated,
                                            double& checksum) {
  const std::size_t m = d.t.size();
  std::vector<int> r(m);
  std::vector<double> positive(m);
  UniformGenerator uniform;
  uniform.seed_state(d.stream);
  std::vector<BinomialGenerator> generators(m);
  ExactRefitter refitter(m, d.t.data(), d.n.data(), model);
  evaluations = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < replications; ++k) {
    draw(d, generators, uniform, r);
    std::copy(r.begin(), r.end(), positive.begin());
    checksum += refitter.fit_from(positive.data(), d.line).parameters.slope;
  }
  const double seconds = seconds_since(start);
  evaluated = static_cast<long>(evaluations);
  return seconds;
}

__attribute__((noinline)) double analyse_once(const DataFile& data,
                                              const AnalysisOptions& options,
                                              double& checksum) {
  const auto start = std::chrono::steady_clock::now();
  AnalysisResult result;
  analyse(data.table, data.criterion, options, result);
  const double seconds = seconds_since(start);
  checksum += result.summary.threshold_sd;
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: floor DATAFILE REPLICATIONS ROUNDS\n");
    return 2;
  }
  const DataFile data = read_data_file(argv[1]);
  if (data.status != ReadStatus::ok) {
    std::fprintf(stderr, "floor: %s\n", data_file_message(data, argv[1]).c_str());
    return 1;
  }
  const int replications = std::atoi(argv[2]);
  const int rounds = std::atoi(argv[3]);
  if (replications < 1 || rounds < 1) {
    std::fprintf(stderr, "floor: REPLICATIONS >= 1, ROUNDS >= 1\n");
    return 2;
  }
  AnalysisOptions options;
  options.replications = replications;
  options.threads = 1;
  AnalysisResult fitted;
  if (analyse(data.table, data.criterion, options, fitted) != AnalysisStatus::complete) {
    std::fprintf(stderr, "floor: the data set has no complete analysis\n");
    return 1;
  }
  Design d;
  const Link counting = counting_normal();
  ExactModel model;
  model.link = &counting;
  d.line = fitted.exact;
  d.stream = data_set_stream(data.table, options);
  for (int i = 0; i < data.table.count; ++i) {
    d.t.push_back(data.table.level[i]);
    d.n.push_back(data.table.trials[i]);
    d.trials.push_back(data.table.trials[i]);
    d.expected.push_back(static_cast<float>(exact_probability(model, d.line, d.t.back())));
  }
  const std::size_t m = d.t.size();
  AnalysisOptions percentile = options;
  percentile.interval = IntervalMethod::percentile;
  std::vector<double> floor_times, refit_times, analyse_times, percentile_times;
  long floor_passes = 0, refit_evaluations = 0;
  double checksum = 0.0;
  for (int round = 0; round < rounds; ++round) {
    floor_times.push_back(floor_loop(d, replications, floor_passes, checksum));
    refit_times.push_back(refit_loop(d, model, replications, refit_evaluations, checksum));
    analyse_times.push_back(analyse_once(data, options, checksum));
    percentile_times.push_back(analyse_once(data, percentile, checksum));
  }
  const double floor_median = median(floor_times);
  const auto line = [&](const char* name, const std::vector<double>& times) {
    std::printf("%-10s median %9.3f ms  fastest %9.3f ms  %5.2f x the floor\n", name,
                1e3 * median(times), 1e3 * *std::min_element(times.begin(), times.end()),
                median(times) / floor_median);
  };
  std::printf("%s: %zu levels, %d replications, %d rounds\n", argv[1], m, replications,
              rounds);
  line("floor", floor_times);
  line("refits", refit_times);
  line("analyse", analyse_times);
  line("percentile", percentile_times);
  std::printf("passes over the levels per refit: floor %.2f, exact fitter %.2f\n",
              static_cast<double>(floor_passes) / replications,
              static_cast<double>(refit_evaluations) / replications / static_cast<double>(m));
  std::printf("(checksum %.6g)\n", checksum);
  return 0;
}
