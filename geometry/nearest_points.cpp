#include "geometry/nearest_points.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace zormesh {

NearestPoints::NearestPoints(const float* xyz, const std::vector<int>& points) {
  const std::size_t n = points.size();
  double hi[3];
  for (int k = 0; k < 3; ++k) {
    lo_[k] = HUGE_VAL;
    hi[k] = -HUGE_VAL;
    for (int i : points) {
      lo_[k] = std::fmin(lo_[k], xyz[3 * i + k]);
      hi[k] = std::fmax(hi[k], xyz[3 * i + k]);
    }
  }
  // About one cell per point over the box: a sampled surface fills few of
  // them, each with a few dozen points, so that one shell around a
  // point's cell usually holds its nearest points. A flat or thin box
  // gets larger cells, until the grid has at most two cells per point
  // (the cell array stays in proportion to the points).
  const double extent[3] = {hi[0] - lo_[0], hi[1] - lo_[1], hi[2] - lo_[2]};
  const double volume = std::fmax(extent[0], 1e-30) * std::fmax(extent[1], 1e-30) * std::fmax(extent[2], 1e-30);
  const double largest = std::fmax(extent[0], std::fmax(extent[1], extent[2]));
  cell_ = std::fmax(std::cbrt(volume / static_cast<double>(n)), largest * 1e-9);
  if (!(cell_ > 0)) cell_ = 1;
  const double limit = 2.0 * static_cast<double>(n) + 64;
  for (;;) {
    double cells = 1;
    for (int k = 0; k < 3; ++k) cells *= 1 + std::floor(extent[k] / cell_);
    if (cells <= limit) break;
    cell_ *= 1.25;
  }
  for (int k = 0; k < 3; ++k) cells_[k] = 1 + static_cast<int64_t>(extent[k] / cell_);
  // Counting sort by cell, ranks in increasing order within a cell.
  start_.assign(static_cast<std::size_t>(cells_[0] * cells_[1] * cells_[2] + 1), 0);
  std::vector<int64_t> keyOf(n);
  for (std::size_t r = 0; r < n; ++r) {
    const float* p = xyz + 3 * static_cast<std::size_t>(points[r]);
    keyOf[r] = key(cellOf(p[0], 0), cellOf(p[1], 1), cellOf(p[2], 2));
    ++start_[static_cast<std::size_t>(keyOf[r]) + 1];
  }
  for (std::size_t c = 1; c < start_.size(); ++c) start_[c] += start_[c - 1];
  std::vector<int> fill(start_.begin(), start_.end() - 1);
  rank_.resize(n);
  position_.resize(3 * n);
  for (std::size_t r = 0; r < n; ++r) {
    const int at = fill[static_cast<std::size_t>(keyOf[r])]++;
    rank_[at] = static_cast<int>(r);
    for (int k = 0; k < 3; ++k) position_[3 * at + k] = xyz[3 * static_cast<std::size_t>(points[r]) + k];
  }
}

void NearestPoints::nearest(std::size_t at, int want, double guess, std::vector<NearPoint>& best) const {
  if (guess > 0 && gather(at, want, guess, best)) return;
  gather(at, want, HUGE_VAL, best);
}

bool NearestPoints::gather(std::size_t at, int want, double bound, std::vector<NearPoint>& best) const {
  best.clear();
  const float* p = positionAt(at);
  const int64_t c[3] = {cellOf(p[0], 0), cellOf(p[1], 1), cellOf(p[2], 2)};
  // Shells beyond this one lie outside the grid on every axis.
  int64_t lastRing = std::max({c[0], cells_[0] - 1 - c[0], c[1], cells_[1] - 1 - c[1], c[2], cells_[2] - 1 - c[2]});
  // A point of a cell of shell r is at least r - 1 cells away on some
  // axis: the shells past the bound's radius hold nothing within it (the
  // slack covers the rounding of the cells' boxes).
  const bool bounded = bound < HUGE_VAL;
  if (bounded) lastRing = std::min<int64_t>(lastRing, 1 + static_cast<int64_t>(std::sqrt(bound) / cell_ + 1e-6));
  const std::size_t keep = static_cast<std::size_t>(want);
  auto byNearness = [this](const NearPoint& a, const NearPoint& b) { return nearer(a, b); };
  for (int64_t ring = 0; ring <= lastRing; ++ring) {
    const int64_t lowI = std::max<int64_t>(0, c[0] - ring), highI = std::min(cells_[0] - 1, c[0] + ring);
    const int64_t lowJ = std::max<int64_t>(0, c[1] - ring), highJ = std::min(cells_[1] - 1, c[1] + ring);
    for (int64_t i = lowI; i <= highI; ++i) {
      const double di = axisGap(p[0], i, 0);
      if (di * di * (1 - 1e-9) > bound) continue;
      for (int64_t j = lowJ; j <= highJ; ++j) {
        const double dj = axisGap(p[1], j, 1);
        if ((di * di + dj * dj) * (1 - 1e-9) > bound) continue;
        // Inside the shell's faces on i and j only the two cells at the
        // ends of l belong to the shell.
        const bool inside = std::llabs(i - c[0]) < ring && std::llabs(j - c[1]) < ring;
        const int64_t step = inside ? 2 * ring : 1;
        for (int64_t l = c[2] - ring; l <= c[2] + ring; l += step) {
          if (l < 0 || l >= cells_[2]) continue;
          // A cell wholly farther than the bound holds none of the
          // nearest (the slack covers the rounding of its box).
          const double dl = axisGap(p[2], l, 2);
          if ((di * di + dj * dj + dl * dl) * (1 - 1e-9) > bound) continue;
          const int64_t cellKey = key(i, j, l);
          for (int e = start_[cellKey]; e < start_[cellKey + 1]; ++e) {
            const float* q = &position_[3 * static_cast<std::size_t>(e)];
            const double dx = double(q[0]) - p[0], dy = double(q[1]) - p[1], dz = double(q[2]) - p[2];
            const double d2 = dx * dx + dy * dy + dz * dz;
            if (d2 <= bound && e != static_cast<int>(at)) best.push_back({d2, e});
          }
        }
      }
    }
    if (!bounded && best.size() >= keep) {
      // Only the `want` best so far can be among the nearest, and the
      // last of them bounds the next shells.
      std::nth_element(best.begin(), best.begin() + (keep - 1), best.end(), byNearness);
      best.resize(keep);
      bound = best.back().d2;
      // A point of a cell beyond this shell is at least ring cells away
      // on some axis: once the last one kept is nearer than that, none
      // can come before it.
      const double reach = static_cast<double>(ring) * cell_;
      if (bound < reach * reach * (1 - 1e-9)) break;
    }
  }
  if (bounded && best.size() < keep && best.size() + 1 < size()) return false;
  if (best.size() > keep) {
    std::nth_element(best.begin(), best.begin() + (keep - 1), best.end(), byNearness);
    best.resize(keep);
  }
  std::sort(best.begin(), best.end(), byNearness);
  return true;
}

}  // namespace zormesh
