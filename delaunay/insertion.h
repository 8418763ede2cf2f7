// Incremental insertion of points into every level of a TetMesh
// (Bowyer-Watson: locate, grow the cavity of conflicting tetrahedra, remove
// it, join each boundary face of the cavity to the new vertex).
#pragma once

#include "delaunay/tet_mesh.h"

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

/// Depth-first conflict search from t, the located tetrahedron (stamp 0).
/// Lists in mesh.cavity t and every conflicting tetrahedron of its level, in
/// the order found, each with stamp 0, and records in mesh.cavityFacet the
/// last boundary face met.
void conflictSearchLegacy(TetMesh& mesh, Tetrahedron* t);
/// The same, breadth first.
void conflictSearchQueued(TetMesh& mesh, Tetrahedron* t);
/// Fills the cavity from the boundary face (t, f): one new tetrahedron per
/// boundary face, joining it to mesh.insertingVertex at mesh.insertLevel.
void fillCavity(TetMesh& mesh, Tetrahedron* t, int f);

}  // namespace zormesh
