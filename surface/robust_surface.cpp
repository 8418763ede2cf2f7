#include "surface/robust_surface.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "implicit/implicit_function.h"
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

/// dropSmallComponents in one thread: the rule itself. Components of each
/// side by a flood, each volume summed in the order the flood takes the
/// tetrahedra.
int dropSmallComponentsByFlood(ManifoldLabelling& labelling, double fraction, int& kept) {
  // Components of each side by a flood over face neighbours. The side
  // arrays keep each tetrahedron's component so that the second pass can
  // move the small ones without walking again. Outside, the component
  // reaching a tetrahedron with a corner that is not a sample is the space
  // around the object; every other outside component is a cavity inside it.
  constexpr uint32_t kNone = UINT32_MAX;
  std::vector<uint32_t> component(labelling.number.size(), kNone);
  struct Piece {
    double volume = 0;
    bool inside = false;
    bool open = false;  ///< outside and reaching the bounding shell
  };
  std::vector<Piece> pieces;
  std::vector<Tetrahedron*> stack;
  for (Tetrahedron* t : labelling.tetrahedra) {
    if (component[labelling.number(t)] != kNone) continue;
    const uint32_t id = static_cast<uint32_t>(pieces.size());
    const bool side = labelling.isInside(t);
    pieces.push_back(Piece{0, side, false});
    component[labelling.number(t)] = id;
    stack.push_back(t);
    while (!stack.empty()) {
      Tetrahedron* s = stack.back();
      stack.pop_back();
      if (labelling.hasSampleCorners(s)) {
        pieces[id].volume += tetrahedronVolume(s);
      } else {
        pieces[id].open = true;
      }
      for (Tetrahedron* n : s->neighbour) {
        if (n == nullptr || n->stamp == kOuterStamp) {
          pieces[id].open = true;
          continue;
        }
        if (labelling.isInside(n) != side) continue;
        uint32_t& c = component[labelling.number(n)];
        if (c != kNone) continue;
        c = id;
        stack.push_back(n);
      }
    }
  }
  double largest = 0;
  for (const Piece& p : pieces) {
    if (p.inside) largest = std::fmax(largest, p.volume);
  }
  // A small piece of either kind goes to the other side: a crumb outside the
  // object goes outside, a bubble inside it is filled.
  std::vector<uint8_t> flip(pieces.size(), 0);
  int flipped = 0;
  kept = 0;
  for (std::size_t c = 0; c < pieces.size(); ++c) {
    if (!pieces[c].inside && pieces[c].open) continue;
    if (pieces[c].volume < fraction * largest) {
      flip[c] = 1;
      ++flipped;
    } else if (pieces[c].inside) {
      ++kept;
    }
  }
  if (flipped == 0) return 0;
  for (Tetrahedron* t : labelling.tetrahedra) {
    const uint32_t n = labelling.number(t);
    if (flip[component[n]] != 0) labelling.inside[n] ^= 1u;
  }
  return flipped;
}

/// Components of the tetrahedra of one side joined through their faces, as
/// sets of numbers, by union-find over the faces on several threads. A set
/// hangs from its smallest number (a root only ever goes under a smaller
/// one), so that the sets and their roots are the same however the threads
/// interleave.
class ConcurrentComponents {
 public:
  explicit ConcurrentComponents(std::size_t size) : parent_(size) {}
  /// Makes `k` a set of its own (before any join involving it).
  void reset(uint32_t k) { parent_[k].store(k, std::memory_order_relaxed); }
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

/// dropSmallComponents on the labelling's threads, with the same result as
/// dropSmallComponentsByFlood. The components come from union-find instead
/// of the flood, and each volume is summed in another order, so that it may
/// differ from the flood's in the last bits; but a volume only matters
/// through its comparison with `fraction` times the largest. Summing n
/// terms of one sign in any order errs by at most (n - 1) units of
/// roundoff of the sum, so both sums lie within `slack` (relative) of each
/// other: every comparison that holds with that margin either way gives the
/// flood's answer. When one does not, or when the components are too many
/// for the per-chunk sums to pay, returns false with the labels untouched,
/// and the flood decides.
bool dropSmallComponentsInParallel(ManifoldLabelling& labelling, double fraction, int& kept, int& flipped) {
  const std::vector<Tetrahedron*>& tetrahedra = labelling.tetrahedra;
  ThreadPool& pool = labelling.pool();
  const std::size_t count = tetrahedra.size();
  ConcurrentComponents sets(labelling.number.size());
  const ChunkPlan plan = pool.plan(count, 4096);
  pool.forEachChunk(plan, [&](std::size_t, std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) sets.reset(labelling.number(tetrahedra[k]));
  });
  // Each face between two tetrahedra of one side joins them, seen from the
  // side with the smaller number.
  pool.forEachChunk(plan, [&](std::size_t, std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      const Tetrahedron* t = tetrahedra[k];
      const uint32_t own = labelling.number(t);
      const bool side = labelling.isInside(t);
      for (const Tetrahedron* n : t->neighbour) {
        if (n == nullptr || n->stamp == kOuterStamp || labelling.isInside(n) != side) continue;
        const uint32_t other = labelling.number(n);
        if (other > own) sets.join(own, other);
      }
    }
  });
  // The roots, then the components numbered in the order of their roots in
  // the tetrahedron list.
  std::vector<uint32_t> rootOf(labelling.number.size());
  std::vector<std::vector<uint32_t>> rootsIn(plan.chunks());
  pool.forEachChunk(plan, [&](std::size_t chunk, std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      const uint32_t own = labelling.number(tetrahedra[k]);
      rootOf[own] = sets.root(own);
      if (rootOf[own] == own) rootsIn[chunk].push_back(own);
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
      const Tetrahedron* t = tetrahedra[k];
      const uint32_t piece = pieceOf[rootOf[labelling.number(t)]];
      if (labelling.hasSampleCorners(t)) {
        volume[piece] += tetrahedronVolume(t);
      } else {
        open[piece] = 1;
      }
      for (const Tetrahedron* n : t->neighbour) {
        if (n == nullptr || n->stamp == kOuterStamp) open[piece] = 1;
      }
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
  if (drops == 0) return true;
  pool.forEachChunk(plan, [&](std::size_t, std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      const uint32_t own = labelling.number(tetrahedra[k]);
      if (flip[pieceOf[rootOf[own]]] != 0) labelling.inside[own] ^= 1u;
    }
  });
  return true;
}

}  // namespace

int dropSmallComponents(ManifoldLabelling& labelling, double fraction, int& kept) {
  if (labelling.pool().threadCount() > 1) {
    int flipped = 0;
    if (dropSmallComponentsInParallel(labelling, fraction, kept, flipped)) return flipped;
  }
  return dropSmallComponentsByFlood(labelling, fraction, kept);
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
  ManifoldLabelling labelling(*mesher.mesh, mesher.func != nullptr ? mesher.func->threads : 1);
  if (settings.regularise) {
    report.cut = regulariseByMinCut(labelling, circumcentreValues(labelling), settings.cut);
  } else {
    takeExtractionSides(labelling);
  }
  // Normals that point into the object (a host's choice on the classifier
  // road) make the space around it the inside. The repair keeps the inside
  // off the bounding shell, so it works on the complement, and the
  // triangles are turned back afterwards to face where the normals point.
  std::size_t shellInside = 0, shellOutside = 0;
  for (Tetrahedron* t : labelling.tetrahedra) {
    if (labelling.hasSampleCorners(t)) continue;
    (labelling.isInside(t) ? shellInside : shellOutside) += 1;
  }
  report.inverted = shellInside > shellOutside;
  // Shell tetrahedra on the inside of the run's own sides (of the side the
  // repair takes for the inside): the inside of an open scan escapes to the
  // bounding shell through its opening, that of a closed one does not.
  // Counted on the sides the extraction gave also when they are cut, since
  // the cut puts the shell outside whatever the function says.
  report.leakedToShell = static_cast<int>(std::min(shellInside, shellOutside));
  if (settings.regularise) {
    std::size_t in = 0, out = 0;
    for (Tetrahedron* t : labelling.tetrahedra) {
      if (labelling.hasSampleCorners(t)) continue;
      (extractionPutsInside(t) ? in : out) += 1;
    }
    report.leakedToShell = static_cast<int>(std::min(in, out));
  }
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
  const bool onePiece = report.labelling.manifold() && report.labelling.surfacePieces == 1 && insideOnShell == 0;
  if (!settings.keepSmallComponents && onePiece) {
    report.componentsKept = 1;
  } else if (!settings.keepSmallComponents) {
    report.componentsDropped = dropSmallComponents(labelling, settings.smallVolumeFraction, report.componentsKept);
    report.labelling.insideTetrahedra = 0;
    for (Tetrahedron* t : labelling.tetrahedra) {
      report.labelling.insideTetrahedra += labelling.isInside(t) ? 1 : 0;
    }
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
  const bool lost = !keepRun && runTriangles > 0 && labelling.surfaceFaceCount() * kLostSurfaceRatio < runTriangles;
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
    report.triangles = static_cast<int>(mesher.triangulation.size());
  } else {
    report.triangles = replaceWithLabelledSurface(mesher.triangulation, labelling);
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
