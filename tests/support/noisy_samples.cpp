/*
 * Builds reproducible noisy test surfaces and measures distances to the exact ones. A clean sample
 * is drawn first, then each coordinate is shifted and the box refitted, because shifted points can
 * leave the old one.
 */
#include "support/noisy_samples.h"

#include <array>
#include <cmath>
#include <random>

namespace zormesh_test {

void addGaussianNoise(SurfaceSamples& samples, double sigma, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0.0, sigma);
  for (float& c : samples.xyz) c = static_cast<float>(c + g(rng));
  samples.fitBox();
}

SurfaceSamples noisySphere(int count, float radius, double sigma, uint32_t seed) {
  SurfaceSamples out;
  sampleSphere(out, count, radius, std::array<float, 3>{0, 0, 0}, seed);
  // The noise gets a seed derived from, but different from, the sampler's, so one argument fixes
  // both.
  addGaussianNoise(out, sigma, seed ^ 0x9e3779b9u);
  return out;
}

SurfaceSamples noisyTorus(int count, float majorRadius, float minorRadius, double sigma, uint32_t seed) {
  SurfaceSamples out;
  sampleTorus(out, count, majorRadius, minorRadius, seed);
  addGaussianNoise(out, sigma, seed ^ 0x9e3779b9u);
  return out;
}

double distanceToSphere(const Point3& p, double radius) {
  return std::fabs(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) - radius);
}

double distanceToTorus(const Point3& p, double majorRadius, double minorRadius) {
  // The nearest point of the tube's core circle, then the tube's radius.
  const double q = std::sqrt(p[0] * p[0] + p[1] * p[1]) - majorRadius;
  // With radii 2 and 0.5, p = (3, 0, 0) gives q = 1 and a distance of 0.5.
  return std::fabs(std::sqrt(q * q + p[2] * p[2]) - minorRadius);
}

std::vector<Point3> samplePoints(const SurfaceSamples& samples) {
  std::vector<Point3> out;
  // Comparing i + 2 avoids unsigned wraparound on an empty array.
  for (std::size_t i = 0; i + 2 < samples.xyz.size(); i += 3)
    out.push_back({samples.xyz[i], samples.xyz[i + 1], samples.xyz[i + 2]});
  return out;
}

}  // namespace zormesh_test
