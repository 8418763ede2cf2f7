/*
 * Produces seeded random points for tests, either as plain coordinates or inserted straight into a
 * tetrahedral mesh. Each function starts its own generator, so results depend on the arguments and
 * not on earlier calls.
 */
#include "support/random_points.h"

#include <gtest/gtest.h>

#include <cmath>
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
    // A failed assertion returns from this function only; the caller carries on with the vertices
    // gathered so far.
    ASSERT_NE(v, nullptr);
    // Other statuses are not recorded, so the list can grow by fewer than count.
    if (status == 2) inserted.push_back(v);
  }
}

std::vector<std::array<float, 3>> uniformCloud(int count, uint32_t seed, float half) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-half, half);
  std::vector<std::array<float, 3>> out;
  for (int k = 0; k < count; ++k) out.push_back({u(rng), u(rng), u(rng)});
  return out;
}

std::vector<std::array<float, 3>> sphereCloud(int count, uint32_t seed, double radius) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0, 1);
  std::vector<std::array<float, 3>> out;
  for (int k = 0; k < count; ++k) {
    const double x = g(rng), y = g(rng), z = g(rng);
    // A Gaussian triple has no preferred direction, so dividing by its length spreads the points
    // evenly over the sphere.
    const double r = std::sqrt(x * x + y * y + z * z);
    out.push_back({static_cast<float>(radius * x / r), static_cast<float>(radius * y / r),
                   static_cast<float>(radius * z / r)});
  }
  return out;
}

void appendPoint(std::vector<float>& xyz, double x, double y, double z) {
  xyz.push_back(static_cast<float>(x));
  xyz.push_back(static_cast<float>(y));
  xyz.push_back(static_cast<float>(z));
}

}  // namespace zormesh_test
