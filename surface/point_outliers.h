// Stray points of a scan: points far from every other, which a
// reconstruction would otherwise wrap into bubbles of their own or pull the
// surface towards.
//
// A point's isolation is the mean distance to its k nearest other points,
// found on a uniform grid of cells. On a sampled surface the isolation of a
// point is about the local sample spacing, the same as its neighbours'; a
// stray point's neighbours are surface samples, far closer to each other
// than to it.
#pragma once

#include <cstdint>
#include <vector>

namespace zormesh {

/// Parameters of the outlier test.
struct OutlierSettings {
  int neighbours = 8;      ///< k
  /// A point is an outlier when its isolation is above `factor` times the
  /// median isolation of its k nearest points and above `globalFactor`
  /// times the median isolation of all points. Comparing with the
  /// neighbours keeps sparsely sampled regions (whose neighbours are as
  /// isolated) in; the global bound keeps in the border of a dense patch.
  double factor = 3.0;
  double globalFactor = 2.0;
};

/// Marks the outliers among the points i of `xyz` (x, y, z triples) whose
/// `use[i]` is non-zero: their `use[i]` becomes 0. Points with a coordinate
/// that is not finite are not looked at (and keep their mark). With fewer
/// than 2 * neighbours points looked at nothing is marked.
///
/// @param use  one entry per point (count entries)
/// @param spacing  when not null, receives the median isolation: about the
///        sample spacing of a surface's points (0 when nothing was looked at)
/// @return the number of points marked
/// @throws std::bad_alloc when memory runs out (use is then unchanged)
int markOutliers(const float* xyz, int count, std::vector<uint8_t>& use, const OutlierSettings& settings,
                 double* spacing = nullptr);

}  // namespace zormesh
