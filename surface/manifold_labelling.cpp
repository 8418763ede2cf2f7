// The repair of an inside/outside labelling into one whose surface is a closed
// 2-manifold; see manifold_labelling.h.

#include "surface/manifold_labelling.h"

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "delaunay/face_corners.h"
#include "implicit/vertex_roles.h"

namespace zormesh {

namespace {

/// A first-in, first-out list of samples to look at, each listed at most once
/// at a time.
class WorkList {
 public:
  void push(TetVertex* v) {
    if (v == nullptr || !isDataVertex(v)) return;
    if (queued_.insert(v).second) items_.push_back(v);
  }
  bool empty() const { return head_ == items_.size(); }
  TetVertex* pop() {
    TetVertex* v = items_[head_++];
    queued_.erase(v);
    if (head_ == items_.size()) {
      items_.clear();
      head_ = 0;
    }
    return v;
  }

 private:
  std::vector<TetVertex*> items_;
  std::size_t head_ = 0;
  std::unordered_set<TetVertex*> queued_;
};

}  // namespace

bool allCornersAreSamples(const Tetrahedron* t) {
  for (const TetVertex* v : t->vertex) {
    if (v == nullptr || !isDataVertex(v)) return false;
  }
  return true;
}

TetNumbering::TetNumbering(const TetMesh& mesh) {
  std::size_t slots = 8;
  while (slots < 4 * mesh.store.tetBlocks.size()) slots *= 2;
  slots_.assign(slots, Slot{nullptr, 0});
  for (const StoreBlock* block : mesh.store.tetBlocks) {
    std::size_t k = slotOf(block);
    while (slots_[k].block != nullptr) k = (k + 1) & (slots_.size() - 1);
    slots_[k] = Slot{block, size_};
    size_ += block->count;
  }
}

std::size_t TetNumbering::slotOf(const StoreBlock* block) const {
  // Blocks are aligned to kTetBlockAlignment, so the bits above it tell
  // them apart; a multiplicative hash spreads them over the table.
  const uint64_t key = static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(block) / kTetBlockAlignment);
  return static_cast<std::size_t>((key * 0x9e3779b97f4a7c15ull) >> 40) & (slots_.size() - 1);
}

uint32_t TetNumbering::operator()(const Tetrahedron* t) const {
  const StoreBlock* block = recordBlock<kTetBlockAlignment>(t);
  std::size_t k = slotOf(block);
  while (slots_[k].block != block) k = (k + 1) & (slots_.size() - 1);
  return slots_[k].base + static_cast<uint32_t>(t - reinterpret_cast<const Tetrahedron*>(block + 1));
}

ManifoldLabelling::ManifoldLabelling(TetMesh& m)
    : mesh(m), number(m), inside(number.size(), 0), confidence(number.size(), 0.0f), moved_(number.size(), 0) {}

bool ManifoldLabelling::isRegular(TetVertex* v) {
  star_.clear();
  mesh.advanceStamp();
  collectStar(mesh, v, v->levelTets[0], star_);
  // The link edges of the surface faces at v, each seen once, from the
  // inside tetrahedron of the face.
  linkEdges_.clear();
  for (const Tetrahedron* t : star_) {
    if (!isInside(t)) continue;
    const int i = localIndex(t, v);
    for (int f = 0; f < 4; ++f) {
      if (f == i) continue;
      const Tetrahedron* n = t->neighbour[f];
      if (n != nullptr && isInside(n)) continue;
      TetVertex* ends[2];
      int k = 0;
      for (int c = 0; c < 4; ++c) {
        if (c != f && c != i) ends[k++] = t->vertex[c];
      }
      // A face with a corner that is not a sample carries no triangle.
      if (!isDataVertex(ends[0]) || !isDataVertex(ends[1])) continue;
      linkEdges_.emplace_back(ends[0], ends[1]);
    }
  }
  if (linkEdges_.empty()) return true;
  // One simple cycle: every link vertex on it has degree two, and a walk
  // along the edges from the first returns to its start after all of them.
  linkDegrees_.clear();
  auto bump = [&](TetVertex* w) {
    for (auto& entry : linkDegrees_) {
      if (entry.first == w) {
        ++entry.second;
        return;
      }
    }
    linkDegrees_.emplace_back(w, 1);
  };
  for (const auto& e : linkEdges_) {
    bump(e.first);
    bump(e.second);
  }
  for (const auto& entry : linkDegrees_) {
    if (entry.second != 2) return false;
  }
  TetVertex* const start = linkEdges_[0].first;
  TetVertex* at = linkEdges_[0].second;
  std::size_t came = 0, steps = 1;
  while (at != start) {
    std::size_t next = linkEdges_.size();
    for (std::size_t e = 0; e < linkEdges_.size(); ++e) {
      if (e != came && (linkEdges_[e].first == at || linkEdges_[e].second == at)) {
        next = e;
        break;
      }
    }
    if (next == linkEdges_.size()) return false;  // cannot happen with all degrees two
    at = linkEdges_[next].first == at ? linkEdges_[next].second : linkEdges_[next].first;
    came = next;
    ++steps;
  }
  return steps == linkEdges_.size();
}

std::vector<TetVertex*> ManifoldLabelling::irregularSamples() {
  std::size_t triangles = 0;
  return irregularSamples(triangles);
}

std::vector<TetVertex*> ManifoldLabelling::irregularSamples(std::size_t& triangleCount) {
  // The whole surface at once, from its triangles, instead of one star per
  // sample: a sample is regular exactly when every surface edge at it has
  // two triangles (each link vertex has degree two) and its triangles form
  // one fan, joined through those edges (the link is one cycle).
  std::vector<std::array<TetVertex*, 3>> triangles;
  surfaceTriangles(triangles);
  triangleCount = triangles.size();
  struct Edge {
    const TetVertex* low;
    const TetVertex* high;
    uint32_t lowCorner, highCorner;  ///< 3 * triangle + corner of each end
  };
  std::vector<Edge> edges;
  edges.reserve(3 * triangles.size());
  for (std::size_t t = 0; t < triangles.size(); ++t)
    for (uint32_t k = 0; k < 3; ++k) {
      uint32_t a = static_cast<uint32_t>(3 * t) + k, b = static_cast<uint32_t>(3 * t) + (k + 1) % 3;
      if (std::less<const TetVertex*>()(triangles[t][(k + 1) % 3], triangles[t][k])) std::swap(a, b);
      edges.push_back(Edge{triangles[a / 3][a % 3], triangles[b / 3][b % 3], a, b});
    }
  auto before = [](const Edge& x, const Edge& y) {
    if (x.low != y.low) return std::less<const TetVertex*>()(x.low, y.low);
    return std::less<const TetVertex*>()(x.high, y.high);
  };
  std::sort(edges.begin(), edges.end(), before);
  // Fans as classes of corners: the two triangles of an edge join their
  // corners at each end.
  std::vector<uint32_t> parent(3 * triangles.size());
  for (uint32_t c = 0; c < parent.size(); ++c) parent[c] = c;
  auto root = [&](uint32_t c) {
    while (parent[c] != c) c = parent[c] = parent[parent[c]];
    return c;
  };
  std::vector<uint8_t> bad(3 * triangles.size(), 0);  // per corner: its vertex is irregular
  for (std::size_t i = 0; i < edges.size();) {
    std::size_t j = i;
    while (j < edges.size() && edges[j].low == edges[i].low && edges[j].high == edges[i].high) ++j;
    if (j - i == 2) {
      parent[root(edges[i].lowCorner)] = root(edges[i + 1].lowCorner);
      parent[root(edges[i].highCorner)] = root(edges[i + 1].highCorner);
    } else {
      for (std::size_t k = i; k < j; ++k) bad[edges[k].lowCorner] = bad[edges[k].highCorner] = 1;
    }
    i = j;
  }
  std::vector<std::pair<const TetVertex*, uint32_t>> corners;
  corners.reserve(3 * triangles.size());
  for (uint32_t c = 0; c < parent.size(); ++c) corners.emplace_back(triangles[c / 3][c % 3], c);
  std::sort(corners.begin(), corners.end(), [](const auto& x, const auto& y) {
    if (x.first != y.first) return std::less<const TetVertex*>()(x.first, y.first);
    return x.second < y.second;
  });
  std::vector<uint32_t> firstCorner;  // of each irregular vertex, to list them in triangle order
  for (std::size_t i = 0; i < corners.size();) {
    std::size_t j = i;
    bool irregular = false;
    const uint32_t fan = root(corners[i].second);
    while (j < corners.size() && corners[j].first == corners[i].first) {
      irregular = irregular || bad[corners[j].second] != 0 || root(corners[j].second) != fan;
      ++j;
    }
    if (irregular) firstCorner.push_back(corners[i].second);
    i = j;
  }
  std::sort(firstCorner.begin(), firstCorner.end());
  std::vector<TetVertex*> out;
  for (uint32_t c : firstCorner) out.push_back(triangles[c / 3][c % 3]);
  return out;
}

int ManifoldLabelling::irregularCorners(Tetrahedron* t) {
  int count = 0;
  for (TetVertex* v : t->vertex) {
    if (isDataVertex(v) && !isRegular(v)) ++count;
  }
  return count;
}

Tetrahedron* ManifoldLabelling::chooseMove(TetVertex* v, bool toOutsideOnly, bool onlyUnmoved, int& gain) {
  mesh.advanceStamp();
  std::vector<Tetrahedron*> star;
  collectStar(mesh, v, v->levelTets[0], star);
  // The corners of the star are looked at before any move once each: a
  // candidate's count before its move is the sum over its corners.
  std::vector<std::pair<const TetVertex*, bool>> irregularBefore;
  auto wasIrregular = [&](TetVertex* w) {
    for (const auto& entry : irregularBefore) {
      if (entry.first == w) return entry.second;
    }
    const bool irregular = isDataVertex(w) && !isRegular(w);
    irregularBefore.emplace_back(w, irregular);
    return irregular;
  };
  Tetrahedron* best = nullptr;
  int bestGain = 0;
  float bestConfidence = 0.0f;
  for (Tetrahedron* t : star) {
    const bool in = isInside(t);
    if (toOutsideOnly && !in) continue;
    // Only a tetrahedron with a surface face at v is a candidate: the move
    // of any other one would add a sheet of faces around v, never merge or
    // split what is there. An irregular v always has one (an inside
    // tetrahedron carries each of its surface faces).
    const int i = localIndex(t, v);
    bool onSurface = false;
    for (int f = 0; f < 4 && !onSurface; ++f) {
      const Tetrahedron* n = t->neighbour[f];
      onSurface = f != i && n != nullptr && isInside(n) != in;
    }
    if (!onSurface) continue;
    if (onlyUnmoved && moved_[number(t)] != 0) continue;
    if (!in && !allCornersAreSamples(t)) continue;
    int before = 0;
    for (TetVertex* w : t->vertex) before += wasIrregular(w) ? 1 : 0;
    flip(t);
    const int after = irregularCorners(t);
    flip(t);
    const int g = before - after;
    const float c = confidence[number(t)];
    if (best == nullptr || g > bestGain || (g == bestGain && c < bestConfidence)) {
      best = t;
      bestGain = g;
      bestConfidence = c;
    }
  }
  gain = bestGain;
  return best;
}

ManifoldLabellingReport ManifoldLabelling::makeManifold() {
  ManifoldLabellingReport report;
  std::size_t triangles = 0;
  std::vector<TetVertex*> irregular = irregularSamples(triangles);
  report.irregularBefore = static_cast<int>(irregular.size());
  const bool hasSurface = triangles > 0;

  // Invariant of everything below: every irregular sample is in `work` or
  // in `deferred`. It holds at the start (all of them are in `work`), and a
  // move of tetrahedron t changes the surface faces at, and so the link
  // regularity of, the corners of t only (a face at v belongs to two
  // tetrahedra of v's star), which every move puts back on the list.
  WorkList work;
  for (TetVertex* v : irregular) work.push(v);
  const std::vector<uint8_t> given = inside;

  if (report.irregularBefore == 0 && hasSurface) {
    report.unchanged = true;
  } else {
    // An inside region that reaches a corner that is not a sample leaves
    // holes: faces there carry no triangle.
    for (Tetrahedron* t = mesh.firstTetrahedron(0); t != mesh.levelEnd(0); t = t->next) {
      if (!isInside(t) || allCornersAreSamples(t)) continue;
      flip(t);
      ++report.movedFromShell;
      for (TetVertex* v : t->vertex) work.push(v);
    }

    // Repair. Termination: every move marks its tetrahedron as moved and only
    // unmoved tetrahedra are candidates, so the potential "number of unmoved
    // tetrahedra" falls by one at each move and there are at most N moves
    // (N tetrahedra); a pop without a move either discards the sample or
    // defers it, and each move pushes at most four samples, so there are at
    // most (initial samples + 4 N) pops.
    std::vector<TetVertex*> deferred;
    while (!work.empty()) {
      TetVertex* v = work.pop();
      if (isRegular(v)) continue;
      int gain = 0;
      Tetrahedron* t = chooseMove(v, false, true, gain);
      if (t == nullptr || gain <= 0) {
        deferred.push_back(v);
        continue;
      }
      flip(t);
      moved_[number(t)] = 1;
      ++report.repairMoves;
      for (TetVertex* c : t->vertex) work.push(c);
    }

    // Carving. Termination: each move takes one tetrahedron from inside to
    // outside and none comes back, so the potential "number of inside
    // tetrahedra" falls by one at each move: at most N moves, and at most
    // (deferred samples + 5 N) pops. An irregular sample always has an inside
    // tetrahedron in its star (its surface faces come from one), so every
    // irregular sample popped gets a move, and with the invariant above the
    // list runs empty only when no sample is irregular.
    for (TetVertex* v : deferred) work.push(v);
    while (!work.empty()) {
      TetVertex* v = work.pop();
      if (isRegular(v)) continue;
      int gain = 0;
      Tetrahedron* t = chooseMove(v, true, false, gain);
      if (t == nullptr) break;  // not reachable; the final check would report it
      flip(t);
      ++report.carvedTetrahedra;
      for (TetVertex* c : t->vertex) work.push(c);
      work.push(v);
    }
  }

  int count = 0;
  for (Tetrahedron* t = mesh.firstTetrahedron(0); t != mesh.levelEnd(0); t = t->next) count += isInside(t) ? 1 : 0;
  if (count == 0) {
    // A single tetrahedron of samples is bounded by a sphere of four
    // triangles, regular at each corner, whatever surrounds it.
    Tetrahedron* seed = nullptr;
    bool seedGiven = false;
    float seedConfidence = 0.0f;
    for (Tetrahedron* t = mesh.firstTetrahedron(0); t != mesh.levelEnd(0); t = t->next) {
      if (!allCornersAreSamples(t)) continue;
      const bool wasGiven = given[number(t)] != 0;
      const float c = confidence[number(t)];
      if (seed == nullptr || (wasGiven && !seedGiven) || (wasGiven == seedGiven && c > seedConfidence)) {
        seed = t;
        seedGiven = wasGiven;
        seedConfidence = c;
      }
    }
    if (seed != nullptr) {
      flip(seed);
      report.reseeded = true;
      count = 1;
    }
  }
  report.insideTetrahedra = count;

  // The final check, over the whole mesh, independent of the work lists
  // (labels left as given were checked at the start).
  if (!report.unchanged) {
    report.irregularAfter = static_cast<int>(irregularSamples().size());
    for (Tetrahedron* t = mesh.firstTetrahedron(0); t != mesh.levelEnd(0); t = t->next) {
      if (isInside(t) && !allCornersAreSamples(t)) ++report.insideOnShell;
    }
  }
  return report;
}

void ManifoldLabelling::surfaceFaces(std::vector<std::pair<Tetrahedron*, int>>& out) const {
  for (Tetrahedron* t = mesh.firstTetrahedron(0); t != mesh.levelEnd(0); t = t->next) {
    if (!isInside(t)) continue;
    for (int f = 0; f < 4; ++f) {
      const Tetrahedron* n = t->neighbour[f];
      if (n != nullptr && isInside(n)) continue;
      const FaceCorners face = faceCorners(t, f);
      if (!isDataVertex(face.a) || !isDataVertex(face.b) || !isDataVertex(face.c)) continue;
      out.emplace_back(t, f);
    }
  }
}

std::array<TetVertex*, 3> ManifoldLabelling::outwardCorners(const Tetrahedron* t, int f) {
  const FaceCorners face = faceCorners(t, f);
  // Faces 1 and 3 are listed with the opposite corner, which is inside, on
  // their positive side: reversed, their right-hand normal points out.
  if (f == 1 || f == 3) return {face.a, face.c, face.b};
  return {face.a, face.b, face.c};
}

void ManifoldLabelling::surfaceTriangles(std::vector<std::array<TetVertex*, 3>>& out) const {
  std::vector<std::pair<Tetrahedron*, int>> faces;
  surfaceFaces(faces);
  out.reserve(out.size() + faces.size());
  for (const auto& face : faces) out.push_back(outwardCorners(face.first, face.second));
}

}  // namespace zormesh
