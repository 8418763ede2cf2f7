/*
 * Flattens the mesh's lists, vertices and pools into named rows of integers and compares two such
 * snapshots. dumpTetMesh follows the links in a fixed order, so a changed link, a reordered list
 * or a moved pool cursor shows up as a differing value. As addresses are part of the values, two
 * snapshots are comparable only when taken from the same mesh object in one run. Walks over linked
 * records are bounded by the number of records in the store's blocks.
 */
#include "support/tet_mesh_dump.h"

#include <cstring>
#include <set>
#include <sstream>

namespace zormesh_test {

using zormesh::TetMesh;
using zormesh::Tetrahedron;
using zormesh::TetVertex;

namespace {

/// Marks a list that was cut because it ran longer than any list can.
constexpr std::uintptr_t kCut = 1;

std::uintptr_t value(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Copying the bits makes the comparison stricter than ==: 0.0 and -0.0 differ, and a NaN equals
// itself when its bits are the same.
std::uintptr_t value(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

/// An upper bound on the length of any list of the mesh's records.
std::size_t recordBound(const TetMesh& mesh) {
  std::size_t n = 0;
  for (const zormesh::StoreBlock* b = mesh.store.firstBlock; b != nullptr; b = b->next) n += b->count;
  return n + 16;
}

}  // namespace

TetMeshDump dumpTetMesh(const TetMesh& mesh) {
  TetMeshDump dump;
  const std::size_t bound = recordBound(mesh);
  // The returned reference lies inside dump.sections, so the next call may move it. Finish writing
  // to one section before opening another.
  auto section = [&dump](const std::string& name) -> std::vector<std::uintptr_t>& {
    dump.sections.push_back({name, {}});
    return dump.sections.back().values;
  };

  {
    std::vector<std::uintptr_t>& out = section("levels");
    out.push_back(static_cast<std::uintptr_t>(mesh.topLevel));
    // Goes up to maxLevel, not topLevel, so a count changed in a level not in use is noticed too.
    for (int level = 0; level <= mesh.maxLevel; ++level) {
      out.push_back(static_cast<std::uintptr_t>(mesh.levelCounts[level]));
    }
  }

  std::vector<const TetVertex*> vertices(mesh.corners, mesh.corners + 8);
  vertices.push_back(mesh.outerVertex);
  // Holds the vertices already listed, so that one met in many tetrahedra or on several levels is
  // described once, at its first meeting.
  std::set<const TetVertex*> known(vertices.begin(), vertices.end());
  for (int level = 0; level <= mesh.topLevel; ++level) {
    std::vector<std::uintptr_t>& out = section("level " + std::to_string(level));
    out.push_back(value(mesh.store.levelHead[level]));
    out.push_back(value(mesh.store.levelTail[level]));
    std::vector<const Tetrahedron*> outer;
    std::set<const Tetrahedron*> outerSeen;
    std::size_t count = 0;
    for (const Tetrahedron* t = mesh.firstTetrahedron(level); t != mesh.levelEnd(level); t = t->next) {
      // The null test comes first, and the cut leaves the loop before t is read.
      if (t == nullptr || ++count > bound) {
        out.push_back(kCut);
        break;
      }
      out.push_back(value(t));
      out.push_back(value(t->prev));
      for (const TetVertex* v : t->vertex) {
        out.push_back(value(v));
        if (v != nullptr && known.insert(v).second) vertices.push_back(v);
      }
      for (const Tetrahedron* n : t->neighbour) {
        out.push_back(value(n));
        // Outer tetrahedra are not in the level list, so they are reached through the neighbour
        // links. One can be met again, hence the set, while the vector keeps the order of meeting.
        if (n != nullptr && n->stamp < 0 && outerSeen.insert(n).second) outer.push_back(n);
      }
    }
    // Records the back link of the end sentinel, which the loop does not visit. It must stay ahead
    // of the next section call, which may invalidate out.
    out.push_back(value(mesh.levelEnd(level)->prev));
    std::vector<std::uintptr_t>& outerOut = section("outer " + std::to_string(level));
    for (const Tetrahedron* t : outer) {
      outerOut.push_back(value(t));
      for (const TetVertex* v : t->vertex) outerOut.push_back(value(v));
      for (const Tetrahedron* n : t->neighbour) outerOut.push_back(value(n));
      // Widening through the signed type keeps the sign: a stamp of -1 becomes the largest
      // std::uintptr_t.
      outerOut.push_back(static_cast<std::uintptr_t>(static_cast<intptr_t>(t->stamp)));
    }
  }

  {
    std::vector<std::uintptr_t>& out = section("vertices");
    for (const TetVertex* v : vertices) {
      out.push_back(value(v));
      // A null vertex is recorded by its address alone, as there are no fields to read.
      if (v == nullptr) continue;
      out.push_back(value(v->x));
      out.push_back(value(v->y));
      out.push_back(value(v->z));
      out.push_back(static_cast<std::uintptr_t>(v->level));
      out.push_back(v->bounding ? 1 : 0);
      out.push_back(static_cast<std::uintptr_t>(v->kind));
      out.push_back(static_cast<std::uintptr_t>(v->index));
      // A vertex of level 2 has three links to record, for levels 0, 1 and 2.
      for (int level = 0; level <= v->level; ++level) out.push_back(value(v->levelTets[level]));
    }
  }

  {
    std::vector<std::uintptr_t>& out = section("free tetrahedra");
    std::size_t count = 0;
    // The order counts as well: the same free records linked in another order make a different
    // snapshot.
    for (const Tetrahedron* t = mesh.store.freeTets; t != nullptr; t = t->next) {
      if (++count > bound) {
        out.push_back(kCut);
        break;
      }
      out.push_back(value(t));
    }
  }

  {
    std::vector<std::uintptr_t>& out = section("tetrahedron pool");
    out.push_back(value(mesh.store.tetCursor));
    out.push_back(mesh.store.tetsLeft);
    out.push_back(static_cast<std::uintptr_t>(mesh.store.tetsFromBlocks));
    for (const zormesh::StoreBlock* b : mesh.store.tetBlocks) out.push_back(value(b));
  }

  {
    std::vector<std::uintptr_t>& out = section("vertex pool");
    out.push_back(value(mesh.store.vertexCursor));
    out.push_back(mesh.store.verticesLeft);
    std::size_t count = 0;
    for (const TetVertex* v = mesh.store.freeVertices; v != nullptr; v = v->nextFree) {
      if (++count > bound) {
        out.push_back(kCut);
        break;
      }
      out.push_back(value(v));
    }
  }

  {
    std::vector<std::uintptr_t>& out = section("link pools");
    for (const zormesh::MeshStore::LinkPool& pool : mesh.store.links) {
      out.push_back(value(pool.cursor));
      out.push_back(pool.slotsLeft);
      out.push_back(value(pool.freeArrays));
    }
  }

  {
    std::vector<std::uintptr_t>& out = section("conflict list");
    out.push_back(value(mesh.store.conflictHead));
    out.push_back(value(mesh.store.conflictTail));
  }
  return dump;
}

::testing::AssertionResult sameTetMesh(const TetMeshDump& before, const TetMeshDump& after) {
  // Each level adds two sections to seven fixed ones, so a topLevel of 0 gives 9 and a topLevel of
  // 1 gives 11. A change of topLevel is therefore reported here, before any values are compared.
  if (before.sections.size() != after.sections.size()) {
    return ::testing::AssertionFailure() << "section count " << before.sections.size()
                                         << " != " << after.sections.size();
  }
  for (std::size_t s = 0; s < before.sections.size(); ++s) {
    const TetMeshDump::Section& a = before.sections[s];
    const TetMeshDump::Section& b = after.sections[s];
    if (a.name != b.name) {
      return ::testing::AssertionFailure() << "section " << s << " is \"" << a.name << "\", then \"" << b.name << "\"";
    }
    if (a.values == b.values) continue;
    // Stops at the first difference or at the end of the shorter row: for {1, 2} and {1, 2, 3} k
    // is 2, and the first side prints (end).
    std::size_t k = 0;
    while (k < a.values.size() && k < b.values.size() && a.values[k] == b.values[k]) ++k;
    std::ostringstream message;
    message << "section \"" << a.name << "\" differs: " << a.values.size() << " values before, " << b.values.size()
            << " after; first difference at " << k << ": ";
    if (k < a.values.size()) {
      message << std::hex << "0x" << a.values[k];
    } else {
      message << "(end)";
    }
    message << " before, ";
    if (k < b.values.size()) {
      message << std::hex << "0x" << b.values[k];
    } else {
      message << "(end)";
    }
    message << " after";
    return ::testing::AssertionFailure() << message.str();
  }
  return ::testing::AssertionSuccess();
}

// Stops once the count passes the bound, so a looping list yields bound + 1 instead of hanging.
std::size_t freeTetrahedronCount(const TetMesh& mesh) {
  const std::size_t bound = recordBound(mesh);
  std::size_t count = 0;
  for (const Tetrahedron* t = mesh.store.freeTets; t != nullptr && count <= bound; t = t->next) ++count;
  return count;
}

}  // namespace zormesh_test
