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
  /// Left unset: a search sizes its list of candidates before it writes
  /// them, and a value-initialising resize would clear it every time.
  NearPoint() {}
  NearPoint(double squared, int place) : d2(squared), at(place) {}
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
  /// last one found for a nearby point, say; 0 for none): the search
  /// gathers only the points that near, and when there are enough of them
  /// they hold the nearest, found without sorting the many farther
  /// candidates. Otherwise it searches again with a larger bound. The
  /// result does not depend on the guess.
  void nearest(std::size_t at, int want, double guess, std::vector<NearPoint>& best) const;

 private:
  /// What gather returns when it found the nearest.
  static constexpr std::size_t kEnough = ~std::size_t(0);
  /// Reach in cells of a bound that holds the whole grid (more cells than
  /// any grid has on an axis, far from overflowing the cell arithmetic).
  static constexpr int64_t kAllCells = int64_t(1) << 40;
  /// Slabs per axis whose gaps a search keeps on the stack.
  static constexpr int64_t kGapTable = 16;
  /// Most buckets of the sort of the candidates.
  static constexpr std::size_t kMaxBuckets = 4096;

  /// The `want` nearest within squared distance `bound` (all of them when
  /// it is infinite) into `best`, nearer first, and kEnough; or, when fewer
  /// than `want` lie that near and the grid holds more others, the count of
  /// those that do (`best` is then left with no meaning).
  std::size_t gather(std::size_t at, int want, double bound, std::vector<NearPoint>& best) const;
  /// The count of points in the block of 3 x 3 x 3 cells about the cell of
  /// the point at place `at` (the point itself included).
  std::size_t pointsAround(std::size_t at) const;
  /// Writes the points of places [first, last) within squared distance
  /// `bound` of p, with their squared distances, to the front of `out`
  /// (which has room for last - first entries, all of them overwritten) and
  /// returns how many they are.
  std::size_t scanRun(std::size_t first, std::size_t last, const float* p, double bound, NearPoint* out) const;
  /// Sorts the nearest min(found, keep) (keep >= 1) of the first `found`
  /// entries of `best` to its front and drops the others.
  void keepNearest(std::vector<NearPoint>& best, std::size_t found, std::size_t keep) const;
  int64_t cellOf(float v, int k) const {
    const int64_t c = static_cast<int64_t>((double(v) - lo_[k]) / cell_);
    return c < 0 ? 0 : (c > cells_[k] - 1 ? cells_[k] - 1 : c);
  }
  int64_t key(int64_t i, int64_t j, int64_t l) const { return (i * cells_[1] + j) * cells_[2] + l; }
  /// Distance from coordinate v to the slab of cells c on axis k, less the
  /// rounding of the slab's ends: no point of the slab (by cellOf) is
  /// nearer to v on the axis.
  double axisGap(float v, int64_t c, int k) const {
    const double low = lo_[k] + static_cast<double>(c) * cell_ - slack_;
    const double high = low + cell_ + 2 * slack_;
    return v < low ? low - v : (v > high ? v - high : 0.0);
  }

  double lo_[3];
  double cell_ = 1;
  double slack_ = 0;     ///< bound on the rounding of a cell's ends, against the coordinates' magnitude
  double reachAll_ = 0;  ///< a squared distance above every one within the grid
  int64_t cells_[3];
  std::vector<int> start_;       ///< per cell key, its first place in the cell order (and one past the last)
  std::vector<int> rank_;        ///< ranks in cell order
  std::vector<float> position_;  ///< positions in cell order
};

}  // namespace zormesh
