/*
 * Builds and checks the two-way links between tetrahedra and the triangles lying on their faces. A
 * link is stored in the triangle's own fields, in a faceTriangle slot on each side of the face and
 * in both faceMask values, so placeTriangle writes all of them and checkFaceLinks compares them in
 * both directions. For edges, ringAround gathers tetrahedra by a plain scan of the level-0 list
 * and then orders them through their neighbour links, and findInteriorDataEdge tries it on one
 * edge after another. Throughout, face f is the one opposite vertex f, with neighbour[f] across
 * it.
 */
#include "support/surface_faces.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "delaunay/face_corners.h"

namespace zormesh_test {

using zormesh::SurfaceTriangle;
using zormesh::SurfaceTriangulation;
using zormesh::Tetrahedron;
using zormesh::TetAttributes;
using zormesh::TetMesh;
using zormesh::TetVertex;
using zormesh::tetAttributes;
using zormesh::vertexAttributes;

namespace {

bool holds(const Tetrahedron* t, const TetVertex* v) {
  return t->vertex[0] == v || t->vertex[1] == v || t->vertex[2] == v || t->vertex[3] == v;
}

int indexOf(const Tetrahedron* t, const TetVertex* v) {
  for (int k = 0; k < 4; ++k) {
    if (t->vertex[k] == v) return k;
  }
  return -1;
}

/// The kinds of the samples (data vertices): 2-5 and 8-11. Written out here
/// rather than taken from the library, whose rule is under test.
bool isSample(const TetVertex* v) {
  // A null vertex is no sample, so allData and faceHasDataCorners reject an empty vertex slot
  // without reading its kind.
  return v != nullptr && ((v->kind >= 2 && v->kind <= 5) || (v->kind >= 8 && v->kind <= 11));
}

bool allData(const Tetrahedron* t) {
  for (const TetVertex* v : t->vertex) {
    if (!isSample(v)) return false;
  }
  return true;
}

}  // namespace

// The two sides of a shared face number it independently, so the index on one side does not give
// the other and has to be searched for. A result of -1 means n is not linked to t and must not be
// used as an index.
int faceTowards(const Tetrahedron* n, const Tetrahedron* t) {
  for (int k = 0; k < 4; ++k) {
    if (n->neighbour[k] == t) return k;
  }
  return -1;
}

std::vector<Tetrahedron*> levelZeroTetrahedra(const TetMesh& mesh) {
  std::vector<Tetrahedron*> out;
  for (Tetrahedron* t = mesh.firstTetrahedron(0); t != mesh.levelEnd(0); t = t->next) out.push_back(t);
  return out;
}

// Resets the tetrahedron side only: triangle records stay in their triangulation and the vertices
// keep their triangleCount, so checkFaceLinks reports mismatches as long as such records are still
// listed.
void clearFaceLinks(const TetMesh& mesh) {
  for (Tetrahedron* t : levelZeroTetrahedra(mesh)) {
    TetAttributes& a = tetAttributes(t);
    a.faceMask = 0;
    for (void*& slot : a.faceTriangle) slot = nullptr;
  }
}

bool faceHasDataCorners(const Tetrahedron* t, int f) {
  const zormesh::FaceCorners c = zormesh::faceCorners(t, f);
  return isSample(c.a) && isSample(c.b) && isSample(c.c);
}

// Face f must have a neighbour that lists t back, because n is dereferenced and g is used both as
// an array index and as a shift count.
SurfaceTriangle* placeTriangle(SurfaceTriangulation& triangulation, Tetrahedron* t, int f) {
  Tetrahedron* n = t->neighbour[f];
  const int g = faceTowards(n, t);
  SurfaceTriangle* s = triangulation.newTriangle();
  const zormesh::FaceCorners c = zormesh::faceCorners(t, f);
  s->corner[0] = c.a;
  s->corner[1] = c.b;
  s->corner[2] = c.c;
  s->tetrahedron = t;
  s->opposite = n;
  s->faceInTetrahedron = f;
  s->faceInOpposite = g;
  TetAttributes& at = tetAttributes(t);
  at.faceTriangle[f] = s;
  // Sets bit f and keeps the others: with f = 2, a mask of binary 0001 becomes 0101. The cast is
  // there because the operators widen the 8-bit mask.
  at.faceMask = static_cast<uint8_t>(at.faceMask | (1u << f));
  TetAttributes& an = tetAttributes(n);
  an.faceTriangle[g] = s;
  an.faceMask = static_cast<uint8_t>(an.faceMask | (1u << g));
  return s;
}

int EdgeRing::faceToPrevious(int k) const {
  const int n = size();
  // Adding n before the modulo keeps the index from going negative: in a ring of 5, k = 0 gives 4.
  // The ring must not be empty, as n is the divisor.
  const Tetrahedron* previous = tets[(k + n - 1) % n];
  return faceTowards(tets[k], previous);
}

EdgeRing ringAround(const TetMesh& mesh, TetVertex* a, TetVertex* b) {
  EdgeRing ring;
  std::vector<Tetrahedron*> holding;
  for (Tetrahedron* t : levelZeroTetrahedra(mesh)) {
    if (holds(t, a) && holds(t, b)) holding.push_back(t);
  }
  // Fewer than three tetrahedra cannot close around an edge, and ring is still in its empty
  // default state here.
  if (holding.size() < 3) return ring;
  const std::set<Tetrahedron*> members(holding.begin(), holding.end());
  // Walk from the first one through the faces holding the edge, always to
  // the member not just left.
  std::vector<Tetrahedron*> order{holding[0]};
  std::vector<int> faces;
  Tetrahedron* previous = nullptr;
  Tetrahedron* current = holding[0];
  // Bounding the walk by the number of candidates ends it even if it never returns to the start.
  // In a ring of 5, four steps extend order and the fifth arrives at holding[0] and breaks before
  // the push, leaving five entries in both order and faces.
  for (std::size_t walked = 0; walked < holding.size(); ++walked) {
    Tetrahedron* next = nullptr;
    int face = -1;
    for (int f = 0; f < 4; ++f) {
      // Of the four faces, the two opposite a and b are skipped; the two that remain hold the
      // edge, one leading onward and one leading back.
      if (current->vertex[f] == a || current->vertex[f] == b) continue;  // face f misses the edge
      Tetrahedron* n = current->neighbour[f];
      // Both faces are tested, even once next is chosen, so a border or a neighbour outside the
      // level-0 candidates on either side yields an empty ring.
      if (n == nullptr || members.count(n) == 0) return EdgeRing{};
      // At the first tetrahedron previous is null, so nothing is skipped and the lower-numbered of
      // its two faces fixes the direction of the walk.
      if (n == previous && previous != nullptr) continue;
      if (next == nullptr) {
        next = n;
        face = f;
      }
    }
    if (next == nullptr) return EdgeRing{};
    faces.push_back(face);
    previous = current;
    current = next;
    if (current == holding[0]) break;
    order.push_back(current);
  }
  // Getting back to the start is not enough: if six tetrahedra hold the edge but the walk closes
  // after three, the sizes differ and the result is empty.
  if (current != holding[0] || order.size() != holding.size()) return EdgeRing{};
  ring.a = a;
  ring.b = b;
  ring.tets = order;
  ring.faceToNext = faces;
  ring.aIndex = indexOf(order[0], a);
  ring.bIndex = indexOf(order[0], b);
  return ring;
}

EdgeRing findInteriorDataEdge(const TetMesh& mesh, int minSize) {
  static constexpr int kEnds[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  for (Tetrahedron* t : levelZeroTetrahedra(mesh)) {
    if (!allData(t)) continue;
    for (const auto& e : kEnds) {
      EdgeRing ring = ringAround(mesh, t->vertex[e[0]], t->vertex[e[1]]);
      // A ring that did not close has size 0, so a positive minSize discards it here as well.
      if (ring.size() < minSize) continue;
      bool usable = true;
      for (Tetrahedron* r : ring.tets) {
        if (!allData(r)) usable = false;
        for (Tetrahedron* n : r->neighbour) {
          // Looks at all four neighbours of each ring member, not just those within the ring,
          // which keeps the whole ring away from the outer tetrahedra.
          if (n == nullptr || n->stamp == zormesh::kOuterStamp) usable = false;
        }
      }
      if (!usable) continue;
      // The ring starts at t, with the edge as found there.
      const auto start = std::find(ring.tets.begin(), ring.tets.end(), t);
      const std::size_t shift = static_cast<std::size_t>(start - ring.tets.begin());
      // Both lists turn by the same shift, so faceToNext[k] still belongs to tets[k]. With t in
      // front, e[0] and e[1] are valid as the local indices of the ends in tets[0].
      std::rotate(ring.tets.begin(), ring.tets.begin() + shift, ring.tets.end());
      std::rotate(ring.faceToNext.begin(), ring.faceToNext.begin() + shift, ring.faceToNext.end());
      ring.aIndex = e[0];
      ring.bIndex = e[1];
      return ring;
    }
  }
  return EdgeRing{};
}

::testing::AssertionResult checkFaceLinks(const TetMesh& mesh, const SurfaceTriangulation& triangulation,
                                          bool everyFaceDecided) {
  std::ostringstream errors;
  int errorCount = 0;
  auto fail = [&](const std::string& what) {
    // Every failure is counted but only the first ten are written out, so a badly broken mesh
    // still gives a readable message with the true total.
    if (++errorCount <= 10) errors << "\n  " << what;
  };

  std::set<const SurfaceTriangle*> listed;
  std::map<TetVertex*, int> trianglesAt;
  int position = 0;
  for (const SurfaceTriangle* s = triangulation.head->next; s != triangulation.tail; s = s->next, ++position) {
    const std::string at = "triangle #" + std::to_string(position);
    // Recorded before any check, so that the pass over the tetrahedra recognises this pointer even
    // when the record itself is faulty.
    listed.insert(s);
    Tetrahedron* t = s->tetrahedron;
    Tetrahedron* n = s->opposite;
    if (t == nullptr || n == nullptr || s->faceInTetrahedron < 0 || s->faceInTetrahedron > 3 ||
        s->faceInOpposite < 0 || s->faceInOpposite > 3) {
      fail(at + ": tetrahedra or face indices missing");
      // The checks below dereference both tetrahedra and index by both faces, so they cannot run
      // on such a record. Its corners are not counted in trianglesAt either.
      continue;
    }
    if (t->neighbour[s->faceInTetrahedron] != n) fail(at + ": opposite is not the neighbour across its face");
    if (n->neighbour[s->faceInOpposite] != t) fail(at + ": opposite does not list the tetrahedron back");
    // Since a slot holds a single pointer, two triangles on one face cannot both pass this test;
    // that is how duplicates are found.
    if (tetAttributes(t).faceTriangle[s->faceInTetrahedron] != s) fail(at + ": not in its tetrahedron's slot");
    if (tetAttributes(n).faceTriangle[s->faceInOpposite] != s) fail(at + ": not in its opposite's slot");
    if (((tetAttributes(t).faceMask >> s->faceInTetrahedron) & 1u) == 0) fail(at + ": tetrahedron mask bit clear");
    if (((tetAttributes(n).faceMask >> s->faceInOpposite) & 1u) == 0) fail(at + ": opposite mask bit clear");
    const zormesh::FaceCorners face = zormesh::faceCorners(t, s->faceInTetrahedron);
    std::set<TetVertex*> expected{face.a, face.b, face.c};
    std::set<TetVertex*> got{s->corner[0], s->corner[1], s->corner[2]};
    // Comparing sets ignores corner order, so orientation is not checked. A repeated corner does
    // show up, as it leaves fewer than three distinct vertices.
    if (expected != got) fail(at + ": corners are not the face's vertices");
    for (TetVertex* v : s->corner) {
      if (!isSample(v)) {
        fail(at + ": a corner is not a data vertex");
      } else {
        ++trianglesAt[v];
      }
    }
    for (const SurfaceTriangle* adjacent : s->adjacent) {
      if (adjacent != nullptr) fail(at + ": adjacent link set");
    }
    if (s->hidden != 0) fail(at + ": hidden");
  }

  // The opposite direction: the pass above started from the triangles and cannot see a slot or
  // mask bit that no listed triangle refers to.
  for (Tetrahedron* t : levelZeroTetrahedra(mesh)) {
    const TetAttributes& a = tetAttributes(t);
    for (int f = 0; f < 4; ++f) {
      void* slot = a.faceTriangle[f];
      // rejectedFace marks a face that was decided against. It is not null but is no triangle
      // either, so it has to be ruled out before the cast, and its mask bit must be clear.
      const bool isTriangle = slot != nullptr && slot != triangulation.rejectedFace;
      const bool bit = ((a.faceMask >> f) & 1u) != 0;
      const std::string where = "tetrahedron " + std::to_string(t->serial) + " face " + std::to_string(f);
      if (isTriangle && listed.count(static_cast<SurfaceTriangle*>(slot)) == 0) {
        fail(where + ": slot holds a pointer that is no triangle of the list");
      }
      if (bit != isTriangle) fail(where + ": mask bit disagrees with the slot");
      const bool decidable = t->neighbour[f] != nullptr && faceHasDataCorners(t, f);
      if (!decidable && slot != nullptr) fail(where + ": a face that cannot carry a triangle was decided");
      if (decidable && everyFaceDecided && slot == nullptr) fail(where + ": undecided");
      if (isTriangle) {
        const SurfaceTriangle* s = static_cast<SurfaceTriangle*>(slot);
        // One triangle fills a slot on both sides of its face, so t may be either its tetrahedron
        // or its opposite.
        const bool mine = (s->tetrahedron == t && s->faceInTetrahedron == f) ||
                          (s->opposite == t && s->faceInOpposite == f);
        if (!mine) fail(where + ": slot holds the triangle of another face");
      }
    }
  }

  for (zormesh::VertexIterator it(mesh); !it.done(); it.advance()) {
    TetVertex* v = it.vertex();
    const auto found = trianglesAt.find(v);
    // A vertex absent from the map has no triangles and must show a count of 0, so stale counts on
    // unused vertices are caught too.
    const int expected = found == trianglesAt.end() ? 0 : found->second;
    if (vertexAttributes(v).triangleCount != expected) {
      fail("vertex " + std::to_string(v->index) + ": triangleCount " +
           std::to_string(vertexAttributes(v).triangleCount) + " for " + std::to_string(expected) + " triangles");
    }
  }

  if (errorCount == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << errorCount << " broken face links:" << errors.str();
}

}  // namespace zormesh_test
