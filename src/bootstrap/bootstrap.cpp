// bootstrap.cpp -- the parametric bootstrap of the probit fit.
#include "bootstrap/bootstrap.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "bootstrap/percentile.h"
#include "bootstrap/studentized.h"
#include "model/beta_binomial.h"
#include "numeric/beta.h"
#include "numeric/binomial.h"
#include "probit/model_fit.h"
#include "probit/probit_fit.h"
#include "probit/psychometric.h"

namespace quilmera {

// The gradient of a replicate: 1 / inverse gradient formed in double and rounded once to
// float (the same value as the float quotient: a quotient of floats rounded first to
// double and then to float is correctly rounded, S. A. Figueroa (1995), "When is double
// rounding innocuous?", ACM SIGNUM Newsletter 30(3), 21-26).
float gradient_of(float inverse_gradient) {
  return static_cast<float>(1.0 / static_cast<double>(inverse_gradient));
}

namespace {

// An attempt is accepted when its chi-squared is at most this factor times the level
// count; the bound is formed exactly in double (count times 10.0).
constexpr double chi_squared_factor = 10.0;

// From this many replicates the summaries are formed on several threads.
constexpr int parallel_summary_from = 1000;

// The most threads one bootstrap starts, whatever it is asked for.
constexpr int max_bootstrap_threads = 256;

// The acceptance test of one attempt: the refit converged (result 0) and its chi-squared
// is at most the bound. The float chi-squared is compared in double with the exact bound,
// equality accepted; a NaN compares false and is rejected.
bool attempt_accepted(int result, float chi_squared, double bound) {
  return result == 0 && static_cast<double>(chi_squared) <= bound;
}

// What a refit of one attempt gave; the deviance only when asked for and result is 0.
struct RefitOutcome {
  int result = 1;
  float chi_squared = 0.0f;
  Replicate line;
  double deviance = 0.0;
};

// The exact refitter of the fitted model's levels and trials (one per thread), or none
// for the probit refits and the beta-binomial ones (fit_beta_binomial_from prepares its own).
std::unique_ptr<ExactRefitter> refitter_of(const LevelTable& levels, const FittedModel& fitted) {
  if (!fitted.exact || fitted.beta_binomial) return nullptr;
  return std::make_unique<ExactRefitter>(static_cast<std::size_t>(levels.count),
                                         fitted.axis->data(), fitted.trials->data(),
                                         fitted.exact_model);
}

// The refit of one attempt's counts by the fitted model's fit: fit_model (for the plain
// model fit_probit itself) with a fresh EstimateSet, as every refit had, or for the exact
// fit fit_exact_from the fitted line (by the thread's refitter, prepared once for the
// levels); with want_deviance and a converged refit, the attempt's deviance under its own
// refit.
void refit_attempt(const LevelTable& levels, const int counts[], float criterion,
                   const FittedModel& fitted, bool want_deviance, ExactRefitter* refitter,
                   RefitOutcome& outcome) {
  if (fitted.exact) {
    // The counts in double, in a buffer each thread keeps for its attempts.
    thread_local std::vector<double> positive;
    positive.assign(counts, counts + levels.count);
    const ExactFit fit =
        fitted.beta_binomial
            ? fit_beta_binomial_from(static_cast<std::size_t>(levels.count), fitted.axis->data(),
                                     fitted.trials->data(), positive.data(), fitted.exact_model,
                                     fitted.parameters, fitted.dispersion)
                  .fit
            : refitter->fit_from(positive.data(), fitted.parameters);
    // A refit without a maximum, or flat (without a threshold), is discarded, as a refit
    // that does not converge.
    outcome.result =
        fit.status == FitStatus::converged && !exact_fit_flat(fit.parameters, fitted.span) ? 0 : 1;
    outcome.chi_squared = 0.0f;
    if (outcome.result == 0) {
      outcome.line = exact_replicate(fitted.exact_model, fit.parameters, fitted.criterion);
      outcome.deviance = fit.deviance;
      if (fitted.beta_binomial) {
        const double chi_squared = exact_pearson_chi_squared(
            static_cast<std::size_t>(levels.count), fitted.axis->data(), fitted.trials->data(),
            positive.data(), fitted.exact_model, fit.parameters);
        outcome.line.scale = static_cast<float>(
            pearson_scale(chi_squared, levels.count, fitted.exact_model.lapse_free ? 3 : 2));
      }
    }
    return;
  }
  ModelFit fit;
  outcome.result = fit_model(levels.count, levels.level.data(), levels.trials.data(), counts, criterion,
                             fitted.model, fit);
  outcome.chi_squared = fit.chi_squared;
  outcome.line = Replicate{fit.intercept, fit.slope, fit.threshold, fit.inverse_gradient,
                           fit.lapse};
  if (want_deviance && outcome.result == 0) {
    outcome.deviance = model_deviance(levels.count, levels.level.data(), levels.trials.data(), counts,
                                      fitted.model.guess, fit.lapse, fit.intercept, fit.slope);
  }
}

// The replicate loop on one thread, shared by the default-generator loop and the
// caller-owned-generator loop. draw(j) gives level j's simulated count, refit(counts) the
// attempt's RefitOutcome, store(k, outcome) keeps accepted replicate k. Returns 0, 1 on
// giving up, or 2 when cancel (not null) was found set before an attempt.
template <class Draw, class Refit, class Store>
int replicate_loop(const LevelTable& levels, int replications, Draw&& draw, Refit&& refit,
                   Store&& store, std::int64_t& attempts,
                   const std::atomic<bool>* cancel = nullptr) {
  const int count = levels.count;
  const double chi_squared_bound = static_cast<double>(count) * chi_squared_factor;
  const std::int64_t discard_limit =
      static_cast<std::int64_t>(bootstrap_discard_factor) * replications;
  std::vector<int> simulated(static_cast<std::size_t>(count));
  std::int64_t discarded = 0;
  attempts = 0;
  int k = 0;
  while (k < replications) {
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return 2;
    for (int j = 0; j < count; ++j) simulated[j] = draw(j);
    // The chi-squared is read only after a result of 0.
    const RefitOutcome outcome = refit(static_cast<const int*>(simulated.data()));
    ++attempts;
    if (attempt_accepted(outcome.result, outcome.chi_squared, chi_squared_bound)) {
      store(k, outcome);
      ++k;
    } else if (++discarded >= discard_limit) {
      return 1;
    }
  }
  return 0;
}

// True when every level's draw uses the inversion (mean below 30), which takes exactly one
// deviate per draw unless its search restarts (about once in ten million draws).
bool every_level_inverts(const LevelTable& levels, const float expected[]) {
  for (int j = 0; j < levels.count; ++j) {
    BinomialGenerator generator;
    generator.prepare(expected[j], levels.trials[j]);
    if (!(generator.setup().mu < 30.0f)) return false;
  }
  return true;
}

// parallel_replicates -- the replicate loop with the draws and refits on several threads.
// Algorithm:  attempts are taken in attempt order with the sequential loop's acceptance
//             and give-up rules, so the accepted replicates and the number of attempts are
//             those of the sequential loop. The counts of an attempt are the draws of the
//             random stream that follow the previous attempts' draws, which are found in
//             one of two ways:
//             - When every level draws by inversion, an attempt takes exactly one deviate
//               per level, so attempt a of a run of such attempts starts a whole number of
//               levels further on in the stream: each thread claims the next few attempts
//               as it comes free, jumps its own copy of the generator to each one's place
//               (UniformGenerator::discard), draws and refits it and leaves the outcome in
//               a window of slots by attempt number; the calling thread, between claims of
//               its own, takes the finished attempts in order. No thread waits for the
//               others but where the window (a few claims per thread ahead of the last
//               attempt taken) is full. An attempt whose draws took another number of
//               deviates (a search that restarted) is still right, being drawn from the
//               right place, but the attempts after it are not: the run of attempts starts
//               anew after it, from where its draws ended, and what was drawn for the old
//               run is dropped.
//             - Otherwise (some level draws by BTPE, whose trials take a varying number of
//               deviates) the calling thread draws the counts of a whole batch in stream
//               order, hands the batch to the workers and, while they refit it, draws the
//               next batch into a second buffer; then it joins the refits.
//             Draws and refits beyond the attempt that ends the loop are discarded; the
//             caller's generator is left at an unspecified place.
// Precision:  each refit is fit_model (fit_probit for the plain model) on its own data with
//             its own EstimateSet and ModelFit, its deviance too, and each
//             draw comes from a generator whose set-up depends only on (p, n); nothing is
//             shared between attempts, so no bit depends on the thread.
// Domain:     threads >= 2, as collect_accepted_replicates.
class ParallelReplicates {
 public:
  ParallelReplicates(const LevelTable& levels, float criterion, const FittedModel& fitted,
                     bool want_deviances, const float expected[], const double means[],
                     int replications, int threads, UniformGenerator& uniform)
      : levels_(levels),
        criterion_(criterion),
        fitted_(fitted),
        want_deviances_(want_deviances),
        expected_(expected),
        means_(means),
        replications_(replications),
        threads_(threads),
        uniform_(uniform),
        jumping_(!fitted.beta_binomial && every_level_inverts(levels, expected)) {
    if (jumping_) {
      // Claims of about 1000 level refits (one attempt of 1000 levels, 32 of 8 levels),
      // four claims per thread in flight.
      claim_ = std::clamp(1024 / std::max(levels.count, 1), 1, 32);
      window_.resize(static_cast<std::size_t>(4 * threads * claim_));
    } else {
      // About 2000 level refits per thread and batch: enough work to make the hand-over
      // negligible, little enough that the refits past the end of the loop cost little.
      const int per_thread = std::clamp(2048 / std::max(levels.count, 1), 4, 64);
      batch_size_ = std::min(threads * per_thread, std::max(replications, threads));
      for (Batch& batch : batches_) {
        batch.simulated.resize(static_cast<std::size_t>(batch_size_) * levels.count);
        batch.outcomes.resize(static_cast<std::size_t>(batch_size_));
      }
    }
    // One binomial generator per level, for each thread that draws, so that each keeps
    // that level's set-up.
    const int drawing_threads = jumping_ ? threads : 1;
    binomials_.resize(static_cast<std::size_t>(drawing_threads));
    for (auto& per_level : binomials_) per_level.resize(static_cast<std::size_t>(levels.count));
    for (int t = 0; t < threads; ++t) refitters_.push_back(refitter_of(levels, fitted));
  }

  int run(std::vector<Replicate>& accepted, std::int64_t& attempts,
          std::vector<double>* deviances) {
    std::vector<std::thread> workers;
    workers.reserve(static_cast<std::size_t>(threads_ - 1));
    // A worker that cannot be started (no resources for another thread) leaves its share
    // to the others: the results do not depend on how many there are.
    try {
      for (int t = 1; t < threads_; ++t) {
        workers.emplace_back([this, t] {
          if (jumping_) {
            stream(t, nullptr);
          } else {
            work(t);
          }
        });
      }
    } catch (const std::system_error&) {
    }
    accepted.clear();
    accepted.reserve(static_cast<std::size_t>(replications_));
    int status = 0;
    if (jumping_) {
      Tally tally(levels_.count, replications_, accepted, deviances, fitted_.cancel);
      stream(0, &tally);
      attempts = tally.attempts();
      status = tally.status();
    } else {
      status = run_drawn(accepted, attempts, deviances);
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    batch_ready_.notify_all();
    room_.notify_all();
    for (std::thread& worker : workers) worker.join();
    return status;
  }

 private:
  struct Batch {
    std::vector<int> simulated;  // batch_size_ attempts of levels.count counts each
    std::vector<RefitOutcome> outcomes;
  };

  // An attempt's outcome in the window (jumping mode): the attempt, the run it was drawn
  // for and the deviates its draws took.
  struct Slot {
    std::int64_t attempt = -1;
    std::uint64_t run = 0;
    std::uint64_t deviates = 0;
    RefitOutcome outcome;
  };

  // The acceptance rules of the sequential loop, applied to attempts in order.
  class Tally {
   public:
    Tally(int levels, int replications, std::vector<Replicate>& accepted,
          std::vector<double>* deviances, const std::atomic<bool>* cancel)
        : chi_squared_bound_(static_cast<double>(levels) * chi_squared_factor),
          discard_limit_(static_cast<std::int64_t>(bootstrap_discard_factor) * replications),
          replications_(replications),
          accepted_(accepted),
          deviances_(deviances),
          cancel_(cancel) {}

    // Takes the next attempt; true when the loop ends with it. A converged refit's
    // deviance is kept whether the attempt is accepted or not. A cancel found set ends
    // the loop before the attempt, at most one batch after it was set.
    bool take(const RefitOutcome& outcome) {
      if (cancel_ != nullptr && cancel_->load(std::memory_order_relaxed)) {
        cancelled_ = true;
        return true;
      }
      ++attempts_;
      if (deviances_ != nullptr && outcome.result == 0) deviances_->push_back(outcome.deviance);
      if (attempt_accepted(outcome.result, outcome.chi_squared, chi_squared_bound_)) {
        accepted_.push_back(outcome.line);
        return static_cast<int>(accepted_.size()) == replications_;
      }
      if (++discarded_ >= discard_limit_) {
        gave_up_ = true;
        return true;
      }
      return false;
    }

    std::int64_t attempts() const { return attempts_; }
    int status() const { return cancelled_ ? 2 : gave_up_ ? 1 : 0; }

   private:
    double chi_squared_bound_;
    std::int64_t discard_limit_;
    int replications_;
    std::vector<Replicate>& accepted_;
    std::vector<double>* deviances_;
    const std::atomic<bool>* cancel_;
    std::int64_t attempts_ = 0;
    std::int64_t discarded_ = 0;
    bool gave_up_ = false;
    bool cancelled_ = false;
  };

  int run_drawn(std::vector<Replicate>& accepted, std::int64_t& attempts,
                std::vector<double>* deviances) {
    Tally tally(levels_.count, replications_, accepted, deviances, fitted_.cancel);
    int current = 0;
    draw(batches_[current]);
    bool finished = false;
    while (!finished) {
      publish(&batches_[current]);
      draw(batches_[1 - current]);  // overlaps the workers' refits
      process_until_done(batches_[current], 0);
      wait_done();
      for (const RefitOutcome& outcome : batches_[current].outcomes) {
        if (tally.take(outcome)) {
          finished = true;
          break;
        }
      }
      current = 1 - current;
    }
    attempts = tally.attempts();
    return tally.status();
  }

  // Jumping mode, on every thread: claims attempts while the window has room, draws and
  // refits them, and leaves them in the window if their run is still the current one.
  // With tally (the calling thread) also takes the finished attempts in order, before each
  // claim, until the loop ends.
  void stream(int thread, Tally* tally) {
    const std::uint64_t per_attempt = static_cast<std::uint64_t>(levels_.count);
    const std::int64_t window = static_cast<std::int64_t>(window_.size());
    std::vector<int> counts(static_cast<std::size_t>(levels_.count));
    std::vector<Slot> done(static_cast<std::size_t>(claim_));
    std::vector<BinomialGenerator>& generators = binomials_[static_cast<std::size_t>(thread)];
    ExactRefitter* refitter = refitters_[static_cast<std::size_t>(thread)].get();
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      if (tally != nullptr) {
        bool took = false;
        while (!stopping_) {
          Slot& slot = window_[static_cast<std::size_t>(taken_ % window)];
          if (slot.attempt != taken_ || slot.run != run_) break;
          const std::int64_t attempt = taken_++;
          took = true;
          if (tally->take(slot.outcome)) {
            stopping_ = true;
          } else if (slot.deviates != per_attempt) {
            // The attempts after this one start elsewhere: a new run begins after it.
            run_start_ = start_of(attempt) + slot.deviates;
            run_first_ = attempt + 1;
            next_attempt_ = attempt + 1;
            ++run_;
          }
        }
        if (stopping_) break;
        if (took) room_.notify_all();
      }
      if (next_attempt_ >= taken_ + window) {
        // The window is full: its first attempt is still being refitted.
        (tally != nullptr ? ready_ : room_).wait(lock);
        continue;
      }
      const std::int64_t first = next_attempt_;
      const int size = static_cast<int>(std::min<std::int64_t>(claim_, taken_ + window - first));
      next_attempt_ += size;
      const std::uint64_t run = run_;
      std::uint64_t start = start_of(first);
      lock.unlock();
      for (int i = 0; i < size; ++i, start += per_attempt) {
        Slot& slot = done[static_cast<std::size_t>(i)];
        UniformGenerator stream = uniform_;
        stream.discard(start);
        const std::uint64_t before = stream.drawn();
        for (int j = 0; j < levels_.count; ++j) {
          counts[static_cast<std::size_t>(j)] =
              generators[static_cast<std::size_t>(j)].draw(expected_[j], levels_.trials[j],
                                                           stream);
        }
        slot.attempt = first + i;
        slot.run = run;
        slot.deviates = stream.drawn() - before;
        refit_attempt(levels_, counts.data(), criterion_, fitted_, want_deviances_, refitter,
                      slot.outcome);
      }
      lock.lock();
      if (run == run_) {
        for (int i = 0; i < size; ++i) {
          const Slot& slot = done[static_cast<std::size_t>(i)];
          window_[static_cast<std::size_t>(slot.attempt % window)] = slot;
        }
        if (tally == nullptr) ready_.notify_one();
      }
    }
  }

  // Stream position of an attempt of the current run (jumping mode; under the lock).
  std::uint64_t start_of(std::int64_t attempt) const {
    return run_start_ +
           static_cast<std::uint64_t>(attempt - run_first_) *
               static_cast<std::uint64_t>(levels_.count);
  }

  int* counts_of(Batch& batch, int i) {
    return batch.simulated.data() + static_cast<std::size_t>(i) * levels_.count;
  }

  // The simulated counts of every attempt of the batch, in stream order, on the calling
  // thread (drawn mode).
  void draw(Batch& batch) {
    std::vector<BinomialGenerator>& generators = binomials_[0];
    int* out = batch.simulated.data();
    for (int a = 0; a < batch_size_; ++a) {
      for (int j = 0; j < levels_.count; ++j) {
        BinomialGenerator& generator = generators[static_cast<std::size_t>(j)];
        *out++ = fitted_.beta_binomial
                     ? beta_binomial_count(means_[static_cast<std::size_t>(j)],
                                           fitted_.dispersion, levels_.trials[j], generator,
                                           uniform_)
                     : generator.draw(expected_[j], levels_.trials[j], uniform_);
      }
    }
  }

  // The refit of attempt i of the batch (drawn mode).
  void process(Batch& batch, int i, int thread) {
    int* counts = counts_of(batch, i);
    refit_attempt(levels_, counts, criterion_, fitted_, want_deviances_,
                  refitters_[static_cast<std::size_t>(thread)].get(),
                  batch.outcomes[static_cast<std::size_t>(i)]);
  }

  // Processes attempts of the batch until none is left to take; counts the ones it did.
  void process_until_done(Batch& batch, int thread) {
    int done = 0;
    for (int i = next_.fetch_add(1); i < batch_size_; i = next_.fetch_add(1)) {
      process(batch, i, thread);
      ++done;
    }
    if (done > 0 && finished_.fetch_add(done) + done == batch_size_) {
      std::lock_guard<std::mutex> lock(mutex_);
      batch_done_.notify_all();
    }
  }

  // Hands the batch to the workers. A worker that took the previous batch late (after its
  // last attempt was claimed) may still be inside it, about to find nothing left to claim;
  // the counters are reset only when it has left, or it could claim an attempt of the new
  // batch for the old batch's buffer.
  void publish(Batch* batch) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      batch_done_.wait(lock, [this] { return active_ == 0; });
      next_.store(0);
      finished_.store(0);
      current_ = batch;
      ++generation_;
    }
    batch_ready_.notify_all();
  }

  // Waits until every attempt of the current batch is processed and no worker is still
  // inside the batch, so the next publish cannot hand a late worker the wrong buffer.
  void wait_done() {
    std::unique_lock<std::mutex> lock(mutex_);
    batch_done_.wait(lock, [this] { return finished_.load() == batch_size_ && active_ == 0; });
  }

  void work(int thread) {
    std::uint64_t seen = 0;
    while (true) {
      Batch* batch;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        batch_ready_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
        batch = current_;
        ++active_;
      }
      process_until_done(*batch, thread);
      std::lock_guard<std::mutex> lock(mutex_);
      if (--active_ == 0) batch_done_.notify_all();
    }
  }

  const LevelTable& levels_;
  const float criterion_;
  const FittedModel& fitted_;
  const bool want_deviances_;
  const float* const expected_;
  const double* const means_;  // the exact fit's probabilities in double (beta-binomial draws)
  const int replications_;
  const int threads_;
  UniformGenerator& uniform_;  // drawn mode: drawn from; jumping mode: the origin, unchanged
  const bool jumping_;
  std::vector<std::vector<BinomialGenerator>> binomials_;  // [thread][level]
  std::vector<std::unique_ptr<ExactRefitter>> refitters_;  // [thread], exact fit only
  int batch_size_ = 1;        // drawn mode
  Batch batches_[2];
  int claim_ = 1;             // jumping mode: attempts per claim
  std::vector<Slot> window_;  // jumping mode: by attempt number modulo its size

  std::mutex mutex_;
  std::condition_variable batch_ready_;
  std::condition_variable batch_done_;
  Batch* current_ = nullptr;      // guarded by mutex_
  std::uint64_t generation_ = 0;  // guarded by mutex_
  bool stopping_ = false;         // guarded by mutex_
  int active_ = 0;                // workers inside the current batch, guarded by mutex_
  std::atomic<int> next_{0};      // next attempt of the current batch to process
  std::atomic<int> finished_{0};  // attempts of the current batch processed
  // Jumping mode, all guarded by mutex_: the next attempt to claim, the next to take, the
  // current run (its number, stream position and first attempt), and the condition
  // variables the calling thread waits on for a finished attempt and the others for room
  // in the window.
  std::int64_t next_attempt_ = 0;
  std::int64_t taken_ = 0;
  std::uint64_t run_ = 0;
  std::uint64_t run_start_ = 0;
  std::int64_t run_first_ = 0;
  std::condition_variable ready_;
  std::condition_variable room_;
};

}  // namespace

int run_replicate_loop(const LevelTable& levels, int replications,
                       const std::function<int(int)>& draw,
                       const std::function<AttemptRefit(const int*)>& refit,
                       const std::function<void(int, const Replicate&)>& store,
                       std::int64_t& attempts) {
  return replicate_loop(
      levels, replications, draw,
      [&](const int simulated[]) {
        const AttemptRefit attempt = refit(simulated);
        RefitOutcome outcome;
        outcome.result = attempt.result;
        outcome.chi_squared = attempt.chi_squared;
        outcome.line = attempt.line;
        return outcome;
      },
      [&](int k, const RefitOutcome& outcome) { store(k, outcome.line); }, attempts);
}

int collect_accepted_replicates(const LevelTable& levels, float criterion, float intercept,
                                float slope, int replications, int threads,
                                UniformGenerator& uniform, std::vector<Replicate>& accepted,
                                std::int64_t& attempts) {
  FittedModel plain;
  plain.intercept = intercept;
  plain.slope = slope;
  return collect_model_replicates(levels, criterion, plain, replications, threads, uniform,
                                  accepted, attempts, nullptr);
}

int beta_binomial_count(double p, double rho, int n, BinomialGenerator& generator,
                        UniformGenerator& uniform) {
  if (!(rho > 0.0) || !(p > 0.0 && p < 1.0)) {
    return generator.draw(static_cast<float>(p), n, uniform);
  }
  const double scale = (1.0 - rho) / rho;
  const double q = beta_variate(p * scale, (1.0 - p) * scale, uniform);
  return generator.draw(static_cast<float>(q), n, uniform);
}

double value_span(const std::vector<double>& values) {
  if (values.empty()) return 0.0;
  const auto extremes = std::minmax_element(values.begin(), values.end());
  return *extremes.second - *extremes.first;
}

Replicate exact_replicate(const ExactModel& model, const ExactParameters& p, double criterion) {
  Replicate replicate;
  replicate.intercept = static_cast<float>(p.intercept);
  replicate.slope = static_cast<float>(p.slope);
  replicate.threshold = static_cast<float>(exact_threshold(model, p, criterion));
  replicate.inverse_gradient = static_cast<float>(1.0 / p.slope);
  replicate.lapse = static_cast<float>(model.lapse_free ? p.lapse : model.lapse);
  return replicate;
}

int collect_model_replicates(const LevelTable& levels, float criterion,
                             const FittedModel& fitted, int replications, int threads,
                             UniformGenerator& uniform, std::vector<Replicate>& accepted,
                             std::int64_t& attempts, std::vector<double>* deviances) {
  // The response probabilities of the fitted model; for the plain model
  // model_probability is fitted_probability bit for bit (psychometric.h). The exact fit's
  // are formed in double through its link and rounded once to float, the generator's
  // precision.
  std::vector<float> expected(static_cast<std::size_t>(levels.count));
  std::vector<double> means(static_cast<std::size_t>(levels.count));
  for (int i = 0; i < levels.count; ++i) {
    const std::size_t at = static_cast<std::size_t>(i);
    if (fitted.exact) {
      means[at] = exact_probability(fitted.exact_model, fitted.parameters, (*fitted.axis)[at]);
      expected[at] = static_cast<float>(means[at]);
    } else {
      expected[at] = model_probability(fitted.model.guess, fitted.lapse, fitted.intercept,
                                       fitted.slope, levels.level[i]);
    }
  }
  if (deviances != nullptr) deviances->clear();
  const bool want_deviances = deviances != nullptr;
  // More threads than attempts per batch could use only wait.
  threads = std::min(threads, std::min(std::max(replications, 1), max_bootstrap_threads));
  if (threads > 1) {
    ParallelReplicates parallel(levels, criterion, fitted, want_deviances, expected.data(),
                                means.data(), replications, threads, uniform);
    return parallel.run(accepted, attempts, deviances);
  }
  accepted.clear();
  accepted.reserve(static_cast<std::size_t>(replications));
  // One binomial generator per level, as in the parallel loop: the same draws.
  std::vector<BinomialGenerator> binomials(static_cast<std::size_t>(levels.count));
  const std::unique_ptr<ExactRefitter> refitter = refitter_of(levels, fitted);
  return replicate_loop(
      levels, replications,
      [&](int j) {
        const std::size_t level = static_cast<std::size_t>(j);
        if (fitted.beta_binomial) {
          return beta_binomial_count(means[level], fitted.dispersion, levels.trials[j],
                                     binomials[level], uniform);
        }
        return binomials[level].draw(expected[level], levels.trials[j], uniform);
      },
      [&](const int simulated[]) {
        // Every attempt refitted here is taken, in order: the deviance list is complete.
        RefitOutcome outcome;
        refit_attempt(levels, simulated, criterion, fitted, want_deviances, refitter.get(),
                      outcome);
        if (want_deviances && outcome.result == 0) deviances->push_back(outcome.deviance);
        return outcome;
      },
      [&](int, const RefitOutcome& outcome) { accepted.push_back(outcome.line); },
      attempts, fitted.cancel);
}

BootstrapSummary summarise_replicates(const std::vector<Replicate>& replicates, int threads) {
  const int n = static_cast<int>(replicates.size());
  std::vector<float> thresholds(replicates.size());
  std::vector<float> inverse_gradients(replicates.size());
  std::vector<float> gradients(replicates.size());
  for (std::size_t k = 0; k < replicates.size(); ++k) {
    thresholds[k] = replicates[k].threshold;
    inverse_gradients[k] = replicates[k].inverse_gradient;
    gradients[k] = gradient_of(replicates[k].inverse_gradient);
  }
  BootstrapSummary summary;
  const auto threshold = [&] {
    summary.threshold_sd = percentile_summary(n, thresholds.data(), summary.threshold_bounds);
  };
  const auto gradient = [&] {
    summary.gradient_sd = percentile_summary(n, gradients.data(), summary.gradient_bounds);
  };
  // The other two beside the calling thread's. A sort of a few thousand values by
  // shell_sort takes about a millisecond, as long as the rest of a short run on every
  // core; by the radix sort (sort_if_order_unique, every sample without a zero or a NaN)
  // a few hundredths of one, about what starting a thread costs.
  std::vector<std::thread> helpers;
  if (threads >= 2 && n >= parallel_summary_from) {
    try {
      helpers.emplace_back(threshold);
      if (threads >= 3) helpers.emplace_back(gradient);
    } catch (const std::system_error&) {
    }
  }
  summary.inverse_gradient_sd =
      percentile_summary(n, inverse_gradients.data(), summary.inverse_gradient_bounds);
  if (helpers.empty()) threshold();
  if (helpers.size() < 2) gradient();
  for (std::thread& helper : helpers) helper.join();
  return summary;
}

}  // namespace quilmera
