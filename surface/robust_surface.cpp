#include "surface/robust_surface.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "implicit/implicit_function.h"
#include "platform/disjoint_sets.h"
#include "surface/surface_census.h"
#include "surface/triangle_confidence.h"

#include "platform/message_stream.h"
#include "surface/manifold_extraction.h"
#include "surface/open_scan_closure.h"

namespace zormesh {

namespace {

/// A labelled surface with fewer than 1 / kLostSurfaceRatio of the run's
/// triangles lost the scan rather than repaired it.
constexpr std::size_t kLostSurfaceRatio = 4;

/// Units of each of the robust stage's four parts.
constexpr uint64_t kRobustPart = 100;

/// How much more area than the labelled surface an open scan's closure may
/// have and still replace it, when it has no more handles: a handle that a
/// leak bores through a tube's end saves a little of the end's area (12000
/// samples of a tube: 2 handles and 0.2 % less area than the closure). A
/// single view's closure spans the whole unseen back and is much larger.
constexpr double kClosureAreaSlack = 1.01;

/// The triangles of a triangulation, or of a list of corner triples, as
/// dense vertex numbers (in the order the corners are first met) and
/// positions.
struct IndexedSurface {
  std::vector<float> xyz;
  std::vector<int32_t> corners;

  explicit IndexedSurface(const SurfaceTriangulation& triangulation) {
    numberCorners([&](auto visit) {
      for (const SurfaceTriangle* t = triangulation.head->next; t != triangulation.tail; t = t->next) visit(t->corner);
    });
  }
  explicit IndexedSurface(const std::vector<std::array<TetVertex*, 3>>& triangles) {
    numberCorners([&](auto visit) {
      for (const std::array<TetVertex*, 3>& t : triangles) visit(t.data());
    });
  }

 private:
  /// forEach(visit) calls visit(corners) with the three corners of every
  /// triangle, the same triangles in the same order at every call.
  template <class ForEach>
  void numberCorners(const ForEach& forEach) {
    // The numbers are kept in a table by vertex serial: serials are dense
    // within a mesh, and a lookup by hash for every corner cost more than
    // the census it prepares. Every corner is a vertex of the one mesh the
    // triangulation was extracted from, so no two share a serial.
    uint32_t largest = 0;
    std::size_t count = 0;
    forEach([&](TetVertex* const* corner) {
      for (int k = 0; k < 3; ++k) largest = std::max(largest, corner[k]->serial);
      ++count;
    });
    if (count == 0) return;
    constexpr int32_t kUnnumbered = -1;
    std::vector<int32_t> number(std::size_t(largest) + 1, kUnnumbered);
    corners.reserve(3 * count);
    forEach([&](TetVertex* const* corner) {
      for (int k = 0; k < 3; ++k) {
        const TetVertex* v = corner[k];
        int32_t& n = number[v->serial];
        if (n == kUnnumbered) {
          n = static_cast<int32_t>(xyz.size() / 3);
          xyz.push_back(v->x);
          xyz.push_back(v->y);
          xyz.push_back(v->z);
        }
        corners.push_back(n);
      }
    });
  }

 public:
  std::size_t triangles() const { return corners.size() / 3; }
};

/// The census (surface_census.h) of triangles given by vertex records of
/// one mesh.
SurfaceCensus censusOfTriangles(const std::vector<std::array<TetVertex*, 3>>& triangles) {
  const IndexedSurface surface(triangles);
  const std::vector<double> xyz(surface.xyz.begin(), surface.xyz.end());
  return takeSurfaceCensus(xyz.data(), xyz.size() / 3, surface.corners.data(), surface.triangles());
}

/// The handles of a closed surface: its components' genera summed.
int64_t handles(const SurfaceCensus& census) {
  int64_t sum = 0;
  for (const CensusComponent& c : census.components) sum += c.genus > 0 ? c.genus : 0;
  return sum;
}

/// Whether the extraction put t on the inside (takeExtractionSides' rule).
bool extractionPutsInside(Tetrahedron* t) {
  const TetAttributes& a = tetAttributes(t);
  const float value = a.valueKnown ? a.value : 0.0f;
  const int sign = value > 0 ? 1 : (value < 0 ? -1 : 0);  // 0 also for not a number
  return sign * a.sideSign > 0;
}

}  // namespace

double tetrahedronVolume(const Tetrahedron* t) {
  const TetVertex* a = t->vertex[0];
  double u[3][3];
  for (int k = 0; k < 3; ++k) {
    const TetVertex* b = t->vertex[k + 1];
    u[k][0] = double(b->x) - a->x;
    u[k][1] = double(b->y) - a->y;
    u[k][2] = double(b->z) - a->z;
  }
  const double det = u[0][0] * (u[1][1] * u[2][2] - u[1][2] * u[2][1]) -
                     u[0][1] * (u[1][0] * u[2][2] - u[1][2] * u[2][0]) +
                     u[0][2] * (u[1][0] * u[2][1] - u[1][1] * u[2][0]);
  return std::fabs(det) / 6.0;
}

bool surfaceIsManifold(const SurfaceTriangulation& triangulation) {
  const IndexedSurface surface(triangulation);
  const std::vector<double> xyz(surface.xyz.begin(), surface.xyz.end());
  const SurfaceCensus census =
      takeSurfaceCensus(xyz.data(), xyz.size() / 3, surface.corners.data(), surface.triangles());
  return census.watertight();
}

std::vector<float> surfaceConfidence(const SurfaceTriangulation& triangulation, int threads) {
  const IndexedSurface surface(triangulation);
  return triangleConfidence(surface.xyz.data(), surface.xyz.size() / 3, surface.corners.data(), surface.triangles(),
                            threads);
}

double bridgedAreaFraction(const SurfaceTriangulation& triangulation, const std::vector<float>& confidence) {
  const IndexedSurface surface(triangulation);
  return bridgedAreaFraction(surface.xyz.data(), surface.corners.data(), surface.triangles(), confidence);
}

namespace {

/// A component of one side as the flood found it: its tetrahedra are
/// order[first, end) of the flood's list.
struct FloodPiece {
  /// Summed in the order the flood takes the tetrahedra; for an outside
  /// piece only until it is found to reach the shell (from then on its
  /// volume never matters).
  double volume = 0;
  bool inside = false;
  bool open = false;  ///< outside and reaching the bounding shell
  uint32_t first = 0, end = 0;
};

}  // namespace

int dropSmallComponentsByFlood(ManifoldLabelling& labelling, double fraction, int& kept) {
  // Components of each side by a flood over face neighbours. Outside, the
  // component reaching a tetrahedron with a corner that is not a sample is
  // the space around the object; every other outside component is a cavity
  // inside it.
  std::vector<uint8_t> seen(labelling.number.size(), 0);
  // The numbers in the order flooded: each component is a run of it, so
  // that a small one is moved by walking its run, not the whole list again.
  std::vector<uint32_t> order;
  order.reserve(labelling.tetrahedra.size());
  std::vector<FloodPiece> pieces;
  std::vector<Tetrahedron*> stack;
  for (Tetrahedron* t : labelling.tetrahedra) {
    if (seen[labelling.number(t)] != 0) continue;
    FloodPiece piece;
    piece.inside = labelling.isInside(t);
    piece.first = static_cast<uint32_t>(order.size());
    seen[labelling.number(t)] = 1;
    stack.push_back(t);
    while (!stack.empty()) {
      Tetrahedron* s = stack.back();
      stack.pop_back();
      order.push_back(labelling.number(s));
      if (!labelling.hasSampleCorners(s)) {
        piece.open = true;
      } else if (piece.inside || !piece.open) {
        // The volume of the space around the object is never compared:
        // once an outside component is known to reach the shell, its
        // tetrahedra (about half of the mesh's) are only walked.
        piece.volume += tetrahedronVolume(s);
      }
      for (Tetrahedron* n : s->neighbour) {
        if (n == nullptr || n->stamp == kOuterStamp) {
          piece.open = true;
          continue;
        }
        if (labelling.isInside(n) != piece.inside) continue;
        uint8_t& mark = seen[labelling.number(n)];
        if (mark != 0) continue;
        mark = 1;
        stack.push_back(n);
      }
    }
    piece.end = static_cast<uint32_t>(order.size());
    pieces.push_back(piece);
  }
  double largest = 0;
  for (const FloodPiece& p : pieces) {
    if (p.inside) largest = std::fmax(largest, p.volume);
  }
  // A small piece of either kind goes to the other side: a crumb outside the
  // object goes outside, a bubble inside it is filled.
  int flipped = 0;
  kept = 0;
  for (const FloodPiece& p : pieces) {
    if (!p.inside && p.open) continue;
    if (p.volume < fraction * largest) {
      for (uint32_t k = p.first; k < p.end; ++k) labelling.inside[order[k]] ^= 1u;
      ++flipped;
    } else if (p.inside) {
      ++kept;
    }
  }
  return flipped;
}

namespace {

/// Components of the tetrahedra of one side joined through their faces, as
/// sets of numbers, by union-find over the faces on several threads. A set
/// hangs from its smallest number (a root only ever goes under a smaller
/// one), so that the sets and their roots are the same however the threads
/// interleave.
class ConcurrentComponents {
 public:
  /// Every number a set of its own.
  explicit ConcurrentComponents(std::size_t size, ThreadPool& pool) : parent_(size) {
    pool.forEachChunk(pool.plan(size, 1 << 16), [&](std::size_t, std::size_t begin, std::size_t end) {
      for (std::size_t k = begin; k < end; ++k) parent_[k].store(static_cast<uint32_t>(k), std::memory_order_relaxed);
    });
  }
  /// The root of k's set; halves the path on the way (a halving lost to
  /// another thread's is only skipped: every link still points to a smaller
  /// number of the same set).
  uint32_t root(uint32_t k) {
    for (;;) {
      uint32_t p = parent_[k].load();
      if (p == k) return k;
      const uint32_t g = parent_[p].load();
      if (g != p) parent_[k].compare_exchange_weak(p, g);
      k = g;
    }
  }
  /// Joins the sets of a and b.
  void join(uint32_t a, uint32_t b) {
    for (;;) {
      a = root(a);
      b = root(b);
      if (a == b) return;
      if (a < b) std::swap(a, b);
      // a, the larger root, goes under b, unless another thread hung
      // something on it first: then the roots are looked up again.
      uint32_t expected = a;
      if (parent_[a].compare_exchange_strong(expected, b)) return;
    }
  }

 private:
  std::vector<std::atomic<uint32_t>> parent_;
};

/// The number of tetrahedron record t read off its address: the store hands
/// each block's records the serials from the block's first one on, in
/// order. A walk over neighbours finds their entries in the side arrays
/// without loading their records, the one random load per neighbour that
/// cost most of a pass over all faces (checked against the records' own
/// serials where the pass reads them anyway).
uint32_t numberAtAddress(const Tetrahedron* t) {
  const StoreBlock* block = recordBlock<kTetBlockAlignment>(t);
  return block->firstSerial + static_cast<uint32_t>(t - reinterpret_cast<const Tetrahedron*>(block + 1));
}

/// The same sets on one thread, with plain loads and stores: the locked
/// exchanges of the joins cost an eighth of the drop on one thread (0.072 s
/// against 0.064 s, 10^5 samples with 1 % noise). Same rule (a set hangs
/// from its smallest number), so the same roots.
class SequentialComponents {
 public:
  SequentialComponents(std::size_t size, ThreadPool&) : sets_(size) {}
  uint32_t root(uint32_t k) { return sets_.find(k); }
  void join(uint32_t a, uint32_t b) { sets_.unite(a, b); }

 private:
  DisjointSets<uint32_t> sets_;
};

/// dropSmallComponents by union-find, with the same result as
/// dropSmallComponentsByFlood. The components come from union-find instead
/// of the flood, and each volume is summed in another order, so that it may
/// differ from the flood's in the last bits; but a volume only matters
/// through its comparison with `fraction` times the largest. Summing n
/// terms of one sign in any order errs by at most (n - 1) units of
/// roundoff of the sum, so both sums lie within `slack` (relative) of each
/// other: every comparison that holds with that margin either way gives the
/// flood's answer. When one does not, or when the components are too many
/// for the per-part sums to pay, returns false with the labels untouched,
/// and the flood decides.
///
/// Why not the flood itself: its walk is a chain of dependent loads (each
/// step reads the record the last one found), ~200 ns a tetrahedron on
/// 10^5 noisy samples, where a pass in list order lets the loads of
/// successive tetrahedra overlap. The tetrahedron records are read in one
/// pass only, which keeps each one's number, volume and contact with the
/// shell by its place in the list; every later pass reads those arrays.
template <class Components>
bool dropSmallComponentsByUnion(ManifoldLabelling& labelling, double fraction, int& kept, int& flipped,
                                SurfaceFaces* faces) {
  const std::vector<Tetrahedron*>& tetrahedra = labelling.tetrahedra;
  ThreadPool& pool = labelling.pool();
  const std::size_t count = tetrahedra.size();
  Components sets(labelling.number.size(), pool);
  const ChunkPlan plan = pool.plan(count, 4096);
  // By place in the list: the number, the volume (0 without four samples
  // as corners) and whether the tetrahedron reaches the shell.
  std::vector<uint32_t> numberAt(count);
  std::vector<double> volumeAt(count);
  std::vector<uint8_t> openAt(count);
  // With `faces`: per chunk, every sample face between the sides as
  // 4 * place + face and the neighbour's number, from both sides. A drop
  // moves whole components, so that the result's surface faces are among
  // these (a face within a component keeps one side on both of its
  // tetrahedra); the ones with the inside on their own side afterwards are
  // the result's, in the order surfaceFaces lists them.
  const bool listFaces = faces != nullptr && count < (std::size_t{1} << 30);
  std::vector<std::vector<std::array<uint32_t, 2>>> sideFaces(listFaces ? plan.chunks() : 0);
  // Each face between two tetrahedra of one side joins them, seen from the
  // side with the smaller number. A tetrahedron reaches the shell when a
  // corner is not a sample, which covers a neighbour that is null or outer
  // too. `addressesHold` is cleared by a chunk that finds a number not
  // where its record's address says (then the flood decides).
  std::atomic<bool> addressesHold{true};
  pool.forEachChunk(plan, [&](std::size_t chunk, std::size_t begin, std::size_t end) {
    bool hold = true;
    for (std::size_t k = begin; k < end; ++k) {
      // The list is in no order of addresses: without a prefetch a few
      // records ahead, each record is a cache miss the loop waits for.
      if (k + kRecordsAhead < end) prefetchTetrahedron(tetrahedra[k + kRecordsAhead]);
      const Tetrahedron* t = tetrahedra[k];
      const uint32_t own = labelling.number(t);
      hold = hold && numberAtAddress(t) == own;
      const bool side = labelling.isInside(t);
      const bool samples = labelling.hasSampleCorners(t);
      // A face across from an outer tetrahedron lies on the bounding cube,
      // its corners the cube's: only a tetrahedron with a corner that is
      // not a sample (open already) can have one, and only its neighbours'
      // records are read, for their stamps. Every other neighbour is known
      // by its number alone, read off its address.
      for (int f = 0; f < 4; ++f) {
        const Tetrahedron* n = t->neighbour[f];
        if (n == nullptr || (!samples && n->stamp == kOuterStamp)) continue;
        const uint32_t other = numberAtAddress(n);
        if ((labelling.inside[other] != 0) != side) {
          if (listFaces && labelling.isSampleFace(t, f)) {
            sideFaces[chunk].push_back({static_cast<uint32_t>(4 * k + static_cast<std::size_t>(f)), other});
          }
          continue;
        }
        if (other > own) sets.join(own, other);
      }
      numberAt[k] = own;
      volumeAt[k] = samples ? tetrahedronVolume(t) : 0.0;
      openAt[k] = samples ? 0 : 1;
    }
    if (!hold) addressesHold.store(false, std::memory_order_relaxed);
  });
  if (!addressesHold.load()) return false;
  // The roots, then the components numbered in the order of their roots in
  // the tetrahedron list.
  std::vector<uint32_t> rootAt(count);
  std::vector<std::vector<uint32_t>> rootsIn(plan.chunks());
  pool.forEachChunk(plan, [&](std::size_t chunk, std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      rootAt[k] = sets.root(numberAt[k]);
      if (rootAt[k] == numberAt[k]) rootsIn[chunk].push_back(numberAt[k]);
    }
  });
  std::vector<uint32_t> pieceOf(labelling.number.size());
  uint32_t pieces = 0;
  for (const std::vector<uint32_t>& roots : rootsIn) {
    for (uint32_t r : roots) pieceOf[r] = pieces++;
  }
  // Per component and per part of the list (a few per thread): volume,
  // and whether it reaches the bounding shell; summed over the parts.
  const std::size_t parts = static_cast<std::size_t>(2 * pool.threadCount());
  if (static_cast<std::size_t>(pieces) * parts > count) return false;
  const ChunkPlan partPlan = pool.plan(count, (count + parts - 1) / parts);
  std::vector<double> volumeIn(partPlan.chunks() * static_cast<std::size_t>(pieces), 0.0);
  std::vector<uint8_t> openIn(volumeIn.size(), 0);
  pool.forEachChunk(partPlan, [&](std::size_t part, std::size_t begin, std::size_t end) {
    double* volume = &volumeIn[part * pieces];
    uint8_t* open = &openIn[part * pieces];
    for (std::size_t k = begin; k < end; ++k) {
      const uint32_t piece = pieceOf[rootAt[k]];
      volume[piece] += volumeAt[k];
      open[piece] |= openAt[k];
    }
  });
  std::vector<double> volume(pieces, 0.0);
  std::vector<uint8_t> open(pieces, 0), inside(pieces, 0);
  for (std::size_t part = 0; part < partPlan.chunks(); ++part) {
    for (uint32_t c = 0; c < pieces; ++c) {
      volume[c] += volumeIn[part * pieces + c];
      open[c] |= openIn[part * pieces + c];
    }
  }
  for (const std::vector<uint32_t>& roots : rootsIn) {
    for (uint32_t r : roots) inside[pieceOf[r]] = labelling.inside[r];
  }
  double largest = 0;
  for (uint32_t c = 0; c < pieces; ++c) {
    if (inside[c] != 0) largest = std::fmax(largest, volume[c]);
  }
  // The margin: twice the bound on either sum's error, with room for the
  // few roundings of the comparison itself.
  const double slack = 4.0 * static_cast<double>(count) * std::numeric_limits<double>::epsilon() + 1e-14;
  const double below = fraction * largest * (1 - slack), above = fraction * largest * (1 + slack);
  std::vector<uint8_t> flip(pieces, 0);
  int drops = 0, keeps = 0;
  for (uint32_t c = 0; c < pieces; ++c) {
    if (inside[c] == 0 && open[c] != 0) continue;
    if (volume[c] * (1 + slack) < below) {
      flip[c] = 1;
      ++drops;
    } else if (volume[c] * (1 - slack) > above) {
      keeps += inside[c] != 0 ? 1 : 0;
    } else {
      return false;  // too near the bound to tell
    }
  }
  kept = keeps;
  flipped = drops;
  if (drops != 0) {
    pool.forEachChunk(plan, [&](std::size_t, std::size_t begin, std::size_t end) {
      for (std::size_t k = begin; k < end; ++k) {
        if (flip[pieceOf[rootAt[k]]] != 0) labelling.inside[numberAt[k]] ^= 1u;
      }
    });
  }
  if (faces == nullptr) return true;
  if (!listFaces) {
    labelling.surfaceFaces(*faces);
    return true;
  }
  std::vector<SurfaceFaces> ofChunk(plan.chunks());
  pool.forEachChunk(plan, [&](std::size_t chunk, std::size_t, std::size_t) {
    for (const std::array<uint32_t, 2>& face : sideFaces[chunk]) {
      const std::size_t k = face[0] / 4;
      if (labelling.inside[numberAt[k]] != 0 && labelling.inside[face[1]] == 0) {
        ofChunk[chunk].emplace_back(tetrahedra[k], static_cast<int>(face[0] % 4));
      }
    }
  });
  std::size_t total = faces->size();
  for (const SurfaceFaces& part : ofChunk) total += part.size();
  faces->reserve(total);
  for (const SurfaceFaces& part : ofChunk) faces->insert(faces->end(), part.begin(), part.end());
  return true;
}

}  // namespace

int dropSmallComponents(ManifoldLabelling& labelling, double fraction, int& kept, SurfaceFaces* faces) {
  int flipped = 0;
  const bool decided =
      labelling.pool().threadCount() > 1
          ? dropSmallComponentsByUnion<ConcurrentComponents>(labelling, fraction, kept, flipped, faces)
          : dropSmallComponentsByUnion<SequentialComponents>(labelling, fraction, kept, flipped, faces);
  if (decided) return flipped;
  flipped = dropSmallComponentsByFlood(labelling, fraction, kept);
  if (faces != nullptr) labelling.surfaceFaces(*faces);
  return flipped;
}

RobustSurfaceReport makeSurfaceRobust(SurfaceMesher& mesher, const RobustSurfaceSettings& settings) {
  Progress silent;
  Progress& progress = settings.progress != nullptr ? *settings.progress : silent;
  // Four parts: labels, repair, components, the surface put back, each
  // kRobustPart units; the closure of an open scan reports its own phases
  // within the last part. The other parts take too little time for finer
  // reports to matter.
  progress.beginStage(kStageRobust, 4 * kRobustPart);
  RobustSurfaceReport report;
  // The run's own list of the tetrahedra, when it kept one, saves the
  // labelling a walk along the mesh's list.
  ManifoldLabelling labelling(*mesher.mesh, mesher.func != nullptr ? mesher.func->threads : 1,
                              std::move(mesher.listed));
  mesher.listed.clear();
  // Normals that point into the object (a host's choice on the classifier
  // road) make the space around it the inside. The repair keeps the inside
  // off the bounding shell, so it works on the complement, and the
  // triangles are turned back afterwards to face where the normals point.
  //
  // Shell tetrahedra on the inside of the run's own sides (of the side the
  // repair takes for the inside): the inside of an open scan escapes to the
  // bounding shell through its opening, that of a closed one does not.
  // Counted on the sides the extraction gave also when they are cut, since
  // the cut puts the shell outside whatever the function says.
  ShellSides shell;
  if (settings.regularise) {
    report.cut = regulariseByMinCut(labelling, circumcentreValues(labelling), settings.cut);
    ShellSides given;
    const std::vector<Tetrahedron*>& tetrahedra = labelling.tetrahedra;
    for (std::size_t k = 0; k < tetrahedra.size(); ++k) {
      if (k + kRecordsAhead < tetrahedra.size()) prefetchTetrahedron(tetrahedra[k + kRecordsAhead]);
      Tetrahedron* t = tetrahedra[k];
      if (labelling.hasSampleCorners(t)) continue;
      (labelling.isInside(t) ? shell.inside : shell.outside) += 1;
      (extractionPutsInside(t) ? given.inside : given.outside) += 1;
    }
    report.leakedToShell = static_cast<int>(std::min(given.inside, given.outside));
  } else {
    // The shell is counted in the pass that takes the sides.
    shell = takeExtractionSides(labelling);
    report.leakedToShell = static_cast<int>(std::min(shell.inside, shell.outside));
  }
  const std::size_t shellInside = shell.inside, shellOutside = shell.outside;
  report.inverted = shellInside > shellOutside;
  if (report.inverted) {
    for (Tetrahedron* t : labelling.tetrahedra) {
      labelling.inside[labelling.number(t)] ^= 1u;
    }
  }
  progress.advance(kRobustPart);
  report.labelling = labelling.makeManifold();
  progress.advance(2 * kRobustPart);
  // Inside tetrahedra with a corner that is not a sample: the repair moves
  // them all out, but leaves a labelling that was manifold as it was.
  const std::size_t insideOnShell =
      report.labelling.unchanged ? (report.inverted ? shellOutside : shellInside) : 0;
  // A manifold surface in one piece parts one inside component from one
  // outside component, which reaches the shell when no inside tetrahedron
  // does: nothing is small beside the largest component and there is no
  // cavity, so the flood would find nothing to drop.
  // The surface faces of the result, listed with the drop (which reads the
  // faces between the sides anyway) or else for the lost test below.
  SurfaceFaces faces;
  bool facesListed = false;
  const bool onePiece = report.labelling.manifold() && report.labelling.surfacePieces == 1 && insideOnShell == 0;
  if (!settings.keepSmallComponents && onePiece) {
    report.componentsKept = 1;
  } else if (!settings.keepSmallComponents) {
    report.componentsDropped =
        dropSmallComponents(labelling, settings.smallVolumeFraction, report.componentsKept, &faces);
    facesListed = true;
    // Counted over the side array rather than the list: only tetrahedra of
    // the list are ever inside (ManifoldLabelling's precondition, kept by
    // every pass here), and a scan of bytes reads no tetrahedron record.
    report.labelling.insideTetrahedra = static_cast<int>(
        labelling.inside.size() - static_cast<std::size_t>(std::count(labelling.inside.begin(), labelling.inside.end(), 0)));
  }
  progress.advance(3 * kRobustPart);
  // A surface that was manifold from the start, regularised by nobody and
  // with nothing dropped is the run's own: its list stays as the run made
  // it, order included.
  bool keepRun = report.labelling.unchanged && !settings.regularise && report.componentsDropped == 0;
  // A labelling that kept almost nothing of a surface the run did find (an
  // open scan, whose inside leaks to the bounding shell through tetrahedra
  // that all touch it, so that keeping the inside off the shell empties it)
  // would hand back a crumb as the object. The scan is closed instead by a
  // tetrahedralisation of its samples alone (open_scan_closure.h), whose
  // tetrahedra span the opening the run's could not; only when that fails
  // too is the run's own surface kept, and said not to be manifold.
  //
  // A labelling of a scan whose inside leaked to the shell but that kept
  // enough is closed too, but along a detour: where the shell cut the
  // inside off, or in sheets and handles around the opening. The closure is
  // tried as well and kept unless its surface has more handles or more
  // area (beyond kClosureAreaSlack) than the labelled one: both are closed
  // surfaces through the same samples, and the detour makes handles and
  // area the object does not have (a tube open at both ends, 30000
  // samples: 50 handles and 2.5 times the area, against the closure's
  // genus 0 and true area).
  const std::size_t runTriangles = mesher.triangulation.size();
  // The faces are listed once, for the count here and for the replacement
  // below (a count of its own was another pass over every tetrahedron).
  if (!keepRun && !facesListed) labelling.surfaceFaces(faces);
  const bool lost = !keepRun && runTriangles > 0 && faces.size() * kLostSurfaceRatio < runTriangles;
  const bool leaked = !keepRun && runTriangles > 0 && report.leakedToShell > 0 && settings.closeLeakingScans;
  if ((lost || leaked) && settings.closeOpenScans && mesher.func != nullptr) {
    ScanClosureSettings closing;
    closing.cut = settings.cut;
    closing.keepSmallComponents = settings.keepSmallComponents;
    closing.smallVolumeFraction = settings.smallVolumeFraction;
    closing.threads = mesher.func->threads;
    closing.progress = &progress;
    closing.progressFrom = 3 * kRobustPart;
    closing.progressTo = 4 * kRobustPart;
    ScanClosure closure = closeOpenScan(*mesher.func, closing);
    report.closure = closure.report;
    bool take = closure.report.closed;
    if (take && !lost && report.labelling.manifold()) {
      std::vector<std::array<TetVertex*, 3>> own;
      labelling.surfaceTriangles(own);
      const SurfaceCensus ownShape = censusOfTriangles(own);
      const SurfaceCensus closureShape = censusOfTriangles(closure.triangles);
      take = handles(closureShape) <= handles(ownShape) && closureShape.area <= kClosureAreaSlack * ownShape.area;
    }
    if (take) {
      report.closedOpenScan = true;
      report.componentsDropped = closure.report.componentsDropped;
      report.componentsKept = closure.report.componentsKept;
      report.triangles = replaceWithClosure(mesher.triangulation, *mesher.mesh, closure.triangles);
      report.triangulationReplaced = true;
      progress.endStage();
      return report;
    }
  }
  if (lost) {
    keepRun = true;
    report.keptRunSurface = true;
    report.componentsDropped = 0;
    report.labelling.irregularAfter = std::max(report.labelling.irregularBefore, 1);
  }
  if (keepRun) {
    report.triangles = static_cast<int>(runTriangles);  // the list has not changed since
  } else {
    report.triangles = replaceWithLabelledSurface(mesher.triangulation, labelling, faces);
    report.triangulationReplaced = true;
    if (report.inverted) {
      for (SurfaceTriangle* t = mesher.triangulation.head->next; t != mesher.triangulation.tail; t = t->next) {
        std::swap(t->corner[1], t->corner[2]);
      }
    }
  }
  progress.endStage();
  if (!report.labelling.manifold()) {
    PrintTo(MessageStream, "==> the surface could not be made manifold: %d irregular vertices\n",
            report.labelling.irregularAfter);
  }
  return report;
}

}  // namespace zormesh
