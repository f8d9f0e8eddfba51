// cholesky.h -- the solution of a symmetric positive definite linear system by Cholesky's
// method, for the Newton and scoring steps of the fitters.
#ifndef QUILMERA_NUMERIC_CHOLESKY_H
#define QUILMERA_NUMERIC_CHOLESKY_H

#include <cmath>

namespace quilmera {

// cholesky_solve -- x with A x = y, A symmetric positive definite.
// Algorithm:  A = L L^T row by row (the Cholesky-Banachiewicz order): for i = 0 .. k - 1
//             and j = 0 .. i, v = a_ij - l_i0 l_j0 - l_i1 l_j1 - ... - l_i,j-1 l_j,j-1,
//             l_ii = sqrt(v) on the diagonal (v > 0 required) and l_ij = v / l_jj below
//             it; then L z = y forward, z_i = (y_i - l_i0 z_0 - ... - l_i,i-1 z_i-1) / l_ii,
//             and L^T x = z backward, x_i = (z_i - l_i+1,i x_i+1 - ... - l_k-1,i x_k-1) /
//             l_ii (G. H. Golub and C. F. Van Loan (2013), Matrix Computations, 4th ed.,
//             Johns Hopkins University Press, sec. 4.2, Algorithm 4.2.1, and sec. 3.1 for
//             the two triangular systems).
// Accuracy:   backward stable for a positive definite A (Golub and Van Loan, sec. 4.2.7);
//             checked against exact rational solutions and by residuals in
//             tests/numeric/cholesky_test.cpp.
// Precision:  double; each element is the expression above with its terms subtracted one
//             by one in increasing index, so the result does not depend on the order in
//             which the elements are formed (by rows here, by columns in the
//             Cholesky-Crout order: the same expressions).
// Domain:     k >= 0; A held row by row in a[0 .. k k - 1], of which the lower triangle
//             with the diagonal is read. a is replaced by L (its lower triangle), y by x.
//             Returns false at the first pivot v that is not above 0 (NaN included): A is
//             not positive definite to rounding; a and y then hold partial results. Never
//             prints. Inline, so that a call with a constant k (the exact fitter's 2 and 3)
//             is compiled for that order.
// Deviations: none.
inline bool cholesky_solve(int k, double a[], double y[]) {
  for (int i = 0; i < k; ++i) {
    for (int j = 0; j <= i; ++j) {
      double v = a[i * k + j];
      for (int q = 0; q < j; ++q) v -= a[i * k + q] * a[j * k + q];
      if (i == j) {
        if (!(v > 0.0)) return false;
        a[i * k + i] = std::sqrt(v);
      } else {
        a[i * k + j] = v / a[j * k + j];
      }
    }
  }
  for (int i = 0; i < k; ++i) {
    double v = y[i];
    for (int q = 0; q < i; ++q) v -= a[i * k + q] * y[q];
    y[i] = v / a[i * k + i];
  }
  for (int i = k - 1; i >= 0; --i) {
    double v = y[i];
    for (int q = i + 1; q < k; ++q) v -= a[q * k + i] * y[q];
    y[i] = v / a[i * k + i];
  }
  return true;
}

}  // namespace quilmera

#endif  // QUILMERA_NUMERIC_CHOLESKY_H
