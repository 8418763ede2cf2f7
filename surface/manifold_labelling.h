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
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "delaunay/tet_mesh.h"
#include "platform/thread_pool.h"
#include "surface/link_cycle.h"

namespace zormesh {

/// Numbers 0 .. size() - 1 for the tetrahedron records of a mesh: their
/// serials, unique within the mesh and dense over its blocks. Reading one
/// is a load from the record, which the caller has nearly always just read
/// anyway. Valid while no block is added to the mesh.
class TetNumbering {
 public:
  explicit TetNumbering(const TetMesh& mesh) : size_(static_cast<uint32_t>(mesh.store.nextTetSerial)) {}
  /// The number of records covered (free ones and sentinels included).
  uint32_t size() const { return size_; }
  /// The number of t. Precondition: t is a record of the mesh's blocks.
  uint32_t operator()(const Tetrahedron* t) const { return t->serial; }

 private:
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
  /// Pieces of the result's surface (triangles joined through edges with
  /// two triangles). On a manifold result each piece parts one inside from
  /// one outside component, so one piece means one of each.
  int surfacePieces = 0;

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
  /// Sizes the side arrays for the mesh's records (all outside, confidence 0)
  /// and lists the level-0 tetrahedra. The passes over all tetrahedra or all
  /// samples (the checks of makeManifold, the surface's faces) run on
  /// `threads` threads; their results are the same for any count.
  /// @throws std::system_error when a thread cannot be started
  explicit ManifoldLabelling(TetMesh& mesh, int threads = 1);
  /// The same with the level-0 tetrahedra already listed (taken over, see
  /// SurfaceMesher::listed): the records are then read in one pass over the
  /// array, with the loads started ahead and on the pool's threads, instead
  /// of a walk along the list. An empty `listed` lists them as above.
  /// Precondition: a non-empty `listed` holds the level-0 tetrahedra of
  /// `mesh` in list order, as they are now.
  ManifoldLabelling(TetMesh& mesh, int threads, std::vector<Tetrahedron*>&& listed);
  ManifoldLabelling(const ManifoldLabelling&) = delete;
  ManifoldLabelling& operator=(const ManifoldLabelling&) = delete;

  TetMesh& mesh;
  TetNumbering number;
  /// The threads of the passes (see the constructor), for the callers'
  /// passes over `tetrahedra` too. Each chunk of a pass writes only the
  /// entries of its own tetrahedra or samples.
  ThreadPool& pool() const { return pool_; }
  /// The level-0 tetrahedra in level-list order, gathered once: the passes
  /// over all of them read an array instead of chasing the list.
  std::vector<Tetrahedron*> tetrahedra;
  /// number(tetrahedra[k]) for each k: a pass that tests the side arrays
  /// first reads a record only when the test passes.
  std::vector<uint32_t> tetNumbers;
  /// Per number, bit c set when corner c of a level-0 tetrahedron is a
  /// sample (0 for other records): the passes read one byte instead of
  /// four vertex records.
  std::vector<uint8_t> sampleCorners;
  std::vector<uint8_t> inside;
  std::vector<float> confidence;

  bool isInside(const Tetrahedron* t) const { return inside[number(t)] != 0; }
  /// allCornersAreSamples(t) of a level-0 tetrahedron, from sampleCorners.
  bool hasSampleCorners(const Tetrahedron* t) const { return sampleCorners[number(t)] == 0xF; }
  /// Whether the three corners of face f of level-0 tetrahedron t are
  /// samples (the face can carry a triangle).
  bool isSampleFace(const Tetrahedron* t, int f) const {
    return (sampleCorners[number(t)] | (1u << f)) == 0xF;
  }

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
  /// The same, also giving the number of surface triangles and, when
  /// `surfacePieces` is not null, the number of pieces of the surface
  /// (triangles joined through edges with two triangles).
  std::vector<TetVertex*> irregularSamples(std::size_t& triangleCount, int* surfacePieces = nullptr);

  /// The surface's triangles, each with its right-hand normal pointing away
  /// from its inside tetrahedron, in level-list order (appended to `out`).
  void surfaceTriangles(std::vector<std::array<TetVertex*, 3>>& out) const;
  /// The same faces as (inside tetrahedron, face) pairs, in the same order.
  void surfaceFaces(std::vector<std::pair<Tetrahedron*, int>>& out) const;
  /// How many they are, without listing them.
  std::size_t surfaceFaceCount() const;
  /// The corners of face f of t ordered so that their right-hand normal
  /// points away from t.
  static std::array<TetVertex*, 3> outwardCorners(const Tetrahedron* t, int f);

 private:
  /// The corners of the surface's triangles bucketed by sample serial: the
  /// corners at sample serial s are corners[start[s], start[s + 1]), in
  /// triangle order.
  struct CornerBuckets {
    /// Trivial (no pair), so that the array is allocated without being
    /// cleared: every entry is written by the bucketing.
    struct Corner {
      TetVertex* far[2];  ///< the far edge of the triangle, opposite the corner
      uint32_t corner;    ///< corner corner % 3 of triangle corner / 3
    };
    std::vector<uint32_t> start;
    std::unique_ptr<Corner[]> corners;
    std::size_t capacity = 0;  ///< entries allocated in corners
    std::vector<uint32_t> serialOf;  ///< scratch: the serial of each corner
  };
  /// irregularSamples; with `piecesOnlyWhenRegular`, the pieces are
  /// counted only when no sample is irregular (0 otherwise), and the walk
  /// stops joining them at the first irregular sample. With `keep`, the
  /// buckets of the check are left there (in its arrays, reused when large
  /// enough).
  std::vector<TetVertex*> irregularSamples(std::size_t& triangleCount, int* surfacePieces, bool piecesOnlyWhenRegular,
                                           CornerBuckets* keep = nullptr);
  /// Appends the link edges at sample v of the surface faces around it (the
  /// far edge of each surface face at v), each once. Uses the mesh's stamps.
  void linkEdges(TetVertex* v, std::vector<std::pair<TetVertex*, TetVertex*>>& out);
  /// Appends the link edges at sample v of the surface faces around it,
  /// given its star (`count` tetrahedra). Reads only.
  void linkFromStar(const TetVertex* v, const Tetrahedron* const* star, std::size_t count,
                    std::vector<std::pair<TetVertex*, TetVertex*>>& out) const;
  /// Whether `count` link edges form one simple cycle (true for none).
  bool isSimpleCycle(const std::pair<TetVertex*, TetVertex*>* edges, std::size_t count);
  /// The link edges of t's link triangle at its corner c (the far edges of
  /// t's three faces at c) whose faces can carry triangles, into `out`:
  /// their count, 0 to 3.
  int linkTriangle(const Tetrahedron* t, int c, LinkEdge out[3]) const;
  /// Whether the move of t can make its corner whose link has `defects`
  /// regular: only when t's corners hold every vertex of the defects.
  static bool mayBecomeRegular(const LinkDefects& defects, const Tetrahedron* t);
  /// isRegular through the regularity known from before (makeManifold
  /// only: the flips of its moves keep it up to date).
  bool isRegularKnown(TetVertex* v);
  /// The link edges of sample v as known from before, computed when not
  /// (makeManifold only): known_[s].linkCount edges from
  /// linkBuffer_[known_[s].linkFirst] for the returned s (v's serial), valid
  /// until the next call.
  uint32_t knownLink(TetVertex* v);
  /// The star of v in the order of collectStar, gathered once during
  /// makeManifold (the labels change, the mesh does not): `count`
  /// tetrahedra, valid until the next call.
  Tetrahedron* const* knownStar(TetVertex* v, std::size_t& count);
  /// Whether t's corner c, a sample that is regular with link `link`
  /// (`count` edges, one simple cycle or none), is still regular after t
  /// moves: the same answer as the cycle test of the toggled link, read off
  /// how t's link triangle meets the cycle without building the new link.
  bool staysRegular(const Tetrahedron* t, int c, const std::pair<TetVertex*, TetVertex*>* link,
                    std::size_t count);
  /// neighbourSides_ of t (number numberOfT), found when not known.
  unsigned neighbourSides(const Tetrahedron* t, uint32_t numberOfT);
  /// Brings the known links of the corners of t up to date after t moved
  /// (toggled in place), and their regularity: kept for a corner regular
  /// before when staysRegular says it still is, else forgotten. Also
  /// updates the known neighbourSides_ of t's neighbours.
  void forget(const Tetrahedron* t);
  /// The tetrahedron of v's star to move, or null: the one whose move leaves
  /// the fewest irregular corners (gain = irregular before - after), least
  /// confident first among equal gains, earliest in star order among equal
  /// confidences. `toOutsideOnly` restricts the choice to inside
  /// tetrahedra; `onlyUnmoved` to tetrahedra not moved before. `gain`
  /// receives the chosen move's gain.
  Tetrahedron* chooseMove(TetVertex* v, bool toOutsideOnly, bool onlyUnmoved, int& gain);
  /// Flips the label of t (to inside only when all its corners are samples)
  /// and brings what is known of its corners up to date (forget).
  void flip(Tetrahedron* t) {
    inside[number(t)] ^= 1u;
    if (!known_.empty()) forget(t);
  }

  /// Calls visit(t, f) for each surface face of tetrahedra[begin, end), in
  /// level-list order.
  template <class Visit>
  void forEachSurfaceFaceIn(std::size_t begin, std::size_t end, Visit visit) const;

  mutable ThreadPool pool_;
  static constexpr uint8_t kRegularityUnknown = 0, kRegular = 1, kIrregular = 2;
  std::vector<uint8_t> moved_;       ///< per tetrahedron: moved by the repair
  /// Per vertex serial, the defects of the link of a sample known to be
  /// irregular (regularity kIrregular), valid only then.
  std::vector<LinkDefects> defects_;
  /// The buckets of makeManifold's first check.
  CornerBuckets buckets_;
  std::vector<Tetrahedron*> star_;
  std::vector<std::pair<TetVertex*, TetVertex*>> linkEdges_;
  LinkCycleTest cycle_;
  static constexpr uint32_t kNoLink = UINT32_MAX;
  /// What makeManifold knows of a vertex (by serial), in one record: the
  /// repair's inner loops read all of it for each corner they look at, one
  /// cache line instead of one per array.
  struct KnownSample {
    /// The link: kNoLink or the first of linkCount edges in linkBuffer_. A
    /// forgotten link stays in the buffer until the buffer is compacted;
    /// linkSerials_ lists (once, as `listed` marks) the serials that may
    /// hold one there.
    uint32_t linkFirst;
    uint32_t linkCount;
    uint8_t regularity;  ///< kRegularityUnknown, kRegular or kIrregular
    /// 1 while buckets_ hold the sample's link (no tetrahedron of its star
    /// has moved since the first check).
    uint8_t inBuckets;
    uint8_t listed;
  };
  std::vector<KnownSample> known_;
  /// The stars gathered during makeManifold: per vertex serial kNoLink or
  /// the first of starCount_ tetrahedra in starBuffer_.
  std::vector<uint32_t> starFirst_, starCount_;
  std::vector<Tetrahedron*> starBuffer_;
  /// Beside starBuffer_: each tetrahedron's number and the corner of it
  /// that is the star's vertex.
  std::vector<uint32_t> starNumber_;
  std::vector<uint8_t> starCorner_;
  /// Per tetrahedron number, during makeManifold: 0 when not known, else
  /// bit 4 + f set when t has a neighbour through face f and bit f when
  /// that neighbour is inside. Kept up to date by the moves (forget).
  std::vector<uint8_t> neighbourSides_;
  std::vector<uint32_t> linkSerials_;
  std::vector<std::pair<TetVertex*, TetVertex*>> linkBuffer_;
  std::size_t liveLinkEdges_ = 0;
};

}  // namespace zormesh
