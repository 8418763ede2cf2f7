// Record blocks outlive their mesh: a destroyed mesh's blocks serve the next
// meshes of the process, and their records must come out as fresh as those
// of a new block.

#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <vector>

#include "delaunay/insertion.h"
#include "support/random_points.h"
#include "support/tet_mesh_checker.h"

namespace zormesh {
namespace {

const float kLo[3] = {-1, -1, -1};
const float kHi[3] = {1, 1, 1};

/// Every record of the mesh's level-0 triangulation: tetrahedra, then the
/// vertices the vertex iteration reports.
struct Records {
  std::vector<Tetrahedron*> tetrahedra;
  std::vector<TetVertex*> vertices;
};

Records recordsOf(const TetMesh& mesh) {
  Records r;
  for (Tetrahedron* t = mesh.firstTetrahedron(0); t != mesh.levelEnd(0); t = t->next) r.tetrahedra.push_back(t);
  for (VertexIterator it(mesh); !it.done(); it.advance()) r.vertices.push_back(it.vertex());
  return r;
}

TEST(BlockReuse, RecordsOfAReusedBlockComeOutFreshWithSerialsUniqueInTheirMesh) {
  {
    // A mesh whose records and attributes are left dirty: sides flipped,
    // normals, stamps, marks and values set.
    TetMesh first(kLo, kHi);
    std::vector<TetVertex*> inserted;
    ASSERT_NO_FATAL_FAILURE(zormesh_test::insertUniformPoints(first, 3000, 31, inserted));
    const Records r = recordsOf(first);
    for (Tetrahedron* t : r.tetrahedra) {
      TetAttributes& a = tetAttributes(t);
      a.sideSign = -1;
      a.valueKnown = true;
      a.value = 7.0f;
      a.squaredRadius = 3.0f;
      a.faceMask = 15;
      for (int k = 0; k < 6; ++k) t->edgeMark[k] = 9;
    }
    for (TetVertex* v : r.vertices) {
      VertexAttributes& a = vertexAttributes(v);
      a.hasNormal = true;
      a.spread = 0.25f;
      a.nnStamp = 77;
      a.triangleCount = 5;
      v->kind = 13;
    }
  }
  // The next mesh, in the same process, takes the blocks the first left.
  TetMesh second(kLo, kHi);
  std::vector<TetVertex*> inserted;
  ASSERT_NO_FATAL_FAILURE(zormesh_test::insertUniformPoints(second, 3000, 32, inserted));
  EXPECT_TRUE(zormesh_test::checkTetMesh(second, inserted));
  const Records r = recordsOf(second);
  std::set<uint32_t> tetSerials;
  for (Tetrahedron* t : r.tetrahedra) {
    EXPECT_TRUE(tetSerials.insert(t->serial).second);
    const TetAttributes& a = tetAttributes(t);
    EXPECT_EQ(a.sideSign, 1);
    EXPECT_FALSE(a.valueKnown);
    EXPECT_LT(a.squaredRadius, 0.0f);
    EXPECT_EQ(a.faceMask, 0);
    EXPECT_EQ(a.flipMark, 0);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(a.starTetrahedron[k], nullptr);
      EXPECT_EQ(a.faceTriangle[k], nullptr);
    }
    for (int k = 0; k < 6; ++k) EXPECT_EQ(t->edgeMark[k], 0);
  }
  std::set<uint32_t> vertexSerials;
  for (TetVertex* v : r.vertices) {
    EXPECT_TRUE(vertexSerials.insert(v->serial).second);
    EXPECT_TRUE(v->kind == 0 || v->kind == 1) << v->kind;
    const VertexAttributes& a = vertexAttributes(v);
    EXPECT_FALSE(a.hasNormal);
    EXPECT_EQ(a.spread, -1.0f);
    EXPECT_EQ(a.nnStamp, 1u);
    EXPECT_EQ(a.triangleCount, 0);
    EXPECT_EQ(a.normal[0], 0.0f);
  }
}

// Serials follow the order in which records are first handed out, block by
// block, whether a block's records are created all at once or one by one.
TEST(BlockReuse, SerialsRunInHandOutOrderWithinABlock) {
  TetMesh mesh(kLo, kHi);
  std::vector<TetVertex*> vertices;
  for (int k = 0; k < 50; ++k) vertices.push_back(mesh.newVertex(0.01f * k, 0, 0, 0));
  for (std::size_t k = 1; k < vertices.size(); ++k) {
    EXPECT_EQ(vertices[k]->serial, vertices[k - 1]->serial + 1);
    EXPECT_EQ(vertices[k] - vertices[k - 1], 1);
  }
  std::vector<Tetrahedron*> tets;
  for (int k = 0; k < 50; ++k) tets.push_back(mesh.newTetrahedron(-1));
  for (std::size_t k = 1; k < tets.size(); ++k) EXPECT_EQ(tets[k]->serial, tets[k - 1]->serial + 1);
  for (TetVertex* v : vertices) mesh.releaseVertex(v);
}

// A large mesh takes its later blocks at their full capacity, up to the end
// of their aligned span: every record of them, the last included, must
// still find its own block and its own attributes.
TEST(BlockReuse, RecordsOfFullBlocksFindTheirOwnAttributes) {
  TetMesh mesh(kLo, kHi);
  // Past the first block of each kind and through one full block.
  const std::size_t vertexCount = 5000 + std::size_t(kVertexBlockCapacity) + 10;
  const std::size_t tetCount = 7 * 5000 + std::size_t(kTetBlockCapacity) + 10;
  std::vector<TetVertex*> vertices;
  for (std::size_t k = 0; k < vertexCount; ++k) vertices.push_back(mesh.newVertex(0, 0, 0, 0));
  std::vector<Tetrahedron*> tets;
  for (std::size_t k = 0; k < tetCount; ++k) tets.push_back(mesh.newTetrahedron(-1));

  std::set<const void*> vertexBlocks, tetBlocks;
  for (std::size_t k = 0; k < vertices.size(); ++k) {
    if (k > 0) {
      ASSERT_EQ(vertices[k]->serial, vertices[k - 1]->serial + 1);
    }
    vertexAttributes(vertices[k]).nnWeight = static_cast<double>(k);
    const char* block = reinterpret_cast<const char*>(recordBlock<kVertexBlockAlignment>(vertices[k]));
    ASSERT_LE(reinterpret_cast<const char*>(vertices[k] + 1) - block, std::ptrdiff_t(kVertexBlockAlignment));
    vertexBlocks.insert(block);
  }
  for (std::size_t k = 0; k < tets.size(); ++k) {
    if (k > 0) {
      ASSERT_EQ(tets[k]->serial, tets[k - 1]->serial + 1);
    }
    tetAttributes(tets[k]).squaredRadius = static_cast<float>(k);
    const char* block = reinterpret_cast<const char*>(recordBlock<kTetBlockAlignment>(tets[k]));
    ASSERT_LE(reinterpret_cast<const char*>(tets[k] + 1) - block, std::ptrdiff_t(kTetBlockAlignment));
    tetBlocks.insert(block);
  }
  EXPECT_EQ(vertexBlocks.size(), 3u);
  EXPECT_EQ(tetBlocks.size(), 3u);
  for (std::size_t k = 0; k < vertices.size(); ++k) {
    ASSERT_EQ(vertexAttributes(vertices[k]).nnWeight, static_cast<double>(k)) << "vertex " << k;
  }
  for (std::size_t k = 0; k < tets.size(); ++k) {
    ASSERT_EQ(tetAttributes(tets[k]).squaredRadius, static_cast<float>(k)) << "tetrahedron " << k;
  }
  for (TetVertex* v : vertices) mesh.releaseVertex(v);
}

}  // namespace
}  // namespace zormesh
