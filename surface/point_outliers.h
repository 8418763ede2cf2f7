// Stray points of a scan: points away from the sampled surface, which a
// reconstruction would otherwise wrap into bubbles of their own or pull the
// surface towards.
//
// A point's isolation is the mean distance to its k nearest other points.
// On a sampled surface the isolation of a point is about the local sample
// spacing, the same as its neighbours'. Three tests, each for a kind of
// stray point the others miss:
//
//  - A lone point among surface samples: its isolation is several times
//    that of its neighbours, which are packed far closer to each other than
//    to it.
//  - A point just above the surface: its neighbours are surface samples
//    and its isolation is hardly larger than theirs, but it lies off the
//    plane they fit, by more than their spacing and by far more than they
//    scatter about that plane themselves.
//  - Stray points scattered through the box: they are each other's nearest
//    neighbours, as isolated as the point itself, so no comparison with the
//    neighbours tells them apart. What does is that they cannot be reached
//    from the bulk of the samples: starting from the points of ordinary
//    isolation, a point joins when enough of its nearest points have joined
//    and are no more than a few times less isolated than it. The sparse half
//    of an unevenly sampled surface joins step by step across the change of
//    density; a cloud of stray points, whose nearest joined points are
//    surface samples of a far smaller isolation, does not.
#pragma once

#include <cstdint>
#include <vector>

namespace zormesh {

/// Parameters of the outlier test. The median of a list of m values is its
/// value of rank m / 2 (from 0, rounded down) in increasing order.
struct OutlierSettings {
  int neighbours = 8;  ///< k, of the isolation
  /// A lone point: its isolation is above `factor` times the median
  /// isolation of its k nearest points and above `globalFactor` times the
  /// median isolation of all points. Comparing with the neighbours keeps
  /// sparsely sampled regions (whose neighbours are as isolated) in; the
  /// global bound keeps in the border of a dense patch.
  double factor = 3.0;
  double globalFactor = 2.0;
  /// A point above the surface: its distance to the least-squares plane of
  /// its `planeNeighbours` nearest points is above `planeSpacing` times the
  /// median isolation of its k nearest points and above `planeResidual`
  /// times the root mean square distance of those plane neighbours to their
  /// plane. The spacing keeps in the points of a curved or creased surface
  /// (a crease of a right angle puts its points about a third of the spacing
  /// off their neighbours' plane); the residual keeps in the points of a
  /// noisy one, whose neighbours scatter about their plane as much as they
  /// do.
  int planeNeighbours = 16;
  double planeSpacing = 1.5;
  double planeResidual = 8.0;
  /// Reaching the points: those that pass the two tests above and whose
  /// isolation is at most `globalFactor` times the median start; a point
  /// that passes the two tests joins once `reachSupport` of its k nearest
  /// points have joined with an isolation at least its own over
  /// `reachFactor`. A point not reached whose isolation is above
  /// `unreachedFactor` times the median is an outlier (one below it is
  /// kept: a small, sparser piece of its own).
  double reachFactor = 4.0;
  int reachSupport = 2;
  double unreachedFactor = 6.0;
};

/// Marks the outliers among the points i of `xyz` (x, y, z triples) whose
/// `use[i]` is non-zero: their `use[i]` becomes 0. Points with a coordinate
/// that is not finite are not looked at (and keep their mark). With fewer
/// than 2 * neighbours points looked at nothing is marked.
///
/// Nearest points are exact (the looked-at points only, the point itself
/// left out, equal distances ordered by point number). The marks are the
/// same for every thread count.
///
/// @param use  one entry per point (count entries)
/// @param spacing  when not null, receives the median isolation: about the
///        sample spacing of a surface's points (0 when nothing was looked at)
/// @param scatter  when not null, receives the median over the points looked
///        at of their plane neighbours' root mean square distance to their
///        least-squares plane: a fraction of the spacing on a smooth
///        sampled surface (its curvature), about the noise's standard
///        deviation on a noisy one (0 when nothing was looked at)
/// @param threads  threads to use (values below 2: the caller's alone)
/// @return the number of points marked
/// When more than half the points have k duplicates (a median isolation of
/// 0) the reach is not tested: there is no spacing to compare with.
///
/// @throws std::bad_alloc when memory runs out, std::system_error when a
///         thread cannot be started (use is then unchanged)
int markOutliers(const float* xyz, int count, std::vector<uint8_t>& use, const OutlierSettings& settings,
                 double* spacing = nullptr, int threads = 1, double* scatter = nullptr);

}  // namespace zormesh
