// The measures that compare reconstructed surfaces with the truth: the
// distance queries against single triangles and against a brute-force scan,
// area and volume of a cube, the Chamfer distance of surfaces whose answer is
// known exactly, the OFF reader, and the noisy analytic samples.

#include "support/surface_measures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "support/noisy_samples.h"

namespace zormesh_test {
namespace {

/// The cube [0, s]^3 as twelve triangles facing out.
TriangleSurface cube(double s) {
  TriangleSurface c;
  for (int k = 0; k < 8; ++k) c.positions.push_back({s * (k & 1), s * ((k >> 1) & 1), s * ((k >> 2) & 1)});
  const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& q : quads) {
    c.triangles.push_back({q[0], q[1], q[2]});
    c.triangles.push_back({q[0], q[2], q[3]});
  }
  return c;
}

/// The unit square [0, 1]^2 at height z, shifted by dx along x.
TriangleSurface square(double z, double dx) {
  TriangleSurface s;
  s.positions = {{dx, 0, z}, {dx + 1, 0, z}, {dx + 1, 1, z}, {dx, 1, z}};
  s.triangles = {{0, 1, 2}, {0, 2, 3}};
  return s;
}

TEST(SurfaceMeasures, DistanceToOneTriangleInEachRegion) {
  TriangleSurface t;
  t.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  t.triangles = {{0, 1, 2}};
  const SurfaceDistance d(t);
  struct Case {
    Point3 p;
    double expected;
  } cases[] = {
      {{0.2, 0.2, 0.5}, 0.5},                         // above the inside
      {{-1, -1, 0}, std::sqrt(2.0)},                  // beyond corner 0
      {{2, 0, 1}, std::sqrt(2.0)},                    // beyond corner 1
      {{0.5, -2, 0}, 2.0},                            // beyond side 0-1
      {{1, 1, 0}, std::sqrt(0.5)},                    // beyond the long side
      {{-0.5, 0.5, 0.0}, 0.5},                        // beyond side 0-2
  };
  for (const Case& c : cases) EXPECT_NEAR(d(c.p), c.expected, 1e-12) << c.p[0] << " " << c.p[1] << " " << c.p[2];
}

TEST(SurfaceMeasures, HierarchyFindsTheSameDistanceAsAScanOfEveryTriangle) {
  // A random triangle soup: the hierarchy must find the minimum over all.
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> u(-1, 1);
  TriangleSurface soup;
  std::vector<SurfaceDistance> single;
  for (int k = 0; k < 300; ++k) {
    const Point3 c = {u(rng), u(rng), u(rng)};
    TriangleSurface one;
    for (int j = 0; j < 3; ++j) {
      const Point3 p = {c[0] + 0.1 * u(rng), c[1] + 0.1 * u(rng), c[2] + 0.1 * u(rng)};
      soup.positions.push_back(p);
      one.positions.push_back(p);
    }
    soup.triangles.push_back({3 * k, 3 * k + 1, 3 * k + 2});
    one.triangles.push_back({0, 1, 2});
    single.emplace_back(one);
  }
  const SurfaceDistance all(soup);
  for (int q = 0; q < 500; ++q) {
    const Point3 p = {1.5 * u(rng), 1.5 * u(rng), 1.5 * u(rng)};
    double best = INFINITY;
    for (const SurfaceDistance& s : single) best = std::min(best, s(p));
    ASSERT_DOUBLE_EQ(all(p), best);
  }
}

TEST(SurfaceMeasures, AreaAndVolumeOfACube) {
  TriangleSurface c = cube(2.0);
  EXPECT_NEAR(c.area(), 24.0, 1e-12);
  EXPECT_NEAR(c.signedVolume(), 8.0, 1e-12);
  EXPECT_NEAR(c.boxDiagonal(), std::sqrt(12.0), 1e-12);
  for (auto& t : c.triangles) std::swap(t[1], t[2]);
  EXPECT_NEAR(c.signedVolume(), -8.0, 1e-12);
}

TEST(SurfaceMeasures, ChamferDistanceOfKnownPairs) {
  EXPECT_LT(chamferDistance(cube(1), cube(1), 2000, 1), 1e-12);
  // Parallel squares a quarter apart: every point has its nearest point
  // straight across.
  EXPECT_NEAR(chamferDistance(square(0, 0), square(0.25, 0), 2000, 1), 0.25, 1e-12);
  // Shifted sideways by a half: the half that overhangs is farther.
  EXPECT_GT(chamferDistance(square(0, 0), square(0.25, 0.5), 2000, 1), 0.26);
  EXPECT_TRUE(std::isinf(chamferDistance(TriangleSurface{}, cube(1), 10, 1)));
  // Against a cube known by its distance function, the cube itself.
  const TriangleSurface c = cube(1);
  auto toCube = [](const Point3& p) {
    double inside = 1e9, outside = 0;
    for (int k = 0; k < 3; ++k) {
      inside = std::min({inside, p[k], 1 - p[k]});
      const double e = std::max({-p[k], 0.0, p[k] - 1});
      outside += e * e;
    }
    return outside > 0 ? std::sqrt(outside) : std::fabs(inside);
  };
  EXPECT_LT(chamferDistance(c, toCube, c.sample(1000, 3), 1000, 2), 1e-12);
}

TEST(SurfaceMeasures, ReadsOffFilesAndRefusesBrokenOnes) {
  const std::string path = ::testing::TempDir() + "surface_measures_test.off";
  {
    std::ofstream out(path);
    out << "OFF\n4 2 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n3 0 2 3\n";
  }
  TriangleSurface s;
  std::string error;
  ASSERT_TRUE(readOff(path, s, error)) << error;
  EXPECT_EQ(s.positions.size(), 4u);
  EXPECT_EQ(s.triangles.size(), 3u);  // the quad is split into two
  EXPECT_NEAR(s.area(), 1.5, 1e-12);
  {
    std::ofstream out(path);
    out << "OFF\n3 1 0\n0 0 0\n1 0 0\n1 1 0\n3 0 1 7\n";
  }
  EXPECT_FALSE(readOff(path, s, error));
  EXPECT_NE(error.find("bad corner"), std::string::npos);
  EXPECT_FALSE(readOff(path + ".missing", s, error));
  std::remove(path.c_str());
}

TEST(NoisySamples, NoiseHasTheAskedSpreadAndTheTruthIsExact) {
  const double sigma = 0.01;
  const SurfaceSamples sphere = noisySphere(20000, 1.0f, sigma, 5);
  double sum = 0, squares = 0;
  for (const Point3& p : samplePoints(sphere)) {
    const double off = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) - 1.0;
    sum += off;
    squares += off * off;
  }
  const double n = sphere.count();
  // Radial offset of isotropic noise: mean ~ sigma^2 / r, spread sigma.
  EXPECT_NEAR(sum / n, 0.0, 3e-4);
  EXPECT_NEAR(std::sqrt(squares / n), sigma, 0.03 * sigma);

  SurfaceSamples clean;
  sampleTorus(clean, 2000, 2.0f, 0.5f, 6);
  for (const Point3& p : samplePoints(clean)) ASSERT_LT(distanceToTorus(p, 2.0, 0.5), 1e-6);
  EXPECT_NEAR(distanceToTorus({0, 0, 0}, 2.0, 0.5), 1.5, 1e-12);
  EXPECT_NEAR(distanceToTorus({2, 0, 1}, 2.0, 0.5), 0.5, 1e-12);
  EXPECT_NEAR(distanceToSphere({0, 3, 4}, 1.0), 4.0, 1e-12);
  const SurfaceSamples torus = noisyTorus(2000, 2.0f, 0.5f, sigma, 6);
  EXPECT_EQ(torus.count(), 2000);
  EXPECT_NE(samplePoints(torus)[0], samplePoints(clean)[0]);
}

}  // namespace
}  // namespace zormesh_test
