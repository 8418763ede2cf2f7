// Normal estimation from Voronoi poles.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/message_stream.h"
#include "platform/thread_pool.h"
#include "delaunay/circumcentre.h"
#include "geometry/vector.h"
#include "implicit/normal_estimator.h"
#include "implicit/star_walk.h"
#include "implicit/vertex_roles.h"

namespace zormesh {

namespace {

/// A tetrahedron is well supported when at least three of its corners are
/// data vertices: its circumcentre is then a Voronoi vertex shaped by the
/// samples, not by the bounding shell or the cube corners.
bool isWellSupported(const Tetrahedron* t) {
  int data = 0;
  for (const TetVertex* v : t->vertex) data += (v != nullptr && isDataVertex(v)) ? 1 : 0;
  return data >= 3;
}

inline float dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

/// d = c - v in single precision.
inline void difference(const float* c, const TetVertex* v, float d[3]) {
  d[0] = c[0] - v->x;
  d[1] = c[1] - v->y;
  d[2] = c[2] - v->z;
}

/// Inserts t, of squared radius r2, into the list of pole tetrahedra,
/// kept in decreasing squared radius (`radii` holds those of the entries):
/// no change when t is already listed; the first empty entry; or the place
/// of the first entry of smaller radius, shifting the rest down (the last
/// drops out).
void insertPoleTetrahedron(Tetrahedron* (&list)[6], float (&radii)[6], Tetrahedron* t, float r2) {
  for (int k = 0; k < 6; ++k) {
    if (list[k] == t) return;
    if (list[k] == nullptr) {
      list[k] = t;
      radii[k] = r2;
      return;
    }
    if (radii[k] < r2) {
      for (int m = 5; m > k; --m) {
        list[m] = list[m - 1];
        radii[m] = radii[m - 1];
      }
      list[k] = t;
      radii[k] = r2;
      return;
    }
  }
}

/// The first corner of t, in corner order, that is a data vertex; null
/// when none is.
const TetVertex* firstDataCorner(const Tetrahedron* t) {
  for (const TetVertex* c : t->vertex) {
    if (c != nullptr && isDataVertex(c)) return c;
  }
  return nullptr;
}

/// The message of a vertex whose pole lies on the vertex itself: no
/// direction to it, and the sum of the directions to the cell's corners
/// (printed) vanished too.
void reportPoleOnVertex(const TetVertex* v, const float sum[3]) {
  PrintTo(MessageStream, "PB WITH NORMAL: [i.i.:%d xyz: %f %f %f] %f %f %f\n", static_cast<int>(v->serial), v->x,
          v->y, v->z, sum[0], sum[1], sum[2]);
}

}  // namespace

const std::vector<NormalEstimator::Sample>& NormalEstimator::samples() {
  if (!listed_ && mesh != nullptr) {
    for (VertexIterator it(*mesh); !it.done(); it.advance()) {
      TetVertex* v = it.vertex();
      if (isDataVertex(v)) {
        samples_.push_back(Sample{v, &vertexAttributes(v)});
      } else if (v->kind == kShellPointKind) {
        shell_.push_back(v);
      }
    }
    listed_ = true;
  }
  return samples_;
}

void NormalEstimator::estimateNormals() {
  if (mesh == nullptr) return;
  const std::vector<Sample>& list = samples();
  // The attributes are allocated before the threads start: on first use
  // they would be allocated for a whole block, by whichever thread came
  // first.
  allocateAllAttributes(*mesh);
  ThreadPool pool(threads);
  // Each vertex writes only its own attributes and the circumcentre caches
  // of the tetrahedra whose first data corner it is; it computes the
  // circumcentres of its star itself rather than reading caches that
  // others may be writing (see centreOf).
  const ChunkPlan plan = pool.plan(list.size(), 64);
  std::vector<std::vector<PoleOnVertex>> messages(plan.chunks());
  pool.forEachChunk(
      plan,
      [&](std::size_t chunk, std::size_t begin, std::size_t end) {
        Scratch scratch;
        // Alone, the estimation reads and fills the caches as it goes,
        // which computes each circumcentre once rather than once per corner.
        scratch.concurrent = pool.threadCount() > 1;
        scratch.messages = &messages[chunk];
        StarWalk walk;
        std::vector<Tetrahedron*> star;
        star.reserve(200);
        for (std::size_t k = begin; k < end; ++k) {
          // The star walk of a sample starts at its first tetrahedron, found
          // through its record: both loads start a few samples ahead.
          if (k + 8 < end) prefetchRecord(list[k + 8].vertex);
          if (k + 4 < end) prefetchRecord(list[k + 4].vertex->levelTets[0]);
          TetVertex* v = list[k].vertex;
          star.clear();
          walk.collect(v, v->levelTets[0], star);
          estimateVertexNormal(v, star, scratch);
        }
      },
      LoopProgress{progress, 0, true});
  for (const std::vector<PoleOnVertex>& chunk : messages) {
    for (const PoleOnVertex& m : chunk) {
      reportPoleOnVertex(m.vertex, m.sum);
    }
  }
}

void NormalEstimator::estimateVertexNormal(TetVertex* v, const std::vector<Tetrahedron*>& star) {
  scratch_.messages = nullptr;
  scratch_.concurrent = false;
  estimateVertexNormal(v, star, scratch_);
}

NormalEstimator::Centre NormalEstimator::centreOf(Tetrahedron* t, const TetVertex* v, const Scratch& scratch) {
  if (!scratch.concurrent) {
    float* cached = computeCircumcentre(t);
    return Centre{cached, {cached[0], cached[1], cached[2]}, tetAttributes(t).squaredRadius};
  }
  // Computed here, by the rules of the cache, without reading the cache:
  // other threads may be filling it. Only the estimation of the tetrahedron's
  // first data corner writes it, so that each cache has one writer.
  TetAttributes& cache = tetAttributes(t);
  TetAttributes local;
  fillCircumcentre(t, local);
  if (firstDataCorner(t) == v) {
    for (int k = 0; k < 3; ++k) cache.circumcentre[k] = local.circumcentre[k];
    cache.squaredRadius = local.squaredRadius;
  }
  return Centre{cache.circumcentre, {local.circumcentre[0], local.circumcentre[1], local.circumcentre[2]},
                local.squaredRadius};
}

void NormalEstimator::estimateFromWholeStar(TetVertex* v, const std::vector<Tetrahedron*>& star,
                                            const Scratch& scratch, VertexAttributes& a, float (&poleAt)[3],
                                            float (&poleRadii)[6]) {
  // Fallback over the whole star: the farthest circumcentre is the pole,
  // the farthest one on the other side of v the antipole, and the normal
  // points to the pole. The spread of 1 keeps the vertex from orienting
  // others.
  float farthest = 0.0f;
  if (a.pole != nullptr) {
    float d[3];
    difference(poleAt, v, d);
    farthest = dot(d, d);
  }
  for (Tetrahedron* t : star) {
    const Centre c = centreOf(t, v, scratch);
    float d[3];
    difference(c.xyz, v, d);
    const float dd = dot(d, d);
    if (a.pole == nullptr || dd > farthest) {
      a.pole = c.cache;
      a.poleTetrahedra[0] = t;
      poleRadii[0] = c.radius2;
      for (int k = 0; k < 3; ++k) poleAt[k] = c.xyz[k];
      farthest = dd;
    }
  }
  float toPole[3] = {0.0f, 0.0f, 0.0f};
  if (a.pole != nullptr) difference(poleAt, v, toPole);
  float farthestOpposite = 0.0f;
  for (Tetrahedron* t : star) {
    const Centre c = centreOf(t, v, scratch);
    float d[3];
    difference(c.xyz, v, d);
    if (!(dot(d, toPole) < 0.0f)) continue;
    const float dd = dot(d, d);
    if (a.antipole == nullptr || dd > farthestOpposite) {
      a.antipole = c.cache;
      a.poleTetrahedra[1] = t;
      poleRadii[1] = c.radius2;
      farthestOpposite = dd;
    }
  }
  if (!normalise(toPole)) toPole[0] = toPole[1] = toPole[2] = 0.0f;
  for (int k = 0; k < 3; ++k) a.estimatedNormal[k] = toPole[k];
  a.spread = 1.0f;
}

void NormalEstimator::estimateVertexNormal(TetVertex* v, const std::vector<Tetrahedron*>& star,
                                           Scratch& scratch) {
  VertexAttributes& a = vertexAttributes(v);
  a.pole = nullptr;
  a.antipole = nullptr;
  for (Tetrahedron*& p : a.poleTetrahedra) p = nullptr;
  a.oriented = false;
  float poleRadii[6] = {};  // the squared radii of the pole tetrahedra

  // The well-supported tetrahedra of the star, in star order, with their
  // circumcentres and squared radii: the three passes below read them from
  // here rather than from the tetrahedra and their corners again.
  std::vector<Supported>& supported = scratch.supported;
  supported.clear();
  // The attributes of the star's tetrahedra lie scattered; their loads are
  // started a few tetrahedra ahead.
  constexpr std::size_t kAhead = 4;
  for (std::size_t k = 0; k < std::min(kAhead, star.size()); ++k) prefetchRecord(&tetAttributes(star[k]));
  for (std::size_t k = 0; k < star.size(); ++k) {
    if (k + kAhead < star.size()) prefetchRecord(&tetAttributes(star[k + kAhead]));
    Tetrahedron* t = star[k];
    if (!isWellSupported(t)) continue;
    supported.push_back(Supported{t, centreOf(t, v, scratch)});
  }

  // The pole: the circumcentre of largest radius among the well-supported
  // tetrahedra. v lies on every circumsphere of its star, so it is also the
  // cell corner farthest from v. poleAt is its position, a.pole its cache.
  std::size_t pole = supported.size();
  for (std::size_t k = 0; k < supported.size(); ++k) {
    if (pole == supported.size() || supported[k].centre.radius2 > supported[pole].centre.radius2) pole = k;
  }
  float poleAt[3] = {0.0f, 0.0f, 0.0f};
  if (pole != supported.size()) {
    const Centre& c = supported[pole].centre;
    a.poleTetrahedra[0] = supported[pole].t;
    poleRadii[0] = c.radius2;
    a.pole = c.cache;
    for (int k = 0; k < 3; ++k) poleAt[k] = c.xyz[k];
  }

  // The normal direction: the circumcentres folded onto the pole's side of
  // v and summed. The spread is the largest squared sine of the angle
  // between a circumcentre's direction and the pole's, weighted by their
  // length ratio: 0 for a cell that is a needle along the normal line.
  float sum[3] = {0.0f, 0.0f, 0.0f};
  if (a.pole != nullptr) {
    float b[3];
    difference(poleAt, v, b);
    const float bb = dot(b, b);
    for (const Supported& s : supported) {
      float d[3];
      difference(s.centre.xyz, v, d);
      const float ab = dot(d, b);
      const float r = (dot(d, d) * bb - ab * ab) / (bb * bb);
      if (r > a.spread) a.spread = r;
      const float sign = ab > 0.0f ? 1.0f : -1.0f;
      for (int k = 0; k < 3; ++k) sum[k] += sign * d[k];
    }
  }

  bool estimated = false;
  if (normalise(sum)) {
    for (int k = 0; k < 3; ++k) a.estimatedNormal[k] = sum[k];
    estimated = true;
  } else if (a.pole != nullptr) {
    float d[3];
    difference(poleAt, v, d);
    if (normalise(d)) {
      for (int k = 0; k < 3; ++k) a.estimatedNormal[k] = d[k];
      estimated = true;
    } else if (scratch.messages != nullptr) {
      scratch.messages->push_back(PoleOnVertex{v, {sum[0], sum[1], sum[2]}});
    } else {
      reportPoleOnVertex(v, sum);
    }
  }

  if (!estimated) estimateFromWholeStar(v, star, scratch, a, poleAt, poleRadii);

  // The pole tetrahedra: well-supported tetrahedra whose circumcentre lies
  // near the normal line (within 45 degrees) and whose radius is not far
  // below the pole's, in decreasing radius. A vertex of large spread has no
  // reliable normal line, so every well-supported tetrahedron is a
  // candidate.
  for (const Supported& entry : supported) {
    if (a.spread < 0.5f) {
      float d[3];
      difference(entry.centre.xyz, v, d);
      const float s = dot(d, a.estimatedNormal);
      if (0.5f * dot(d, d) > s * s) continue;
      if (a.poleTetrahedra[0] != nullptr && 2.0f * a.spread * poleRadii[0] > entry.centre.radius2) continue;
    }
    insertPoleTetrahedron(a.poleTetrahedra, poleRadii, entry.t, entry.centre.radius2);
  }
}

}  // namespace zormesh
