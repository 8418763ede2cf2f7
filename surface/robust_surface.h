// The robust surface mode of a reconstruction: what runs after an
// extraction so that the surface handed on is a closed, oriented 2-manifold,
// with the option of a regularised labelling for noisy samples, and without
// the crumbs that noise and stray points leave beside the main surface.
#pragma once

#include "platform/progress.h"
#include "surface/manifold_labelling.h"
#include "surface/open_scan_closure.h"
#include "surface/surface_mesher.h"
#include "surface/tet_min_cut.h"

namespace zormesh {

/// Name of the stage the robust mode reports to its Progress.
constexpr const char* kStageRobust = "robust";

/// Choices of the robust mode.
struct RobustSurfaceSettings {
  /// Relabel the tetrahedra by the minimum cut of tet_min_cut.h (the
  /// function's values as evidence) before the repair: for noisy samples,
  /// where the signs of the function make bubbles, tunnels and folds. Off,
  /// the sides the extraction ended with are repaired as they are, and a
  /// surface that is already manifold is kept triangle for triangle.
  bool regularise = false;
  MinCutWeights cut;
  /// Keep every component. Off, a component (inside tetrahedra joined
  /// through faces) whose volume is below smallVolumeFraction times the
  /// largest one's goes outside, and a cavity that small is filled: the
  /// crumbs and bubbles that noise and stray points leave.
  bool keepSmallComponents = false;
  double smallVolumeFraction = 0.01;
  /// When the inside of an open scan leaks to the bounding shell, try its
  /// closure by a tetrahedralisation of the samples alone
  /// (open_scan_closure.h; see closedOpenScan) before falling back to the
  /// run's own surface.
  bool closeOpenScans = true;
  /// Also try the closure when the inside leaked to the shell but the
  /// labelling kept the surface (see closedOpenScan). Off for noisy
  /// samples: the labelled surface of a noisy one-sided scan (10^5 bunny
  /// samples seen from one side, 0.25 % noise) beat its closure (18 % less
  /// area, as many handles), and the closure's second tetrahedralisation,
  /// cut and repair had doubled the stage's time.
  bool closeLeakingScans = true;
  /// Told of the stage "robust" (null: nobody).
  Progress* progress = nullptr;
};

/// What the robust mode did.
struct RobustSurfaceReport {
  MinCutReport cut;                 ///< zero unless regularise
  ManifoldLabellingReport labelling;
  int componentsDropped = 0;        ///< components moved outside and cavities filled as too small
  int componentsKept = 0;
  /// The sides were given the other way round (the space around the object
  /// inside): the repair ran on the complement, the triangles face the
  /// given outside.
  bool inverted = false;
  bool triangulationReplaced = false;  ///< false: the run's own triangles were kept as they were
  /// The manifold labelling kept under a quarter of the run's triangles
  /// (the inside of an open scan leaked to the bounding shell), and the
  /// closure of the scan (closedOpenScan) failed too or was not asked for:
  /// the run's own surface was kept, not manifold, and the message says so.
  bool keptRunSurface = false;
  /// Shell tetrahedra (a corner that is not a sample) that the run's own
  /// sides put on the inside: not 0, the inside of an open scan leaked to
  /// the bounding shell through its opening.
  int leakedToShell = 0;
  /// The closure of the scan by a tetrahedralisation of the samples alone
  /// is the surface handed on (closed, manifold; its triangles lie on no
  /// face of the run's mesh, see replaceWithClosure): tried when the
  /// labelling lost the scan as above, kept then; tried also when the
  /// inside leaked to the shell (leakedToShell) and the labelling kept
  /// enough, kept then when its surface has the smaller area.
  /// componentsDropped and componentsKept are the closure's.
  bool closedOpenScan = false;
  ScanClosureReport closure;        ///< zero unless the closure was tried
  int triangles = 0;                ///< in the triangulation afterwards
};

/// Makes the triangulation of a mesher that has run a closed, oriented
/// 2-manifold: labels the tetrahedra by the sides the run left (or by the
/// cut), makes the labelling manifold, drops the small components and puts
/// its surface into the triangulation with an extraction's links (when the
/// run's surface was already manifold and nothing was dropped, the
/// triangulation is left exactly as it was). An open scan whose inside
/// leaked to the bounding shell may be closed instead by a
/// tetrahedralisation of its samples alone, whose triangles lie on no face
/// of the run's mesh (see RobustSurfaceReport::closedOpenScan). When the
/// result is not manifold after all (no tetrahedron has four samples as
/// corners, e.g. fewer than four samples or all of them on one plane),
/// writes "==> the surface could not be made manifold: %d irregular
/// vertices\n" to the message stream; the report says it too.
///
/// Dropping a component keeps the surface manifold: on a manifold labelling
/// two components meet at no sample (a shared sample would have two fans),
/// so the links of the remaining surface's samples do not change.
///
/// Precondition: mesher.run was called and the mesher has a mesh.
/// @throws std::bad_alloc when memory runs out
/// @throws RunCancelled when settings.progress asks to stop
RobustSurfaceReport makeSurfaceRobust(SurfaceMesher& mesher, const RobustSurfaceSettings& settings);

/// Faces of tetrahedra as (tetrahedron, face) pairs.
using SurfaceFaces = std::vector<std::pair<Tetrahedron*, int>>;

/// Moves every inside component of `labelling` whose volume is below
/// `fraction` times the largest inside component's outside, and fills every
/// cavity (an outside component that does not reach the bounding shell)
/// below that volume. Filling keeps the surface manifold for the same
/// reason as dropping.
/// When `faces` is not null, the surface faces of the result are appended to
/// it as labelling.surfaceFaces lists them (found from the faces the drop
/// reads anyway).
/// @return the number of components moved or filled and (in `kept`) the
///         inside components left
/// @throws std::bad_alloc when memory runs out
int dropSmallComponents(ManifoldLabelling& labelling, double fraction, int& kept, SurfaceFaces* faces = nullptr);

/// dropSmallComponents by a flood on one thread, each volume summed in the
/// order the flood takes the tetrahedra: the rule itself, which
/// dropSmallComponents follows by a faster way and falls back to when a
/// volume is too near the threshold for that way to tell.
int dropSmallComponentsByFlood(ManifoldLabelling& labelling, double fraction, int& kept);

/// |volume| of t from its corners, in double precision (t's corners not
/// null).
double tetrahedronVolume(const Tetrahedron* t);

/// The final check of a surface handed out: whether the triangles of
/// `triangulation` are non-empty, closed (every edge in exactly two
/// triangles), with one fan at every vertex, consistently oriented and free
/// of degenerate or repeated triangles. Vertices are the TetVertex records.
/// @throws std::bad_alloc when memory runs out
bool surfaceIsManifold(const SurfaceTriangulation& triangulation);

/// The confidence (triangle_confidence.h) of every triangle of
/// `triangulation`, in list order from head->next, found on `threads`
/// threads (the same values for any count).
/// @throws std::bad_alloc when memory runs out
std::vector<float> surfaceConfidence(const SurfaceTriangulation& triangulation, int threads = 1);

/// The part of the area of `triangulation` whose confidence is below
/// kBridgedConfidence.
double bridgedAreaFraction(const SurfaceTriangulation& triangulation, const std::vector<float>& confidence);

}  // namespace zormesh
