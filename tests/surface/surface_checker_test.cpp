#include "support/surface_checker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "delaunay/tet_mesh.h"
#include "surface/surface_triangulation.h"

namespace zormesh {
namespace {

using zormesh_test::analyseSurface;
using zormesh_test::isClosedOrientedSurface;
using zormesh_test::SurfaceComponent;
using zormesh_test::SurfaceReport;

const double kPi = std::acos(-1.0);

/// A triangle set as the checker takes it.
struct Mesh {
  std::vector<std::array<int, 3>> triangles;
  std::vector<std::array<double, 3>> positions;
};

// The six faces of a cube whose corner k is at offset (k & 1, k >> 1 & 1,
// k >> 2 & 1), counter-clockwise seen from outside, each with the direction
// it faces.
const int kCubeFaces[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
const int kCubeFaceDirection[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};

void addQuad(Mesh& m, int a, int b, int c, int d) {
  m.triangles.push_back({a, b, c});
  m.triangles.push_back({a, c, d});
}

/// The axis-aligned box [lo, hi], twelve outward triangles on eight corners.
Mesh box(std::array<double, 3> lo, std::array<double, 3> hi) {
  Mesh m;
  for (int k = 0; k < 8; ++k) {
    m.positions.push_back({(k & 1) ? hi[0] : lo[0], (k & 2) ? hi[1] : lo[1], (k & 4) ? hi[2] : lo[2]});
  }
  for (const auto& f : kCubeFaces) addQuad(m, f[0], f[1], f[2], f[3]);
  return m;
}

/// The octahedron with vertices at distance r on the axes, outward.
Mesh octahedron(double r) {
  Mesh m;
  m.positions = {{r, 0, 0}, {-r, 0, 0}, {0, r, 0}, {0, -r, 0}, {0, 0, r}, {0, 0, -r}};
  for (int sx = 0; sx < 2; ++sx) {
    for (int sy = 0; sy < 2; ++sy) {
      for (int sz = 0; sz < 2; ++sz) {
        const int x = sx, y = 2 + sy, z = 4 + sz;
        // Positive octant order x, y, z faces out; each reflection flips it.
        if ((sx + sy + sz) % 2 == 0) {
          m.triangles.push_back({x, y, z});
        } else {
          m.triangles.push_back({x, z, y});
        }
      }
    }
  }
  return m;
}

/// The regular tetrahedron on alternate corners of the cube [-1, 1]^3,
/// outward. Unlike the octahedron's, its triangles cannot be split into two
/// classes with no neighbours within a class.
Mesh tetrahedron() {
  return {{{1, 3, 2}, {0, 2, 3}, {0, 3, 1}, {0, 1, 2}}, {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}}};
}

/// Grid torus: n vertices around the axis z at radius R, m around the
/// tube of radius r; vertex (i, j) at angle 2 pi i / n around the axis and
/// 2 pi j / m around the tube. Outward.
Mesh torus(int n, int m, double R, double r) {
  Mesh mesh;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < m; ++j) {
      const double theta = 2 * kPi * i / n, phi = 2 * kPi * j / m;
      const double rho = R + r * std::cos(phi);
      mesh.positions.push_back({rho * std::cos(theta), rho * std::sin(theta), r * std::sin(phi)});
    }
  }
  auto id = [&](int i, int j) { return (i % n) * m + (j % m); };
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < m; ++j) addQuad(mesh, id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1));
  }
  return mesh;
}

/// The same n x m grid with the rows glued back to front: (i, m) is
/// (-i mod n, 0). Positions are those of the flat grid, which does not
/// matter to the topology.
Mesh kleinBottle(int n, int m) {
  Mesh mesh;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < m; ++j) mesh.positions.push_back({double(i), double(j), 0});
  }
  auto id = [&](int i, int j) {
    if (j == m) {
      i = n - i;
      j = 0;
    }
    return ((i % n + n) % n) * m + j;
  };
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < m; ++j) addQuad(mesh, id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1));
  }
  return mesh;
}

/// The boundary of a union of unit cubes (cells given by their lowest
/// corner, coordinates 0..9): the faces between a cell and an empty one,
/// outward. Vertices are lattice points, shared between cells.
Mesh voxels(const std::vector<std::array<int, 3>>& cells) {
  const int side = 11;
  Mesh mesh;
  for (int z = 0; z < side; ++z) {
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) mesh.positions.push_back({double(x), double(y), double(z)});
    }
  }
  const std::set<std::array<int, 3>> filled(cells.begin(), cells.end());
  for (const auto& c : cells) {
    for (int f = 0; f < 6; ++f) {
      const std::array<int, 3> across = {c[0] + kCubeFaceDirection[f][0], c[1] + kCubeFaceDirection[f][1],
                                         c[2] + kCubeFaceDirection[f][2]};
      if (filled.count(across)) continue;
      int q[4];
      for (int k = 0; k < 4; ++k) {
        const int corner = kCubeFaces[f][k];
        q[k] = (c[0] + (corner & 1)) + side * ((c[1] + (corner >> 1 & 1)) + side * (c[2] + (corner >> 2 & 1)));
      }
      addQuad(mesh, q[0], q[1], q[2], q[3]);
    }
  }
  return mesh;
}

/// The cells of a z = 0 layer drawn as rows of '#' (filled) and '.'.
std::vector<std::array<int, 3>> layer(const std::vector<std::string>& rows) {
  std::vector<std::array<int, 3>> cells;
  for (int y = 0; y < int(rows.size()); ++y) {
    for (int x = 0; x < int(rows[y].size()); ++x) {
      if (rows[y][x] == '#') cells.push_back({x, y, 0});
    }
  }
  return cells;
}

/// a followed by b, b's vertices renumbered after a's.
Mesh join(Mesh a, const Mesh& b) {
  const int offset = static_cast<int>(a.positions.size());
  a.positions.insert(a.positions.end(), b.positions.begin(), b.positions.end());
  for (const auto& t : b.triangles) a.triangles.push_back({t[0] + offset, t[1] + offset, t[2] + offset});
  return a;
}

Mesh reversed(Mesh m) {
  for (auto& t : m.triangles) std::swap(t[1], t[2]);
  return m;
}

SurfaceReport analyse(const Mesh& m) { return analyseSurface(m.triangles, m.positions); }

/// The torus grid's volume and area in closed form: its quads are planar
/// isosceles trapezoids, and each of the n wedges between two meridian
/// planes holds the tube's polygon (area (m/2) r^2 sin(2 pi/m), centroid at
/// R) swept so that its volume is sin(2 pi/n) R times that area.
double torusVolume(int n, int m, double R, double r) {
  return n * std::sin(2 * kPi / n) * R * (m / 2.0) * r * r * std::sin(2 * kPi / m);
}

double torusArea(int n, int m, double R, double r) {
  double area = 0;
  for (int j = 0; j < m; ++j) {
    const double p0 = 2 * kPi * j / m, p1 = 2 * kPi * (j + 1) / m;
    const double rho0 = R + r * std::cos(p0), rho1 = R + r * std::cos(p1);
    const double dz = r * (std::sin(p1) - std::sin(p0));
    const double height = std::hypot((rho1 - rho0) * std::cos(kPi / n), dz);
    area += n * (rho0 + rho1) * std::sin(kPi / n) * height;
  }
  return area;
}

TEST(SurfaceChecker, ClosedSurfacesMatchTheirClosedForms) {
  struct Case {
    const char* name;
    Mesh mesh;
    int components;
    int genus;
    int vertices, edges, triangles;  // of each component
    double volume;                   // of each component
    double area;                     // of the whole surface
  };
  const double R = 3, r = 1.25;
  const Case cases[] = {
      {"tetrahedron", tetrahedron(), 1, 0, 4, 6, 4, 8.0 / 3, 8 * std::sqrt(3.0)},
      {"octahedron", octahedron(2), 1, 0, 6, 12, 8, 4.0 / 3 * 8, 8 * std::sqrt(3.0) / 4 * 8},
      {"box", box({-1, 2, 0.5}, {2, 2.5, 4.5}), 1, 0, 8, 18, 12, 3 * 0.5 * 4, 2 * (3 * 0.5 + 0.5 * 4 + 4 * 3)},
      {"torus grid", torus(9, 7, R, r), 1, 1, 63, 189, 126, torusVolume(9, 7, R, r), torusArea(9, 7, R, r)},
      {"two disjoint boxes", join(box({0, 0, 0}, {1, 2, 3}), box({5, 0, 0}, {7, 1, 3})), 2, 0, 8, 18, 12, 6,
       2 * (2 + 6 + 3) + 2 * (2 + 3 + 6)},
      {"cube", voxels({{0, 0, 0}}), 1, 0, 8, 18, 12, 1, 6},
      {"2x2x2 block", voxels({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}}),
       1, 0, 26, 72, 48, 8, 24},
      {"ring of eight cubes", voxels(layer({"###", "#.#", "###"})), 1, 1, 32, 96, 64, 8, 32},
      {"slab with two holes", voxels(layer({"#####", "#.#.#", "#####"})), 1, 2, 48, 150, 100, 13, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SurfaceReport report = analyse(c.mesh);
    EXPECT_TRUE(isClosedOrientedSurface(report, c.components, c.genus));
    EXPECT_TRUE(report.closed());
    EXPECT_TRUE(report.consistentlyOriented());
    EXPECT_EQ(report.triangles, c.components * c.triangles);
    EXPECT_EQ(report.vertices, c.components * c.vertices);
    EXPECT_EQ(report.manifoldEdges, c.components * c.edges);
    EXPECT_EQ(report.borderEdges + report.nonManifoldEdges + report.misorientedEdges, 0);
    ASSERT_EQ(report.components.size(), std::size_t(c.components));
    for (const SurfaceComponent& piece : report.components) {
      EXPECT_EQ(piece.vertices, c.vertices);
      EXPECT_EQ(piece.edges, c.edges);
      EXPECT_EQ(piece.triangles, c.triangles);
      EXPECT_EQ(piece.euler, 2 - 2 * c.genus);
      EXPECT_TRUE(piece.closed);
      EXPECT_TRUE(piece.orientable);
      EXPECT_EQ(piece.genus, c.genus);
    }
    // The two boxes differ in shape but not in volume.
    for (const SurfaceComponent& piece : report.components) EXPECT_NEAR(piece.signedVolume, c.volume, 1e-12 * c.volume);
    EXPECT_NEAR(report.signedVolume, c.components * c.volume, 1e-12 * c.volume);
    EXPECT_NEAR(report.area, c.area, 1e-12 * c.area);
    // Reversing every triangle changes only the signs of the volumes.
    const SurfaceReport inward = analyse(reversed(c.mesh));
    EXPECT_NEAR(inward.signedVolume, -report.signedVolume, 1e-12 * c.volume);
    EXPECT_NEAR(inward.area, report.area, 1e-12 * c.area);
    EXPECT_TRUE(inward.closed());
    EXPECT_EQ(inward.misorientedEdges, 0);
    EXPECT_FALSE(isClosedOrientedSurface(inward, c.components, c.genus));
  }
}

TEST(SurfaceChecker, VolumeIsIndependentOfWhereTheClosedSurfaceLies) {
  const Mesh near = box({0, 0, 0}, {1, 1, 1});
  const Mesh far = box({1000, -2000, 500}, {1001, -1999, 501});
  EXPECT_NEAR(analyse(near).signedVolume, 1.0, 1e-12);
  EXPECT_NEAR(analyse(far).signedVolume, 1.0, 1e-9);
}

TEST(SurfaceChecker, DefectsAreCountedAndRejected) {
  Mesh flippedInSecond = join(box({0, 0, 0}, {1, 1, 1}), box({3, 0, 0}, {4, 1, 1}));
  std::swap(flippedInSecond.triangles[17][1], flippedInSecond.triangles[17][2]);
  Mesh holed = box({0, 0, 0}, {1, 1, 1});
  holed.triangles.erase(holed.triangles.begin() + 5);
  const Mesh book = {{{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}}};
  Mesh duplicated = box({0, 0, 0}, {1, 1, 1});
  duplicated.triangles.push_back({duplicated.triangles[3][1], duplicated.triangles[3][2], duplicated.triangles[3][0]});
  Mesh degenerate = box({0, 0, 0}, {1, 1, 1});
  degenerate.triangles.push_back({4, 7, 4});
  Mesh invalid = box({0, 0, 0}, {1, 1, 1});
  invalid.triangles.push_back({0, 1, 8});
  invalid.triangles.push_back({-1, 1, 2});
  // Two triangles meeting at one vertex, and a strip of five triangles whose
  // last one comes back to the first one's corner without sharing an edge.
  const Mesh bowtie = {{{0, 1, 2}, {0, 3, 4}}, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 0, 0}, {-1, -1, 0}}};
  const Mesh pinchedStrip = {{{0, 1, 2}, {1, 3, 2}, {2, 3, 4}, {3, 5, 4}, {4, 5, 0}},
                             {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 1, 0}, {2, 2, 0}, {3, 2, 0}}};
  const Mesh touchingCubes = voxels({{0, 0, 0}, {1, 1, 1}});
  const Mesh cubesOnAnEdge = voxels({{0, 0, 0}, {1, 1, 0}});

  struct Case {
    const char* name;
    Mesh mesh;
    int border, nonManifold, misoriented, degenerate, duplicate, invalid, nonManifoldVertices;
    int components;
    bool closed;
  };
  const Case cases[] = {
      {"one triangle flipped", flippedInSecond, 0, 0, 3, 0, 0, 0, 0, 2, true},
      {"one triangle removed", holed, 3, 0, 0, 0, 0, 0, 0, 1, false},
      {"three triangles on one edge", book, 6, 1, 0, 0, 0, 0, 0, 1, false},
      {"a triangle repeated in another order", duplicated, 0, 3, 0, 0, 1, 0, 0, 1, false},
      {"a triangle with a repeated corner", degenerate, 0, 0, 0, 1, 0, 0, 0, 1, true},
      {"triangles naming no vertex", invalid, 0, 0, 0, 0, 0, 2, 0, 1, true},
      {"two triangles at one vertex", bowtie, 6, 0, 0, 0, 0, 0, 1, 2, false},
      {"a strip touching itself at a vertex", pinchedStrip, 7, 0, 0, 0, 0, 0, 1, 1, false},
      {"two cubes touching at a corner", touchingCubes, 0, 0, 0, 0, 0, 0, 1, 2, true},
      {"two cubes sharing one edge", cubesOnAnEdge, 0, 1, 0, 0, 0, 0, 0, 1, false},
      {"no triangle", Mesh{}, 0, 0, 0, 0, 0, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SurfaceReport report = analyse(c.mesh);
    EXPECT_EQ(report.triangles, int(c.mesh.triangles.size()));
    EXPECT_EQ(report.borderEdges, c.border);
    EXPECT_EQ(report.nonManifoldEdges, c.nonManifold);
    EXPECT_EQ(report.misorientedEdges, c.misoriented);
    EXPECT_EQ(report.degenerateTriangles, c.degenerate);
    EXPECT_EQ(report.duplicateTriangles, c.duplicate);
    EXPECT_EQ(report.invalidTriangles, c.invalid);
    EXPECT_EQ(report.nonManifoldVertices, c.nonManifoldVertices);
    EXPECT_EQ(report.components.size(), std::size_t(c.components));
    EXPECT_EQ(report.closed(), c.closed);
    EXPECT_EQ(report.consistentlyOriented(), c.misoriented == 0);
    // Each sample list holds the first offenders, at most five.
    EXPECT_EQ(report.borderEdgeSamples.size(), std::size_t(std::min(c.border, 5)));
    EXPECT_EQ(report.nonManifoldEdgeSamples.size(), std::size_t(std::min(c.nonManifold, 5)));
    EXPECT_EQ(report.misorientedEdgeSamples.size(), std::size_t(std::min(c.misoriented, 5)));
    EXPECT_EQ(report.nonManifoldVertexSamples.size(), std::size_t(std::min(c.nonManifoldVertices, 5)));
    // Whatever the defect, the surface is rejected, and the message carries
    // the report.
    const ::testing::AssertionResult verdict = isClosedOrientedSurface(report, c.components, 0);
    EXPECT_FALSE(verdict);
    EXPECT_NE(std::string(verdict.message()).find(report.describe()), std::string::npos) << verdict.message();
  }
}

TEST(SurfaceChecker, FlippedTriangleLeavesTheTopologyAndNamesItsEdges) {
  Mesh mesh = join(box({0, 0, 0}, {1, 1, 1}), box({3, 0, 0}, {4, 1, 1}));
  const std::array<int, 3> t = mesh.triangles[17];
  std::swap(mesh.triangles[17][1], mesh.triangles[17][2]);
  const SurfaceReport report = analyse(mesh);
  ASSERT_EQ(report.components.size(), 2u);
  EXPECT_EQ(report.components[0].misorientedEdges, 0);
  EXPECT_EQ(report.components[1].misorientedEdges, 3);
  // Still a sphere that can be oriented: only the stored order is wrong.
  EXPECT_TRUE(report.components[1].orientable);
  EXPECT_EQ(report.components[1].genus, 0);
  EXPECT_EQ(report.components[1].euler, 2);
  // The samples are the flipped triangle's three sides, in its new order.
  const std::set<std::array<int, 2>> flippedSides = {{t[0], t[2]}, {t[2], t[1]}, {t[1], t[0]}};
  std::set<std::array<int, 2>> sampled;
  for (const auto& s : report.misorientedEdgeSamples) {
    EXPECT_EQ(s.triangles, 2);
    sampled.insert({s.from, s.to});
    EXPECT_EQ(s.fromPosition, mesh.positions[s.from]);
    EXPECT_EQ(s.toPosition, mesh.positions[s.to]);
  }
  EXPECT_EQ(sampled, flippedSides);
}

TEST(SurfaceChecker, RemovedTriangleLeavesItsSidesAsBorderInTheDirectionOfTheRest) {
  Mesh mesh = box({0, 0, 0}, {1, 1, 1});
  const std::array<int, 3> removed = mesh.triangles[5];
  mesh.triangles.erase(mesh.triangles.begin() + 5);
  const SurfaceReport report = analyse(mesh);
  ASSERT_EQ(report.components.size(), 1u);
  const SurfaceComponent& piece = report.components[0];
  EXPECT_FALSE(piece.closed);
  EXPECT_EQ(piece.genus, -1);
  EXPECT_EQ(piece.euler, 8 - 18 + 11);
  EXPECT_EQ(piece.borderEdges, 3);
  // The neighbours traverse the removed triangle's sides backwards.
  const std::set<std::array<int, 2>> expected = {
      {removed[1], removed[0]}, {removed[2], removed[1]}, {removed[0], removed[2]}};
  std::set<std::array<int, 2>> sampled;
  for (const auto& s : report.borderEdgeSamples) {
    EXPECT_EQ(s.triangles, 1);
    sampled.insert({s.from, s.to});
  }
  EXPECT_EQ(sampled, expected);
}

TEST(SurfaceChecker, MoebiusStripAndKleinBottleAreNotOrientable) {
  // Triangles (i, i + 1, i + 2) around five vertices make a Moebius strip:
  // the sides (i, i + 1) are shared, the sides (i, i + 2) are its border.
  Mesh moebius;
  for (int i = 0; i < 5; ++i) {
    moebius.positions.push_back({std::cos(2 * kPi * i / 5), std::sin(2 * kPi * i / 5), 0});
    moebius.triangles.push_back({i, (i + 1) % 5, (i + 2) % 5});
  }
  struct Case {
    const char* name;
    Mesh mesh;
    int vertices, edges, triangles, border;
  };
  const Case cases[] = {
      {"Moebius strip", moebius, 5, 10, 5, 5},
      {"Klein bottle", kleinBottle(6, 5), 30, 90, 60, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SurfaceReport report = analyse(c.mesh);
    EXPECT_EQ(report.borderEdges, c.border);
    EXPECT_EQ(report.nonManifoldEdges, 0);
    EXPECT_EQ(report.duplicateTriangles, 0);
    EXPECT_EQ(report.nonManifoldVertices, 0);
    EXPECT_EQ(report.closed(), c.border == 0);
    ASSERT_EQ(report.components.size(), 1u);
    const SurfaceComponent& piece = report.components[0];
    EXPECT_EQ(piece.vertices, c.vertices);
    EXPECT_EQ(piece.edges, c.edges);
    EXPECT_EQ(piece.triangles, c.triangles);
    EXPECT_EQ(piece.euler, 0);
    EXPECT_EQ(piece.closed, c.border == 0);
    EXPECT_FALSE(piece.orientable);
    EXPECT_EQ(piece.genus, -1);
    // No orientation of the stored triangles can be consistent.
    EXPECT_GT(report.misorientedEdges, 0);
    EXPECT_FALSE(report.consistentlyOriented());
    EXPECT_FALSE(isClosedOrientedSurface(report, 1, 1));
  }
  // The same grid glued without the twist is an orientable torus.
  const SurfaceReport torusReport = analyse(torus(6, 5, 3, 1));
  ASSERT_EQ(torusReport.components.size(), 1u);
  EXPECT_TRUE(torusReport.components[0].orientable);
  EXPECT_EQ(torusReport.components[0].genus, 1);
}

TEST(SurfaceChecker, CavityGivesAnInnerComponentOfNegativeVolume) {
  std::vector<std::array<int, 3>> shell;
  for (int x = 0; x < 3; ++x) {
    for (int y = 0; y < 3; ++y) {
      for (int z = 0; z < 3; ++z) {
        if (x != 1 || y != 1 || z != 1) shell.push_back({x, y, z});
      }
    }
  }
  const SurfaceReport report = analyse(voxels(shell));
  EXPECT_TRUE(report.closed());
  EXPECT_EQ(report.misorientedEdges, 0);
  EXPECT_EQ(report.nonManifoldVertices, 0);
  ASSERT_EQ(report.components.size(), 2u);
  for (const SurfaceComponent& piece : report.components) {
    EXPECT_EQ(piece.genus, 0);
    EXPECT_TRUE(piece.orientable);
  }
  const double volumes[2] = {report.components[0].signedVolume, report.components[1].signedVolume};
  EXPECT_DOUBLE_EQ(std::max(volumes[0], volumes[1]), 27.0);
  EXPECT_DOUBLE_EQ(std::min(volumes[0], volumes[1]), -1.0);
  EXPECT_DOUBLE_EQ(report.signedVolume, 26.0);
  EXPECT_DOUBLE_EQ(report.area, 54.0 + 6.0);
  EXPECT_FALSE(isClosedOrientedSurface(report, 2, 0));
}

TEST(SurfaceChecker, PinchedVerticesAreNamedWithTheirFans) {
  // Two triangles meeting at a vertex: two components, each alone a disc.
  const Mesh bowtie = {{{0, 1, 2}, {0, 3, 4}}, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 0, 0}, {-1, -1, 0}}};
  const SurfaceReport separate = analyse(bowtie);
  ASSERT_EQ(separate.nonManifoldVertexSamples.size(), 1u);
  EXPECT_EQ(separate.nonManifoldVertexSamples[0].label, 0);
  EXPECT_EQ(separate.nonManifoldVertexSamples[0].fans, 2);
  EXPECT_EQ(separate.nonManifoldVertexSamples[0].position, (std::array<double, 3>{0, 0, 0}));
  ASSERT_EQ(separate.components.size(), 2u);
  EXPECT_EQ(separate.components[0].nonManifoldVertices, 0);
  EXPECT_EQ(separate.components[1].nonManifoldVertices, 0);

  // A strip whose last triangle comes back to the first one's corner 0.
  const Mesh strip = {{{0, 1, 2}, {1, 3, 2}, {2, 3, 4}, {3, 5, 4}, {4, 5, 0}},
                      {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 1, 0}, {2, 2, 0}, {3, 2, 0}}};
  const SurfaceReport open = analyse(strip);
  ASSERT_EQ(open.components.size(), 1u);
  EXPECT_EQ(open.components[0].nonManifoldVertices, 1);
  ASSERT_EQ(open.nonManifoldVertexSamples.size(), 1u);
  EXPECT_EQ(open.nonManifoldVertexSamples[0].label, 0);
  EXPECT_EQ(open.nonManifoldVertexSamples[0].fans, 2);

  // The 2x2x2 block with its opposite corners (0, 0, 0) and (2, 2, 2) made
  // one vertex: no two edges merge (the corners have no common neighbour on
  // the surface), so every edge keeps two triangles, but the surface is
  // pinched and its Euler characteristic drops to 1.
  Mesh block = voxels({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}});
  const int far = 2 + 11 * (2 + 11 * 2);
  for (auto& t : block.triangles) {
    for (int& v : t) {
      if (v == far) v = 0;
    }
  }
  const SurfaceReport pinched = analyse(block);
  EXPECT_TRUE(pinched.closed());
  EXPECT_EQ(pinched.manifoldEdges, 72);
  EXPECT_EQ(pinched.misorientedEdges, 0);
  EXPECT_EQ(pinched.nonManifoldVertices, 1);
  ASSERT_EQ(pinched.components.size(), 1u);
  const SurfaceComponent& piece = pinched.components[0];
  EXPECT_EQ(piece.nonManifoldVertices, 1);
  EXPECT_EQ(piece.euler, 25 - 72 + 48);
  EXPECT_TRUE(piece.orientable);
  EXPECT_EQ(piece.genus, -1);
  ASSERT_EQ(pinched.nonManifoldVertexSamples.size(), 1u);
  EXPECT_EQ(pinched.nonManifoldVertexSamples[0].label, 0);
  EXPECT_EQ(pinched.nonManifoldVertexSamples[0].fans, 2);
  EXPECT_FALSE(isClosedOrientedSurface(pinched, 1, 0));
}

TEST(SurfaceChecker, DescriptionNamesCountsAndOffenders) {
  const Mesh book = {{{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}}};
  const std::string text = analyse(book).describe();
  EXPECT_NE(text.find("3 triangles on 5 vertices"), std::string::npos) << text;
  EXPECT_NE(text.find("6 border"), std::string::npos) << text;
  EXPECT_NE(text.find("1 non-manifold;"), std::string::npos) << text;
  EXPECT_NE(text.find("non-manifold edges: 0(0, 0, 0)->1(1, 0, 0) x3"), std::string::npos) << text;
  EXPECT_NE(text.find("V 5 E 7 F 3 chi 1 open"), std::string::npos) << text;
}

// The adapter over the library's triangle list.
class SurfaceCheckerTriangulation : public ::testing::Test {
 protected:
  SurfaceCheckerTriangulation() {
    const Mesh mesh = octahedron(1.5);
    for (std::size_t k = 0; k < mesh.positions.size(); ++k) {
      vertex[k].x = float(mesh.positions[k][0]);
      vertex[k].y = float(mesh.positions[k][1]);
      vertex[k].z = float(mesh.positions[k][2]);
      vertex[k].index = -1;  // identity is the record, not its index
    }
    copy = vertex[4];
    for (const auto& t : mesh.triangles) add(&vertex[t[0]], &vertex[t[1]], &vertex[t[2]]);
  }

  SurfaceTriangle* add(TetVertex* a, TetVertex* b, TetVertex* c) {
    SurfaceTriangle* t = triangulation.newTriangle();
    t->corner[0] = a;
    t->corner[1] = b;
    t->corner[2] = c;
    return t;
  }

  TetVertex vertex[6] = {};
  TetVertex copy = {};
  SurfaceTriangulation triangulation;
};

TEST_F(SurfaceCheckerTriangulation, ReadsTheListAsTheIndexedTriangles) {
  const SurfaceReport report = analyseSurface(triangulation);
  EXPECT_TRUE(report.listError.empty()) << report.listError;
  EXPECT_TRUE(isClosedOrientedSurface(report, 1, 0));
  EXPECT_EQ(report.triangles, 8);
  EXPECT_EQ(report.vertices, 6);
  EXPECT_EQ(report.manifoldEdges, 12);
  EXPECT_NEAR(report.signedVolume, 4.0 / 3 * 1.5 * 1.5 * 1.5, 1e-12);
  EXPECT_NEAR(report.area, 4 * std::sqrt(3.0) * 1.5 * 1.5, 1e-12);
}

TEST_F(SurfaceCheckerTriangulation, VerticesAreTheRecordsNotTheirPlaces) {
  // The newest triangle at corner 4 takes a second record at the same place.
  SurfaceTriangle* t = triangulation.head->next;
  int k = 0;
  while (t->corner[k] != &vertex[4]) {
    if (++k == 3) {
      k = 0;
      t = t->next;
      ASSERT_NE(t, triangulation.tail);
    }
  }
  t->corner[k] = &copy;
  copy.index = 40;
  const SurfaceReport report = analyseSurface(triangulation);
  EXPECT_EQ(report.vertices, 7);
  EXPECT_EQ(report.borderEdges, 4);
  EXPECT_EQ(report.manifoldEdges, 10);
  EXPECT_FALSE(report.closed());
  // The samples carry the records' index and position.
  int copies = 0;
  for (const auto& s : report.borderEdgeSamples) {
    for (const auto& [label, place] : {std::make_pair(s.from, s.fromPosition), std::make_pair(s.to, s.toPosition)}) {
      if (label == 40) {
        ++copies;
        EXPECT_EQ(place, (std::array<double, 3>{0, 0, 1.5}));
      } else {
        EXPECT_EQ(label, -1);
      }
    }
  }
  EXPECT_EQ(copies, 2);
}

TEST_F(SurfaceCheckerTriangulation, RemovedAndFaultyTrianglesAreSeenInListOrder) {
  triangulation.removeTriangle(triangulation.tail->prev);
  add(&vertex[0], nullptr, &vertex[2]);
  add(&vertex[1], &vertex[1], &vertex[3]);
  const SurfaceReport report = analyseSurface(triangulation);
  EXPECT_TRUE(report.listError.empty()) << report.listError;
  EXPECT_EQ(report.triangles, 9);
  EXPECT_EQ(report.borderEdges, 3);
  EXPECT_EQ(report.degenerateTriangles, 1);
  EXPECT_EQ(report.invalidTriangles, 1);
  // Triangles are numbered from head->next: the newest first.
  EXPECT_EQ(report.degenerateTriangleSamples, std::vector<int>{0});
  EXPECT_EQ(report.invalidTriangleSamples, std::vector<int>{1});
  EXPECT_FALSE(isClosedOrientedSurface(report, 1, 0));
}

TEST_F(SurfaceCheckerTriangulation, BrokenLinksStopTheWalk) {
  SurfaceTriangle* third = triangulation.head->next->next->next;
  SurfaceTriangle* const rightPrev = third->prev;
  third->prev = triangulation.head;
  const SurfaceReport badPrev = analyseSurface(triangulation);
  third->prev = rightPrev;
  EXPECT_NE(badPrev.listError.find("prev link"), std::string::npos) << badPrev.listError;
  EXPECT_EQ(badPrev.triangles, 2);
  EXPECT_FALSE(isClosedOrientedSurface(badPrev, 1, 0));

  // A next link back to the first triangle is a loop.
  SurfaceTriangle* last = triangulation.tail->prev;
  last->next = triangulation.head->next;
  const SurfaceReport looping = analyseSurface(triangulation);
  last->next = triangulation.tail;
  EXPECT_NE(looping.listError.find("loops"), std::string::npos) << looping.listError;
  EXPECT_EQ(looping.triangles, 8);
  EXPECT_FALSE(isClosedOrientedSurface(looping, 1, 0));

  EXPECT_TRUE(isClosedOrientedSurface(analyseSurface(triangulation), 1, 0));
}

}  // namespace
}  // namespace zormesh
