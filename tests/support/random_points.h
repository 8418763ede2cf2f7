// Random point sets inserted into a mesh, shared by the tests.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "delaunay/tet_mesh.h"

namespace zormesh_test {

/// Inserts `count` points drawn uniformly from [-1, 1]^3 by a generator
/// seeded with `seed` (the same points for the same seed) and appends the
/// new vertices (status 2) to `inserted`. Fails the calling test if a point
/// is refused.
void insertUniformPoints(zormesh::TetMesh& mesh, int count, uint32_t seed,
                         std::vector<zormesh::TetVertex*>& inserted);

/// `count` points drawn uniformly from [-half, half]^3 by a generator seeded
/// with `seed`.
std::vector<std::array<float, 3>> uniformCloud(int count, uint32_t seed, float half);

/// `count` points on the sphere of the given radius about the origin
/// (normalised Gaussian triples, rounded to float), seeded with `seed`.
std::vector<std::array<float, 3>> sphereCloud(int count, uint32_t seed, double radius);

/// Appends the point (x, y, z), rounded to float, to a flat x, y, z array.
void appendPoint(std::vector<float>& xyz, double x, double y, double z);

}  // namespace zormesh_test
