/*
 * Builds meshes over given boxes and checks the starting state that later insertions rely on: the
 * level-0 tetrahedra, the corner vertices and the grid bound. The first tests read a mesh with no
 * points in it through its fields and through the vertex and facet iterations. The later ones
 * insert points and pass the vertices that were really added to checkTetMesh, so an accepted point
 * must also leave a consistent triangulation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "delaunay/insertion.h"
#include "support/tet_mesh_checker.h"

namespace zormesh {
namespace {

using zormesh_test::checkTetMesh;
using zormesh_test::tetrahedronCount;

TEST(Construction, NewMeshIsTheCubeOfSixTetrahedra) {
  const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  TetMesh mesh(lo, hi);
  EXPECT_EQ(mesh.topLevel, 0);
  EXPECT_EQ(mesh.levelCounts[0], 9);
  EXPECT_EQ(mesh.stampCounter, 2u);
  EXPECT_EQ(mesh.topSampleCount, 1);
  EXPECT_EQ(mesh.topSample[0], mesh.corners[0]);
  EXPECT_EQ(mesh.subSampleCount, 0);
  EXPECT_EQ(tetrahedronCount(mesh, 0), 6u);
  EXPECT_TRUE(checkTetMesh(mesh, {}));

  // The vertex iteration reports the eight corners, each once, as kind 1.
  std::multiset<const TetVertex*> reported;
  for (VertexIterator it(mesh); !it.done(); it.advance()) reported.insert(it.vertex());
  // A multiset keeps repeats, so a corner reported twice fails here as surely as a missing one.
  EXPECT_EQ(reported, std::multiset<const TetVertex*>(mesh.corners, mesh.corners + 8));
  for (const TetVertex* c : mesh.corners) {
    EXPECT_EQ(c->kind, 1);
    EXPECT_TRUE(c->bounding);
  }
  // outerVertex is bounding like the corners but has kind 0, and the equality above shows that the
  // iteration leaves it out.
  EXPECT_TRUE(mesh.outerVertex->bounding);
  EXPECT_EQ(mesh.outerVertex->kind, 0);
}

TEST(Construction, FacetIterationReportsEachSharedFaceOnce) {
  const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  TetMesh mesh(lo, hi);
  // Six interior faces join the cube's six tetrahedra; of the twelve faces on
  // the cube, those whose outer tetrahedron is the greater record are
  // reported by the inner one.
  std::set<std::set<const TetVertex*>> interior, surfaceReported;
  // This count depends on where the records lie in memory, so it is computed rather than written
  // as a constant. A negative stamp marks a neighbour outside the cube.
  int surfaceExpected = 0;
  for (Tetrahedron* t = mesh.firstTetrahedron(0); t != mesh.levelEnd(0); t = t->next) {
    for (int i = 0; i < 4; ++i) {
      if (t->neighbour[i]->stamp < 0 && std::less<const Tetrahedron*>()(t, t->neighbour[i])) ++surfaceExpected;
    }
  }
  int reports = 0;
  for (FacetIterator it(mesh); !it.done(); it.advance()) {
    ++reports;
    Tetrahedron* t = it.tetrahedron();
    std::set<const TetVertex*> face;
    for (int k = 0; k < 4; ++k) {
      if (k != it.face()) face.insert(t->vertex[k]);
    }
    (t->neighbour[it.face()]->stamp < 0 ? surfaceReported : interior).insert(face);
  }
  EXPECT_EQ(interior.size(), 6u);
  EXPECT_EQ(static_cast<int>(surfaceReported.size()), surfaceExpected);
  // The sets merge repeated faces, so only this total exposes a face reported from both sides.
  EXPECT_EQ(reports, 6 + surfaceExpected);
}

TEST(Construction, AdvancingAnEndedIterationStartsOver) {
  const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  TetMesh mesh(lo, hi);
  VertexIterator it(mesh);
  const TetVertex* first = it.vertex();
  while (!it.done()) it.advance();
  // One step past the end wraps round, so a loop must test done() before each advance or it never
  // stops.
  it.advance();
  ASSERT_FALSE(it.done());
  EXPECT_EQ(it.vertex(), first);
}

TEST(Construction, CornersSitAtTwiceTheBoundSlightlyPerturbed) {
  const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  TetMesh mesh(lo, hi);
  EXPECT_EQ(mesh.grid.bound, 1.0);
  // Floats just below 2 are 2^-23 apart, so a lies two steps and b three steps under 2. Both are
  // exact, which permits the equality checks below.
  const float a = 2.0f - std::ldexp(1.0f, -22), b = 2.0f - 3 * std::ldexp(1.0f, -23);
  // The bits of k give the signs of x, y and z from the highest down: corner 4, binary 100, is (+,
  // -, -).
  const float expected[8][3] = {{-2, -2, -2}, {-a, -a, a}, {-b, b, -b}, {-a, a, a},
                                {a, -a, -a},  {b, -b, b},  {a, a, -a},  {2, 2, 2}};
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(mesh.corners[k]->x, expected[k][0]) << k;
    EXPECT_EQ(mesh.corners[k]->y, expected[k][1]) << k;
    EXPECT_EQ(mesh.corners[k]->z, expected[k][2]) << k;
  }
}

struct BoxCase {
  const char* name;
  float lo[3], hi[3];
  // Smallest power of two not below the largest absolute coordinate: 20 gives 32.
  double bound;
  float inside[3];   // a point that must be accepted
  float outside[3];  // a point that must be refused
};

void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }

class ConstructionBox : public ::testing::TestWithParam<BoxCase> {};

TEST_P(ConstructionBox, BoundFollowsTheLargestAbsoluteCoordinate) {
  const BoxCase& c = GetParam();
  TetMesh mesh(c.lo, c.hi);
  EXPECT_EQ(mesh.grid.bound, c.bound);
  int status = 0;
  TetVertex* v = insertPoint(mesh, c.inside[0], c.inside[1], c.inside[2], &status);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(insertPoint(mesh, c.outside[0], c.outside[1], c.outside[2], &status), nullptr);
  // Only v is listed, so a vertex left behind by the refused point would be noticed.
  EXPECT_TRUE(checkTetMesh(mesh, {v}));
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, ConstructionBox,
    ::testing::Values(
        // The cube is centred on the origin, not on the box.
        BoxCase{"offset", {10, 0, 0}, {20, 1, 1}, 32.0, {-32, 5, 32}, {32.5f, 0, 0}},
        BoxCase{"unit", {-1, -1, -1}, {1, 1, 1}, 1.0, {1, -1, 1}, {0, 0, 1.5f}},
        // All-zero box: treated as the unit box rather than a zero grid.
        BoxCase{"zero", {0, 0, 0}, {0, 0, 0}, 1.0, {0.5f, -0.25f, 1}, {2, 0, 0}},
        BoxCase{"tiny", {-3e-6f, 0, 0}, {0, 0, 1e-7f}, std::ldexp(1.0, -18), {3e-6f, 0, 0}, {0, 0, 4e-6f}},
        BoxCase{"huge", {-1e30f, 0, 0}, {1e30f, 0, 0}, std::ldexp(1.0, 100), {1e30f, -1e30f, 0}, {0, 0, 1.3e30f}}),
    [](const ::testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.name); });

TEST(Construction, ZeroBoxMeshTakesManyPoints) {
  const float zero[3] = {0, 0, 0};
  TetMesh mesh(zero, zero);
  std::vector<TetVertex*> inserted;
  for (int k = 0; k < 200; ++k) {
    int status = 0;
    TetVertex* v = insertPoint(mesh, std::sin(k * 1.1f), std::cos(k * 0.7f), std::sin(k * 0.3f), &status);
    ASSERT_NE(v, nullptr);
    // A point that falls on an existing vertex also returns non-null, but with another status; the
    // checker must get each vertex once.
    if (status == 2) inserted.push_back(v);
  }
  EXPECT_TRUE(checkTetMesh(mesh, inserted));
}

}  // namespace
}  // namespace zormesh
