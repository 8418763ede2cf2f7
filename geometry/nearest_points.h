// Exact nearest-point searches among a fixed set of points: the points are
// sorted by cell of a uniform grid, and a search grows shells of cells
// around the point's cell until no cell left can hold a nearer point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zormesh {

/// A neighbour found by a search: squared distance and the neighbour's
/// place in the grid's cell order.
struct NearPoint {
  double d2;
  int at;
};

/// The points of a set sorted by cell of a uniform grid. A point is known
/// by its place in the cell order, which keeps the points of a
/// neighbourhood close in memory; its rank is its place in the list the
/// grid was made from. Searches only read the grid: several threads may
/// search at once.
class NearestPoints {
 public:
  /// The grid of the points xyz[3 * i ...] for i in `points` (finite
  /// coordinates, at least one point).
  /// @throws std::bad_alloc when memory runs out
  NearestPoints(const float* xyz, const std::vector<int>& points);

  std::size_t size() const { return rank_.size(); }
  /// Rank of the point at place `at` of the cell order.
  int rankAt(std::size_t at) const { return rank_[at]; }
  const float* positionAt(std::size_t at) const { return &position_[3 * at]; }

  /// Nearer first: by squared distance, equal distances by rank.
  bool nearer(const NearPoint& a, const NearPoint& b) const {
    return a.d2 != b.d2 ? a.d2 < b.d2 : rank_[a.at] < rank_[b.at];
  }

  /// The `want` (>= 1) nearest points of the point at place `at`, itself
  /// left out, nearer first, into `best` (all the others when there are
  /// fewer). Distances are those of the float coordinates, squared in
  /// double: (qx - px)^2 + (qy - py)^2 + (qz - pz)^2.
  ///
  /// `guess` is a squared distance that likely holds them (that of the
  /// last one found for a nearby point, say; 0 for none): the search first
  /// gathers only the points that near, and when there are enough of them
  /// they hold the nearest, found without sorting the many farther
  /// candidates. Otherwise it searches again without a bound. The result
  /// does not depend on the guess.
  void nearest(std::size_t at, int want, double guess, std::vector<NearPoint>& best) const;

 private:
  /// Gathers the nearest within squared distance `bound` (all when it is
  /// infinite); false when fewer than `want` lie that near and the grid
  /// holds more others.
  bool gather(std::size_t at, int want, double bound, std::vector<NearPoint>& best) const;
  int64_t cellOf(float v, int k) const {
    const int64_t c = static_cast<int64_t>((double(v) - lo_[k]) / cell_);
    return c < 0 ? 0 : (c > cells_[k] - 1 ? cells_[k] - 1 : c);
  }
  int64_t key(int64_t i, int64_t j, int64_t l) const { return (i * cells_[1] + j) * cells_[2] + l; }
  /// Distance from coordinate v to the slab of cells c on axis k, up to
  /// rounding.
  double axisGap(float v, int64_t c, int k) const {
    const double low = lo_[k] + static_cast<double>(c) * cell_;
    const double high = low + cell_;
    return v < low ? low - v : (v > high ? v - high : 0.0);
  }

  double lo_[3];
  double cell_ = 1;
  int64_t cells_[3];
  std::vector<int> start_;       ///< per cell key, its first place in the cell order (and one past the last)
  std::vector<int> rank_;        ///< ranks in cell order
  std::vector<float> position_;  ///< positions in cell order
};

}  // namespace zormesh
