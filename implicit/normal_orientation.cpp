// Consistent orientation of the estimated normals by propagation across pole
// tetrahedra, the outward choice of the common sign, and the final normals.

#include <cmath>
#include <vector>

#include "delaunay/circumcentre.h"
#include "implicit/normal_estimator.h"
#include "implicit/vertex_roles.h"

namespace zormesh {

namespace {

/// Both recursions stop at this depth; the passes over all vertices pick up
/// where they stopped.
constexpr int kMaxDepth = 25;

/// The spread limit of the first pass over all vertices, and its next value
/// after each pass that leaves a vertex unresolved; the passes end once it
/// reaches kLastSpreadLimit.
constexpr float kFirstSpreadLimit = 0.001f;
constexpr float kLastSpreadLimit = 0.65f;
inline float nextSpreadLimit(float eps) { return static_cast<float>(std::pow(static_cast<double>(eps), 0.8)); }

/// The most passes over all vertices propagateOrientation makes.
int maxOrientationPasses() {
  int passes = 1;
  for (float eps = nextSpreadLimit(kFirstSpreadLimit); eps < kLastSpreadLimit; eps = nextSpreadLimit(eps)) ++passes;
  return passes;
}

inline float dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

/// For a vertex v and a tetrahedron of its pole list: s = (c - v) . n(v),
/// and whether the circumcentre c passes the cone test t * |c - v|^2 <= s^2
/// (within 45 degrees of the normal line for t = 0.5, 63.4 for t = 0.2).
struct ConeTest {
  float s;
  bool inside;
};

inline ConeTest coneTest(const float* centre, const TetVertex* v, const VertexAttributes& a, float t) {
  const float d[3] = {centre[0] - v->x, centre[1] - v->y, centre[2] - v->z};
  const float s = dot(d, a.estimatedNormal);
  return ConeTest{s, !(t * dot(d, d) > s * s)};
}

}  // namespace

TetVertex* NormalEstimator::chooseSeed() {
  TetVertex* seed = nullptr;
  float best = 0.0f;
  for (const Sample& sample : samples()) {
    TetVertex* v = sample.vertex;
    const VertexAttributes& a = *sample.attributes;
    if (a.poleTetrahedra[5] == nullptr || !(a.spread >= 0.0f && a.spread < 1.0f)) continue;
    if (seed == nullptr || a.spread < best) {
      seed = v;
      best = a.spread;
    }
  }
  if (seed != nullptr) vertexAttributes(seed).oriented = true;
  return seed;
}

void NormalEstimator::propagateFrom(TetVertex* v, int depth, float threshold) {
  VertexAttributes& a = vertexAttributes(v);
  if (a.spread < 0.0f || a.spread > eps) return;
  // A complete propagation orients every corner it can: a corner that fails
  // its cone test fails it for good (the test ignores the normal's sign),
  // corners never lose their orientation, and the pole tetrahedra do not
  // change. A later one from the same vertex, with every pole tetrahedron
  // and a threshold at least as strict, would change nothing: skipped. The
  // passes over all vertices call it again and again.
  const bool complete = entries == 6;
  if (complete && a.propagatedThreshold > 0.0f && threshold >= a.propagatedThreshold) return;
  for (int k = 0; k < entries; ++k) {
    Tetrahedron* t = a.poleTetrahedra[k];
    if (t == nullptr) continue;
    const float* centre = computeCircumcentre(t);
    if (tetAttributes(t).squaredRadius < minimumRadius2) continue;
    const ConeTest mine = coneTest(centre, v, a, threshold);
    if (!mine.inside) continue;
    for (TetVertex* u : t->vertex) {
      if (u == nullptr || !isDataVertex(u)) continue;
      VertexAttributes& b = vertexAttributes(u);
      if (b.oriented) continue;
      const ConeTest theirs = coneTest(centre, u, b, threshold);
      if (!theirs.inside) continue;
      // Both normals should point the same way relative to the shared
      // circumcentre.
      if (theirs.s * mine.s < 0.0f) {
        for (float& c : b.estimatedNormal) c = -c;
      }
      b.oriented = true;
      if (entries == 1 && progress != nullptr) progress->advance(++seedOriented);
      if (b.spread > 0.0f && b.spread < eps && depth + 1 < kMaxDepth) propagateFrom(u, depth + 1, 0.5f);
    }
  }
  if (complete && (a.propagatedThreshold == 0.0f || threshold < a.propagatedThreshold)) {
    a.propagatedThreshold = threshold;
  }
}

bool NormalEstimator::tryOrient(TetVertex* v, int depth, int pass, float threshold) {
  VertexAttributes& a = vertexAttributes(v);
  a.orientRound = pass;
  for (int k = 0; k < entries; ++k) {
    Tetrahedron* t = a.poleTetrahedra[k];
    if (t == nullptr) continue;
    const float* centre = computeCircumcentre(t);
    if (tetAttributes(t).squaredRadius < minimumRadius2) continue;
    const ConeTest mine = coneTest(centre, v, a, threshold);
    if (!mine.inside) continue;
    for (TetVertex* u : t->vertex) {
      if (u == nullptr || !isDataVertex(u)) continue;
      VertexAttributes& b = vertexAttributes(u);
      if (!(b.spread >= 0.0f && b.spread < eps)) continue;
      if (!b.oriented) {
        if (b.orientRound < pass && depth + 1 < kMaxDepth) tryOrient(u, depth + 1, pass, 0.5f);
        if (!b.oriented) continue;
      }
      const ConeTest theirs = coneTest(centre, u, b, threshold);
      if (!theirs.inside) continue;
      if (theirs.s * mine.s < 0.0f) {
        for (float& c : a.estimatedNormal) c = -c;
      }
      a.oriented = true;
      return true;
    }
  }
  return false;
}

void NormalEstimator::propagateOrientation() {
  if (mesh == nullptr) return;
  TetVertex* seed = chooseSeed();
  if (seed == nullptr) return;

  // The seed pass: only the largest pole tetrahedron of each vertex, and
  // only vertices of very small spread.
  entries = 1;
  minimumRadius2 = 0.0f;
  eps = 0.001f;
  seedOriented = 0;
  propagateFrom(seed, 0, 0.5f);

  // Later passes over all vertices: every pole tetrahedron of a vertex,
  // the spread limit relaxed pass by pass, a wider cone once it passes 0.5.
  entries = 6;
  minimumRadius2 = 1e-7f;
  eps = kFirstSpreadLimit;
  float threshold = 0.5f;
  const std::vector<Sample>& list = samples();
  for (int pass = 1;; ++pass) {
    if (eps > 0.5f) threshold = 0.2f;
    int unresolved = 0;
    // The report counts the visits of this pass after the seed pass's
    // share and those of the passes before: a pass that resolves everything
    // ends the stage early.
    const uint64_t passStart = static_cast<uint64_t>(pass) * list.size();
    for (std::size_t k = 0; k < list.size(); ++k) {
      if (progress != nullptr) progress->advance(passStart + k);
      const Sample& sample = list[k];
      TetVertex* v = sample.vertex;
      if (sample.attributes->oriented) {
        propagateFrom(v, 0, 0.5f);
      } else if (tryOrient(v, 0, pass, threshold)) {
        propagateFrom(v, 0, threshold);
      } else {
        ++unresolved;
      }
    }
    if (unresolved == 0) break;
    eps = nextSpreadLimit(eps);
    if (!(eps < kLastSpreadLimit)) break;
  }
}

uint64_t NormalEstimator::orientationWork() {
  return static_cast<uint64_t>(maxOrientationPasses() + 1) * samples().size();
}

void NormalEstimator::orientOutward() {
  if (mesh == nullptr) return;
  // Every Delaunay edge from an oriented sample to a shell point votes with
  // the side of the sample's tangent plane the shell point lies on, once per
  // tetrahedron around the edge (which weighs every edge alike by its ring).
  samples();
  long long vote = 0;
  std::vector<Tetrahedron*> star;
  for (TetVertex* w : shell_) {
    star.clear();
    mesh->advanceStamp();
    collectStar(*mesh, w, w->levelTets[0], star);
    for (Tetrahedron* t : star) {
      for (TetVertex* v : t->vertex) {
        if (v == nullptr || !isDataVertex(v)) continue;
        const VertexAttributes& a = vertexAttributes(v);
        if (!a.oriented) continue;
        const float d[3] = {w->x - v->x, w->y - v->y, w->z - v->z};
        const float s = dot(d, a.estimatedNormal);
        vote += s > 0.0f ? 1 : s < 0.0f ? -1 : 0;
      }
    }
  }
  if (vote >= 0) return;
  for (const Sample& sample : samples()) {
    VertexAttributes& a = *sample.attributes;
    if (!a.oriented) continue;
    for (float& c : a.estimatedNormal) c = -c;
  }
}

void NormalEstimator::finaliseNormals() {
  if (mesh == nullptr) return;
  for (const Sample& sample : samples()) {
    VertexAttributes& a = *sample.attributes;
    if (!a.hasNormal && !a.oriented) continue;
    for (int k = 0; k < 3; ++k) a.normal[k] = a.estimatedNormal[k];
    a.hasNormal = true;
  }
}

}  // namespace zormesh
