// The surface census against closed forms: solids whose counts, Euler
// characteristic, genus, volume and area are known, and the faults it must
// name (holes, pinched vertices, shared edges, a Moebius strip, flipped,
// degenerate, repeated and invalid triangles), and against a count by brute
// force on random triangle soups.

#include "surface/surface_census.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace {

using zormesh::SurfaceCensus;
using zormesh::takeSurfaceCensus;

// Runs takeSurfaceCensus on small hand-built meshes whose counts can be worked out on paper, then
// on random triangle soups. Each shape function returns a flat Mesh by value, so a test can damage
// its own copy (erase a face, swap corners, append triangles) before calling census(). For the
// soups, bruteCensus derives the same figures from edge maps and repeated sweeps, and the test
// compares totals, samples and per-component rows. Samples are compared in order too, so the order
// in which the census lists them is part of what is tested.
struct Mesh {
  std::vector<double> xyz;
  std::vector<int32_t> tri;
  // Both arrays are flat with three entries per item, so their sizes must be multiples of three;
  // the divisions turn them into counts of positions and triangles.
  SurfaceCensus census() const { return takeSurfaceCensus(xyz.data(), xyz.size() / 3, tri.data(), tri.size() / 3); }
};

// The corner of the unit cube at the origin, wound to face out: 0 2 1 has its normal along -z.
// That winding is what makes the signed volume +1/6.
Mesh tetrahedron() {
  return {{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3}};
}

/// The unit cube, two triangles a face, facing out.
Mesh cube() {
  Mesh m;
  // The bits of i are the coordinates, x lowest: vertex 6 (binary 110) is at (0, 1, 1).
  for (int i = 0; i < 8; ++i) {
    m.xyz.insert(m.xyz.end(), {double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1)});
  }
  // The order matters to other tests: the hole test erases the first six indices as the face z =
  // 0, and the flip test swaps two corners of the first triangle.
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
  // Wraps both indices so that the last row and column join the first; with 7 x 5 quads, at(7, 5)
  // is vertex 0 again and no seam vertices are duplicated.
  auto at = [&](int i, int j) { return ((i + n) % n) * m + (j + m) % m; };
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < m; ++j) {
      // The two triangles run along the shared diagonal in opposite directions, as neighbours do
      // everywhere on a consistently oriented surface.
      t.tri.insert(t.tri.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  }
  return t;
}

TEST(SurfaceCensus, TetrahedronAndCubeMatchTheirClosedForms) {
  const SurfaceCensus t = tetrahedron().census();
  EXPECT_TRUE(t.watertight());
  EXPECT_EQ(t.vertices, 4);
  // Each edge of a closed mesh is shared by two triangles: 4 * 3 / 2 = 6.
  EXPECT_EQ(t.manifoldEdges, 6);
  ASSERT_EQ(t.components.size(), 1u);
  EXPECT_EQ(t.components[0].euler, 2);
  EXPECT_EQ(t.components[0].genus, 0);
  EXPECT_DOUBLE_EQ(t.signedVolume, 1.0 / 6.0);
  // Three right triangles of area 1/2 and an equilateral one of side sqrt(2), whose area is
  // sqrt(3)/2.
  EXPECT_DOUBLE_EQ(t.area, 1.5 + std::sqrt(3.0) / 2.0);

  const SurfaceCensus c = cube().census();
  EXPECT_TRUE(c.watertight());
  EXPECT_EQ(c.vertices, 8);
  EXPECT_EQ(c.triangles, 12);
  // Twelve edges of the cube and one diagonal for each of the six faces; 8 - 18 + 12 gives the
  // Euler characteristic 2.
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
  // 35 vertices, three edges and two triangles for each of them: 35 - 105 + 70 = 0, and the genus
  // is (2 - 0) / 2 = 1.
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
  // Reflection through a point turns a solid inside out, so each triangle is listed in the reverse
  // winding of tetrahedron(). The second solid then also faces out, and the volumes add up to 2/6
  // instead of cancelling. Corners 1 to 3 become the new vertices 4 to 6.
  for (int32_t v : {0, 1, 2, 0, 2, 3, 0, 3, 1, 1, 3, 2}) m.tri.push_back(v == 0 ? 0 : v + 3);
  const SurfaceCensus c = m.census();
  EXPECT_TRUE(c.closed());
  EXPECT_TRUE(c.consistentlyOriented());
  // Every edge has its two opposed triangles, so the edge checks pass; only the two separate fans
  // at vertex 0 keep the mesh from being watertight.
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
  // Ten triangles have 30 sides: 4 on the border and 26 paired into 13 edges. So 8 - 17 + 10 = 1.
  // A genus of -1 marks a component for which none is given.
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
    // Two vertices across the strip, 2i at s = -0.5 and 2i + 1 at s = 0.5. The direction across
    // turns by u / 2, only half a turn over the full circle, so the last pair has to join the
    // first one crosswise.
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
  // 18 triangles have 54 sides; 18 lie on the border and 36 pair into 18 inner edges, so the Euler
  // characteristic is 18 - 36 + 18 = 0.
  EXPECT_EQ(census.borderEdges, 2 * n);  // one boundary loop around twice
  EXPECT_EQ(census.components[0].genus, -1);
  // With this winding the conflict sits at the seam, where the last quad and the first both run
  // from vertex 1 to vertex 0. Reversing triangles can move such a conflict but not remove it.
  EXPECT_GT(census.misorientedEdges, 0);
}

TEST(SurfaceCensus, FlippedSharedDegenerateRepeatedAndInvalidTrianglesAreCounted) {
  Mesh flipped = cube();
  // Swapping two corners reverses the first triangle, so each of its three edges now runs the same
  // way as in the neighbour across it.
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
  // These become triangles 4 to 7: a repeated corner, a copy of triangle 0, an index past the end
  // and a negative index. The last two are the invalid samples 6 and 7.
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

/// The census by brute force, straight from the definitions: edges in a
/// map, fans and components by joining triangles pair by pair. Slow and
/// plain, for soups of a few dozen triangles.
struct BruteCensus {
  int64_t vertices = 0, borderEdges = 0, manifoldEdges = 0, nonManifoldEdges = 0, misorientedEdges = 0;
  int64_t degenerate = 0, duplicates = 0, invalid = 0, nonManifoldVertices = 0;
  // Edge rows are from, to and triangle count. Border and misoriented edges follow the direction
  // of their first triangle; non-manifold edges go from the lower vertex to the higher.
  std::vector<std::array<int64_t, 3>> borderSamples, nonManifoldSamples, misorientedSamples;
  std::vector<std::array<int64_t, 2>> vertexSamples;
  std::vector<int64_t> duplicateSamples;
  /// Per component in the order of its first triangle: vertices, edges,
  /// triangles, border, non-manifold and misoriented edges, non-manifold
  /// vertices, orientable.
  std::vector<std::array<int64_t, 8>> components;
};

// Later stages build on earlier ones: triangles are sorted into kinds first, then the edge map is
// made from the usable ones, then components are numbered, and only then can edges, orientation
// and vertices be booked per component.
BruteCensus bruteCensus(int positions, const std::vector<int32_t>& tri) {
  BruteCensus b;
  const int n = static_cast<int>(tri.size() / 3);
  auto c = [&](int t, int k) { return tri[3 * t + k]; };
  std::vector<int> usable;
  for (int t = 0; t < n; ++t) {
    bool valid = true;
    for (int k = 0; k < 3; ++k) valid = valid && c(t, k) >= 0 && c(t, k) < positions;
    // Validity is tested first, so a triangle with both a bad index and a repeated corner counts
    // as invalid only.
    if (!valid) {
      ++b.invalid;
    } else if (c(t, 0) == c(t, 1) || c(t, 1) == c(t, 2) || c(t, 0) == c(t, 2)) {
      ++b.degenerate;
    } else {
      usable.push_back(t);
    }
  }
  // Vertices of degenerate triangles count as used, those of invalid triangles do not, which is
  // why this pass does not simply go over the usable ones.
  std::set<int> used;
  for (int t = 0; t < n; ++t) {
    bool valid = true;
    for (int k = 0; k < 3; ++k) valid = valid && c(t, k) >= 0 && c(t, k) < positions;
    for (int k = 0; valid && k < 3; ++k) used.insert(c(t, k));
  }
  b.vertices = static_cast<int64_t>(used.size());
  std::map<std::array<int, 3>, std::vector<int>> copies;
  for (int t : usable) {
    std::array<int, 3> key = {c(t, 0), c(t, 1), c(t, 2)};
    // Sorted corners make rotated and flipped copies equal: 2 1 0 and 0 2 1 both become 0 1 2.
    // Copies stay usable and still add to the edges below.
    std::sort(key.begin(), key.end());
    copies[key].push_back(t);
  }
  for (const auto& [key, ts] : copies) {
    // The first copy is the original, so three equal triangles count as two duplicates. Samples
    // come in the order of the sorted corners, not of the triangles.
    for (std::size_t i = 1; i < ts.size(); ++i) {
      ++b.duplicates;
      if (b.duplicateSamples.size() < 5) b.duplicateSamples.push_back(ts[i]);
    }
  }
  // Each undirected edge with the triangles on it, in triangle order, and
  // the way each one goes along it (from the lower end or not).
  std::map<std::pair<int, int>, std::vector<std::pair<int, bool>>> edges;
  for (int t : usable) {
    for (int k = 0; k < 3; ++k) {
      const int from = c(t, k), to = c(t, (k + 1) % 3);
      edges[{std::min(from, to), std::max(from, to)}].push_back({t, from < to});
    }
  }
  // Whether triangles s and t lie on a common edge; a non-negative atVertex restricts the search
  // to edges ending there, -1 searches them all.
  auto shareEdge = [&](int s, int t, int atVertex) {
    for (const auto& [key, on] : edges) {
      if (atVertex >= 0 && key.first != atVertex && key.second != atVertex) continue;
      bool hasS = false, hasT = false;
      for (const auto& [u, forward] : on) {
        hasS = hasS || u == s;
        hasT = hasT || u == t;
      }
      if (hasS && hasT) return true;
    }
    return false;
  };
  // Components: triangles joined through edges, by repeated relaxation.
  std::map<int, int> root;
  // Each triangle takes the lowest number among those it is joined to until nothing changes, so a
  // root is the first triangle of its component. Edges with three or more triangles join them as
  // well.
  for (int t : usable) root[t] = t;
  for (bool changed = true; changed;) {
    changed = false;
    for (int s : usable) {
      for (int t : usable) {
        if (root[t] < root[s] && shareEdge(s, t, -1)) {
          root[s] = root[t];
          changed = true;
        }
      }
    }
  }
  std::map<int, int> number;  // by root
  // Going in triangle order numbers the components by their first triangle, the order in which the
  // census is expected to list them.
  for (int t : usable) {
    if (!number.count(root[t])) {
      number[root[t]] = static_cast<int>(b.components.size());
      b.components.push_back({0, 0, 0, 0, 0, 0, 0, 1});
    }
    ++b.components[number[root[t]]][2];
  }
  for (const auto& [key, on] : edges) {
    // All triangles on an edge share a component, so the first one stands for them.
    auto& comp = b.components[number[root[on[0].first]]];
    ++comp[1];
    const std::array<int64_t, 3> first = {on[0].second ? key.first : key.second,
                                          on[0].second ? key.second : key.first, 1};
    if (on.size() == 1) {
      ++b.borderEdges;
      ++comp[3];
      if (b.borderSamples.size() < 5) b.borderSamples.push_back(first);
    } else if (on.size() == 2) {
      ++b.manifoldEdges;
      // Consistent neighbours run along their edge in opposite directions. A misoriented edge
      // still counts as manifold.
      if (on[0].second == on[1].second) {
        ++b.misorientedEdges;
        ++comp[5];
        if (b.misorientedSamples.size() < 5) b.misorientedSamples.push_back({first[0], first[1], 2});
      }
    } else {
      ++b.nonManifoldEdges;
      ++comp[4];
      if (b.nonManifoldSamples.size() < 5) {
        b.nonManifoldSamples.push_back({key.first, key.second, static_cast<int64_t>(on.size())});
      }
    }
  }
  // Orientability: signs spread along the two-triangle edges until they
  // settle; a component is orientable when no edge contradicts them.
  for (std::size_t k = 0; k < b.components.size(); ++k) {
    std::map<int, int> sign;
    bool orientable = true;
    // Several seeds may be needed in one component: parts joined only through edges of three or
    // more triangles pass no sign to each other.
    for (int seed : usable) {
      if (number[root[seed]] != static_cast<int>(k) || sign.count(seed)) continue;
      sign[seed] = 1;
      for (bool changed = true; changed;) {
        changed = false;
        for (const auto& [key, on] : edges) {
          if (on.size() != 2) continue;
          const auto [s, sf] = on[0];
          const auto [t, tf] = on[1];
          if (!sign.count(s) && !sign.count(t)) continue;
          // Same direction along the edge means one of the two triangles must be turned, so their
          // signs have to differ.
          const int want = (sf == tf) ? -1 : 1;  // product of the two signs
          if (sign.count(s) && sign.count(t)) {
            // The last sweep assigns nothing, so by then every edge within reach has both signs
            // and has been checked.
            orientable = orientable && sign[s] * sign[t] == want;
          } else if (sign.count(s)) {
            sign[t] = sign[s] * want;
            changed = true;
          } else {
            sign[s] = sign[t] * want;
            changed = true;
          }
        }
      }
    }
    b.components[k][7] = orientable ? 1 : 0;
  }
  // Vertices: per component, and fans, the triangles at a vertex joined
  // through edges at that vertex.
  for (int v = 0; v < positions; ++v) {
    std::vector<int> at;
    for (int t : usable) {
      if (c(t, 0) == v || c(t, 1) == v || c(t, 2) == v) at.push_back(t);
    }
    if (at.empty()) continue;
    std::vector<int> fan(at.size());
    // Fans use the same lowest-number sweep as the components, but on positions within the list at
    // this vertex.
    for (std::size_t i = 0; i < at.size(); ++i) fan[i] = static_cast<int>(i);
    for (bool changed = true; changed;) {
      changed = false;
      for (std::size_t i = 0; i < at.size(); ++i) {
        for (std::size_t j = 0; j < at.size(); ++j) {
          if (fan[j] < fan[i] && shareEdge(at[i], at[j], v)) {
            fan[i] = fan[j];
            changed = true;
          }
        }
      }
    }
    std::map<int, std::set<int>> fansByComponent;
    std::set<int> fans;
    for (std::size_t i = 0; i < at.size(); ++i) {
      fans.insert(fan[i]);
      fansByComponent[number[root[at[i]]]].insert(fan[i]);
    }
    // A vertex touched by two components counts once in each. If it has a single fan in both,
    // neither component calls it non-manifold, yet the total below does, as with the two
    // tetrahedra sharing a corner.
    for (const auto& [k, f] : fansByComponent) {
      ++b.components[k][0];
      if (f.size() > 1) ++b.components[k][6];
    }
    if (fans.size() > 1) {
      ++b.nonManifoldVertices;
      if (b.vertexSamples.size() < 5) b.vertexSamples.push_back({v, static_cast<int64_t>(fans.size())});
    }
  }
  return b;
}

/// Random soups over a few vertices, so that shared, repeated, flipped and
/// non-manifold edges, pinched vertices, degenerate and invalid triangles
/// all come up often.
TEST(SurfaceCensus, CountsMatchABruteForceCountOnRandomSoups) {
  // A fixed seed, so that a failing round can be run again.
  std::mt19937 random(20261226);
  for (int round = 0; round < 400; ++round) {
    const int positions = 1 + static_cast<int>(random() % 10);
    const int triangles = static_cast<int>(random() % 24);
    Mesh m;
    for (int i = 0; i < 3 * positions; ++i) m.xyz.push_back(static_cast<double>(random() % 100) / 10.0);
    for (int i = 0; i < 3 * triangles; ++i) {
      // The draw runs from 0 to positions, the top value being one past the last valid index.
      // About one time in 25 it is lowered by one, which turns a 0 into the invalid -1.
      m.tri.push_back(static_cast<int32_t>(random() % (positions + 1)) - (random() % 25 == 0 ? 1 : 0));
    }
    SCOPED_TRACE("round " + std::to_string(round));
    const SurfaceCensus got = m.census();
    const BruteCensus want = bruteCensus(positions, m.tri);
    EXPECT_EQ(got.vertices, want.vertices);
    EXPECT_EQ(got.borderEdges, want.borderEdges);
    EXPECT_EQ(got.manifoldEdges, want.manifoldEdges);
    EXPECT_EQ(got.nonManifoldEdges, want.nonManifoldEdges);
    EXPECT_EQ(got.misorientedEdges, want.misorientedEdges);
    EXPECT_EQ(got.degenerateTriangles, want.degenerate);
    EXPECT_EQ(got.duplicateTriangles, want.duplicates);
    EXPECT_EQ(got.invalidTriangles, want.invalid);
    EXPECT_EQ(got.nonManifoldVertices, want.nonManifoldVertices);
    EXPECT_EQ(got.duplicateTriangleSamples, want.duplicateSamples);
    auto edgeRows = [](const std::vector<zormesh::CensusEdge>& edges) {
      std::vector<std::array<int64_t, 3>> rows;
      for (const auto& e : edges) rows.push_back({e.from, e.to, e.triangles});
      return rows;
    };
    EXPECT_EQ(edgeRows(got.borderEdgeSamples), want.borderSamples);
    EXPECT_EQ(edgeRows(got.nonManifoldEdgeSamples), want.nonManifoldSamples);
    EXPECT_EQ(edgeRows(got.misorientedEdgeSamples), want.misorientedSamples);
    std::vector<std::array<int64_t, 2>> vertexRows;
    for (const auto& v : got.nonManifoldVertexSamples) vertexRows.push_back({v.vertex, v.fans});
    EXPECT_EQ(vertexRows, want.vertexSamples);
    // Stops here on a mismatch, because the loop indexes both lists by the same number.
    ASSERT_EQ(got.components.size(), want.components.size());
    for (std::size_t k = 0; k < want.components.size(); ++k) {
      const zormesh::CensusComponent& g = got.components[k];
      const std::array<int64_t, 8> row = {g.vertices,         g.edges,          g.triangles,
                                          g.borderEdges,      g.nonManifoldEdges, g.misorientedEdges,
                                          g.nonManifoldVertices, g.orientable ? 1 : 0};
      EXPECT_EQ(row, want.components[k]) << "component " << k;
      EXPECT_EQ(g.euler, g.vertices - g.edges + g.triangles);
    }
  }
}

TEST(SurfaceCensus, NothingGivesAnEmptyCensus) {
  // Null arrays with zero counts are accepted; an empty surface is not closed, and its box stays
  // at zero.
  const SurfaceCensus c = takeSurfaceCensus(nullptr, 0, nullptr, 0);
  EXPECT_EQ(c.triangles, 0);
  EXPECT_FALSE(c.closed());
  EXPECT_TRUE(c.components.empty());
  EXPECT_EQ(c.boxMin, (std::array<double, 3>{0, 0, 0}));
}

}  // namespace
