// The cycle test of links; see link_cycle.h.

#include "surface/link_cycle.h"

namespace zormesh {

// Each link vertex is numbered in order of appearance and keeps the numbers
// of its (first two) neighbours, so that the walk steps by an index and only
// the numbering looks vertices up.
void LinkCycleTest::restart() {
  key_.clear();
  node_.clear();
  if (++stamp_ == 0) {
    // After 2^32 links the stamps come round: every slot is made empty.
    for (uint32_t& s : slotStamp_) s = 0;
    stamp_ = 1;
  }
}

uint32_t LinkCycleTest::numberOf(TetVertex* w) {
  // Records are at least 16-byte aligned: the address bits above those,
  // mixed by a multiplication, pick the slot.
  const uint64_t bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(w)) >> 4;
  uint32_t slot = static_cast<uint32_t>((bits * 0x9E3779B97F4A7C15ull) >> 57);  // 7 bits: kSlots
  while (slotStamp_[slot] == stamp_) {
    if (slotKey_[slot] == w) return slotNumber_[slot];
    slot = (slot + 1) & (kSlots - 1);
  }
  const uint32_t size = static_cast<uint32_t>(key_.size());
  for (uint32_t k = kHashed; k < size; ++k) {
    if (key_[k] == w) return k;
  }
  if (size < kHashed) {
    slotStamp_[slot] = stamp_;
    slotKey_[slot] = w;
    slotNumber_[slot] = size;
  }
  key_.push_back(w);
  node_.push_back(Node{{0, 0}, 0});
  return size;
}

bool LinkCycleTest::join(TetVertex* p, TetVertex* q) {
  const uint32_t a = numberOf(p);
  const uint32_t b = numberOf(q);
  Node& na = node_[a];
  if (na.degree < 2) na.next[na.degree] = b;
  ++na.degree;
  Node& nb = node_[b];
  if (nb.degree < 2) nb.next[nb.degree] = a;
  ++nb.degree;
  return na.degree <= 2 && nb.degree <= 2;
}

bool LinkCycleTest::closesAfter(std::size_t count) const {
  for (const Node& n : node_) {
    if (n.degree != 2) return false;
  }
  // With every degree two there are as many link vertices as edges. The
  // walk starts along the first edge joined: from its first end, number 0,
  // to its other end, number 0's first neighbour.
  const uint32_t start = 0;
  uint32_t previous = start;
  uint32_t at = node_[0].next[0];
  std::size_t steps = 1;
  while (at != start) {
    const Node& n = node_[at];
    const uint32_t next = n.next[0] == previous ? n.next[1] : n.next[0];
    previous = at;
    at = next;
    ++steps;
  }
  return steps == count;
}

bool LinkCycleTest::isSimpleCycle(const LinkEdge* edges, std::size_t count, LinkDefects* defects) {
  if (defects != nullptr) defects->count = 0;
  if (count == 0) return true;
  restart();
  bool degreesTwo = true;
  for (std::size_t e = 0; e < count; ++e) {
    if (join(edges[e].first, edges[e].second)) continue;
    // A third edge at a vertex: without the defects wanted, the answer is
    // known.
    if (defects == nullptr) return false;
    degreesTwo = false;
  }
  if (defects != nullptr) {
    for (std::size_t k = 0; k < node_.size(); ++k) {
      if (node_[k].degree == 2) continue;
      degreesTwo = false;
      if (defects->count == 3) {
        defects->count = LinkDefects::kMany;
        break;
      }
      defects->vertex[defects->count++] = key_[k];
    }
  }
  if (!degreesTwo) return false;
  if (closesAfter(count)) return true;
  if (defects != nullptr) {
    // Every degree two: the edges are disjoint cycles, counted by walking
    // each from a vertex not reached before.
    uint32_t cycles = 0;
    std::vector<uint8_t>& reached = reached_;
    reached.assign(node_.size(), 0);
    for (uint32_t start = 0; start < node_.size(); ++start) {
      if (reached[start] != 0) continue;
      ++cycles;
      uint32_t previous = start;
      uint32_t at = node_[start].next[0];
      reached[start] = 1;
      while (at != start) {
        reached[at] = 1;
        const Node& n = node_[at];
        const uint32_t next = n.next[0] == previous ? n.next[1] : n.next[0];
        previous = at;
        at = next;
      }
    }
    defects->cycles = cycles;
  }
  return false;
}

bool LinkCycleTest::becomesOneCycle(const LinkEdge* edges, std::size_t count, uint32_t cycles,
                                    const LinkEdge* toggles, int toggleCount) {
  // Fewer than three edges of a triangle toggled in a graph of degree two
  // leave a vertex of degree one or three, or (none toggled) the cycles as
  // they are. With all three toggled, a corner of the triangle on no cycle
  // gets both its triangle edges, on a cycle without them degree four;
  // degree two after the toggle needs, for each corner on a cycle, one or
  // both of its triangle edges there. Corners on two different cycles
  // share no edge, so one of them would lack both: all corners that are on
  // the link are on one cycle C, and the other cycles stay as they were.
  // One cycle results only when exactly one other cycle remains and C goes
  // entirely, that is when C is the triangle (all three edges listed).
  if (toggleCount != 3 || cycles != 2) return false;
  int listed = 0;
  for (std::size_t e = 0; e < count; ++e) {
    for (int k = 0; k < 3; ++k) {
      const LinkEdge& o = toggles[k];
      if ((edges[e].first == o.first && edges[e].second == o.second) ||
          (edges[e].first == o.second && edges[e].second == o.first)) {
        ++listed;
      }
    }
  }
  return listed == 3;
}

bool LinkCycleTest::isSimpleCycleToggled(const LinkEdge* edges, std::size_t count, const LinkEdge* toggles,
                                         int toggleCount) {
  restart();
  bool listed[3] = {false, false, false};
  std::size_t kept = 0;
  for (std::size_t e = 0; e < count; ++e) {
    const LinkEdge& edge = edges[e];
    bool toggled = false;
    for (int k = 0; k < toggleCount && !toggled; ++k) {
      const LinkEdge& o = toggles[k];
      if ((edge.first == o.first && edge.second == o.second) || (edge.first == o.second && edge.second == o.first)) {
        listed[k] = true;
        toggled = true;
      }
    }
    if (toggled) continue;
    ++kept;
    if (!join(edge.first, edge.second)) return false;
  }
  for (int k = 0; k < toggleCount; ++k) {
    if (listed[k]) continue;
    ++kept;
    if (!join(toggles[k].first, toggles[k].second)) return false;
  }
  if (kept == 0) return true;
  return closesAfter(kept);
}

}  // namespace zormesh
