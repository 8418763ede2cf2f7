// Union-find over the numbers 0 .. n - 1, on one thread.
#pragma once

#include <cstddef>
#include <numeric>
#include <utility>
#include <vector>

namespace zormesh {

/// Sets of numbers joined by unite, with path halving. A set hangs from its
/// smallest number (a root only ever goes under a smaller one), so the
/// roots do not depend on the order of the unions.
template <class Index>
class DisjointSets {
 public:
  /// Each of the numbers 0 .. n - 1 a set of its own.
  /// @throws std::bad_alloc when memory runs out
  explicit DisjointSets(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), Index(0)); }
  /// The root of i's set (i < n).
  Index find(Index i) {
    while (parent_[i] != i) {
      parent_[i] = parent_[parent_[i]];
      i = parent_[i];
    }
    return i;
  }
  /// Joins the sets of a and b (both < n).
  void unite(Index a, Index b) {
    a = find(a);
    b = find(b);
    if (a == b) return;
    if (a < b) std::swap(a, b);
    parent_[a] = b;
  }

 private:
  std::vector<Index> parent_;
};

}  // namespace zormesh
