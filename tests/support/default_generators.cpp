// default_generators.cpp -- the process-wide generators of the tests and small tools.
#include "support/default_generators.h"

namespace quilmera {

namespace {

// The default instance, constant-initialised, so it holds its initial state before any
// code runs (a test reads it during static initialisation).
UniformGenerator default_instance;

}  // namespace

UniformGenerator& default_uniform() { return default_instance; }

void seed_uniform(std::int32_t seed) { default_instance.seed(seed); }

double next_uniform() { return default_instance.next(); }

double uniform_from_state(UniformState& state) { return default_instance.from_state(state); }

void step_uniform_state(UniformState& state) { default_instance.step(state); }

UniformState current_uniform_state() { return default_instance.state(); }

BinomialGenerator& default_binomial() {
  static BinomialGenerator instance;
  return instance;
}

int binomial_variate(float p, int n) { return default_binomial().draw(p, n, default_uniform()); }

int binomial_variate_from(float p, int n, const double* deviates, int count,
                          BinomialTrace& trace) {
  return default_binomial().draw_from(p, n, deviates, count, trace);
}

BinomialStep btpe_test_candidate(int y, float v) { return default_binomial().test_candidate(y, v); }

const BinomialSetup& binomial_setup() { return default_binomial().setup(); }

BinomialSetupWork binomial_setup_work() { return default_binomial().setup_work(); }

}  // namespace quilmera
