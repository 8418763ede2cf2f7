// Normal estimation from Voronoi poles.

#include <algorithm>
#include <vector>

#include "platform/message_stream.h"
#include "delaunay/circumcentre.h"
#include "geometry/vector.h"
#include "implicit/normal_estimator.h"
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

inline float squaredRadius(Tetrahedron* t) {
  computeCircumcentre(t);
  return tetAttributes(t).squaredRadius;
}

/// Inserts t into the list of pole tetrahedra, kept in decreasing squared
/// radius: no change when t is already listed; the first empty entry; or
/// the place of the first entry of smaller radius, shifting the rest down
/// (the last drops out).
void insertPoleTetrahedron(Tetrahedron* (&list)[6], Tetrahedron* t) {
  const float r2 = squaredRadius(t);
  for (int k = 0; k < 6; ++k) {
    if (list[k] == t) return;
    if (list[k] == nullptr) {
      list[k] = t;
      return;
    }
    if (squaredRadius(list[k]) < r2) {
      for (int m = 5; m > k; --m) list[m] = list[m - 1];
      list[k] = t;
      return;
    }
  }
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
  std::vector<Tetrahedron*> star;
  star.reserve(200);
  const std::vector<Sample>& list = samples();
  for (std::size_t k = 0; k < list.size(); ++k) {
    // The star walk of a sample starts at its first tetrahedron, found
    // through its record: both loads start a few samples ahead.
    if (k + 8 < list.size()) prefetchRecord(list[k + 8].vertex);
    if (k + 4 < list.size()) prefetchRecord(list[k + 4].vertex->levelTets[0]);
    TetVertex* v = list[k].vertex;
    star.clear();
    mesh->advanceStamp();
    collectStar(*mesh, v, v->levelTets[0], star);
    estimateVertexNormal(v, star);
    if (progress != nullptr) progress->advance(k + 1);
  }
}

void NormalEstimator::estimateVertexNormal(TetVertex* v, const std::vector<Tetrahedron*>& star) {
  VertexAttributes& a = vertexAttributes(v);
  a.pole = nullptr;
  a.antipole = nullptr;
  for (Tetrahedron*& p : a.poleTetrahedra) p = nullptr;
  a.oriented = false;

  // The well-supported tetrahedra of the star, in star order, with their
  // circumcentres and squared radii: the three passes below read them from
  // here rather than from the tetrahedra and their corners again.
  std::vector<Supported>& supported = supported_;
  supported.clear();
  // The attributes of the star's tetrahedra lie scattered; their loads are
  // started a few tetrahedra ahead.
  constexpr std::size_t kAhead = 4;
  for (std::size_t k = 0; k < std::min(kAhead, star.size()); ++k) prefetchRecord(&tetAttributes(star[k]));
  for (std::size_t k = 0; k < star.size(); ++k) {
    if (k + kAhead < star.size()) prefetchRecord(&tetAttributes(star[k + kAhead]));
    Tetrahedron* t = star[k];
    if (!isWellSupported(t)) continue;
    const float* centre = computeCircumcentre(t);
    supported.push_back(Supported{t, centre, tetAttributes(t).squaredRadius});
  }

  // The pole: the circumcentre of largest radius among the well-supported
  // tetrahedra. v lies on every circumsphere of its star, so it is also the
  // cell corner farthest from v.
  float best = 0.0f;
  for (const Supported& s : supported) {
    if (a.poleTetrahedra[0] == nullptr || s.radius2 > best) {
      a.poleTetrahedra[0] = s.t;
      a.pole = const_cast<float*>(s.centre);
      best = s.radius2;
    }
  }

  // The normal direction: the circumcentres folded onto the pole's side of
  // v and summed. The spread is the largest squared sine of the angle
  // between a circumcentre's direction and the pole's, weighted by their
  // length ratio: 0 for a cell that is a needle along the normal line.
  float sum[3] = {0.0f, 0.0f, 0.0f};
  if (a.pole != nullptr) {
    float b[3];
    difference(a.pole, v, b);
    const float bb = dot(b, b);
    for (const Supported& s : supported) {
      float d[3];
      difference(s.centre, v, d);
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
    difference(a.pole, v, d);
    if (normalise(d)) {
      for (int k = 0; k < 3; ++k) a.estimatedNormal[k] = d[k];
      estimated = true;
    } else {
      PrintTo(MessageStream, "PB WITH NORMAL: [i.i.:%d xyz: %f %f %f] %f %f %f\n",
              static_cast<int>(v->serial), v->x, v->y, v->z, sum[0], sum[1], sum[2]);
    }
  }

  if (!estimated) {
    // Fallback over the whole star: the farthest circumcentre is the pole,
    // the farthest one on the other side of v the antipole, and the normal
    // points to the pole. The spread of 1 keeps the vertex from orienting
    // others.
    float farthest = 0.0f;
    if (a.pole != nullptr) {
      float d[3];
      difference(a.pole, v, d);
      farthest = dot(d, d);
    }
    for (Tetrahedron* t : star) {
      float* c = computeCircumcentre(t);
      float d[3];
      difference(c, v, d);
      const float dd = dot(d, d);
      if (a.pole == nullptr || dd > farthest) {
        a.pole = c;
        a.poleTetrahedra[0] = t;
        farthest = dd;
      }
    }
    float toPole[3] = {0.0f, 0.0f, 0.0f};
    if (a.pole != nullptr) difference(a.pole, v, toPole);
    float farthestOpposite = 0.0f;
    for (Tetrahedron* t : star) {
      float* c = computeCircumcentre(t);
      float d[3];
      difference(c, v, d);
      if (!(dot(d, toPole) < 0.0f)) continue;
      const float dd = dot(d, d);
      if (a.antipole == nullptr || dd > farthestOpposite) {
        a.antipole = c;
        a.poleTetrahedra[1] = t;
        farthestOpposite = dd;
      }
    }
    if (!normalise(toPole)) toPole[0] = toPole[1] = toPole[2] = 0.0f;
    for (int k = 0; k < 3; ++k) a.estimatedNormal[k] = toPole[k];
    a.spread = 1.0f;
  }

  // The pole tetrahedra: well-supported tetrahedra whose circumcentre lies
  // near the normal line (within 45 degrees) and whose radius is not far
  // below the pole's, in decreasing radius. A vertex of large spread has no
  // reliable normal line, so every well-supported tetrahedron is a
  // candidate.
  for (const Supported& entry : supported) {
    if (a.spread < 0.5f) {
      float d[3];
      difference(entry.centre, v, d);
      const float s = dot(d, a.estimatedNormal);
      if (0.5f * dot(d, d) > s * s) continue;
      if (a.poleTetrahedra[0] != nullptr &&
          2.0f * a.spread * squaredRadius(a.poleTetrahedra[0]) > entry.radius2) {
        continue;
      }
    }
    insertPoleTetrahedron(a.poleTetrahedra, entry.t);
  }
}

}  // namespace zormesh
