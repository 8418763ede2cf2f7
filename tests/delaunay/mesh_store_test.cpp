#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <map>
#include <new>
#include <utility>
#include <random>
#include <set>

#include "delaunay/insertion.h"
#include "support/random_points.h"
#include "support/tet_mesh_checker.h"

namespace zormesh {
namespace {

using zormesh_test::checkTetMesh;

class RandomMesh : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(zormesh_test::insertUniformPoints(mesh, 300, 11, inserted));
  }
  const float lo[3] = {-1, -1, -1};
  const float hi[3] = {1, 1, 1};
  TetMesh mesh{lo, hi};
  std::vector<TetVertex*> inserted;
};

TEST_F(RandomMesh, ReleasedVertexRecordAndLinkArrayAreReusedFirst) {
  for (int level : {0, 1, 2}) {
    TetVertex* v = mesh.newVertex(0, 0, 0, level);
    Tetrahedron** links = v->levelTets;
    mesh.releaseVertex(v);
    TetVertex* again = mesh.newVertex(1, 2, 3, level);
    EXPECT_EQ(again, v);
    EXPECT_EQ(again->levelTets, links);
    EXPECT_EQ(again->levelTets[0], nullptr);
    EXPECT_EQ(again->kind, 0);
    EXPECT_EQ(again->index, -1);
    EXPECT_EQ(again->x, 1.0f);
    mesh.releaseVertex(again);
  }
}

TEST_F(RandomMesh, RecordSerialsAreDistinctAndStable) {
  std::set<uint32_t> vertexSerials, tetSerials;
  for (const TetVertex* v : inserted) EXPECT_TRUE(vertexSerials.insert(v->serial).second);
  for (const Tetrahedron* t = mesh.firstTetrahedron(0); t != mesh.levelEnd(0); t = t->next) {
    EXPECT_TRUE(tetSerials.insert(t->serial).second);
  }
}

TEST_F(RandomMesh, StarOfAVertexIsEveryTetrahedronHoldingIt) {
  for (const TetVertex* v : {inserted[0], inserted[150], inserted.back()}) {
    std::set<const Tetrahedron*> expected;
    for (const Tetrahedron* t = mesh.firstTetrahedron(0); t != mesh.levelEnd(0); t = t->next) {
      if (std::count(t->vertex, t->vertex + 4, v)) expected.insert(t);
    }
    ++mesh.stampCounter;
    std::vector<Tetrahedron*> star;
    collectStar(mesh, v, v->levelTets[0], star);
    EXPECT_EQ(std::set<const Tetrahedron*>(star.begin(), star.end()), expected);
    EXPECT_EQ(star.size(), expected.size());  // each once
    // Without a new stamp, a second collection appends nothing.
    std::vector<Tetrahedron*> again;
    collectStar(mesh, v, v->levelTets[0], again);
    EXPECT_TRUE(again.empty());
  }
}

TEST_F(RandomMesh, StarFilterKeepsOnlyAcceptedTetrahedra) {
  const TetVertex* v = inserted[10];
  struct Context {
    const TetVertex* avoid;
  } context{inserted[11]};
  StarFilter filter;
  filter.accept = [](const Tetrahedron* t, const void* c) {
    return std::count(t->vertex, t->vertex + 4, static_cast<const Context*>(c)->avoid) == 0;
  };
  filter.context = &context;
  ++mesh.stampCounter;
  std::vector<Tetrahedron*> all, kept;
  collectStar(mesh, v, v->levelTets[0], all);
  ++mesh.stampCounter;
  collectStar(mesh, v, v->levelTets[0], kept, filter);
  size_t expected = 0;
  for (const Tetrahedron* t : all) expected += std::count(t->vertex, t->vertex + 4, context.avoid) == 0;
  EXPECT_EQ(kept.size(), expected);
}

TEST_F(RandomMesh, StarOfACubeCornerLeavesOuterTetrahedraAlone) {
  ++mesh.stampCounter;
  std::vector<Tetrahedron*> star;
  collectStar(mesh, mesh.corners[0], mesh.corners[0]->levelTets[0], star);
  EXPECT_FALSE(star.empty());
  for (const Tetrahedron* t : star) EXPECT_GE(t->stamp, 0);
  EXPECT_TRUE(checkTetMesh(mesh, inserted));
}

TEST_F(RandomMesh, TurningAroundAnEdgeComesBackToTheStart) {
  for (Tetrahedron* start = mesh.firstTetrahedron(0); start != mesh.levelEnd(0); start = start->next) {
    for (int e = 0; e < 6; ++e) {
      const int* opposite = kEdgeOpposite[e];
      int ends[2], n = 0;
      for (int k = 0; k < 4; ++k) {
        if (k != opposite[0] && k != opposite[1]) ends[n++] = k;
      }
      EXPECT_EQ(kEdgeNumber[ends[0]][ends[1]], e);
      const TetVertex* a = start->vertex[ends[0]];
      const TetVertex* b = start->vertex[ends[1]];
      Tetrahedron* t = start;
      int steps = 0;
      std::set<const Tetrahedron*> passed;
      do {
        if (t->stamp < 0) break;  // the edge lies on the cube's surface
        EXPECT_TRUE(passed.insert(t).second) << "tetrahedron met twice around an edge";
        const EdgeTurn turn = edgeTurn(t, a, b);
        ASSERT_EQ(t->vertex[turn.i], a);
        ASSERT_EQ(t->vertex[turn.j], b);
        t = t->neighbour[turn.next];
        ASSERT_LT(++steps, 1000);
      } while (t != start);
    }
  }
}

TEST_F(RandomMesh, StampCounterWrapsBeforeStampsTurnNegative) {
  // Stamps are signed and negative ones mark outer tetrahedra: a counter
  // passing the largest int32 would make tested tetrahedra look outer and
  // stop walks. Start just below it and keep inserting and walking stars.
  mesh.stampCounter = static_cast<uint32_t>(INT32_MAX) - 3;
  std::mt19937 rng(12);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int k = 0; k < 20; ++k) {
    int status = 0;
    TetVertex* v = insertPoint(mesh, u(rng), u(rng), u(rng), &status);
    ASSERT_NE(v, nullptr);
    if (status == 2) inserted.push_back(v);
    mesh.advanceStamp();
    std::vector<Tetrahedron*> star;
    collectStar(mesh, v, v->levelTets[0], star);
    size_t expected = 0;
    for (const Tetrahedron* t = mesh.firstTetrahedron(0); t != mesh.levelEnd(0); t = t->next)
      expected += std::count(t->vertex, t->vertex + 4, v);
    EXPECT_EQ(star.size(), expected);
  }
  EXPECT_LT(mesh.stampCounter, 100u);
  for (const Tetrahedron* t = mesh.firstTetrahedron(0); t != mesh.levelEnd(0); t = t->next) EXPECT_GT(t->stamp, 0);
  EXPECT_TRUE(checkTetMesh(mesh, inserted));
}

TEST_F(RandomMesh, CheckerCatchesCorruptedMeshes) {
  ASSERT_TRUE(checkTetMesh(mesh, inserted));
  Tetrahedron* t = mesh.firstTetrahedron(0)->next;
  // A flipped tetrahedron.
  std::swap(t->vertex[0], t->vertex[1]);
  EXPECT_FALSE(checkTetMesh(mesh, inserted));
  std::swap(t->vertex[0], t->vertex[1]);
  // A broken neighbour link.
  Tetrahedron* n = t->neighbour[2];
  t->neighbour[2] = t->neighbour[1];
  EXPECT_FALSE(checkTetMesh(mesh, inserted));
  t->neighbour[2] = n;
  // A vertex that should be there but is missing from the expectation.
  std::vector<TetVertex*> fewer(inserted.begin() + 1, inserted.end());
  EXPECT_FALSE(checkTetMesh(mesh, fewer));
  // A count that is off.
  ++mesh.levelCounts[0];
  EXPECT_FALSE(checkTetMesh(mesh, inserted));
  --mesh.levelCounts[0];
  EXPECT_TRUE(checkTetMesh(mesh, inserted));
}

TEST(MeshStoreCorruption, CheckerCatchesAMovedVertex) {
  const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  TetMesh mesh(lo, hi);
  std::vector<TetVertex*> inserted;
  const float pts[5][3] = {{0.1f, 0.1f, 0.1f}, {0.5f, 0, 0}, {0, 0.5f, 0}, {0, 0, 0.5f}, {-0.3f, -0.2f, 0.4f}};
  for (const auto& p : pts) inserted.push_back(insertPoint(mesh, p[0], p[1], p[2], nullptr));
  ASSERT_TRUE(checkTetMesh(mesh, inserted));
  // Moving a vertex (to another grid point) without updating the mesh
  // leaves faces that are no longer Delaunay, or tetrahedra that flip.
  inserted[0]->x = 0.375f;
  inserted[0]->y = 0.375f;
  inserted[0]->z = 0.375f;
  EXPECT_FALSE(checkTetMesh(mesh, inserted));
}

// Serials are the mesh's own: every mesh numbers its records from the same
// start, whatever other meshes made before or are making at the same time.
TEST(Serials, EveryMeshNumbersItsRecordsFromTheSameStart) {
  const float lo[3] = {-1, -1, -1};
  const float hi[3] = {1, 1, 1};
  auto firstSerials = [](const TetMesh& mesh) {
    uint32_t vertex = UINT32_MAX, tet = UINT32_MAX;
    for (const TetVertex* c : mesh.corners) vertex = std::min(vertex, c->serial);
    for (int k = 0; k < 6; ++k) tet = std::min(tet, mesh.cubeTetrahedra[0][k]->serial);
    return std::make_pair(vertex, tet);
  };
  std::pair<uint32_t, uint32_t> first;
  {
    TetMesh a(lo, hi);
    first = firstSerials(a);
    std::vector<TetVertex*> inserted;
    ASSERT_NO_FATAL_FAILURE(zormesh_test::insertUniformPoints(a, 20000, 5, inserted));
    // A second mesh while the first lives, and one after it.
    TetMesh b(lo, hi);
    EXPECT_EQ(firstSerials(b), first);
  }
  TetMesh c(lo, hi);
  EXPECT_EQ(firstSerials(c), first);
}

// Records come back from the free lists with their serial, and no two
// records of a mesh ever share one, over many insertions that free and reuse
// tetrahedra (and, through the sorted order's duplicates, nothing else).
TEST(Serials, NoTwoRecordsOfAMeshShareASerialAcrossReuse) {
  const float lo[3] = {-1, -1, -1};
  const float hi[3] = {1, 1, 1};
  TetMesh mesh(lo, hi);
  std::map<uint32_t, const void*> tetOwner, vertexOwner;
  std::map<const void*, uint32_t> tetSerial;
  int reused = 0;
  auto census = [&]() {
    for (const Tetrahedron* t = mesh.firstTetrahedron(0); t != mesh.levelEnd(0); t = t->next) {
      const auto owner = tetOwner.emplace(t->serial, t);
      ASSERT_EQ(owner.first->second, t) << "serial " << t->serial << " on two tetrahedra";
      const auto known = tetSerial.emplace(t, t->serial);
      ASSERT_EQ(known.first->second, t->serial) << "a record changed its serial";
      reused += known.second ? 0 : 1;
    }
    for (VertexIterator it(mesh); !it.done(); it.advance()) {
      const auto owner = vertexOwner.emplace(it.vertex()->serial, it.vertex());
      ASSERT_EQ(owner.first->second, it.vertex()) << "serial " << it.vertex()->serial << " on two vertices";
    }
  };
  const std::vector<std::array<float, 3>> cloud = zormesh_test::uniformCloud(4000, 17, 0.9f);
  for (std::size_t k = 0; k < cloud.size(); ++k) {
    ASSERT_NE(insertPoint(mesh, cloud[k][0], cloud[k][1], cloud[k][2], nullptr), nullptr);
    if (k % 250 == 0) {
      ASSERT_NO_FATAL_FAILURE(census());
    }
  }
  ASSERT_NO_FATAL_FAILURE(census());
  // Vertex records freed and taken again keep theirs too.
  TetVertex* v = mesh.newVertex(0.5f, 0.5f, 0.5f, 0);
  const uint32_t serial = v->serial;
  EXPECT_EQ(vertexOwner.count(serial), 0u);
  mesh.releaseVertex(v);
  TetVertex* again = mesh.newVertex(0.25f, 0.5f, 0.5f, 0);
  EXPECT_EQ(again, v);
  EXPECT_EQ(again->serial, serial);
  mesh.releaseVertex(again);
  EXPECT_GT(reused, 0) << "the insertions reused no record: the test saw no free list";
}

// A mesh refuses a record block whose serials would pass 2^32, as memory
// running out: the serials handed out until then are all distinct and none
// has wrapped.
TEST(Serials, AMeshRefusesTheBlockWhoseSerialsWouldWrap) {
  const float lo[3] = {-1, -1, -1};
  const float hi[3] = {1, 1, 1};
  TetMesh mesh(lo, hi);
  // As if the mesh had made nearly 2^32 vertex records already.
  mesh.store.nextVertexSerial = (uint64_t{1} << 32) - 3 * uint64_t{kVertexBlockCapacity} / 2;
  std::set<uint32_t> serials;
  std::vector<TetVertex*> made;
  bool refused = false;
  for (std::size_t k = 0; k < 4 * std::size_t{kVertexBlockCapacity} && !refused; ++k) {
    try {
      TetVertex* v = mesh.newVertex(0, 0, 0, 0);
      made.push_back(v);
      ASSERT_TRUE(serials.insert(v->serial).second) << "serial " << v->serial << " twice";
    } catch (const std::bad_alloc&) {
      refused = true;
    }
  }
  EXPECT_TRUE(refused);
  for (TetVertex* v : made) mesh.releaseVertex(v);
  EXPECT_LE(mesh.store.nextVertexSerial, uint64_t{1} << 32);
}

}  // namespace
}  // namespace zormesh
