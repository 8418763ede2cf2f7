#include <gtest/gtest.h>

#include <random>

#include "delaunay/insertion.h"
#include "support/tet_mesh_checker.h"

namespace zormesh {
namespace {

TEST(Insertion, RandomPointsKeepEveryLevelDelaunay) {
  const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  for (ConflictSearch search : {ConflictSearch::Legacy, ConflictSearch::Queued}) {
    TetMesh mesh(lo, hi);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<TetVertex*> inserted;
    for (int k = 0; k < 2000; ++k) {
      int status = 0;
      TetVertex* v = insertPoint(mesh, u(rng), u(rng), u(rng), &status, search);
      ASSERT_NE(v, nullptr);
      if (status == 2) inserted.push_back(v);
    }
    EXPECT_TRUE(zormesh_test::checkTetMesh(mesh, inserted));
  }
}

}  // namespace
}  // namespace zormesh
