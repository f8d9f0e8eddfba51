// default_generators.h -- one process-wide uniform generator and one binomial generator
// drawing from it, as the tests and small tools drive them: the library's generators are
// objects their callers own, and nothing in the library draws from these.
#ifndef QUILMERA_TESTS_SUPPORT_DEFAULT_GENERATORS_H
#define QUILMERA_TESTS_SUPPORT_DEFAULT_GENERATORS_H

#include <cstdint>

#include "numeric/binomial.h"
#include "numeric/uniform.h"

namespace quilmera {

// ---- The default instance ---------------------------------------------------------------
// One generator for the whole process, unguarded (one thread only). Before the first
// seeding its state is (0x330E, 0xABCD, 0x1234).

UniformGenerator& default_uniform();

// default_uniform().seed(seed).
void seed_uniform(std::int32_t seed);

// default_uniform().next().
double next_uniform();

// default_uniform().from_state(state).
double uniform_from_state(UniformState& state);

// default_uniform().step(state).
void step_uniform_state(UniformState& state);

// A copy of the default instance's state.
UniformState current_uniform_state();

// ---- The default instance ---------------------------------------------------------------
// One generator for the whole process, drawing from default_uniform(); unguarded (one
// thread only). For tests and small tools.

BinomialGenerator& default_binomial();

// default_binomial().draw(p, n, default_uniform()).
int binomial_variate(float p, int n);

// default_binomial().draw_from(p, n, deviates, count, trace).
int binomial_variate_from(float p, int n, const double* deviates, int count,
                          BinomialTrace& trace);

// default_binomial().test_candidate(y, v).
BinomialStep btpe_test_candidate(int y, float v);

// default_binomial().setup() and .setup_work().
const BinomialSetup& binomial_setup();
BinomialSetupWork binomial_setup_work();

}  // namespace quilmera

#endif  // QUILMERA_TESTS_SUPPORT_DEFAULT_GENERATORS_H
