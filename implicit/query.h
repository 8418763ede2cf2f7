// The set-up of a query point shared by evaluation and simulated insertion.
#pragma once

#include "delaunay/tet_mesh.h"

namespace zormesh {

/// Query status: the point lies outside the mesh's coordinate bound (or has
/// a coordinate that is not a number).
constexpr int kQueryOutside = 0;
/// Query status: the point coincides with an existing vertex (mesh.queryHit).
constexpr int kQueryOnVertex = 1;
/// Query status: the point is inside the bound (and, for a simulated
/// insertion, its natural neighbours were computed).
constexpr int kQueryInside = 2;

/// Prepares the mesh's query vertex for p. When a coordinate of p, widened
/// to double, lies outside [-B, B] or is not a number, the mesh's
/// queryStatus becomes 0 and nothing else changes. Otherwise queryStatus
/// becomes 2, the query vertex takes p's coordinates snapped as inserted
/// points are, and its kind becomes 2.
///
/// @return the new queryStatus
int setUpQuery(TetMesh& mesh, const float p[3]);

}  // namespace zormesh
