/*
 * Generates random points with unit normals on simple shapes whose geometry is known exactly. The
 * generators write through append, which keeps coordinates, normals and component labels in step,
 * and finish with fitBox. The sample functions add to what out already holds, which is how
 * nestedSpheres puts two spheres into one set.
 */
#include "support/surface_samples.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace zormesh_test {

namespace {

constexpr double kPi = 3.14159265358979323846;

void append(SurfaceSamples& out, double x, double y, double z, double nx, double ny, double nz, int component) {
  // The normal may come in at any length except zero, since it is divided by that length here.
  const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
  out.xyz.push_back(static_cast<float>(x));
  out.xyz.push_back(static_cast<float>(y));
  out.xyz.push_back(static_cast<float>(z));
  out.normals.push_back(static_cast<float>(nx / length));
  out.normals.push_back(static_cast<float>(ny / length));
  out.normals.push_back(static_cast<float>(nz / length));
  out.component.push_back(component);
}

/// A uniform unit vector.
void unitVector(std::mt19937& rng, double& x, double& y, double& z) {
  // Three independent normal variates have no preferred direction, so scaling them to length 1
  // gives uniform directions. The loop repeats a draw too short to divide by.
  std::normal_distribution<double> g(0.0, 1.0);
  double r;
  do {
    x = g(rng);
    y = g(rng);
    z = g(rng);
    r = std::sqrt(x * x + y * y + z * z);
  } while (r < 1e-9);
  x /= r;
  y /= r;
  z /= r;
}

}  // namespace

void SurfaceSamples::fitBox() {
  for (int k = 0; k < 3; ++k) {
    // Starting from the first sample rather than from 0 keeps the origin out of the box unless the
    // samples reach it.
    boxMin[k] = xyz.empty() ? 0.0f : xyz[k];
    boxMax[k] = boxMin[k];
  }
  for (std::size_t i = 0; i < xyz.size(); ++i) {
    const int k = static_cast<int>(i % 3);
    boxMin[k] = std::min(boxMin[k], xyz[i]);
    boxMax[k] = std::max(boxMax[k], xyz[i]);
  }
}

void sampleSphere(SurfaceSamples& out, int count, float radius, std::array<float, 3> centre, uint32_t seed,
                  int component) {
  std::mt19937 rng(seed);
  for (int i = 0; i < count; ++i) {
    double x, y, z;
    unitVector(rng, x, y, z);
    append(out, centre[0] + radius * x, centre[1] + radius * y, centre[2] + radius * z, x, y, z, component);
  }
  out.fitBox();
}

SurfaceSamples upperHemisphere(int count, uint32_t seed) {
  SurfaceSamples all, out;
  sampleSphere(all, count, 1.0f, {0, 0, 0}, seed);
  for (int i = 0; i < all.count(); ++i) {
    // count is the number drawn on the full sphere, so only about half of them remain, and the
    // exact number varies with the seed.
    if (all.xyz[3 * i + 2] <= 0.0f) continue;
    out.xyz.insert(out.xyz.end(), &all.xyz[3 * i], &all.xyz[3 * i] + 3);
    out.normals.insert(out.normals.end(), &all.normals[3 * i], &all.normals[3 * i] + 3);
    out.component.push_back(0);
  }
  out.fitBox();
  return out;
}

void sampleTorus(SurfaceSamples& out, int count, float majorRadius, float minorRadius, uint32_t seed,
                 int component) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const double big = majorRadius, small = minorRadius;
  for (int i = 0; i < count;) {
    const double theta = 2 * kPi * u(rng);  // around the tube
    const double phi = 2 * kPi * u(rng);    // around the axis
    // Area density is proportional to R + r cos(theta): rejection.
    if (u(rng) * (big + small) > big + small * std::cos(theta)) continue;
    const double nx = std::cos(theta) * std::cos(phi), ny = std::cos(theta) * std::sin(phi), nz = std::sin(theta);
    append(out, (big + small * std::cos(theta)) * std::cos(phi), (big + small * std::cos(theta)) * std::sin(phi),
           small * std::sin(theta), nx, ny, nz, component);
    ++i;
  }
  out.fitBox();
}

void sampleEllipsoid(SurfaceSamples& out, int count, float a, float b, float c, uint32_t seed, int component) {
  std::mt19937 rng(seed);
  for (int i = 0; i < count; ++i) {
    double x, y, z;
    unitVector(rng, x, y, z);
    // Dividing by the half-axes gives the direction of the surface gradient: with a = 2 and b = 1,
    // the sphere point (0.6, 0.8, 0) moves to (1.2, 0.8, 0) with a normal along (0.3, 0.8, 0).
    // Stretching makes the density uneven when the half-axes differ.
    append(out, a * x, b * y, c * z, x / a, y / b, z / c, component);
  }
  out.fitBox();
}

SurfaceSamples nestedSpheres(int outerCount, float outerRadius, int innerCount, float innerRadius, uint32_t seed) {
  SurfaceSamples out;
  sampleSphere(out, outerCount, outerRadius, {0, 0, 0}, seed, 0);
  // With the same seed the inner points would lie on the same rays as the outer ones. Normals
  // point away from the centre on both spheres.
  sampleSphere(out, innerCount, innerRadius, {0, 0, 0}, seed + 1, 1);
  out.fitBox();
  return out;
}

}  // namespace zormesh_test
