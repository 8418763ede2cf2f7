#include "delaunay/delaunay_mesh_impl.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <vector>

#include "support/delaunay_oracle.h"
#include "support/tet_mesh_checker.h"
#include "zormesh/ZOR3DDelaunayMesh.h"

namespace zormesh {
namespace {

using zormesh_test::bruteForceDelaunay;
using zormesh_test::DelaunayOracleResult;
using zormesh_test::GridPoint;
using zormesh_test::OracleTetrahedron;

using Quad = std::array<int, 4>;
using Triple = std::array<int, 3>;
using Point = std::array<float, 3>;

// Host-side readers: each copies a listing and frees every block the mesh
// handed out, inner blocks first, exactly as a host would.

std::vector<Quad> tetrahedraOf(ZOR3DDelaunayMesh& mesh) {
  int** list = nullptr;
  int count = -1;
  mesh.GetTetrahedra(&list, &count);
  std::vector<Quad> out;
  for (int k = 0; k < count; ++k) {
    out.push_back(Quad{list[k][0], list[k][1], list[k][2], list[k][3]});
    std::free(list[k]);
  }
  std::free(list);
  return out;
}

std::vector<Triple> facetsOf(ZOR3DDelaunayMesh& mesh) {
  int** list = nullptr;
  int count = -1;
  mesh.GetFacets(&list, &count);
  std::vector<Triple> out;
  for (int k = 0; k < count; ++k) {
    out.push_back(Triple{list[k][0], list[k][1], list[k][2]});
    std::free(list[k]);
  }
  std::free(list);
  return out;
}

std::vector<std::array<float, 4>> spheresOf(ZOR3DDelaunayMesh& mesh) {
  float* list = nullptr;
  int count = -1;
  mesh.GetCircumspheres(&list, &count);
  std::vector<std::array<float, 4>> out;
  for (int k = 0; k < count; ++k) {
    out.push_back({list[4 * k], list[4 * k + 1], list[4 * k + 2], list[4 * k + 3]});
  }
  std::free(list);
  return out;
}

void freeFaces(float**** faces, int count) {
  for (int k = 0; k < count; ++k) {
    for (int f = 0; f < 4; ++f) {
      for (int c = 0; c < 3; ++c) std::free(faces[k][f][c]);
      std::free(faces[k][f]);
    }
    std::free(faces[k]);
  }
  std::free(faces);
}

/// Corner positions v0..v3 of each tetrahedron, read from its faces; fails
/// the test when the faces are not (v0,v1,v2), (v0,v1,v3), (v0,v2,v3),
/// (v1,v2,v3) of one set of corners.
std::vector<std::array<Point, 4>> cornersOf(ZOR3DDelaunayMesh& mesh) {
  float**** faces = nullptr;
  int count = -1;
  mesh.GetTetrahedronFaces(&faces, &count);
  std::vector<std::array<Point, 4>> out;
  auto at = [&](int k, int f, int c) {
    return Point{faces[k][f][c][0], faces[k][f][c][1], faces[k][f][c][2]};
  };
  for (int k = 0; k < count; ++k) {
    const std::array<Point, 4> v = {at(k, 0, 0), at(k, 0, 1), at(k, 0, 2), at(k, 1, 2)};
    const int layout[4][3] = {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}};
    for (int f = 0; f < 4; ++f) {
      for (int c = 0; c < 3; ++c) EXPECT_EQ(at(k, f, c), v[layout[f][c]]) << "face " << f;
    }
    out.push_back(v);
  }
  freeFaces(faces, count);
  return out;
}

/// A Voronoi listing copied out: cells[p][m][q] is corner q of polygon m of
/// the cell at position p.
using Cells = std::vector<std::vector<std::vector<Point>>>;

void freeCells(float**** cells, int vertexCount, int* neighbourCounts, int** polygonSizes) {
  for (int p = 0; p < vertexCount; ++p) {
    for (int m = 0; m < neighbourCounts[p]; ++m) {
      for (int q = 0; q < polygonSizes[p][m]; ++q) std::free(cells[p][m][q]);
      std::free(cells[p][m]);
    }
    std::free(cells[p]);
    std::free(polygonSizes[p]);
  }
  std::free(cells);
  std::free(polygonSizes);
  std::free(neighbourCounts);
}

Cells voronoiOf(ZOR3DDelaunayMesh& mesh) {
  float**** cells = nullptr;
  int vertexCount = -1;
  int* neighbourCounts = nullptr;
  int** polygonSizes = nullptr;
  mesh.GetVoronoiCells(&cells, &vertexCount, &neighbourCounts, &polygonSizes);
  Cells out(static_cast<std::size_t>(std::max(vertexCount, 0)));
  for (int p = 0; p < vertexCount; ++p) {
    for (int m = 0; m < neighbourCounts[p]; ++m) {
      std::vector<Point> polygon;
      for (int q = 0; q < polygonSizes[p][m]; ++q) {
        polygon.push_back(Point{cells[p][m][q][0], cells[p][m][q][1], cells[p][m][q][2]});
      }
      out[p].push_back(polygon);
    }
  }
  freeCells(cells, vertexCount, neighbourCounts, polygonSizes);
  return out;
}

double squaredDistance(const Point& a, const Point& b) {
  const double dx = double(a[0]) - b[0], dy = double(a[1]) - b[1], dz = double(a[2]) - b[2];
  return dx * dx + dy * dy + dz * dz;
}

Point positionOf(const TetVertex* v) { return Point{v->x, v->y, v->z}; }

DelaunayMeshImpl* implOf(ZOR3DDelaunayMesh* mesh) { return dynamic_cast<DelaunayMeshImpl*>(mesh); }

// A small random point set, its mesh and the brute-force oracle -----------------

/// Points at random grid positions k * 2^-20 in [-1, 1]^3, meshed through the
/// exported factory with the identifiers 1..n (or 0 for the first point when
/// `hideFirst`), and the oracle of the data points plus the eight cube
/// corners, at the positions the mesh snapped them to.
struct RandomCase {
  std::unique_ptr<ZOR3DDelaunayMesh> mesh;
  DelaunayMeshImpl* impl = nullptr;
  int dataCount = 0;
  std::vector<int> ids;                 ///< identifier of data point i
  std::vector<const TetVertex*> vertices;  ///< data points, then the corners
  std::vector<GridPoint> grid;          ///< the same, in grid units
  DelaunayOracleResult oracle;
  /// The oracle's tetrahedra that the mesh must hold. The cube's corners are
  /// perturbed, so the four corners of a cube face are not coplanar, and the
  /// Delaunay tetrahedralisation of the points can hold a flat tetrahedron
  /// on a face, outside the twelve surface triangles of the mesh's cube;
  /// those are left out here.
  std::set<OracleTetrahedron> inCube;

  /// Identifier of oracle point i as the listings report it.
  int label(int i) const { return i < dataCount ? ids[i] : -1; }
  bool hidden(const OracleTetrahedron& t) const {
    for (int i : t) {
      if (label(i) == 0) return true;
    }
    return false;
  }
};

RandomCase makeRandomCase(unsigned seed, bool hideFirst) {
  RandomCase c;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> size(5, 12);
  std::uniform_int_distribution<int> coordinate(-(1 << 20), 1 << 20);
  c.dataCount = size(rng);
  std::set<std::array<int, 3>> used;
  std::vector<std::array<float, 3>> coordinates;
  while (static_cast<int>(coordinates.size()) < c.dataCount) {
    const std::array<int, 3> k = {coordinate(rng), coordinate(rng), coordinate(rng)};
    if (!used.insert(k).second) continue;
    coordinates.push_back({std::ldexp(float(k[0]), -20), std::ldexp(float(k[1]), -20),
                           std::ldexp(float(k[2]), -20)});
  }
  std::vector<float*> points;
  for (int i = 0; i < c.dataCount; ++i) {
    points.push_back(coordinates[i].data());
    c.ids.push_back(hideFirst && i == 0 ? 0 : i + 1);
  }
  c.mesh.reset(ZOR3DDelaunayMesh::ZORCreate3DDelaunayMesh(points.data(), c.ids.data(), c.dataCount));
  c.impl = implOf(c.mesh.get());
  if (c.impl == nullptr || c.impl->mesh == nullptr) {
    ADD_FAILURE() << "no mesh";
    return c;
  }
  for (int id : c.ids) c.vertices.push_back(c.impl->idMap.at(id));
  for (const TetVertex* corner : c.impl->mesh->corners) c.vertices.push_back(corner);
  for (const TetVertex* v : c.vertices) c.grid.push_back(zormesh_test::gridPoint(*c.impl->mesh, v));
  c.oracle = bruteForceDelaunay(c.grid);
  for (const OracleTetrahedron& t : c.oracle.tetrahedra) {
    // Corner k has the signs of the bits of k; the four corners of a face
    // share one bit.
    bool onOneFace = false;
    if (t[0] >= c.dataCount) {
      for (int bit = 0; bit < 3; ++bit) {
        const int side = ((t[0] - c.dataCount) >> bit) & 1;
        bool shared = true;
        for (int i : t) shared = shared && (((i - c.dataCount) >> bit) & 1) == side;
        onOneFace = onOneFace || shared;
      }
    }
    if (!onOneFace) c.inCube.insert(t);
  }
  EXPECT_GE(c.inCube.size() + 6, c.oracle.tetrahedra.size());
  return c;
}

constexpr unsigned kRandomCases = 16;

template <class T>
std::vector<T> sorted(std::vector<T> v) {
  for (T& x : v) std::sort(x.begin(), x.end());
  std::sort(v.begin(), v.end());
  return v;
}

/// The faces of the oracle's tetrahedra in the cube (index triples) with the
/// number of those tetrahedra holding each: 2 inside the cube, 1 on its
/// surface.
std::map<std::array<int, 3>, int> oracleFaces(const RandomCase& c, bool skipHidden) {
  std::map<std::array<int, 3>, int> faces;
  for (const OracleTetrahedron& t : c.inCube) {
    for (int omit = 0; omit < 4; ++omit) {
      std::array<int, 3> f;
      int n = 0;
      for (int k = 0; k < 4; ++k) {
        if (k != omit) f[n++] = t[k];
      }
      bool hide = false;
      for (int i : f) hide = hide || c.label(i) == 0;
      if (skipHidden && hide) continue;
      ++faces[f];
    }
  }
  return faces;
}

TEST(DelaunayMesh, TetrahedraMatchTheBruteForceOracleOnRandomPoints) {
  for (bool hideFirst : {false, true}) {
    for (unsigned seed = 1; seed <= kRandomCases; ++seed) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " hideFirst " << hideFirst);
      const RandomCase c = makeRandomCase(seed, hideFirst);
      ASSERT_NE(c.impl, nullptr);
      ASSERT_TRUE(c.oracle.generalPosition);

      std::vector<Quad> expectedAll, expectedData;
      for (const OracleTetrahedron& t : c.inCube) {
        if (c.hidden(t)) continue;
        const Quad q = {c.label(t[0]), c.label(t[1]), c.label(t[2]), c.label(t[3])};
        expectedAll.push_back(q);
        if (t[3] < c.dataCount) expectedData.push_back(q);
      }
      const std::vector<Quad> reported = tetrahedraOf(*c.mesh);
      std::vector<Quad> reportedData;
      for (const Quad& q : reported) {
        if (std::find(q.begin(), q.end(), -1) == q.end()) reportedData.push_back(q);
        if (hideFirst) {
          EXPECT_EQ(std::find(q.begin(), q.end(), 0), q.end());
        }
      }
      // The tetrahedra of data points only, as a set; and all of them in the
      // cube, with -1 in the corners' places, as a multiset.
      EXPECT_EQ(sorted(reportedData), sorted(expectedData));
      EXPECT_EQ(sorted(reported), sorted(expectedAll));
      EXPECT_FALSE(expectedAll.empty());
      if (!hideFirst) {
        EXPECT_FALSE(expectedData.empty());
      }
    }
  }
}

TEST(DelaunayMesh, ListingsFollowTheTetrahedronListAndAgreeWithEachOther) {
  for (bool hideFirst : {false, true}) {
    for (unsigned seed = 1; seed <= kRandomCases; ++seed) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " hideFirst " << hideFirst);
      const RandomCase c = makeRandomCase(seed, hideFirst);
      ASSERT_NE(c.impl, nullptr);
      const TetMesh& mesh = *c.impl->mesh;

      // The order is that of the level-0 list, tetrahedra touching
      // identifier 0 left out.
      std::vector<Tetrahedron*> listed;
      for (Tetrahedron* t = mesh.firstTetrahedron(0); t != mesh.levelEnd(0); t = t->next) {
        bool hide = false;
        for (const TetVertex* v : t->vertex) hide = hide || v->index == 0;
        if (!hide) listed.push_back(t);
      }
      const std::vector<Quad> tetrahedra = tetrahedraOf(*c.mesh);
      const std::vector<std::array<float, 4>> spheres = spheresOf(*c.mesh);
      const std::vector<std::array<Point, 4>> corners = cornersOf(*c.mesh);
      ASSERT_EQ(tetrahedra.size(), listed.size());
      ASSERT_EQ(spheres.size(), listed.size());
      ASSERT_EQ(corners.size(), listed.size());
      for (std::size_t k = 0; k < listed.size(); ++k) {
        for (int i = 0; i < 4; ++i) {
          EXPECT_EQ(tetrahedra[k][i], listed[k]->vertex[i]->index);
          EXPECT_EQ(corners[k][i], positionOf(listed[k]->vertex[i]));
        }
        // The sphere passes through the four corners, and it is the one
        // cached in the tetrahedron.
        const Point centre = {spheres[k][0], spheres[k][1], spheres[k][2]};
        const double r2 = spheres[k][3];
        for (int i = 0; i < 4; ++i) {
          EXPECT_NEAR(squaredDistance(centre, corners[k][i]), r2, 1e-5 * r2) << "tetrahedron " << k;
        }
        const TetAttributes& cache = tetAttributes(listed[k]);
        EXPECT_EQ(cache.squaredRadius, spheres[k][3]);
        EXPECT_EQ(cache.circumcentre[0], spheres[k][0]);
      }
    }
  }
}

TEST(DelaunayMesh, FacetsAreTheOracleFacesEachOnce) {
  for (bool hideFirst : {false, true}) {
    for (unsigned seed = 1; seed <= kRandomCases; ++seed) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " hideFirst " << hideFirst);
      const RandomCase c = makeRandomCase(seed, hideFirst);
      ASSERT_NE(c.impl, nullptr);
      ASSERT_TRUE(c.oracle.generalPosition);
      // Faces inside the cube are held by two tetrahedra and reported once;
      // faces on the cube's surface (corners only) may or may not be.
      std::vector<Triple> expectedInner;
      int surface = 0;
      for (const auto& [face, holders] : oracleFaces(c, true)) {
        if (holders == 2) {
          expectedInner.push_back({c.label(face[0]), c.label(face[1]), c.label(face[2])});
        } else {
          EXPECT_EQ(holders, 1);
          EXPECT_GE(face[0], c.dataCount);  // a surface face has corners only
          ++surface;
        }
      }
      EXPECT_EQ(surface, 12);
      std::vector<Triple> reportedWithData, expectedWithData;
      int reportedCornersOnly = 0, innerCornersOnly = 0;
      for (const Triple& f : facetsOf(*c.mesh)) {
        if (hideFirst) {
          EXPECT_EQ(std::find(f.begin(), f.end(), 0), f.end());
        }
        if (f == Triple{-1, -1, -1}) {
          ++reportedCornersOnly;
        } else {
          reportedWithData.push_back(f);
        }
      }
      for (const Triple& f : expectedInner) {
        if (f == Triple{-1, -1, -1}) {
          ++innerCornersOnly;
        } else {
          expectedWithData.push_back(f);
        }
      }
      EXPECT_EQ(sorted(reportedWithData), sorted(expectedWithData));
      EXPECT_GE(reportedCornersOnly, innerCornersOnly);
      EXPECT_LE(reportedCornersOnly, innerCornersOnly + surface);
    }
  }
}

TEST(DelaunayMesh, VoronoiPolygonsSeparateEachPointFromOneNeighbourEach) {
  for (unsigned seed = 1; seed <= kRandomCases; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    const RandomCase c = makeRandomCase(seed, false);
    ASSERT_NE(c.impl, nullptr);
    ASSERT_TRUE(c.oracle.generalPosition);
    const TetMesh& mesh = *c.impl->mesh;

    // The cells come in the order of the vertex iteration, corners left out.
    std::vector<int> site;  // oracle index of the vertex of cell p
    for (VertexIterator it(mesh); !it.done(); it.advance()) {
      if (it.vertex()->index == -1) continue;
      const auto found = std::find(c.vertices.begin(), c.vertices.end(), it.vertex());
      ASSERT_NE(found, c.vertices.end());
      site.push_back(static_cast<int>(found - c.vertices.begin()));
    }
    const Cells cells = voronoiOf(*c.mesh);
    ASSERT_EQ(cells.size(), static_cast<std::size_t>(c.dataCount));
    ASSERT_EQ(site.size(), cells.size());

    for (std::size_t p = 0; p < cells.size(); ++p) {
      const int v = site[p];
      ASSERT_LT(v, c.dataCount);  // no corner is reported
      // Delaunay neighbours of v and the number of tetrahedra around each edge.
      std::map<int, int> aroundEdge;
      for (const OracleTetrahedron& t : c.oracle.tetrahedra) {
        if (std::find(t.begin(), t.end(), v) == t.end()) continue;
        for (int w : t) {
          if (w != v) ++aroundEdge[w];
        }
      }
      ASSERT_EQ(cells[p].size(), aroundEdge.size()) << "cell " << p;
      const Point pv = positionOf(c.vertices[v]);
      std::set<int> matched;
      for (const std::vector<Point>& polygon : cells[p]) {
        // The neighbour whose edge this polygon surrounds: every corner of
        // the polygon is as far from it as from v.
        std::vector<int> candidates;
        for (const auto& [w, tets] : aroundEdge) {
          if (static_cast<int>(polygon.size()) != tets) continue;
          const Point pw = positionOf(c.vertices[w]);
          bool equidistant = true;
          for (const Point& q : polygon) {
            const double dv = squaredDistance(q, pv), dw = squaredDistance(q, pw);
            equidistant = equidistant && std::fabs(dv - dw) <= 1e-5 * std::max(dv, dw) + 1e-9;
          }
          if (equidistant) candidates.push_back(w);
        }
        ASSERT_EQ(candidates.size(), 1u) << "cell " << p;
        EXPECT_TRUE(matched.insert(candidates[0]).second) << "two polygons for one neighbour";
        // The turn steps, in a positively oriented (v, w, k, l), from the
        // side of k across the face (v, w, l): counter-clockwise about the
        // direction from v to w, and the polygon of circumcentres with it.
        const Point pw = positionOf(c.vertices[candidates[0]]);
        double normal[3] = {0, 0, 0};
        for (std::size_t q = 0; q < polygon.size(); ++q) {
          const Point& a = polygon[q];
          const Point& b = polygon[(q + 1) % polygon.size()];
          normal[0] += (double(a[1]) - b[1]) * (double(a[2]) + b[2]);
          normal[1] += (double(a[2]) - b[2]) * (double(a[0]) + b[0]);
          normal[2] += (double(a[0]) - b[0]) * (double(a[1]) + b[1]);
        }
        const double winding = normal[0] * (double(pw[0]) - pv[0]) +
                               normal[1] * (double(pw[1]) - pv[1]) +
                               normal[2] * (double(pw[2]) - pv[2]);
        EXPECT_GT(winding, 0.0) << "cell " << p;
      }
    }

    // Every edge at a reported vertex was turned around and marked; edges
    // between cube corners were not.
    for (const Tetrahedron* t = mesh.firstTetrahedron(0); t != mesh.levelEnd(0); t = t->next) {
      for (int i = 0; i < 4; ++i) {
        for (int j = i + 1; j < 4; ++j) {
          const bool atReported = t->vertex[i]->index != -1 || t->vertex[j]->index != -1;
          EXPECT_EQ(t->edgeMark[kEdgeNumber[i][j]], atReported ? 1 : 0);
        }
      }
    }
  }
}

/// The dihedral angle of tetrahedron (a, b, c, d) at its edge cd, from exact
/// grid coordinates: the angle between a and b seen around the line cd.
long double dihedralAt(const GridPoint& a, const GridPoint& b, const GridPoint& c, const GridPoint& d) {
  using V = std::array<long double, 3>;
  auto minus = [](const GridPoint& p, const GridPoint& q) {
    return V{(long double)(p.x - q.x), (long double)(p.y - q.y), (long double)(p.z - q.z)};
  };
  auto dot = [](const V& p, const V& q) { return p[0] * q[0] + p[1] * q[1] + p[2] * q[2]; };
  const V e = minus(d, c);
  const long double ee = dot(e, e);
  V u = minus(a, c), w = minus(b, c);
  const long double ue = dot(u, e) / ee, we = dot(w, e) / ee;
  for (int k = 0; k < 3; ++k) {
    u[k] -= ue * e[k];
    w[k] -= we * e[k];
  }
  const V x = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
  return std::atan2(std::sqrt(dot(x, x)), dot(u, w));
}

TEST(DelaunayMesh, DihedralAngleSumsMatchTheOracleTetrahedra) {
  for (unsigned seed = 1; seed <= kRandomCases; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    const RandomCase c = makeRandomCase(seed, false);
    ASSERT_NE(c.impl, nullptr);
    ASSERT_TRUE(c.oracle.generalPosition);
    for (int a = 0; a < c.dataCount; ++a) {
      for (int b = 0; b < c.dataCount; ++b) {
        if (a == b) continue;
        long double expected = 0;
        for (const OracleTetrahedron& t : c.oracle.tetrahedra) {
          if (std::find(t.begin(), t.end(), a) == t.end() ||
              std::find(t.begin(), t.end(), b) == t.end()) {
            continue;
          }
          int other[2], n = 0;
          for (int i : t) {
            if (i != a && i != b) other[n++] = i;
          }
          expected += dihedralAt(c.grid[a], c.grid[b], c.grid[other[0]], c.grid[other[1]]);
        }
        EXPECT_NEAR(c.mesh->GetDihedralAngleSum(c.ids[a], c.ids[b]), double(expected), 1e-6)
            << "edge " << a << " " << b;
      }
    }
  }
}

// A bipyramid whose angles are known ---------------------------------------------

/// Apexes A = (0, 0, -h) (identifier 7) and B = (0, 0, h) (identifier 8) over
/// a regular n-gon of radius 1 in the plane z = 0 (identifiers 10, 11, ...).
/// With h < 1 the circumsphere of (A, B, P_i, P_i+1) is centred in the plane
/// z = 0 and holds no other point, so the Delaunay tetrahedra around AB are
/// exactly these n. In each, the faces A P_i P_i+1 and B P_i P_i+1 both lean
/// at atan(h / d) on the plane z = 0, d = cos(pi / n) being the distance from
/// the axis to the edge P_i P_i+1: the dihedral angle at that edge is
/// 2 atan(h / d), and the sum around AB is 2 n atan(h / cos(pi / n)).
std::unique_ptr<ZOR3DDelaunayMesh> bipyramid(int n, float h) {
  std::vector<std::array<float, 3>> coordinates = {{0, 0, -h}, {0, 0, h}};
  std::vector<int> ids = {7, 8};
  const double pi = std::acos(-1.0);
  for (int i = 0; i < n; ++i) {
    coordinates.push_back({float(std::cos(2 * pi * i / n)), float(std::sin(2 * pi * i / n)), 0.0f});
    ids.push_back(10 + i);
  }
  std::vector<float*> points;
  for (auto& p : coordinates) points.push_back(p.data());
  return std::unique_ptr<ZOR3DDelaunayMesh>(
      ZOR3DDelaunayMesh::ZORCreate3DDelaunayMesh(points.data(), ids.data(), int(ids.size())));
}

TEST(DelaunayMesh, DihedralAngleSumAroundTheAxisOfARegularBipyramid) {
  const double pi = std::acos(-1.0);
  struct Case {
    int n;
    float h;
    double expected;
    int farId1, farId2;  // two ring points on opposite sides of the axis
  };
  const Case cases[] = {
      {3, 0.5f, 1.5 * pi, -1, -1},  // 6 atan(0.5 / 0.5)
      {4, 0.5f, 8 * std::atan(0.5 / std::cos(pi / 4)), 10, 12},
      {6, 0.25f, 12 * std::atan(0.25 / std::cos(pi / 6)), 10, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "n " << c.n);
    std::unique_ptr<ZOR3DDelaunayMesh> mesh = bipyramid(c.n, c.h);
    ASSERT_NE(mesh, nullptr);
    EXPECT_NEAR(mesh->GetDihedralAngleSum(7, 8), c.expected, 1e-5);
    EXPECT_NEAR(mesh->GetDihedralAngleSum(8, 7), c.expected, 1e-5);
    // Opposite ring points: their segment crosses the edge AB, so they share
    // no tetrahedron.
    if (c.farId1 >= 0) {
      EXPECT_EQ(mesh->GetDihedralAngleSum(c.farId1, c.farId2), 0.0);
    }
  }
}

TEST(DelaunayMesh, DihedralAngleSumOfUnknownIdentifiersIsMinusOne) {
  std::unique_ptr<ZOR3DDelaunayMesh> mesh = bipyramid(4, 0.5f);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->GetDihedralAngleSum(7, 999), -1.0);
  EXPECT_EQ(mesh->GetDihedralAngleSum(999, 7), -1.0);
  EXPECT_EQ(mesh->GetDihedralAngleSum(-1, 7), -1.0);  // corners are not in the map
  EXPECT_EQ(mesh->GetDihedralAngleSum(7, 7), -1.0);   // no edge from a vertex to itself
}

TEST(DelaunayMesh, DuplicatePointTakesTheLaterIdentifierAndBothNameTheVertex) {
  std::unique_ptr<ZOR3DDelaunayMesh> mesh = bipyramid(4, 0.5f);
  ASSERT_NE(mesh, nullptr);
  const std::vector<Quad> before = tetrahedraOf(*mesh);
  const double sum = mesh->GetDihedralAngleSum(7, 8);
  // The same point as the apex 7, off by less than half a grid step.
  EXPECT_EQ(mesh->AddPoint(0.0f, 1e-7f, -0.5f, 9), 0);
  const std::vector<Quad> after = tetrahedraOf(*mesh);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t k = 0; k < after.size(); ++k) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(after[k][i], before[k][i] == 7 ? 9 : before[k][i]);
  }
  EXPECT_EQ(mesh->GetDihedralAngleSum(7, 8), sum);
  EXPECT_EQ(mesh->GetDihedralAngleSum(9, 8), sum);
  EXPECT_EQ(mesh->GetDihedralAngleSum(8, 9), mesh->GetDihedralAngleSum(8, 7));
  EXPECT_EQ(mesh->GetDihedralAngleSum(7, 9), -1.0);  // one vertex, no edge
}

// Factories, insertion and location -------------------------------------------------

TEST(DelaunayMesh, FactoryRefusesMissingOrEmptyInput) {
  float p[3] = {0, 0, 0};
  float* points[1] = {p};
  int ids[1] = {1};
  EXPECT_EQ(ZOR3DDelaunayMesh::ZORCreate3DDelaunayMesh(nullptr, ids, 1), nullptr);
  EXPECT_EQ(ZOR3DDelaunayMesh::ZORCreate3DDelaunayMesh(points, nullptr, 1), nullptr);
  EXPECT_EQ(ZOR3DDelaunayMesh::ZORCreate3DDelaunayMesh(points, ids, 0), nullptr);
  EXPECT_EQ(ZOR3DDelaunayMesh::ZORCreate3DDelaunayMesh(points, ids, -3), nullptr);
  float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  EXPECT_EQ(ZOR3DDelaunayMesh::ZORCreate3DDelaunayMesh(nullptr, hi), nullptr);
  EXPECT_EQ(ZOR3DDelaunayMesh::ZORCreate3DDelaunayMesh(lo, nullptr), nullptr);
}

TEST(DelaunayMesh, FourPointsGiveOneTetrahedronOfThemAndCornerTetrahedraWithMinusOne) {
  float p[4][3] = {{0.1f, 0.1f, 0.1f}, {0.7f, 0.1f, 0.1f}, {0.1f, 0.7f, 0.1f}, {0.1f, 0.1f, 0.7f}};
  float* points[4] = {p[0], p[1], p[2], p[3]};
  int ids[4] = {1, 2, 3, 4};
  std::unique_ptr<ZOR3DDelaunayMesh> mesh(ZOR3DDelaunayMesh::ZORCreate3DDelaunayMesh(points, ids, 4));
  ASSERT_NE(mesh, nullptr);
  int ofData = 0;
  for (Quad q : tetrahedraOf(*mesh)) {
    std::sort(q.begin(), q.end());
    if (q == Quad{1, 2, 3, 4}) {
      ++ofData;
    } else {
      EXPECT_EQ(q[0], -1);
    }
  }
  EXPECT_EQ(ofData, 1);
}

TEST(DelaunayMesh, FactorySkipsNonFinitePointsAndLeavesThemOutOfTheBox) {
  const float nan = std::nanf(""), inf = INFINITY;
  float p[4][3] = {{0.1f, 0.2f, 0.3f}, {0.9f, 0.1f, 0.1f}, {0.2f, 0.8f, 0.1f}, {0.3f, 0.1f, 0.6f}};
  float bad[3][3] = {{nan, 0, 0}, {0, inf, 0}, {0, 0, -inf}};
  float* clean[4] = {p[0], p[1], p[2], p[3]};
  int cleanIds[4] = {1, 2, 3, 4};
  float* mixed[8] = {bad[0], p[0], p[1], bad[1], nullptr, p[2], bad[2], p[3]};
  int mixedIds[8] = {50, 1, 2, 51, 52, 3, 53, 4};
  std::unique_ptr<ZOR3DDelaunayMesh> reference(
      ZOR3DDelaunayMesh::ZORCreate3DDelaunayMesh(clean, cleanIds, 4));
  std::unique_ptr<ZOR3DDelaunayMesh> mesh(ZOR3DDelaunayMesh::ZORCreate3DDelaunayMesh(mixed, mixedIds, 8));
  ASSERT_NE(reference, nullptr);
  ASSERT_NE(mesh, nullptr);
  // The same box, hence the same grid, the same points and the same mesh.
  EXPECT_EQ(tetrahedraOf(*mesh), tetrahedraOf(*reference));
  EXPECT_EQ(spheresOf(*mesh), spheresOf(*reference));
  for (int skipped : {50, 51, 52, 53}) EXPECT_EQ(mesh->GetDihedralAngleSum(skipped, 1), -1.0);
}

TEST(DelaunayMesh, FactorySkipsPointsOutsideTheCoordinateBound) {
  // The extent 6e38 overflows to infinity, the box becomes infinite, the
  // bound is clamped to 2^126 and both far points fall outside it.
  float p[3][3] = {{-3e38f, 0, 0}, {0, 0, 0}, {3e38f, 0, 0}};
  float* points[3] = {p[0], p[1], p[2]};
  int ids[3] = {1, 2, 3};
  std::unique_ptr<ZOR3DDelaunayMesh> mesh(ZOR3DDelaunayMesh::ZORCreate3DDelaunayMesh(points, ids, 3));
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->GetDihedralAngleSum(1, 2), -1.0);
  EXPECT_EQ(mesh->GetDihedralAngleSum(3, 2), -1.0);
  EXPECT_EQ(implOf(mesh.get())->idMap.size(), 1u);
  EXPECT_EQ(voronoiOf(*mesh).size(), 1u);
}

TEST(DelaunayMesh, FactoryBoxIsTheBoundingBoxWidenedByATenthOfItsExtent) {
  // The box fixes the bound B (smallest power of two not below its largest
  // absolute coordinate) and with it the grid step B * 2^-22, which
  // LocatePoint reveals: 3 * 2^-22 stays on the grid of B = 1 and rounds to
  // 4 * 2^-22 (ties to even) on the grid of B = 2.
  struct Case {
    float lo, hi;  // range of the points on every axis
    float bound;
  };
  const Case cases[] = {
      {-0.9f, 0.9f, 2},    // 0.9 + 0.18 > 1
      {0.0f, 0.9f, 1},     // 0.9 + 0.09 < 1
      {-0.95f, 0.5f, 2},   // -0.95 - 0.145 < -1
      {-0.5f, -0.25f, 1},  // -0.5 - 0.025
  };
  for (const Case& c : cases) {
    float p[2][3] = {{c.lo, c.lo, c.lo}, {c.hi, c.hi, c.hi}};
    float* points[2] = {p[0], p[1]};
    int ids[2] = {1, 2};
    std::unique_ptr<ZOR3DDelaunayMesh> mesh(ZOR3DDelaunayMesh::ZORCreate3DDelaunayMesh(points, ids, 2));
    ASSERT_NE(mesh, nullptr);
    float query[3] = {std::ldexp(3.0f, -22), 0, 0};
    int located[4];
    int coincident;
    ASSERT_TRUE(mesh->LocatePoint(query, located, &coincident));
    EXPECT_EQ(query[0], std::ldexp(c.bound == 1 ? 3.0f : 4.0f, -22)) << c.lo << " " << c.hi;
  }
}

TEST(DelaunayMesh, AnIdentifierGivenAgainNamesTheNewPoint) {
  std::unique_ptr<ZOR3DDelaunayMesh> mesh = bipyramid(4, 0.5f);
  ASSERT_NE(mesh, nullptr);
  const double axis = mesh->GetDihedralAngleSum(7, 8);
  // Identifier 8 moves from the apex B to a new point outside the ring.
  ASSERT_EQ(mesh->AddPoint(1.125f, 0.0f, 0.0f, 8), 0);
  const TetVertex* moved = implOf(mesh.get())->idMap.at(8);
  EXPECT_EQ(moved->x, 1.125f);
  EXPECT_NE(mesh->GetDihedralAngleSum(7, 8), axis);
}

TEST(DelaunayMesh, AddPointRefusesNaNAndOutOfBoundPointsAndChangesNothing) {
  float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};  // bound B = 1
  std::unique_ptr<ZOR3DDelaunayMesh> mesh(ZOR3DDelaunayMesh::ZORCreate3DDelaunayMesh(lo, hi));
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->AddPoint(0.1f, 0.2f, 0.3f, 1), 0);
  EXPECT_EQ(mesh->AddPoint(-0.5f, 0.4f, 0.1f, 2), 0);
  EXPECT_EQ(mesh->AddPoint(1.0f, -1.0f, 1.0f, 3), 0);  // on the bound
  const std::vector<Quad> tetrahedra = tetrahedraOf(*mesh);
  const std::vector<std::array<float, 4>> spheres = spheresOf(*mesh);
  const LevelGenerator& generator = implOf(mesh.get())->mesh->levelGenerator;
  const int32_t state = generator.state;

  struct Refused {
    float x, y, z;
    int id;
  };
  const Refused refused[] = {
      {std::nanf(""), 0, 0, 10}, {0, std::nanf(""), 0, 11}, {1.5f, 0, 0, 12},
      {0, 0, -1.0000001f, 13},   {0, INFINITY, 0, 14},
  };
  for (const Refused& r : refused) {
    EXPECT_EQ(mesh->AddPoint(r.x, r.y, r.z, r.id), -1) << r.id;
    EXPECT_EQ(mesh->GetDihedralAngleSum(r.id, 1), -1.0) << r.id;
  }
  EXPECT_EQ(tetrahedraOf(*mesh), tetrahedra);
  EXPECT_EQ(spheresOf(*mesh), spheres);
  EXPECT_EQ(generator.state, state);
  EXPECT_EQ(implOf(mesh.get())->idMap.size(), 3u);
}

TEST(DelaunayMesh, LocatePointReportsTheTetrahedronAndWritesTheSnappedPointBack) {
  float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};  // bound 1, grid step 2^-22
  std::unique_ptr<ZOR3DDelaunayMesh> mesh(ZOR3DDelaunayMesh::ZORCreate3DDelaunayMesh(lo, hi));
  ASSERT_NE(mesh, nullptr);
  const float p[4][3] = {{0.1f, 0.1f, 0.1f}, {0.7f, 0.1f, 0.1f}, {0.1f, 0.7f, 0.1f}, {0.1f, 0.1f, 0.7f}};
  for (int i = 0; i < 4; ++i) ASSERT_EQ(mesh->AddPoint(p[i][0], p[i][1], p[i][2], i + 1), 0);
  auto snapped = [](float c) { return float(std::nearbyint(std::ldexp(double(c), 22)) / 4194304.0); };

  struct Case {
    float point[3];
    int expectedId;  // identifier of the coinciding corner, or 0 when none
  };
  const Case cases[] = {
      {{0.7f, 0.1f, 0.1f}, 2},
      {{0.7f + 1e-7f, 0.1f - 1e-7f, 0.1f}, 2},  // within half a grid step
      {{0.1f, 0.1f, 0.7f}, 4},
      {{0.25f, 0.25f, 0.25f}, 0},  // the centroid, strictly inside (1, 2, 3, 4)
      {{0.2f, 0.2001f, 0.2f}, 0},
  };
  for (const Case& c : cases) {
    float point[3] = {c.point[0], c.point[1], c.point[2]};
    int ids[4] = {-7, -7, -7, -7};
    int coincident = -7;
    ASSERT_TRUE(mesh->LocatePoint(point, ids, &coincident));
    for (int k = 0; k < 3; ++k) EXPECT_EQ(point[k], snapped(c.point[k])) << "coordinate " << k;
    if (c.expectedId != 0) {
      ASSERT_GE(coincident, 0);
      ASSERT_LE(coincident, 3);
      EXPECT_EQ(ids[coincident], c.expectedId);
      const TetVertex* v = implOf(mesh.get())->idMap.at(c.expectedId);
      EXPECT_EQ(point[0], v->x);
      EXPECT_EQ(point[1], v->y);
      EXPECT_EQ(point[2], v->z);
    } else {
      EXPECT_EQ(coincident, -1);
      std::sort(ids, ids + 4);
      EXPECT_EQ((Quad{ids[0], ids[1], ids[2], ids[3]}), (Quad{1, 2, 3, 4}));
    }
  }
}

TEST(DelaunayMesh, LocatePointOutsideTheBoundFailsAndLeavesThePoint) {
  float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  std::unique_ptr<ZOR3DDelaunayMesh> mesh(ZOR3DDelaunayMesh::ZORCreate3DDelaunayMesh(lo, hi));
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->AddPoint(0.1f, 0.2f, 0.3f, 1), 0);
  const float cases[][3] = {{1.5f, 0, 0}, {0, -3, 0.3f}, {std::nanf(""), 0, 0}, {0, 0, INFINITY}};
  for (const auto& c : cases) {
    float point[3] = {c[0], c[1], c[2]};
    int ids[4] = {-7, -7, -7, -7};
    int coincident = -7;
    EXPECT_FALSE(mesh->LocatePoint(point, ids, &coincident));
    for (int k = 0; k < 3; ++k) {
      EXPECT_TRUE(point[k] == c[k] || (std::isnan(point[k]) && std::isnan(c[k])));
    }
    EXPECT_EQ(coincident, -1);
    for (int id : ids) EXPECT_EQ(id, -7);
  }
  // On the bound itself the point is inside the cube and found.
  float edge[3] = {1, 1, -1};
  int ids[4];
  int coincident = -7;
  EXPECT_TRUE(mesh->LocatePoint(edge, ids, &coincident));
  EXPECT_EQ(coincident, -1);
}

// Ownership of the returned arrays ------------------------------------------------------

std::unique_ptr<ZOR3DDelaunayMesh> smallMesh() {
  float p[5][3] = {{0.1f, 0.2f, 0.3f}, {0.9f, 0.1f, 0.1f}, {0.2f, 0.8f, 0.1f},
                   {0.3f, 0.1f, 0.6f}, {0.5f, 0.5f, 0.5f}};
  float* points[5] = {p[0], p[1], p[2], p[3], p[4]};
  int ids[5] = {1, 2, 3, 4, 5};
  return std::unique_ptr<ZOR3DDelaunayMesh>(ZOR3DDelaunayMesh::ZORCreate3DDelaunayMesh(points, ids, 5));
}

// These tests leave the memory checking to AddressSanitizer: a listing that
// did not release the previous outer array leaks it, one that released
// anything else causes a double free.

TEST(DelaunayMesh, TetrahedraFacetsAndFacesReleaseOnlyThePreviousOuterArray) {
  std::unique_ptr<ZOR3DDelaunayMesh> mesh = smallMesh();
  ASSERT_NE(mesh, nullptr);

  int** tetrahedra = nullptr;
  int count = 0;
  mesh->GetTetrahedra(&tetrahedra, &count);
  ASSERT_GT(count, 0);
  for (int k = 0; k < count; ++k) std::free(tetrahedra[k]);  // the host frees the blocks
  mesh->GetTetrahedra(&tetrahedra, &count);                   // ... the mesh the outer array
  for (int k = 0; k < count; ++k) std::free(tetrahedra[k]);
  std::free(tetrahedra);

  int** facets = nullptr;
  mesh->GetFacets(&facets, &count);
  ASSERT_GT(count, 0);
  for (int k = 0; k < count; ++k) std::free(facets[k]);
  mesh->GetFacets(&facets, &count);
  for (int k = 0; k < count; ++k) std::free(facets[k]);
  std::free(facets);

  float**** faces = nullptr;
  mesh->GetTetrahedronFaces(&faces, &count);
  ASSERT_GT(count, 0);
  for (int k = 0; k < count; ++k) {
    for (int f = 0; f < 4; ++f) {
      for (int c = 0; c < 3; ++c) std::free(faces[k][f][c]);
      std::free(faces[k][f]);
    }
    std::free(faces[k]);
  }
  mesh->GetTetrahedronFaces(&faces, &count);
  freeFaces(faces, count);
}

TEST(DelaunayMesh, CircumspheresAndVoronoiCellsNeverReleaseThePreviousArrays) {
  std::unique_ptr<ZOR3DDelaunayMesh> mesh = smallMesh();
  ASSERT_NE(mesh, nullptr);

  float* spheres = nullptr;
  int count = 0;
  mesh->GetCircumspheres(&spheres, &count);
  float* first = spheres;
  mesh->GetCircumspheres(&spheres, &count);
  EXPECT_NE(spheres, first);
  std::free(first);
  std::free(spheres);

  float**** cells = nullptr;
  int vertexCount = 0;
  int* neighbourCounts = nullptr;
  int** polygonSizes = nullptr;
  mesh->GetVoronoiCells(&cells, &vertexCount, &neighbourCounts, &polygonSizes);
  EXPECT_EQ(vertexCount, 5);
  float**** firstCells = cells;
  int* firstCounts = neighbourCounts;
  int** firstSizes = polygonSizes;
  mesh->GetVoronoiCells(&cells, &vertexCount, &neighbourCounts, &polygonSizes);
  freeCells(firstCells, vertexCount, firstCounts, firstSizes);
  freeCells(cells, vertexCount, neighbourCounts, polygonSizes);
}

TEST(DelaunayMesh, NullOutputPointersWriteNothing) {
  std::unique_ptr<ZOR3DDelaunayMesh> mesh = smallMesh();
  ASSERT_NE(mesh, nullptr);
  // Each listing with each output pointer in turn null: the others keep
  // their values (a live block the test frees itself: had the mesh freed or
  // replaced it, AddressSanitizer would report a double free or a leak).
  void* block = std::malloc(16);
  const int kUntouched = 12345;
  int count = kUntouched;
  int** ints = static_cast<int**>(block);
  mesh->GetTetrahedra(&ints, nullptr);
  EXPECT_EQ(ints, block);
  mesh->GetTetrahedra(nullptr, &count);
  mesh->GetFacets(&ints, nullptr);
  EXPECT_EQ(ints, block);
  mesh->GetFacets(nullptr, &count);
  float* floats = static_cast<float*>(block);
  mesh->GetCircumspheres(&floats, nullptr);
  EXPECT_EQ(floats, block);
  mesh->GetCircumspheres(nullptr, &count);
  float**** faces = static_cast<float****>(block);
  mesh->GetTetrahedronFaces(&faces, nullptr);
  EXPECT_EQ(faces, block);
  mesh->GetTetrahedronFaces(nullptr, &count);
  EXPECT_EQ(count, kUntouched);

  float**** cells = faces;
  int* counts = static_cast<int*>(block);
  int** sizes = ints;
  int vertexCount = kUntouched;
  mesh->GetVoronoiCells(nullptr, &vertexCount, &counts, &sizes);
  mesh->GetVoronoiCells(&cells, nullptr, &counts, &sizes);
  mesh->GetVoronoiCells(&cells, &vertexCount, nullptr, &sizes);
  mesh->GetVoronoiCells(&cells, &vertexCount, &counts, nullptr);
  EXPECT_EQ(vertexCount, kUntouched);
  EXPECT_EQ(cells, block);
  EXPECT_EQ(counts, block);
  EXPECT_EQ(sizes, block);

  float point[3] = {0.2f, 0.2f, 0.2f};
  int ids[4] = {-7, -7, -7, -7};
  int coincident = -7;
  EXPECT_FALSE(mesh->LocatePoint(nullptr, ids, &coincident));
  EXPECT_FALSE(mesh->LocatePoint(point, nullptr, &coincident));
  EXPECT_FALSE(mesh->LocatePoint(point, ids, nullptr));
  EXPECT_EQ(coincident, -7);
  EXPECT_EQ(ids[0], -7);
  EXPECT_EQ(point[0], 0.2f);
  std::free(block);
}

// An object whose mesh could not be built ------------------------------------------------

TetMesh* exhaustedMemory(const float*, const float*) { throw std::bad_alloc(); }

void expectAnswersAtOnce(ZOR3DDelaunayMesh& mesh) {
  EXPECT_EQ(mesh.AddPoint(0.1f, 0.1f, 0.1f, 1), -1);
  EXPECT_EQ(mesh.GetDihedralAngleSum(1, 2), -1.0);
  void* block = std::malloc(16);
  int count = 12345;
  int** ints = static_cast<int**>(block);
  mesh.GetTetrahedra(&ints, &count);
  mesh.GetFacets(&ints, &count);
  float* floats = static_cast<float*>(block);
  mesh.GetCircumspheres(&floats, &count);
  float**** faces = static_cast<float****>(block);
  mesh.GetTetrahedronFaces(&faces, &count);
  float**** cells = faces;
  int* counts = static_cast<int*>(block);
  int vertexCount = 12345;
  mesh.GetVoronoiCells(&cells, &vertexCount, &counts, &ints);
  EXPECT_EQ(count, 12345);
  EXPECT_EQ(vertexCount, 12345);
  EXPECT_EQ(ints, block);
  EXPECT_EQ(floats, block);
  EXPECT_EQ(faces, block);
  EXPECT_EQ(cells, block);
  EXPECT_EQ(counts, block);
  float point[3] = {0.1f, 0.1f, 0.1f};
  int ids[4] = {-7, -7, -7, -7};
  int coincident = -7;
  EXPECT_FALSE(mesh.LocatePoint(point, ids, &coincident));
  EXPECT_EQ(coincident, -7);
  EXPECT_EQ(ids[0], -7);
  std::free(block);
}

TEST(DelaunayMesh, ExhaustedMemoryForTheMeshGivesAnObjectThatAnswersAtOnce) {
  float p[3] = {0.1f, 0.2f, 0.3f};
  float* points[1] = {p};
  int ids[1] = {1};
  std::unique_ptr<DelaunayMeshImpl> fromPoints(
      DelaunayMeshImpl::createFromPoints(points, ids, 1, exhaustedMemory));
  ASSERT_NE(fromPoints, nullptr);
  EXPECT_EQ(fromPoints->mesh, nullptr);
  EXPECT_TRUE(fromPoints->idMap.empty());
  expectAnswersAtOnce(*fromPoints);

  const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  std::unique_ptr<ZOR3DDelaunayMesh> overBox(DelaunayMeshImpl::createOverBox(lo, hi, exhaustedMemory));
  ASSERT_NE(overBox, nullptr);
  EXPECT_EQ(implOf(overBox.get())->mesh, nullptr);
  expectAnswersAtOnce(*overBox);
}

// A vertex joined to very many tetrahedra ---------------------------------------------------

/// Runs `body` on a thread with a small stack (256 KiB): a walk that recursed
/// once per tetrahedron around a vertex of 10^4 tetrahedra would overflow it.
void runOnSmallStack(const std::function<void()>& body) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
  pthread_t thread;
  auto trampoline = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, trampoline, const_cast<std::function<void()>*>(&body)), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attributes);
}

TEST(DelaunayMesh, VoronoiCellsAndAngleSumsOfAVertexJoinedToEveryPointOfASphere) {
  // The centre of 5000 points on a sphere is joined to all of them: it is the
  // apex of the cone over the sphere's hull, about 10^4 tetrahedra.
  constexpr int kSphere = 5000;
  std::mt19937 rng(3);
  std::normal_distribution<double> gauss;
  std::vector<std::array<float, 3>> coordinates = {{0, 0, 0}};
  while (static_cast<int>(coordinates.size()) <= kSphere) {
    const double x = gauss(rng), y = gauss(rng), z = gauss(rng);
    const double r = std::sqrt(x * x + y * y + z * z);
    if (r < 1e-3) continue;
    coordinates.push_back({float(x / r), float(y / r), float(z / r)});
  }
  std::vector<float*> points;
  std::vector<int> ids;
  for (std::size_t i = 0; i < coordinates.size(); ++i) {
    points.push_back(coordinates[i].data());
    ids.push_back(static_cast<int>(i) + 1);
  }
  std::unique_ptr<ZOR3DDelaunayMesh> mesh(
      ZOR3DDelaunayMesh::ZORCreate3DDelaunayMesh(points.data(), ids.data(), int(ids.size())));
  ASSERT_NE(mesh, nullptr);
  const TetMesh& tetMesh = *implOf(mesh.get())->mesh;
  const TetVertex* centre = implOf(mesh.get())->idMap.at(1);
  int centreTetrahedra = 0;
  for (const Tetrahedron* t = tetMesh.firstTetrahedron(0); t != tetMesh.levelEnd(0); t = t->next) {
    if (std::find(std::begin(t->vertex), std::end(t->vertex), centre) != std::end(t->vertex)) {
      ++centreTetrahedra;
    }
  }
  EXPECT_GT(centreTetrahedra, 9000);

  float**** cells = nullptr;
  int vertexCount = 0;
  int* neighbourCounts = nullptr;
  int** polygonSizes = nullptr;
  double sums[3] = {};
  runOnSmallStack([&] {
    mesh->GetVoronoiCells(&cells, &vertexCount, &neighbourCounts, &polygonSizes);
    sums[0] = mesh->GetDihedralAngleSum(1, 2);
    sums[1] = mesh->GetDihedralAngleSum(3, 1);
    sums[2] = mesh->GetDihedralAngleSum(1, 1 + kSphere);
  });
  ASSERT_NE(cells, nullptr);
  int p = 0, centrePosition = -1;
  for (VertexIterator it(tetMesh); !it.done(); it.advance()) {
    if (it.vertex()->index == -1) continue;
    if (it.vertex() == centre) centrePosition = p;
    ++p;
  }
  ASSERT_EQ(vertexCount, p);
  ASSERT_GE(centrePosition, 0);
  // Every other vertex is a neighbour of the centre, no cube corner is.
  EXPECT_EQ(neighbourCounts[centrePosition], vertexCount - 1);
  EXPECT_GT(vertexCount, kSphere - 5);
  for (int m = 0; m < neighbourCounts[centrePosition]; ++m) {
    EXPECT_GE(polygonSizes[centrePosition][m], 3);
  }
  for (double sum : sums) {
    EXPECT_TRUE(std::isfinite(sum));
    EXPECT_GT(sum, 0.0);
  }
  freeCells(cells, vertexCount, neighbourCounts, polygonSizes);
}

}  // namespace
}  // namespace zormesh
