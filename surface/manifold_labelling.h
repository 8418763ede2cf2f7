// A labelling of the tetrahedra into inside and outside whose boundary is a
// closed 2-manifold.
//
// The surface of a labelling is the set of faces between an inside and an
// outside tetrahedron whose three corners are samples (data vertices), each
// oriented with its right-hand normal pointing away from the inside
// tetrahedron. It is a closed, oriented 2-manifold exactly when every sample
// on it is regular: the surface faces around the sample, seen as edges of its
// link (the triangulated sphere of the far faces of its star), form one simple
// cycle. That one test covers both faults such a boundary can have: an edge
// with four or more triangles makes a link vertex of degree four or more, and
// a pinched vertex (two fans) makes two cycles. By the Jordan curve theorem a
// single cycle splits the link into one inside disk and one outside disk.
//
// The labels live in side arrays indexed by TetNumbering, so the records
// of the mesh are only read.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "delaunay/tet_mesh.h"

namespace zormesh {

/// Dense numbers 0 .. size() - 1 for every tetrahedron record of a mesh, from
/// the position of the record in its block: the records of the first block
/// come first, then those of the second, and so on. Valid while no block is
/// added to the mesh.
class TetNumbering {
 public:
  explicit TetNumbering(const TetMesh& mesh);
  /// The number of records covered (free ones and sentinels included).
  uint32_t size() const { return size_; }
  /// The number of t. Precondition: t is a record of the mesh's blocks.
  uint32_t operator()(const Tetrahedron* t) const;

 private:
  struct Slot {
    const StoreBlock* block;  ///< null: an empty slot
    uint32_t base;            ///< the number of the block's first record
  };
  /// The slot where the search for `block` starts.
  std::size_t slotOf(const StoreBlock* block) const;
  std::vector<Slot> slots_;  ///< open addressing by block, a power of two long
  uint32_t size_ = 0;
};

/// Whether all four corners of t are samples (data vertices): only such a
/// tetrahedron can be inside, since a face with another corner carries no
/// triangle.
bool allCornersAreSamples(const Tetrahedron* t);

/// What makeManifold did and found.
struct ManifoldLabellingReport {
  /// The given labelling's surface was already closed and manifold: the
  /// labels were left exactly as given.
  bool unchanged = false;
  /// Samples that were not regular on the given labelling's surface.
  int irregularBefore = 0;
  /// Inside tetrahedra with a corner that is not a sample, moved outside.
  int movedFromShell = 0;
  /// Tetrahedra moved by the repair (either way), each at most once.
  int repairMoves = 0;
  /// Inside tetrahedra moved outside by the carving that follows the repair.
  int carvedTetrahedra = 0;
  /// Nothing was left inside, so the most confident tetrahedron was put
  /// inside alone.
  bool reseeded = false;
  /// Inside tetrahedra of the result.
  int insideTetrahedra = 0;
  /// The final check, over every sample of the mesh: samples not regular on
  /// the result's surface, and inside tetrahedra with a corner that is not a
  /// sample. Both are 0 unless the result is not a manifold surface.
  int irregularAfter = 0;
  int insideOnShell = 0;

  /// The result is a non-empty closed oriented 2-manifold.
  bool manifold() const { return irregularAfter == 0 && insideOnShell == 0 && insideTetrahedra > 0; }
};

/// An inside/outside labelling of the level-0 tetrahedra of a mesh and the
/// repair that makes its surface a closed 2-manifold.
///
/// Fill `inside` (1 inside, 0 outside) and `confidence` (how sure the label
/// is, >= 0; e.g. |implicit function| at the circumcentre), both indexed by
/// `number`, then call makeManifold. Records that are not level-0
/// tetrahedra must stay outside.
class ManifoldLabelling {
 public:
  /// Sizes the side arrays for the mesh's records (all outside, confidence 0).
  explicit ManifoldLabelling(TetMesh& mesh);
  ManifoldLabelling(const ManifoldLabelling&) = delete;
  ManifoldLabelling& operator=(const ManifoldLabelling&) = delete;

  TetMesh& mesh;
  TetNumbering number;
  std::vector<uint8_t> inside;
  std::vector<float> confidence;

  bool isInside(const Tetrahedron* t) const { return inside[number(t)] != 0; }

  /// Changes the labels as little as it can so that the surface is a closed,
  /// oriented 2-manifold (see the file comment), and checks the result over
  /// the whole mesh. When the given surface is already one, nothing changes.
  ///
  /// Order of work: (1) the check of every sample; when all are regular, stop
  /// there. (2) Inside tetrahedra with a corner that is not a sample go
  /// outside: their faces could not carry triangles, and an inside region
  /// that reaches the bounding shell or the cube would leave holes.
  /// (3) Repair: each irregular sample in turn, from a work list, moves the
  /// one tetrahedron of its star that makes the most samples regular among
  /// its four corners (least confident first among equals), if any does;
  /// each tetrahedron moves at most once. (4) Carving: while a sample is
  /// irregular, one inside tetrahedron of its star goes outside (the same
  /// choice, but taken even when it helps nothing). (5) If nothing is left
  /// inside, the most confident sample tetrahedron (of those given inside,
  /// else of all) goes inside alone: its boundary is a sphere. (6) The final
  /// check over all samples fills irregularAfter and insideOnShell.
  ///
  /// Precondition: `inside` marks only level-0 tetrahedra.
  ManifoldLabellingReport makeManifold();

  /// Whether sample v is regular on the current labelling's surface (true
  /// also when no surface face touches it). Uses the mesh's stamps.
  bool isRegular(TetVertex* v);

  /// The samples that are not regular, found from the surface's triangles
  /// at once (the same test as isRegular, for all samples), in the order of
  /// their first corner in surfaceTriangles.
  std::vector<TetVertex*> irregularSamples();
  /// The same, also giving the number of surface triangles.
  std::vector<TetVertex*> irregularSamples(std::size_t& triangleCount);

  /// The surface's triangles, each with its right-hand normal pointing away
  /// from its inside tetrahedron, in level-list order (appended to `out`).
  void surfaceTriangles(std::vector<std::array<TetVertex*, 3>>& out) const;
  /// The same faces as (inside tetrahedron, face) pairs, in the same order.
  void surfaceFaces(std::vector<std::pair<Tetrahedron*, int>>& out) const;
  /// The corners of face f of t ordered so that their right-hand normal
  /// points away from t.
  static std::array<TetVertex*, 3> outwardCorners(const Tetrahedron* t, int f);

 private:
  /// Number of irregular samples among the corners of t.
  int irregularCorners(Tetrahedron* t);
  /// The tetrahedron of v's star to move, or null: the one whose move leaves
  /// the fewest irregular corners (gain = irregular before - after), least
  /// confident first among equal gains, earliest in star order among equal
  /// confidences. `toOutsideOnly` restricts the choice to inside
  /// tetrahedra; `onlyUnmoved` to tetrahedra not moved before. `gain`
  /// receives the chosen move's gain.
  Tetrahedron* chooseMove(TetVertex* v, bool toOutsideOnly, bool onlyUnmoved, int& gain);
  /// Flips the label of t (to inside only when all its corners are samples).
  void flip(Tetrahedron* t) { inside[number(t)] ^= 1u; }

  std::vector<uint8_t> moved_;  ///< per tetrahedron: moved by the repair
  std::vector<Tetrahedron*> star_;
  std::vector<std::pair<TetVertex*, TetVertex*>> linkEdges_;
  std::vector<std::pair<TetVertex*, int>> linkDegrees_;
};

}  // namespace zormesh
