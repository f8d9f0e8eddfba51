// uniform.h -- the 48-bit linear congruential generator of uniform deviates in [0, 1).
// One process-wide generator, seeded once by the driver; not thread-safe.
#ifndef QUILMERA_NUMERIC_UNIFORM_H
#define QUILMERA_NUMERIC_UNIFORM_H

#include <cstdint>

// The 48-bit state X = w0 + w1 * 2^16 + w2 * 2^32, least significant word first.
struct UniformState {
  std::uint16_t w0;
  std::uint16_t w1;
  std::uint16_t w2;
};

// Seeds the process-wide generator and resets its multiplier and addend.
void seed_uniform(std::int32_t seed);

// The next deviate of the process-wide generator: 0 <= u < 1.
double next_uniform();

// Advances state by one step and returns the new state as a fraction of 2^48.
double uniform_from_state(UniformState& state);

// Advances state in place by one step of X <- (a X + c) mod 2^48.
void step_uniform_state(UniformState& state);

// A copy of the process-wide state (for tests and diagnostics).
UniformState current_uniform_state();

#endif  // QUILMERA_NUMERIC_UNIFORM_H
