// Noisy samples of analytic surfaces with their exact truth: a sphere and a
// torus whose points are moved off the surface by Gaussian noise, plus the
// exact distance to the true surface and clean points on it, for the
// Chamfer distance (surface_measures.h).
#pragma once

#include <cstdint>
#include <vector>

#include "support/surface_measures.h"
#include "support/surface_samples.h"

namespace zormesh_test {

/// `count` points of the sphere of `radius` about the origin (uniform by
/// area), each coordinate then moved by Gaussian noise of standard deviation
/// `sigma`; the normals stay the true ones at the clean points. The same
/// points for the same seed.
SurfaceSamples noisySphere(int count, float radius, double sigma, uint32_t seed);

/// The same on the torus of major radius R and minor radius r about the z
/// axis, centred at the origin.
SurfaceSamples noisyTorus(int count, float majorRadius, float minorRadius, double sigma, uint32_t seed);

/// Moves every point of `samples` by Gaussian noise of standard deviation
/// `sigma` in each coordinate, then refits the box.
void addGaussianNoise(SurfaceSamples& samples, double sigma, uint32_t seed);

/// Exact distance from p to the sphere of `radius` about the origin.
double distanceToSphere(const Point3& p, double radius);
/// Exact distance from p to the torus (R, r) about the z axis.
double distanceToTorus(const Point3& p, double majorRadius, double minorRadius);

/// The clean points of a samples record as Point3s.
std::vector<Point3> samplePoints(const SurfaceSamples& samples);

}  // namespace zormesh_test
