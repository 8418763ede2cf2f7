// The test at the heart of the manifold repair: whether the link edges of a
// sample (the far edges of the surface faces around it) form one simple
// cycle, also for the link as it would be with a few edges toggled, and
// which link vertices stand in the way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace zormesh {

struct TetVertex;

/// An edge of a vertex's link: its two ends.
using LinkEdge = std::pair<TetVertex*, TetVertex*>;

/// The link vertices whose degree is not two: up to three of them, or kMany
/// when there are more. A move of a tetrahedron toggles link edges only
/// between its three other corners, so no other vertex changes its degree.
struct LinkDefects {
  static constexpr uint8_t kMany = 4;
  TetVertex* vertex[3];
  uint8_t count;
  /// With count 0 (every degree two): the number of cycles of the link.
  uint32_t cycles;
};

/// The cycle test with its scratch, reused from link to link (one per
/// thread; no allocation once the scratch has grown to the largest link).
class LinkCycleTest {
 public:
  /// Whether the `count` edges form one simple cycle (true for none): every
  /// vertex has two edges and a walk along them from the first edge comes
  /// back to its start after all of them. When `defects` is not null it
  /// receives the vertices of degree other than two (found in full).
  /// Precondition: no edge is listed twice (then the answer depends only
  /// on the set of edges, not on their order).
  bool isSimpleCycle(const LinkEdge* edges, std::size_t count, LinkDefects* defects = nullptr);

  /// Whether a link whose vertices all have degree two but which is not one
  /// cycle (`cycles` >= 2 of them, see LinkDefects) becomes one cycle with
  /// the `toggleCount` edges of `toggles` toggled, when these are the edges
  /// of a triangle of vertices (all three or fewer): the same answer as
  /// isSimpleCycleToggled, but decided by a scan for the triangle's edges.
  /// Precondition: no edge is listed twice in either array.
  static bool becomesOneCycle(const LinkEdge* edges, std::size_t count, uint32_t cycles, const LinkEdge* toggles,
                              int toggleCount);

  /// The same for the edge set `edges` with the `toggleCount` (at most 3)
  /// edges of `toggles` toggled: those listed in `edges` (either way round)
  /// left out, the others added. Reads the edges in place instead of
  /// building the toggled list. Precondition: no edge is listed twice in
  /// either array.
  bool isSimpleCycleToggled(const LinkEdge* edges, std::size_t count, const LinkEdge* toggles, int toggleCount);

 private:
  struct Node {
    uint32_t next[2];  ///< numbers of the first two neighbours
    uint32_t degree;
  };
  /// The number of link vertex w, numbering it when new.
  uint32_t numberOf(TetVertex* w);
  /// Joins the ends of an edge; false when one of them gets a third edge.
  bool join(TetVertex* p, TetVertex* q);
  /// The walk of isSimpleCycle over the nodes joined, `count` edges.
  bool closesAfter(std::size_t count) const;

  /// Clears the numbering for a new link.
  void restart();

  // The numbering looks a vertex up in a small open-addressed table keyed
  // by its address (the vertex records are never read), whose slots count
  // as empty unless they carry the current stamp: a new link costs one
  // increment instead of clearing the table. Only the first kHashed vertices
  // go into the table, which so stays at most half full; the others, in
  // links far larger than any regular one, are found by a scan.
  static constexpr uint32_t kSlots = 128, kHashed = 64;
  uint32_t stamp_ = 0;
  uint32_t slotStamp_[kSlots] = {};
  uint32_t slotNumber_[kSlots] = {};
  TetVertex* slotKey_[kSlots] = {};
  std::vector<TetVertex*> key_;  ///< link vertices by number
  std::vector<Node> node_;
  std::vector<uint8_t> reached_;  ///< per number, while counting cycles
};

}  // namespace zormesh
