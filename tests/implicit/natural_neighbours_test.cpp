// Natural-neighbour coordinates by simulated insertion: statuses, the list
// of neighbours against the exact cavity, the coordinates against the
// brute-force Laplace oracle (random, grid and cospherical samples), linear
// precision, the clearing of the previous query, the stamp restart, and the
// mesh left exactly as it was, large cavities and huge degenerate inputs
// included.

#include "implicit/natural_neighbours.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "implicit/implicit_function.h"
#include "implicit/query.h"
#include "implicit/vertex_roles.h"
#include "support/exact_arithmetic.h"
#include "support/laplace_oracle.h"
#include "support/message_capture.h"
#include "support/tet_mesh_checker.h"
#include "support/tet_mesh_dump.h"

namespace {

using zormesh::implicitFunc;
using zormesh::simulateInsertion;
using zormesh::TetMesh;
using zormesh::Tetrahedron;
using zormesh::TetVertex;
using zormesh::vertexAttributes;
using zormesh::VertexIterator;
using zormesh_test::MessageCapture;
using Vec3 = std::array<double, 3>;

const char kNullRegion[] = "\nFound a null region for vertex simulated for insertion. exiting.";

const float kUnitLo[3] = {-1, -1, -1};
const float kUnitHi[3] = {1, 1, 1};

/// `count` points uniform in [-half, half]^3 (x, y, z triples).
std::vector<float> uniformCloud(int count, uint32_t seed, float half = 1.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-half, half);
  std::vector<float> xyz(3 * static_cast<std::size_t>(count));
  for (float& c : xyz) c = u(rng);
  return xyz;
}

/// The points (first + k spacing) for k = 0..n-1 on each axis.
std::vector<float> regularGrid(int n, float first, float spacing) {
  std::vector<float> xyz;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) {
        xyz.push_back(first + spacing * static_cast<float>(i));
        xyz.push_back(first + spacing * static_cast<float>(j));
        xyz.push_back(first + spacing * static_cast<float>(k));
      }
  return xyz;
}

/// Every integer point with x^2 + y^2 + z^2 = squaredRadius, scaled by
/// `scale` (a power of two, so the points stay exactly cospherical).
std::vector<float> latticeSphere(int squaredRadius, float scale) {
  std::vector<float> xyz;
  const int r = static_cast<int>(std::sqrt(static_cast<double>(squaredRadius))) + 1;
  for (int x = -r; x <= r; ++x)
    for (int y = -r; y <= r; ++y)
      for (int z = -r; z <= r; ++z) {
        if (x * x + y * y + z * z != squaredRadius) continue;
        xyz.push_back(static_cast<float>(x) * scale);
        xyz.push_back(static_cast<float>(y) * scale);
        xyz.push_back(static_cast<float>(z) * scale);
      }
  return xyz;
}

int pointCount(const std::vector<float>& xyz) { return static_cast<int>(xyz.size() / 3); }

/// Every vertex of the level-0 tetrahedralisation: samples, shell points and
/// the eight cube corners.
std::vector<TetVertex*> meshVertices(const TetMesh& mesh) {
  std::vector<TetVertex*> out;
  for (VertexIterator it(mesh); !it.done(); it.advance()) out.push_back(it.vertex());
  return out;
}

/// The vertices that were inserted (everything but the cube corners), for
/// checkTetMesh.
std::vector<TetVertex*> insertedVertices(const TetMesh& mesh) {
  std::vector<TetVertex*> out;
  for (TetVertex* v : meshVertices(mesh)) {
    if (!v->bounding) out.push_back(v);
  }
  return out;
}

Vec3 position(const TetVertex* v) { return {v->x, v->y, v->z}; }

/// The cavity of the (snapped) query vertex in level 0, found by testing
/// every tetrahedron of the list: a long-double comparison of the distance
/// to the circumcentre with the radius where it is clear, the exact
/// perturbed conflict test of the oracle arithmetic otherwise.
struct Cavity {
  std::size_t tetrahedra = 0;
  std::size_t boundaryFaces = 0;
  std::set<const TetVertex*> boundaryVertices;
};

bool inConflict(const TetMesh& mesh, const Tetrahedron* t, const TetVertex* q) {
  using L = long double;
  const TetVertex* const* c = t->vertex;
  L e[3][3], rhs[3];
  for (int i = 0; i < 3; ++i) {
    const L d[3] = {L(c[i + 1]->x) - c[0]->x, L(c[i + 1]->y) - c[0]->y, L(c[i + 1]->z) - c[0]->z};
    for (int k = 0; k < 3; ++k) e[i][k] = d[k];
    rhs[i] = (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) / 2;
  }
  const L det = e[0][0] * (e[1][1] * e[2][2] - e[1][2] * e[2][1]) - e[0][1] * (e[1][0] * e[2][2] - e[1][2] * e[2][0]) +
                e[0][2] * (e[1][0] * e[2][1] - e[1][1] * e[2][0]);
  if (det != 0) {
    L o[3];
    for (int k = 0; k < 3; ++k) {
      L m[3][3];
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = j == k ? rhs[i] : e[i][j];
      o[k] = (m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
              m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0])) /
             det;
    }
    const L radius2 = o[0] * o[0] + o[1] * o[1] + o[2] * o[2];
    const L q0[3] = {L(q->x) - c[0]->x - o[0], L(q->y) - c[0]->y - o[1], L(q->z) - c[0]->z - o[2]};
    const L distance2 = q0[0] * q0[0] + q0[1] * q0[1] + q0[2] * q0[2];
    if (std::isfinite(static_cast<double>(radius2)) && std::fabs(distance2 - radius2) > 1e-6L * radius2) {
      return distance2 < radius2;
    }
  }
  const zormesh_test::GridPoint p[4] = {zormesh_test::gridPoint(mesh, c[0]), zormesh_test::gridPoint(mesh, c[1]),
                                        zormesh_test::gridPoint(mesh, c[2]), zormesh_test::gridPoint(mesh, c[3])};
  return zormesh_test::exactConflict(p[0], p[1], p[2], p[3], zormesh_test::gridPoint(mesh, q)) == 1;
}

Cavity exactCavity(const TetMesh& mesh, const TetVertex* q) {
  std::set<const Tetrahedron*> members;
  for (const Tetrahedron* t = mesh.firstTetrahedron(0); t != mesh.levelEnd(0); t = t->next) {
    if (inConflict(mesh, t, q)) members.insert(t);
  }
  Cavity cavity;
  cavity.tetrahedra = members.size();
  for (const Tetrahedron* t : members) {
    for (int f = 0; f < 4; ++f) {
      if (members.count(t->neighbour[f])) continue;
      ++cavity.boundaryFaces;
      for (int k = 0; k < 4; ++k) {
        if (k != f) cavity.boundaryVertices.insert(t->vertex[k]);
      }
    }
  }
  return cavity;
}

/// The natural-neighbour list and the coordinates left by the last query.
struct Coordinates {
  std::vector<TetVertex*> neighbours;
  std::vector<double> weights;
  bool operator==(const Coordinates& o) const { return neighbours == o.neighbours && weights == o.weights; }
};

Coordinates coordinates(const TetMesh& mesh) {
  Coordinates c;
  c.neighbours = mesh.recorder->naturalNeighbours;
  for (TetVertex* v : c.neighbours) c.weights.push_back(vertexAttributes(v).nnWeight);
  return c;
}

/// The invariants of the coordinates of a status-2 query, with the list
/// compared with the exact cavity: each boundary vertex listed once and
/// nothing else; coordinates not negative, zero off the samples, summing to
/// 1 over the list; every vertex of the mesh that is not listed has
/// coordinate 0.
void checkCoordinates(const TetMesh& mesh, const std::vector<TetVertex*>& vertices, const Cavity& cavity) {
  const std::vector<TetVertex*>& listed = mesh.recorder->naturalNeighbours;
  const std::set<const TetVertex*> listedSet(listed.begin(), listed.end());
  EXPECT_EQ(listedSet.size(), listed.size()) << "a neighbour is listed twice";
  EXPECT_TRUE(listedSet == cavity.boundaryVertices)
      << listedSet.size() << " listed, " << cavity.boundaryVertices.size() << " on the cavity boundary";
  double sum = 0;
  for (TetVertex* v : listed) {
    const double w = vertexAttributes(v).nnWeight;
    EXPECT_GE(w, 0.0);
    if (v->kind != zormesh::kDataPointKind) {
      EXPECT_EQ(w, 0.0) << "kind " << v->kind;
    }
    sum += w;
  }
  EXPECT_NEAR(sum, 1.0, 1e-9);
  for (TetVertex* v : vertices) {
    if (!listedSet.count(v)) {
      EXPECT_EQ(vertexAttributes(v).nnWeight, 0.0) << "a vertex that is not listed";
    }
  }
}

/// Agreement with the oracle over a series of queries.
struct OracleAgreement {
  int queries = 0;
  int weightsCompared = 0;
  double maxAbsolute = 0;
  double maxRelative = 0;  // over the weights above 1e-3
};

/// Compares the coordinates of the last (status-2) query with the oracle's
/// over every vertex of the mesh: the oracle's raw ratios area / distance of
/// the samples, normalised over the samples, must match nnWeight, and its
/// neighbours with a facet that is not negligible must be listed.
void compareWithOracle(const TetMesh& mesh, const std::vector<TetVertex*>& vertices, OracleAgreement& agreement) {
  std::vector<Vec3> sites;
  for (const TetVertex* v : vertices) sites.push_back(position(v));
  const zormesh_test::LaplaceResult r = zormesh_test::laplaceCoordinates(sites, position(mesh.queryVertex));
  ASSERT_TRUE(r.bounded);
  ASSERT_FALSE(r.coincident);
  double largestArea = 0, total = 0;
  for (const zormesh_test::LaplaceNeighbour& nb : r.neighbours) {
    largestArea = std::max(largestArea, nb.facetArea);
    if (vertices[nb.site]->kind == zormesh::kDataPointKind) total += nb.facetArea / nb.distance;
  }
  ASSERT_GT(total, 0);
  std::vector<double> expected(vertices.size(), 0.0);
  std::vector<bool> significant(vertices.size(), false);
  for (const zormesh_test::LaplaceNeighbour& nb : r.neighbours) {
    if (vertices[nb.site]->kind == zormesh::kDataPointKind) expected[nb.site] = nb.facetArea / nb.distance / total;
    significant[nb.site] = nb.facetArea > 1e-7 * largestArea;
  }
  const std::vector<TetVertex*>& listed = mesh.recorder->naturalNeighbours;
  const std::set<const TetVertex*> listedSet(listed.begin(), listed.end());
  ++agreement.queries;
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    const double w = vertexAttributes(vertices[i]).nnWeight;
    const double difference = std::fabs(w - expected[i]);
    EXPECT_LE(difference, 1e-4 * expected[i] + 1e-6)
        << "vertex " << i << " kind " << vertices[i]->kind << ": " << w << " against " << expected[i];
    agreement.maxAbsolute = std::max(agreement.maxAbsolute, difference);
    if (expected[i] > 1e-3) agreement.maxRelative = std::max(agreement.maxRelative, difference / expected[i]);
    if (expected[i] > 0 || w > 0) ++agreement.weightsCompared;
    if (significant[i]) {
      EXPECT_TRUE(listedSet.count(vertices[i])) << "oracle neighbour " << i << " not listed";
    }
    if (w > 1e-6) {
      EXPECT_TRUE(significant[i]) << "listed vertex " << i << " has no facet in the oracle";
    }
  }
}

void printAgreement(const char* name, const OracleAgreement& a) {
  std::printf("[ %s ] %d queries, %d weights compared, max |difference| %.3g, max relative %.3g (weights > 1e-3)\n",
              name, a.queries, a.weightsCompared, a.maxAbsolute, a.maxRelative);
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// ---------------------------------------------------------------------------

TEST(NaturalNeighbourStatus, OutsideTheBoundOrNotANumberGivesZeroAndKeepsTheLastCoordinates) {
  const std::vector<float> xyz = uniformCloud(200, 1);
  implicitFunc f(xyz.data(), pointCount(xyz), kUnitLo, kUnitHi, nullptr);
  ASSERT_NE(f.mesh, nullptr);
  TetMesh& mesh = *f.mesh;
  ASSERT_EQ(mesh.grid.bound, 2.0);
  const float inside[3] = {0.1f, -0.2f, 0.3f};
  ASSERT_EQ(simulateInsertion(mesh, inside), zormesh::kQueryInside);
  const Coordinates last = coordinates(mesh);
  ASSERT_FALSE(last.neighbours.empty());
  const zormesh_test::TetMeshDump dump = zormesh_test::dumpTetMesh(mesh);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float beyond = std::nextafter(2.0f, 3.0f);
  const float cases[][3] = {{beyond, 0, 0}, {0, -beyond, 0}, {0, 0, 3.5f}, {nan, 0, 0},          {0, nan, 0},
                            {0, 0, nan},    {inf, 0, 0},     {0, -inf, 0}, {1e30f, 1e30f, 1e30f}};
  for (const auto& q : cases) {
    SCOPED_TRACE(std::to_string(q[0]) + " " + std::to_string(q[1]) + " " + std::to_string(q[2]));
    mesh.queryStatus = 2;
    EXPECT_EQ(simulateInsertion(mesh, q), zormesh::kQueryOutside);
    EXPECT_EQ(mesh.queryStatus, zormesh::kQueryOutside);
    EXPECT_TRUE(coordinates(mesh) == last);
    EXPECT_TRUE(zormesh_test::sameTetMesh(dump, zormesh_test::dumpTetMesh(mesh)));
  }
  // The bound itself is inside (beyond the shell: no sample is a neighbour).
  const float onBound[3] = {2.0f, -2.0f, 0.0f};
  MessageCapture messages;
  EXPECT_EQ(simulateInsertion(mesh, onBound), zormesh::kQueryInside);
  EXPECT_EQ(messages.text(), kNullRegion);
}

TEST(NaturalNeighbourStatus, QueryOnAVertexGivesOneNamesItAndKeepsTheLastCoordinates) {
  const std::vector<float> xyz = uniformCloud(200, 2);
  implicitFunc f(xyz.data(), pointCount(xyz), kUnitLo, kUnitHi, nullptr);
  ASSERT_NE(f.mesh, nullptr);
  TetMesh& mesh = *f.mesh;
  const std::vector<TetVertex*> vertices = meshVertices(mesh);
  TetVertex* sample = nullptr;
  TetVertex* upper = nullptr;  // a sample of level 1 or more: the descent meets it above level 0
  TetVertex* shell = nullptr;
  for (TetVertex* v : vertices) {
    if (sample == nullptr && v->kind == zormesh::kDataPointKind && v->level == 0) sample = v;
    if (upper == nullptr && v->kind == zormesh::kDataPointKind && v->level > 0) upper = v;
    if (shell == nullptr && v->kind == zormesh::kShellPointKind) shell = v;
  }
  ASSERT_NE(sample, nullptr);
  ASSERT_NE(upper, nullptr);
  ASSERT_NE(shell, nullptr);
  // Off the sample by less than half the snapping interval (2 units): the query
  // snaps onto it.
  const float nudge = static_cast<float>(0.6 * mesh.grid.unit);
  const float nudged[3] = {sample->x + nudge, sample->y - nudge, sample->z + nudge};
  ASSERT_NE(nudged[0], sample->x);
  struct Case {
    const char* name;
    float q[3];
    TetVertex* hit;
  };
  const Case cases[] = {
      {"sample", {sample->x, sample->y, sample->z}, sample},
      {"snapped onto the sample", {nudged[0], nudged[1], nudged[2]}, sample},
      {"sample of a higher level", {upper->x, upper->y, upper->z}, upper},
      {"shell point", {shell->x, shell->y, shell->z}, shell},
  };
  const float inside[3] = {-0.3f, 0.25f, 0.05f};
  ASSERT_EQ(simulateInsertion(mesh, inside), zormesh::kQueryInside);
  const Coordinates last = coordinates(mesh);
  const zormesh_test::TetMeshDump dump = zormesh_test::dumpTetMesh(mesh);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mesh.queryHit = nullptr;
    EXPECT_EQ(simulateInsertion(mesh, c.q), zormesh::kQueryOnVertex);
    EXPECT_EQ(mesh.queryStatus, zormesh::kQueryOnVertex);
    EXPECT_EQ(mesh.queryHit, c.hit);
    EXPECT_TRUE(coordinates(mesh) == last);
    EXPECT_TRUE(zormesh_test::sameTetMesh(dump, zormesh_test::dumpTetMesh(mesh)));
  }
}

TEST(NaturalNeighbourStatus, WithoutSampleNeighboursEveryCoordinateIsZeroAndTheNullRegionIsReported) {
  // A function without samples, and a query between the shell and the
  // cube with samples far away: every neighbour is a bounding point.
  const std::vector<float> cluster = uniformCloud(50, 3, 0.2f);
  implicitFunc empty(cluster.data(), 0, kUnitLo, kUnitHi, nullptr);
  implicitFunc clustered(cluster.data(), pointCount(cluster), kUnitLo, kUnitHi, nullptr);
  ASSERT_NE(empty.mesh, nullptr);
  ASSERT_NE(clustered.mesh, nullptr);
  struct Case {
    const char* name;
    implicitFunc* f;
    float q[3];
  };
  const Case cases[] = {
      {"no samples, centre", &empty, {0.0f, 0.0f, 0.0f}},
      {"no samples, off centre", &empty, {0.7f, -1.1f, 0.4f}},
      {"samples, beyond the shell", &clustered, {1.99f, 1.98f, -1.99f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TetMesh& mesh = *c.f->mesh;
    const std::vector<TetVertex*> vertices = meshVertices(mesh);
    MessageCapture messages;
    ASSERT_EQ(simulateInsertion(mesh, c.q), zormesh::kQueryInside);
    const std::vector<TetVertex*>& listed = mesh.recorder->naturalNeighbours;
    EXPECT_GE(listed.size(), 4u);
    const Cavity cavity = exactCavity(mesh, mesh.queryVertex);
    EXPECT_TRUE(std::set<const TetVertex*>(listed.begin(), listed.end()) == cavity.boundaryVertices);
    for (TetVertex* v : listed) {
      ASSERT_NE(v->kind, zormesh::kDataPointKind) << "the case has a sample neighbour";
      EXPECT_EQ(vertexAttributes(v).nnWeight, 0.0);
    }
    EXPECT_EQ(messages.text(), kNullRegion);
  }
  // The clustered function's queries among its samples write nothing.
  MessageCapture messages;
  const float q[3] = {0.01f, 0.02f, -0.03f};
  ASSERT_EQ(simulateInsertion(*clustered.mesh, q), zormesh::kQueryInside);
  EXPECT_EQ(messages.text(), "");
}

TEST(NaturalNeighbourCoordinates, RandomSamplesMatchTheExactCavityAndTheLaplaceOracle) {
  struct Case {
    int samples;
    uint32_t seed;
    int queries;
    float queryHalfWidth;
  };
  const Case cases[] = {{300, 4, 40, 1.2f}, {2000, 5, 12, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.samples) + " samples");
    const std::vector<float> xyz = uniformCloud(c.samples, c.seed);
    implicitFunc f(xyz.data(), pointCount(xyz), kUnitLo, kUnitHi, nullptr);
    ASSERT_NE(f.mesh, nullptr);
    TetMesh& mesh = *f.mesh;
    const std::vector<TetVertex*> vertices = meshVertices(mesh);
    ASSERT_EQ(vertices.size(), static_cast<std::size_t>(c.samples + 734 + 8));
    std::mt19937 rng(c.seed + 100);
    std::uniform_real_distribution<float> u(-c.queryHalfWidth, c.queryHalfWidth);
    OracleAgreement agreement;
    for (int k = 0; k < c.queries; ++k) {
      const float q[3] = {u(rng), u(rng), u(rng)};
      SCOPED_TRACE("query " + std::to_string(k));
      ASSERT_EQ(simulateInsertion(mesh, q), zormesh::kQueryInside);
      checkCoordinates(mesh, vertices, exactCavity(mesh, mesh.queryVertex));
      compareWithOracle(mesh, vertices, agreement);
    }
    printAgreement(("random " + std::to_string(c.samples)).c_str(), agreement);
    EXPECT_EQ(agreement.queries, c.queries);
  }
}

TEST(NaturalNeighbourCoordinates, GridAndCosphericalSamplesMatchTheUniqueVoronoiDiagram) {
  // A regular grid of 8^3 samples, spacing 1/4, on the odd multiples of 1/8:
  // cell centres have three coordinates on multiples of 1/4, face centres
  // two, edge middles one. Every value is exact.
  const std::vector<float> grid = regularGrid(8, -0.875f, 0.25f);
  // 728 integer points with x^2 + y^2 + z^2 = 12675, scaled by 1/128.
  const std::vector<float> sphere = latticeSphere(12675, 1.0f / 128);
  ASSERT_EQ(pointCount(sphere), 728);

  std::vector<std::array<float, 3>> gridQueries;
  for (const float a : {-0.75f, 0.0f, 0.25f}) {
    gridQueries.push_back({a, a + 0.25f, -a});            // cell centre
    gridQueries.push_back({a, a + 0.125f, -a});           // face centre
    gridQueries.push_back({a + 0.125f, a, -a + 0.125f});  // edge middle
  }
  std::mt19937 rng(6);
  std::uniform_real_distribution<float> u(-0.8f, 0.8f), near(-0.05f, 0.05f);
  for (int k = 0; k < 4; ++k) gridQueries.push_back({u(rng), u(rng), u(rng)});
  std::vector<std::array<float, 3>> sphereQueries = {{0, 0, 0}, {0.0625f, 0, 0}, {0.03125f, -0.03125f, 0.0625f}};
  for (int k = 0; k < 3; ++k) sphereQueries.push_back({near(rng), near(rng), near(rng)});

  struct Case {
    const char* name;
    const std::vector<float>* points;
    const std::vector<std::array<float, 3>>* queries;
  };
  const Case cases[] = {{"grid", &grid, &gridQueries}, {"cospherical", &sphere, &sphereQueries}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    implicitFunc f(c.points->data(), pointCount(*c.points), kUnitLo, kUnitHi, nullptr);
    ASSERT_NE(f.mesh, nullptr);
    TetMesh& mesh = *f.mesh;
    const std::vector<TetVertex*> vertices = meshVertices(mesh);
    OracleAgreement agreement;
    MessageCapture messages;
    const zormesh_test::TetMeshDump dump = zormesh_test::dumpTetMesh(mesh);
    for (const auto& q : *c.queries) {
      SCOPED_TRACE(std::to_string(q[0]) + " " + std::to_string(q[1]) + " " + std::to_string(q[2]));
      ASSERT_EQ(simulateInsertion(mesh, q.data()), zormesh::kQueryInside);
      checkCoordinates(mesh, vertices, exactCavity(mesh, mesh.queryVertex));
      compareWithOracle(mesh, vertices, agreement);
      EXPECT_TRUE(zormesh_test::sameTetMesh(dump, zormesh_test::dumpTetMesh(mesh)));
    }
    EXPECT_EQ(messages.text(), "");
    printAgreement(c.name, agreement);
  }
}

TEST(NaturalNeighbourCoordinates, QueriesNextToASampleMatchTheOracleAndTendToIt) {
  // Down to one snapping interval from a sample: a Voronoi cell a few grid
  // units wide.
  const std::vector<float> xyz = uniformCloud(300, 4);
  implicitFunc f(xyz.data(), pointCount(xyz), kUnitLo, kUnitHi, nullptr);
  ASSERT_NE(f.mesh, nullptr);
  TetMesh& mesh = *f.mesh;
  const std::vector<TetVertex*> vertices = meshVertices(mesh);
  OracleAgreement agreement;
  int samples = 0;
  for (TetVertex* v : vertices) {
    if (v->kind != zormesh::kDataPointKind || std::fabs(v->x) > 0.5f || samples == 3) continue;
    ++samples;
    double previous = 1.0;
    for (double intervals : {1.0, 16.0, 256.0, 4096.0}) {
      SCOPED_TRACE("sample " + std::to_string(samples) + ", " + std::to_string(intervals) + " snapping intervals away");
      const float offset = static_cast<float>(2 * intervals * mesh.grid.unit);
      const float q[3] = {v->x + offset, v->y - offset, v->z + offset / 2};
      ASSERT_EQ(simulateInsertion(mesh, q), zormesh::kQueryInside);
      checkCoordinates(mesh, vertices, exactCavity(mesh, mesh.queryVertex));
      compareWithOracle(mesh, vertices, agreement);
      // The coordinate of the sample shrinks as the query moves away from it.
      const double w = vertexAttributes(v).nnWeight;
      EXPECT_LT(w, previous);
      if (intervals == 1.0) {
        EXPECT_GT(w, 0.999);
      }
      previous = w;
    }
  }
  EXPECT_EQ(samples, 3);
  printAgreement("next to a sample", agreement);
}

TEST(NaturalNeighbourCoordinates, WeightedMeanOfTheSamplesIsTheQueryPoint) {
  const std::vector<float> random = uniformCloud(2000, 7);
  const std::vector<float> grid = regularGrid(8, -0.875f, 0.25f);
  const std::vector<float> sphere = latticeSphere(38675, 1.0f / 256);
  struct Case {
    const char* name;
    const std::vector<float>* points;
    double spacing;
    float queryHalfWidth;  // inside the hull of the samples
  };
  const Case cases[] = {{"random", &random, std::cbrt(8.0 / 2000), 0.8f},
                        {"grid", &grid, 0.25, 0.8f},
                        {"cospherical", &sphere, std::sqrt(4 * M_PI * 0.768 * 0.768 / 2016), 0.4f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    implicitFunc f(c.points->data(), pointCount(*c.points), kUnitLo, kUnitHi, nullptr);
    ASSERT_NE(f.mesh, nullptr);
    TetMesh& mesh = *f.mesh;
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> u(-c.queryHalfWidth, c.queryHalfWidth);
    double worst = 0;
    for (int k = 0; k < 100; ++k) {
      const float q[3] = {u(rng), u(rng), u(rng)};
      ASSERT_EQ(simulateInsertion(mesh, q), zormesh::kQueryInside);
      Vec3 mean = {0, 0, 0};
      double sum = 0;
      for (TetVertex* v : mesh.recorder->naturalNeighbours) {
        const double w = vertexAttributes(v).nnWeight;
        sum += w;
        for (int i = 0; i < 3; ++i) mean[i] += w * position(v)[i];
      }
      ASSERT_NEAR(sum, 1.0, 1e-9);
      const TetVertex* p = mesh.queryVertex;
      const double error = std::hypot(mean[0] - p->x, mean[1] - p->y, mean[2] - p->z);
      EXPECT_LT(error, 1e-4 * c.spacing) << "query " << k;
      worst = std::max(worst, error / c.spacing);
    }
    std::printf("[ %s ] largest |mean - q| / spacing: %.3g\n", c.name, worst);
  }
}

/// The coordinates of the last query by vertex position, sorted.
std::vector<std::array<double, 4>> coordinatesByPosition(const TetMesh& mesh) {
  std::vector<std::array<double, 4>> out;
  for (TetVertex* v : mesh.recorder->naturalNeighbours) out.push_back({v->x, v->y, v->z, vertexAttributes(v).nnWeight});
  std::sort(out.begin(), out.end());
  return out;
}

TEST(NaturalNeighbourCoordinates, SecondQueryListsOnlyItsOwnNeighboursAndClearsTheOthers) {
  const std::vector<float> xyz = uniformCloud(500, 9);
  implicitFunc f(xyz.data(), pointCount(xyz), kUnitLo, kUnitHi, nullptr);
  // The same samples: the second query alone, for comparison.
  implicitFunc twin(xyz.data(), pointCount(xyz), kUnitLo, kUnitHi, nullptr);
  ASSERT_NE(f.mesh, nullptr);
  ASSERT_NE(twin.mesh, nullptr);
  TetMesh& mesh = *f.mesh;
  const std::vector<TetVertex*> vertices = meshVertices(mesh);
  std::mt19937 rng(10);
  std::uniform_real_distribution<float> u(-0.9f, 0.9f), offset(-0.05f, 0.05f);
  int cleared = 0, shared = 0;
  for (int k = 0; k < 20; ++k) {
    // Alternately far apart and close together: disjoint and overlapping
    // neighbour sets.
    const float first[3] = {u(rng), u(rng), u(rng)};
    const float second[3] = {k % 2 == 0 ? u(rng) : first[0] + offset(rng), first[1] + offset(rng),
                             first[2] + offset(rng)};
    ASSERT_EQ(simulateInsertion(mesh, first), zormesh::kQueryInside);
    const std::vector<TetVertex*> before = mesh.recorder->naturalNeighbours;
    ASSERT_EQ(simulateInsertion(mesh, second), zormesh::kQueryInside);
    const Cavity cavity = exactCavity(mesh, mesh.queryVertex);
    checkCoordinates(mesh, vertices, cavity);
    ASSERT_EQ(simulateInsertion(*twin.mesh, second), zormesh::kQueryInside);
    EXPECT_TRUE(coordinatesByPosition(mesh) == coordinatesByPosition(*twin.mesh)) << "pair " << k;
    for (TetVertex* v : before) {
      if (cavity.boundaryVertices.count(v)) {
        ++shared;
      } else {
        EXPECT_EQ(vertexAttributes(v).nnWeight, 0.0);
        ++cleared;
      }
    }
  }
  std::printf("[ pairs ] %d neighbours of the first query cleared, %d shared\n", cleared, shared);
  EXPECT_GT(cleared, 0);
  EXPECT_GT(shared, 0);
}

// Regression: the listing of natural neighbours compares vertex stamps with
// the mesh's stamp counter. When the counter restarts, stamps written before
// the restart must not make vertices look listed already.
TEST(NaturalNeighbourCoordinates, StampCounterRestartDoesNotHideNaturalNeighbours) {
  const std::vector<float> xyz = uniformCloud(300, 11);
  implicitFunc f(xyz.data(), pointCount(xyz), kUnitLo, kUnitHi, nullptr);
  ASSERT_NE(f.mesh, nullptr);
  TetMesh& mesh = *f.mesh;
  const std::vector<TetVertex*> vertices = meshVertices(mesh);
  std::mt19937 rng(12);
  std::uniform_real_distribution<float> u(-0.9f, 0.9f);
  std::vector<std::array<float, 3>> queries(30);
  for (auto& q : queries) q = {u(rng), u(rng), u(rng)};

  // The series runs once at fresh counters, then again after a restart at
  // exactly the same counter values, where every vertex the first run
  // listed carries a stamp equal to the counter of some query.
  const uint32_t start = mesh.stampCounter;
  std::vector<std::set<const TetVertex*>> firstRun;
  for (const auto& q : queries) {
    ASSERT_EQ(simulateInsertion(mesh, q.data()), zormesh::kQueryInside);
    const Cavity cavity = exactCavity(mesh, mesh.queryVertex);
    checkCoordinates(mesh, vertices, cavity);
    firstRun.push_back(cavity.boundaryVertices);
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float nowhere[3] = {nan, nan, nan};
  mesh.stampCounter = static_cast<uint32_t>(INT32_MAX) - 2;
  bool restarted = false;
  while (mesh.stampCounter != start) {
    const uint32_t before = mesh.stampCounter;
    ASSERT_EQ(simulateInsertion(mesh, nowhere), zormesh::kQueryOutside);
    restarted = restarted || mesh.stampCounter < before;
    ASSERT_LE(mesh.stampCounter, static_cast<uint32_t>(INT32_MAX));
  }
  ASSERT_TRUE(restarted);
  for (std::size_t k = 0; k < queries.size(); ++k) {
    SCOPED_TRACE("query " + std::to_string(k));
    ASSERT_EQ(simulateInsertion(mesh, queries[k].data()), zormesh::kQueryInside);
    const Cavity cavity = exactCavity(mesh, mesh.queryVertex);
    EXPECT_TRUE(cavity.boundaryVertices == firstRun[k]);
    checkCoordinates(mesh, vertices, cavity);
  }
}

TEST(NaturalNeighbourMesh, QueriesLeaveTheMeshExactlyAsItWas) {
  const std::vector<float> xyz = uniformCloud(2000, 13);
  implicitFunc f(xyz.data(), pointCount(xyz), kUnitLo, kUnitHi, nullptr);
  ASSERT_NE(f.mesh, nullptr);
  TetMesh& mesh = *f.mesh;
  const std::vector<TetVertex*> vertices = meshVertices(mesh);
  std::mt19937 rng(14);
  std::uniform_real_distribution<float> u(-1.5f, 1.5f);
  std::uniform_int_distribution<std::size_t> pick(0, vertices.size() - 1);
  int beyondFreeList = 0, withinFreeList = 0, mixed = 0;
  zormesh_test::TetMeshDump dump = zormesh_test::dumpTetMesh(mesh);
  for (int k = 0; k < 150; ++k) {
    SCOPED_TRACE("query " + std::to_string(k));
    float q[3] = {u(rng), u(rng), u(rng)};
    int expected = zormesh::kQueryInside;
    if (k % 25 == 24) {
      const TetVertex* v = vertices[pick(rng)];
      q[0] = v->x;
      q[1] = v->y;
      q[2] = v->z;
      expected = v->bounding ? zormesh::kQueryOutside : zormesh::kQueryOnVertex;
    } else if (k % 25 == 12) {
      q[1] = 2.5f;
      expected = zormesh::kQueryOutside;
    }
    const std::size_t freeBefore = zormesh_test::freeTetrahedronCount(mesh);
    ASSERT_EQ(simulateInsertion(mesh, q), expected);
    if (expected == zormesh::kQueryInside) {
      const Cavity cavity = exactCavity(mesh, mesh.queryVertex);
      checkCoordinates(mesh, vertices, cavity);
      // One star tetrahedron per boundary face: the free list serves first,
      // then the block cursor.
      if (cavity.boundaryFaces > freeBefore) {
        ++beyondFreeList;
        if (freeBefore > 0) ++mixed;
      } else {
        ++withinFreeList;
      }
    }
    ASSERT_TRUE(zormesh_test::sameTetMesh(dump, zormesh_test::dumpTetMesh(mesh)));
    // Now and then the mesh changes between queries, so that the free list
    // changes length.
    if (k % 10 == 9) {
      const float p[3] = {u(rng) / 2, u(rng) / 2, u(rng) / 2};
      ASSERT_NE(f.addPoint(p), nullptr);
      dump = zormesh_test::dumpTetMesh(mesh);
    }
  }
  std::printf("[ pool ] stars within the free list %d, beyond it %d (%d of them taking the whole free list first)\n",
              withinFreeList, beyondFreeList, mixed);
  EXPECT_GT(withinFreeList, 0);
  EXPECT_GT(mixed, 0);
  EXPECT_TRUE(zormesh_test::checkTetMesh(mesh, insertedVertices(mesh)));
}

TEST(NaturalNeighbourMesh, LargeCavityAcrossABlockBoundaryLeavesTheMeshExactlyAsItWas) {
  // 2016 integer points with x^2 + y^2 + z^2 = 38675, scaled by 1/256
  // (radius 0.768): every tetrahedron among them has the sphere as its
  // circumsphere, so the cavity of the centre is the whole ball.
  const std::vector<float> sphere = latticeSphere(38675, 1.0f / 256);
  ASSERT_EQ(pointCount(sphere), 2016);
  implicitFunc f(sphere.data(), pointCount(sphere), kUnitLo, kUnitHi, nullptr);
  ASSERT_NE(f.mesh, nullptr);
  TetMesh& mesh = *f.mesh;
  zormesh::MeshStore& store = mesh.store;

  // Points between the sphere and the shell use up the cursor's block until
  // fewer records are left than the star of the centre needs.
  std::mt19937 rng(15);
  std::uniform_real_distribution<float> u(-1.35f, 1.35f);
  while (store.tetsLeft + zormesh_test::freeTetrahedronCount(mesh) > 1500) {
    const float p[3] = {u(rng), u(rng), u(rng)};
    if (std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) < 0.9f) continue;
    ASSERT_NE(f.addPoint(p), nullptr);
  }
  const std::vector<TetVertex*> vertices = meshVertices(mesh);
  const zormesh_test::TetMeshDump dump = zormesh_test::dumpTetMesh(mesh);
  const std::size_t available = store.tetsLeft + zormesh_test::freeTetrahedronCount(mesh);
  // The query takes no record at all: the pool is exactly as it was, its
  // cursor where it stood, no block allocated (none in the block list, no
  // serials taken) and the free list with the same head and length.
  const std::size_t blocksBefore = store.tetBlocks.size();
  const zormesh::StoreBlock* const lastBlockBefore = store.lastBlock;
  const uint64_t serialBefore = store.nextTetSerial;
  const Tetrahedron* const cursorBefore = store.tetCursor;
  const uint64_t fromBlocksBefore = store.tetsFromBlocks;
  const Tetrahedron* const freeHeadBefore = store.freeTets;
  const uint32_t leftBefore = store.tetsLeft;
  const std::size_t freeBefore = zormesh_test::freeTetrahedronCount(mesh);
  auto poolUnchanged = [&] {
    EXPECT_EQ(store.tetBlocks.size(), blocksBefore);
    EXPECT_EQ(store.lastBlock, lastBlockBefore);
    EXPECT_EQ(store.nextTetSerial, serialBefore);
    EXPECT_EQ(store.tetCursor, cursorBefore);
    EXPECT_EQ(store.tetsFromBlocks, fromBlocksBefore);
    EXPECT_EQ(store.freeTets, freeHeadBefore);
    EXPECT_EQ(store.tetsLeft, leftBefore);
    EXPECT_EQ(zormesh_test::freeTetrahedronCount(mesh), freeBefore);
  };

  const float centre[3] = {0, 0, 0};
  ASSERT_EQ(simulateInsertion(mesh, centre), zormesh::kQueryInside);
  const Cavity cavity = exactCavity(mesh, mesh.queryVertex);
  std::printf("[ centre of the sphere ] cavity %zu tetrahedra, star %zu, records before the next block %zu\n",
              cavity.tetrahedra, cavity.boundaryFaces, available);
  EXPECT_GT(cavity.boundaryFaces, available);
  checkCoordinates(mesh, vertices, cavity);
  EXPECT_TRUE(zormesh_test::sameTetMesh(dump, zormesh_test::dumpTetMesh(mesh)));
  poolUnchanged();

  // By symmetry the weighted mean of the samples is the centre.
  Vec3 mean = {0, 0, 0};
  for (TetVertex* v : mesh.recorder->naturalNeighbours) {
    for (int i = 0; i < 3; ++i) mean[i] += vertexAttributes(v).nnWeight * position(v)[i];
  }
  EXPECT_LT(std::hypot(mean[0], mean[1], mean[2]), 1e-6);

  // More large cavities.
  std::uniform_real_distribution<float> near(-0.05f, 0.05f);
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE("query " + std::to_string(k));
    const float q[3] = {near(rng), near(rng), near(rng)};
    ASSERT_EQ(simulateInsertion(mesh, k == 0 ? centre : q), zormesh::kQueryInside);
    const Cavity again = exactCavity(mesh, mesh.queryVertex);
    EXPECT_GT(again.boundaryFaces, available);
    checkCoordinates(mesh, vertices, again);
    EXPECT_TRUE(zormesh_test::sameTetMesh(dump, zormesh_test::dumpTetMesh(mesh)));
    poolUnchanged();
  }

  // The next insertions carry on in the block the cursor was in, then enter
  // the next one.
  const std::size_t blocks = store.tetBlocks.size();
  while (store.tetBlocks.size() == blocks) {
    const float p[3] = {u(rng), u(rng), u(rng)};
    if (std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) < 0.9f) continue;
    ASSERT_NE(f.addPoint(p), nullptr);
  }
  EXPECT_TRUE(zormesh_test::checkTetMesh(mesh, insertedVertices(mesh)));
}

TEST(NaturalNeighbourMesh, DumpSeesAChangeOfEverySectionOfTheStorage) {
  const std::vector<float> xyz = uniformCloud(300, 17);
  implicitFunc f(xyz.data(), pointCount(xyz), kUnitLo, kUnitHi, nullptr);
  ASSERT_NE(f.mesh, nullptr);
  TetMesh& mesh = *f.mesh;
  ASSERT_GE(zormesh_test::freeTetrahedronCount(mesh), 2u);
  Tetrahedron* t = mesh.firstTetrahedron(0)->next;
  TetVertex* v = t->vertex[0];
  Tetrahedron* const link = v->levelTets[0];
  Tetrahedron* other = nullptr;
  for (Tetrahedron* s = mesh.firstTetrahedron(0); s != mesh.levelEnd(0); s = s->next) {
    if (s != link && std::count(s->vertex, s->vertex + 4, v) != 0) other = s;
  }
  ASSERT_NE(other, nullptr);
  auto swapFreeHead = [&mesh] {
    Tetrahedron* a = mesh.store.freeTets;
    Tetrahedron* b = a->next;
    a->next = b->next;
    b->next = a;
    mesh.store.freeTets = b;
  };
  struct Change {
    const char* name;
    std::function<void()> apply, undo;
  };
  const Change changes[] = {
      {"neighbour", [t] { std::swap(t->neighbour[0], t->neighbour[1]); },
       [t] { std::swap(t->neighbour[0], t->neighbour[1]); }},
      {"corner", [t] { std::swap(t->vertex[1], t->vertex[2]); }, [t] { std::swap(t->vertex[1], t->vertex[2]); }},
      {"prev link", [t] { t->prev = t; }, [t, &mesh] { t->prev = mesh.firstTetrahedron(0); }},
      {"level link", [v, other] { v->levelTets[0] = other; }, [v, link] { v->levelTets[0] = link; }},
      {"position", [v] { v->x = -v->x; }, [v] { v->x = -v->x; }},
      {"free list order", swapFreeHead, swapFreeHead},
      {"cursor", [&mesh] { --mesh.store.tetsLeft; }, [&mesh] { ++mesh.store.tetsLeft; }},
  };
  const zormesh_test::TetMeshDump dump = zormesh_test::dumpTetMesh(mesh);
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    c.apply();
    EXPECT_FALSE(zormesh_test::sameTetMesh(dump, zormesh_test::dumpTetMesh(mesh)));
    c.undo();
    EXPECT_TRUE(zormesh_test::sameTetMesh(dump, zormesh_test::dumpTetMesh(mesh)));
  }
}

TEST(NaturalNeighbourMesh, HugeDegenerateInputsDoNotOverflowTheStack) {
  // 10^5 samples on the unit sphere (the centre's cavity is about the whole
  // ball) and on the plane z = 0 (every sample of the plane is cocircular
  // with many others). The construction and the queries walk cavities of
  // tens of thousands of tetrahedra.
  constexpr int kPoints = 100000;
  struct Case {
    const char* name;
    bool plane;
  };
  for (const Case& c : {Case{"sphere", false}, Case{"plane", true}}) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    std::mt19937 rng(16);
    std::normal_distribution<double> g(0.0, 1.0);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> xyz;
    for (int i = 0; i < kPoints; ++i) {
      if (c.plane) {
        xyz.insert(xyz.end(), {u(rng), u(rng), 0.0f});
      } else {
        double p[3] = {g(rng), g(rng), g(rng)};
        const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        xyz.insert(xyz.end(),
                   {static_cast<float>(p[0] / r), static_cast<float>(p[1] / r), static_cast<float>(p[2] / r)});
      }
    }
    implicitFunc f(xyz.data(), kPoints, kUnitLo, kUnitHi, nullptr);
    ASSERT_NE(f.mesh, nullptr);
    ASSERT_EQ(f.pointCount, kPoints);
    const double built = seconds(start);
    TetMesh& mesh = *f.mesh;
    std::size_t largest = 0;
    double worstMean = 0;
    // On the plane, the queries off it have no sample hull around them.
    const float queries[][3] = {{0, 0, 0}, {0.01f, -0.02f, 0.0f}, {0.3f, 0.2f, 0.1f}, {0.5f, -0.5f, -0.25f}};
    for (const auto& q : queries) {
      ASSERT_EQ(simulateInsertion(mesh, q), zormesh::kQueryInside);
      double sum = 0;
      Vec3 mean = {0, 0, 0};
      for (TetVertex* v : mesh.recorder->naturalNeighbours) {
        const double w = vertexAttributes(v).nnWeight;
        EXPECT_GE(w, 0.0);
        sum += w;
        for (int i = 0; i < 3; ++i) mean[i] += w * position(v)[i];
      }
      EXPECT_NEAR(sum, 1.0, 1e-9);
      if (!c.plane) {
        const TetVertex* p = mesh.queryVertex;
        worstMean = std::max(worstMean, std::hypot(mean[0] - p->x, mean[1] - p->y, mean[2] - p->z));
      }
      largest = std::max(largest, mesh.recorder->naturalNeighbours.size());
    }
    // Sample spacing on the sphere: about sqrt(4 pi / 10^5) = 0.011.
    EXPECT_LT(worstMean, 1e-6);
    std::printf(
        "[ %s ] %d points built in %.2f s, queries done at %.2f s, largest neighbour list %zu, "
        "largest |mean - q| %.3g\n",
        c.name, kPoints, built, seconds(start), largest, worstMean);
  }
}

}  // namespace
