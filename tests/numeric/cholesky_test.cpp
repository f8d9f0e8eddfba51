// Tests of cholesky_solve: a system whose factor and solution are exact small integers
// (traced by hand), a Hilbert system against its known solution, random positive definite
// systems by their residuals, what is read of the matrix, and the refusals.
#include "numeric/cholesky.h"

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace quilmera {
namespace {

TEST(cholesky_solve, gives_an_exact_factor_and_solution_exactly) {
  // A = L L^T with L = [[2, 0, 0], [1, 3, 0], [-1, 1, 2]]; y = A (1, 2, 3). By hand:
  // z = L^-1 y = (1, 9, 6), x = L^-T z = (1, 2, 3), every step exact in double.
  double a[9] = {4, 2, -2, 2, 10, 2, -2, 2, 6};
  double y[3] = {2, 28, 20};
  ASSERT_TRUE(cholesky_solve(3, a, y));
  const double factor[3][3] = {{2, 0, 0}, {1, 3, 0}, {-1, 1, 2}};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j <= i; ++j) EXPECT_EQ(a[i * 3 + j], factor[i][j]) << i << ", " << j;
    EXPECT_EQ(y[i], i + 1.0) << i;
  }
}

TEST(cholesky_solve, solves_the_hilbert_system_to_its_condition) {
  // H_ij = 1 / (i + j + 1) of order 5 (condition number 4.8e5) with the solution all ones.
  constexpr int k = 5;
  double a[k * k], y[k];
  for (int i = 0; i < k; ++i) {
    y[i] = 0.0;
    for (int j = 0; j < k; ++j) {
      a[i * k + j] = 1.0 / (i + j + 1);
      y[i] += a[i * k + j];
    }
  }
  ASSERT_TRUE(cholesky_solve(k, a, y));
  for (int i = 0; i < k; ++i) EXPECT_NEAR(y[i], 1.0, 1e-9) << i;
}

TEST(cholesky_solve, reads_only_the_lower_triangle_and_leaves_a_small_residual) {
  std::mt19937 random(20261225u);
  std::normal_distribution<double> normal(0.0, 1.0);
  for (int k = 1; k <= 8; ++k) {
    SCOPED_TRACE(k);
    // A = B B^T + I: positive definite, with a known right-hand side.
    std::vector<double> b(k * k), a(k * k), x(k), y(k, 0.0);
    for (double& v : b) v = normal(random);
    for (double& v : x) v = normal(random);
    for (int i = 0; i < k; ++i) {
      for (int j = 0; j < k; ++j) {
        double sum = i == j ? 1.0 : 0.0;
        for (int q = 0; q < k; ++q) sum += b[i * k + q] * b[j * k + q];
        a[i * k + j] = sum;
      }
    }
    for (int i = 0; i < k; ++i) {
      for (int j = 0; j < k; ++j) y[i] += a[i * k + j] * x[j];
    }
    std::vector<double> factor = a, solution = y;
    // Above the diagonal: never read.
    for (int i = 0; i < k; ++i) {
      for (int j = i + 1; j < k; ++j) factor[i * k + j] = std::numeric_limits<double>::quiet_NaN();
    }
    ASSERT_TRUE(cholesky_solve(k, factor.data(), solution.data()));
    double residual = 0.0, scale = 0.0;
    for (int i = 0; i < k; ++i) {
      double row = -y[i];
      for (int j = 0; j < k; ++j) {
        row += a[i * k + j] * solution[j];
        scale = std::fmax(scale, std::fabs(a[i * k + j]) * std::fabs(solution[j]));
      }
      residual = std::fmax(residual, std::fabs(row));
      EXPECT_TRUE(std::isfinite(solution[i]));
    }
    EXPECT_LT(residual, 1e-13 * scale);
  }
}

TEST(cholesky_solve, refuses_what_is_not_positive_definite) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* note;
    double a[4];
  };
  const Case cases[] = {
      {"indefinite", {1, 2, 2, 1}},          {"singular", {1, 1, 1, 1}},
      {"negative diagonal", {-1, 0, 0, 1}},  {"zero diagonal", {0, 0, 0, 1}},
      {"a NaN", {1, 0, nan, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    double a[4] = {c.a[0], c.a[1], c.a[2], c.a[3]};
    double y[2] = {1, 1};
    EXPECT_FALSE(cholesky_solve(2, a, y));
  }
  // Order 0: nothing to solve.
  EXPECT_TRUE(cholesky_solve(0, nullptr, nullptr));
}

}  // namespace
}  // namespace quilmera
