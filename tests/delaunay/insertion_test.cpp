#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <set>

#include "delaunay/insertion.h"
#include "support/tet_mesh_checker.h"

namespace zormesh {
namespace {

using zormesh_test::checkTetMesh;
using zormesh_test::tetrahedronCount;

using Point = std::array<float, 3>;
using TetKey = std::array<Point, 4>;

/// The level-0 tetrahedra as a set of sorted corner positions: independent
/// of list order and record identity.
std::set<TetKey> tetrahedronSet(const TetMesh& mesh) {
  std::set<TetKey> out;
  for (const Tetrahedron* t = mesh.firstTetrahedron(0); t != mesh.levelEnd(0); t = t->next) {
    TetKey key;
    for (int k = 0; k < 4; ++k) key[k] = {t->vertex[k]->x, t->vertex[k]->y, t->vertex[k]->z};
    std::sort(key.begin(), key.end());
    out.insert(key);
  }
  return out;
}

/// Inserts all points, returning the distinct vertices (status 2).
std::vector<TetVertex*> insertAll(TetMesh& mesh, const std::vector<Point>& points, ConflictSearch search) {
  std::vector<TetVertex*> inserted;
  for (const Point& p : points) {
    int status = 0;
    TetVertex* v = insertPoint(mesh, p[0], p[1], p[2], &status, search);
    EXPECT_NE(v, nullptr) << p[0] << " " << p[1] << " " << p[2];
    if (v != nullptr && status == 2) inserted.push_back(v);
  }
  return inserted;
}

// Inputs that break naive Delaunay code. All lie in [-1, 1]^3.
std::vector<Point> regularGrid() {
  // 32 x 32 x 10 points on multiples of 1/16: massively cospherical.
  std::vector<Point> pts;
  for (int i = 0; i < 32; ++i)
    for (int j = 0; j < 32; ++j)
      for (int k = 0; k < 10; ++k) pts.push_back({(i - 16) / 16.0f, (j - 16) / 16.0f, (k - 5) / 16.0f});
  std::shuffle(pts.begin(), pts.end(), std::mt19937(1));
  return pts;
}

std::vector<Point> latticeSphere() {
  // The 5376 integer points with x^2 + y^2 + z^2 = 510510, on the grid: all
  // exactly cospherical.
  std::vector<Point> pts;
  const int n = 510510, m = 715;
  for (int x = -m; x <= m; ++x)
    for (int y = -m; y <= m; ++y) {
      const int r = n - x * x - y * y;
      if (r < 0) continue;
      const int z = static_cast<int>(std::lround(std::sqrt(static_cast<double>(r))));
      if (z * z != r) continue;
      pts.push_back({x / 1024.0f, y / 1024.0f, z / 1024.0f});
      if (z != 0) pts.push_back({x / 1024.0f, y / 1024.0f, -z / 1024.0f});
    }
  std::shuffle(pts.begin(), pts.end(), std::mt19937(2));
  return pts;
}

std::vector<Point> floatSphere() {
  std::vector<Point> pts;
  const int n = 10000;
  for (int k = 0; k < n; ++k) {
    const double z = 1.0 - (2.0 * k + 1.0) / n, r = std::sqrt(1.0 - z * z), phi = k * 2.399963229728653;
    pts.push_back({static_cast<float>(0.9 * r * std::cos(phi)), static_cast<float>(0.9 * r * std::sin(phi)),
                   static_cast<float>(0.9 * z)});
  }
  return pts;
}

std::vector<Point> plane() {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<Point> pts;
  for (int k = 0; k < 10000; ++k) pts.push_back({u(rng), u(rng), 0.25f});
  return pts;
}

std::vector<Point> line() {
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> u(-0.9f, 0.9f);
  std::vector<Point> pts;
  for (int k = 0; k < 10000; ++k) {
    const float t = u(rng);
    pts.push_back({t, t, t});
  }
  return pts;
}

std::vector<Point> nearDuplicates() {
  // Each point three times, moved by less than half a grid step (2u = 2^-22
  // for this box), so all three snap to the same vertex.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-0.99f, 0.99f);
  const float tiny = std::ldexp(1.0f, -24);
  std::vector<Point> pts;
  for (int k = 0; k < 3000; ++k) {
    // Start from a grid point so that the moves cannot cross a rounding tie.
    Point p = {std::ldexp(std::round(std::ldexp(u(rng), 22)), -22), std::ldexp(std::round(std::ldexp(u(rng), 22)), -22),
               std::ldexp(std::round(std::ldexp(u(rng), 22)), -22)};
    pts.push_back(p);
    pts.push_back({p[0] + tiny, p[1] - tiny, p[2]});
    pts.push_back({p[0], p[1] + tiny, p[2] - tiny});
  }
  return pts;
}

std::vector<Point> clusters() {
  // Clusters of very different sizes: many of the smallest snap together.
  std::mt19937 rng(6);
  std::normal_distribution<float> g(0.0f, 1.0f);
  std::vector<Point> pts;
  const float scales[] = {0.3f, 1e-3f, 1e-5f};
  const Point centres[] = {{0, 0, 0}, {0.5f, -0.5f, 0.25f}, {-0.7f, 0.1f, 0.6f}};
  for (int k = 0; k < 9000; ++k) {
    const int c = k % 3;
    Point p;
    for (int a = 0; a < 3; ++a) p[a] = std::clamp(centres[c][a] + scales[c] * g(rng), -1.0f, 1.0f);
    pts.push_back(p);
  }
  return pts;
}

std::vector<Point> atTheBound() {
  // The box's corners, edges and faces, exactly at +-B.
  std::vector<Point> pts;
  for (int i = 0; i <= 8; ++i)
    for (int j = 0; j <= 8; ++j)
      for (int k = 0; k <= 8; ++k) {
        if (i % 8 && j % 8 && k % 8) continue;  // surface points only
        pts.push_back({i / 4.0f - 1.0f, j / 4.0f - 1.0f, k / 4.0f - 1.0f});
      }
  std::shuffle(pts.begin(), pts.end(), std::mt19937(7));
  return pts;
}

std::vector<Point> uniform() {
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<Point> pts;
  for (int k = 0; k < 10000; ++k) pts.push_back({u(rng), u(rng), u(rng)});
  return pts;
}

struct InputCase {
  const char* name;
  std::function<std::vector<Point>()> make;
};

void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

class HardInputs : public ::testing::TestWithParam<InputCase> {};

TEST_P(HardInputs, BothSearchesBuildTheSameValidDelaunayMesh) {
  const std::vector<Point> points = GetParam().make();
  const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  TetMesh legacy(lo, hi), queued(lo, hi);
  const std::vector<TetVertex*> a = insertAll(legacy, points, ConflictSearch::Legacy);
  const std::vector<TetVertex*> b = insertAll(queued, points, ConflictSearch::Queued);
  EXPECT_TRUE(checkTetMesh(legacy, a));
  EXPECT_TRUE(checkTetMesh(queued, b));
  EXPECT_EQ(a.size(), b.size());
  EXPECT_TRUE(tetrahedronSet(legacy) == tetrahedronSet(queued));
}

INSTANTIATE_TEST_SUITE_P(Delaunay, HardInputs,
                         ::testing::Values(InputCase{"uniform", uniform}, InputCase{"regularGrid", regularGrid},
                                           InputCase{"latticeSphere", latticeSphere},
                                           InputCase{"floatSphere", floatSphere}, InputCase{"plane", plane},
                                           InputCase{"line", line}, InputCase{"nearDuplicates", nearDuplicates},
                                           InputCase{"clusters", clusters}, InputCase{"atTheBound", atTheBound}),
                         [](const ::testing::TestParamInfo<InputCase>& info) { return std::string(info.param.name); });

TEST(Insertion, NearDuplicatesCollapseOntoOneVertex) {
  const std::vector<Point> points = nearDuplicates();
  const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  TetMesh mesh(lo, hi);
  for (size_t k = 0; k < points.size(); k += 3) {
    int s0 = 0, s1 = 0, s2 = 0;
    TetVertex* v0 = insertPoint(mesh, points[k][0], points[k][1], points[k][2], &s0);
    TetVertex* v1 = insertPoint(mesh, points[k + 1][0], points[k + 1][1], points[k + 1][2], &s1);
    TetVertex* v2 = insertPoint(mesh, points[k + 2][0], points[k + 2][1], points[k + 2][2], &s2);
    ASSERT_EQ(s0, 2);
    ASSERT_EQ(s1, 1);
    ASSERT_EQ(s2, 1);
    ASSERT_EQ(v0, v1);
    ASSERT_EQ(v0, v2);
  }
}

TEST(Insertion, FirstPointReplacesTheSixCubeTetrahedraByTwelve) {
  const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  TetMesh mesh(lo, hi);
  int status = 0;
  TetVertex* v = insertPoint(mesh, 0.3f, -0.2f, 0.1f, &status);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(v->kind, 0);
  EXPECT_EQ(v->index, -1);
  EXPECT_EQ(tetrahedronCount(mesh, 0), 12u);
  EXPECT_TRUE(checkTetMesh(mesh, {v}));
}

TEST(Insertion, EveryAcceptedPointConflictsWithEveryTetrahedronOfAnEmptyLevel) {
  // The first insertion into a level takes the whole cube as its cavity
  // without testing it: every point the mesh accepts must lie strictly
  // inside the circumsphere of each of the six cube tetrahedra. Checked with
  // the in-sphere predicate itself at the extremes of the accepted box (its
  // corners, edge and face centres), at the origin, and at random points,
  // for boxes of several scales and placements.
  const std::array<std::array<float, 6>, 5> boxes = {{{-1, -1, -1, 1, 1, 1},
                                                      {0, 0, 0, 1000, 10, 1},
                                                      {-3e37f, -1, -1, 3e37f, 1, 1},
                                                      {-1e-30f, -1e-30f, -1e-30f, 1e-30f, 1e-30f, 1e-30f},
                                                      {-0.75f, 0.5f, -0.25f, 0.5f, 0.75f, 0.1f}}};
  std::mt19937 random(11);
  for (const auto& box : boxes) {
    const float lo[3] = {box[0], box[1], box[2]}, hi[3] = {box[3], box[4], box[5]};
    const float bound = static_cast<float>(TetMesh(lo, hi).grid.twiceBound / 2.0);
    std::vector<Point> points;
    const float steps[3] = {-bound, 0.0f, bound};
    for (float x : steps)
      for (float y : steps)
        for (float z : steps) points.push_back({x, y, z});
    std::uniform_real_distribution<float> coordinate(-bound, bound);
    for (int k = 0; k < 100; ++k) points.push_back({coordinate(random), coordinate(random), coordinate(random)});
    for (const Point& q : points) {
      TetMesh mesh(lo, hi);
      float p[3] = {q[0], q[1], q[2]};
      for (float& c : p) snapCoordinate(mesh.grid, c);
      ASSERT_TRUE(isSnappedPointValid(p)) << p[0] << " " << p[1] << " " << p[2];
      mesh.advanceStamp();
      for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(inSphereConflict(mesh.grid, mesh.cubeTetrahedra[0][k], p), 1)
            << "cube tetrahedron " << k << " point " << p[0] << " " << p[1] << " " << p[2] << " bound " << bound;
      }
    }
  }
}

TEST(Insertion, EachBoundaryFaceOfTheCavityGetsExactlyOneNewTetrahedron) {
  // After an insertion the removed tetrahedra of level 0 are still listed in
  // mesh.cavity with their old neighbour links: the faces whose neighbour is
  // not removed are the cavity's boundary, and the level must have grown by
  // their number minus the number of tetrahedra removed.
  const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  for (ConflictSearch search : {ConflictSearch::Legacy, ConflictSearch::Queued}) {
    TetMesh mesh(lo, hi);
    std::vector<Point> points = uniform();
    points.resize(3000);
    for (const Point& p : points) {
      const size_t before = tetrahedronCount(mesh, 0);
      int status = 0;
      ASSERT_NE(insertPoint(mesh, p[0], p[1], p[2], &status, search), nullptr);
      ASSERT_EQ(status, 2);
      const std::set<const Tetrahedron*> removed(mesh.cavity.begin(), mesh.cavity.end());
      ASSERT_EQ(removed.size(), mesh.cavity.size());
      size_t boundary = 0;
      for (const Tetrahedron* t : mesh.cavity)
        for (const Tetrahedron* n : t->neighbour) boundary += removed.count(n) == 0;
      ASSERT_EQ(tetrahedronCount(mesh, 0) + removed.size(), before + boundary);
    }
  }
}

TEST(Insertion, DuplicateReturnsTheFirstVertexAndChangesNoCount) {
  const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  TetMesh mesh(lo, hi);
  std::vector<TetVertex*> inserted = insertAll(mesh, uniform(), ConflictSearch::Legacy);
  const TetVertex* target = inserted[1234];
  const size_t tets = tetrahedronCount(mesh, 0);
  std::vector<int32_t> counts(mesh.levelCounts, mesh.levelCounts + mesh.maxLevel + 1);
  const int32_t stateBefore = mesh.levelGenerator.state;
  int status = 0;
  TetVertex* again = insertPoint(mesh, target->x, target->y, target->z, &status);
  EXPECT_EQ(again, target);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(tetrahedronCount(mesh, 0), tets);
  EXPECT_EQ(std::vector<int32_t>(mesh.levelCounts, mesh.levelCounts + mesh.maxLevel + 1), counts);
  EXPECT_NE(mesh.levelGenerator.state, stateBefore);  // every attempt draws a level
  EXPECT_TRUE(checkTetMesh(mesh, inserted));
}

TEST(Insertion, PointDrawnAtLevelTwoJoinsLevelsZeroToTwo) {
  const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  TetMesh mesh(lo, hi);
  std::vector<Point> points = uniform();
  points.resize(1607);  // the 1607th draw of a new mesh is its first at level 2
  std::vector<int32_t> before;
  std::vector<TetVertex*> inserted;
  for (size_t k = 0; k < points.size(); ++k) {
    if (k + 1 == points.size()) before.assign(mesh.levelCounts, mesh.levelCounts + 3);
    int status = 0;
    inserted.push_back(insertPoint(mesh, points[k][0], points[k][1], points[k][2], &status));
    ASSERT_EQ(status, 2);
  }
  EXPECT_EQ(inserted.back()->level, 2);
  EXPECT_EQ(mesh.topLevel, 2);
  EXPECT_EQ(mesh.levelCounts[0], before[0] + 1);
  EXPECT_EQ(mesh.levelCounts[1], before[1] + 1);
  EXPECT_EQ(mesh.levelCounts[2], 10);
  EXPECT_TRUE(checkTetMesh(mesh, inserted));
}

TEST(Insertion, RefusedPointsLeaveTheMeshExactlyAsBefore) {
  // Twin meshes fed the same points; one also gets points that are not
  // numbers or lie outside the bound. Every refusal must return null and
  // change nothing: same tetrahedra in the same list order, same generator,
  // same records reused afterwards.
  const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  TetMesh plain(lo, hi), probed(lo, hi);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Point refused[] = {{nan, 0, 0}, {0, nan, 0}, {0, 0, nan}, {inf, 0, 0}, {0, -inf, 0},
                           {1.0000001f, 0, 0}, {0, -1.5f, 0}, {0, 0, 3e38f}, {-1e-3f, 2, 0}};
  std::vector<Point> points = uniform();
  points.resize(2000);
  std::vector<TetVertex*> inserted;
  for (size_t k = 0; k < points.size(); ++k) {
    insertPoint(plain, points[k][0], points[k][1], points[k][2], nullptr);
    const Point& bad = refused[k % (sizeof refused / sizeof refused[0])];
    int status = 12345;
    EXPECT_EQ(insertPoint(probed, bad[0], bad[1], bad[2], &status), nullptr);
    EXPECT_EQ(status, 12345);
    int good = 0;
    TetVertex* v = insertPoint(probed, points[k][0], points[k][1], points[k][2], &good);
    if (good == 2) inserted.push_back(v);
  }
  EXPECT_EQ(plain.levelGenerator.state, probed.levelGenerator.state);
  EXPECT_EQ(plain.topLevel, probed.topLevel);
  std::vector<Point> listA, listB;
  for (const Tetrahedron* t = plain.firstTetrahedron(0); t != plain.levelEnd(0); t = t->next)
    for (const TetVertex* v : t->vertex) listA.push_back({v->x, v->y, v->z});
  for (const Tetrahedron* t = probed.firstTetrahedron(0); t != probed.levelEnd(0); t = t->next)
    for (const TetVertex* v : t->vertex) listB.push_back({v->x, v->y, v->z});
  EXPECT_TRUE(listA == listB);
  EXPECT_TRUE(checkTetMesh(probed, inserted));
}

// Runs `body` on a thread with a small stack (256 KiB), so that code whose
// depth grows with the input crashes here instead of in a host.
void runOnSmallStack(const std::function<void()>& body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&body)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(Insertion, HugeCavityAndStarDoNotOverflowASmallStack) {
  // After all points of an exact sphere, the centre conflicts with every
  // tetrahedron inside the sphere: one cavity of tens of thousands of
  // tetrahedra, and a star as large.
  const std::vector<Point> sphere = latticeSphere();
  for (ConflictSearch search : {ConflictSearch::Legacy, ConflictSearch::Queued}) {
    const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
    TetMesh mesh(lo, hi);
    std::vector<TetVertex*> inserted = insertAll(mesh, sphere, search);
    const size_t before = tetrahedronCount(mesh, 0);
    TetVertex* centre = nullptr;
    size_t starSize = 0;
    runOnSmallStack([&] {
      int status = 0;
      centre = insertPoint(mesh, 0, 0, 0, &status, search);
      ++mesh.stampCounter;
      std::vector<Tetrahedron*> star;
      collectStar(mesh, centre, centre->levelTets[0], star);
      starSize = star.size();
    });
    ASSERT_NE(centre, nullptr);
    inserted.push_back(centre);
    EXPECT_GT(before, 20000u);
    EXPECT_GT(starSize, 10000u);
    EXPECT_TRUE(checkTetMesh(mesh, inserted));
  }
}

}  // namespace
}  // namespace zormesh
