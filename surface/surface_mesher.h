// Extraction of a triangle surface from an implicit function over its
// tetrahedralisation.
//
// The function is evaluated once at the circumcentre of every tetrahedron,
// the vertices of the Voronoi diagram of the samples. Every face between two
// tetrahedra whose values lie on different sides of zero, and whose three
// corners are samples, becomes a triangle oriented to face the negative
// (outer) side. Unless the values come from an external classifier, edges
// carried by more than two triangles are then repaired by moving single
// tetrahedra to the other side (non_manifold.h) and the surface is
// extracted again.
#pragma once

#include <vector>

#include "delaunay/tet_mesh.h"
#include "surface/surface_triangulation.h"

namespace zormesh {

class implicitFunc;

/// Extracts the surface of one implicit function into its own
/// triangulation. Points to the function and its mesh, owns the
/// triangulation. One mesher serves one thread.
class SurfaceMesher {
 public:
  /// Progress callback: called at most ten times per evaluation of all
  /// tetrahedra, synchronously.
  using StepCallback = void (*)();

  /// Makes no triangle and evaluates nothing; the function must be ready to
  /// evaluate (normals computed or given) when run is called.
  /// @param function   the function to mesh, not owned; may be null
  /// @param fctOnStep  progress callback; may be null
  SurfaceMesher(implicitFunc* function, StepCallback fctOnStep);
  /// Forgets the function and its mesh (not deleted), destroys the
  /// triangulation.
  ~SurfaceMesher();
  SurfaceMesher(const SurfaceMesher&) = delete;
  SurfaceMesher& operator=(const SurfaceMesher&) = delete;

  /// The whole extraction: evaluation of every tetrahedron, extraction; then,
  /// when the values are the function's own (externalValues false), the
  /// repair of non-manifold edges and a second extraction. Messages:
  /// "==> no triangle found!\n" when the first extraction finds nothing (also
  /// without function or mesh, or with fewer than four samples), and
  /// "==> no triangle found after non-manifold edges treatment!\n" when the
  /// second does. The result is the content of `triangulation`.
  ///
  /// @param externalValues  true: the function collects one query per
  ///        tetrahedron and takes the values from its classifier, and the
  ///        surface is not repaired
  /// @throws std::bad_alloc when memory runs out (the triangulation then
  ///         holds what was made so far)
  void run(bool externalValues);

  /// Evaluates the function at every tetrahedron of the level-0 list, in
  /// list order, calling the progress callback at positions 0, step,
  /// 2 step, ... with step = 1 + n / 10. With external values, then hands the
  /// queries to the classifier and takes its answers ("Error !\n" when it
  /// fails, and the values stay as they are).
  void evaluateTetrahedra(bool externalValues);
  /// The same over `tetrahedra`, the level-0 list as listTetrahedra gives it.
  void evaluateTetrahedra(bool externalValues, const std::vector<Tetrahedron*>& tetrahedra);
  /// Extracts the triangles of every tetrahedron of the level-0 list.
  /// @return the number of triangles made (0 without a mesh)
  int extractTriangles();
  /// The same over `tetrahedra`, the level-0 list as listTetrahedra gives it.
  int extractTriangles(const std::vector<Tetrahedron*>& tetrahedra);
  /// The tetrahedra of the level-0 list, in list order (empty without a mesh).
  void listTetrahedra(std::vector<Tetrahedron*>& out) const;
  /// Decides the faces of t not yet decided from their other side; makes a
  /// triangle of each face between two sides whose corners are samples.
  /// @return the number of triangles made
  int extractAtTetrahedron(Tetrahedron* t);
  /// -1 when ((b - a) x (c - a)) . (q - p) < 0, +1 otherwise (zero
  /// included); single precision.
  static int orientationSign(const float p[3], const float q[3], const float a[3], const float b[3],
                             const float c[3]);
  /// Repairs edges shared by more than two triangles (census, flips, resets)
  /// and leaves the triangulation empty for the second extraction.
  void treatNonManifoldEdges();

  /// Seconds each stage of the last run took (0 for a stage not reached).
  struct StageTimes {
    double evaluation = 0;
    double firstExtraction = 0;
    double repair = 0;
    double secondExtraction = 0;
  };
  StageTimes lastRunTimes;

  /// With keepListed set before run: the level-0 list as the run listed
  /// it, in list order (empty when the run found no mesh or too few
  /// samples). Valid while the mesh is left as that run left it: a pass
  /// after the run (the robust mode's labelling) may take it instead of
  /// walking the list again, a chain of dependent loads over every record.
  /// Without keepListed it is released at the end of the run (8 bytes per
  /// tetrahedron, about 55 MB for 10^6 samples).
  std::vector<Tetrahedron*> listed;
  bool keepListed = false;

  implicitFunc* func;                   ///< not owned
  TetMesh* mesh;                        ///< func's mesh, not owned; null without one
  SurfaceTriangulation triangulation;   ///< the result
  StepCallback fctOnStep;

 private:
  /// Whether the mesh holds at least four distinct samples.
  bool hasFourSamples() const;
  /// evaluateTetrahedra's pass for a function that evaluatesConcurrently,
  /// on func->threads threads; the progress callback before each slice of
  /// `step` tetrahedra.
  void evaluateConcurrently(const std::vector<Tetrahedron*>& tetrahedra, int step);
  /// The decisions on the faces of t not yet decided, four bits per face
  /// (face f at bit 4 f): 0 for a face skipped or decided already. Reads
  /// only; safe on several threads at once while nothing is written.
  uint16_t decideFaces(Tetrahedron* t) const;
  /// The decision on face f of t, whose attributes are `at`.
  uint8_t decideFace(Tetrahedron* t, const TetAttributes& at, int f) const;
  /// Carries out a decision that is not "skipped": the rejected mark on both
  /// sides, or a new triangle with its marks and corner counts.
  /// @return 1 for a triangle, 0 otherwise
  int applyFaceDecision(Tetrahedron* t, TetAttributes& at, int f, uint8_t decision);
  /// Whether every tetrahedron of level 0 had sideSign +1 at the last
  /// evaluation (handed to the repair, which then skips the tetrahedra it
  /// can decide alone).
  bool sidesAllPositive_ = false;
};

}  // namespace zormesh
