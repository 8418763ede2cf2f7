// The one invariant checker of the tetrahedralisation, shared by all tests.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "delaunay/tet_mesh.h"
#include "support/exact_arithmetic.h"

namespace zormesh_test {

/// The grid coordinates (multiples of the mesh's grid unit) of a vertex.
/// Fails the calling test if the vertex is not on the grid.
GridPoint gridPoint(const zormesh::TetMesh& mesh, const zormesh::TetVertex* v);

/// Checks, with exact integer arithmetic independent of the mesh's own
/// predicates, that every level of `mesh` is a Delaunay tetrahedralisation of
/// exactly its vertices:
///  - each level list is well linked between its sentinels, holds no record
///    in conflict, and every tetrahedron in it is positively oriented;
///  - neighbour links are reciprocal across the same three corners, the
///    outer tetrahedra (stamp -1) stand exactly on the cube's surface, twelve
///    of them per level;
///  - the tetrahedra fill the cube exactly: their volumes add up to the
///    volume of the six tetrahedra of the empty cube;
///  - every interior face is locally Delaunay: the vertex across it is not
///    strictly inside the circumsphere;
///  - the vertices of level L are the bounding corners and exactly those of
///    `inserted` whose level is at least L; levelCounts[L] counts them (plus
///    the outer vertex) and each one's level link points to a tetrahedron of
///    level L holding it;
///  - the conflict list is empty.
///
/// @param inserted every distinct vertex inserted so far (status 2 results)
::testing::AssertionResult checkTetMesh(const zormesh::TetMesh& mesh,
                                        const std::vector<zormesh::TetVertex*>& inserted);

/// Number of tetrahedra in the list of `level`.
std::size_t tetrahedronCount(const zormesh::TetMesh& mesh, int level);

}  // namespace zormesh_test
