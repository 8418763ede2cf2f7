// The closure of an open scan: a surface that spans the openings a scan left
// (the unseen back of a single view, the rim of a cap, the open ends of a
// tube) with triangles between samples.
//
// The run's tetrahedralisation cannot close such a scan. Its bounding shell
// lies about a box's size outside the samples, inside the circumspheres of
// the large tetrahedra that would span an opening: every tetrahedron there
// has a shell point as corner, so no labelling of tetrahedra of samples
// alone holds the opening shut, and the inside leaks to the shell. The
// closure tetrahedralises the samples again without that shell (only the
// cube corners of the mesh, twice the coordinate bound out), so that the
// samples' convex hull is filled with tetrahedra of samples alone, and labels
// them with the run's own function.
//
// On the classifier road the labels come from the host's normals, not from
// its classifier, which a run asks once only.
#pragma once

#include <array>
#include <vector>

#include "implicit/implicit_function.h"
#include "platform/progress.h"
#include "surface/manifold_labelling.h"
#include "surface/surface_triangulation.h"
#include "surface/tet_min_cut.h"

namespace zormesh {

/// Choices of the closure.
struct ScanClosureSettings {
  /// The minimum cut's weights (tet_min_cut.h): the labelling of the
  /// closure's tetrahedra is always regularised, because far from the
  /// samples (across an opening) the function's sign is the only evidence
  /// and a cut keeps it from riddling the bridge with holes.
  MinCutWeights cut;
  /// As RobustSurfaceSettings: keep every component, or drop those below
  /// smallVolumeFraction of the largest one's volume.
  bool keepSmallComponents = false;
  double smallVolumeFraction = 0.01;
  /// Threads of the evaluation (values below 1 count as 1); the result is the
  /// same for every count.
  int threads = 1;
  /// Told of the closure's phases (tetrahedralisation, evaluation, cut,
  /// repair) by advancing its current stage from progressFrom towards
  /// progressTo; null: nobody.
  Progress* progress = nullptr;
  uint64_t progressFrom = 0, progressTo = 0;
};

/// What the closure did.
struct ScanClosureReport {
  int sampleTetrahedra = 0;   ///< tetrahedra of the closure with four samples as corners
  /// The function called the smaller part of the samples' hull (by volume)
  /// inside: the normals point into the object, the sides were taken the
  /// other way round and the triangles face where the normals point.
  bool inverted = false;
  MinCutReport cut;
  ManifoldLabellingReport labelling;
  int componentsDropped = 0;
  int componentsKept = 0;
  /// The labelled surface is a non-empty closed oriented 2-manifold (and
  /// more than the one tetrahedron makeManifold puts back into an empty
  /// labelling).
  bool closed = false;
  int triangles = 0;          ///< of the closure's surface (0 unless closed)
  double area = 0;            ///< of the closure's surface (0 unless closed)
};

/// A closed surface on the vertex records of a run's mesh.
struct ScanClosure {
  ScanClosureReport report;
  /// The triangles, each facing outward (the way the normals point), with
  /// the run's own vertex records as corners; empty unless report.closed.
  std::vector<std::array<TetVertex*, 3>> triangles;
};

/// Closes the scan of `function`'s samples: tetrahedralises the samples of
/// function.mesh (its data vertices) alone, on the same grid, labels every
/// tetrahedron of four samples by the sign of the function's value at its
/// centroid as the run evaluates a tetrahedron (the votes of its corners,
/// valueInTetrahedron, with the run's normals; the other way round when
/// the sign calls the smaller part of the hull inside), regularises the labels by
/// the minimum cut with every other tetrahedron (outside the samples' hull)
/// outside, makes the labelling manifold and drops the small components.
/// Reads the function and its mesh only; the closure's tetrahedralisation is
/// gone when the call returns.
///
/// Precondition: function has a mesh whose samples have their normals
/// (compute ran).
/// @throws std::bad_alloc when memory runs out
/// @throws RunCancelled when settings.progress asks to stop (between phases)
ScanClosure closeOpenScan(const implicitFunc& function, const ScanClosureSettings& settings);

/// Replaces the triangles of `triangulation` (a mesher's, over `mesh`) by
/// `triangles`, whose corners are vertex records of `mesh`, in the list
/// from the newest to the oldest as an extraction lists them. Every vertex's
/// triangleCount counts them. A closure's triangle lies on no face of
/// `mesh`: its `tetrahedron` and `opposite` are null and its face indices
/// -1, and no tetrahedron of `mesh` holds a triangle afterwards (every
/// faceTriangle slot is null, faceMask is 0).
/// @return the number of triangles
/// @throws std::bad_alloc when memory runs out
int replaceWithClosure(SurfaceTriangulation& triangulation, TetMesh& mesh,
                       const std::vector<std::array<TetVertex*, 3>>& triangles);

/// The area of `triangles` (double precision).
double surfaceArea(const std::vector<std::array<TetVertex*, 3>>& triangles);

}  // namespace zormesh
