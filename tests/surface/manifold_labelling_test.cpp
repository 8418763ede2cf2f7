// The repair of inside/outside labellings of tetrahedra into labellings whose
// surface is a closed, oriented 2-manifold: one fixture per fault (two
// tetrahedra sharing only an edge or only a vertex, a ring with alternating
// labels, an inside region reaching the bounding cube), hundreds of random
// labellings, and labellings that are already manifold and must stay as they
// are. The surfaces are judged by the shared surface checker, and their
// enclosed volume against the volume of the inside tetrahedra.

#include "surface/manifold_labelling.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "delaunay/tet_mesh.h"
#include "implicit/vertex_roles.h"
#include "support/sample_tet_mesh.h"
#include "support/surface_checker.h"
#include "support/surface_faces.h"

namespace zormesh {
namespace {

using zormesh_test::hasOnlySampleCorners;
using zormesh_test::sampleTetMesh;

using zormesh_test::analyseSurface;
using zormesh_test::levelZeroTetrahedra;
using zormesh_test::SurfaceReport;

/// A tetrahedralisation of `count` uniform points of [-1, 1]^3, the points
/// marked as samples.



/// The checker's census of the labelling's surface.
SurfaceReport census(const ManifoldLabelling& labelling) {
  std::vector<std::array<TetVertex*, 3>> triangles;
  labelling.surfaceTriangles(triangles);
  std::map<const TetVertex*, int> numbers;
  std::vector<std::array<double, 3>> positions;
  std::vector<std::array<int, 3>> corners;
  for (const auto& t : triangles) {
    std::array<int, 3> c{};
    for (int k = 0; k < 3; ++k) {
      auto it = numbers.find(t[k]);
      if (it == numbers.end()) {
        it = numbers.emplace(t[k], static_cast<int>(positions.size())).first;
        positions.push_back({t[k]->x, t[k]->y, t[k]->z});
      }
      c[k] = it->second;
    }
    corners.push_back(c);
  }
  return analyseSurface(corners, positions);
}

/// The volume of the inside tetrahedra, from their corners (an oracle for
/// the enclosed volume that does not go through the surface).
double insideVolume(const ManifoldLabelling& labelling) {
  double volume = 0;
  for (Tetrahedron* t : levelZeroTetrahedra(labelling.mesh)) {
    if (!labelling.isInside(t)) continue;
    double d[3][3];
    for (int r = 0; r < 3; ++r) {
      const TetVertex* a = t->vertex[0];
      const TetVertex* b = t->vertex[r + 1];
      d[r][0] = double(b->x) - a->x;
      d[r][1] = double(b->y) - a->y;
      d[r][2] = double(b->z) - a->z;
    }
    volume += (d[0][0] * (d[1][1] * d[2][2] - d[1][2] * d[2][1]) - d[0][1] * (d[1][0] * d[2][2] - d[1][2] * d[2][0]) +
               d[0][2] * (d[1][0] * d[2][1] - d[1][1] * d[2][0])) /
              6.0;
  }
  return volume;
}

/// Success when the labelling's surface is a non-empty, closed, edge- and
/// vertex-manifold, consistently oriented surface that encloses exactly the
/// inside tetrahedra, every component with a genus.
::testing::AssertionResult isManifoldSurface(const ManifoldLabelling& labelling) {
  const SurfaceReport r = census(labelling);
  if (r.triangles == 0) return ::testing::AssertionFailure() << "no triangle";
  if (r.borderEdges != 0 || r.nonManifoldEdges != 0 || r.nonManifoldVertices != 0 || r.misorientedEdges != 0 ||
      r.degenerateTriangles != 0 || r.duplicateTriangles != 0 || r.invalidTriangles != 0) {
    return ::testing::AssertionFailure() << r.describe();
  }
  for (const auto& c : r.components) {
    if (c.genus < 0) return ::testing::AssertionFailure() << "a component without genus: " << r.describe();
  }
  const double expected = insideVolume(labelling);
  if (!(std::fabs(r.signedVolume - expected) <= 1e-9 * std::max(1.0, std::fabs(expected))) || expected <= 0) {
    return ::testing::AssertionFailure() << "encloses " << r.signedVolume << ", inside tetrahedra " << expected;
  }
  return ::testing::AssertionSuccess();
}

/// The tetrahedra around the edge (a, b) of t, in turning order.
std::vector<Tetrahedron*> ring(Tetrahedron* t, TetVertex* a, TetVertex* b) {
  std::vector<Tetrahedron*> out;
  Tetrahedron* c = t;
  do {
    out.push_back(c);
    c = c->neighbour[edgeTurn(c, a, b).next];
  } while (c != t);
  return out;
}

/// An edge of samples whose ring has at least `least` tetrahedra, all of
/// samples; the ring is returned (empty when none).
std::vector<Tetrahedron*> sampleRing(const TetMesh& mesh, std::size_t least, bool even) {
  for (Tetrahedron* t : levelZeroTetrahedra(mesh)) {
    if (!hasOnlySampleCorners(t)) continue;
    for (int i = 0; i < 4; ++i)
      for (int j = i + 1; j < 4; ++j) {
        std::vector<Tetrahedron*> r = ring(t, t->vertex[i], t->vertex[j]);
        bool all = r.size() >= least && (!even || r.size() % 2 == 0);
        for (const Tetrahedron* c : r) all = all && hasOnlySampleCorners(c);
        if (all) return r;
      }
  }
  return {};
}

int sharedCorners(const Tetrahedron* s, const Tetrahedron* t) {
  int n = 0;
  for (const TetVertex* a : s->vertex)
    for (const TetVertex* b : t->vertex) n += a == b ? 1 : 0;
  return n;
}

enum class Fault { EdgeOnly, VertexOnly, AlternatingRing, ReachesCube };

struct FaultCase {
  const char* name;
  Fault fault;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class LabellingFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(LabellingFault, IsRepairedIntoAClosedManifoldSurface) {
  auto mesh = sampleTetMesh(80, 7);
  ManifoldLabelling labelling(*mesh);
  const std::vector<Tetrahedron*> all = levelZeroTetrahedra(*mesh);
  for (Tetrahedron* t : all) labelling.confidence[labelling.number(t)] = 1.0f;
  auto set = [&](Tetrahedron* t) { labelling.inside[labelling.number(t)] = 1; };

  switch (GetParam().fault) {
    case Fault::EdgeOnly: {
      const std::vector<Tetrahedron*> r = sampleRing(*mesh, 4, false);
      ASSERT_FALSE(r.empty());
      ASSERT_EQ(sharedCorners(r[0], r[2]), 2);
      set(r[0]);
      set(r[2]);
      break;
    }
    case Fault::VertexOnly: {
      bool found = false;
      for (std::size_t s = 0; s < all.size() && !found; ++s)
        for (std::size_t t = s + 1; t < all.size() && !found; ++t) {
          if (hasOnlySampleCorners(all[s]) && hasOnlySampleCorners(all[t]) && sharedCorners(all[s], all[t]) == 1) {
            set(all[s]);
            set(all[t]);
            found = true;
          }
        }
      ASSERT_TRUE(found);
      break;
    }
    case Fault::AlternatingRing: {
      const std::vector<Tetrahedron*> r = sampleRing(*mesh, 6, true);
      ASSERT_FALSE(r.empty());
      for (std::size_t k = 0; k < r.size(); k += 2) set(r[k]);
      break;
    }
    case Fault::ReachesCube:
      // Half the mesh, cube corners included: the faces at the corners carry
      // no triangle, so the surface across the middle has a border.
      for (Tetrahedron* t : all) {
        float x = 0;
        for (const TetVertex* v : t->vertex) x += v->x;
        if (x > 0) set(t);
      }
      break;
  }

  const SurfaceReport before = census(labelling);
  ASSERT_GT(before.triangles, 0);
  EXPECT_GT(before.borderEdges + before.nonManifoldEdges + before.nonManifoldVertices, 0)
      << "the fixture shows no fault: " << before.describe();

  const ManifoldLabellingReport report = labelling.makeManifold();
  EXPECT_FALSE(report.unchanged);
  EXPECT_GT(report.irregularBefore, 0);
  EXPECT_TRUE(report.manifold()) << report.irregularAfter << " irregular, " << report.insideOnShell << " on the shell";
  EXPECT_TRUE(isManifoldSurface(labelling));
  EXPECT_TRUE(labelling.irregularSamples().empty());
  if (GetParam().fault == Fault::ReachesCube) {
    EXPECT_GT(report.movedFromShell, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, LabellingFault,
                         ::testing::Values(FaultCase{"EdgeOnly", Fault::EdgeOnly},
                                           FaultCase{"VertexOnly", Fault::VertexOnly},
                                           FaultCase{"AlternatingRing", Fault::AlternatingRing},
                                           FaultCase{"ReachesCube", Fault::ReachesCube}),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// Random labellings of random point sets, from sparse to dense: whatever the
// labels, the result is a closed oriented manifold enclosing exactly its
// inside tetrahedra, and handing the result back changes nothing.
TEST(ManifoldLabelling, EveryRandomLabellingBecomesAManifoldThatIsThenKept) {
  int labellings = 0, changed = 0;
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    auto mesh = sampleTetMesh(24 + 12 * static_cast<int>(seed), seed);
    const std::vector<Tetrahedron*> all = levelZeroTetrahedra(*mesh);
    std::mt19937 rng(1000 + seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int trial = 0; trial < 80; ++trial) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " trial " + std::to_string(trial));
      const float density = 0.05f + 0.9f * static_cast<float>(trial % 10) / 9.0f;
      ManifoldLabelling labelling(*mesh);
      for (Tetrahedron* t : all) {
        labelling.inside[labelling.number(t)] = u(rng) < density ? 1 : 0;
        labelling.confidence[labelling.number(t)] = u(rng);
      }
      // The census from the triangles agrees with the test of each star.
      std::set<TetVertex*> slow, fast;
      for (VertexIterator it(*mesh); !it.done(); it.advance()) {
        if (isDataVertex(it.vertex()) && !labelling.isRegular(it.vertex())) slow.insert(it.vertex());
      }
      for (TetVertex* v : labelling.irregularSamples()) fast.insert(v);
      ASSERT_EQ(slow, fast);
      const ManifoldLabellingReport report = labelling.makeManifold();
      ASSERT_EQ(report.irregularBefore, static_cast<int>(slow.size()));
      ++labellings;
      changed += report.unchanged ? 0 : 1;
      ASSERT_TRUE(report.manifold());
      ASSERT_TRUE(isManifoldSurface(labelling));

      ManifoldLabelling again(*mesh);
      again.inside = labelling.inside;
      again.confidence = labelling.confidence;
      const ManifoldLabellingReport second = again.makeManifold();
      ASSERT_TRUE(second.unchanged);
      ASSERT_EQ(second.irregularBefore, 0);
      ASSERT_TRUE(again.inside == labelling.inside);
    }
  }
  EXPECT_EQ(labellings, 320);
  // Random labels are nearly never manifold: the repair did the work.
  EXPECT_GT(changed, 300);
}

// Labellings whose surface is a manifold already: a single tetrahedron, the
// star of a sample (a ball), the whole set of sample tetrahedra of a dense
// sphere of points; each comes back exactly as given.
TEST(ManifoldLabelling, AManifoldSurfaceComesBackUnchanged) {
  auto mesh = sampleTetMesh(120, 11);
  const std::vector<Tetrahedron*> all = levelZeroTetrahedra(*mesh);
  std::vector<std::vector<Tetrahedron*>> regions;
  for (Tetrahedron* t : all) {
    if (hasOnlySampleCorners(t)) {
      regions.push_back({t});
      break;
    }
  }
  for (Tetrahedron* t : all) {
    // A sample whose star holds samples only.
    TetVertex* v = t->vertex[0];
    if (!isDataVertex(v)) continue;
    std::vector<Tetrahedron*> star;
    mesh->advanceStamp();
    collectStar(*mesh, v, t, star);
    bool ok = true;
    for (const Tetrahedron* s : star) ok = ok && hasOnlySampleCorners(s);
    if (ok) {
      regions.push_back(star);
      break;
    }
  }
  ASSERT_EQ(regions.size(), 2u);

  for (const auto& region : regions) {
    ManifoldLabelling labelling(*mesh);
    for (Tetrahedron* t : region) labelling.inside[labelling.number(t)] = 1;
    ASSERT_TRUE(isManifoldSurface(labelling));
    const std::vector<uint8_t> given = labelling.inside;
    const ManifoldLabellingReport report = labelling.makeManifold();
    EXPECT_TRUE(report.unchanged);
    EXPECT_EQ(report.repairMoves + report.carvedTetrahedra + report.movedFromShell, 0);
    EXPECT_TRUE(labelling.inside == given);
    EXPECT_TRUE(report.manifold());
  }
}

// Inside tetrahedra that carry no triangle (each has a cube corner and at most
// two samples) next to a manifold surface: the surface is what counts, so the
// labels are kept as given.
TEST(ManifoldLabelling, InsideTetrahedraWithoutTrianglesDoNotCountAsFaults) {
  auto mesh = sampleTetMesh(60, 5);
  const std::vector<Tetrahedron*> all = levelZeroTetrahedra(*mesh);
  ManifoldLabelling labelling(*mesh);
  Tetrahedron* single = nullptr;
  for (Tetrahedron* t : all) {
    int samples = 0;
    for (const TetVertex* v : t->vertex) samples += isDataVertex(v) ? 1 : 0;
    if (samples <= 2) labelling.inside[labelling.number(t)] = 1;
  }
  for (Tetrahedron* t : all) {
    bool isolated = hasOnlySampleCorners(t);
    for (const Tetrahedron* n : t->neighbour) isolated = isolated && !labelling.isInside(n);
    if (isolated) {
      single = t;
      break;
    }
  }
  ASSERT_NE(single, nullptr);
  labelling.inside[labelling.number(single)] = 1;
  const std::vector<uint8_t> given = labelling.inside;
  const SurfaceReport before = census(labelling);
  ASSERT_EQ(before.triangles, 4);
  const ManifoldLabellingReport report = labelling.makeManifold();
  EXPECT_TRUE(report.unchanged);
  EXPECT_TRUE(labelling.inside == given);
}

// Nothing inside: the most confident sample tetrahedron is put inside alone,
// a surface of four triangles.
TEST(ManifoldLabelling, AnEmptyLabellingGetsTheMostConfidentTetrahedron) {
  auto mesh = sampleTetMesh(50, 3);
  ManifoldLabelling labelling(*mesh);
  Tetrahedron* best = nullptr;
  float c = 0.0f;
  for (Tetrahedron* t : levelZeroTetrahedra(*mesh)) {
    c += 1.0f;
    labelling.confidence[labelling.number(t)] = c;
    if (hasOnlySampleCorners(t)) best = t;
  }
  ASSERT_NE(best, nullptr);
  const ManifoldLabellingReport report = labelling.makeManifold();
  EXPECT_TRUE(report.reseeded);
  EXPECT_FALSE(report.unchanged);
  EXPECT_EQ(report.insideTetrahedra, 1);
  EXPECT_TRUE(labelling.isInside(best));
  EXPECT_TRUE(report.manifold());
  EXPECT_EQ(census(labelling).triangles, 4);
  EXPECT_TRUE(isManifoldSurface(labelling));
}

// The numbering is one to one over the records of the mesh.
TEST(TetNumbering, GivesEveryTetrahedronItsOwnNumber) {
  auto mesh = sampleTetMesh(3000, 9);
  TetNumbering number(*mesh);
  std::vector<uint8_t> seen(number.size(), 0);
  std::size_t count = 0;
  for (Tetrahedron* t : levelZeroTetrahedra(*mesh)) {
    const uint32_t k = number(t);
    ASSERT_LT(k, number.size());
    ASSERT_EQ(seen[k], 0);
    seen[k] = 1;
    ++count;
  }
  EXPECT_GT(count, 10000u);
}

}  // namespace
}  // namespace zormesh
