// compare.cpp -- differences between conditions, Holm's adjustment, the joint-fit test.
#include "analysis/compare.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>
#include <system_error>
#include <thread>

#include "analysis/goodness_of_fit.h"
#include "bootstrap/percentile.h"
#include "numeric/binomial.h"
#include "numeric/uniform.h"

namespace quilmera {

const char* compared_quantity_name(ComparedQuantity quantity) {
  switch (quantity) {
    case ComparedQuantity::threshold:
      return "threshold";
    case ComparedQuantity::gradient:
      return "gradient";
    case ComparedQuantity::slope_at_threshold:
      return "slope_at_threshold";
  }
  return "";
}

// Appends the entries criterion by criterion, with the slope entry present only where the estimate
// has one. Two conditions' lists therefore match index by index only if their criteria agree and
// have slopes in the same places.
std::vector<ComparedValues> compared_values(const AnalysisOptions& options,
                                            const std::vector<CriterionEstimate>& criteria,
                                            float gradient,
                                            const std::vector<Replicate>& replicates) {
  std::vector<ComparedValues> values;
  for (const CriterionEstimate& estimate : criteria) {
    ComparedValues threshold;
    threshold.criterion = estimate.criterion;
    threshold.quantity = ComparedQuantity::threshold;
    threshold.estimate = estimate.threshold;
    for (const Replicate& r : replicates) {
      threshold.replicates.push_back(replicate_threshold(options, estimate.criterion, r));
    }
    values.push_back(std::move(threshold));
    ComparedValues slope_of_line;
    slope_of_line.criterion = estimate.criterion;
    slope_of_line.quantity = ComparedQuantity::gradient;
    // The gradient does not depend on the criterion, so the same estimate and replicates are
    // repeated under each one: two criteria give two gradient entries that differ only in their
    // criterion field.
    slope_of_line.estimate = gradient;
    for (const Replicate& r : replicates) {
      slope_of_line.replicates.push_back(gradient_of(r.inverse_gradient));
    }
    values.push_back(std::move(slope_of_line));
    // Threshold and gradient are already stored by now, so a missing slope drops just the third
    // entry of this criterion.
    if (!estimate.slope_at_threshold) continue;
    ComparedValues slope;
    slope.criterion = estimate.criterion;
    slope.quantity = ComparedQuantity::slope_at_threshold;
    slope.estimate = static_cast<float>(*estimate.slope_at_threshold);
    // The slope is recomputed from the replicate's own parameters at the same criterion, then
    // narrowed to float as the estimate is, so both carry the same rounding.
    for (const Replicate& r : replicates) {
      slope.replicates.push_back(static_cast<float>(exact_slope_at_threshold(
          options.model, ExactParameters{r.intercept, r.slope, r.lapse}, estimate.criterion)));
    }
    values.push_back(std::move(slope));
  }
  return values;
}

bool difference_of(const ComparedValues& first, const ComparedValues& second, Difference& out) {
  const std::size_t count = first.replicates.size();
  // Replicates are paired by index, so unequal counts leave nothing to pair. This return comes
  // before the first write to out, which keeps whatever it held.
  if (count == 0 || second.replicates.size() != count) return false;
  out.first = first.estimate;
  out.second = second.estimate;
  out.difference = static_cast<float>(static_cast<double>(second.estimate) - first.estimate);
  out.replicates = static_cast<int>(count);
  std::vector<float> d(count);
  std::int64_t at_most_zero = 0;
  std::int64_t at_least_zero = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const double value = static_cast<double>(second.replicates[k]) - first.replicates[k];
    d[k] = static_cast<float>(value);
    // A difference of exactly 0 enters both tallies, so ties push p upward. If all B differences
    // are 0, the tail is B + 1 and p is capped at 1.
    at_most_zero += value <= 0.0 ? 1 : 0;
    at_least_zero += value >= 0.0 ? 1 : 0;
  }
  out.sd = percentile_summary(static_cast<int>(count), d.data(), out.bounds);
  // The added 1 keeps p above 0. With 1999 replicates and 24 differences at or below 0 (the
  // smaller tally), the tail is 25 and p = 2 * 25 / 2000 = 0.025; the smallest possible p there is
  // 2 / 2000 = 0.001.
  const double tail = static_cast<double>(std::min(at_most_zero, at_least_zero) + 1);
  out.p = std::min(1.0, 2.0 * tail / static_cast<double>(count + 1));
  return true;
}

std::vector<double> holm_adjusted(const std::vector<double>& p) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < p.size(); ++i) {
    // NaN compares false with everything, which would break the ordering the sort needs. Leaving
    // its index out also keeps it out of m.
    if (!std::isnan(p[i])) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&p](std::size_t a, std::size_t b) { return p[a] < p[b]; });
  // Starting from a copy leaves NaN entries as they were, since the loop below writes only through
  // order.
  std::vector<double> adjusted = p;
  const double m = static_cast<double>(order.size());
  double running = 0.0;
  for (std::size_t j = 0; j < order.size(); ++j) {
    // j counts from 0, so the factor runs from m down to 1. For p = {0.04, 0.01, 0.03} the sorted
    // products are 0.03, 0.06 and 0.04; the running maximum lifts the last to 0.06, and the result
    // in input order is {0.06, 0.03, 0.06}.
    const double value = std::min(1.0, (m - static_cast<double>(j)) * p[order[j]]);
    running = std::max(running, value);
    adjusted[order[j]] = running;
  }
  return adjusted;
}

std::string condition_key(const std::vector<std::string>& values) {
  std::string key;
  // The length prefix keeps separators inside a value harmless: {"a;b", "c"} becomes "3:a;b;1:c;".
  // An empty value still leaves a mark, "0:;", while an empty list gives an empty key.
  for (const std::string& value : values) key += std::to_string(value.size()) + ":" + value + ";";
  return key;
}

bool parse_shared_parameters(const std::vector<std::string>& names, unsigned& shared,
                             std::string& error) {
  // Bits accumulate as names are read, so after a failure shared may hold the names accepted
  // before the bad one. Use it only when the function returns true.
  shared = 0;
  for (const std::string& name : names) {
    const unsigned bit = name == "threshold" ? shared_threshold
                         : name == "gradient" ? shared_gradient
                         : name == "lapse"    ? shared_lapse
                                              : 0u;
    if (bit == 0) {
      error = "'" + name + "' is not one of threshold, gradient, lapse";
      return false;
    }
    if (shared & bit) {
      error = "'" + name + "' given twice";
      return false;
    }
    shared |= bit;
  }
  // Reached with no bit set only when names is empty, because each name either adds a bit or has
  // already returned false.
  if (shared == 0) {
    error = "name at least one of threshold, gradient, lapse";
    return false;
  }
  return true;
}

std::string shared_parameters_text(unsigned shared) {
  std::string text;
  for (const auto& entry : {std::make_pair(shared_threshold, "threshold"),
                            std::make_pair(shared_gradient, "gradient"),
                            std::make_pair(shared_lapse, "lapse")}) {
    if (shared & entry.first) text += std::string(text.empty() ? "" : ",") + entry.second;
  }
  return text;
}

namespace {

// The simulated data sets of the joint test whose counts are held at once.
constexpr int simulation_block = 4096;

JointCondition condition_of(const LevelTable& table, const PsychometricModel& model) {
  JointCondition c;
  for (int i = 0; i < table.count; ++i) {
    // Levels are moved to the model's fitting axis here, once, so the fits and the simulation
    // below work on t directly. Table order is kept, and the simulated counts rely on it.
    c.t.push_back(axis_of(model, static_cast<double>(table.level[i])));
    c.n.push_back(table.trials[i]);
    c.r.push_back(table.positive[i]);
  }
  return c;
}

// The separate fits of the conditions (the fuller model), each searched from its start
// when one is given; false at the first without a maximum.
bool fit_separately(const std::vector<JointCondition>& conditions, const ExactModel& model,
                    const std::vector<ExactParameters>* starts, std::vector<ExactParameters>& fits,
                    double& log_likelihood, std::size_t& failed) {
  fits.clear();
  log_likelihood = 0.0;
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    const JointCondition& c = conditions[i];
    // When starts is given it is indexed by condition, so it must hold at least as many entries as
    // conditions.
    const ExactFit fit =
        starts == nullptr
            ? fit_exact(c.t.size(), c.t.data(), c.n.data(), c.r.data(), model)
            : fit_exact_from(c.t.size(), c.t.data(), c.n.data(), c.r.data(), model, (*starts)[i]);
    if (fit.status != FitStatus::converged) {
      // On this path fits and log_likelihood cover just the conditions before i; failed is written
      // nowhere else.
      failed = i;
      return false;
    }
    fits.push_back(fit.parameters);
    // The conditions are separate data sets, so the fuller model's log-likelihood is the sum of
    // theirs.
    log_likelihood += fit.log_likelihood;
  }
  return true;
}

// The likelihood-ratio statistic of one simulated data set, or NaN when a refit failed.
double simulated_statistic(const std::vector<JointCondition>& conditions, const ExactModel& model,
                           unsigned shared, double criterion,
                           const std::vector<ExactParameters>& truth) {
  std::vector<ExactParameters> fits;
  double fuller = 0.0;
  std::size_t failed = 0;
  // The search starts from the parameters the counts were simulated from, and the joint fit below
  // starts in turn from these separate fits, as it does for the observed data.
  if (!fit_separately(conditions, model, &truth, fits, fuller, failed)) {
    return std::nan("");
  }
  const JointFit lesser = fit_joint(conditions, model, shared, criterion, fits);
  if (lesser.status != FitStatus::converged) return std::nan("");
  // The lesser model is nested in the fuller one, so a negative value can only come from the
  // searches' tolerance or rounding. The observed statistic is clamped the same way, which keeps
  // the two comparable.
  return std::max(0.0, 2.0 * (fuller - lesser.log_likelihood));
}

}  // namespace

JointTest joint_test(const std::vector<LevelTable>& tables, const std::vector<std::string>& names,
                     const AnalysisOptions& options, unsigned shared, std::uint64_t stream) {
  JointTest test;
  const PsychometricModel& model = options.model;
  const ExactModel exact = exact_model_of(model);
  // Requires at least one criterion; front() on an empty vector is undefined.
  const double criterion = options.criteria.front();
  std::vector<JointCondition> conditions;
  for (const LevelTable& table : tables) conditions.push_back(condition_of(table, model));
  std::vector<ExactParameters> separate;
  std::size_t failed = 0;
  if (!fit_separately(conditions, exact, nullptr, separate, test.fuller_log_likelihood, failed)) {
    test.message = "the fit of " + names[failed] + " has no maximum: no joint fit";
    return test;
  }
  const JointFit lesser = fit_joint(conditions, exact, shared, criterion, separate);
  if (lesser.status != FitStatus::converged) {
    test.message = "the fit with shared " + shared_parameters_text(shared) + " did not converge";
    return test;
  }
  test.lesser_log_likelihood = lesser.log_likelihood;
  // Passing 0 as the shared bits counts the fuller model. With three conditions of two free
  // parameters each and one of them shared, that is 6 - 4 = 2 degrees of freedom.
  test.df = joint_free_parameters(conditions.size(), exact, 0) - lesser.free_parameters;
  test.statistic = std::max(0.0, 2.0 * (test.fuller_log_likelihood - test.lesser_log_likelihood));
  test.p_chi_squared = chi_squared_p_value(test.statistic, test.df);
  for (const ExactParameters& p : lesser.parameters) {
    LesserEstimate estimate;
    ExactModel at = exact;
    // A free lapse takes its fitted value; otherwise the fixed one from the model stays and is
    // what gets reported.
    if (model.lapse_free) at.lapse = p.lapse;
    for (float c : options.criteria) {
      estimate.thresholds.push_back(
          static_cast<float>(stimulus_of(model, exact_threshold(at, p, c))));
      estimate.slopes.push_back(static_cast<float>(exact_slope_at_threshold(model, p, c)));
    }
    estimate.gradient = static_cast<float>(p.slope);
    estimate.lapse = static_cast<float>(at.lapse);
    test.lesser.push_back(estimate);
  }
  // The chi-squared result stands by itself, so with no replications the test returns complete and
  // p_monte_carlo stays empty. A later cancellation takes this back.
  test.complete = true;
  const int count = options.replications;
  if (count < 1) return test;

  // The simulated counts, drawn in stream order, a block of data sets at a time, before
  // the block's refits run on the threads: each data set's statistic depends on its counts
  // alone, so the result is the same for every thread count.
  UniformGenerator uniform;
  uniform.seed_state(stream);
  std::size_t levels = 0;
  for (const JointCondition& c : conditions) levels += c.t.size();
  std::vector<double> statistics(static_cast<std::size_t>(count));
  std::vector<double> block_counts;
  const int threads = std::max(
      1, std::min(options.threads > 0 ? options.threads : available_cores(), count));
  for (int first = 0; first < count && !analysis_cancelled(options);
       first += simulation_block) {
    // The last block takes the remainder: 10000 data sets run as 4096, 4096 and 1808.
    const int size = std::min(simulation_block, count - first);
    block_counts.assign(static_cast<std::size_t>(size) * levels, 0.0);
    std::size_t at = 0;
    for (int k = 0; k < size; ++k) {
      for (std::size_t i = 0; i < conditions.size(); ++i) {
        const JointCondition& c = conditions[i];
        // The binomial generator is made anew for each condition, while uniform carries on through
        // all blocks. Reordering these loops would change which draws reach which level.
        BinomialGenerator binomial;
        for (std::size_t j = 0; j < c.t.size(); ++j) {
          const double p = exact_probability(exact, lesser.parameters[i], c.t[j]);
          block_counts[at++] = binomial.draw(static_cast<float>(p), static_cast<int>(c.n[j]), uniform);
        }
      }
    }
    // Hands out data set indices, so each k goes to exactly one thread however unevenly the refits
    // take.
    std::atomic<int> next{0};
    const auto work = [&]() {
      // Each worker overwrites r in its own copy; t and n stay those of the observed conditions.
      std::vector<JointCondition> data = conditions;
      for (int k = next++; k < size && !analysis_cancelled(options); k = next++) {
        // Data set k occupies levels consecutive counts: with 12 levels in all, k = 5 starts at
        // 60. The loops below must read in the order the drawing loops wrote.
        std::size_t from = static_cast<std::size_t>(k) * levels;
        for (JointCondition& c : data) {
          for (double& r : c.r) r = block_counts[from++];
        }
        // Each thread writes to a different element, so no lock is needed.
        statistics[static_cast<std::size_t>(first + k)] =
            simulated_statistic(data, exact, shared, criterion, lesser.parameters);
      }
    };
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread also works: 8 threads and a block of 3 data sets
    // start 2 extra ones.
    for (int t = 1; t < std::min(threads, size); ++t) {
      try {
        pool.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // fewer threads: the same result
      }
    }
    work();
    // The workers hold references to next and block_counts, so all must finish before this block's
    // scope ends and the counts are refilled.
    for (std::thread& thread : pool) thread.join();
  }
  // Must come before the tally: data sets skipped by a cancellation still hold the initial 0.0,
  // which would pass for a converged statistic.
  if (analysis_cancelled(options)) {
    test.complete = false;
    test.message = analysis_status_message(AnalysisStatus::cancelled);
    return test;
  }
  std::vector<double> converged;
  for (double s : statistics) {
    // Failed refits are set apart, not counted as small statistics, so samples and failed add up
    // to count.
    if (std::isnan(s)) {
      ++test.failed;
    } else {
      converged.push_back(s);
    }
  }
  test.samples = static_cast<int>(converged.size());
  test.p_monte_carlo = monte_carlo_p_value(test.statistic, converged);
  return test;
}

}  // namespace quilmera
