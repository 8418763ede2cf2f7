// The surface census against closed forms: solids whose counts, Euler
// characteristic, genus, volume and area are known, and the faults it must
// name (holes, pinched vertices, shared edges, a Moebius strip, flipped,
// degenerate, repeated and invalid triangles).

#include "surface/surface_census.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using zormesh::SurfaceCensus;
using zormesh::takeSurfaceCensus;

struct Mesh {
  std::vector<double> xyz;
  std::vector<int32_t> tri;
  SurfaceCensus census() const { return takeSurfaceCensus(xyz.data(), xyz.size() / 3, tri.data(), tri.size() / 3); }
};

Mesh tetrahedron() {
  return {{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3}};
}

/// The unit cube, two triangles a face, facing out.
Mesh cube() {
  Mesh m;
  for (int i = 0; i < 8; ++i) {
    m.xyz.insert(m.xyz.end(), {double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1)});
  }
  m.tri = {0, 2, 3, 0, 3, 1,   // z = 0
           4, 5, 7, 4, 7, 6,   // z = 1
           0, 1, 5, 0, 5, 4,   // y = 0
           2, 6, 7, 2, 7, 3,   // y = 1
           0, 4, 6, 0, 6, 2,   // x = 0
           1, 3, 7, 1, 7, 5};  // x = 1
  return m;
}

/// A torus of n x m quads (radii 3 and 1), two triangles each.
Mesh torus(int n, int m) {
  Mesh t;
  const double pi = std::acos(-1.0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < m; ++j) {
      const double u = 2 * pi * i / n, v = 2 * pi * j / m;
      t.xyz.insert(t.xyz.end(), {(3 + std::cos(v)) * std::cos(u), (3 + std::cos(v)) * std::sin(u), std::sin(v)});
    }
  }
  auto at = [&](int i, int j) { return ((i + n) % n) * m + (j + m) % m; };
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < m; ++j) {
      t.tri.insert(t.tri.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  }
  return t;
}

TEST(SurfaceCensus, TetrahedronAndCubeMatchTheirClosedForms) {
  const SurfaceCensus t = tetrahedron().census();
  EXPECT_TRUE(t.watertight());
  EXPECT_EQ(t.vertices, 4);
  EXPECT_EQ(t.manifoldEdges, 6);
  ASSERT_EQ(t.components.size(), 1u);
  EXPECT_EQ(t.components[0].euler, 2);
  EXPECT_EQ(t.components[0].genus, 0);
  EXPECT_DOUBLE_EQ(t.signedVolume, 1.0 / 6.0);
  EXPECT_DOUBLE_EQ(t.area, 1.5 + std::sqrt(3.0) / 2.0);

  const SurfaceCensus c = cube().census();
  EXPECT_TRUE(c.watertight());
  EXPECT_EQ(c.vertices, 8);
  EXPECT_EQ(c.triangles, 12);
  EXPECT_EQ(c.manifoldEdges, 18);
  ASSERT_EQ(c.components.size(), 1u);
  EXPECT_EQ(c.components[0].euler, 2);
  EXPECT_EQ(c.components[0].genus, 0);
  EXPECT_DOUBLE_EQ(c.signedVolume, 1.0);
  EXPECT_DOUBLE_EQ(c.area, 6.0);
  EXPECT_EQ(c.boxMin, (std::array<double, 3>{0, 0, 0}));
  EXPECT_EQ(c.boxMax, (std::array<double, 3>{1, 1, 1}));
}

TEST(SurfaceCensus, TorusHasGenusOne) {
  const SurfaceCensus t = torus(7, 5).census();
  EXPECT_TRUE(t.watertight());
  ASSERT_EQ(t.components.size(), 1u);
  EXPECT_EQ(t.components[0].vertices, 35);
  EXPECT_EQ(t.components[0].edges, 105);
  EXPECT_EQ(t.components[0].triangles, 70);
  EXPECT_EQ(t.components[0].euler, 0);
  EXPECT_EQ(t.components[0].genus, 1);
  EXPECT_GT(t.signedVolume, 0);
}

TEST(SurfaceCensus, TwoSolidsSharingAVertexPinchIt) {
  Mesh m = tetrahedron();
  // A second tetrahedron reflected through the origin shares vertex 0 only.
  m.xyz.insert(m.xyz.end(), {-1, 0, 0, 0, -1, 0, 0, 0, -1});
  for (int32_t v : {0, 1, 2, 0, 2, 3, 0, 3, 1, 1, 3, 2}) m.tri.push_back(v == 0 ? 0 : v + 3);
  const SurfaceCensus c = m.census();
  EXPECT_TRUE(c.closed());
  EXPECT_TRUE(c.consistentlyOriented());
  EXPECT_FALSE(c.watertight());
  EXPECT_EQ(c.nonManifoldVertices, 1);
  ASSERT_EQ(c.nonManifoldVertexSamples.size(), 1u);
  EXPECT_EQ(c.nonManifoldVertexSamples[0].vertex, 0);
  EXPECT_EQ(c.nonManifoldVertexSamples[0].fans, 2);
  // Each solid alone is a sphere.
  ASSERT_EQ(c.components.size(), 2u);
  EXPECT_EQ(c.components[0].genus, 0);
  EXPECT_EQ(c.components[1].genus, 0);
  EXPECT_DOUBLE_EQ(c.signedVolume, 2.0 / 6.0);
}

TEST(SurfaceCensus, AHoleLeavesBorderEdgesAndNoGenus) {
  Mesh m = cube();
  m.tri.erase(m.tri.begin(), m.tri.begin() + 6);  // the face z = 0
  const SurfaceCensus c = m.census();
  EXPECT_FALSE(c.closed());
  EXPECT_EQ(c.borderEdges, 4);
  ASSERT_EQ(c.components.size(), 1u);
  EXPECT_EQ(c.components[0].euler, 1);  // a disc
  EXPECT_EQ(c.components[0].genus, -1);
  EXPECT_TRUE(c.components[0].orientable);
  EXPECT_DOUBLE_EQ(c.area, 5.0);
}

TEST(SurfaceCensus, MoebiusStripIsNotOrientable) {
  Mesh m;
  const int n = 9;
  const double pi = std::acos(-1.0);
  for (int i = 0; i < n; ++i) {
    const double u = 2 * pi * i / n;
    for (double s : {-0.5, 0.5}) {
      m.xyz.insert(m.xyz.end(), {(2 + s * std::cos(u / 2)) * std::cos(u), (2 + s * std::cos(u / 2)) * std::sin(u),
                                 s * std::sin(u / 2)});
    }
  }
  for (int i = 0; i < n; ++i) {
    const int a = 2 * i, b = 2 * i + 1;
    // After a full turn the strip comes back upside down.
    const int c = i + 1 < n ? 2 * (i + 1) : 1, d = i + 1 < n ? 2 * (i + 1) + 1 : 0;
    m.tri.insert(m.tri.end(), {a, c, d, a, d, b});
  }
  const SurfaceCensus census = m.census();
  ASSERT_EQ(census.components.size(), 1u);
  EXPECT_FALSE(census.components[0].orientable);
  EXPECT_EQ(census.components[0].euler, 0);
  EXPECT_EQ(census.borderEdges, 2 * n);  // one boundary loop around twice
  EXPECT_EQ(census.components[0].genus, -1);
  EXPECT_GT(census.misorientedEdges, 0);
}

TEST(SurfaceCensus, FlippedSharedDegenerateRepeatedAndInvalidTrianglesAreCounted) {
  Mesh flipped = cube();
  std::swap(flipped.tri[1], flipped.tri[2]);
  const SurfaceCensus f = flipped.census();
  EXPECT_EQ(f.misorientedEdges, 3);
  EXPECT_FALSE(f.consistentlyOriented());
  EXPECT_TRUE(f.components[0].orientable);  // it can be turned back
  EXPECT_TRUE(f.closed());

  Mesh fin = tetrahedron();
  fin.xyz.insert(fin.xyz.end(), {1, 1, 1});
  fin.tri.insert(fin.tri.end(), {0, 1, 4});  // a third triangle on edge 0-1
  const SurfaceCensus e = fin.census();
  EXPECT_EQ(e.nonManifoldEdges, 1);
  ASSERT_EQ(e.nonManifoldEdgeSamples.size(), 1u);
  EXPECT_EQ(e.nonManifoldEdgeSamples[0].from, 0);
  EXPECT_EQ(e.nonManifoldEdgeSamples[0].to, 1);
  EXPECT_EQ(e.nonManifoldEdgeSamples[0].triangles, 3);
  EXPECT_FALSE(e.closed());

  Mesh bad = tetrahedron();
  bad.tri.insert(bad.tri.end(), {1, 1, 2, 2, 1, 0, 0, 1, 9, -1, 0, 1});
  const SurfaceCensus b = bad.census();
  EXPECT_EQ(b.degenerateTriangles, 1);
  EXPECT_EQ(b.duplicateTriangles, 1);  // 2 1 0 repeats 0 2 1
  EXPECT_EQ(b.invalidTriangles, 2);
  EXPECT_EQ(b.invalidTriangleSamples, (std::vector<int64_t>{6, 7}));
  EXPECT_FALSE(b.watertight());
  EXPECT_EQ(b.positions, 4);
  EXPECT_EQ(b.vertices, 4);
}

TEST(SurfaceCensus, NothingGivesAnEmptyCensus) {
  const SurfaceCensus c = takeSurfaceCensus(nullptr, 0, nullptr, 0);
  EXPECT_EQ(c.triangles, 0);
  EXPECT_FALSE(c.closed());
  EXPECT_TRUE(c.components.empty());
  EXPECT_EQ(c.boxMin, (std::array<double, 3>{0, 0, 0}));
}

}  // namespace
