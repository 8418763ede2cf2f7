// Normals estimated from Voronoi poles and oriented by propagation, on
// samples of analytic surfaces whose true normals are known.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "implicit/implicit_function.h"
#include "implicit/normal_estimator.h"
#include "implicit/vertex_roles.h"
#include "support/surface_samples.h"

namespace {

using zormesh::implicitFunc;
using zormesh::TetVertex;
using zormesh::VertexAttributes;
using zormesh::VertexIterator;
using zormesh::vertexAttributes;
using zormesh_test::SurfaceSamples;

/// How the set normals of one connected surface compare with the true ones.
struct Agreement {
  int samples = 0;       ///< data vertices of the surface
  int withNormal = 0;    ///< of which have a normal
  int sign = 0;          ///< +1 when most normals point outward, -1 inward
  int wrongSign = 0;     ///< normals on the other side of the tangent plane than the majority
  double within10 = 0;   ///< fraction of set normals within 10 degrees of the true one (majority sign)
  double within30 = 0;
};

/// Compares, per connected surface, every set normal with the true normal of
/// its sample (found through index = 3 * i).
std::map<int, Agreement> compareNormals(implicitFunc& f, const SurfaceSamples& s) {
  std::map<int, std::vector<double>> cosines;
  std::map<int, Agreement> result;
  for (VertexIterator it(*f.mesh); !it.done(); it.advance()) {
    TetVertex* v = it.vertex();
    if (!zormesh::isDataVertex(v)) continue;
    const int i = v->index / 3;
    Agreement& a = result[s.component[i]];
    ++a.samples;
    const VertexAttributes& attributes = vertexAttributes(v);
    if (!attributes.hasNormal) continue;
    ++a.withNormal;
    const float* n = attributes.normal;
    const float* t = &s.normals[3 * i];
    cosines[s.component[i]].push_back(n[0] * t[0] + n[1] * t[1] + n[2] * t[2]);
  }
  for (auto& [component, a] : result) {
    const std::vector<double>& c = cosines[component];
    int positive = 0;
    for (double x : c) positive += x > 0 ? 1 : 0;
    a.sign = 2 * positive >= static_cast<int>(c.size()) ? 1 : -1;
    int in10 = 0, in30 = 0;
    for (double x : c) {
      const double aligned = a.sign * x;
      if (aligned <= 0) ++a.wrongSign;
      if (aligned >= std::cos(10.0 * M_PI / 180)) ++in10;
      if (aligned >= std::cos(30.0 * M_PI / 180)) ++in30;
    }
    a.within10 = c.empty() ? 0 : double(in10) / c.size();
    a.within30 = c.empty() ? 0 : double(in30) / c.size();
  }
  return result;
}

struct SurfaceCase {
  const char* name;
  SurfaceSamples (*make)();
  int components;
  /// Floors: a broken estimator or a broken propagation stays far below.
  double minWithNormal;   ///< fraction of samples that get a normal
  double minWithin10;
  double minWithin30;
  int expectedSigns[2];   ///< +1 outward, -1 inward, per component
};

SurfaceSamples sphere() {
  SurfaceSamples s;
  zormesh_test::sampleSphere(s, 4000, 1.0f, {0.2f, -0.1f, 0.3f}, 11);
  return s;
}
SurfaceSamples torus() {
  SurfaceSamples s;
  zormesh_test::sampleTorus(s, 8000, 1.0f, 0.35f, 12);
  return s;
}
SurfaceSamples ellipsoid() {
  SurfaceSamples s;
  zormesh_test::sampleEllipsoid(s, 5000, 1.5f, 1.0f, 0.6f, 13);
  return s;
}
SurfaceSamples nested() { return zormesh_test::nestedSpheres(5000, 1.0f, 2500, 0.5f, 14); }

class AnalyticSurface : public ::testing::TestWithParam<SurfaceCase> {};

TEST_P(AnalyticSurface, ComputedNormalsAgreeWithTheTrueOnesUpToOneSignPerSurface) {
  const SurfaceCase& c = GetParam();
  const SurfaceSamples s = c.make();
  implicitFunc f(s.xyz.data(), s.count(), s.boxMin, s.boxMax, nullptr);
  ASSERT_NE(f.mesh, nullptr);
  f.compute();
  const std::map<int, Agreement> agreement = compareNormals(f, s);
  ASSERT_EQ(static_cast<int>(agreement.size()), c.components);
  for (const auto& [component, a] : agreement) {
    const double withNormal = double(a.withNormal) / a.samples;
    std::printf("[ %s surface %d ] %d samples, %.4f with a normal, sign %+d, within 10 deg %.4f, within 30 deg %.4f, "
                "%d on the wrong side\n",
                c.name, component, a.samples, withNormal, a.sign, a.within10, a.within30, a.wrongSign);
    EXPECT_GE(withNormal, c.minWithNormal) << c.name << " surface " << component;
    EXPECT_GE(a.within10, c.minWithin10) << c.name << " surface " << component;
    EXPECT_GE(a.within30, c.minWithin30) << c.name << " surface " << component;
    // One sign for the whole surface: a broken propagation leaves a mix.
    EXPECT_LE(a.wrongSign, a.withNormal / 200) << c.name << " surface " << component;
    EXPECT_EQ(a.sign, c.expectedSigns[component]) << c.name << " surface " << component;
  }
}

// The nested spheres bound a hollow ball: its inner surface faces the centre.
INSTANTIATE_TEST_SUITE_P(Samples, AnalyticSurface,
                         ::testing::Values(SurfaceCase{"sphere", sphere, 1, 0.98, 0.9, 0.98, {1, 0}},
                                           SurfaceCase{"torus", torus, 1, 0.98, 0.9, 0.98, {1, 0}},
                                           SurfaceCase{"ellipsoid", ellipsoid, 1, 0.98, 0.9, 0.98, {1, 0}},
                                           SurfaceCase{"nested", nested, 2, 0.98, 0.9, 0.98, {1, -1}}),
                         [](const ::testing::TestParamInfo<SurfaceCase>& info) { return std::string(info.param.name); });

}  // namespace
