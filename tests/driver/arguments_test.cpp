// arguments_test.cpp -- the replication-count argument: atol's reading, saturated.
//
// Expected values: by hand for the table, and the C library's strtol (which reads as atol
// does and saturates at the limits of long) clamped to int for the generated texts.
#include "driver/arguments.h"

#include <climits>
#include <cstdlib>
#include <random>
#include <string>

#include <gtest/gtest.h>

using namespace quilmera;

namespace {

// The rows pin down one reading order: leading whitespace is skipped, then at most one sign, then
// digits up to the first other character. Text with no digit at that point gives 0, so "+-5" and
// "- 5" are 0 while "1e3" is 1.
TEST(parse_replications, reads_as_atol_does) {
  struct Case {
    const char* text;
    int value;
  };
  const Case cases[] = {
      {"1000", 1000},     {"2000abc", 2000}, {"+7", 7},        {"-5", -5},
      {"  42", 42},       {"\t\n\v\f\r 12", 12}, {"0005000", 5000}, {"5001", 5001},
      {"12 34", 12},      {"1e3", 1},        {"0x10", 0},      {"999.9", 999},
      {"abc", 0},         {"", 0},           {"+", 0},         {"-", 0},
      {"- 5", 0},         {"+-5", 0},        {"--5", 0},       {"-0", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_replications(c.text), c.value) << "text \"" << c.text << "\"";
  }
}

TEST(parse_replications, saturates_instead_of_wrapping) {
  struct Case {
    const char* text;
    int value;
  };
  // The rows sit on both sides of each int limit and past 64 bits. The last row has more digits
  // than any long holds but a small value, so saturation must depend on the value and not on the
  // digit count.
  const Case cases[] = {
      {"2147483647", INT_MAX},
      {"2147483648", INT_MAX},
      {"4294968296", INT_MAX},  // 2^32 + 1000: wraps to 1000 in 32 bits
      {"18446744073709552616", INT_MAX},  // 2^64 + 1000
      {"99999999999999999999999999999999999999999999999999", INT_MAX},
      {"-2147483648", INT_MIN},
      {"-2147483649", INT_MIN},
      {"-4294967296", INT_MIN},  // -2^32: wraps to 0
      {"-18446744073709551617", INT_MIN},
      {"  +00000000000000000000000000000000000000001000x", 1000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_replications(c.text), c.value) << "text \"" << c.text << "\"";
  }
}

TEST(parse_replications, agrees_with_strtol_clamped_to_int) {
  // The fixed seed makes every run draw the same texts.
  std::mt19937 generator(5000);
  const std::string alphabet = "0123456789 \t+-x.9";
  for (int trial = 0; trial < 200000; ++trial) {
    std::string text;
    // Lengths run from 0 to 25, so empty texts occur, and a long run of digits can exceed even a
    // 64-bit long.
    const int length = static_cast<int>(generator() % 26);
    for (int i = 0; i < length; ++i) text += alphabet[generator() % alphabet.size()];
    long expected = std::strtol(text.c_str(), nullptr, 10);
    // Where long is no wider than int, strtol has already saturated and neither clamp changes
    // anything.
    if (expected > INT_MAX) expected = INT_MAX;
    if (expected < INT_MIN) expected = INT_MIN;
    ASSERT_EQ(parse_replications(text.c_str()), expected) << "text \"" << text << "\"";
  }
}

}  // namespace

TEST(parse_thread_count, accepts_only_whole_numbers_from_one) {
  struct Case {
    const char* text;
    bool accepted;
    // Compared only in accepted rows; the 0 in refused rows is a filler.
    int threads;
  };
  const Case cases[] = {
      {"1", true, 1},
      {"15", true, 15},
      {"007", true, 7},
      {"99999999999999999999", true, INT_MAX},  // held at the limit, never wrapped
      {"0", false, 0},
      {"000", false, 0},
      {"", false, 0},
      {"-2", false, 0},
      {"+2", false, 0},
      {" 2", false, 0},
      {"2 ", false, 0},
      {"2x", false, 0},
      {"2.0", false, 0},
      {"two", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    // No accepted count can be -1, so any write on refusal shows.
    int threads = -1;
    ASSERT_EQ(parse_thread_count(c.text, threads), c.accepted);
    EXPECT_EQ(threads, c.accepted ? c.threads : -1);  // untouched when refused
  }
  int threads = -1;
  // Null is tested outside the table because the trace message there appends the text to a
  // std::string, which needs a valid pointer.
  EXPECT_FALSE(parse_thread_count(nullptr, threads));
}
