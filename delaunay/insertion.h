// Incremental insertion of points into every level of a TetMesh
// (Bowyer-Watson: locate, grow the cavity of conflicting tetrahedra, remove
// it, join each boundary face of the cavity to the new vertex).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "delaunay/tet_mesh.h"
#include "platform/progress.h"

namespace zormesh {

/// The two interchangeable searches of the conflict region. They find the
/// same set of tetrahedra; they differ in the order of the conflict list and
/// in the boundary face recorded, hence in the order of the new tetrahedra
/// and in record reuse.
enum class ConflictSearch {
  Legacy,  ///< depth first, in neighbour order
  Queued,  ///< breadth first, through a queue
};

/// The search chosen for this process by the environment variable
/// "CLD_LEGACY_3D_MESHER" (read once, through ZORGetEnv): unset or exactly
/// "yes" selects the legacy search, any other value the queued one.
ConflictSearch processConflictSearch();

/// The conflict search of spatially sorted insertion (the exported
/// ZOR_INSERT_SPATIALLY_SORTED), whatever the process's choice: that choice
/// keeps the order of input-order insertion's lists as earlier releases made
/// them, which a sorted insertion does not reproduce anyway, and in sorted
/// order the breadth-first search is the faster one (about a tenth, measured
/// on 10^6 points in bench/).
constexpr ConflictSearch kSortedInsertionSearch = ConflictSearch::Queued;

/// Inserts the point (x, y, z) into the mesh with the process's search.
///
/// The coordinates are snapped to the mesh grid first. A point that then
/// coincides with an existing vertex is not inserted: that vertex is returned
/// and *status is 1. Otherwise a new vertex (kind 0, index -1: callers set
/// them) is returned and *status is 2.
///
/// @param status  may be null
/// @return the vertex, or null when a coordinate is not a number or lies
///         outside [-B, B]; then nothing has changed (no record is taken, the
///         level generator has not advanced) and *status is not written
TetVertex* insertPoint(TetMesh& mesh, float x, float y, float z, int* status);

/// The same with the conflict search given explicitly.
TetVertex* insertPoint(TetMesh& mesh, float x, float y, float z, int* status,
                       ConflictSearch search);

/// The ways of filling a cavity.
enum class CavityFill {
  InOrder,           ///< fillCavity: insertPoint's, whose order of new tetrahedra callers see
  InOrderByTurning,  ///< fillCavityByTurning: the same tetrahedra in the same order
  MatchingEdges,     ///< fillCavityMatchingEdges: the same tetrahedra in another order
};

/// The same with the conflict search and the filling given explicitly (for
/// tests and benchmarks; insertPoint fills with CavityFill::InOrder).
TetVertex* insertPoint(TetMesh& mesh, float x, float y, float z, int* status, ConflictSearch search,
                       CavityFill fill);

/// Inserts the point (x, y, z) like insertPoint, but locates a point drawn
/// at level 0 by a visibility walk at level 0 from the tetrahedron of `near`
/// (its level-0 link) instead of descending the hierarchy: when consecutive
/// points are close, as in a spatially sorted order, the walk crosses a few
/// tetrahedra where the descent would start from the top sample every time.
/// A point drawn at a higher level, or any point when `near` is null, is
/// located by the descent of insertPoint.
///
/// The rest is insertPoint's: the snap and the refusals, the level draw (one
/// per accepted point, duplicates included), new levels, the sample updates,
/// the detection of a coinciding vertex (at level 0 here, where every vertex
/// is) and the conflict search of every level from the drawn one down; only
/// the cavities are filled by fillCavityMatchingEdges instead of fillCavity.
/// So each level is the tetrahedralisation insertPoint would give for the
/// same sequence of points; the order of the level lists and the records
/// reused may differ.
///
/// Preconditions: `near` is null or a vertex of the level-0 triangulation of
/// `mesh` (a cube corner, or a vertex returned by an insertion into it).
///
/// @param status  may be null; 1 for a coinciding vertex, 2 for a new one
/// @return as insertPoint: the new or coinciding vertex, or null (nothing
///         changed, *status not written) for a coordinate that is not a
///         number or lies outside [-B, B]
TetVertex* insertPointFrom(TetMesh& mesh, float x, float y, float z, int* status, TetVertex* near);

/// The same with the conflict search given explicitly.
TetVertex* insertPointFrom(TetMesh& mesh, float x, float y, float z, int* status, TetVertex* near,
                           ConflictSearch search);

/// The positions i < count of the points that `mesh` accepts (points[i] not
/// null, all three coordinates within [-B, B] after snapping; not a number
/// or outside is refused, as insertPoint refuses it), in the insertion order
/// of spatialSort (BRIO rounds, Hilbert order within each, the fixed seed
/// kSpatialSortSeed): the same points always give the same order.
///
/// @param points  count pointers, each null or to an x, y, z triple
std::vector<uint32_t> sortedInsertionOrder(const TetMesh& mesh, const float* const* points,
                                           std::size_t count);

/// Inserts points[order[0]], points[order[1]], ... with insertPointFrom,
/// each located from the vertex of the point before it (the first one
/// through the hierarchy).
///
/// Preconditions: every point named by `order` is non-null and accepted by
/// the mesh (as sortedInsertionOrder gives them).
///
/// @param vertexOf  null, or an array indexed like `points` whose entry
///                  order[k] receives the vertex (new or coinciding) of that
///                  point; other entries are not written
/// @param progress  null, or the progress of the current stage, told
///                  advance(k + 1) after the k-th point of the order
/// @return the number of points that made a new vertex
/// @throws RunCancelled from `progress`, between two insertions (the mesh is
///         then a complete tetrahedralisation of the points inserted so far)
std::size_t insertInOrder(TetMesh& mesh, const float* const* points, const std::vector<uint32_t>& order,
                          TetVertex** vertexOf, ConflictSearch search, Progress* progress = nullptr);

/// Depth-first conflict search from t, the located tetrahedron (stamp 0).
/// Lists in mesh.cavity t and every conflicting tetrahedron of its level, in
/// the order found, each with stamp 0, and records in mesh.cavityFacet the
/// last boundary face met.
void conflictSearchLegacy(TetMesh& mesh, Tetrahedron* t);
/// The same, breadth first.
void conflictSearchQueued(TetMesh& mesh, Tetrahedron* t);
/// Fills the cavity from the boundary face (t, f): one new tetrahedron per
/// boundary face, joining it to mesh.insertingVertex at mesh.insertLevel.
///
/// Precondition: mesh.cavity lists the cavity's tetrahedra (stamp 0), as the
/// conflict searches leave them, and (t, f) is one of its boundary faces.
void fillCavity(TetMesh& mesh, Tetrahedron* t, int f);
/// The same tetrahedra in the same order, each boundary face following
/// another found by turning around their common edge through the cavity's
/// tetrahedra: the reference of fillCavity, and its fallback should a
/// boundary edge ever not lie on exactly two faces.
void fillCavityByTurning(TetMesh& mesh, Tetrahedron* t, int f);
/// Fills the cavity listed in mesh.cavity (every tetrahedron with stamp 0,
/// unlinked from its level list, neighbour links intact) with one new
/// tetrahedron per boundary face, joining it to mesh.insertingVertex at
/// mesh.insertLevel: the same tetrahedra as fillCavity, created in the order
/// of mesh.cavity and its faces 0-3, and joined to each other by matching
/// their edges on the boundary instead of turning around them.
void fillCavityMatchingEdges(TetMesh& mesh);

}  // namespace zormesh
