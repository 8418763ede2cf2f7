// The face links between a tetrahedralisation and a surface extracted from
// it: their invariants, and hand-made configurations (triangles placed on
// chosen faces, the ring of tetrahedra around an edge), shared by the tests
// of the surface extraction and of its repair.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "delaunay/tet_mesh.h"
#include "surface/surface_triangulation.h"

namespace zormesh_test {

/// The local index under which n lists t among its neighbours, or -1.
int faceTowards(const zormesh::Tetrahedron* n, const zormesh::Tetrahedron* t);

/// The level-0 tetrahedra of `mesh`, in list order.
std::vector<zormesh::Tetrahedron*> levelZeroTetrahedra(const zormesh::TetMesh& mesh);

/// Clears faceTriangle and faceMask of every level-0 tetrahedron.
void clearFaceLinks(const zormesh::TetMesh& mesh);

/// Whether the three corners of face f of t are data vertices.
bool faceHasDataCorners(const zormesh::Tetrahedron* t, int f);

/// A triangle record of `triangulation` put by hand on face f of t: its
/// corners are the face's (in faceCorners order), tetrahedron/opposite and
/// both face indices are set, and both tetrahedra list it in faceTriangle
/// and faceMask. The vertices' triangle counts are not touched.
zormesh::SurfaceTriangle* placeTriangle(zormesh::SurfaceTriangulation& triangulation, zormesh::Tetrahedron* t,
                                        int f);

/// The tetrahedra around the edge (a, b) of a tetrahedralisation, found
/// without the library's ring walk: every level-0 tetrahedron holding both
/// ends, ordered so that tets[k] and tets[k + 1] (cyclically) share a face
/// holding the edge, which is face faceToNext[k] of tets[k].
struct EdgeRing {
  zormesh::TetVertex* a = nullptr;
  zormesh::TetVertex* b = nullptr;
  std::vector<zormesh::Tetrahedron*> tets;
  std::vector<int> faceToNext;
  /// Local indices of a and b in tets[0].
  int aIndex = -1;
  int bIndex = -1;

  int size() const { return static_cast<int>(tets.size()); }
  /// The face of tets[k] shared with tets[k - 1] (cyclically).
  int faceToPrevious(int k) const;
};

/// The ring around (a, b), or an empty ring when the tetrahedra holding
/// both ends do not form one closed cycle of level-0 tetrahedra.
EdgeRing ringAround(const zormesh::TetMesh& mesh, zormesh::TetVertex* a, zormesh::TetVertex* b);

/// The first edge, in level-0 list order, whose ring is closed, has at
/// least `minSize` tetrahedra, and whose ring tetrahedra have only data
/// vertices and only level-0 neighbours with data vertices. An empty ring
/// when there is none.
EdgeRing findInteriorDataEdge(const zormesh::TetMesh& mesh, int minSize);

/// Checks the links between `mesh` and a triangulation made by a mesher:
///  - every triangle of the list lies on face faceInTetrahedron of
///    `tetrahedron`, whose neighbour there is `opposite`, which lists it back
///    under faceInOpposite; both tetrahedra hold it in faceTriangle and
///    faceMask; its corners are the face's three vertices, all data
///    vertices; adjacent links null, hidden 0;
///  - no two triangles lie on one face, and every faceTriangle slot of a
///    level-0 tetrahedron is null, the rejected mark or a triangle of the
///    list, with faceMask bit f set exactly for the triangles;
///  - a face without neighbour or with a corner that is not a data vertex is
///    never decided; with `everyFaceDecided`, every other face is;
///  - each vertex's triangleCount is the number of triangles at it.
::testing::AssertionResult checkFaceLinks(const zormesh::TetMesh& mesh,
                                          const zormesh::SurfaceTriangulation& triangulation,
                                          bool everyFaceDecided);

}  // namespace zormesh_test
