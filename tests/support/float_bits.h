// float_bits.h -- test helpers for bit-exact comparison of floating-point results.
//
// Reproduced values are compared bit for bit and shown as hexadecimal floats (%a), so a
// difference of one unit in the last place is visible in a failure message.
#ifndef QUILMERA_TESTS_SUPPORT_FLOAT_BITS_H
#define QUILMERA_TESTS_SUPPORT_FLOAT_BITS_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

inline std::uint32_t float_bits(float v) {
  std::uint32_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

inline std::uint64_t double_bits(double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

inline std::string hex_float(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%a", v);
  return text;
}

// Passes when actual and expected have the same bits (so +0 and -0 differ, and a NaN
// equals only the same NaN).
inline ::testing::AssertionResult same_float(float actual, float expected) {
  if (float_bits(actual) == float_bits(expected)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "actual " << hex_float(actual) << " (" << actual << "), expected "
         << hex_float(expected) << " (" << expected << ")";
}

inline ::testing::AssertionResult same_double(double actual, double expected) {
  if (double_bits(actual) == double_bits(expected)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "actual " << hex_float(actual) << " (" << actual << "), expected "
         << hex_float(expected) << " (" << expected << ")";
}

#endif  // QUILMERA_TESTS_SUPPORT_FLOAT_BITS_H
