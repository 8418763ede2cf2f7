// The cavity of a point and the walk over its boundary, in one implementation
// for the insertion of a point and for the simulated insertion of a query
// point that must leave the mesh untouched.
//
// Both find the tetrahedra whose circumsphere holds the point by the same
// depth-first search, in the same order, with the same exact in-sphere test;
// both pair the faces of the cavity's boundary along their edges and visit
// them in the same depth-first order. They differ only in how they remember
// what they have seen: the insertion stamps the records it visits (it owns
// the mesh and is about to rewrite them anyway), the simulated insertion
// keeps its marks in tables of its own, so that any number of threads can
// query one mesh at the same time. The searches are templates on that
// policy, so that the insertion's search compiles to the code it had.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "delaunay/tet_mesh.h"

namespace zormesh {

/// The depth-first conflict search from `start`, the located tetrahedron
/// (already in the cavity): the neighbours of each tetrahedron in the order
/// 0-3, descending into each conflicting one as soon as it is found, exactly
/// in the order of the recursive search. Cavities of degenerate inputs
/// (points on a sphere) reach many thousands of tetrahedra, so the recursion
/// runs on an explicit stack; it holds only the suspended frames (a
/// tetrahedron and the face to go on with once the one it descended into is
/// done), the frame being searched stays in registers.
///
/// `region` decides membership and remembers it:
///  - region.begin(start): starts the cavity with `start`;
///  - region.contains(n): whether n is in the cavity already;
///  - region.joins(n): tests n (not in the cavity yet) and remembers the
///    answer; true when n is in conflict;
///  - region.add(n): appends n, which joined, to the cavity.
///
/// @param stack   scratch space of the search (cleared first)
/// @param facet   receives the last boundary face met: (t, i) where t is in
///                the cavity and t->neighbour[i] is not
template <class Region>
inline void searchCavityDepthFirst(Region& region, Tetrahedron* start,
                                   std::vector<std::pair<Tetrahedron*, int>>& stack, FacetRef& facet) {
  region.begin(start);
  stack.clear();
  Tetrahedron* t = start;
  int i = 0;
  for (;;) {
    while (i < 4) {
      Tetrahedron* n = t->neighbour[i];
      if (!region.contains(n)) {
        if (region.joins(n)) {
          region.add(n);
          stack.emplace_back(t, i + 1);
          t = n;
          i = 0;
          continue;
        }
        facet = FacetRef{t, i};
      }
      ++i;
    }
    if (stack.empty()) break;
    t = stack.back().first;
    i = stack.back().second;
    stack.pop_back();
  }
}

/// The slot of the edge (a, b), a < b, in the edge table of a cavity: the
/// one that holds it in this generation, or else the empty slot where it
/// belongs, with a and b entered (its generation still tells it apart). The
/// table has a power of two of slots (mask + 1), enough that a probe always
/// ends.
inline CavityEdge& edgeEntry(CavityEdge* table, std::size_t mask, uint32_t generation, const TetVertex* a,
                             const TetVertex* b) {
  const uint64_t ka = static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(a));
  const uint64_t kb = static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(b));
  std::size_t h = static_cast<std::size_t>(((ka * 0x9E3779B97F4A7C15ull) ^ (kb * 0xC2B2AE3D27D4EB4Full)) >> 32) & mask;
  // Whether the first slot probed is empty or holds the edge is a coin toss
  // (the edge's first or second face), so the test is evaluated whole, in
  // integer arithmetic rather than short-circuit branches: the loop's only
  // branch is taken on a collision, which the table's size makes rare.
  for (;;) {
    const CavityEdge& e = table[h];
    const uint64_t differ = (static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(e.a)) ^ ka) |
                            (static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(e.b)) ^ kb);
    const uint64_t taken = uint64_t(0) - static_cast<uint64_t>(e.generation == generation);
    const uint64_t collision = differ & taken;  // nonzero: another edge's slot
    if (collision == 0) break;
    h = (h + 1) & mask;
  }
  CavityEdge& e = table[h];
  e.a = a;
  e.b = b;
  return e;
}

/// The slot of the edge (u, w) in the edge table of a cavity, entered with
/// the generation's empty values when it was not there yet.
inline CavityEdge& edgeSlot(CavityEdge* table, std::size_t mask, uint32_t generation, const TetVertex* u,
                            const TetVertex* w) {
  CavityEdge& e = edgeEntry(table, mask, generation, u < w ? u : w, u < w ? w : u);
  if (e.generation != generation) {
    e.tet = nullptr;
    e.face = -1;
    e.generation = generation;
  }
  return e;
}

/// The edge table for a cavity of `cavitySize` tetrahedra, with a fresh
/// generation. A cavity of C tetrahedra has at most 2C + 2 boundary faces
/// (of its 4C faces, the C - 1 through which the search reached every
/// tetrahedron but the first are each shared by two of them), so at most
/// 3C + 3 edges: with at least 8C slots (and 64), under about 3/8 of them
/// are taken and probes stay short; ordinary cavities keep the table in the
/// first-level cache.
inline CavityEdge* prepareEdgeTable(TetMesh::EdgeTable& scratch, std::size_t cavitySize, std::size_t* mask,
                                    uint32_t* generation) {
  std::size_t size = 64;
  while (size < 8 * cavitySize) size *= 2;
  if (scratch.edges.size() < size) {
    scratch.edges.assign(size, CavityEdge{nullptr, nullptr, nullptr, 0, 0});
    scratch.generation = 0;
  }
  if (++scratch.generation == 0) {
    // After 2^32 fills: forget every old generation.
    for (CavityEdge& e : scratch.edges) e.generation = 0;
    scratch.generation = 1;
  }
  *mask = size - 1;  // probes stay in the part sized for this cavity, however large the table grew
  *generation = scratch.generation;
  return scratch.edges.data();
}

/// Writes the boundary faces of the cavity into faces[0..), in the order of
/// `cavity` and of their face numbers, pairs the two faces of each edge in
/// the edge table, and returns the number of (t0, f0); -1 when (t0, f0) is
/// not a boundary face or some edge lies on more than two faces (the
/// boundary is then not a closed surface). Each face's `created` is null.
///
/// @param inCavity   inCavity(n) tells whether the tetrahedron n is in the
///                   cavity
/// @param faces      room for the 2C + 2 boundary faces a cavity of C
///                   tetrahedra has at most
/// @param faceCount  null, or receives the number of boundary faces
template <class InCavity>
inline int32_t pairBoundaryFaces(TetMesh::EdgeTable& edgeTable, const std::vector<Tetrahedron*>& cavity,
                                 BoundaryFace* faces, const Tetrahedron* t0, int f0, const InCavity& inCavity,
                                 int32_t* faceCount) {
  std::size_t mask = 0;
  uint32_t generation = 0;
  CavityEdge* const table = prepareEdgeTable(edgeTable, cavity.size(), &mask, &generation);
  int32_t start = -1;
  int32_t count = 0;
  bool paired = true;
  for (Tetrahedron* t : cavity) {
    for (int f = 0; f < 4; ++f) {
      if (inCavity(t->neighbour[f])) continue;
      const int32_t k = count++;
      if (t == t0 && f == f0) start = k;
      BoundaryFace& face = faces[k];
      face.t = t;
      face.face = f;
      face.created = nullptr;
      const int* corners = kFaceCorners[f];
      const TetVertex* const corner[3] = {t->vertex[corners[0]], t->vertex[corners[1]], t->vertex[corners[2]]};
      // Edge s of the face is the one opposite its corner s.
      for (int s = 0; s < 3; ++s) {
        CavityEdge& e = edgeSlot(table, mask, generation, corner[(s + 1) % 3], corner[(s + 2) % 3]);
        if (e.face < 0) {
          e.face = 4 * k + s;  // the first face of the edge, and its edge number
        } else if (e.tet == nullptr) {
          const int32_t other = e.face / 4;
          const int otherEdge = e.face % 4;
          face.across[s] = other;
          face.acrossEdge[s] = static_cast<int8_t>(otherEdge);
          faces[other].across[otherEdge] = k;
          faces[other].acrossEdge[otherEdge] = static_cast<int8_t>(s);
          e.tet = t;  // marks the edge as paired
        } else {
          paired = false;  // a third face on one edge: not a closed surface
        }
      }
    }
  }
  if (faceCount != nullptr) *faceCount = count;
  return paired ? start : -1;
}

/// The depth-first walk over the paired boundary faces of a cavity that
/// orders the new tetrahedra of an insertion (and the natural neighbours of
/// a simulated one): from the face `start`, it takes the tetrahedron of face
/// k across its edges s = 0, 1, 2 in turn (edge s is the one opposite corner
/// s of the face), and descends into the face across an edge whose
/// tetrahedron is not made yet. The stack holds only the suspended faces
/// (FillFrame::face, with `state` the edge to go on with); the face being
/// walked stays in registers.
///
/// `builder` makes and joins the tetrahedra (Made is its handle of one):
///  - builder.make(k): makes the tetrahedron of face k, sets
///    faces[k].created to a non-null value, returns its handle;
///  - builder.made(k): the handle of face k's tetrahedron, made before;
///  - builder.open(n, k, s): whether face s of n (face k's) is not joined
///    yet; called once for every edge of every face, in walk order;
///  - builder.join(n, k, s, other, e): joins n across its face s to the
///    tetrahedron of face `other`, made before, across that one's face e.
template <class Builder>
inline void walkBoundaryFaces(BoundaryFace* faces, int32_t start, std::vector<FillFrame>& frames,
                              Builder& builder) {
  frames.clear();
  int32_t k = start;
  int s = 0;
  typename Builder::Made n = builder.make(k);
  for (;;) {
    while (s < 3) {
      if (builder.open(n, k, s)) {
        const BoundaryFace& face = faces[k];
        const int32_t other = face.across[s];
        if (faces[other].created == nullptr) {
          FillFrame& suspended = frames.emplace_back();  // value-initialised
          suspended.face = k;
          suspended.state = s + 1;
          k = other;
          s = 0;
          n = builder.make(k);
          continue;
        }
        builder.join(n, k, s, other, face.acrossEdge[s]);
      }
      ++s;
    }
    if (frames.empty()) break;
    k = frames.back().face;
    s = frames.back().state;
    frames.pop_back();
    n = builder.made(k);
  }
}

/// Visit marks of a search that must not write into the records it visits:
/// an open-addressing table from record addresses to a small value, owned by
/// the searcher. A new generation empties it in constant time.
template <class Value>
class RecordMarks {
 public:
  /// Empties the table (a new generation). Called before the first entry.
  void clear() {
    if (slots.empty()) grow(64);
    if (++generation == 0) {
      for (Slot& slot : slots) slot.generation = 0;
      generation = 1;
    }
    count = 0;
  }

  /// The value of `record`, entered with `absent` when it is not there yet;
  /// *entered tells which. The address stays valid until the next entry.
  Value& enter(const void* record, Value absent, bool* entered) {
    if (2 * (count + 1) > slots.size()) grow(2 * slots.size());
    Slot& slot = slots[slotOf(record)];
    *entered = slot.generation != generation;
    if (*entered) {
      slot.key = record;
      slot.generation = generation;
      slot.value = absent;
      ++count;
    }
    return slot.value;
  }

  /// The value of `record`, or null when it is not there.
  const Value* lookUp(const void* record) const {
    const Slot& slot = slots[slotOf(record)];
    return slot.generation == generation ? &slot.value : nullptr;
  }

 private:
  struct Slot {
    const void* key = nullptr;
    uint32_t generation = 0;
    Value value{};
  };

  /// The slot holding `record` in this generation, or the empty one where
  /// it belongs (the table is never more than half full).
  std::size_t slotOf(const void* record) const {
    const uint64_t key = static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(record));
    // Records are 8-byte aligned at least: the multiplication spreads the
    // upper bits, of which the top ones index the table.
    std::size_t h = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    for (;;) {
      const Slot& slot = slots[h];
      if (slot.generation != generation || slot.key == record) return h;
      h = (h + 1) & mask;
    }
  }

  /// Moves the entries of this generation into a table of `size` slots
  /// (new slots carry generation 0, which is never the current one).
  void grow(std::size_t size) {
    std::vector<Slot> old;
    old.swap(slots);
    slots.assign(size, Slot{});
    mask = size - 1;
    for (const Slot& entry : old) {
      if (entry.generation == generation) slots[slotOf(entry.key)] = entry;
    }
  }

  std::vector<Slot> slots;
  std::size_t mask = 0;
  uint32_t generation = 0;
  std::size_t count = 0;
};

/// The scratch state of a read-only cavity search, owned by whoever
/// searches: one per thread when several query one mesh at once. Its
/// storage is kept between searches, so that a search allocates only when
/// its cavity is larger than any before.
struct CavityScratch {
  /// State of a tetrahedron met by the search.
  enum Mark : uint8_t { kUnknown = 0, kInside = 1, kOutside = 2 };
  RecordMarks<uint8_t> marks;
  std::vector<Tetrahedron*> cavity;  ///< the cavity, in the order found
  std::vector<std::pair<Tetrahedron*, int>> stack;
  FacetRef facet;                    ///< the last boundary face met
  TetMesh::EdgeTable edgeTable;
  /// The boundary faces, paired (pairBoundaryFaces); `faceCount` of them.
  std::vector<BoundaryFace> faces;
  int32_t faceCount = 0;
  int32_t startFace = -1;            ///< the number of `facet` among them
  std::vector<FillFrame> frames;

  /// Whether t was found in the cavity by the last search.
  bool inCavity(const Tetrahedron* t) const {
    const uint8_t* mark = marks.lookUp(t);
    return mark != nullptr && *mark == kInside;
  }
};

/// The cavity of the point p in level 0 of `mesh`, by the search of the
/// insertion (the same tetrahedra, the same order, the same last boundary
/// face) with the marks kept in `scratch`, and its boundary faces paired as
/// the insertion's fill pairs them. Neither the mesh nor any of its records
/// is written, so several threads may search one mesh at the same time,
/// each with its own scratch, as long as nobody modifies the mesh.
///
/// Preconditions: p is a snapped point within the coordinate bound that is
/// no vertex of the mesh; `start` is the level-0 tetrahedron holding p.
///
/// @return whether the boundary was paired (always, for the cavity of a
///         Delaunay tetrahedralisation); the results are in scratch.cavity,
///         scratch.facet, scratch.faces[0..faceCount) and startFace
bool findCavityReadOnly(const TetMesh& mesh, const float p[3], Tetrahedron* start, CavityScratch& scratch);

}  // namespace zormesh
