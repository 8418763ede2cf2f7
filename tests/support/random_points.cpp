#include "support/random_points.h"

#include <gtest/gtest.h>

#include <random>

#include "delaunay/insertion.h"

namespace zormesh_test {

void insertUniformPoints(zormesh::TetMesh& mesh, int count, uint32_t seed,
                         std::vector<zormesh::TetVertex*>& inserted) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int k = 0; k < count; ++k) {
    int status = 0;
    zormesh::TetVertex* v = zormesh::insertPoint(mesh, u(rng), u(rng), u(rng), &status);
    ASSERT_NE(v, nullptr);
    if (status == 2) inserted.push_back(v);
  }
}

}  // namespace zormesh_test
