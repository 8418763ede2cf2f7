// Repair of edges shared by more than two triangles of an extracted surface.
//
// The first extraction can leave edges carried by three or more triangles.
// They are repaired without touching the triangles: single tetrahedra are
// moved to the other side of the surface by negating their sideSign (a
// flip), chosen around each such edge and then over all tetrahedra, and the
// SurfaceMesher extracts the surface again with the new signs.
#pragma once

#include <cstdint>
#include <vector>

#include "delaunay/tet_mesh.h"

namespace zormesh {

class SurfaceTriangulation;
class SurfaceTriangle;

/// An edge shared by more than two triangles.
struct NonManifoldEdge {
  Tetrahedron* tetrahedron;  ///< a tetrahedron holding the edge
  int32_t a;                 ///< local index of the edge's first end in it
  int32_t b;                 ///< local index of the second end
  int32_t count;             ///< distinct triangles around the edge (> 2)
};

/// The non-manifold edges found by the census, in the order met.
class NonManifoldEdgeList {
 public:
  explicit NonManifoldEdgeList(TetMesh* tetMesh) : mesh(tetMesh) {}
  virtual ~NonManifoldEdgeList() = default;
  NonManifoldEdgeList(const NonManifoldEdgeList&) = delete;
  NonManifoldEdgeList& operator=(const NonManifoldEdgeList&) = delete;

  TetMesh* mesh;  ///< not owned
  std::vector<NonManifoldEdge> edges;
};

}  // namespace zormesh
