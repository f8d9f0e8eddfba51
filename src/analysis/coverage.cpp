// coverage.cpp -- the coverage of the bootstrap's confidence intervals, by simulation.
#include "analysis/coverage.h"

#include <atomic>
#include <cmath>
#include <thread>

#include "model/link.h"

namespace quilmera {

namespace {

// SplitMix64's finaliser (S. Vigna; Steele, Lea and Flood 2014): a bijection that
// spreads the bits of a number over all 64, so neighbouring data-set numbers give
// unrelated seeds.
std::uint64_t mix(std::uint64_t z) {
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

double true_probability(const CoverageDesign& design, double x) {
  return design.guess +
         (1.0 - design.guess - design.lapse) *
             normal_link().cdf(design.intercept + design.slope * x);
}

// Whether an interval holds the truth; its bounds may be NaN (undefined).
void tally(float lower, float upper, double truth, CoverageTally& t) {
  if (std::isnan(lower) || std::isnan(upper)) {
    ++t.undefined;
  } else if (static_cast<double>(upper) < truth) {
    ++t.below;
  } else if (static_cast<double>(lower) > truth) {
    ++t.above;
  } else {
    ++t.covered;
  }
}

void add(CoverageTally& to, const CoverageTally& from) {
  to.covered += from.covered;
  to.below += from.below;
  to.above += from.above;
  to.undefined += from.undefined;
}

}  // namespace

double true_threshold(const CoverageDesign& design) {
  const double f = (design.criterion - design.guess) / (1.0 - design.guess - design.lapse);
  return (normal_link().quantile(f) - design.intercept) / design.slope;
}

LevelTable simulate_data_set(const CoverageDesign& design, std::mt19937_64& engine) {
  LevelTable table;
  for (double x : design.levels) {
    double p = true_probability(design, x);
    if (design.dispersion > 0.0) {
      // Beta(p k, (1 - p) k) with k = (1 - rho) / rho has mean p and gives the counts
      // the dispersion rho: var = n p (1 - p) (1 + (n - 1) rho).
      const double k = (1.0 - design.dispersion) / design.dispersion;
      std::gamma_distribution<double> a(p * k, 1.0);
      std::gamma_distribution<double> b((1.0 - p) * k, 1.0);
      const double ga = a(engine);
      const double gb = b(engine);
      p = ga + gb > 0.0 ? ga / (ga + gb) : p;
    }
    // The count as the sum of the trials' Bernoulli outcomes: exact, and free of the
    // lgamma that std::binomial_distribution calls, whose sign global (signgam) makes it
    // unsafe on several threads at once.
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    int count = 0;
    for (int k = 0; k < design.trials; ++k) count += uniform(engine) < p ? 1 : 0;
    table.push_back(static_cast<float>(x), design.trials, count);
  }
  return table;
}

CoverageResult simulate_coverage(const CoverageDesign& design, int design_number,
                                 std::uint64_t seed, int data_sets, int replications,
                                 int threads) {
  // One record per data set, filled by whichever thread takes it and summed in order.
  struct Outcome {
    bool fitted = false;
    CoverageTally threshold95[coverage_method_count], gradient95[coverage_method_count];
    CoverageTally threshold90[coverage_method_count], gradient90[coverage_method_count];
  };
  std::vector<Outcome> outcomes(static_cast<std::size_t>(data_sets));
  const double threshold = true_threshold(design);
  const double gradient = design.slope;
  std::atomic<int> next{0};
  const auto work = [&] {
    for (int i = next++; i < data_sets; i = next++) {
      std::mt19937_64 engine(
          mix(mix(seed) ^ mix(static_cast<std::uint64_t>(design_number) << 32 |
                              static_cast<std::uint32_t>(i))));
      const LevelTable table = simulate_data_set(design, engine);
      AnalysisOptions options;
      options.replications = replications;
      options.seed = static_cast<std::int32_t>(engine() & 0x7fffffff);
      options.threads = 1;
      options.model = design.model;
      options.interval = IntervalMethod::bca;
      options.overdispersion = design.overdispersion;
      AnalysisResult result;
      if (analyse(table, design.criterion, options, result) != AnalysisStatus::complete) {
        continue;
      }
      Outcome& o = outcomes[static_cast<std::size_t>(i)];
      o.fitted = true;
      const CriterionEstimate& c = result.criteria.front();
      // The studentized bounds of the same replicates, beside the BCa ones.
      AnalysisResult studentized;
      if (design.overdispersion) {
        studentized = result;
        fill_studentized_bounds(table, options, studentized);
      }
      const CriterionEstimate& s = studentized.criteria.empty() ? c : studentized.criteria.front();
      const IntervalSet* thresholds[] = {&c.threshold_bounds, &c.threshold_method_bounds,
                                         &s.threshold_method_bounds};
      const IntervalSet* gradients[] = {&result.summary.gradient_bounds,
                                        &result.gradient_method_bounds,
                                        &studentized.gradient_method_bounds};
      const int methods = design.overdispersion ? 3 : 2;
      for (int m = 0; m < methods; ++m) {
        tally(thresholds[m]->lower95, thresholds[m]->upper95, threshold, o.threshold95[m]);
        tally(gradients[m]->lower95, gradients[m]->upper95, gradient, o.gradient95[m]);
        tally(thresholds[m]->lower90, thresholds[m]->upper90, threshold, o.threshold90[m]);
        tally(gradients[m]->lower90, gradients[m]->upper90, gradient, o.gradient90[m]);
      }
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  CoverageResult result;
  result.data_sets = data_sets;
  for (const Outcome& o : outcomes) {
    if (!o.fitted) {
      ++result.unfitted;
      continue;
    }
    for (int m = 0; m < coverage_method_count; ++m) {
      add(result.threshold95[m], o.threshold95[m]);
      add(result.gradient95[m], o.gradient95[m]);
      add(result.threshold90[m], o.threshold90[m]);
      add(result.gradient90[m], o.gradient90[m]);
    }
  }
  return result;
}

void wilson_interval(std::int64_t k, std::int64_t n, double z, double& lower, double& upper) {
  if (n <= 0) {
    lower = 0.0;
    upper = 1.0;
    return;
  }
  const double nn = static_cast<double>(n);
  const double p = static_cast<double>(k) / nn;
  const double z2 = z * z;
  const double centre = (p + z2 / (2.0 * nn)) / (1.0 + z2 / nn);
  const double half = z * std::sqrt(p * (1.0 - p) / nn + z2 / (4.0 * nn * nn)) / (1.0 + z2 / nn);
  lower = centre - half;
  upper = centre + half;
}

}  // namespace quilmera
