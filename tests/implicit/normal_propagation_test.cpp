// The orientation's propagation, run on its tables on several threads, gives
// exactly what the propagation gives when it reads the records themselves:
// the same negated normals, oriented flags and rounds, bit for bit. The
// reference below walks the pole tetrahedra, their corners and their
// circumcentres directly, step by step as the propagation is defined, on the
// same estimated normals.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "delaunay/circumcentre.h"
#include "implicit/implicit_function.h"
#include "implicit/normal_estimator.h"
#include "implicit/vertex_roles.h"
#include "support/surface_samples.h"

namespace zormesh {
namespace {

using zormesh_test::SurfaceSamples;

/// The propagation over the records: seed, seed pass, passes over all
/// vertices, with the cone test of each vertex against the circumcentres of
/// its pole tetrahedra computed when it is needed.
class RecordPropagation {
 public:
  explicit RecordPropagation(TetMesh& mesh) {
    for (VertexIterator it(mesh); !it.done(); it.advance()) {
      if (isDataVertex(it.vertex())) vertices.push_back(it.vertex());
    }
  }

  void run() {
    TetVertex* seed = nullptr;
    float best = 0.0f;
    for (TetVertex* v : vertices) {
      const VertexAttributes& a = vertexAttributes(v);
      if (a.poleTetrahedra[5] == nullptr || !(a.spread >= 0.0f && a.spread < 1.0f)) continue;
      if (seed == nullptr || a.spread < best) {
        seed = v;
        best = a.spread;
      }
    }
    if (seed == nullptr) return;
    vertexAttributes(seed).oriented = true;
    entries = 1;
    minimumRadius2 = 0.0f;
    eps = 0.001f;
    propagateFrom(seed, 0, 0.5f);

    entries = 6;
    minimumRadius2 = 1e-7f;
    eps = 0.001f;
    float t = 0.5f;
    for (int pass = 1;; ++pass) {
      if (eps > 0.5f) t = 0.2f;
      int unresolved = 0;
      for (TetVertex* v : vertices) {
        if (vertexAttributes(v).oriented) {
          propagateFrom(v, 0, 0.5f);
        } else if (tryOrient(v, 0, pass, t)) {
          propagateFrom(v, 0, t);
        } else {
          ++unresolved;
        }
      }
      passes = pass;
      if (unresolved == 0) break;
      eps = static_cast<float>(std::pow(static_cast<double>(eps), 0.8));
      if (!(eps < 0.65f)) break;
    }
  }

  int passes = 0;  ///< passes over all vertices made

 private:
  /// s = (c - v) . n(v), and whether c passes the cone test t |c - v|^2 <= s^2.
  static bool cone(const float* c, TetVertex* v, float t, float* s) {
    const float* n = vertexAttributes(v).estimatedNormal;
    const float d[3] = {c[0] - v->x, c[1] - v->y, c[2] - v->z};
    *s = d[0] * n[0] + d[1] * n[1] + d[2] * n[2];
    return !(t * (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) > *s * *s);
  }

  /// The circumcentre of v's pole tetrahedron k when the pass examines it
  /// and v passes its cone test there, else null.
  const float* examined(TetVertex* v, int k, float t, float* s) const {
    Tetrahedron* p = vertexAttributes(v).poleTetrahedra[k];
    if (p == nullptr) return nullptr;
    const float* c = computeCircumcentre(p);
    if (tetAttributes(p).squaredRadius < minimumRadius2) return nullptr;
    return cone(c, v, t, s) ? c : nullptr;
  }

  void propagateFrom(TetVertex* v, int depth, float t) {
    const VertexAttributes& a = vertexAttributes(v);
    if (a.spread < 0.0f || a.spread > eps) return;
    for (int k = 0; k < entries; ++k) {
      float s = 0.0f;
      const float* c = examined(v, k, t, &s);
      if (c == nullptr) continue;
      for (TetVertex* u : a.poleTetrahedra[k]->vertex) {
        if (u == nullptr || !isDataVertex(u)) continue;
        VertexAttributes& b = vertexAttributes(u);
        if (b.oriented) continue;
        float su = 0.0f;
        if (!cone(c, u, t, &su)) continue;
        if (su * s < 0.0f) {
          for (float& x : b.estimatedNormal) x = -x;
        }
        b.oriented = true;
        if (b.spread > 0.0f && b.spread < eps && depth + 1 < 25) propagateFrom(u, depth + 1, 0.5f);
      }
    }
  }

  bool tryOrient(TetVertex* v, int depth, int pass, float t) {
    VertexAttributes& a = vertexAttributes(v);
    a.orientRound = pass;
    for (int k = 0; k < entries; ++k) {
      float s = 0.0f;
      const float* c = examined(v, k, t, &s);
      if (c == nullptr) continue;
      for (TetVertex* u : a.poleTetrahedra[k]->vertex) {
        if (u == nullptr || !isDataVertex(u)) continue;
        VertexAttributes& b = vertexAttributes(u);
        if (!(b.spread >= 0.0f && b.spread < eps)) continue;
        if (!b.oriented) {
          if (b.orientRound < pass && depth + 1 < 25) tryOrient(u, depth + 1, pass, 0.5f);
          if (!b.oriented) continue;
        }
        float su = 0.0f;
        if (!cone(c, u, t, &su)) continue;
        if (su * s < 0.0f) {
          for (float& x : a.estimatedNormal) x = -x;
        }
        a.oriented = true;
        return true;
      }
    }
    return false;
  }

  std::vector<TetVertex*> vertices;
  int entries = 1;
  float minimumRadius2 = 0.0f;
  float eps = 0.001f;
};

/// What the propagation decides for each data vertex, in vertex-iteration
/// order: the bits of its estimated normal, its oriented flag and its round.
std::vector<uint32_t> outcome(TetMesh& mesh) {
  std::vector<uint32_t> out;
  for (VertexIterator it(mesh); !it.done(); it.advance()) {
    if (!isDataVertex(it.vertex())) continue;
    const VertexAttributes& a = vertexAttributes(it.vertex());
    for (float c : a.estimatedNormal) {
      uint32_t b;
      std::memcpy(&b, &c, sizeof b);
      out.push_back(b);
    }
    out.push_back(a.oriented ? 1u : 0u);
    out.push_back(static_cast<uint32_t>(a.orientRound));
  }
  return out;
}

struct PropagationCase {
  const char* name;
  SurfaceSamples (*make)();
  /// Floors of what the run must reach, so that it exercises the steps:
  /// the fraction of samples oriented and the passes over all vertices.
  double minOriented;
  int minPasses;
};

SurfaceSamples sphere() {
  SurfaceSamples s;
  zormesh_test::sampleSphere(s, 3000, 1.0f, {0.2f, -0.1f, 0.3f}, 31);
  return s;
}
SurfaceSamples torus() {
  SurfaceSamples s;
  zormesh_test::sampleTorus(s, 4000, 1.0f, 0.35f, 32);
  return s;
}
SurfaceSamples nested() { return zormesh_test::nestedSpheres(3000, 1.0f, 1500, 0.5f, 33); }
/// Sphere samples moved off the surface by noise about their spacing:
/// cells of every shape, fallback normals among them.
SurfaceSamples noisySphere() {
  SurfaceSamples s;
  zormesh_test::sampleSphere(s, 3000, 1.0f, {0.0f, 0.0f, 0.0f}, 34);
  std::mt19937 rng(35);
  std::normal_distribution<float> noise(0.0f, 0.03f);
  for (float& c : s.xyz) c += noise(rng);
  s.fitBox();
  return s;
}
/// Appends `count` points uniform in the cube [-half, half]^3 (no true
/// normal) as component `component`.
void fillCube(SurfaceSamples& s, int count, float half, uint32_t seed, int component) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> coordinate(-half, half);
  for (int i = 0; i < count; ++i) {
    for (int c = 0; c < 3; ++c) {
      s.xyz.push_back(coordinate(rng));
      s.normals.push_back(0.0f);
    }
    s.component.push_back(component);
  }
}
/// Points filling a cube: no surface, round cells.
SurfaceSamples cloud() {
  SurfaceSamples s;
  fillCube(s, 2000, 1.0f, 36, 0);
  s.fitBox();
  return s;
}
/// Sphere samples among points filling its box: a propagation that orients
/// the sphere and leaves much of the cloud unresolved.
SurfaceSamples sphereInCloud() {
  SurfaceSamples s;
  zormesh_test::sampleSphere(s, 2000, 1.0f, {0.0f, 0.0f, 0.0f}, 37);
  fillCube(s, 1000, 1.2f, 38, 1);
  s.fitBox();
  return s;
}

class NormalPropagation : public ::testing::TestWithParam<PropagationCase> {};

TEST_P(NormalPropagation, TablesOnAnyThreadCountGiveThePropagationOverTheRecords) {
  const PropagationCase& c = GetParam();
  const SurfaceSamples s = c.make();
  for (int threads : {1, 3, 8}) {
    implicitFunc f(s.xyz.data(), s.count(), s.boxMin, s.boxMax, nullptr);
    ASSERT_NE(f.mesh, nullptr);
    NormalEstimator estimator(f.mesh, threads);
    estimator.estimateNormals();
    // The estimated state both propagations start from.
    std::vector<TetVertex*> samples;
    std::vector<VertexAttributes> estimated;
    for (VertexIterator it(*f.mesh); !it.done(); it.advance()) {
      if (!isDataVertex(it.vertex())) continue;
      samples.push_back(it.vertex());
      estimated.push_back(vertexAttributes(it.vertex()));
    }
    estimator.propagateOrientation();
    const std::vector<uint32_t> tables = outcome(*f.mesh);
    for (std::size_t k = 0; k < samples.size(); ++k) vertexAttributes(samples[k]) = estimated[k];
    RecordPropagation reference(*f.mesh);
    reference.run();
    const std::vector<uint32_t> records = outcome(*f.mesh);
    ASSERT_EQ(tables.size(), records.size());
    std::size_t differing = 0, first = tables.size(), oriented = 0;
    for (std::size_t k = 0; k < tables.size(); ++k) {
      if (tables[k] != records[k] && differing++ == 0) first = k / 5;
    }
    for (std::size_t k = 3; k < records.size(); k += 5) oriented += records[k];
    EXPECT_EQ(differing, 0u) << c.name << ", " << threads << " threads: first at sample " << first;
    EXPECT_GE(static_cast<double>(oriented), c.minOriented * static_cast<double>(samples.size())) << c.name;
    EXPECT_GE(reference.passes, c.minPasses) << c.name;
    std::printf("%s %d threads: %zu of %zu oriented, %d passes\n", c.name, threads, oriented, samples.size(), reference.passes);
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, NormalPropagation,
                         ::testing::Values(PropagationCase{"sphere", sphere, 0.98, 1},
                                           PropagationCase{"torus", torus, 0.98, 1},
                                           PropagationCase{"nested", nested, 0.98, 1},
                                           PropagationCase{"noisySphere", noisySphere, 0.5, 3},
                                           PropagationCase{"cloud", cloud, 0.0, 0},
                                           PropagationCase{"sphereInCloud", sphereInCloud, 0.0, 13}),
                         [](const ::testing::TestParamInfo<PropagationCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zormesh
