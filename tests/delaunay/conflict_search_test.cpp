// The depth-first conflict search finds the cavity in the order of the plain
// recursive search: the same tetrahedra, in the same order, and the same
// boundary face last. That order decides the order of the boundary faces,
// and so the records and list places of the new tetrahedra.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "delaunay/insertion.h"
#include "delaunay/location.h"
#include "delaunay/predicates.h"
#include "support/random_points.h"

namespace zormesh {
namespace {

using Point = std::array<float, 3>;

/// The search written as the recursion it stands for: the neighbours in
/// the order 0-3, descending into each one found in conflict at once.
void searchRecursively(TetMesh& mesh, Tetrahedron* t, const float* p, std::vector<Tetrahedron*>& cavity,
                       FacetRef& last) {
  for (int i = 0; i < 4; ++i) {
    Tetrahedron* n = t->neighbour[i];
    if (n->stamp == kConflictStamp) continue;
    if (inSphereConflict(mesh.grid, n, p) != 0) {
      cavity.push_back(n);
      searchRecursively(mesh, n, p, cavity, last);
    } else {
      last = FacetRef{t, i};
    }
  }
}

/// Forgets the marks a search left: the cavity's records go back to the
/// stamp of a record nobody has tested, and a new stamp makes the others'
/// marks stale.
void forgetSearch(TetMesh& mesh, const std::vector<Tetrahedron*>& cavity) {
  for (Tetrahedron* t : cavity) t->stamp = kFreshStamp;
  mesh.advanceStamp();
}

struct SearchCase {
  const char* name;
  std::vector<Point> (*points)();
  std::vector<Point> (*queries)();
  std::size_t largestCavity;  ///< at least this many tetrahedra in some cavity
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

std::vector<Point> uniformPoints() { return zormesh_test::uniformCloud(3000, 11, 0.9f); }
std::vector<Point> uniformQueries() { return zormesh_test::uniformCloud(300, 12, 0.9f); }

/// A grid of 9^3 points, shuffled: every query below lies at the centre of
/// a cube of eight cospherical vertices, where the tie-breaking decides.
std::vector<Point> gridPoints() {
  std::vector<Point> out;
  for (int i = 0; i < 9; ++i)
    for (int j = 0; j < 9; ++j)
      for (int k = 0; k < 9; ++k) out.push_back({-0.8f + 0.2f * i, -0.8f + 0.2f * j, -0.8f + 0.2f * k});
  std::shuffle(out.begin(), out.end(), std::mt19937(13));
  return out;
}
std::vector<Point> gridQueries() {
  std::vector<Point> out;
  for (int i = 0; i < 8; i += 2)
    for (int j = 0; j < 8; j += 3)
      for (int k = 0; k < 8; ++k) out.push_back({-0.7f + 0.2f * i, -0.7f + 0.2f * j, -0.7f + 0.2f * k});
  return out;
}

/// Points on a sphere, queried from points on the same sphere: nearly
/// cospherical cavities of tens of tetrahedra, reaching into the outer region.
std::vector<Point> sphereMeshPoints() { return zormesh_test::sphereCloud(2000, 14, 0.8); }
std::vector<Point> sphereQueries() { return zormesh_test::sphereCloud(200, 15, 0.8); }

class LegacyConflictSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(LegacyConflictSearch, FindsTheCavityInTheRecursiveOrder) {
  const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  TetMesh mesh(lo, hi);
  for (const Point& p : GetParam().points()) {
    int status = 0;
    ASSERT_NE(insertPoint(mesh, p[0], p[1], p[2], &status, ConflictSearch::Legacy), nullptr);
  }

  int searched = 0;
  std::size_t largest = 0;
  for (const Point& query : GetParam().queries()) {
    float p[3] = {query[0], query[1], query[2]};
    int coincident = -1;
    Tetrahedron* start = locatePoint(mesh, p, &coincident);  // snaps p
    ASSERT_NE(start, nullptr);
    if (coincident >= 0) continue;

    TetVertex* q = mesh.newVertex(p[0], p[1], p[2], 0);
    mesh.insertLevel = 0;
    mesh.insertingVertex = q;

    mesh.advanceStamp();
    start->stamp = kConflictStamp;
    conflictSearchLegacy(mesh, start);
    const std::vector<Tetrahedron*> found = mesh.cavity;
    const FacetRef foundLast = mesh.cavityFacet;
    forgetSearch(mesh, found);

    start->stamp = kConflictStamp;
    std::vector<Tetrahedron*> expected{start};
    FacetRef expectedLast;
    searchRecursively(mesh, start, q->position(), expected, expectedLast);
    forgetSearch(mesh, expected);
    mesh.releaseVertex(q);

    ASSERT_EQ(found, expected) << GetParam().name << ": query " << searched;
    EXPECT_EQ(foundLast.tet, expectedLast.tet);
    EXPECT_EQ(foundLast.face, expectedLast.face);
    ++searched;
    largest = std::max(largest, found.size());
  }
  EXPECT_GT(searched, 50) << "most queries lie off the vertices";
  EXPECT_GE(largest, GetParam().largestCavity) << "some cavity makes the search backtrack often";
}

INSTANTIATE_TEST_SUITE_P(Inputs, LegacyConflictSearch,
                         ::testing::Values(SearchCase{"uniform", uniformPoints, uniformQueries, 20},
                                           SearchCase{"grid", gridPoints, gridQueries, 6},
                                           SearchCase{"sphere", sphereMeshPoints, sphereQueries, 60}),
                         [](const ::testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zormesh
