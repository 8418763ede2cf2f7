// Natural-neighbour coordinates of a query point by a simulated insertion.
//
// The query point is inserted only as a temporary star of tetrahedra joining
// it to the boundary of its cavity, the tetrahedra whose circumsphere holds
// it. The star's circumcentres are the corners of the query's Voronoi cell;
// turning around each edge from the query to a neighbour gives the facet the
// two cells would share. The coordinate of a neighbour v is of the Laplace
// kind, area(facet) / |q - v|, normalised to sum 1 over the samples. The star
// is then taken down: the tetrahedralisation is left exactly as it was.
#pragma once

#include "delaunay/tet_mesh.h"

namespace zormesh {

/// Computes the natural neighbours of q and their coordinates.
///
/// After a result of 2 the mesh recorder's naturalNeighbours lists every
/// vertex of the cavity boundary once, in the order the star meets it, and
/// each listed vertex's nnWeight holds its coordinate: non-zero only for
/// samples (kind 2), summing to 1 over them. When every facet has zero area
/// or no sample is a neighbour, a message is written and every coordinate
/// is 0. After 0 or 1 the previous list and weights stay as they were.
///
/// The mesh is unchanged afterwards: corners, neighbours, the level lists
/// and their order, the free list and every level link are as before. The
/// cavity's tetrahedra lose their cached circumcentres and values; stamps
/// change.
///
/// @param mesh  the mesh (not modified otherwise; no other query may run on
///              it at the same time)
/// @param q     the query point (read only)
/// @return the new queryStatus: 0 when q lies outside the coordinate bound
///         or is not a number, 1 when q coincides with a vertex (stored in
///         mesh.queryHit), 2 when the coordinates were computed
int simulateInsertion(TetMesh& mesh, const float q[3]);

}  // namespace zormesh
