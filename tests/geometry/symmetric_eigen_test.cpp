// Eigen-decomposition of symmetric 3 x 3 matrices, checked against matrices
// built from known eigenvalues and a rotation: A = R diag(l) R^T.

#include "geometry/symmetric_eigen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace zormesh {
namespace {

/// A rotation from a unit quaternion.
void rotation(double w, double x, double y, double z, double r[3][3]) {
  // Dividing by the norm lets a caller pass four numbers of any length: (2, 0, 0, 0) becomes (1,
  // 0, 0, 0) and gives the identity. All four zero would divide by zero and fill r with NaN.
  const double n = std::sqrt(w * w + x * x + y * y + z * z);
  w /= n, x /= n, y /= n, z /= n;
  const double m[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                          {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                          {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = m[i][j];
}

TEST(SymmetricEigen, RecoversTheEigenvaluesAndVectorsOfRotatedDiagonals) {
  std::mt19937 random(7);
  std::normal_distribution<double> gauss;
  // Distinct, repeated, zero, negative and widely spread eigenvalues.
  const double spectra[][3] = {{1, 2, 3}, {5, 5, 1}, {0, 0, 4}, {-2, 0.5, 3}, {1e-8, 1, 1e4}, {7, 7, 7}};
  for (const auto& l : spectra) {
    for (int trial = 0; trial < 50; ++trial) {
      double r[3][3];
      rotation(gauss(random), gauss(random), gauss(random), gauss(random), r);
      double a[3][3], original[3][3];
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
          a[i][j] = 0;
          // Column k of r is thus the eigenvector belonging to l[k].
          for (int k = 0; k < 3; ++k) a[i][j] += r[i][k] * l[k] * r[j][k];
        }
      // The products for (i, j) and (j, i) are rounded in different orders and may differ in the
      // last bit.
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < i; ++j) a[i][j] = a[j][i];  // exactly symmetric
      // The residuals below use this copy, so they hold even if the call overwrites a.
      std::copy(&a[0][0], &a[0][0] + 9, &original[0][0]);
      double values[3], vectors[3][3];
      symmetricEigen(a, values, vectors);
      // Tolerances follow the largest magnitude: for {1e-8, 1, 1e4} the allowance is 1e-8, as
      // large as the smallest eigenvalue itself.
      const double scale = std::max({std::fabs(l[0]), std::fabs(l[1]), std::fabs(l[2])});
      double got[3] = {values[0], values[1], values[2]}, want[3] = {l[0], l[1], l[2]};
      // Only copies are sorted, because values[c] must stay paired with column c of vectors.
      std::sort(got, got + 3);
      std::sort(want, want + 3);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 1e-12 * scale) << "eigenvalue " << k;
      for (int c = 0; c < 3; ++c) {
        // A v = lambda v, and the columns are orthonormal.
        for (int i = 0; i < 3; ++i) {
          // Comparing with the columns of r would fail: an eigenvector's sign is free, and a
          // repeated eigenvalue such as 5, 5 allows any basis of its plane.
          double av = 0;
          for (int j = 0; j < 3; ++j) av += original[i][j] * vectors[j][c];
          EXPECT_NEAR(av, values[c] * vectors[i][c], 1e-12 * scale);
        }
        for (int d = 0; d < 3; ++d) {
          double dot = 0;
          for (int i = 0; i < 3; ++i) dot += vectors[i][c] * vectors[i][d];
          EXPECT_NEAR(dot, c == d ? 1.0 : 0.0, 1e-12);
        }
      }
    }
  }
}

TEST(SymmetricEigen, LeavesADiagonalMatrixAsItIs) {
  double a[3][3] = {{3, 0, 0}, {0, -1, 0}, {0, 0, 0}};
  double values[3], vectors[3][3];
  symmetricEigen(a, values, vectors);
  // Exact comparisons: the diagonal must come back unrounded and in its own order, not sorted.
  EXPECT_EQ(values[0], 3);
  EXPECT_EQ(values[1], -1);
  EXPECT_EQ(values[2], 0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(vectors[i][j], i == j ? 1.0 : 0.0);
}

}  // namespace
}  // namespace zormesh
