// A snapshot of the storage of a tetrahedralisation, for the tests of the
// operations that must leave it exactly as they found it (simulated
// insertions, queries).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "delaunay/tet_mesh.h"

namespace zormesh_test {

/// Everything of a mesh's topology and record pools, as plain values:
/// pointers and integers as std::uintptr_t, floats by their bits. Stamps,
/// scratch marks and the caches of the attributes are left out, since
/// walks are allowed to change them.
struct TetMeshDump {
  struct Section {
    std::string name;
    std::vector<std::uintptr_t> values;
  };
  /// In this order:
  ///  - "levels": topLevel, then levelCounts[0..maxLevel];
  ///  - "level L" for every level 0..topLevel: the head and tail sentinels,
  ///    then each tetrahedron of the list from the first to the last, as its
  ///    address, prev link, four corners and four neighbours;
  ///  - "outer L": the outer tetrahedra (stamp < 0) that the tetrahedra of
  ///    level L meet, in the order met, each as its address, four corners,
  ///    four neighbours and its stamp;
  ///  - "vertices": the corners, the outer vertex, then every other vertex
  ///    of a level list in the order met, each as its address, position
  ///    bits, level, bounding flag, kind, index and levelTets[0..level];
  ///  - "free tetrahedra": the free list from store.freeTets through next;
  ///  - "tetrahedron pool": tetCursor, tetsLeft, tetsFromBlocks and the
  ///    blocks the cursor entered (store.tetBlocks);
  ///  - "vertex pool": vertexCursor, verticesLeft and the free vertex list;
  ///  - "link pools": cursor, slotsLeft and free-array head of every level;
  ///  - "conflict list": its head and tail.
  std::vector<Section> sections;
};

/// Takes the snapshot. A list that does not end within the number of
/// records handed out is cut there (and the cut is recorded as a value
/// that no address takes, 1), so a broken list cannot hang the test.
TetMeshDump dumpTetMesh(const zormesh::TetMesh& mesh);

/// Whether two snapshots are equal; otherwise names the first section that
/// differs, its lengths and the first differing position and values.
::testing::AssertionResult sameTetMesh(const TetMeshDump& before, const TetMeshDump& after);

/// The length of the free list of tetrahedron records (store.freeTets
/// through next).
std::size_t freeTetrahedronCount(const zormesh::TetMesh& mesh);

}  // namespace zormesh_test
