// The repair of an inside/outside labelling into one whose surface is a closed
// 2-manifold; see manifold_labelling.h.

#include "surface/manifold_labelling.h"

#include <algorithm>
#include <functional>

#include "delaunay/face_corners.h"
#include "implicit/vertex_roles.h"

namespace zormesh {

namespace {

/// A first-in, first-out list of samples to look at, each listed at most once
/// at a time.
class WorkList {
 public:
  /// A list for the vertices of `mesh` (marks indexed by serial).
  explicit WorkList(const TetMesh& mesh) : queued_(static_cast<std::size_t>(mesh.store.nextVertexSerial), 0) {}
  void push(TetVertex* v) {
    if (v == nullptr || !isDataVertex(v)) return;
    if (queued_[v->serial] != 0) return;
    queued_[v->serial] = 1;
    items_.push_back(v);
  }
  bool empty() const { return head_ == items_.size(); }
  TetVertex* pop() {
    TetVertex* v = items_[head_++];
    queued_[v->serial] = 0;
    if (head_ == items_.size()) {
      items_.clear();
      head_ = 0;
    }
    return v;
  }

 private:
  std::vector<TetVertex*> items_;
  std::size_t head_ = 0;
  std::vector<uint8_t> queued_;
};

}  // namespace

bool allCornersAreSamples(const Tetrahedron* t) {
  for (const TetVertex* v : t->vertex) {
    if (v == nullptr || !isDataVertex(v)) return false;
  }
  return true;
}

ManifoldLabelling::ManifoldLabelling(TetMesh& m, int threads) : ManifoldLabelling(m, threads, {}) {}

ManifoldLabelling::ManifoldLabelling(TetMesh& m, int threads, std::vector<Tetrahedron*>&& listed)
    : mesh(m),
      number(m),
      sampleCorners(number.size(), 0),
      inside(number.size(), 0),
      confidence(number.size(), 0.0f),
      pool_(threads),
      moved_(number.size(), 0) {
  auto maskOf = [this](const Tetrahedron* t) {
    uint8_t mask = 0;
    for (int c = 0; c < 4; ++c) {
      const TetVertex* v = t->vertex[c];
      if (v != nullptr && isDataVertex(v)) mask = static_cast<uint8_t>(mask | (1u << c));
    }
    sampleCorners[number(t)] = mask;
  };
  if (!listed.empty()) {
    tetrahedra = std::move(listed);
    tetNumbers.resize(tetrahedra.size());
    // Each chunk writes the entries of its own tetrahedra only. The array
    // gives the addresses of the records without waiting for the record
    // before: those a few places on are asked for ahead, and their corners
    // once they have come.
    constexpr std::size_t kRecordsAhead = 16, kCornersAhead = 8;
    pool_.forEachChunk(pool_.plan(tetrahedra.size(), 4096), [&](std::size_t, std::size_t begin, std::size_t end) {
      for (std::size_t k = begin; k < end; ++k) {
        if (k + kRecordsAhead < end) prefetchTetrahedron(tetrahedra[k + kRecordsAhead]);
        if (k + kCornersAhead < end) {
          for (const TetVertex* v : tetrahedra[k + kCornersAhead]->vertex) prefetchRecord(v);
        }
        const Tetrahedron* t = tetrahedra[k];
        tetNumbers[k] = number(t);
        maskOf(t);
      }
    });
    return;
  }
  // The list has at most one tetrahedron per number: reserved at once, the
  // array is not copied as it grows.
  tetrahedra.reserve(number.size());
  tetNumbers.reserve(number.size());
  // One pass, on any number of threads: the walk along the list waits on
  // each record's link to the next, and the reads of the corners, which
  // do not depend on one another, fill those waits; on the pool's threads
  // after the walk they would cost more than they save.
  for (Tetrahedron* t = mesh.firstTetrahedron(0); t != mesh.levelEnd(0); t = t->next) {
    tetrahedra.push_back(t);
    tetNumbers.push_back(number(t));
    maskOf(t);
  }
}

void ManifoldLabelling::linkEdges(TetVertex* v, std::vector<std::pair<TetVertex*, TetVertex*>>& out) {
  std::size_t count = 0;
  const Tetrahedron* const* star = nullptr;
  if (starFirst_.empty()) {
    star_.clear();
    mesh.advanceStamp();
    collectStar(mesh, v, v->levelTets[0], star_);
    star = star_.data();
    count = star_.size();
  } else {
    star = knownStar(v, count);
  }
  linkFromStar(v, star, count, out);
}

void ManifoldLabelling::linkFromStar(const TetVertex* v, const Tetrahedron* const* star, std::size_t count,
                                     std::vector<std::pair<TetVertex*, TetVertex*>>& out) const {
  // The link edges of the surface faces at v, each seen once, from the
  // inside tetrahedron of the face.
  for (std::size_t s = 0; s < count; ++s) {
    const Tetrahedron* t = star[s];
    if (!isInside(t)) continue;
    const int i = localIndex(t, v);
    const unsigned samples = sampleCorners[number(t)];
    for (int f = 0; f < 4; ++f) {
      if (f == i) continue;
      const Tetrahedron* n = t->neighbour[f];
      if (n != nullptr && isInside(n)) continue;
      int ends[2];
      int k = 0;
      for (int c = 0; c < 4; ++c) {
        if (c != f && c != i) ends[k++] = c;
      }
      // A face with a corner that is not a sample carries no triangle.
      if (((samples >> ends[0]) & (samples >> ends[1]) & 1u) == 0) continue;
      out.emplace_back(t->vertex[ends[0]], t->vertex[ends[1]]);
    }
  }
}

bool ManifoldLabelling::isSimpleCycle(const std::pair<TetVertex*, TetVertex*>* edges, std::size_t count) {
  return cycle_.isSimpleCycle(edges, count);
}

bool ManifoldLabelling::isRegular(TetVertex* v) {
  linkEdges_.clear();
  linkEdges(v, linkEdges_);
  return isSimpleCycle(linkEdges_.data(), linkEdges_.size());
}

uint32_t ManifoldLabelling::knownLink(TetVertex* v) {
  const uint32_t serial = v->serial;
  if (known_[serial].linkFirst != kNoLink) return serial;
  if (linkBuffer_.size() > 2 * liveLinkEdges_ + (std::size_t(1) << 16)) {
    // Most of the buffer is links forgotten since: keep only the others.
    std::vector<std::pair<TetVertex*, TetVertex*>> kept;
    kept.reserve(2 * liveLinkEdges_ + 64);
    std::size_t listed = 0;
    for (const uint32_t s : linkSerials_) {
      if (known_[s].linkFirst == kNoLink) {
        known_[s].listed = 0;
        continue;
      }
      const uint32_t first = static_cast<uint32_t>(kept.size());
      kept.insert(kept.end(), linkBuffer_.begin() + known_[s].linkFirst, linkBuffer_.begin() + known_[s].linkFirst + known_[s].linkCount);
      known_[s].linkFirst = first;
      linkSerials_[listed++] = s;
    }
    linkSerials_.resize(listed);
    linkBuffer_.swap(kept);
  }
  const std::size_t first = linkBuffer_.size();
  if (known_[serial].inBuckets != 0) {
    // The far edges of the sample's triangles in the first check, which
    // are its surface faces still: no star to walk, no neighbour to read.
    for (uint32_t k = buckets_.start[serial]; k < buckets_.start[serial + 1]; ++k) {
      linkBuffer_.emplace_back(buckets_.corners[k].far[0], buckets_.corners[k].far[1]);
    }
  } else {
    linkEdges(v, linkBuffer_);
  }
  known_[serial].linkFirst = static_cast<uint32_t>(first);
  known_[serial].linkCount = static_cast<uint32_t>(linkBuffer_.size() - first);
  liveLinkEdges_ += known_[serial].linkCount;
  if (known_[serial].listed == 0) {
    known_[serial].listed = 1;
    linkSerials_.push_back(serial);
  }
  return serial;
}

int ManifoldLabelling::linkTriangle(const Tetrahedron* t, int c, LinkEdge out[3]) const {
  const unsigned samples = sampleCorners[number(t)];
  int k = 0;
  for (int f = 0; f < 4; ++f) {
    if (f == c) continue;
    // A face with a corner that is not a sample carries no triangle.
    if ((samples | (1u << f)) != 0xF) continue;
    TetVertex* ends[2];
    int e = 0;
    for (int g = 0; g < 4; ++g) {
      if (g != f && g != c) ends[e++] = t->vertex[g];
    }
    out[k++] = LinkEdge(ends[0], ends[1]);
  }
  return k;
}

bool ManifoldLabelling::staysRegular(const Tetrahedron* t, int c, const std::pair<TetVertex*, TetVertex*>* link,
                                     std::size_t count) {
  // The link L is one simple cycle (or empty) and the move toggles in it the
  // edges of t's link triangle abc whose faces can carry triangles: an edge
  // joins two samples, so either all three (a, b, c samples), at most one,
  // or (never, but handled by the general test) two.
  const unsigned samples = sampleCorners[number(t)];
  int toggledEdges = 0;
  for (int f = 0; f < 4; ++f) {
    if (f != c && (samples | (1u << f)) == 0xF) ++toggledEdges;
  }
  if (toggledEdges == 0) return true;  // the link stays as it is
  // One edge toggled alone leaves a path (L loses it) or adds a chord or a
  // loose edge (L lacks it): never one cycle.
  if (toggledEdges == 1) return false;
  TetVertex* corner[3];
  int k = 0;
  for (int e = 0; e < 4; ++e) {
    if (e != c) corner[k++] = t->vertex[e];
  }
  if (toggledEdges != 3 || count == 0) {
    if (count == 0) return toggledEdges == 3;  // the triangle alone is the new link
    LinkEdge triangle[3];
    const int k = linkTriangle(t, c, triangle);
    return cycle_.isSimpleCycleToggled(link, count, triangle, k);
  }
  // All three toggled. With m of the triangle's edges on the cycle L:
  // m = 3: L is the triangle and the link empties; m = 2 (edges ab and bc):
  // b leaves the cycle and ca closes it, one vertex shorter; m = 1 (ab): the
  // path a-c-b replaces ab, one cycle unless c is on L already (degree 4);
  // m = 0: a second cycle or a vertex of degree more than two.
  bool onLink[3] = {false, false, false};
  bool edgeOnLink[3] = {false, false, false};  // edge opposite corner[i]
  for (std::size_t e = 0; e < count; ++e) {
    const TetVertex* p = link[e].first;
    const TetVertex* q = link[e].second;
    int ip = -1, iq = -1;
    for (int i = 0; i < 3; ++i) {
      if (corner[i] == p) ip = i;
      if (corner[i] == q) iq = i;
    }
    if (ip >= 0) onLink[ip] = true;
    if (iq >= 0) onLink[iq] = true;
    if (ip >= 0 && iq >= 0) edgeOnLink[3 - ip - iq] = true;
  }
  const int m = int(edgeOnLink[0]) + int(edgeOnLink[1]) + int(edgeOnLink[2]);
  if (m >= 2) return true;
  if (m == 0) return false;
  for (int i = 0; i < 3; ++i) {
    if (edgeOnLink[i]) return !onLink[i];
  }
  return false;
}

unsigned ManifoldLabelling::neighbourSides(const Tetrahedron* t, uint32_t numberOfT) {
  uint8_t& sides = neighbourSides_[numberOfT];
  if (sides == 0) {
    // Not known yet (or t has no neighbour at all, then found again each
    // time, to the same value).
    unsigned bits = 0;
    for (int f = 0; f < 4; ++f) {
      const Tetrahedron* n = t->neighbour[f];
      if (n == nullptr) continue;
      bits |= 0x10u << f;
      if (isInside(n)) bits |= 1u << f;
    }
    sides = static_cast<uint8_t>(bits);
  }
  return sides;
}

void ManifoldLabelling::forget(const Tetrahedron* t) {
  // The neighbours that know their neighbours' sides see t's side change.
  for (int f = 0; f < 4; ++f) {
    const Tetrahedron* n = t->neighbour[f];
    if (n == nullptr) continue;
    uint8_t& sides = neighbourSides_[number(n)];
    if (sides == 0) continue;
    for (int g = 0; g < 4; ++g) {
      if (n->neighbour[g] == t) sides = static_cast<uint8_t>(sides ^ (1u << g));
    }
  }
  for (int c = 0; c < 4; ++c) {
    const TetVertex* v = t->vertex[c];
    if (v == nullptr) continue;
    uint8_t& known = known_[v->serial].regularity;
    known_[v->serial].inBuckets = 0;
    const uint32_t first = known_[v->serial].linkFirst;
    if (first == kNoLink) {
      known = kRegularityUnknown;
      continue;
    }
    // The move toggled the three faces of t at v: the link known before,
    // with t's link triangle at v toggled, is the link now (as a set; the
    // cycle test does not depend on the order). A corner regular before
    // keeps what staysRegular says, which reads the link before and needs
    // no cycle test; the others are tested when next asked.
    const uint32_t count = known_[v->serial].linkCount;
    known = known == kRegular && staysRegular(t, c, linkBuffer_.data() + first, count) ? kRegular
                                                                                       : kRegularityUnknown;
    // Toggled in place: an edge that goes takes the last edge's slot, an
    // edge that comes is appended, in the link's own slots while they
    // last, else with the whole link moved after the buffer's end.
    LinkEdge triangle[3];
    const int k = linkTriangle(t, c, triangle);
    LinkEdge* link = linkBuffer_.data() + first;
    uint32_t kept = count;
    LinkEdge added[3];
    int addedCount = 0;
    for (int i = 0; i < k; ++i) {
      const LinkEdge& o = triangle[i];
      uint32_t e = 0;
      while (e < kept && !((link[e].first == o.first && link[e].second == o.second) ||
                           (link[e].first == o.second && link[e].second == o.first))) {
        ++e;
      }
      if (e < kept) {
        link[e] = link[--kept];
      } else {
        added[addedCount++] = o;
      }
    }
    uint32_t at = first;
    if (kept + addedCount > count) {
      at = static_cast<uint32_t>(linkBuffer_.size());
      linkBuffer_.resize(linkBuffer_.size() + kept + addedCount);
      std::copy(linkBuffer_.begin() + first, linkBuffer_.begin() + first + kept, linkBuffer_.begin() + at);
      known_[v->serial].linkFirst = at;
    }
    std::copy(added, added + addedCount, linkBuffer_.begin() + at + kept);
    liveLinkEdges_ -= count;
    known_[v->serial].linkCount = kept + static_cast<uint32_t>(addedCount);
    liveLinkEdges_ += known_[v->serial].linkCount;
  }
}

bool ManifoldLabelling::mayBecomeRegular(const LinkDefects& defects, const Tetrahedron* t) {
  if (defects.count == LinkDefects::kMany) return false;
  for (int b = 0; b < defects.count; ++b) {
    const TetVertex* w = defects.vertex[b];
    if (w != t->vertex[0] && w != t->vertex[1] && w != t->vertex[2] && w != t->vertex[3]) return false;
  }
  return true;
}

bool ManifoldLabelling::isRegularKnown(TetVertex* v) {
  uint8_t& known = known_[v->serial].regularity;
  if (known == kRegularityUnknown) {
    const uint32_t s = knownLink(v);
    known = cycle_.isSimpleCycle(linkBuffer_.data() + known_[s].linkFirst, known_[s].linkCount, &defects_[s]) ? kRegular
                                                                                                   : kIrregular;
  }
  return known == kRegular;
}

std::vector<TetVertex*> ManifoldLabelling::irregularSamples() {
  std::size_t triangles = 0;
  return irregularSamples(triangles);
}

std::vector<TetVertex*> ManifoldLabelling::irregularSamples(std::size_t& triangleCount, int* surfacePieces) {
  return irregularSamples(triangleCount, surfacePieces, false);
}

std::vector<TetVertex*> ManifoldLabelling::irregularSamples(std::size_t& triangleCount, int* surfacePieces,
                                                            bool piecesOnlyWhenRegular, CornerBuckets* keep) {
  // The whole surface at once, from its triangles, instead of one star per
  // sample: a sample is regular exactly when every surface edge at it has
  // two triangles (each link vertex has degree two) and its triangles form
  // one fan, joined through those edges (the link is one cycle). The
  // corners are bucketed by their sample's serial, so that each sample's
  // few edges are matched among themselves.
  std::vector<std::array<TetVertex*, 3>> triangles;
  surfaceTriangles(triangles);
  triangleCount = triangles.size();
  const std::size_t cornerCount = 3 * triangles.size();
  const std::size_t serials = static_cast<std::size_t>(mesh.store.nextVertexSerial);
  CornerBuckets local;
  CornerBuckets& buckets = keep != nullptr ? *keep : local;
  std::vector<uint32_t>& start = buckets.start;
  start.assign(serials + 1, 0);
  // Each corner's serial read once: the second pass would read every
  // vertex record again.
  std::vector<uint32_t>& serialOf = buckets.serialOf;
  serialOf.resize(cornerCount);
  for (std::size_t c = 0; c < cornerCount; ++c) {
    const uint32_t serial = triangles[c / 3][c % 3]->serial;
    serialOf[c] = serial;
    ++start[serial + 1];
  }
  for (std::size_t v = 0; v < serials; ++v) start[v + 1] += start[v];
  // Each bucket entry carries the far edge of its corner (the corner's
  // link edge) with the corner's number: the scatter writes it once, and
  // the matching below and the repair's links then read the buckets in
  // order instead of gathering triangles from all over their list.
  if (buckets.capacity < cornerCount) {
    buckets.corners.reset(new CornerBuckets::Corner[cornerCount]);
    buckets.capacity = cornerCount;
  }
  CornerBuckets::Corner* const corners = buckets.corners.get();
  {
    // One range of serials per thread, each scanning all corners and
    // writing its own buckets: the scatter's misses are spread over the
    // threads, and each bucket still fills in corner order.
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    const std::size_t threads = static_cast<std::size_t>(pool_.threadCount());
    const ChunkPlan ranges{serials, std::max<std::size_t>(1, (serials + threads - 1) / threads)};
    pool_.forEachChunk(ranges, [&](std::size_t, std::size_t lo, std::size_t hi) {
      for (uint32_t c = 0; c < cornerCount; ++c) {
        const uint32_t serial = serialOf[c];
        if (serial < lo || serial >= hi) continue;
        const auto& t = triangles[c / 3];
        corners[fill[serial]++] = CornerBuckets::Corner{{t[(c % 3 + 1) % 3], t[(c % 3 + 2) % 3]}, c};
      }
    });
  }
  auto root = [](std::vector<uint32_t>& parent, uint32_t c) {
    while (parent[c] != c) c = parent[c] = parent[parent[c]];
    return c;
  };
  // The samples in chunks of serials, each chunk on its own: it lists the
  // first corner of each of its irregular samples and, for the pieces, the
  // pairs of triangles that share an edge with two triangles (found at both
  // ends of the edge; joining them in any order gives the same pieces).
  struct Part {
    std::vector<uint32_t> firstCorner;
    std::vector<std::pair<uint32_t, uint32_t>> joined;
  };
  // A far vertex of a sample's fan: the local numbers (in bucket order) of
  // the first two triangles that have it, and how many do.
  struct Far {
    const TetVertex* vertex;
    uint32_t triangle[2];
    uint32_t count;
  };
  const ChunkPlan plan = pool_.plan(serials, 1024);
  std::vector<Part> parts(plan.chunks());
  const bool wantPieces = surfacePieces != nullptr;
  pool_.forEachChunk(plan, [&](std::size_t chunk, std::size_t vBegin, std::size_t vEnd) {
    Part& part = parts[chunk];
    std::vector<Far> far;
    std::vector<uint32_t> fan;
    bool joinPieces = wantPieces;
    for (std::size_t v = vBegin; v < vEnd; ++v) {
      const uint32_t begin = start[v], end = start[v + 1];
      if (begin == end) continue;
      const uint32_t k = end - begin;
      // The far vertices found by a scan of those found so far: a fan has
      // a handful, and a scan of them beats sorting the spokes.
      far.clear();
      auto meet = [&](const TetVertex* w, uint32_t i) {
        for (Far& f : far) {
          if (f.vertex != w) continue;
          if (f.count < 2) f.triangle[f.count] = i;
          ++f.count;
          return;
        }
        far.push_back(Far{w, {i, 0}, 1});
      };
      for (uint32_t i = 0; i < k; ++i) {
        meet(corners[begin + i].far[0], i);
        meet(corners[begin + i].far[1], i);
      }
      fan.resize(k);
      for (uint32_t i = 0; i < k; ++i) fan[i] = i;
      bool irregular = false;
      for (const Far& f : far) {
        if (f.count == 2) {
          fan[root(fan, f.triangle[0])] = root(fan, f.triangle[1]);
          if (joinPieces) {
            part.joined.emplace_back(corners[begin + f.triangle[0]].corner / 3, corners[begin + f.triangle[1]].corner / 3);
          }
        } else {
          irregular = true;  // an edge with other than two triangles
        }
      }
      for (uint32_t i = 1; i < k && !irregular; ++i) irregular = root(fan, i) != root(fan, 0);
      if (irregular) {
        part.firstCorner.push_back(corners[begin].corner);
        // The pieces are not wanted once a sample is irregular.
        if (piecesOnlyWhenRegular) {
          joinPieces = false;
          part.joined.clear();
        }
      }
    }
  });
  std::vector<uint32_t> firstCorner;  // of each irregular sample, to list them in triangle order
  for (const Part& part : parts) firstCorner.insert(firstCorner.end(), part.firstCorner.begin(), part.firstCorner.end());
  if (wantPieces && piecesOnlyWhenRegular && !firstCorner.empty()) {
    *surfacePieces = 0;
  } else if (wantPieces) {
    // Triangles joined through edges with two triangles: the pieces of the
    // surface.
    std::vector<uint32_t> piece(triangles.size());
    for (uint32_t t = 0; t < piece.size(); ++t) piece[t] = t;
    for (const Part& part : parts) {
      for (const auto& [a, b] : part.joined) piece[root(piece, a)] = root(piece, b);
    }
    int pieces = 0;
    for (uint32_t t = 0; t < piece.size(); ++t) pieces += piece[t] == t ? 1 : 0;
    *surfacePieces = pieces;
  }
  std::sort(firstCorner.begin(), firstCorner.end());
  std::vector<TetVertex*> out;
  for (uint32_t c : firstCorner) out.push_back(triangles[c / 3][c % 3]);
  return out;
}

Tetrahedron* const* ManifoldLabelling::knownStar(TetVertex* v, std::size_t& count) {
  uint32_t& first = starFirst_[v->serial];
  if (first == kNoLink) {
    first = static_cast<uint32_t>(starBuffer_.size());
    mesh.advanceStamp();
    collectStar(mesh, v, v->levelTets[0], starBuffer_);
    starCount_[v->serial] = static_cast<uint32_t>(starBuffer_.size() - first);
    // The numbers and v's corner of the star's tetrahedra beside it, read
    // now from records the walk has just read: chooseMove then filters the
    // star from side arrays alone.
    for (std::size_t k = first; k < starBuffer_.size(); ++k) {
      const Tetrahedron* t = starBuffer_[k];
      starNumber_.push_back(number(t));
      starCorner_.push_back(static_cast<uint8_t>(localIndex(t, v)));
    }
  }
  count = starCount_[v->serial];
  return starBuffer_.data() + first;
}

Tetrahedron* ManifoldLabelling::chooseMove(TetVertex* v, bool toOutsideOnly, bool onlyUnmoved, int& gain) {
  // The star read by index, not through a pointer: the links gathered
  // below may add stars to the buffer and move it.
  std::size_t count = 0;
  knownStar(v, count);
  const std::size_t starFirst = starFirst_[v->serial];
  // The links of the corners of the star as they are (known from before
  // unless a move changed them): moving t changes the surface faces at its
  // corner w exactly on the three faces of t that hold w (each turns from
  // surface to not or back), so w's link after the move is its link before
  // with the three edges of t's link triangle at w toggled, and the count of
  // irregular corners after a move needs no new star.
  Tetrahedron* best = nullptr;
  int bestGain = 0;
  float bestConfidence = 0.0f;
  for (std::size_t s = 0; s < count; ++s) {
    // The filters below read side arrays only, through the number kept
    // beside the star: most of the star fails them, and its records (and
    // their neighbours') are then never read.
    const uint32_t numberOfT = starNumber_[starFirst + s];
    const bool in = inside[numberOfT] != 0;
    if (toOutsideOnly && !in) continue;
    // Only a tetrahedron with a surface face at v is a candidate: the move
    // of any other one would add a sheet of faces around v, never merge or
    // split what is there. An irregular v always has one (an inside
    // tetrahedron carries each of its surface faces).
    if (onlyUnmoved && moved_[numberOfT] != 0) continue;
    const unsigned samples = sampleCorners[numberOfT];
    if (!in && samples != 0xF) continue;
    Tetrahedron* t = starBuffer_[starFirst + s];
    const unsigned sides = neighbourSides(t, numberOfT);
    // Faces other than v's opposite one with a neighbour on the other side.
    const unsigned across = (sides >> 4) & (in ? ~sides : sides) & ~(1u << starCorner_[starFirst + s]) & 0xFu;
    if (across == 0) continue;
    // The gain is at most the irregular corners before: a move that cannot
    // beat the best so far, even making them all regular, is not
    // evaluated.
    int before = 0;
    for (int c = 0; c < 4; ++c) {
      if (((samples >> c) & 1u) == 0) continue;
      TetVertex* w = t->vertex[c];
      if (!isRegularKnown(w)) ++before;
      // The corner's link is read below, after the other corners' entries:
      // asked for now, it arrives meanwhile.
      const KnownSample& k = known_[w->serial];
      if (k.linkFirst != kNoLink) prefetchRecord(linkBuffer_.data() + k.linkFirst);
    }
    const float confidenceOfT = confidence[numberOfT];
    auto beats = [&](int g) {
      return best == nullptr || g > bestGain || (g == bestGain && confidenceOfT < bestConfidence);
    };
    if (!beats(before)) continue;
    int after = 0;
    for (int c = 0; c < 4 && beats(before - after); ++c) {
      TetVertex* w = t->vertex[c];
      if (((samples >> c) & 1u) == 0) continue;
      const uint32_t link = knownLink(w);
      if (isRegularKnown(w)) {
        after += staysRegular(t, c, linkBuffer_.data() + known_[link].linkFirst, known_[link].linkCount) ? 0 : 1;
        continue;
      }
      // A link vertex of w whose degree is not two and that is none of t's
      // corners keeps its degree, and w stays irregular.
      const LinkDefects& defects = defects_[w->serial];
      if (!mayBecomeRegular(defects, t)) {
        ++after;
        continue;
      }
      LinkEdge triangle[3];
      const int k = linkTriangle(t, c, triangle);
      const LinkEdge* edges = linkBuffer_.data() + known_[link].linkFirst;
      if (defects.count == 0) {
        // Every degree two, several cycles (a pinch, the commonest fault
        // where the carving works): decided by a scan for the triangle.
        after += LinkCycleTest::becomesOneCycle(edges, known_[link].linkCount, defects.cycles, triangle, k) ? 0 : 1;
        continue;
      }
      // The toggled link tested in place: the move changes at most three
      // of its edges, and a copy to change them would cost more than the
      // test.
      after += cycle_.isSimpleCycleToggled(edges, known_[link].linkCount, triangle, k) ? 0 : 1;
    }
    const int g = before - after;
    if (beats(g)) {
      best = t;
      bestGain = g;
      bestConfidence = confidenceOfT;
    }
  }
  gain = bestGain;
  return best;
}

ManifoldLabellingReport ManifoldLabelling::makeManifold() {
  ManifoldLabellingReport report;
  // Regularity and links of the samples as last found, forgotten at every
  // corner of a tetrahedron that moves (a move changes the links of its
  // corners only).
  const std::size_t serials = static_cast<std::size_t>(mesh.store.nextVertexSerial);
  known_.assign(serials, KnownSample{kNoLink, 0, kRegularityUnknown, 0, 0});
  defects_.resize(serials);
  starFirst_.assign(serials, kNoLink);
  starCount_.assign(serials, 0);
  starBuffer_.clear();
  starNumber_.clear();
  starCorner_.clear();
  neighbourSides_.assign(number.size(), 0);
  linkBuffer_.clear();
  linkSerials_.clear();
  liveLinkEdges_ = 0;
  std::size_t triangles = 0;
  // The pieces count only when the labels stay as given; otherwise the final
  // check counts them on the result.
  std::vector<TetVertex*> irregular = irregularSamples(triangles, &report.surfacePieces, true, &buckets_);
  report.irregularBefore = static_cast<int>(irregular.size());
  // The first check found the regularity of every sample and, in its
  // buckets, every sample's link: both are known from here on until a move
  // touches the sample (the links of the irregular ones come with their
  // defects when first asked).
  for (KnownSample& k : known_) {
    k.regularity = kRegular;
    k.inBuckets = 1;
  }
  for (TetVertex* v : irregular) known_[v->serial].regularity = kRegularityUnknown;
  const bool hasSurface = triangles > 0;

  // Invariant of everything below: every irregular sample is in `work` or
  // in `deferred`. It holds at the start (all of them are in `work`), and a
  // move of tetrahedron t changes the surface faces at, and so the link
  // regularity of, the corners of t only (a face at v belongs to two
  // tetrahedra of v's star), which every move puts back on the list.
  WorkList work(mesh);
  for (TetVertex* v : irregular) work.push(v);
  const std::vector<uint8_t> given = inside;

  if (report.irregularBefore == 0 && hasSurface) {
    report.unchanged = true;
  } else {
    // An inside region that reaches a corner that is not a sample leaves
    // holes: faces there carry no triangle.
    for (std::size_t k = 0; k < tetrahedra.size(); ++k) {
      const uint32_t n = tetNumbers[k];
      if (inside[n] == 0 || sampleCorners[n] == 0xF) continue;
      Tetrahedron* t = tetrahedra[k];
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
      if (isRegularKnown(v)) continue;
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
      if (isRegularKnown(v)) continue;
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
  for (const uint32_t n : tetNumbers) count += inside[n] != 0 ? 1 : 0;
  if (count == 0) {
    // A single tetrahedron of samples is bounded by a sphere of four
    // triangles, regular at each corner, whatever surrounds it.
    Tetrahedron* seed = nullptr;
    bool seedGiven = false;
    float seedConfidence = 0.0f;
    for (Tetrahedron* t : tetrahedra) {
      if (!hasSampleCorners(t)) continue;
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
    std::size_t triangles = 0;
    // In the first check's buckets, no longer read by the repair: their
    // pages are mapped already.
    report.irregularAfter =
        static_cast<int>(irregularSamples(triangles, &report.surfacePieces, false, &buckets_).size());
    for (const uint32_t n : tetNumbers) {
      if (inside[n] != 0 && sampleCorners[n] != 0xF) ++report.insideOnShell;
    }
  }
  known_.clear();
  defects_.clear();
  buckets_ = CornerBuckets();
  starFirst_.clear();
  starCount_.clear();
  starBuffer_.clear();
  starNumber_.clear();
  starCorner_.clear();
  neighbourSides_.clear();
  linkBuffer_.clear();
  linkSerials_.clear();
  return report;
}

template <class Visit>
void ManifoldLabelling::forEachSurfaceFaceIn(std::size_t begin, std::size_t end, Visit visit) const {
  // The side arrays are tested first, through the numbers beside the
  // list: an outside tetrahedron's record, and the neighbour across a face
  // that carries no triangle, are never read.
  for (std::size_t k = begin; k < end; ++k) {
    const uint32_t at = tetNumbers[k];
    if (inside[at] == 0) continue;
    Tetrahedron* t = tetrahedra[k];
    const unsigned samples = sampleCorners[at];
    for (int f = 0; f < 4; ++f) {
      if ((samples | (1u << f)) != 0xF) continue;
      const Tetrahedron* n = t->neighbour[f];
      if (n != nullptr && isInside(n)) continue;
      visit(t, f);
    }
  }
}

void ManifoldLabelling::surfaceFaces(std::vector<std::pair<Tetrahedron*, int>>& out) const {
  auto into = [](std::vector<std::pair<Tetrahedron*, int>>& list) {
    return [&list](Tetrahedron* t, int f) { list.emplace_back(t, f); };
  };
  if (pool_.threadCount() == 1) {
    forEachSurfaceFaceIn(0, tetrahedra.size(), into(out));
    return;
  }
  // Each chunk lists its own faces; the lists joined in chunk order are the
  // faces in level-list order.
  const ChunkPlan plan = pool_.plan(tetrahedra.size(), 8192);
  std::vector<std::vector<std::pair<Tetrahedron*, int>>> parts(plan.chunks());
  pool_.forEachChunk(plan, [&](std::size_t chunk, std::size_t begin, std::size_t end) {
    forEachSurfaceFaceIn(begin, end, into(parts[chunk]));
  });
  std::size_t total = out.size();
  for (const auto& part : parts) total += part.size();
  out.reserve(total);
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
}

std::size_t ManifoldLabelling::surfaceFaceCount() const {
  const ChunkPlan plan = pool_.plan(tetrahedra.size(), 8192);
  std::vector<std::size_t> counts(plan.chunks(), 0);
  pool_.forEachChunk(plan, [&](std::size_t chunk, std::size_t begin, std::size_t end) {
    std::size_t count = 0;
    forEachSurfaceFaceIn(begin, end, [&count](Tetrahedron*, int) { ++count; });
    counts[chunk] = count;
  });
  std::size_t count = 0;
  for (std::size_t c : counts) count += c;
  return count;
}

std::array<TetVertex*, 3> ManifoldLabelling::outwardCorners(const Tetrahedron* t, int f) {
  const FaceCorners face = faceCorners(t, f);
  // Faces 1 and 3 are listed with the opposite corner, which is inside, on
  // their positive side: reversed, their right-hand normal points out.
  if (f == 1 || f == 3) return {face.a, face.c, face.b};
  return {face.a, face.b, face.c};
}

void ManifoldLabelling::surfaceTriangles(std::vector<std::array<TetVertex*, 3>>& out) const {
  if (pool_.threadCount() == 1) {
    // One pass: the corners are read while the face's record is at hand.
    forEachSurfaceFaceIn(0, tetrahedra.size(), [&out](Tetrahedron* t, int f) { out.push_back(outwardCorners(t, f)); });
    return;
  }
  std::vector<std::pair<Tetrahedron*, int>> faces;
  surfaceFaces(faces);
  // The corners are read from each face's tetrahedron, a record the list
  // of faces does not hold: on the pool's threads, each face into its own
  // slot.
  const std::size_t base = out.size();
  out.resize(base + faces.size());
  pool_.forEachChunk(pool_.plan(faces.size(), 4096), [&](std::size_t, std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) out[base + k] = outwardCorners(faces[k].first, faces[k].second);
  });
}

}  // namespace zormesh
