#include "delaunay/circumcentre.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "delaunay/tet_mesh.h"

namespace zormesh {
namespace {

/// A mesh used only as a store of records: tetrahedra made here are in no
/// level list and do not touch the triangulation.
class CircumcentreTest : public ::testing::Test {
 protected:
  const float lo[3] = {-4, -4, -4};
  const float hi[3] = {4, 4, 4};
  TetMesh mesh{lo, hi};

  Tetrahedron* tetrahedron(const float p[4][3]) {
    TetVertex* v[4];
    for (int k = 0; k < 4; ++k) v[k] = mesh.newVertex(p[k][0], p[k][1], p[k][2], 0);
    return mesh.newTetrahedron(-1, v[0], v[1], v[2], v[3]);
  }
};

TEST_F(CircumcentreTest, UnitCornerTetrahedronHasCentreAtHalfAndRadiusSquaredThreeQuarters) {
  const float p[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  Tetrahedron* t = tetrahedron(p);
  const float* centre = computeCircumcentre(t);
  EXPECT_EQ(centre, tetAttributes(t).circumcentre);
  EXPECT_EQ(centre[0], 0.5f);
  EXPECT_EQ(centre[1], 0.5f);
  EXPECT_EQ(centre[2], 0.5f);
  EXPECT_EQ(tetAttributes(t).squaredRadius, 0.75f);
}

TEST_F(CircumcentreTest, ClosedFormsOfRightCornerAndRegularTetrahedra) {
  // A corner (x0, y0, z0) with edges a, b, c along the axes: the centre is
  // the corner plus (a, b, c) / 2 and the squared radius (a^2 + b^2 + c^2)/4.
  // The regular tetrahedron on alternate cube corners has its centre at the
  // cube's centre. Both orientations must give the same sphere.
  struct Case {
    float p[4][3];
    float centre[3];
    float squaredRadius;
  };
  const Case cases[] = {
      {{{3, -2, 1}, {5, -2, 1}, {3, 2, 1}, {3, -2, 1.5f}}, {4, 0, 1.25f}, (4 + 16 + 0.25f) / 4},
      {{{3, -2, 1}, {3, 2, 1}, {5, -2, 1}, {3, -2, 1.5f}}, {4, 0, 1.25f}, (4 + 16 + 0.25f) / 4},
      {{{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}}, {0, 0, 0}, 3},
      {{{-0.25f, 0, 0}, {0, 0, 0}, {-0.25f, 0.125f, 0}, {-0.25f, 0, -1}},
       {-0.125f, 0.0625f, -0.5f},
       (0.0625f + 0.015625f + 1) / 4},
  };
  for (const Case& c : cases) {
    Tetrahedron* t = tetrahedron(c.p);
    const float* centre = computeCircumcentre(t);
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(centre[k], c.centre[k]) << "axis " << k;
    EXPECT_FLOAT_EQ(tetAttributes(t).squaredRadius, c.squaredRadius);
  }
}

TEST_F(CircumcentreTest, RandomTetrahedraCentreIsEquidistantFromTheCorners) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  int tested = 0;
  for (int round = 0; round < 500; ++round) {
    float p[4][3];
    for (auto& q : p) {
      for (float& c : q) c = u(rng);
    }
    // Skip flat tetrahedra, whose centres are far away and ill-conditioned.
    const double b[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
    const double c[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    const double d[3] = {p[3][0] - p[0][0], p[3][1] - p[0][1], p[3][2] - p[0][2]};
    const double volume = b[0] * (c[1] * d[2] - c[2] * d[1]) - b[1] * (c[0] * d[2] - c[2] * d[0]) +
                          b[2] * (c[0] * d[1] - c[1] * d[0]);
    if (std::fabs(volume) < 0.05) continue;
    ++tested;
    Tetrahedron* t = tetrahedron(p);
    const float* centre = computeCircumcentre(t);
    const double r2 = tetAttributes(t).squaredRadius;
    for (int k = 0; k < 4; ++k) {
      const double dx = double(centre[0]) - p[k][0], dy = double(centre[1]) - p[k][1],
                   dz = double(centre[2]) - p[k][2];
      const double distance2 = dx * dx + dy * dy + dz * dz;
      EXPECT_NEAR(distance2, r2, 1e-5 * r2 + 1e-6) << "round " << round << " corner " << k;
    }
  }
  EXPECT_GT(tested, 100);
}

TEST_F(CircumcentreTest, SecondCallReturnsTheCachedValuesUntilTheRecordIsReset) {
  const float p[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  Tetrahedron* t = tetrahedron(p);
  EXPECT_LT(tetAttributes(t).squaredRadius, 0.0f);  // empty as handed out
  computeCircumcentre(t);
  // Overwrite the cache: a recomputation would bring back 0.5 and 0.75.
  TetAttributes& cache = tetAttributes(t);
  cache.circumcentre[0] = 42.0f;
  cache.squaredRadius = 7.0f;
  const float* again = computeCircumcentre(t);
  EXPECT_EQ(again[0], 42.0f);
  EXPECT_EQ(again[1], 0.5f);
  EXPECT_EQ(cache.squaredRadius, 7.0f);

  // A squared radius of exactly 0 is a filled cache too.
  cache.squaredRadius = 0.0f;
  EXPECT_EQ(computeCircumcentre(t)[0], 42.0f);

  TetMesh::resetTetrahedron(t);
  EXPECT_EQ(cache.squaredRadius, -1.0f);
  EXPECT_EQ(computeCircumcentre(t)[0], 0.5f);
  EXPECT_EQ(cache.squaredRadius, 0.75f);
}

TEST_F(CircumcentreTest, FlatTetrahedronCachesItsNonFiniteValues) {
  const float p[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  Tetrahedron* t = tetrahedron(p);
  const float* centre = computeCircumcentre(t);
  TetAttributes& cache = tetAttributes(t);
  EXPECT_FALSE(std::isfinite(cache.squaredRadius));
  EXPECT_FALSE(std::isfinite(centre[0]) && std::isfinite(centre[1]) && std::isfinite(centre[2]));
  EXPECT_FALSE(cache.squaredRadius < 0.0f);  // counts as filled, NaN included
  cache.circumcentre[0] = 5.0f;
  EXPECT_EQ(computeCircumcentre(t)[0], 5.0f);
}

}  // namespace
}  // namespace zormesh
