// Smoothing of noisy samples before a reconstruction: each point is projected
// onto a quadratic height function (a jet) fitted over its nearest
// neighbours, which are gathered through the edges of the points' Delaunay
// tetrahedralisation.
//
// A jet of degree two follows the surface's curvature, so a round surface is
// not flattened the way an average of the neighbours would flatten it; the
// noise across the surface is averaged out over the neighbourhood. A few
// passes, each fitting to the positions of the pass before, smooth more.
#pragma once

#include <cstdint>
#include <vector>

namespace zormesh {

/// Parameters of the smoothing.
struct DenoiseSettings {
  /// Neighbours of each fit (the point itself included). The neighbourhood
  /// must span several times the noise's spread: with a noise of standard
  /// deviation s and a sample spacing h, about (3 s / h)^2 points.
  int neighbours = 96;
  /// Passes over all points.
  int passes = 2;
  /// Threads the fits run on (values below 2: the caller alone); the result
  /// is the same for any count.
  int threads = 1;
};

/// What the smoothing did.
struct DenoiseReport {
  int points = 0;          ///< points smoothed
  int planeFits = 0;       ///< fits that fell back to a plane (too few or degenerate neighbours)
  double meanShift = 0;    ///< mean distance between a point's input and output positions
};

/// Smooths the `count` points of `xyz` (x, y, z triples) in place.
///
/// Points that coincide share one Delaunay vertex and get the same new
/// position; a point the tetrahedralisation refuses (not a number, outside
/// the box's bound) is left as it is.
///
/// @param boxMin, boxMax  a box holding the points (as for TetMesh)
/// @throws std::bad_alloc when memory runs out (xyz is then unchanged)
DenoiseReport denoisePoints(std::vector<float>& xyz, const float boxMin[3], const float boxMax[3],
                            const DenoiseSettings& settings);

}  // namespace zormesh
