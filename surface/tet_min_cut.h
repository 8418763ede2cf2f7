// A regularised inside/outside labelling of the tetrahedra: the minimum s-t
// cut of the tetrahedra's adjacency graph, which noise cannot riddle with
// bubbles and tunnels the way the signs of a noisy function do.
#pragma once

#include <cstdint>
#include <vector>

#include "surface/manifold_labelling.h"

namespace zormesh {

/// Weights of the cut's energy.
struct MinCutWeights {
  /// The price of a unit of surface area, in units of the mean face area of
  /// the sample tetrahedra, against a data term of at most 1 per
  /// tetrahedron. Larger values give smoother, smaller surfaces.
  float areaWeight = 1.0f;
  /// Values beyond this many times the median |evidence| count no more than
  /// the median times this: far from the surface the function is large but
  /// no surer of its sign.
  float evidenceClamp = 2.0f;
};

/// What the cut did.
struct MinCutReport {
  int nodes = 0;      ///< sample tetrahedra in the graph
  int inside = 0;     ///< of them, inside after the cut
  int changed = 0;    ///< sample tetrahedra whose label differs from the sign of their evidence
  double energy = 0;  ///< the minimum (the maximum flow)
};

/// Relabels the sample tetrahedra of `labelling` (those with four samples as
/// corners; the others go outside) by the labelling that minimises
///
///   sum over tetrahedra t of  D_t(label t)
///     + areaWeight * sum over faces between an inside and an outside
///       tetrahedron of  area(face) / mean face area,
///
/// where D_t(inside) = max(0, -e_t) and D_t(outside) = max(0, e_t), with e_t
/// the evidence `evidence[number(t)]` (positive: inside; e.g. the implicit
/// function's value at the circumcentre) divided by the median |e| of the
/// sample tetrahedra and clamped to +-evidenceClamp. Faces towards
/// tetrahedra that are not sample tetrahedra always count as surface when t
/// is inside. The minimum is found exactly, by the Boykov-Kolmogorov max-flow.
///
/// The result is a labelling, not yet a manifold one: hand it to
/// makeManifold. The confidence of each tetrahedron becomes |e_t| (clamped).
///
/// Precondition: `evidence` has labelling.number.size() entries.
MinCutReport regulariseByMinCut(ManifoldLabelling& labelling, const std::vector<float>& evidence,
                                const MinCutWeights& weights);

}  // namespace zormesh
