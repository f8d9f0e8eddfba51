// degenerate_test.cpp -- tests of check_degenerate.
//
// Expected codes are worked out by hand from the statement of each pattern in degenerate.h; the float
// proportions of the tolerance cases are noted beside them (r / n rounded to float32).
#include "probit/degenerate.h"

#include <vector>

#include <gtest/gtest.h>

using namespace quilmera;

namespace {

struct DegenerateCase {
  const char* note;
  std::vector<int> n, r;
  int code;
};

int check(const DegenerateCase& c) {
  return check_degenerate(static_cast<int>(c.n.size()), c.n.data(), c.r.data());
}

TEST(check_degenerate, codes_of_the_patterns) {
  const DegenerateCase cases[] = {
      {"no levels", {}, {}, 2},
      {"one level with a positive response", {10}, {3}, 1},
      {"one level at 100%", {10}, {10}, 1},
      {"one level without a positive response", {10}, {0}, 2},
      {"0 0 0 of 10: no positive response", {10, 10, 10}, {0, 0, 0}, 2},
      {"10 10 10 of 10: all positive", {10, 10, 10}, {10, 10, 10}, 2},
      {"more positive responses than trials everywhere", {10, 10}, {11, 12}, 2},
      {"0 0 4 of 10: positive responses at the last level only", {10, 10, 10}, {0, 0, 4}, 1},
      {"3 10 10 of 10: below 100% at the first level only", {10, 10, 10}, {3, 10, 10}, 1},
      {"0 10 of 10: 1, since the last-level test comes first", {10, 10}, {0, 10}, 1},
      {"0 0 10 10 of 10: abrupt switch", {10, 10, 10, 10}, {0, 0, 10, 10}, 3},
      {"0 5 10 of 10: one level between 0% and 100%", {10, 10, 10}, {0, 5, 10}, 3},
      {"0 0 5 10 10 of 10: one level between, longer", {10, 10, 10, 10, 10},
       {0, 0, 5, 10, 10}, 3},
      {"0 3 7 10 of 10: two levels between", {10, 10, 10, 10}, {0, 3, 7, 10}, 0},
      {"2 5 2 of 10: symmetric", {10, 10, 10}, {2, 5, 2}, 4},
      {"2 9 2 of 10: the middle level is not compared", {10, 10, 10}, {2, 9, 2}, 4},
      {"2 6 6 2 of 10", {10, 10, 10, 10}, {2, 6, 6, 2}, 4},
      {"5 5 of 10", {10, 10}, {5, 5}, 4},
      {"10 of 20 at five levels", {20, 20, 20, 20, 20}, {10, 10, 10, 10, 10}, 4},
      {"equal proportions from unequal counts: 3 of 10, 6 of 20", {10, 20}, {3, 6}, 4},
      {"symmetric at the ends, not inside: 2 5 6 2 of 10", {10, 10, 10, 10}, {2, 5, 6, 2}, 0},
      {"3 7 of 10", {10, 10}, {3, 7}, 0},
      {"2 6 10 14 18 of 20", {20, 20, 20, 20, 20}, {2, 6, 10, 14, 18}, 0},
      {"10 10 0 0 of 10: falling responses are taken for rising", {10, 10, 10, 10},
       {10, 10, 0, 0}, 0},
      {"10 5 0 of 10", {10, 10, 10}, {10, 5, 0}, 0},
  };
  for (const DegenerateCase& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(check(c), c.code);
  }
}

// Mirror proportions count as equal when their float difference, formed in double, is
// below the double 0.0001. 1/10000 and 2/10000 round to 9.99999975e-05f and
// 1.99999995e-04f, whose difference 9.99999975e-05 is below 0.0001 (but not below the
// float 0.0001f, which is the same 9.99999975e-05): equal. 1/10000 and 3/10000 differ by
// about 2e-4: not equal.
TEST(check_degenerate, mirror_tolerance_is_the_double_0_0001) {
  const DegenerateCase cases[] = {
      {"1 and 2 of 10000: difference just below 0.0001", {10000, 10000}, {1, 2}, 4},
      {"1 and 3 of 10000", {10000, 10000}, {1, 3}, 0},
      {"1 of 10000 and 0 of 5000 inside, 2 of 10000 at the end",
       {10000, 5000, 5000, 10000}, {1, 0, 0, 2}, 4},
      {"3 5 5 3 of 10: both pairs equal", {10, 10, 10, 10},
       {3, 5, 5, 3}, 4},
      {"first pair equal, second not", {10, 10, 10, 10, 10, 10}, {3, 4, 5, 6, 7, 3}, 0},
  };
  for (const DegenerateCase& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(check(c), c.code);
  }
}

}  // namespace
