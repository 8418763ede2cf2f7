// A brute-force Delaunay oracle for small point sets, in exact integer
// arithmetic: every 4-subset is tested against every other point.
#pragma once

#include <array>
#include <set>
#include <vector>

#include "support/exact_arithmetic.h"

namespace zormesh_test {

/// A tetrahedron of the oracle: four indices into the point list, increasing.
using OracleTetrahedron = std::array<int, 4>;

/// What the oracle finds for a point set.
struct DelaunayOracleResult {
  /// Every 4-subset that spans a tetrahedron (non-zero volume) whose
  /// circumsphere holds none of the other points strictly inside.
  std::set<OracleTetrahedron> tetrahedra;
  /// False when some such sphere has a fifth point exactly on it, i.e. the
  /// Delaunay tetrahedralisation is not unique and `tetrahedra` is not a
  /// tetrahedralisation (it holds overlapping tetrahedra).
  bool generalPosition = true;
};

/// The Delaunay tetrahedra of `points`, found by testing every 4-subset
/// against every other point with exactOrientation and exactInSphere.
/// O(n^5): meant for a few dozen points at most.
///
/// @param points  distinct grid points
DelaunayOracleResult bruteForceDelaunay(const std::vector<GridPoint>& points);

}  // namespace zormesh_test
