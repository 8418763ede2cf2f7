/*
 * Checks on a mesh with no points inserted which three corners faceCorners returns for each face,
 * and in what order, then which side of that ordered face the remaining corner lies on.
 */
#include "delaunay/face_corners.h"

#include <gtest/gtest.h>

#include "delaunay/predicates.h"
#include "delaunay/tet_mesh.h"

namespace zormesh {
namespace {

TEST(FaceCorners, EachFaceListsTheOtherThreeCornersInIncreasingLocalIndex) {
  const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  TetMesh mesh(lo, hi);
  Tetrahedron* t = mesh.firstTetrahedron(0);
  const int expected[4][3] = {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}};
  for (int f = 0; f < 4; ++f) {
    const FaceCorners c = faceCorners(t, f);
    EXPECT_EQ(c.a, t->vertex[expected[f][0]]) << "face " << f;
    EXPECT_EQ(c.b, t->vertex[expected[f][1]]) << "face " << f;
    EXPECT_EQ(c.c, t->vertex[expected[f][2]]) << "face " << f;
  }
}

TEST(FaceCorners, FacesOneAndThreeSeeTheOppositeCornerOnTheirPositiveSide) {
  const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  TetMesh mesh(lo, hi);
  // Moving corner f to the end takes 3 - f swaps, each flipping the sign: face 3 keeps (0,1,2,3),
  // +1; face 2 gives (0,1,3,2), -1.
  const int expectedSide[4] = {-1, +1, -1, +1};
  int tetrahedra = 0;
  for (Tetrahedron* t = mesh.firstTetrahedron(0); t != mesh.levelEnd(0); t = t->next) {
    ++tetrahedra;
    for (int f = 0; f < 4; ++f) {
      const FaceCorners c = faceCorners(t, f);
      EXPECT_EQ(orientation(mesh.grid, c.a->position(), c.b->position(), c.c->position(),
                            t->vertex[f]->position()),
                expectedSide[f])
          << "face " << f;
    }
  }
  // Also keeps the test from passing on an empty list.
  EXPECT_EQ(tetrahedra, 6);
}

}  // namespace
}  // namespace zormesh
