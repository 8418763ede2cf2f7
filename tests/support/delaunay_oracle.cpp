// Brute-force Delaunay tetrahedra by exact empty-sphere tests.

#include "support/delaunay_oracle.h"

#include <utility>

namespace zormesh_test {

DelaunayOracleResult bruteForceDelaunay(const std::vector<GridPoint>& points) {
  DelaunayOracleResult result;
  const int n = static_cast<int>(points.size());
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      for (int k = j + 1; k < n; ++k) {
        for (int l = k + 1; l < n; ++l) {
          const int volume = exactOrientation(points[i], points[j], points[k], points[l]);
          // Four coplanar points span no tetrahedron and give no orientation to work with.
          if (volume == 0) continue;
          // exactInSphere expects a positively oriented tetrahedron.
          int a = i, b = j;
          // Exchanging two corners flips the orientation's sign. Only a and b are swapped, so the
          // set still stores the indices in increasing order.
          if (volume < 0) std::swap(a, b);
          bool empty = true, onSphere = false;
          for (int m = 0; m < n && empty; ++m) {
            if (m == i || m == j || m == k || m == l) continue;
            const int side = exactInSphere(points[a], points[b], points[k], points[l], points[m]);
            if (side < 0) empty = false;
            // The scan goes on after a point on the sphere, because a later one may lie strictly
            // inside and reject the subset. For the eight corners of a cube, every non-flat subset
            // is kept and generalPosition ends up false.
            if (side == 0) onSphere = true;
          }
          if (!empty) continue;
          result.tetrahedra.insert(OracleTetrahedron{i, j, k, l});
          if (onSphere) result.generalPosition = false;
        }
      }
    }
  }
  return result;
}

}  // namespace zormesh_test
