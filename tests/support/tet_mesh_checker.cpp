/*
 * Rebuilds the facts of every level from the raw records and compares them with what a correct
 * mesh must show. Vertex positions become integers first, so orientation, volume and in-sphere
 * tests have no rounding. checkTetMesh walks a level's list once to collect its members, then
 * looks at corners, neighbours and volume of each, and last compares the vertices met with the
 * inserted ones. Violations are gathered rather than stopping at the first, though steps that need
 * a missing pointer are skipped.
 */
#include "support/tet_mesh_checker.h"

#include <cmath>
#include <set>
#include <sstream>

namespace zormesh_test {

using zormesh::Tetrahedron;
using zormesh::TetMesh;
using zormesh::TetVertex;

namespace {

bool toGrid(const TetMesh& mesh, float c, int64_t& out) {
  const double k = static_cast<double>(c) / mesh.grid.unit;
  if (!std::isfinite(k) || k != std::floor(k) || std::fabs(k) > double(int64_t(1) << 40)) return false;
  out = static_cast<int64_t>(k);
  return true;
}

// Compares addresses, not positions, so a second record at the same place does not count as the
// same vertex.
bool hasVertex(const Tetrahedron* t, const TetVertex* v) {
  for (const TetVertex* w : t->vertex) {
    if (w == v) return true;
  }
  return false;
}

}  // namespace

// The conversion stops at the first axis that fails, leaving that one and the later ones at 0. The
// failure is recorded without ending the test, so callers go on with this partial point.
GridPoint gridPoint(const TetMesh& mesh, const TetVertex* v) {
  GridPoint p{0, 0, 0};
  const bool ok = toGrid(mesh, v->x, p.x) && toGrid(mesh, v->y, p.y) && toGrid(mesh, v->z, p.z);
  EXPECT_TRUE(ok) << "vertex off the grid: " << v->x << " " << v->y << " " << v->z;
  return p;
}

// Needs an intact list, since only the end sentinel stops the walk.
std::size_t tetrahedronCount(const TetMesh& mesh, int level) {
  std::size_t n = 0;
  for (const Tetrahedron* t = mesh.firstTetrahedron(level); t != mesh.levelEnd(level); t = t->next) ++n;
  return n;
}

::testing::AssertionResult checkTetMesh(const TetMesh& mesh, const std::vector<TetVertex*>& inserted) {
  std::ostringstream errors;
  int errorCount = 0;
  // Every violation is counted but only the first ten are written out, so a badly broken mesh
  // still gives a readable message. Level -1 stands for faults of the whole mesh.
  auto fail = [&](int level, const std::string& what) {
    if (++errorCount <= 10) errors << "level " << level << ": " << what << "\n";
  };

  if (mesh.store.conflictHead != nullptr) fail(-1, "conflict list not empty");
  if (mesh.topLevel < 0 || mesh.topLevel > mesh.maxLevel) fail(-1, "bad top level");

  for (int level = 0; level <= mesh.topLevel; ++level) {
    // Volume of the empty cube's decomposition: the six tetrahedra made at
    // construction, recomputed from the corners.
    const TetVertex* const* c = mesh.corners;
    // Each row must have the same orientation, or the signed terms would cancel instead of adding
    // up.
    const int cubeTets[6][4] = {{0, 4, 2, 1}, {4, 2, 1, 5}, {2, 1, 5, 3},
                                {4, 2, 5, 6}, {6, 2, 5, 3}, {7, 6, 5, 3}};
    ExactInt cubeVolume(0);
    for (const auto& q : cubeTets) {
      const GridPoint a = gridPoint(mesh, c[q[0]]), b = gridPoint(mesh, c[q[1]]);
      const GridPoint d = gridPoint(mesh, c[q[2]]), e = gridPoint(mesh, c[q[3]]);
      const ExactInt bx(b.x - a.x), by(b.y - a.y), bz(b.z - a.z);
      const ExactInt cx(d.x - a.x), cy(d.y - a.y), cz(d.z - a.z);
      const ExactInt dx(e.x - a.x), dy(e.y - a.y), dz(e.z - a.z);
      // This determinant is six times the signed volume. The sum over the level keeps the same
      // factor, so no division is needed. With differences of up to 2^41 a product of three
      // reaches 2^123, hence ExactInt.
      cubeVolume = cubeVolume + (bx * (cy * dz - cz * dy) - by * (cx * dz - cz * dx) + bz * (cx * dy - cy * dx));
    }

    std::set<const TetVertex*> seen;
    std::set<const Tetrahedron*> members;
    std::set<const Tetrahedron*> outers;
    ExactInt volume(0);
    const Tetrahedron* head = mesh.store.levelHead[level];
    // Starting at the head sentinel lets the first tetrahedron's prev link be checked like the
    // others.
    const Tetrahedron* prev = head;
    std::size_t count = 0;
    for (const Tetrahedron* t = head->next; t != mesh.levelEnd(level); prev = t, t = t->next) {
      if (t == nullptr) {
        fail(level, "list broken");
        break;
      }
      if (++count > 100000000) {
        fail(level, "list loops");
        break;
      }
      if (t->prev != prev) fail(level, "prev link wrong");
      if (t->stamp <= 0) fail(level, "tetrahedron in list with stamp <= 0");
      members.insert(t);
    }
    // A second pass, because the neighbour test needs the complete member set, including
    // tetrahedra later in the list.
    for (const Tetrahedron* t : members) {
      bool complete = true;
      for (int k = 0; k < 4; ++k) {
        if (t->vertex[k] == nullptr) {
          fail(level, "null corner");
          complete = false;
        } else {
          seen.insert(t->vertex[k]);
          if (t->vertex[k]->level < level) fail(level, "corner below this level");
        }
      }
      if (!complete) continue;
      const GridPoint a = gridPoint(mesh, t->vertex[0]), b = gridPoint(mesh, t->vertex[1]);
      const GridPoint cc = gridPoint(mesh, t->vertex[2]), d = gridPoint(mesh, t->vertex[3]);
      if (exactOrientation(a, b, cc, d) != 1) fail(level, "tetrahedron not positively oriented");
      {
        const ExactInt bx(b.x - a.x), by(b.y - a.y), bz(b.z - a.z);
        const ExactInt cx(cc.x - a.x), cy(cc.y - a.y), cz(cc.z - a.z);
        const ExactInt dx(d.x - a.x), dy(d.y - a.y), dz(d.z - a.z);
        volume = volume + (bx * (cy * dz - cz * dy) - by * (cx * dz - cz * dx) + bz * (cx * dy - cy * dx));
      }
      for (int i = 0; i < 4; ++i) {
        const Tetrahedron* n = t->neighbour[i];
        if (n == nullptr) {
          fail(level, "null neighbour");
          continue;
        }
        // n must hold the three corners of face i and point back across it.
        int back = -1, shared = 0;
        for (int j = 0; j < 4; ++j) {
          if (n->vertex[j] != nullptr && j != i && hasVertex(n, t->vertex[j])) ++shared;
        }
        for (int j = 0; j < 4; ++j) {
          if (n->neighbour[j] == t) back = j;
        }
        if (shared != 3) {
          fail(level, "neighbour does not share the face");
          continue;
        }
        // The slot that points back must lie opposite the shared face, so its vertex may not be a
        // corner of t.
        if (back < 0 || hasVertex(t, n->vertex[back])) {
          fail(level, "neighbour link not reciprocal");
          continue;
        }
        if (n->stamp < 0) {
          outers.insert(n);
          if (members.count(n)) fail(level, "outer tetrahedron in the list");
          continue;
        }
        if (!members.count(n)) {
          fail(level, "neighbour not in the same level");
          continue;
        }
        // Local Delaunay: the opposite vertex is not strictly inside.
        const GridPoint e = gridPoint(mesh, n->vertex[back]);
        // Zero passes: the eight corners of the empty cube lie on one sphere, so several
        // decompositions are equally Delaunay. The sign has this meaning only for a positively
        // oriented a, b, cc, d.
        if (exactInSphere(a, b, cc, d, e) < 0) fail(level, "face not locally Delaunay");
      }
    }
    // Six cube faces of two triangles each give twelve.
    if (outers.size() != 12) fail(level, "expected 12 outer tetrahedra, found " + std::to_string(outers.size()));
    if ((volume - cubeVolume).sign() != 0) fail(level, "tetrahedra do not fill the cube exactly");

    std::set<const TetVertex*> expected(mesh.corners, mesh.corners + 8);
    for (const TetVertex* v : inserted) {
      if (v->level >= level) expected.insert(v);
    }
    if (seen != expected) {
      fail(level, "vertex set differs: has " + std::to_string(seen.size()) + ", expected " +
                      std::to_string(expected.size()));
    }
    // The extra one is the outer vertex: an empty mesh has 8 corners and a count of 9.
    if (mesh.levelCounts[level] != static_cast<int32_t>(expected.size()) + 1) {
      fail(level, "levelCounts " + std::to_string(mesh.levelCounts[level]) + " != " +
                      std::to_string(expected.size() + 1));
    }
    for (const TetVertex* v : expected) {
      const Tetrahedron* link = v->levelTets[level];
      if (link == nullptr || !members.count(link) || !hasVertex(link, v)) {
        fail(level, "level link of a vertex does not point to a tetrahedron holding it");
      }
    }
  }
  if (errorCount == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << errorCount << " violation(s):\n" << errors.str();
}

}  // namespace zormesh_test
