// uniform.cpp -- the 48-bit linear congruential generator of uniform deviates.
//
// Algorithm:  X <- (a X + c) mod 2^48 with a = 0x5DEECE66D and c = 0xB, seeded by
//             X = (seed << 16) + 0x330E, output X / 2^48; the multiplier, addend, seeding
//             rule and output of the POSIX drand48 family (POSIX.1-2017, the drand48
//             page). D. E. Knuth, The Art of Computer
//             Programming, vol. 2, 3rd ed. (1997), sec. 3.2.1, for the method.
// Accuracy:   exact: the step is integer arithmetic modulo 2^48 and the output is X * 2^-48
//             without rounding. The stream equals the C library's drand48 after srand48
//             with the same seed, and the state after 10,000 steps equals the closed form
//             a^n X0 + c (a^n - 1) / (a - 1) mod 2^48; see tests/numeric/uniform_test.cpp.
// Precision:  the state is three unsigned 16-bit words; each step forms unsigned 32-bit
//             partial sums, whose dropped carries all lie above bit 47. The output sums
//             w2 2^-16 + (w1 2^-32 + w0 2^-48) in double, the bracket first; every term
//             and partial sum is exact.
// Domain:     any 32-bit seed (a negative one by its two's-complement bits); never fails,
//             never prints. Deviates satisfy 0 <= u < 1, and u = 0 only for the state 0.
// Deviations: none.
#include "numeric/uniform.h"

#include <cstdint>

namespace quilmera {

namespace {

// The state after seeding, as the low word.
constexpr std::uint16_t seed_low_word = 0x330E;

// Multiplier a = 25214903917 = 0x5DEECE66D, least significant 16-bit word first.
constexpr std::uint16_t standard_multiplier[3] = {0xE66D, 0xDEEC, 0x0005};

// Addend c = 11.
constexpr std::uint16_t standard_addend = 0x000B;

// 2^-16, 2^-32 and 2^-48, exact in double: the weights of the state words in the output.
constexpr double two_to_minus_16 = 1.0 / 65536.0;
constexpr double two_to_minus_32 = two_to_minus_16 * two_to_minus_16;
constexpr double two_to_minus_48 = two_to_minus_32 * two_to_minus_16;


}  // namespace

void UniformGenerator::seed(std::int32_t seed) {
  // The bits of the seed, two's complement for a negative one.
  const std::uint32_t bits = static_cast<std::uint32_t>(seed);
  state_.w0 = seed_low_word;
  state_.w1 = static_cast<std::uint16_t>(bits & 0xFFFFu);
  state_.w2 = static_cast<std::uint16_t>(bits >> 16);
  multiplier_[0] = standard_multiplier[0];
  multiplier_[1] = standard_multiplier[1];
  multiplier_[2] = standard_multiplier[2];
  addend_ = standard_addend;
  drawn_ = 0;
}

void UniformGenerator::seed_state(std::uint64_t state) {
  state_.w0 = static_cast<std::uint16_t>(state & 0xFFFFu);
  state_.w1 = static_cast<std::uint16_t>((state >> 16) & 0xFFFFu);
  state_.w2 = static_cast<std::uint16_t>((state >> 32) & 0xFFFFu);
  multiplier_[0] = standard_multiplier[0];
  multiplier_[1] = standard_multiplier[1];
  multiplier_[2] = standard_multiplier[2];
  addend_ = standard_addend;
  drawn_ = 0;
}

void UniformGenerator::discard(std::uint64_t steps) {
  // X_k = A X + C with (A, C) the k-th power of the map (a, c), by repeated squaring;
  // every product is taken modulo 2^64 and reduced to its low 48 bits, which is exact
  // modulo 2^48.
  constexpr std::uint64_t mask = (std::uint64_t{1} << 48) - 1;
  std::uint64_t power_a = std::uint64_t{multiplier_[0]} | (std::uint64_t{multiplier_[1]} << 16) |
                          (std::uint64_t{multiplier_[2]} << 32);
  std::uint64_t power_c = addend_;
  std::uint64_t a = 1;
  std::uint64_t c = 0;
  drawn_ += steps;
  for (; steps != 0; steps >>= 1) {
    if ((steps & 1) != 0) {
      a = (power_a * a) & mask;
      c = (power_a * c + power_c) & mask;
    }
    power_c = (power_a * power_c + power_c) & mask;
    power_a = (power_a * power_a) & mask;
  }
  const std::uint64_t x = std::uint64_t{state_.w0} | (std::uint64_t{state_.w1} << 16) |
                          (std::uint64_t{state_.w2} << 32);
  const std::uint64_t y = (a * x + c) & mask;
  state_.w0 = static_cast<std::uint16_t>(y & 0xFFFFu);
  state_.w1 = static_cast<std::uint16_t>((y >> 16) & 0xFFFFu);
  state_.w2 = static_cast<std::uint16_t>((y >> 32) & 0xFFFFu);
}

void UniformGenerator::step(UniformState& state) const {
  // Every factor is widened to unsigned 32 bits before it is multiplied: two 16-bit
  // words would otherwise be promoted to int, whose product can overflow.
  const std::uint32_t a0 = multiplier_[0];
  const std::uint32_t a1 = multiplier_[1];
  const std::uint32_t a2 = multiplier_[2];
  const std::uint32_t x0 = state.w0;
  const std::uint32_t x1 = state.w1;
  const std::uint32_t x2 = state.w2;

  std::uint32_t s = a0 * x0 + addend_;  // at most 0xE66D * 0xFFFF + 0xFFFF < 2^32
  const std::uint16_t t0 = static_cast<std::uint16_t>(s & 0xFFFFu);
  s = (s >> 16) + a0 * x1 + a1 * x0;  // modulo 2^32: the carries lost are above bit 47
  const std::uint16_t t1 = static_cast<std::uint16_t>(s & 0xFFFFu);
  s = (s >> 16) + a0 * x2 + a1 * x1 + a2 * x0;
  state.w0 = t0;
  state.w1 = t1;
  state.w2 = static_cast<std::uint16_t>(s & 0xFFFFu);
}

double UniformGenerator::from_state(UniformState& state) const {
  step(state);
  // Every product and sum below is exact in double, so the result is X * 2^-48.
  return static_cast<double>(state.w2) * two_to_minus_16 +
         (static_cast<double>(state.w1) * two_to_minus_32 +
          static_cast<double>(state.w0) * two_to_minus_48);
}

}  // namespace quilmera
