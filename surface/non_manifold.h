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
#include "platform/progress.h"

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

/// What flipping a tetrahedron (moving it to the other side) would change.
struct FlipEffect {
  float areaChange = 0.0f;      ///< change of the surface area
  int countChange[4] = {};      ///< change of the triangle count of each corner
};

/// The non-manifold edges found by the census, in the order met, and the
/// flips that repair them.
///
/// The triangles and the face links of the first extraction stay as they are
/// while the flips change sideSign; a face f of C with neighbour N is on the
/// current surface when sideSign(N) * sideSign(C) is +1 and a triangle lies
/// on it, or -1 and none does. A face without neighbour never is.
class NonManifoldEdgeList {
 public:
  explicit NonManifoldEdgeList(TetMesh* tetMesh) : mesh(tetMesh) {}
  virtual ~NonManifoldEdgeList() = default;
  NonManifoldEdgeList(const NonManifoldEdgeList&) = delete;
  NonManifoldEdgeList& operator=(const NonManifoldEdgeList&) = delete;

  /// Lists every edge of the triangles carried by more than two distinct
  /// triangles, once, in the order met (triangle list order, the edges of
  /// each triangle's face in a fixed order), with the tetrahedron of the
  /// triangle that meets it first; then clears the edge marks of the
  /// triangles' tetrahedra. The count of an edge is that of
  /// countTrianglesAroundEdge, found by sorting the triangles' edges, on
  /// `threads` threads with the same list for any count.
  void censusEdges(const SurfaceTriangulation& triangulation);

  /// The flip passes: twice around the listed edges, then once over every
  /// tetrahedron of level 0 (a flip there needs a score of at least 3, a
  /// smaller surface and no corner left without triangle); finally clears
  /// the face links of every tetrahedron of level 0.
  /// @param minScore  the least score of a flip around an edge (2)
  void flipTetrahedra(int minScore);

  /// One pass over the listed edges: around each, count + 1 times, flips the
  /// tetrahedron of the ring with the best score (then the least area change;
  /// the first in walk order on a full tie), when its score reaches
  /// minScore.
  void flipAroundEdges(int minScore);

  /// Scores the flip of c: the number of its faces on the current surface,
  /// or 0 when fewer than two are, when none of them holds the edge between
  /// local corners i and j, or (with checkVertices and a score of 3) when a
  /// corner would be left without triangle. Fills `effect`.
  int evaluateFlip(Tetrahedron* c, int i, int j, bool checkVertices, FlipEffect& effect) const;

  /// Counts the distinct triangles around the edge between local corners a
  /// and b of t (walking the ring of tetrahedra around it) and stores the
  /// count, truncated to 8 bits, in the edge's mark in every tetrahedron of
  /// the ring. A ring that meets a missing neighbour stops there.
  int countTrianglesAroundEdge(Tetrahedron* t, int a, int b);

  TetMesh* mesh;  ///< not owned
  std::vector<NonManifoldEdge> edges;
  /// Every tetrahedron flipped by the passes (once per flip), whose corners'
  /// triangle counts the flips changed.
  std::vector<Tetrahedron*> flipped;
  /// Set by the mesher when every tetrahedron of level 0 had sideSign +1
  /// before the flips. The pass over all tetrahedra then skips, without
  /// reading its neighbours, a tetrahedron that neither it nor a neighbour
  /// has flipped and that carries fewer than three triangles: all its faces'
  /// sides agree, so it has fewer than three faces on the surface and its
  /// flip would be refused anyway.
  bool sidesAllPositive = false;
  /// Set by the mesher during a repair: the level-0 list in list order, which
  /// the pass over all tetrahedra then reads with its loads started ahead.
  /// Null: the pass walks the list itself.
  const std::vector<Tetrahedron*>* levelZero = nullptr;
  /// Threads the census may use (set by the mesher from its function).
  int threads = 1;
  /// Set by the mesher during a repair: the repair stage's progress (null:
  /// none), which the census watches for a stop and the pass over all
  /// tetrahedra advances to progressOffset + the tetrahedra passed.
  Progress* progress = nullptr;
  uint64_t progressOffset = 0;

 private:
  std::vector<SurfaceTriangle*> triangleSet_;  ///< distinct triangles around one edge, reused
};

}  // namespace zormesh
