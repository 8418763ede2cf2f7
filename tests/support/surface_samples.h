// Samples of analytic surfaces with their true outward normals, shared by the
// tests of the implicit function, the surface extraction and the front ends.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace zormesh_test {

/// Points on analytic surfaces: xyz holds x, y, z triples; normals the true
/// unit outward normal of each point (outward of the surface it lies on);
/// component[i] numbers the connected surface of point i (0, 1, ...).
struct SurfaceSamples {
  std::vector<float> xyz;
  std::vector<float> normals;
  std::vector<int> component;
  float boxMin[3] = {0, 0, 0};
  float boxMax[3] = {0, 0, 0};

  int count() const { return static_cast<int>(component.size()); }
  /// Sets the box to the bounding box of the points.
  void fitBox();
};

/// `count` points uniform on the sphere of `radius` about `centre`, from a
/// generator seeded with `seed`; appended to `out` as surface `component`.
void sampleSphere(SurfaceSamples& out, int count, float radius, std::array<float, 3> centre, uint32_t seed,
                  int component = 0);

/// The points of sampleSphere(all, count, 1, origin, seed) with z above 0
/// (an open cap, about count / 2 points), with their normals, as surface
/// 0, the box fitted to them.
SurfaceSamples upperHemisphere(int count, uint32_t seed);

/// `count` points uniform (by area) on the torus of major radius R and
/// minor radius r around the z axis, centred at the origin.
void sampleTorus(SurfaceSamples& out, int count, float majorRadius, float minorRadius, uint32_t seed,
                 int component = 0);

/// `count` points on the ellipsoid with semi-axes (a, b, c) centred at the
/// origin, uniform in the parameters of the sphere mapped onto it (denser
/// near the ends of the long axes), with true normals.
void sampleEllipsoid(SurfaceSamples& out, int count, float a, float b, float c, uint32_t seed,
                     int component = 0);

/// Two concentric spheres about the origin: `outerCount` points of radius
/// `outerRadius` (component 0), `innerCount` of radius `innerRadius`
/// (component 1); each normal points outward of its own sphere.
SurfaceSamples nestedSpheres(int outerCount, float outerRadius, int innerCount, float innerRadius, uint32_t seed);

}  // namespace zormesh_test
