// The three corners of a face of a tetrahedron.
#pragma once

#include "delaunay/tet_mesh.h"

namespace zormesh {

/// The corners of the face opposite vertex[face] of a tetrahedron.
struct FaceCorners {
  TetVertex* a;
  TetVertex* b;
  TetVertex* c;
};

/// The three vertices of t other than t->vertex[face], in increasing local
/// index: face 0 -> vertex[1], vertex[2], vertex[3]; face 1 -> 0, 2, 3;
/// face 2 -> 0, 1, 3; face 3 -> 0, 1, 2.
///
/// The listing order is not one orientation: for a positively oriented t,
/// faces 1 and 3 come out with the opposite vertex on their positive side
/// (orientation(a, b, c, vertex[face]) = +1), faces 0 and 2 with it on their
/// negative side. Callers that need oriented faces orient them themselves.
///
/// @param face  0-3
inline FaceCorners faceCorners(const Tetrahedron* t, int face) {
  static constexpr int kCorners[4][3] = {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}};
  const int* k = kCorners[face];
  return FaceCorners{t->vertex[k[0]], t->vertex[k[1]], t->vertex[k[2]]};
}

}  // namespace zormesh
