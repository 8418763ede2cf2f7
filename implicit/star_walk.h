// The star of a vertex collected without writing into the mesh.
#pragma once

#include <cstdint>
#include <vector>

#include "delaunay/cavity_search.h"
#include "delaunay/tet_mesh.h"

namespace zormesh {

/// Collects the star of a vertex exactly as collectStar collects it (the
/// same depth-first order, see delaunay/iteration.cpp), but with the visited
/// tetrahedra kept in marks of the walk's own instead of stamps in the
/// records: walks of several threads then share nothing but reads of the
/// mesh. One walk per thread, reused from star to star.
class StarWalk {
 public:
  /// Appends to `out` every tetrahedron of start's level that has vertex v.
  /// @param start  a tetrahedron of a level list holding v
  void collect(const TetVertex* v, Tetrahedron* start, std::vector<Tetrahedron*>& out) {
    static constexpr int kTriples[4][3] = {{1, 2, 3}, {2, 0, 3}, {0, 1, 3}, {2, 1, 0}};
    visited_.clear();
    stack_.clear();
    stack_.push_back(start);
    while (!stack_.empty()) {
      Tetrahedron* t = stack_.back();
      stack_.pop_back();
      // Outer tetrahedra (stamp -1) belong to no level: never reported.
      if (t == nullptr || t->stamp < 0) continue;
      bool entered = false;
      visited_.enter(t, 1, &entered);
      if (!entered) continue;
      out.push_back(t);
      const int* triple = kTriples[localIndex(t, v)];
      prefetchRecord(t->neighbour[triple[0]]);
      prefetchRecord(t->neighbour[triple[1]]);
      prefetchRecord(t->neighbour[triple[2]]);
      stack_.push_back(t->neighbour[triple[2]]);
      stack_.push_back(t->neighbour[triple[1]]);
      stack_.push_back(t->neighbour[triple[0]]);
    }
  }

 private:
  RecordMarks<uint8_t> visited_;
  std::vector<Tetrahedron*> stack_;
};

}  // namespace zormesh
