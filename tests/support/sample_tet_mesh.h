// Tetrahedralisations of random samples, for the tests of labellings of
// tetrahedra.
#pragma once

#include <cstdint>
#include <memory>

#include "delaunay/tet_mesh.h"

namespace zormesh_test {

/// A tetrahedralisation of `count` points uniform in [-1, 1]^3 (the points of
/// insertUniformPoints for `seed`), the points marked as samples (data
/// vertices); the cube corners keep their kind.
std::unique_ptr<zormesh::TetMesh> sampleTetMesh(int count, uint32_t seed);

/// Whether all four corners of t are samples.
bool hasOnlySampleCorners(const zormesh::Tetrahedron* t);

}  // namespace zormesh_test
