// The bridge between an extraction's result and the manifold labelling: the
// sides the extraction ended with, as labels, and the triangles of a
// labelling put back into the extraction's triangulation.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "surface/manifold_labelling.h"
#include "surface/surface_triangulation.h"

namespace zormesh {

/// How many places ahead in ManifoldLabelling::tetrahedra the passes over
/// it prefetch records: the list is in no order of addresses, so that
/// without it every record is a cache miss the pass waits for (a pass over
/// 6.7 * 10^5 tetrahedra took twice as long).
constexpr std::size_t kRecordsAhead = 8;

/// Tetrahedra with a corner that is not a sample, on each side.
struct ShellSides {
  std::size_t inside = 0;
  std::size_t outside = 0;
};

/// Labels every level-0 tetrahedron with the side the extraction gives it:
/// inside when the sign of its circumcentre value times its sideSign is
/// positive; outside otherwise, also without a value or with a value of 0
/// or not a number (a tetrahedron the extraction puts on neither side). The
/// confidence is |value| (0 without one).
///
/// Precondition: the tetrahedra have been evaluated (SurfaceMesher::run or
/// evaluateTetrahedra).
/// @return the tetrahedra with a corner that is not a sample on each side
///         (counted in the same pass, which reads the records anyway)
ShellSides takeExtractionSides(ManifoldLabelling& labelling);

/// The circumcentre value of every level-0 tetrahedron (0 without one),
/// indexed by labelling.number: the evidence of a minimum cut (tet_min_cut.h).
std::vector<float> circumcentreValues(const ManifoldLabelling& labelling);

/// Replaces the triangles of `triangulation` by the surface of `labelling`,
/// with the links an extraction leaves: each triangle lies on face
/// faceInTetrahedron of its inside tetrahedron `tetrahedron` (its corners
/// facing out of it), `opposite` is the outside one, both record it in
/// faceTriangle and faceMask; every other face between two level-0
/// tetrahedra whose corners are samples holds the rejected mark; every
/// vertex's triangleCount is its number of triangles. The triangles come in
/// the list from the newest to the oldest, as the extraction lists them.
///
/// @return the number of triangles
/// @throws std::bad_alloc when memory runs out
int replaceWithLabelledSurface(SurfaceTriangulation& triangulation, const ManifoldLabelling& labelling);

/// The same with the labelling's surface faces as labelling.surfaceFaces
/// lists them for its current labels (for a caller that has listed them
/// already, e.g. to count them).
/// @throws std::bad_alloc when memory runs out
int replaceWithLabelledSurface(SurfaceTriangulation& triangulation, const ManifoldLabelling& labelling,
                               const std::vector<std::pair<Tetrahedron*, int>>& faces);

}  // namespace zormesh
