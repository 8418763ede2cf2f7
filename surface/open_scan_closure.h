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
#pragma once

#include "implicit/implicit_function.h"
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
  /// The inside is where the function is negative (the normals point into
  /// the object): the evidence is negated, and the triangles are turned to
  /// face where the normals point.
  bool inverted = false;
  /// As RobustSurfaceSettings: keep every component, or drop those below
  /// smallVolumeFraction of the largest one's volume.
  bool keepSmallComponents = false;
  double smallVolumeFraction = 0.01;
  /// Threads of the evaluation (values below 1 count as 1); the result is the
  /// same for every count.
  int threads = 1;
};

/// What the closure did.
struct ScanClosureReport {
  int sampleTetrahedra = 0;   ///< tetrahedra of the closure with four samples as corners
  MinCutReport cut;
  ManifoldLabellingReport labelling;
  int componentsDropped = 0;
  int componentsKept = 0;
  /// The labelled surface is a non-empty closed oriented 2-manifold and
  /// is now the triangulation's content.
  bool closed = false;
  int triangles = 0;          ///< of the closure (0 unless closed)
};

/// Closes the scan of `function`'s samples: tetrahedralises the samples of
/// function.mesh (its data vertices) alone, on the same grid, labels every
/// tetrahedron of four samples by the sign of the function's
/// natural-neighbour value at its centroid (evaluateAt with a scratch, which
/// leaves the function and its mesh as they are), regularises the labels by
/// the minimum cut with every other tetrahedron (outside the samples' hull)
/// outside, makes the labelling manifold and drops the small components.
///
/// When the result is closed, replaces the triangles of `triangulation`
/// (whose mesh is function.mesh) by its surface: the corners are the
/// function's own vertex records, so the front ends' indices and positions
/// are those of the run, and every vertex's triangleCount counts them. Such
/// a triangle lies on a face of the closure's tetrahedralisation, which is
/// gone when the call returns, not on one of function.mesh: its
/// `tetrahedron` and `opposite` are null and its face indices -1, and no
/// tetrahedron of function.mesh holds a triangle in faceTriangle (every face
/// holds null, faceMask is 0). Otherwise leaves the triangulation and the
/// mesh as they were.
///
/// Precondition: function has a mesh whose samples have their normals
/// (compute ran); `triangulation` is a mesher's over that mesh.
/// @throws std::bad_alloc when memory runs out
ScanClosureReport closeOpenScan(const implicitFunc& function, SurfaceTriangulation& triangulation,
                                const ScanClosureSettings& settings);

}  // namespace zormesh
