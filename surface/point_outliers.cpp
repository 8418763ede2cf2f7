#include "surface/point_outliers.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zormesh {

namespace {

/// The points sorted by cell of a uniform grid, for k-nearest searches by
/// growing rings of cells.
class PointGrid {
 public:
  PointGrid(const float* xyz, const std::vector<int>& points) : xyz_(xyz) {
    for (int k = 0; k < 3; ++k) {
      lo_[k] = HUGE_VAL;
      double hi = -HUGE_VAL;
      for (int i : points) {
        lo_[k] = std::fmin(lo_[k], xyz[3 * i + k]);
        hi = std::fmax(hi, xyz[3 * i + k]);
      }
      extent_[k] = hi - lo_[k];
    }
    // About one cell per point over the box: a sampled surface fills few of
    // them, each with a few dozen points, so one ring usually holds the k
    // nearest.
    const double volume = std::fmax(extent_[0], 1e-30) * std::fmax(extent_[1], 1e-30) * std::fmax(extent_[2], 1e-30);
    cell_ = std::cbrt(volume / static_cast<double>(points.size()));
    const double largest = std::fmax(extent_[0], std::fmax(extent_[1], extent_[2]));
    cell_ = std::fmax(cell_, largest / 1024.0);
    if (!(cell_ > 0)) cell_ = 1;
    for (int k = 0; k < 3; ++k) cells_[k] = 1 + static_cast<int64_t>(extent_[k] / cell_);
    entries_.reserve(points.size());
    for (int i : points) entries_.push_back({key(cellOf(i, 0), cellOf(i, 1), cellOf(i, 2)), i});
    std::sort(entries_.begin(), entries_.end(),
              [](const Entry& a, const Entry& b) { return a.key != b.key ? a.key < b.key : a.point < b.point; });
  }

  /// Mean distance from point p to its k nearest other points; rings stop
  /// at maxRing, beyond which the distance counts as (maxRing + 1) cells.
  double isolation(int p, int k, std::vector<std::pair<double, int>>& distances, int* nearest) const {
    const int64_t c[3] = {cellOf(p, 0), cellOf(p, 1), cellOf(p, 2)};
    distances.clear();
    const int maxRing = 6;
    for (int ring = 0; ring <= maxRing; ++ring) {
      for (int64_t i = c[0] - ring; i <= c[0] + ring; ++i) {
        for (int64_t j = c[1] - ring; j <= c[1] + ring; ++j) {
          for (int64_t l = c[2] - ring; l <= c[2] + ring; ++l) {
            const bool onShell = std::max({std::llabs(i - c[0]), std::llabs(j - c[1]), std::llabs(l - c[2])}) == ring;
            if (!onShell || i < 0 || j < 0 || l < 0 || i >= cells_[0] || j >= cells_[1] || l >= cells_[2]) continue;
            gather(p, key(i, j, l), distances);
          }
        }
      }
      // Every point within ring * cell of p lies in the rings searched so
      // far: the k nearest are known once the k-th is that close.
      if (static_cast<int>(distances.size()) >= k) {
        std::nth_element(distances.begin(), distances.begin() + (k - 1), distances.end());
        if (distances[k - 1].first <= ring * cell_) break;
      }
    }
    const double far = (maxRing + 1) * cell_;
    double sum = 0;
    std::sort(distances.begin(), distances.end());
    for (int n = 0; n < k; ++n) {
      const bool found = n < static_cast<int>(distances.size());
      sum += found ? std::fmin(distances[n].first, far) : far;
      nearest[n] = found ? distances[n].second : -1;
    }
    return sum / k;
  }

 private:
  struct Entry {
    int64_t key;
    int point;
  };
  int64_t cellOf(int i, int k) const {
    const int64_t c = static_cast<int64_t>((xyz_[3 * i + k] - lo_[k]) / cell_);
    return std::min<int64_t>(std::max<int64_t>(c, 0), cells_[k] - 1);
  }
  int64_t key(int64_t i, int64_t j, int64_t l) const { return (i * cells_[1] + j) * cells_[2] + l; }
  void gather(int p, int64_t cellKey, std::vector<std::pair<double, int>>& distances) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), cellKey,
                               [](const Entry& e, int64_t k) { return e.key < k; });
    for (; it != entries_.end() && it->key == cellKey; ++it) {
      if (it->point == p) continue;
      double d2 = 0;
      for (int k = 0; k < 3; ++k) {
        const double d = double(xyz_[3 * it->point + k]) - xyz_[3 * p + k];
        d2 += d * d;
      }
      distances.push_back({std::sqrt(d2), it->point});
    }
  }

  const float* xyz_;
  double lo_[3];
  double extent_[3];
  double cell_ = 1;
  int64_t cells_[3];
  std::vector<Entry> entries_;
};

}  // namespace

int markOutliers(const float* xyz, int count, std::vector<uint8_t>& use, const OutlierSettings& settings,
                 double* spacing) {
  if (spacing != nullptr) *spacing = 0;
  std::vector<int> points;
  for (int i = 0; i < count; ++i) {
    if (use[i] != 0 && std::isfinite(xyz[3 * i]) && std::isfinite(xyz[3 * i + 1]) && std::isfinite(xyz[3 * i + 2])) {
      points.push_back(i);
    }
  }
  const int k = std::max(1, settings.neighbours);
  if (static_cast<int>(points.size()) < 2 * k) return 0;
  const PointGrid grid(xyz, points);
  // Positions of the points in `points`, for the neighbours' isolations.
  std::vector<int> slot(static_cast<std::size_t>(count), -1);
  for (std::size_t n = 0; n < points.size(); ++n) slot[points[n]] = static_cast<int>(n);
  std::vector<double> isolation(points.size());
  std::vector<int> nearest(points.size() * k);
  std::vector<std::pair<double, int>> scratch;
  for (std::size_t n = 0; n < points.size(); ++n) {
    isolation[n] = grid.isolation(points[n], k, scratch, &nearest[n * k]);
  }
  std::vector<double> sorted = isolation;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  const double median = sorted[sorted.size() / 2];
  if (spacing != nullptr) *spacing = median;
  // A point is compared with its own neighbours, not with the whole cloud:
  // where the samples are sparse, the neighbours are as isolated as the
  // point, while a stray point's nearest neighbours are surface samples,
  // packed far closer to each other than to it. The global median keeps the
  // edge of a dense patch (whose neighbours are denser still) in.
  int marked = 0;
  std::vector<double> around(k);
  for (std::size_t n = 0; n < points.size(); ++n) {
    if (isolation[n] <= settings.globalFactor * median) continue;
    int found = 0;
    for (int j = 0; j < k; ++j) {
      const int q = nearest[n * k + j];
      if (q >= 0) around[found++] = isolation[slot[q]];
    }
    if (found == 0) {
      use[points[n]] = 0;
      ++marked;
      continue;
    }
    std::nth_element(around.begin(), around.begin() + found / 2, around.begin() + found);
    if (isolation[n] > settings.factor * around[found / 2]) {
      use[points[n]] = 0;
      ++marked;
    }
  }
  return marked;
}

}  // namespace zormesh
