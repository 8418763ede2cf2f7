#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "delaunay/insertion.h"
#include "delaunay/location.h"
#include "delaunay/predicates.h"
#include "support/random_points.h"
#include "support/tet_mesh_checker.h"

namespace zormesh {
namespace {

using zormesh_test::checkTetMesh;
using zormesh_test::exactOrientation;
using zormesh_test::gridPoint;
using zormesh_test::GridPoint;

TEST(LevelDraw, FixedSequenceReachesLevelsOneTwoThreeAtKnownDraws) {
  LevelGenerator generator;
  generator.ratio = 33;
  int firstAt[5] = {0, 0, 0, 0, 0};
  int highest = 0;
  // Beyond the generator's period (32749 states), so every state is seen.
  for (int draw = 1; draw <= 100000; ++draw) {
    const int level = drawLevel(generator, 4);
    ASSERT_GE(level, 0);
    if (firstAt[level] == 0) firstAt[level] = draw;
    highest = std::max(highest, level);
    EXPECT_GE(generator.state, 0);
    EXPECT_LT(generator.state, 32749);
  }
  EXPECT_EQ(firstAt[0], 1);
  EXPECT_EQ(firstAt[1], 5);
  EXPECT_EQ(firstAt[2], 1607);
  EXPECT_EQ(firstAt[3], 4759);
  EXPECT_EQ(highest, 3);  // level 4 is never drawn
}

TEST(LevelDraw, FifthPointOpensLevelOneAndRotatesTheSamples) {
  const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  TetMesh mesh(lo, hi);
  std::vector<TetVertex*> inserted;
  const float pts[5][3] = {{0.1f, 0.2f, 0.3f}, {-0.4f, 0.5f, 0.1f}, {0.7f, -0.2f, -0.6f},
                           {-0.3f, -0.8f, 0.2f}, {0.25f, 0.35f, -0.45f}};
  for (int k = 0; k < 4; ++k) {
    inserted.push_back(insertPoint(mesh, pts[k][0], pts[k][1], pts[k][2], nullptr));
    EXPECT_EQ(mesh.topLevel, 0);
  }
  inserted.push_back(insertPoint(mesh, pts[4][0], pts[4][1], pts[4][2], nullptr));
  EXPECT_EQ(mesh.topLevel, 1);
  EXPECT_EQ(inserted.back()->level, 1);
  EXPECT_EQ(mesh.levelCounts[0], 14);
  EXPECT_EQ(mesh.levelCounts[1], 10);
  // The former top sample (c0 and sampled level-0 vertices) is now the
  // sample of the level below the top.
  ASSERT_GE(mesh.subSampleCount, 1);
  EXPECT_EQ(mesh.subSample[0], mesh.corners[0]);
  // The new top sample restarted with c0, then took the fifth point.
  ASSERT_EQ(mesh.topSampleCount, 2);
  EXPECT_EQ(mesh.topSample[0], mesh.corners[0]);
  EXPECT_EQ(mesh.topSample[1], inserted.back());
  EXPECT_TRUE(checkTetMesh(mesh, inserted));
}

TEST(LevelDraw, SmallTopLevelMakesLowerPointsStartOneLevelDown) {
  const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  TetMesh mesh(lo, hi);
  for (int k = 0; k < 5; ++k) insertPoint(mesh, 0.1f * k, 0.05f * k * k, -0.1f * k, nullptr);
  ASSERT_EQ(mesh.topLevel, 1);
  ASSERT_LT(mesh.levelCounts[1], mesh.minTopCount);
  TetVertex* probe = mesh.newVertex(0.5f, 0.5f, 0.5f, 0);
  StartPoint below = findStartTetrahedron(mesh, probe, 0);
  StartPoint top = findStartTetrahedron(mesh, probe, 1);
  EXPECT_EQ(below.level, 0);
  EXPECT_EQ(top.level, 1);
  // With 20 or fewer vertices on the start level no sample is used: the
  // start is c0's tetrahedron of that level.
  EXPECT_EQ(below.tet, mesh.corners[0]->levelTets[0]);
  EXPECT_EQ(top.tet, mesh.corners[0]->levelTets[1]);
  mesh.releaseVertex(probe);
}

TEST(LevelDraw, OfTwoSampleEntriesAtTheSameDistanceTheEarlierStarts) {
  const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  TetMesh mesh(lo, hi);
  for (int k = 0; k < 5; ++k) insertPoint(mesh, 0.1f * k, 0.05f * k * k, -0.1f * k, nullptr);
  ASSERT_EQ(mesh.topLevel, 1);
  // c0 and c7 are at the same distance from the origin. Pretend the top
  // level is large enough for its sample to be used.
  TetVertex* c0 = mesh.corners[0];
  TetVertex* c7 = mesh.corners[7];
  const int32_t realCount = mesh.levelCounts[1];
  const int32_t realSampleCount = mesh.topSampleCount;
  TetVertex* const realSample1 = mesh.topSample[1];
  mesh.levelCounts[1] = mesh.minSampleCount + 1;
  mesh.topSample[1] = c7;
  mesh.topSampleCount = 2;
  TetVertex* probe = mesh.newVertex(0, 0, 0, 1);
  const StartPoint start = findStartTetrahedron(mesh, probe, 1);
  EXPECT_EQ(start.level, 1);
  EXPECT_EQ(start.tet, c0->levelTets[1]);
  EXPECT_NE(c0->levelTets[1], c7->levelTets[1]);
  // A strictly nearer later entry does replace it.
  probe->x = probe->y = probe->z = 0.5f;
  EXPECT_EQ(findStartTetrahedron(mesh, probe, 1).tet, c7->levelTets[1]);
  mesh.releaseVertex(probe);
  mesh.levelCounts[1] = realCount;
  mesh.topSampleCount = realSampleCount;
  mesh.topSample[1] = realSample1;
}

class LocatedMesh : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(zormesh_test::insertUniformPoints(mesh, 3000, 5, inserted));
    ASSERT_GE(mesh.topLevel, 2);
  }
  bool contains(const Tetrahedron* t, const float p[3]) {
    GridPoint q{std::llround(p[0] / mesh.grid.unit), std::llround(p[1] / mesh.grid.unit),
                std::llround(p[2] / mesh.grid.unit)};
    GridPoint w[4];
    for (int k = 0; k < 4; ++k) w[k] = gridPoint(mesh, t->vertex[k]);
    return exactOrientation(q, w[1], w[2], w[3]) >= 0 && exactOrientation(w[0], q, w[2], w[3]) >= 0 &&
           exactOrientation(w[0], w[1], q, w[3]) >= 0 && exactOrientation(w[0], w[1], w[2], q) >= 0;
  }
  bool inLevel(const Tetrahedron* t, int level) {
    for (const Tetrahedron* s = mesh.firstTetrahedron(level); s != mesh.levelEnd(level); s = s->next) {
      if (s == t) return true;
    }
    return false;
  }
  const float lo[3] = {-1, -1, -1};
  const float hi[3] = {1, 1, 1};
  TetMesh mesh{lo, hi};
  std::vector<TetVertex*> inserted;
};

TEST_F(LocatedMesh, QueryFindsTheLevelZeroTetrahedronContainingThePoint) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int k = 0; k < 300; ++k) {
    float p[3] = {u(rng), u(rng), u(rng)};
    const float original[3] = {p[0], p[1], p[2]};
    int coincident = 7;
    Tetrahedron* t = locatePoint(mesh, p, &coincident);
    ASSERT_NE(t, nullptr);
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(p[c], original[c], mesh.grid.unit);  // snapped in place
      EXPECT_EQ(std::fmod(p[c], 2 * mesh.grid.unit), 0.0);
    }
    EXPECT_TRUE(contains(t, p));
    EXPECT_EQ(coincident, -1);
    EXPECT_TRUE(inLevel(t, 0));
  }
}

TEST_F(LocatedMesh, QueryOnAVertexReportsItsLocalIndex) {
  for (const TetVertex* v : {inserted[3], inserted[500], inserted[2999 / 2]}) {
    float p[3] = {v->x, v->y, v->z};
    int coincident = -1;
    Tetrahedron* t = locatePoint(mesh, p, &coincident);
    ASSERT_NE(t, nullptr);
    ASSERT_GE(coincident, 0);
    EXPECT_EQ(t->vertex[coincident], v);
    // A vertex of a higher level is found there, in that level.
    EXPECT_TRUE(inLevel(t, v->level));
  }
}

TEST(Location, QueryOnAnEdgeOrAFaceIsNotACorner) {
  const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  TetMesh mesh(lo, hi);
  // One tetrahedron of data points, far from the cube's corners, so its
  // edges and faces are edges and faces of the mesh.
  const float pts[4][3] = {{0, 0, 0}, {0.5f, 0, 0}, {0, 0.5f, 0}, {0, 0, 0.5f}};
  for (const auto& p : pts) ASSERT_NE(insertPoint(mesh, p[0], p[1], p[2], nullptr), nullptr);
  struct Query {
    float p[3];
    int expected;  // -1, or the index in pts of the vertex it hits
  };
  const Query queries[] = {{{0.25f, 0, 0}, -1},      {{0, 0.125f, 0.375f}, -1}, {{0.125f, 0.125f, 0}, -1},
                           {{0.125f, 0.125f, 0.25f}, -1}, {{0.5f, 0, 0}, 1},         {{0, 0, 0.5f}, 3}};
  for (const Query& q : queries) {
    float p[3] = {q.p[0], q.p[1], q.p[2]};
    int coincident = 9;
    Tetrahedron* t = locatePoint(mesh, p, &coincident);
    ASSERT_NE(t, nullptr);
    if (q.expected < 0) {
      EXPECT_EQ(coincident, -1) << p[0] << " " << p[1] << " " << p[2];
    } else {
      ASSERT_GE(coincident, 0);
      EXPECT_EQ(t->vertex[coincident]->x, pts[q.expected][0]);
      EXPECT_EQ(t->vertex[coincident]->y, pts[q.expected][1]);
      EXPECT_EQ(t->vertex[coincident]->z, pts[q.expected][2]);
    }
    for (int f = 0; f < 4; ++f) {
      const float* w[4] = {t->vertex[0]->position(), t->vertex[1]->position(), t->vertex[2]->position(),
                           t->vertex[3]->position()};
      w[f] = p;
      EXPECT_GE(orientation(mesh.grid, w[0], w[1], w[2], w[3]), 0);
    }
  }
}

TEST_F(LocatedMesh, RefusedQueryTakesNoRecord) {
  const float nan = std::nanf("");
  const float cases[4][3] = {{nan, 0, 0}, {0, INFINITY, 0}, {0, 0, -1.5f}, {2.0f, 2.0f, 2.0f}};
  for (const auto& c : cases) {
    float p[3] = {c[0], c[1], c[2]};
    TetVertex* freeBefore = mesh.store.freeVertices;
    TetVertex* cursorBefore = mesh.store.vertexCursor;
    int coincident = 9;
    EXPECT_EQ(locatePoint(mesh, p, &coincident), nullptr);
    EXPECT_EQ(coincident, 9);
    EXPECT_EQ(mesh.store.freeVertices, freeBefore);
    EXPECT_EQ(mesh.store.vertexCursor, cursorBefore);
  }
}

TEST_F(LocatedMesh, WalkFromAnyStartReachesTheSameTetrahedron) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int k = 0; k < 50; ++k) {
    float p[3] = {u(rng), u(rng), u(rng)};
    for (float& c : p) snapCoordinate(mesh.grid, c);
    int c0 = -2, c1 = -2;
    Tetrahedron* fromCorner = walkToContaining(mesh, p, mesh.corners[7]->levelTets[0], &c0);
    Tetrahedron* fromPoint = walkToContaining(mesh, p, inserted[k]->levelTets[0], &c1);
    ASSERT_NE(fromCorner, nullptr);
    ASSERT_NE(fromPoint, nullptr);
    EXPECT_TRUE(contains(fromCorner, p));
    EXPECT_TRUE(contains(fromPoint, p));
    EXPECT_EQ(c0, -1);
    EXPECT_EQ(c1, -1);
  }
  EXPECT_TRUE(checkTetMesh(mesh, inserted));
}

// The walks tell the outer tetrahedra by their corners rather than by their
// stamps: the two must agree on every tetrahedron of every level and on
// every neighbour across its faces, and a walk that starts in an outer
// tetrahedron finds nothing.
TEST_F(LocatedMesh, OuterTetrahedraAreToldByTheirCornersAsByTheirStamps) {
  int outerSeen = 0;
  for (int level = 0; level <= mesh.topLevel; ++level) {
    for (Tetrahedron* t = mesh.firstTetrahedron(level); t != mesh.levelEnd(level); t = t->next) {
      ASSERT_FALSE(isOuterTetrahedron(t, mesh.outerVertex));
      for (Tetrahedron* n : t->neighbour) {
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(isOuterTetrahedron(n, mesh.outerVertex), n->stamp == kOuterStamp);
        if (n->stamp != kOuterStamp) continue;
        ++outerSeen;
        float p[3] = {t->vertex[0]->x, t->vertex[0]->y, t->vertex[0]->z};
        int c = -2;
        EXPECT_EQ(walkToContaining(mesh, p, n, &c), nullptr);
      }
    }
  }
  // Twelve outer tetrahedra per level, each seen through its one inner face.
  EXPECT_EQ(outerSeen, 12 * (mesh.topLevel + 1));
}

}  // namespace
}  // namespace zormesh

namespace zormesh {
namespace {

using Point3 = std::array<float, 3>;

struct WalkCase {
  const char* name;
  std::vector<Point3> (*points)();
  std::vector<Point3> (*queries)();
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

std::vector<Point3> uniformMesh() { return zormesh_test::uniformCloud(3000, 21, 0.95f); }
std::vector<Point3> uniformQueries() { return zormesh_test::uniformCloud(400, 22, 0.95f); }

/// A shuffled grid, queried at its points, at the midpoints of its edges
/// and at the centres of its squares and cubes: points on corners, edges
/// and faces of the tetrahedra, where several tetrahedra hold the point.
std::vector<Point3> gridMesh() {
  std::vector<Point3> out;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j)
      for (int k = 0; k < 8; ++k) out.push_back({-0.7f + 0.2f * i, -0.7f + 0.2f * j, -0.7f + 0.2f * k});
  std::shuffle(out.begin(), out.end(), std::mt19937(23));
  return out;
}
std::vector<Point3> gridQueries() {
  std::vector<Point3> out;
  for (int i = 0; i < 14; ++i)
    for (int j = 0; j < 14; j += 3)
      for (int k = 0; k < 14; k += 2) out.push_back({-0.7f + 0.1f * i, -0.7f + 0.1f * j, -0.7f + 0.1f * k});
  return out;
}

/// Points on a sphere: thin tetrahedra, where the two walks part most.
std::vector<Point3> sphereMesh() { return zormesh_test::sphereCloud(3000, 24, 0.8); }
std::vector<Point3> sphereQueries() {
  std::vector<Point3> out = zormesh_test::sphereCloud(300, 25, 0.8);
  const std::vector<Point3> inner = zormesh_test::uniformCloud(100, 26, 0.95f);
  out.insert(out.end(), inner.begin(), inner.end());
  return out;
}

class DirectWalk : public ::testing::TestWithParam<WalkCase> {};

// The walk across the most negative face ends in the tetrahedron, and
// reports the corner, that the walk across the first negative face does,
// on every level and from many starts; on points of faces, edges and
// corners too, where the tetrahedron found depends on the path.
TEST_P(DirectWalk, EndsWhereTheFirstFaceWalkEnds) {
  const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  TetMesh mesh(lo, hi);
  std::vector<TetVertex*> vertices;
  for (const Point3& p : GetParam().points()) {
    int status = 0;
    TetVertex* v = insertPoint(mesh, p[0], p[1], p[2], &status);
    ASSERT_NE(v, nullptr);
    if (status == 2) vertices.push_back(v);
  }
  ASSERT_GE(mesh.topLevel, 1);

  std::mt19937 rng(27);
  int walks = 0, onBoundary = 0, onCorner = 0, apart = 0;
  for (const Point3& query : GetParam().queries()) {
    float p[3] = {query[0], query[1], query[2]};
    for (float& c : p) snapCoordinate(mesh.grid, c);
    for (int level = 0; level <= mesh.topLevel; ++level) {
      for (int s = 0; s < 3; ++s) {
        // A start of the level: the link of one of its vertices.
        TetVertex* from = vertices[std::uniform_int_distribution<std::size_t>(0, vertices.size() - 1)(rng)];
        if (from->level < level) from = mesh.corners[s];
        Tetrahedron* start = from->levelTets[level];
        int firstCorner = -2, directCorner = -2;
        Tetrahedron* first = walkToContaining(mesh, p, start, &firstCorner);
        Tetrahedron* direct = walkToContainingDirectly(mesh, p, start, &directCorner);
        ASSERT_NE(first, nullptr);
        ASSERT_EQ(direct, first) << GetParam().name << ", level " << level;
        ASSERT_EQ(directCorner, firstCorner);
        ++walks;
        onCorner += firstCorner >= 0;
        int o[4];
        const float* w[4] = {first->vertex[0]->position(), first->vertex[1]->position(),
                             first->vertex[2]->position(), first->vertex[3]->position()};
        firstSeparatingFace(mesh.grid, w, p, -1, o);
        onBoundary += o[0] == 0 || o[1] == 0 || o[2] == 0 || o[3] == 0;
        apart += start != first;  // a walk of at least one step
      }
    }
  }
  EXPECT_GT(walks, 1000);
  EXPECT_GT(apart, walks / 2);
  if (std::string(GetParam().name) == "grid") {
    EXPECT_GT(onBoundary, walks / 4) << "most grid queries lie on faces, edges or corners";
    EXPECT_GT(onCorner, 100);
  }
}

INSTANTIATE_TEST_SUITE_P(Meshes, DirectWalk,
                         ::testing::Values(WalkCase{"uniform", uniformMesh, uniformQueries},
                                           WalkCase{"grid", gridMesh, gridQueries},
                                           WalkCase{"sphere", sphereMesh, sphereQueries}),
                         [](const ::testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zormesh
