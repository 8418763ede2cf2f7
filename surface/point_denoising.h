// Smoothing of noisy samples before a reconstruction: each point is projected
// onto a quadratic height function (a jet) fitted over its nearest
// neighbours.
//
// A jet of degree two follows the surface's curvature, so a round surface is
// not flattened the way an average of the neighbours would flatten it; the
// noise across the surface is averaged out over the neighbourhood. A few
// passes, each fitting to the positions of the pass before, smooth more.
//
// The neighbourhoods are the exact nearest points of the input positions,
// found once and kept for every pass: a pass moves the points by about the
// noise, a fraction of their spacing, which would change a neighbourhood
// only at its rim, and the search is most of a pass's cost.
//
// The automatic choice measures the noise first. A jet follows the surface
// up to third-order terms, far below the spacing, so what separates a point
// from its own fit is the noise: the residual r of a point with noise of
// standard deviation s across the surface has a variance of
// s^2 ((1 - H_pp)^2 + sum over the others of H_pj^2), where H is the fit's
// hat matrix (the fitted height at p as a weighted sum of the heights). The
// median of r^2 over that factor, over the median of a chi-square of one
// degree (0.4549), estimates s^2; the median keeps creases and stray points
// out of the estimate. The fits span 96 points: a neighbourhood only a few
// times wider than the noise is a slab the jet partly follows, and the
// estimate falls short (over 24 points it finds two thirds of noise of the
// spacing, over 96 all of it).
#pragma once

#include <cstdint>
#include <vector>

namespace zormesh {

/// Parameters of the smoothing.
struct DenoiseSettings {
  /// Neighbours of each fit (the point itself included). The neighbourhood
  /// must span several times the noise's spread (automaticNeighbours gives
  /// the counts measured best). Ignored when `automatic` or `noise` is set.
  int neighbours = 96;
  /// Passes over all points.
  int passes = 2;
  /// The neighbours from the measured noise (see automaticNeighbours)
  /// instead of `neighbours`.
  bool automatic = false;
  /// When positive (and not `automatic`): the noise's standard deviation,
  /// known to the caller; the neighbours come from it by
  /// automaticNeighbours, with the spacing measured as for the automatic
  /// choice, instead of `neighbours`.
  double noise = 0;
  /// Threads the fits run on (values below 2: the caller alone); the result
  /// is the same for any count.
  int threads = 1;
};

/// Neighbours of each fit, the point included, of the estimate of the
/// noise (see above).
constexpr int kNoiseEstimateNeighbours = 96;

/// What the smoothing did.
struct DenoiseReport {
  int points = 0;          ///< points smoothed
  int planeFits = 0;       ///< fits of the last pass that fell back to a plane (too few or degenerate neighbours)
  double meanShift = 0;    ///< mean distance between a point's input and output positions
  int neighbours = 0;      ///< neighbours of each fit (the automatic choice or the setting)
  /// Automatic only: the estimated standard deviation of the noise across
  /// the surface, and the sample spacing it was compared with (the median
  /// over the points of the mean distance to their 8 nearest others).
  double noise = 0;
  double spacing = 0;
};

/// The automatic neighbour count for a noise of standard deviation `noise`
/// among samples of spacing `spacing` (both > 0), with r = noise / spacing:
/// min(64, 24 + 400 max(0, r - 0.65)) + 320 max(0, r - 1.05), rounded, at
/// most 96; never fewer for more noise.
///
/// Measured through the exported analyzer (smoothing, then the minimum
/// cut) on 10^5 noisy bunny samples, Gaussian noise of 0.25 %, 0.5 % and
/// 1 % of the diagonal (r = 0.62, 1.04 and 1.14), a one-sided scan with
/// 0.25 % (r = 0.83), a sphere and a torus with 0.5 % (r = 0.99 and 1.00).
/// Light noise is best smoothed over 24 to 32 neighbours (Chamfer distance
/// 6.2e-4 of the diagonal; 48 already round the surface off: 9.0e-4). At
/// 0.5 % 48 to 64 give 1.37e-3 to 1.43e-3, 68 1.52e-3 and 96
/// 3.3e-3 (thin parts shrink away); the one-sided scan needs 64 (2.0e-2;
/// 56 or fewer 2.4e-2); at 1 % 72 and fewer leave handles, 80 to 96 do not.
/// The noise widens the measured spacing as well (the 8 nearest points of
/// a noisy point spread across the noise), which is why r grows slowly
/// with strong noise and the count steeply with r.
int automaticNeighbours(double noise, double spacing);

/// Smooths the `count` points of `xyz` (x, y, z triples) in place.
///
/// Points that coincide share one neighbourhood and get the same new
/// position; a point the box refuses (a coordinate not a number or beyond
/// the box's bound, as for TetMesh) is left as it is and is no one's
/// neighbour. Equal distances to neighbours are ordered by point number, so
/// the result is the same for any thread count.
///
/// @param boxMin, boxMax  a box holding the points (as for TetMesh)
/// @throws std::bad_alloc when memory runs out (xyz is then unchanged),
///         std::system_error when a thread cannot be started
DenoiseReport denoisePoints(std::vector<float>& xyz, const float boxMin[3], const float boxMax[3],
                            const DenoiseSettings& settings);

}  // namespace zormesh
