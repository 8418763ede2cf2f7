// The read-only cavity search of a simulated insertion.

#include "delaunay/cavity_search.h"

#include <algorithm>

#include "delaunay/predicates.h"

namespace zormesh {

namespace {

/// The region of searchCavityDepthFirst for a search that writes nothing
/// into the mesh: each tetrahedron met is entered once in the scratch's
/// marks, inside or outside, so that the in-sphere test runs once per
/// tetrahedron, as the stamps of an insertion make it run.
class MarkedRegion {
 public:
  MarkedRegion(const TetMesh& mesh, const float* p, CavityScratch& scratch)
      : mesh(mesh), p(p), scratch(scratch) {}

  void begin(Tetrahedron* start) {
    scratch.marks.clear();
    scratch.cavity.clear();
    bool entered = false;
    scratch.marks.enter(start, CavityScratch::kInside, &entered);
    add(start);
  }

  bool contains(const Tetrahedron* n) {
    bool entered = false;
    pending = &scratch.marks.enter(n, CavityScratch::kUnknown, &entered);
    return *pending == CavityScratch::kInside;
  }

  bool joins(Tetrahedron* n) {
    // `pending` is n's mark, entered by contains(n) just before.
    if (*pending == CavityScratch::kOutside) return false;
    // Outer tetrahedra are never in conflict; they are told from their
    // corners, which the test reads anyway, rather than from their stamps.
    const bool inside = !isOuterTetrahedron(n, mesh.outerVertex) && inSphereSide(mesh.grid, n, p) != 0;
    *pending = inside ? CavityScratch::kInside : CavityScratch::kOutside;
    return inside;
  }

  void add(Tetrahedron* n) {
    scratch.cavity.push_back(n);
    // Its neighbours are tested next: start loading their corners, the only
    // fields the search reads.
    for (const Tetrahedron* m : n->neighbour) prefetchTetrahedronCorners(m);
  }

 private:
  const TetMesh& mesh;
  const float* p;
  CavityScratch& scratch;
  uint8_t* pending = nullptr;
};

}  // namespace

bool findCavityReadOnly(const TetMesh& mesh, const float p[3], Tetrahedron* start, CavityScratch& scratch) {
  MarkedRegion region(mesh, p, scratch);
  searchCavityDepthFirst(region, start, scratch.stack, scratch.facet);
  const std::size_t room = 2 * scratch.cavity.size() + 12;
  if (scratch.faces.size() < room) scratch.faces.resize(std::max(room, 2 * scratch.faces.size()));
  const CavityScratch& marks = scratch;
  scratch.startFace = pairBoundaryFaces(scratch.edgeTable, scratch.cavity, scratch.faces.data(), scratch.facet.tet,
                                        scratch.facet.face, [&marks](const Tetrahedron* n) { return marks.inCavity(n); },
                                        &scratch.faceCount);
  return scratch.startFace >= 0;
}

}  // namespace zormesh
