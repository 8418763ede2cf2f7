// Level draw, location samples, visibility walk and hierarchy descent.

#include "delaunay/location.h"

#include "delaunay/predicates.h"

namespace zormesh {

namespace {

inline int32_t advanceGenerator(int32_t s) { return (421 * s + 2073) % 32749; }

inline double squaredDistance(const TetVertex* a, const float* p) {
  const double dx = static_cast<double>(a->x) - p[0];
  const double dy = static_cast<double>(a->y) - p[1];
  const double dz = static_cast<double>(a->z) - p[2];
  return dx * dx + dy * dy + dz * dz;
}

/// The corner of t nearest to p: corners 0 and 1 (1 wins a tie), corners 2
/// and 3 (3 wins a tie), then the two winners (the one of 2 and 3 wins a tie).
inline TetVertex* nearestCorner(const Tetrahedron* t, const float* p) {
  const double d0 = squaredDistance(t->vertex[0], p), d1 = squaredDistance(t->vertex[1], p);
  const double d2 = squaredDistance(t->vertex[2], p), d3 = squaredDistance(t->vertex[3], p);
  TetVertex* first = d0 < d1 ? t->vertex[0] : t->vertex[1];
  const double dFirst = d0 < d1 ? d0 : d1;
  TetVertex* second = d2 < d3 ? t->vertex[2] : t->vertex[3];
  const double dSecond = d2 < d3 ? d2 : d3;
  return dFirst < dSecond ? first : second;
}

/// Starts loading the four neighbours of t, one of which the walk steps
/// into next, and fills w with the positions of t's corners.
inline void enterTetrahedron(const Tetrahedron* t, const float* w[4]) {
  for (const Tetrahedron* n : t->neighbour) prefetchTetrahedronCorners(n);
  for (int k = 0; k < 4; ++k) w[k] = t->vertex[k]->position();
}

/// The face of t shared with its neighbour `previous`.
inline int faceTowards(const Tetrahedron* t, const Tetrahedron* previous) {
  return t->neighbour[0] == previous ? 0 : t->neighbour[1] == previous ? 1 : t->neighbour[2] == previous ? 2 : 3;
}

inline bool sampleAccepts(const TetMesh& mesh, int32_t k) {
  if (k >= mesh.sampleCapacity) return false;
  const float kf = static_cast<float>(k);
  return static_cast<float>(mesh.levelCounts[mesh.topLevel]) > ((kf * mesh.sampleCoefficient) * kf) * kf;
}

}  // namespace

int16_t drawLevel(LevelGenerator& generator, int16_t maxLevel) {
  int32_t s = advanceGenerator(generator.state);
  int16_t level = 0;
  if (s % generator.ratio == 0) {
    while (level < maxLevel) {
      ++level;
      s = advanceGenerator(s);
      if (s % generator.ratio != 0) break;
    }
  }
  generator.state = s;
  return level;
}

void updateSamples(TetMesh& mesh, TetVertex* v, int level) {
  if (level == mesh.topLevel && sampleAccepts(mesh, mesh.topSampleCount)) {
    mesh.topSample[mesh.topSampleCount++] = v;
  }
  if (level == mesh.topLevel - 1 && sampleAccepts(mesh, mesh.subSampleCount)) {
    mesh.subSample[mesh.subSampleCount++] = v;
  }
}

StartPoint findStartTetrahedron(const TetMesh& mesh, const TetVertex* v, int level) {
  const int top = mesh.topLevel;
  int s = top;
  if (level < top && mesh.levelCounts[top] < mesh.minTopCount) s = top - 1;

  TetVertex* const* sample = nullptr;
  int32_t count = 0;
  if (s == top && mesh.levelCounts[top] > mesh.minSampleCount) {
    sample = mesh.topSample;
    count = mesh.topSampleCount;
  } else if (s == top - 1 && mesh.levelCounts[top - 1] > mesh.minSampleCount) {
    sample = mesh.subSample;
    count = mesh.subSampleCount;
  }

  const TetVertex* from = mesh.topSample[0];  // the corner c0
  if (sample != nullptr && count > 0) {
    from = sample[0];
    double best = squaredDistance(from, v->position());
    for (int32_t k = 1; k < count; ++k) {
      const double d = squaredDistance(sample[k], v->position());
      if (d < best) {
        best = d;
        from = sample[k];
      }
    }
  }
  return StartPoint{s, from->levelTets[s]};
}

Tetrahedron* walkToContaining(const TetMesh& mesh, const float p[3], Tetrahedron* start,
                              int* coincident) {
  const GridPredicates& g = mesh.grid;
  const TetVertex* const outer = mesh.outerVertex;
  Tetrahedron* t = start;
  if (t == nullptr || isOuterTetrahedron(t, outer)) return nullptr;
  // The face the walk came in through: p lies strictly on the inner side of
  // it (it was strictly outside the same face seen from the previous
  // tetrahedron), so its orientation is known to be +1 without evaluation.
  int entered = -1;
  for (;;) {
    // The next tetrahedron is one of the four neighbours; start loading all
    // of them while the orientations are computed.
    const float* w[4];
    enterTetrahedron(t, w);
    // Try the faces in the order 0-3 and cross the first one that has p
    // strictly on its outer side.
    int o[4];
    const int crossed = firstSeparatingFace(g, w, p, entered, o);
    if (crossed < 0) {
      // Inside or on the boundary. Exactly one positive orientation means p
      // lies on the three other faces: it is that corner.
      if (o[0] + o[1] + o[2] + o[3] == 1) {
        *coincident = o[0] != 0 ? 0 : o[1] != 0 ? 1 : o[2] > 0 ? 2 : 3;
      } else {
        *coincident = -1;
      }
      return t;
    }
    Tetrahedron* previous = t;
    t = t->neighbour[crossed];
    if (t == nullptr || isOuterTetrahedron(t, outer)) return nullptr;  // the walk has left the cube
    entered = faceTowards(t, previous);
  }
}

Tetrahedron* walkToContainingDirectly(const TetMesh& mesh, const float p[3], Tetrahedron* start,
                                      int* coincident) {
  const GridPredicates& g = mesh.grid;
  const TetVertex* const outer = mesh.outerVertex;
  Tetrahedron* t = start;
  if (t == nullptr || isOuterTetrahedron(t, outer)) return nullptr;
  int entered = -1;
  for (;;) {
    const float* w[4];
    enterTetrahedron(t, w);
    // All four faces are evaluated (the one entered by is known positive);
    // the most negative estimate picks among those with p outside.
    int o[4];
    double estimate[4];
    faceOrientations(g, w, p, entered, o, estimate);
    int crossed = -1;
    double most = 0.0;
    for (int k = 0; k < 4; ++k) {
      if (o[k] < 0 && (crossed < 0 || estimate[k] < most)) {
        crossed = k;
        most = estimate[k];
      }
    }
    if (crossed < 0) {
      if (o[0] > 0 && o[1] > 0 && o[2] > 0 && o[3] > 0) {
        *coincident = -1;
        return t;
      }
      return walkToContaining(mesh, p, start, coincident);  // p on the boundary: take the first-face path
    }
    Tetrahedron* previous = t;
    t = t->neighbour[crossed];
    // Not reached for a point within the bound; the first-face walk tells.
    if (t == nullptr || isOuterTetrahedron(t, outer)) return walkToContaining(mesh, p, start, coincident);
    entered = faceTowards(t, previous);
  }
}

TetVertex* descendHierarchy(const TetMesh& mesh, int startLevel, Tetrahedron** slots,
                            const TetVertex* v, Tetrahedron* start) {
  if (startLevel < 0) return nullptr;
  int level = startLevel;
  for (;;) {
    int c = -1;
    Tetrahedron* t = walkToContainingDirectly(mesh, v->position(), start, &c);
    slots[level] = t;
    if (t == nullptr) return nullptr;
    if (c >= 0) return t->vertex[c];
    if (level == 0) return nullptr;
    start = nearestCorner(t, v->position())->levelTets[level - 1];
    --level;
  }
}

Tetrahedron* locatePoint(TetMesh& mesh, float p[3], int* coincident) {
  snapCoordinate(mesh.grid, p[0]);
  snapCoordinate(mesh.grid, p[1]);
  snapCoordinate(mesh.grid, p[2]);
  if (!isSnappedPointValid(p)) return nullptr;

  TetVertex* q = mesh.newVertex(p[0], p[1], p[2], mesh.topLevel);
  const StartPoint s = findStartTetrahedron(mesh, q, mesh.topLevel);
  Tetrahedron* last = s.tet;
  for (int level = s.level; level >= 0 && last != nullptr; --level) {
    int c = -1;
    Tetrahedron* t = walkToContainingDirectly(mesh, q->position(), last, &c);
    if (t == nullptr) {
      last = nullptr;
      break;
    }
    last = t;
    if (c >= 0 || level == 0) break;
    last = nearestCorner(t, q->position())->levelTets[level - 1];
  }
  Tetrahedron* result = last != nullptr ? walkToContainingDirectly(mesh, q->position(), last, coincident) : nullptr;
  mesh.releaseVertex(q);
  return result;
}

}  // namespace zormesh
