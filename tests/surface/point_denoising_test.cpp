// Jet smoothing of samples: noise across a sphere and a torus shrinks to a
// fraction of its spread without shrinking the surface; clean samples stay
// on it; coinciding points move together and refused points stay.

#include "surface/point_denoising.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "support/noisy_samples.h"

namespace zormesh {
namespace {

using zormesh_test::Point3;

struct Spread {
  double rms = 0;   ///< root mean square distance to the truth
  double mean = 0;  ///< mean signed offset (outward positive)
};

Spread spread(const std::vector<float>& xyz, const std::function<double(const Point3&)>& signedOffset) {
  Spread s;
  const std::size_t n = xyz.size() / 3;
  for (std::size_t i = 0; i < n; ++i) {
    const double d = signedOffset({xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]});
    s.rms += d * d;
    s.mean += d;
  }
  s.rms = std::sqrt(s.rms / n);
  s.mean /= n;
  return s;
}

double sphereOffset(const Point3& p) { return std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) - 1.0; }
double torusOffset(const Point3& p) {
  const double q = std::sqrt(p[0] * p[0] + p[1] * p[1]) - 1.0;
  return std::sqrt(q * q + p[2] * p[2]) - 0.4;
}

TEST(PointDenoising, NoiseShrinksWhileTheSurfaceKeepsItsSize) {
  struct Case {
    const char* name;
    zormesh_test::SurfaceSamples samples;
    double sigma;
    std::function<double(const Point3&)> offset;
  };
  const double sigma = 0.01;
  Case cases[] = {
      {"sphere", zormesh_test::noisySphere(10000, 1.0f, sigma, 3), sigma, sphereOffset},
      {"torus", zormesh_test::noisyTorus(10000, 1.0f, 0.4f, sigma, 4), sigma, torusOffset},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> xyz = c.samples.xyz;
    const Spread before = spread(xyz, c.offset);
    ASSERT_NEAR(before.rms, c.sigma, 0.1 * c.sigma);
    DenoiseSettings settings;
    settings.neighbours = 64;
    settings.passes = 2;
    const DenoiseReport report = denoisePoints(xyz, c.samples.boxMin, c.samples.boxMax, settings);
    EXPECT_EQ(report.points, c.samples.count());
    EXPECT_EQ(report.planeFits, 0);
    const Spread after = spread(xyz, c.offset);
    EXPECT_LT(after.rms, 0.3 * before.rms);
    // A quadratic fit follows the curvature: the surface does not shrink by
    // more than a small part of the noise.
    EXPECT_LT(std::fabs(after.mean), 0.2 * c.sigma);
  }
}

TEST(PointDenoising, CleanSamplesStayOnTheSurface) {
  zormesh_test::SurfaceSamples clean;
  zormesh_test::sampleSphere(clean, 5000, 1.0f, {0, 0, 0}, 8);
  std::vector<float> xyz = clean.xyz;
  DenoiseSettings settings;
  settings.neighbours = 32;
  denoisePoints(xyz, clean.boxMin, clean.boxMax, settings);
  EXPECT_LT(spread(xyz, sphereOffset).rms, 1e-4);
}

TEST(PointDenoising, CoincidingPointsMoveTogetherAndRefusedPointsStay) {
  zormesh_test::SurfaceSamples samples = zormesh_test::noisySphere(3000, 1.0f, 0.01, 9);
  std::vector<float> xyz = samples.xyz;
  xyz.insert(xyz.end(), {xyz[0], xyz[1], xyz[2]});  // a copy of point 0
  const float nan = std::numeric_limits<float>::quiet_NaN();
  xyz.insert(xyz.end(), {nan, 0.0f, 0.0f});
  DenoiseSettings settings;
  settings.neighbours = 32;
  const DenoiseReport report = denoisePoints(xyz, samples.boxMin, samples.boxMax, settings);
  EXPECT_EQ(report.points, 3001);
  const std::size_t copy = 3 * 3000, refused = 3 * 3001;
  for (int k = 0; k < 3; ++k) EXPECT_EQ(xyz[copy + k], xyz[k]);
  EXPECT_NE(xyz[0], samples.xyz[0]);
  EXPECT_TRUE(std::isnan(xyz[refused]));
  EXPECT_EQ(xyz[refused + 1], 0.0f);
}

}  // namespace
}  // namespace zormesh
