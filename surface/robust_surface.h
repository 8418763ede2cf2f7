// The robust surface mode of a reconstruction: what runs after an
// extraction so that the surface handed on is a closed, oriented 2-manifold,
// with the option of a regularised labelling for noisy samples.
#pragma once

#include "surface/manifold_labelling.h"
#include "surface/surface_mesher.h"
#include "surface/tet_min_cut.h"

namespace zormesh {

/// Choices of the robust mode.
struct RobustSurfaceSettings {
  /// Relabel the tetrahedra by the minimum cut of tet_min_cut.h (the
  /// function's values as evidence) before the repair: for noisy samples,
  /// where the signs of the function make bubbles, tunnels and folds. Off,
  /// the sides the extraction ended with are repaired as they are, and a
  /// surface that is already manifold is kept triangle for triangle.
  bool regularise = false;
  MinCutWeights cut;
};

/// What the robust mode did.
struct RobustSurfaceReport {
  MinCutReport cut;                 ///< zero unless regularise
  ManifoldLabellingReport labelling;
  int triangles = 0;                ///< in the triangulation afterwards
};

/// Makes the triangulation of a mesher that has run a closed, oriented
/// 2-manifold: labels the tetrahedra by the sides the run left (or by the
/// cut), makes the labelling manifold and puts its surface into the
/// triangulation with an extraction's links. When the result is not
/// manifold after all (no tetrahedron has four samples as corners, e.g.
/// fewer than four samples), writes "==> the surface could not be made
/// manifold: %d irregular vertices\n" to the message stream; the
/// report says it too.
///
/// Precondition: mesher.run was called and the mesher has a mesh.
/// @throws std::bad_alloc when memory runs out
RobustSurfaceReport makeSurfaceRobust(SurfaceMesher& mesher, const RobustSurfaceSettings& settings);

}  // namespace zormesh
