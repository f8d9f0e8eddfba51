// uniform.h -- the 48-bit linear congruential generator of uniform deviates in [0, 1):
// X <- (0x5DEECE66D X + 0xB) mod 2^48, output X / 2^48, seeded as POSIX srand48 seeds.
//
// A UniformGenerator is an object its caller owns: every analysis has its own, so two
// analyses in one process, or on two threads, never share a stream. (The tests' one
// process-wide instance lives with the tests, in tests/support/default_generators.h.)
#ifndef QUILMERA_NUMERIC_UNIFORM_H
#define QUILMERA_NUMERIC_UNIFORM_H

#include <cstdint>

namespace quilmera {

// The 48-bit state X = w0 + w1 * 2^16 + w2 * 2^32, least significant word first.
struct UniformState {
  std::uint16_t w0;
  std::uint16_t w1;
  std::uint16_t w2;
};

class UniformGenerator {
 public:
  // The unseeded generator: state (0x330E, 0xABCD, 0x1234), the drand48 family's initial
  // state, with the standard multiplier and addend.
  constexpr UniformGenerator() = default;
  // The generator as seed() leaves it.
  explicit UniformGenerator(std::int32_t seed) { this->seed(seed); }

  // State (0x330E, low 16 bits of seed, high 16 bits of seed), two's complement for a
  // negative seed; multiplier and addend reset to their standard values.
  void seed(std::int32_t seed);

  // State X = the low 48 bits of state, with the standard multiplier and addend: any of
  // the 2^48 states, where seed() reaches 2^32 of them.
  void seed_state(std::uint64_t state);

  // The next deviate: 0 <= u < 1, exactly X / 2^48 of the stepped state, equal to what
  // drand48 returns after srand48 with the same seed.
  double next() {
    ++drawn_;
    return from_state(state_);
  }

  // Advances the state by steps steps at once, as that many calls of next() would, in
  // O(log steps) operations (the k-th power of the affine map X -> a X + c).
  void discard(std::uint64_t steps);

  // The number of deviates drawn (and discarded) since construction or the last seed().
  std::uint64_t drawn() const { return drawn_; }

  // Advances state by one step with this generator's multiplier and addend and returns
  // the new state as a fraction of 2^48.
  double from_state(UniformState& state) const;

  // Advances state in place by one step of X <- (a X + c) mod 2^48.
  void step(UniformState& state) const;

  UniformState state() const { return state_; }

 private:
  UniformState state_ = {0x330E, 0xABCD, 0x1234};
  std::uint16_t multiplier_[3] = {0xE66D, 0xDEEC, 0x0005};  // 0x5DEECE66D, low word first
  std::uint16_t addend_ = 0x000B;
  std::uint64_t drawn_ = 0;
};

}  // namespace quilmera

#endif  // QUILMERA_NUMERIC_UNIFORM_H
