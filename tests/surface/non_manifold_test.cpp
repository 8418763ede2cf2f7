// Repair of non-manifold edges: the census of edges around hand-placed and
// extracted triangles, the score of a flip, the passes around edges and over
// all tetrahedra, the reset before the second extraction, and ring walks in
// a damaged mesh.

#include "surface/non_manifold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "implicit/implicit_function.h"
#include "support/message_capture.h"
#include "support/surface_checker.h"
#include "support/surface_faces.h"
#include "surface/surface_mesher.h"
#include "surface/surface_triangulation.h"

namespace zormesh {
namespace {

using zormesh_test::analyseSurface;
using zormesh_test::checkFaceLinks;
using zormesh_test::EdgeRing;
using zormesh_test::faceTowards;
using zormesh_test::levelZeroTetrahedra;
using zormesh_test::MessageCapture;
using zormesh_test::placeTriangle;
using zormesh_test::SurfaceReport;

using Vec = std::array<double, 3>;

Vec position(const TetVertex* v) { return {v->x, v->y, v->z}; }
Vec sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double norm(const Vec& a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

/// Area of face f of t (the face opposite vertex[f]).
double faceArea(const Tetrahedron* t, int f) {
  std::vector<Vec> p;
  for (int k = 0; k < 4; ++k) {
    if (k != f) p.push_back(position(t->vertex[k]));
  }
  return 0.5 * norm(cross(sub(p[1], p[0]), sub(p[2], p[0])));
}

/// The edge number of (a, b) in t.
int edgeIn(const Tetrahedron* t, const TetVertex* a, const TetVertex* b) {
  int i = -1, j = -1;
  for (int k = 0; k < 4; ++k) {
    if (t->vertex[k] == a) i = k;
    if (t->vertex[k] == b) j = k;
  }
  return kEdgeNumber[i][j];
}

/// A function over 400 uniform random samples of [-1, 1]^3 (no normals: the
/// tests set values and sides by hand), its mesher, and the ring of an
/// interior edge of at least `minRing` tetrahedra, all of data corners. The
/// ring is put in the order the library's ring walk follows from tets[0]
/// (the neighbour across kTurn of the edge's ends).
class RepairFixture : public ::testing::Test {
 protected:
  void build(int minRing) {
    std::mt19937 rng(71);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> xyz(3 * 400);
    for (float& x : xyz) x = u(rng);
    const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
    function = std::make_unique<implicitFunc>(xyz.data(), 400, lo, hi, nullptr);
    ASSERT_NE(function->mesh, nullptr);
    mesh = function->mesh;
    mesher = std::make_unique<SurfaceMesher>(function.get(), nullptr);
    tets = levelZeroTetrahedra(*mesh);
    ring = zormesh_test::findInteriorDataEdge(*mesh, minRing);
    ASSERT_GE(ring.size(), minRing);
    Tetrahedron* r0 = ring.tets[0];
    if (r0->neighbour[kTurn[ring.aIndex][ring.bIndex]] != ring.tets[1]) {
      std::reverse(ring.tets.begin() + 1, ring.tets.end());
      ring.faceToNext.clear();
      for (int k = 0; k < ring.size(); ++k) ring.faceToNext.push_back(faceTowards(ring.tets[k], ring.tets[(k + 1) % ring.size()]));
    }
    ASSERT_EQ(r0->neighbour[kTurn[ring.aIndex][ring.bIndex]], ring.tets[1]);
    for (int k = 0; k < ring.size(); ++k) {
      ASSERT_EQ(ring.tets[k]->neighbour[ring.faceToNext[k]], ring.tets[(k + 1) % ring.size()]);
    }
    for (Tetrahedron* t : tets) {
      TetAttributes& a = tetAttributes(t);
      a.sideSign = 1;
      a.value = -1.0f;
      a.valueKnown = true;
    }
  }

  NonManifoldEdgeList& list() { return *mesher->triangulation.edges; }
  SurfaceTriangulation& triangulation() { return mesher->triangulation; }

  /// Faces of ring.tets[k]: the two holding the edge (to the previous and
  /// the next tetrahedron of the ring) and the two that do not (opposite the
  /// edge's ends).
  int faceOppositeA(int k) const { return indexIn(ring.tets[k], ring.a); }
  int faceOppositeB(int k) const { return indexIn(ring.tets[k], ring.b); }
  static int indexIn(const Tetrahedron* t, const TetVertex* v) {
    for (int m = 0; m < 4; ++m) {
      if (t->vertex[m] == v) return m;
    }
    return -1;
  }

  std::unique_ptr<implicitFunc> function;
  TetMesh* mesh = nullptr;
  std::unique_ptr<SurfaceMesher> mesher;
  std::vector<Tetrahedron*> tets;
  EdgeRing ring;
};

// Census ------------------------------------------------------------------------

class EdgeCensus : public RepairFixture, public ::testing::WithParamInterface<int> {};

TEST_P(EdgeCensus, ListsAnEdgeOnceWhenMoreThanTwoDistinctTrianglesShareIt) {
  const int placed = GetParam();
  build(5);
  // Triangles on the faces between consecutive ring tetrahedra: each lies
  // in two tetrahedra of the ring, so the walk meets it twice.
  std::vector<SurfaceTriangle*> triangles;
  for (int k = 0; k < placed; ++k) triangles.push_back(placeTriangle(triangulation(), ring.tets[k], ring.faceToNext[k]));

  EXPECT_EQ(list().countTrianglesAroundEdge(ring.tets[0], ring.aIndex, ring.bIndex), placed);
  for (Tetrahedron* t : ring.tets) {
    EXPECT_EQ(t->edgeMark[edgeIn(t, ring.a, ring.b)], placed) << "the count is stored around the ring";
    std::fill(std::begin(t->edgeMark), std::end(t->edgeMark), 0);
  }

  list().censusEdges(triangulation());
  if (placed > 2) {
    ASSERT_EQ(list().edges.size(), 1u);
    const NonManifoldEdge& e = list().edges[0];
    EXPECT_EQ(e.count, placed);
    const std::set<TetVertex*> ends{e.tetrahedron->vertex[e.a], e.tetrahedron->vertex[e.b]};
    EXPECT_EQ(ends, (std::set<TetVertex*>{ring.a, ring.b}));
    EXPECT_NE(std::find(ring.tets.begin(), ring.tets.end(), e.tetrahedron), ring.tets.end());
  } else {
    EXPECT_EQ(list().edges.size(), 0u);
  }
  // The marks of the triangles' tetrahedra are cleared.
  for (const SurfaceTriangle* s : triangles) {
    for (const Tetrahedron* t : {s->tetrahedron, s->opposite}) {
      for (int e = 0; e < 6; ++e) EXPECT_EQ(t->edgeMark[e], 0) << "edge " << e;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Triangles, EdgeCensus, ::testing::Values(1, 2, 3, 4),
                         [](const auto& info) { return std::to_string(info.param) + "triangles"; });

/// Two tetrahedra of the ring that share only the edge are inside, every
/// other tetrahedron outside: the surface is their two boundaries, joined
/// at the edge by four triangles.
class TwoTetrahedraAtAnEdge : public RepairFixture {
 protected:
  void SetUp() override {
    build(4);
    tetAttributes(ring.tets[0]).value = 1.0f;
    tetAttributes(ring.tets[2]).value = 1.0f;
  }
};

TEST_F(TwoTetrahedraAtAnEdge, ExtractionGivesOneEdgeOfFourTrianglesAndTheCensusListsItAlone) {
  const int made = mesher->extractTriangles();
  EXPECT_EQ(made, 8);
  EXPECT_TRUE(checkFaceLinks(*mesh, triangulation(), true));
  const SurfaceReport r = analyseSurface(triangulation());
  EXPECT_EQ(r.nonManifoldEdges, 1) << r.describe();
  ASSERT_EQ(r.nonManifoldEdgeSamples.size(), 1u);
  EXPECT_EQ(r.nonManifoldEdgeSamples[0].triangles, 4);
  list().censusEdges(triangulation());
  ASSERT_EQ(list().edges.size(), 1u);
  EXPECT_EQ(list().edges[0].count, 4);
  const NonManifoldEdge& e = list().edges[0];
  EXPECT_EQ((std::set<TetVertex*>{e.tetrahedron->vertex[e.a], e.tetrahedron->vertex[e.b]}),
            (std::set<TetVertex*>{ring.a, ring.b}));
}

TEST_F(TwoTetrahedraAtAnEdge, TreatmentMovesBothAndLeavesAnEmptyTriangulationWithClearedLinks) {
  ASSERT_EQ(mesher->extractTriangles(), 8);
  std::set<Tetrahedron*> carriers;
  for (const SurfaceTriangle* s = triangulation().head->next; s != triangulation().tail; s = s->next) {
    carriers.insert(s->tetrahedron);
    carriers.insert(s->opposite);
  }
  mesher->treatNonManifoldEdges();
  EXPECT_TRUE(triangulation().empty());
  EXPECT_TRUE(list().edges.empty());
  for (VertexIterator it(*mesh); !it.done(); it.advance()) EXPECT_EQ(vertexAttributes(it.vertex()).triangleCount, 0);
  int flipped = 0;
  for (Tetrahedron* t : tets) {
    const TetAttributes& a = tetAttributes(t);
    EXPECT_EQ(a.faceMask, 0);
    for (void* slot : a.faceTriangle) EXPECT_EQ(slot, nullptr);
    flipped += a.sideSign < 0 ? 1 : 0;
  }
  for (Tetrahedron* t : carriers) {
    for (int e = 0; e < 6; ++e) EXPECT_EQ(t->edgeMark[e], 0);
  }
  // Each of the two has all four faces on the surface, the best score
  // around the edge: both move outside, and nothing else does.
  EXPECT_EQ(tetAttributes(ring.tets[0]).sideSign, -1);
  EXPECT_EQ(tetAttributes(ring.tets[2]).sideSign, -1);
  EXPECT_EQ(flipped, 2);
  EXPECT_EQ(mesher->extractTriangles(), 0);
}

TEST_F(TwoTetrahedraAtAnEdge, RunReportsThatTheTreatmentLeftNoTriangle) {
  MessageCapture capture;
  mesher->run(false);  // the values set by hand are cached: evaluation keeps them
  EXPECT_EQ(capture.text(), "==> no triangle found after non-manifold edges treatment!\n");
  EXPECT_TRUE(triangulation().empty());
  EXPECT_EQ(tetAttributes(ring.tets[0]).value, 1.0f);
}

// Score of a flip -------------------------------------------------------------------

/// Faces of the first ring tetrahedron by their role for the edge (a, b):
/// A and B, opposite a and b, do not hold the edge; P and N (towards the
/// previous and the next ring tetrahedron) do.
enum FaceRole { kA = 1, kB = 2, kP = 4, kN = 8 };

struct FlipCase {
  const char* name;
  int triangles;   ///< roles of the faces given a triangle
  int movedAcross; ///< roles of the faces whose neighbour is moved (sideSign -1)
  int onSurface;   ///< the roles on the current surface that follow
  int score;
};

std::ostream& operator<<(std::ostream& out, const FlipCase& c) { return out << c.name; }

class FlipScore : public RepairFixture, public ::testing::WithParamInterface<FlipCase> {};

TEST_P(FlipScore, CountsSurfaceFacesAndNeedsTwoOfThemWithOneHoldingTheEdge) {
  const FlipCase& c = GetParam();
  build(4);
  Tetrahedron* t = ring.tets[0];
  const int roleFace[4][2] = {{kA, faceOppositeA(0)}, {kB, faceOppositeB(0)}, {kP, ring.faceToPrevious(0)},
                              {kN, ring.faceToNext[0]}};
  bool surface[4] = {false, false, false, false};
  for (const auto& [role, face] : roleFace) {
    if ((c.triangles & role) != 0) placeTriangle(triangulation(), t, face);
    if ((c.movedAcross & role) != 0) tetAttributes(t->neighbour[face]).sideSign = -1;
    surface[face] = (c.onSurface & role) != 0;
  }
  FlipEffect effect;
  const int score = list().evaluateFlip(t, ring.aIndex, ring.bIndex, false, effect);
  EXPECT_EQ(score, c.score);
  if (score == 0) return;
  // What the flip changes: the faces on the surface leave it, the others
  // join it.
  double before = 0, after = 0;
  for (int f = 0; f < 4; ++f) (surface[f] ? before : after) += faceArea(t, f);
  EXPECT_NEAR(effect.areaChange, after - before, 1e-5 * (before + after));
  for (int m = 0; m < 4; ++m) {
    int change = 0;
    for (int f = 0; f < 4; ++f) {
      if (f != m) change += surface[f] ? -1 : 1;
    }
    EXPECT_EQ(effect.countChange[m], change) << "corner " << m;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faces, FlipScore,
    ::testing::Values(FlipCase{"none", 0, 0, 0, 0}, FlipCase{"oneHoldingTheEdge", kN, 0, kN, 0},
                      FlipCase{"twoNotHoldingTheEdge", kA | kB, 0, kA | kB, 0},
                      FlipCase{"oneHoldingOneNot", kA | kN, 0, kA | kN, 2},
                      FlipCase{"bothHoldingTheEdge", kP | kN, 0, kP | kN, 2},
                      FlipCase{"threeWithBothNotHolding", kA | kB | kP, 0, kA | kB | kP, 3},
                      FlipCase{"threeWithBothHolding", kA | kP | kN, 0, kA | kP | kN, 3},
                      FlipCase{"four", kA | kB | kP | kN, 0, kA | kB | kP | kN, 4},
                      // A face without triangle whose neighbour was moved is on
                      // the surface; one with a triangle leaves it.
                      FlipCase{"twoByMovedNeighbours", 0, kP | kN, kP | kN, 2},
                      FlipCase{"movedNeighbourTakesATriangleAway", kA | kN | kP, kP, kA | kN, 2},
                      FlipCase{"movedNeighbourOfAFaceNotHoldingTheEdge", kN, kA, kA | kN, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RepairFixture, ScoreThreeWithCornerCheckRefusesToLeaveACornerWithoutTriangle) {
  build(4);
  Tetrahedron* t = ring.tets[0];
  // Surface faces A, P and N are the three faces at b: the flip takes all
  // three away from b.
  placeTriangle(triangulation(), t, faceOppositeA(0));
  placeTriangle(triangulation(), t, ring.faceToPrevious(0));
  placeTriangle(triangulation(), t, ring.faceToNext[0]);
  for (TetVertex* v : t->vertex) vertexAttributes(v).triangleCount = 10;
  FlipEffect effect;
  EXPECT_EQ(list().evaluateFlip(t, ring.aIndex, ring.bIndex, true, effect), 3);
  EXPECT_EQ(effect.countChange[ring.bIndex], -3);
  vertexAttributes(ring.b).triangleCount = 3;
  EXPECT_EQ(list().evaluateFlip(t, ring.aIndex, ring.bIndex, true, effect), 0);
  EXPECT_EQ(list().evaluateFlip(t, ring.aIndex, ring.bIndex, false, effect), 3) << "without the check";
  vertexAttributes(ring.b).triangleCount = 4;
  EXPECT_EQ(list().evaluateFlip(t, ring.aIndex, ring.bIndex, true, effect), 3);
}

// The pass over all tetrahedra ---------------------------------------------------

class IsolatedTetrahedron : public RepairFixture,
                            public ::testing::WithParamInterface<std::array<int, 4>> {};

TEST_P(IsolatedTetrahedron, IsMovedByTheAllTetrahedraPassOnlyWhenEveryCornerKeepsATriangle) {
  const std::array<int, 4> counts = GetParam();
  build(4);
  Tetrahedron* t = ring.tets[0];
  for (int f = 0; f < 4; ++f) placeTriangle(triangulation(), t, f);
  for (int m = 0; m < 4; ++m) vertexAttributes(t->vertex[m]).triangleCount = counts[m];

  FlipEffect effect;
  ASSERT_EQ(list().evaluateFlip(t, 0, 0, true, effect), 4);
  double area = 0;
  for (int f = 0; f < 4; ++f) area += faceArea(t, f);
  EXPECT_NEAR(effect.areaChange, -area, 1e-5 * area) << "the flip takes its whole boundary away";
  for (int m = 0; m < 4; ++m) EXPECT_EQ(effect.countChange[m], -3);

  const bool keeps = std::all_of(counts.begin(), counts.end(), [](int c) { return c > 3; });
  list().flipTetrahedra(2);
  EXPECT_EQ(tetAttributes(t).sideSign, keeps ? -1 : 1);
  for (int m = 0; m < 4; ++m) {
    EXPECT_EQ(vertexAttributes(t->vertex[m]).triangleCount, keeps ? counts[m] - 3 : counts[m]) << "corner " << m;
  }
  int moved = 0;
  for (Tetrahedron* c : tets) {
    const TetAttributes& a = tetAttributes(c);
    moved += a.sideSign < 0 ? 1 : 0;
    EXPECT_EQ(a.faceMask, 0);
    for (void* slot : a.faceTriangle) EXPECT_EQ(slot, nullptr);
  }
  EXPECT_EQ(moved, keeps ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(CornerCounts, IsolatedTetrahedron,
                         ::testing::Values(std::array<int, 4>{4, 4, 4, 4}, std::array<int, 4>{9, 5, 4, 7},
                                           std::array<int, 4>{3, 4, 4, 4}, std::array<int, 4>{4, 4, 4, 3},
                                           std::array<int, 4>{4, 1, 4, 4}),
                         [](const auto& info) {
                           std::string name;
                           for (int c : info.param) name += std::to_string(c);
                           return "triangleCounts" + name;
                         });

// The pass around an edge ----------------------------------------------------------

class RepetitionsAroundAnEdge : public RepairFixture, public ::testing::WithParamInterface<int> {};

// Every ring tetrahedron has its two faces off the edge on the surface, and
// one face between two of them as well: that makes exactly one move possible
// at a time (score 3), and each move makes the next ring tetrahedron the
// only possible one. The number of moved tetrahedra counts the repetitions.
TEST_P(RepetitionsAroundAnEdge, AnEdgeOfCountCIsTreatedCPlusOneTimesPerPass) {
  const int count = GetParam();
  build(count + 2);
  const int m = ring.size();
  for (int k = 0; k < m; ++k) {
    placeTriangle(triangulation(), ring.tets[k], faceOppositeA(k));
    placeTriangle(triangulation(), ring.tets[k], faceOppositeB(k));
  }
  placeTriangle(triangulation(), ring.tets[0], ring.faceToPrevious(0));
  list().edges.push_back(NonManifoldEdge{ring.tets[0], ring.aIndex, ring.bIndex, count});
  list().flipAroundEdges(2);

  std::vector<int> moved;
  for (int k = 0; k < m; ++k) {
    if (tetAttributes(ring.tets[k]).sideSign < 0) moved.push_back(k);
  }
  int movedElsewhere = 0;
  for (Tetrahedron* t : tets) {
    if (std::find(ring.tets.begin(), ring.tets.end(), t) == ring.tets.end()) {
      movedElsewhere += tetAttributes(t).sideSign < 0 ? 1 : 0;
    }
  }
  EXPECT_EQ(movedElsewhere, 0);
  std::printf("[ count %d ] ring of %d tetrahedra, %zu moved\n", count, m, moved.size());
  ASSERT_EQ(static_cast<int>(moved.size()), count + 1) << "ring of " << m;
  // One contiguous run from the face with the triangle: 0, 1, ... or
  // m - 1, m - 2, ...
  const bool forward = moved.front() == 0 && moved.back() == count;
  const bool backward = moved.front() == m - count - 1 && moved.back() == m - 1;
  EXPECT_TRUE(forward || backward) << "moved from " << moved.front() << " to " << moved.back() << " of " << m;
}

INSTANTIATE_TEST_SUITE_P(Counts, RepetitionsAroundAnEdge, ::testing::Values(2, 3, 4),
                         [](const auto& info) { return "count" + std::to_string(info.param); });

// Damaged mesh ------------------------------------------------------------------------

TEST_F(RepairFixture, RingWalkStopsAtAMissingNeighbour) {
  build(5);
  const int m = ring.size();
  for (int k = 0; k < m; ++k) placeTriangle(triangulation(), ring.tets[k], ring.faceToNext[k]);
  EXPECT_EQ(list().countTrianglesAroundEdge(ring.tets[0], ring.aIndex, ring.bIndex), m);
  for (Tetrahedron* t : ring.tets) std::fill(std::begin(t->edgeMark), std::end(t->edgeMark), 0);

  // The walk from tets[0] runs 0, 1, 2 and stops: it meets the faces
  // (m-1, 0), (0, 1), (1, 2) and (2, 3).
  Tetrahedron* cut = ring.tets[2];
  const int face = ring.faceToNext[2];
  Tetrahedron* saved = cut->neighbour[face];
  cut->neighbour[face] = nullptr;
  const int count = list().countTrianglesAroundEdge(ring.tets[0], ring.aIndex, ring.bIndex);
  cut->neighbour[face] = saved;
  EXPECT_EQ(count, 4);
  for (int k = 0; k < m; ++k) {
    EXPECT_EQ(ring.tets[k]->edgeMark[edgeIn(ring.tets[k], ring.a, ring.b)], k <= 2 ? 4 : 0) << "ring tetrahedron " << k;
  }
  for (Tetrahedron* t : ring.tets) std::fill(std::begin(t->edgeMark), std::end(t->edgeMark), 0);
  EXPECT_EQ(list().countTrianglesAroundEdge(ring.tets[0], ring.aIndex, ring.bIndex), m) << "mesh restored";
}

TEST_F(RepairFixture, PassAroundAnEdgeStopsAtAMissingNeighbour) {
  build(5);
  for (int k = 0; k < ring.size(); ++k) {
    placeTriangle(triangulation(), ring.tets[k], faceOppositeA(k));
    placeTriangle(triangulation(), ring.tets[k], faceOppositeB(k));
  }
  placeTriangle(triangulation(), ring.tets[0], ring.faceToNext[0]);
  list().edges.push_back(NonManifoldEdge{ring.tets[0], ring.aIndex, ring.bIndex, 6});
  Tetrahedron* cut = ring.tets[1];
  const int face = ring.faceToNext[1];
  Tetrahedron* saved = cut->neighbour[face];
  cut->neighbour[face] = nullptr;
  list().flipAroundEdges(2);
  cut->neighbour[face] = saved;
  // The walk sees tets[0] and tets[1] only. Both can move at first; once
  // one has moved, the next that could is beyond the cut or behind tets[0],
  // where the walk does not go. Uncut, seven repetitions would move seven.
  std::vector<int> moved;
  for (int k = 0; k < ring.size(); ++k) {
    if (tetAttributes(ring.tets[k]).sideSign < 0) moved.push_back(k);
  }
  int movedAnywhere = 0;
  for (Tetrahedron* t : tets) movedAnywhere += tetAttributes(t).sideSign < 0 ? 1 : 0;
  EXPECT_EQ(movedAnywhere, 1);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_LE(moved[0], 1);
}

}  // namespace
}  // namespace zormesh
