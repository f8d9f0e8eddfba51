// uniform.h -- the 48-bit linear congruential generator of uniform deviates in [0, 1):
// X <- (0x5DEECE66D X + 0xB) mod 2^48, output X / 2^48, seeded as POSIX srand48 seeds.
// One process-wide generator, seeded once by the driver; not thread-safe. Before the
// first seeding its state is (0x330E, 0xABCD, 0x1234).
#ifndef QUILMERA_NUMERIC_UNIFORM_H
#define QUILMERA_NUMERIC_UNIFORM_H

#include <cstdint>

// The 48-bit state X = w0 + w1 * 2^16 + w2 * 2^32, least significant word first.
struct UniformState {
  std::uint16_t w0;
  std::uint16_t w1;
  std::uint16_t w2;
};

// Seeds the process-wide generator: state (0x330E, low 16 bits of seed, high 16 bits of
// seed), two's complement for a negative seed; resets its multiplier and addend.
void seed_uniform(std::int32_t seed);

// The next deviate of the process-wide generator: 0 <= u < 1, exactly X / 2^48 of the
// stepped state, equal to what drand48 returns after srand48 with the same seed.
double next_uniform();

// Advances state by one step and returns the new state as a fraction of 2^48.
double uniform_from_state(UniformState& state);

// Advances state in place by one step of X <- (a X + c) mod 2^48, with the process-wide
// multiplier a and addend c.
void step_uniform_state(UniformState& state);

// A copy of the process-wide state (for tests and diagnostics).
UniformState current_uniform_state();

#endif  // QUILMERA_NUMERIC_UNIFORM_H
