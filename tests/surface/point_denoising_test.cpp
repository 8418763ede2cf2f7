// Jet smoothing of samples: noise across a sphere and a torus shrinks to a
// fraction of its spread without shrinking the surface; clean samples stay
// on it; coinciding points move together and refused points stay. The
// automatic choice measures the noise of Gaussian samples within a small
// factor of its known deviation and smooths more noise over more
// neighbours.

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

/// Samples of the square [-1, 1]^2 of the plane z = 0 on a jittered grid of
/// `side` x `side`, then Gaussian noise of `sigma` in each coordinate.
zormesh_test::SurfaceSamples noisySquare(int side, double sigma, uint32_t seed) {
  zormesh_test::SurfaceSamples s;
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j) {
      // A fixed jitter of a third of the spacing, so the samples are not a
      // lattice whose neighbourhoods all look alike.
      const double ju = 0.33 * std::sin(12.9898 * i + 78.233 * j);
      const double jv = 0.33 * std::cos(39.3468 * i + 11.135 * j);
      const double u = -1.0 + 2.0 * (i + 0.5 + ju) / side, v = -1.0 + 2.0 * (j + 0.5 + jv) / side;
      s.xyz.insert(s.xyz.end(), {static_cast<float>(u), static_cast<float>(v), 0.0f});
      s.normals.insert(s.normals.end(), {0.0f, 0.0f, 1.0f});
      s.component.push_back(0);
    }
  zormesh_test::addGaussianNoise(s, sigma, seed);
  return s;
}

TEST(PointDenoising, AutomaticChoiceMeasuresTheNoiseAcrossTheSurface) {
  // Noise of standard deviation s in each coordinate is noise of s along
  // the normal: the estimate must find it, from a tenth of the spacing to
  // about the spacing, on a curved and a flat surface (10^4 points on the
  // unit sphere are about 0.035 apart, 100 x 100 on the square 0.02).
  struct Case {
    const char* name;
    zormesh_test::SurfaceSamples samples;
    double sigma;
  };
  Case cases[] = {
      {"sphere 0.004", zormesh_test::noisySphere(10000, 1.0f, 0.004, 31), 0.004},
      {"sphere 0.012", zormesh_test::noisySphere(10000, 1.0f, 0.012, 32), 0.012},
      {"sphere 0.03", zormesh_test::noisySphere(10000, 1.0f, 0.03, 33), 0.03},
      {"square 0.002", noisySquare(100, 0.002, 34), 0.002},
      {"square 0.015", noisySquare(100, 0.015, 35), 0.015},
  };
  int before = 0;
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> xyz = c.samples.xyz;
    DenoiseSettings settings;
    settings.automatic = true;
    settings.neighbours = 1000;  // ignored
    const DenoiseReport report = denoisePoints(xyz, c.samples.boxMin, c.samples.boxMax, settings);
    EXPECT_EQ(report.points, c.samples.count());
    EXPECT_GT(report.noise, c.sigma / 1.25);
    EXPECT_LT(report.noise, c.sigma * 1.25);
    EXPECT_GT(report.spacing, 0.0);
    EXPECT_EQ(report.neighbours, automaticNeighbours(report.noise, report.spacing));
    // More noise on the sphere, more neighbours.
    if (c.name[1] == 'p') {
      EXPECT_GE(report.neighbours, before);
      before = report.neighbours;
    }
  }
}

TEST(PointDenoising, AutomaticChoiceSmoothsLightNoiseLittleAndHeavyNoiseMore) {
  // Noise of a tenth of the spacing (10^4 points on the unit sphere are
  // about 0.035 apart) over the fewest neighbours; more noise, more
  // neighbours; and the smoothing over the count chosen shrinks the noise.
  const double spacing = 0.035;
  int previous = 0;
  for (const double ratio : {0.1, 1.0, 2.5}) {
    SCOPED_TRACE(ratio);
    const zormesh_test::SurfaceSamples noisy = zormesh_test::noisySphere(10000, 1.0f, ratio * spacing, 41);
    DenoiseSettings settings;
    settings.automatic = true;
    std::vector<float> xyz = noisy.xyz;
    const DenoiseReport report = denoisePoints(xyz, noisy.boxMin, noisy.boxMax, settings);
    if (previous == 0) {
      EXPECT_EQ(report.neighbours, 24);
    } else {
      EXPECT_GT(report.neighbours, previous);
    }
    previous = report.neighbours;
    EXPECT_LT(spread(xyz, sphereOffset).rms, 0.5 * spread(noisy.xyz, sphereOffset).rms);
  }
  // The rule itself: from 24 to 96, never fewer for more noise.
  previous = 0;
  for (double ratio = 0.0; ratio <= 2.0; ratio += 0.01) {
    const int n = automaticNeighbours(ratio * spacing, spacing);
    EXPECT_GE(n, previous) << ratio;
    EXPECT_GE(n, 24);
    EXPECT_LE(n, 96);
    previous = n;
  }
  EXPECT_EQ(previous, 96);
}

TEST(PointDenoising, AGivenNoiseChoosesTheNeighboursAsTheMeasuredOneWould) {
  // Told the noise the automatic choice measures, the smoothing spans the
  // same neighbours and gives the same positions; told more noise, it
  // spans no fewer.
  const zormesh_test::SurfaceSamples noisy = zormesh_test::noisySphere(10000, 1.0f, 0.03, 42);
  std::vector<float> measured = noisy.xyz;
  DenoiseSettings automatic;
  automatic.automatic = true;
  const DenoiseReport a = denoisePoints(measured, noisy.boxMin, noisy.boxMax, automatic);
  ASSERT_GT(a.noise, 0.0);
  DenoiseSettings given;
  given.noise = a.noise;
  given.neighbours = 1000;  // ignored
  std::vector<float> told = noisy.xyz;
  const DenoiseReport b = denoisePoints(told, noisy.boxMin, noisy.boxMax, given);
  EXPECT_EQ(b.neighbours, a.neighbours);
  EXPECT_EQ(b.noise, a.noise);
  EXPECT_EQ(b.spacing, a.spacing);
  EXPECT_EQ(told, measured);
  given.noise = 3 * a.noise;
  std::vector<float> more = noisy.xyz;
  EXPECT_GT(denoisePoints(more, noisy.boxMin, noisy.boxMax, given).neighbours, a.neighbours);
}

}  // namespace
}  // namespace zormesh
