// The bridge between an extraction's result and the manifold labelling: the
// sides the extraction ended with, as labels, and the triangles of a
// labelling put back into the extraction's triangulation.
#pragma once

#include <vector>

#include "surface/manifold_labelling.h"
#include "surface/surface_triangulation.h"

namespace zormesh {

/// Labels every level-0 tetrahedron with the side the extraction gives it:
/// inside when the sign of its circumcentre value times its sideSign is
/// positive; outside otherwise, also without a value or with a value of 0
/// or not a number (a tetrahedron the extraction puts on neither side). The
/// confidence is |value| (0 without one).
///
/// Precondition: the tetrahedra have been evaluated (SurfaceMesher::run or
/// evaluateTetrahedra).
void takeExtractionSides(ManifoldLabelling& labelling);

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

}  // namespace zormesh
