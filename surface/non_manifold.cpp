// Repair of non-manifold edges: census, flips of single tetrahedra, resets.

#include "surface/non_manifold.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "implicit/implicit_function.h"
#include "implicit/vertex_roles.h"
#include "platform/thread_pool.h"
#include "surface/surface_mesher.h"
#include "surface/surface_triangulation.h"

namespace zormesh {

namespace {

/// The end points (local indices) of each edge number.
constexpr int kEdgeEnds[6][2] = {{0, 3}, {0, 2}, {1, 3}, {0, 1}, {1, 2}, {2, 3}};
/// The edges of each face, in the order the census takes them.
constexpr int kFaceEdges[4][3] = {{4, 2, 5}, {1, 0, 5}, {3, 0, 2}, {3, 1, 4}};
/// The corners of each face in cyclic order, for its area.
constexpr int kCyclicFaceCorners[4][3] = {{1, 2, 3}, {2, 3, 0}, {3, 0, 1}, {0, 1, 2}};

/// No ring of a tetrahedralisation comes near this length; a walk that does
/// is lost in a damaged mesh and stops.
constexpr int kMaxRing = 1 << 20;

/// Whether a triangle of the first extraction lies on face f of c.
inline bool hasTriangle(const TetAttributes& a, int f) {
  return ((a.faceMask >> f) & 1u) != 0 && a.faceTriangle[f] != nullptr;
}

/// Whether face f of c, with neighbour n, is on the current surface.
inline bool onCurrentSurface(Tetrahedron* c, int f) {
  Tetrahedron* n = c->neighbour[f];
  if (n == nullptr) return false;
  const TetAttributes& a = tetAttributes(c);
  const bool sameSide = tetAttributes(n).sideSign * a.sideSign > 0;
  return sameSide == hasTriangle(a, f);
}

/// |(q - p) x (r - p)|: differences in single precision, products and root in
/// double, rounded to single; 0 with a null corner.
float parallelogramArea(const TetVertex* p, const TetVertex* q, const TetVertex* r) {
  if (p == nullptr || q == nullptr || r == nullptr) return 0.0f;
  const double ux = q->x - p->x, uy = q->y - p->y, uz = q->z - p->z;
  const double wx = r->x - p->x, wy = r->y - p->y, wz = r->z - p->z;
  const double cx = uy * wz - uz * wy, cy = uz * wx - ux * wz, cz = ux * wy - uy * wx;
  return static_cast<float>(std::sqrt(cx * cx + cy * cy + cz * cz));
}

/// Moves c to the other side and updates its corners' triangle counts.
void flip(Tetrahedron* c, const FlipEffect& effect, std::vector<Tetrahedron*>& flipped) {
  flipped.push_back(c);
  TetAttributes& a = tetAttributes(c);
  a.sideSign = -a.sideSign;
  a.flipMark = 1;
  for (Tetrahedron* n : c->neighbour) {
    if (n != nullptr) tetAttributes(n).flipMark = 1;
  }
  for (int k = 0; k < 4; ++k) {
    if (c->vertex[k] != nullptr) vertexAttributes(c->vertex[k]).triangleCount += effect.countChange[k];
  }
}

/// Calls visit(c, e) for every tetrahedron c of the ring around the edge
/// (va, vb), t first, with e the edge's number in c; stops at a missing
/// neighbour.
template <class Visit>
void walkRing(Tetrahedron* t, const TetVertex* va, const TetVertex* vb, Visit visit) {
  Tetrahedron* c = t;
  for (int steps = 0; steps < kMaxRing; ++steps) {
    const EdgeTurn turn = edgeTurn(c, va, vb);
    visit(c, kEdgeNumber[turn.i][turn.j], turn.i, turn.j);
    c = c->neighbour[turn.next];
    if (c == nullptr || c == t) return;
  }
}

}  // namespace

int NonManifoldEdgeList::countTrianglesAroundEdge(Tetrahedron* t, int a, int b) {
  const TetVertex* va = t->vertex[a];
  const TetVertex* vb = t->vertex[b];
  triangleSet_.clear();
  walkRing(t, va, vb, [this](Tetrahedron* c, int e, int i, int j) {
    const TetAttributes& attributes = tetAttributes(c);
    for (int f = 0; f < 4; ++f) {
      if (f == i || f == j || !hasTriangle(attributes, f)) continue;
      SurfaceTriangle* triangle = static_cast<SurfaceTriangle*>(attributes.faceTriangle[f]);
      if (std::find(triangleSet_.begin(), triangleSet_.end(), triangle) == triangleSet_.end()) {
        triangleSet_.push_back(triangle);
      }
    }
    c->edgeMark[e] = 1;
  });
  const int count = static_cast<int>(triangleSet_.size());
  walkRing(t, va, vb, [count](Tetrahedron* c, int e, int, int) { c->edgeMark[e] = static_cast<uint8_t>(count); });
  return count;
}

void NonManifoldEdgeList::censusEdges(const SurfaceTriangulation& triangulation) {
  // The triangles around an edge are exactly the triangles of the list that
  // have both its ends as corners, so the census counts them by sorting the
  // triangles' edges, each keyed by the serials of its two end vertices
  // (unique within the mesh), rather than by walking the ring of tetrahedra
  // around every edge: the same counts, the same list in the same order (an
  // edge is listed where the walk over the triangles first meets it), in 12
  // bytes per edge use and without the rings' scattered reads.
  //
  // Each step runs in chunks that write only their own slots or buffers,
  // and the sort's key is unique (the use's place in the list is part of
  // it), so the list is the same for any thread count.
  struct EdgeUse {
    uint32_t low, high;  ///< serials of the two ends, low < high; both kNoSerial for a use left out
    uint32_t order;      ///< 3 * (triangle's position in the list) + the edge's place in the face
  };
  constexpr uint32_t kNoSerial = UINT32_MAX;
  std::vector<SurfaceTriangle*> triangles;
  for (SurfaceTriangle* s = triangulation.head->next; s != triangulation.tail; s = s->next) triangles.push_back(s);
  ThreadPool pool(threads);
  const LoopProgress watch{progress, 0, false};
  std::vector<EdgeUse> uses(3 * triangles.size());
  pool.forEachChunk(
      pool.plan(triangles.size(), 1024),
      [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t position = begin; position < end; ++position) {
          const SurfaceTriangle* s = triangles[position];
          Tetrahedron* t = s->tetrahedron;
          for (uint32_t slot = 0; slot < 3; ++slot) {
            const uint32_t order = static_cast<uint32_t>(3 * position + slot);
            if (t == nullptr || s->faceInTetrahedron < 0) {
              uses[3 * position + slot] = EdgeUse{kNoSerial, kNoSerial, order};
              continue;
            }
            const int e = kFaceEdges[s->faceInTetrahedron][slot];
            const uint32_t a = t->vertex[kEdgeEnds[e][0]]->serial;
            const uint32_t b = t->vertex[kEdgeEnds[e][1]]->serial;
            uses[3 * position + slot] = EdgeUse{std::min(a, b), std::max(a, b), order};
          }
        }
      },
      watch);
  // The uses are sorted in chunks, in parallel, and the chunks are then
  // read in merged order by a merge of all of them at once, which finds the
  // runs of equal edges without writing the merged sequence: a merge into
  // a second array would double the census's memory.
  const auto before = [](const EdgeUse& x, const EdgeUse& y) {
    if (x.low != y.low) return x.low < y.low;
    if (x.high != y.high) return x.high < y.high;
    return x.order < y.order;
  };
  const std::size_t parts = pool.threadCount() == 1 ? 1 : 2 * static_cast<std::size_t>(pool.threadCount());
  const ChunkPlan sorted{uses.size(), std::max<std::size_t>(1, (uses.size() + parts - 1) / parts)};
  pool.forEachChunk(
      sorted,
      [&](std::size_t, std::size_t begin, std::size_t end) {
        std::sort(uses.begin() + begin, uses.begin() + end, before);
      },
      watch);
  // (first use, count) of every edge of more than two triangles. The key
  // is unique (the use's place is part of it), so the merged order, and
  // with it the first use of each run, is the same for any chunking.
  std::vector<std::pair<uint32_t, int>> found;
  {
    // The chunks' heads, in a heap whose top is the least use.
    std::vector<std::pair<std::size_t, std::size_t>> heads;  // (next, end) of a chunk
    for (std::size_t k = 0; k < sorted.chunks(); ++k) heads.emplace_back(sorted.begin(k), sorted.end(k));
    const auto later = [&](const std::pair<std::size_t, std::size_t>& x, const std::pair<std::size_t, std::size_t>& y) {
      return before(uses[y.first], uses[x.first]);
    };
    std::make_heap(heads.begin(), heads.end(), later);
    const EdgeUse* run = nullptr;  // the first use of the current run
    int count = 0;
    const auto close = [&] {
      if (run != nullptr && count > 2 && run->low != kNoSerial) found.emplace_back(run->order, count);
    };
    while (!heads.empty()) {
      std::pop_heap(heads.begin(), heads.end(), later);
      const EdgeUse& use = uses[heads.back().first];
      if (run != nullptr && use.low == run->low && use.high == run->high) {
        ++count;
      } else {
        close();
        run = &use;
        count = 1;
      }
      if (++heads.back().first == heads.back().second) {
        heads.pop_back();
      } else {
        std::push_heap(heads.begin(), heads.end(), later);
      }
    }
    close();
  }
  std::vector<EdgeUse>().swap(uses);
  std::sort(found.begin(), found.end());
  for (const auto& [order, count] : found) {
    const SurfaceTriangle* s = triangles[order / 3];
    const int e = kFaceEdges[s->faceInTetrahedron][order % 3];
    edges.push_back(NonManifoldEdge{s->tetrahedron, kEdgeEnds[e][0], kEdgeEnds[e][1], count});
  }
  // The marks are cleared one triangle after the other: neighbouring
  // triangles share tetrahedra, whose marks two threads would write at once.
  for (SurfaceTriangle* s : triangles) {
    if (s->tetrahedron != nullptr) std::fill(std::begin(s->tetrahedron->edgeMark), std::end(s->tetrahedron->edgeMark), 0);
    if (s->opposite != nullptr) std::fill(std::begin(s->opposite->edgeMark), std::end(s->opposite->edgeMark), 0);
  }
}

int NonManifoldEdgeList::evaluateFlip(Tetrahedron* c, int i, int j, bool checkVertices, FlipEffect& effect) const {
  effect = FlipEffect{};
  int score = 0, away = 0;
  bool surface[4] = {false, false, false, false};
  for (int f = 0; f < 4; ++f) {
    if (c->neighbour[f] == nullptr) continue;
    surface[f] = onCurrentSurface(c, f);
    // The face leaves the surface when it is on it, and joins it otherwise.
    const int change = surface[f] ? -1 : 1;
    for (int k = 0; k < 4; ++k) {
      if (k != f) effect.countChange[k] += change;
    }
    if (!surface[f]) continue;
    ++score;
    away += (f == i ? 1 : 0) + (f == j ? 1 : 0);
  }
  if (score < 2) return 0;
  // At least one surface face must hold the edge (i, j).
  if (score - away <= 0) return 0;
  if (score == 3 && checkVertices) {
    for (int m = 0; m < 4; ++m) {
      if (c->vertex[m] == nullptr) continue;
      if (vertexAttributes(c->vertex[m]).triangleCount + effect.countChange[m] <= 0) return 0;
    }
  }
  float area = 0.0f;
  for (int f = 0; f < 4; ++f) {
    const int* k = kCyclicFaceCorners[f];
    const float a = parallelogramArea(c->vertex[k[0]], c->vertex[k[1]], c->vertex[k[2]]);
    area = surface[f] ? area - a : area + a;
  }
  effect.areaChange = static_cast<float>(0.5 * static_cast<double>(area));
  return score;
}

void NonManifoldEdgeList::flipAroundEdges(int minScore) {
  for (const NonManifoldEdge& edge : edges) {
    const TetVertex* va = edge.tetrahedron->vertex[edge.a];
    const TetVertex* vb = edge.tetrahedron->vertex[edge.b];
    for (int repeat = 0; repeat <= edge.count; ++repeat) {
      int bestScore = minScore;
      float bestArea = 1e30f;
      Tetrahedron* best = nullptr;
      FlipEffect bestEffect;
      walkRing(edge.tetrahedron, va, vb, [&](Tetrahedron* c, int e, int i, int j) {
        FlipEffect effect;
        const int score = evaluateFlip(c, i, j, false, effect);
        if (score >= bestScore) {
          if (score > bestScore) {
            bestScore = score;
            bestArea = 1e30f;
          }
          if (effect.areaChange < bestArea) {
            bestArea = effect.areaChange;
            best = c;
            bestEffect = effect;
          }
        }
        c->edgeMark[e] = 1;
      });
      if (best != nullptr) flip(best, bestEffect, flipped);
    }
  }
}

void NonManifoldEdgeList::flipTetrahedra(int minScore) {
  flipAroundEdges(minScore);
  flipAroundEdges(minScore);
  if (mesh == nullptr) return;
  // One pass does both the flips over all tetrahedra and the clearing of
  // the face links: a tetrahedron's flip is decided from its own links and
  // its neighbours' sides only, so clearing the links of the tetrahedra
  // already passed changes no later decision.
  std::vector<Tetrahedron*> listed;
  if (levelZero == nullptr) {
    for (Tetrahedron* t = mesh->firstTetrahedron(0); t != mesh->levelEnd(0); t = t->next) listed.push_back(t);
  }
  const std::vector<Tetrahedron*>& tetrahedra = levelZero != nullptr ? *levelZero : listed;
  constexpr std::size_t kAhead = 16;
  for (std::size_t i = 0; i < tetrahedra.size(); ++i) {
    if (i + kAhead < tetrahedra.size()) prefetchRecord(&tetAttributes(tetrahedra[i + kAhead]));
    Tetrahedron* t = tetrahedra[i];
    TetAttributes& a = tetAttributes(t);
    bool candidate = true;
    if (sidesAllPositive && a.flipMark == 0) {
      int triangles = 0;
      for (int f = 0; f < 4; ++f) triangles += hasTriangle(a, f) ? 1 : 0;
      candidate = triangles >= 3;
    }
    FlipEffect effect;
    const int score = candidate ? evaluateFlip(t, 0, 0, true, effect) : 0;
    if (score >= 3 && effect.areaChange < 0.0f) {
      bool keepsEveryCorner = true;
      for (int k = 0; k < 4; ++k) {
        if (t->vertex[k] != nullptr && vertexAttributes(t->vertex[k]).triangleCount + effect.countChange[k] <= 0) {
          keepsEveryCorner = false;
        }
      }
      if (keepsEveryCorner) flip(t, effect, flipped);
    }
    a.faceMask = 0;
    for (void*& slot : a.faceTriangle) slot = nullptr;
    if (progress != nullptr) progress->advance(progressOffset + i + 1);
  }
  for (Tetrahedron* t : flipped) {
    tetAttributes(t).flipMark = 0;
    for (Tetrahedron* n : t->neighbour) {
      if (n != nullptr) tetAttributes(n).flipMark = 0;
    }
  }
}

void SurfaceMesher::treatNonManifoldEdges() {
  NonManifoldEdgeList& list = *triangulation.edges;
  // The stage "repair" counts the triangles the census reads, then the
  // tetrahedra of the last flip pass; the passes around the edges are short
  // beside them. Without the mesher's level-0 list (a repair called on its
  // own) the list is made here, so that the count is known at the start.
  std::vector<Tetrahedron*> listed;
  struct Restore {
    NonManifoldEdgeList& list;
    const std::vector<Tetrahedron*>* levelZero;
    ~Restore() {
      list.levelZero = levelZero;
      list.progress = nullptr;
      list.progressOffset = 0;
    }
  } restore{list, list.levelZero};
  if (list.levelZero == nullptr) {
    listTetrahedra(listed);
    list.levelZero = &listed;
  }
  Progress* progress = func != nullptr ? func->progress : nullptr;
  const uint64_t triangles = static_cast<uint64_t>(triangulation.size());
  if (progress != nullptr) progress->beginStage(kStageRepair, triangles + list.levelZero->size());
  list.progress = progress;  // the census watches it for a stop
  list.censusEdges(triangulation);
  if (progress != nullptr) progress->advance(triangles);
  list.progressOffset = triangles;
  list.flipTetrahedra(2);
  list.edges.clear();
  // Every vertex back to no triangle. Only the triangles' corners and the
  // corners of flipped tetrahedra can have a count: resetting those is
  // resetting them all, without a pass over the whole mesh.
  for (Tetrahedron* t : list.flipped) {
    for (TetVertex* v : t->vertex) {
      if (v != nullptr) vertexAttributes(v).triangleCount = 0;
    }
  }
  list.flipped.clear();
  for (SurfaceTriangle* s = triangulation.head->next; s != triangulation.tail; s = s->next) {
    for (TetVertex* v : s->corner) {
      if (v != nullptr) vertexAttributes(v).triangleCount = 0;
    }
    if (s->tetrahedron != nullptr) std::fill(std::begin(s->tetrahedron->edgeMark), std::end(s->tetrahedron->edgeMark), 0);
    if (s->opposite != nullptr) std::fill(std::begin(s->opposite->edgeMark), std::end(s->opposite->edgeMark), 0);
  }
  triangulation.clear();
  if (progress != nullptr) progress->endStage();
}

}  // namespace zormesh
