// Checks of the natural-neighbour oracle against closed forms: cells of
// symmetric configurations whose facets are known by hand, linear precision
// on random sites, an independent vertex-enumeration construction of the
// cell, and the unbounded and coincident cases.
#include "support/laplace_oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>

namespace zormesh_test {
namespace {

using Vec3 = std::array<double, 3>;

Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 mul(const Vec3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double norm(const Vec3& a) { return std::sqrt(dot(a, a)); }

/// A facet known in closed form: the site (by position in the untransformed
/// configuration), its area and its normalised weight, both computed by hand.
struct ExpectedFacet {
  Vec3 site;
  double area;
  double weight;
};

/// A configuration whose cell is known: every site not listed in `facets`
/// must have no facet of positive area (it may be reported with an area of
/// the order of the rounding, when it touches the cell at a vertex or along
/// an edge).
struct ClosedFormCase {
  std::string name;
  std::vector<Vec3> sites;
  Vec3 q;
  std::vector<ExpectedFacet> facets;
};

/// The 8 corners (+-h, +-h, +-h).
std::vector<Vec3> cubeCorners(double h) {
  std::vector<Vec3> corners;
  for (int sx : {-1, 1})
    for (int sy : {-1, 1})
      for (int sz : {-1, 1}) corners.push_back({sx * h, sy * h, sz * h});
  return corners;
}

// q at the centre of the corners (+-h)^3: the bisector half-spaces are
// +-x +-y +-z <= 3h/2, so the cell is the octahedron |x|+|y|+|z| <= 3h/2. Each
// facet is an equilateral triangle of side (3h/2) sqrt(2), area
// (sqrt(3)/4) (9h^2/2) = 9 sqrt(3) h^2 / 8, and all eight weigh 1/8.
std::vector<ExpectedFacet> octahedronFacets(double h, const Vec3& centre) {
  std::vector<ExpectedFacet> facets;
  for (const Vec3& c : cubeCorners(h)) {
    facets.push_back({add(centre, c), 9 * std::sqrt(3.0) * h * h / 8, 1.0 / 8});
  }
  return facets;
}

/// Integer grid points in [lo, hi]^3.
std::vector<Vec3> grid(int lo, int hi) {
  std::vector<Vec3> points;
  for (int x = lo; x <= hi; ++x)
    for (int y = lo; y <= hi; ++y)
      for (int z = lo; z <= hi; ++z) points.push_back({double(x), double(y), double(z)});
  return points;
}

std::vector<ClosedFormCase> closedFormCases() {
  std::vector<ClosedFormCase> cases;
  const double h = 1;
  cases.push_back({"CubeCorners", cubeCorners(h), {0, 0, 0}, octahedronFacets(h, {0, 0, 0})});
  {
    // The outer corners' half-spaces +-x +-y +-z <= 9h/2 are far from the
    // octahedron.
    ClosedFormCase c{"CubeInsideLargerCube", cubeCorners(h), {0, 0, 0}, octahedronFacets(h, {0, 0, 0})};
    for (const Vec3& p : cubeCorners(3 * h)) c.sites.push_back(p);
    cases.push_back(c);
  }
  {
    // Sites whose bisector plane only touches the octahedron: x = 3h/2 and
    // z = -3h/2 at a vertex, x + y = 3h/2 and z - y = 3h/2 along an edge.
    // The cell is unchanged and these facets are a point or a segment.
    ClosedFormCase c{"CubeWithSitesTouchingTheCell", cubeCorners(h), {0, 0, 0},
                     octahedronFacets(h, {0, 0, 0})};
    for (const Vec3& p : std::vector<Vec3>{{3 * h, 0, 0},
                                           {0, 0, -3 * h},
                                           {1.5 * h, 1.5 * h, 0},
                                           {0, -1.5 * h, 1.5 * h}}) {
      c.sites.push_back(p);
    }
    cases.push_back(c);
  }
  // q at the centre of a unit grid cell: the 8 corners make the octahedron of
  // half-size 1/2 (area 9 sqrt(3) / 32 each); the next sites, like
  // (1.5, 0.5, 0.5) from q, give 1.5x + 0.5y + 0.5z <= 11/8, which the
  // octahedron (where that form is at most 9/8) satisfies strictly. Four
  // facets meet at each octahedron vertex: q and four corners are
  // cospherical there.
  cases.push_back({"GridCellCentre", grid(-2, 3), {0.5, 0.5, 0.5}, octahedronFacets(0.5, {0.5, 0.5, 0.5})});
  {
    // q at the centre of a face of a grid cell, relative coordinates: the
    // four corners of the face, (+-1/2, +-1/2, 0), give |x| + |y| <= 1/2 and
    // the eight next ones, (+-1/2, +-1/2, +-1), give (|x|+|y|)/2 + |z| <= 3/4.
    // Lateral facets: rectangles of length sqrt(2)/2 (a side of the diamond)
    // by height 1 (|z| <= 1/2 there), area sqrt(2)/2 at distance sqrt(2)/2,
    // ratio 1. Cap facets: over a quarter of the diamond (area 1/8) on a
    // plane of slope factor sqrt(3/2), area sqrt(6)/16 at distance sqrt(6)/2,
    // ratio 1/8. The ratios add up to 4 + 8/8 = 5: weights 1/5 and 1/40.
    // (The pyramid volumes add up to 4 (1/2)/6 + 8 (3/8)/6 = 7/12, the
    // volume of the cell computed directly.)
    ClosedFormCase c{"GridFaceCentre", grid(-2, 3), {0.5, 0.5, 0}, {}};
    for (double x : {0.0, 1.0})
      for (double y : {0.0, 1.0}) {
        c.facets.push_back({{x, y, 0}, std::sqrt(2.0) / 2, 1.0 / 5});
        for (double z : {-1.0, 1.0}) c.facets.push_back({{x, y, z}, std::sqrt(6.0) / 16, 1.0 / 40});
      }
    cases.push_back(c);
  }
  {
    // q at the middle of a grid edge, relative coordinates: the edge's ends
    // (+-1/2, 0, 0) give |x| <= 1/4; the sites (+-1/2, +-1, 0) and
    // (+-1/2, 0, +-1) give |x|/2 + |y| <= 5/8 and |x|/2 + |z| <= 5/8; the
    // sites (+-1/2, +-1, +-1) give |x|/2 + |y| + |z| <= 9/8.
    // End facets: the squares |y|, |z| <= 1/2 at x = +-1/4, area 1 at
    // distance 1/2, ratio 2 (their corners are 4-valent).
    // Side facets, like y = 5/8 - x/2 for x in [0, 1/4]: there |z| <= 1/2,
    // a rectangle of sides (1/4) sqrt(5)/2 and 1, area sqrt(5)/8 at distance
    // sqrt(5)/2, ratio 1/4.
    // Corner facets, like x/2 + y + z = 9/8: over the triangle 0 <= x <= 1/4,
    // 1/2 <= y <= 5/8 - x/2 of the xy-plane (area 1/64), slope factor 3/2,
    // area 3/128 at distance 3/2, ratio 1/64.
    // The ratios add up to 4 + 2 + 1/8 = 49/8: weights 16/49, 2/49, 1/392.
    // (The pyramid volumes add up to 121/192, the volume of the cell
    // integrated over x directly.)
    ClosedFormCase c{"GridEdgeCentre", grid(-2, 3), {0.5, 0, 0}, {}};
    for (double x : {0.0, 1.0}) {
      c.facets.push_back({{x, 0, 0}, 1, 16.0 / 49});
      for (const auto& yz : std::vector<std::array<double, 2>>{{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
        c.facets.push_back({{x, yz[0], yz[1]}, std::sqrt(5.0) / 8, 2.0 / 49});
      }
      for (double y : {-1.0, 1.0})
        for (double z : {-1.0, 1.0}) c.facets.push_back({{x, y, z}, 3.0 / 128, 1.0 / 392});
    }
    cases.push_back(c);
  }
  {
    // The face-centred cubic lattice (unit cube) with q in place of the
    // origin: q's cell is the lattice's rhombic dodecahedron, of volume 1/4,
    // with 12 faces at distance sqrt(2)/4 from q, so each face has area
    // 3 (1/4) / (12 sqrt(2)/4) = sqrt(2)/8 and weight 1/12. The 6 sites at
    // distance 1, like (1, 0, 0), have bisector planes through the
    // dodecahedron's 4-valent vertices: point facets.
    ClosedFormCase c{"FaceCentredCubicLattice", {}, {0, 0, 0}, {}};
    for (int x = -3; x <= 3; ++x)
      for (int y = -3; y <= 3; ++y)
        for (int z = -3; z <= 3; ++z) {
          if ((x + y + z) % 2 != 0 || (x == 0 && y == 0 && z == 0)) continue;
          const Vec3 p = {x / 2.0, y / 2.0, z / 2.0};
          c.sites.push_back(p);
          if (dot(p, p) == 0.5) c.facets.push_back({p, std::sqrt(2.0) / 8, 1.0 / 12});
        }
    cases.push_back(c);
  }
  return cases;
}

/// A similarity x -> scale R x + offset, R a rotation about a skew axis, so
/// that no lattice direction stays aligned with the coordinate axes.
struct Similarity {
  std::string name;
  double scale;
  Vec3 axis;
  double angle;
  Vec3 offset;

  Vec3 apply(const Vec3& p) const {
    const Vec3 k = mul(axis, 1 / norm(axis));
    // Rodrigues' rotation formula.
    const Vec3 r = add(add(mul(p, std::cos(angle)), mul(cross(k, p), std::sin(angle))),
                       mul(k, dot(k, p) * (1 - std::cos(angle))));
    return add(mul(r, scale), offset);
  }
};

const Similarity kSimilarities[] = {
    {"Identity", 1, {0, 0, 1}, 0, {0, 0, 0}},
    {"RotatedScaledMoved", 0.37, {1, -2, 0.5}, 0.9, {12.5, -7.25, 3}},
    {"RotatedEnlarged", 40, {3, 1, 2}, 2.2, {-100, 0.5, 60}},
};

TEST(LaplaceOracleTest, SymmetricCellsMatchTheirClosedForms) {
  for (const ClosedFormCase& base : closedFormCases()) {
    // Expected facet per site index, located in the exact configuration.
    std::vector<const ExpectedFacet*> expected(base.sites.size(), nullptr);
    double weightSum = 0;
    for (const ExpectedFacet& f : base.facets) {
      const auto it = std::find(base.sites.begin(), base.sites.end(), f.site);
      ASSERT_NE(it, base.sites.end()) << base.name;
      expected[it - base.sites.begin()] = &f;
      weightSum += f.weight;
    }
    // The hand-computed weights must be normalised themselves.
    ASSERT_NEAR(weightSum, 1, 1e-15) << base.name;

    for (const Similarity& t : kSimilarities) {
      SCOPED_TRACE(base.name + " / " + t.name);
      std::vector<Vec3> sites;
      for (const Vec3& p : base.sites) sites.push_back(t.apply(p));
      const Vec3 q = t.apply(base.q);
      const double areaUnit = t.scale * t.scale;

      const LaplaceResult r = laplaceCoordinates(sites, q);
      EXPECT_TRUE(r.bounded);
      EXPECT_FALSE(r.coincident);
      std::vector<bool> seen(sites.size(), false);
      int previous = -1;
      for (const LaplaceNeighbour& nb : r.neighbours) {
        ASSERT_GE(nb.site, 0);
        ASSERT_LT(nb.site, static_cast<int>(sites.size()));
        EXPECT_GT(nb.site, previous) << "neighbours out of order";
        previous = nb.site;
        seen[nb.site] = true;
        EXPECT_NEAR(nb.distance, norm(sub(sites[nb.site], q)), 1e-12 * nb.distance);
        const ExpectedFacet* f = expected[nb.site];
        if (f == nullptr) {
          // A point or segment facet: nothing but rounding.
          EXPECT_LT(nb.facetArea, 1e-9 * areaUnit) << "site " << nb.site;
          EXPECT_LT(nb.weight, 1e-9) << "site " << nb.site;
        } else {
          EXPECT_NEAR(nb.facetArea / areaUnit, f->area, 1e-10) << "site " << nb.site;
          EXPECT_NEAR(nb.weight, f->weight, 1e-10) << "site " << nb.site;
        }
      }
      for (std::size_t i = 0; i < sites.size(); ++i) {
        if (expected[i] != nullptr) {
          EXPECT_TRUE(seen[i]) << "missing facet of site " << i;
        }
      }

      // A threshold far above the rounding and far below the true facets
      // keeps exactly the expected neighbours.
      const LaplaceResult filtered = laplaceCoordinates(sites, q, 1e-6 * areaUnit);
      EXPECT_EQ(filtered.neighbours.size(), base.facets.size());
      for (const LaplaceNeighbour& nb : filtered.neighbours) {
        EXPECT_NE(expected[nb.site], nullptr) << "site " << nb.site;
      }
    }
  }
}

/// Sites uniform in [-1, 1]^3, the same for the same seed.
std::vector<Vec3> uniformSites(int count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> coordinate(-1, 1);
  std::vector<Vec3> sites(count);
  for (Vec3& p : sites) p = {coordinate(rng), coordinate(rng), coordinate(rng)};
  return sites;
}

// Laplace coordinates reproduce linear functions: the facets close up the
// cell, so sum_i area_i (site_i - q) / |site_i - q| = 0, which is
// sum_i weight_i site_i = q once normalised.
TEST(LaplaceOracleTest, LinearPrecisionOnRandomSites) {
  struct Case {
    int sites;
    uint32_t seed;
    int queries;
    double queryHalfWidth;  // queries uniform in [-w, w]^3
  };
  const Case cases[] = {
      {12, 1, 20, 0.3},
      {60, 2, 20, 0.6},
      {400, 3, 10, 0.8},
      {3000, 4, 3, 0.8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("sites " + std::to_string(c.sites) + ", seed " + std::to_string(c.seed));
    std::vector<Vec3> sites = uniformSites(c.sites, c.seed);
    // The corners of a larger cube keep every query inside the hull even
    // for the smallest sets.
    for (const Vec3& p : cubeCorners(1.5)) sites.push_back(p);
    std::mt19937 rng(c.seed + 1000);
    std::uniform_real_distribution<double> coordinate(-c.queryHalfWidth, c.queryHalfWidth);
    for (int k = 0; k < c.queries; ++k) {
      const Vec3 q = {coordinate(rng), coordinate(rng), coordinate(rng)};
      const LaplaceResult r = laplaceCoordinates(sites, q);
      ASSERT_TRUE(r.bounded);
      ASSERT_FALSE(r.coincident);
      ASSERT_GE(r.neighbours.size(), 4u);
      double weightSum = 0;
      Vec3 centroid = {0, 0, 0};
      for (const LaplaceNeighbour& nb : r.neighbours) {
        EXPECT_GT(nb.weight, 0);
        weightSum += nb.weight;
        centroid = add(centroid, mul(sites[nb.site], nb.weight));
      }
      EXPECT_NEAR(weightSum, 1, 1e-12);
      EXPECT_LT(norm(sub(centroid, q)), 1e-10) << "query " << k;
    }
  }
}

/// The facet areas of q's cell by a different construction: every Voronoi
/// vertex is the intersection of three bisector planes that satisfies all
/// the bisector half-spaces; a facet is the convex polygon of the vertices
/// on its plane, sorted by angle. O(n^4), for sites in general position
/// whose cell around q is bounded. Returns one area per site (0 when the
/// site is not a neighbour).
std::vector<double> facetAreasByVertexEnumeration(const std::vector<Vec3>& sites, const Vec3& q) {
  const int n = static_cast<int>(sites.size());
  std::vector<Vec3> normal(n);
  std::vector<double> offset(n);  // plane normal . x = offset, relative to q
  for (int i = 0; i < n; ++i) {
    normal[i] = sub(sites[i], q);
    offset[i] = dot(normal[i], normal[i]) / 2;
  }
  const double tolerance = 1e-9;
  std::vector<Vec3> vertices;
  for (int a = 0; a < n; ++a)
    for (int b = a + 1; b < n; ++b)
      for (int c = b + 1; c < n; ++c) {
        const Vec3 bc = cross(normal[b], normal[c]);
        const double det = dot(normal[a], bc);
        if (std::fabs(det) < 1e-12) continue;
        // Cramer's rule in vector form.
        const Vec3 x = mul(add(add(mul(bc, offset[a]), mul(cross(normal[c], normal[a]), offset[b])),
                               mul(cross(normal[a], normal[b]), offset[c])),
                           1 / det);
        bool inside = true;
        for (int j = 0; j < n && inside; ++j) {
          inside = dot(normal[j], x) - offset[j] <= tolerance * norm(normal[j]);
        }
        if (inside) vertices.push_back(x);
      }
  std::vector<double> areas(n, 0);
  for (int i = 0; i < n; ++i) {
    const Vec3 unit = mul(normal[i], 1 / norm(normal[i]));
    std::vector<Vec3> onPlane;
    for (const Vec3& x : vertices) {
      if (std::fabs(dot(unit, x) - offset[i] / norm(normal[i])) <= tolerance) onPlane.push_back(x);
    }
    if (onPlane.size() < 3) continue;
    Vec3 centroid = {0, 0, 0};
    for (const Vec3& x : onPlane) centroid = add(centroid, mul(x, 1.0 / onPlane.size()));
    const Vec3 e = std::fabs(unit[0]) < 0.5 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    const Vec3 u = mul(cross(unit, e), 1 / norm(cross(unit, e)));
    const Vec3 v = cross(unit, u);
    std::sort(onPlane.begin(), onPlane.end(), [&](const Vec3& x, const Vec3& y) {
      const Vec3 dx = sub(x, centroid), dy = sub(y, centroid);
      return std::atan2(dot(dx, v), dot(dx, u)) < std::atan2(dot(dy, v), dot(dy, u));
    });
    double twice = 0;
    for (std::size_t k = 0; k < onPlane.size(); ++k) {
      const Vec3 dx = sub(onPlane[k], centroid), dy = sub(onPlane[(k + 1) % onPlane.size()], centroid);
      twice += dot(cross(dx, dy), unit);
    }
    areas[i] = std::fabs(twice) / 2;
  }
  return areas;
}

TEST(LaplaceOracleTest, FacetAreasAgreeWithVertexEnumeration) {
  for (uint32_t seed = 11; seed <= 16; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::vector<Vec3> sites = uniformSites(14, seed);
    for (const Vec3& p : cubeCorners(2)) sites.push_back(p);
    std::mt19937 rng(seed + 1000);
    std::uniform_real_distribution<double> coordinate(-0.7, 0.7);
    const Vec3 q = {coordinate(rng), coordinate(rng), coordinate(rng)};

    const std::vector<double> reference = facetAreasByVertexEnumeration(sites, q);
    const LaplaceResult r = laplaceCoordinates(sites, q);
    ASSERT_TRUE(r.bounded);
    std::vector<double> areas(sites.size(), 0);
    for (const LaplaceNeighbour& nb : r.neighbours) areas[nb.site] = nb.facetArea;
    int neighbours = 0;
    for (std::size_t i = 0; i < sites.size(); ++i) {
      EXPECT_NEAR(areas[i], reference[i], 1e-8) << "site " << i;
      if (reference[i] > 0) ++neighbours;
    }
    // A cell with at least four facets, so that the comparison has content.
    EXPECT_GE(neighbours, 4);
  }
}

// q equal to a site is flagged and has no neighbours; q outside the hull or
// on its boundary has an unbounded cell; q barely inside has a bounded one
// whose coordinates still reproduce q.
TEST(LaplaceOracleTest, CoincidentAndUnboundedQueries) {
  const std::vector<Vec3> random = uniformSites(50, 7);
  const std::vector<Vec3> cube = cubeCorners(1);
  struct Case {
    const char* name;
    const std::vector<Vec3>* sites;
    Vec3 q;
    bool coincident;
    bool bounded;
  };
  const Case cases[] = {
      {"RandomSiteItself", &random, random[17], true, true},
      {"CubeCornerItself", &cube, cube[5], true, true},
      {"FarOutside", &random, {5, -3, 2}, false, false},
      {"JustOutsideAFace", &cube, {1 + 1e-6, 0.2, -0.3}, false, false},
      {"OnAFace", &cube, {1, 0.2, -0.3}, false, false},
      {"OnAnEdge", &cube, {1, 1, 0.4}, false, false},
      {"JustInsideAFace", &cube, {1 - 1e-2, 0.2, -0.3}, false, true},
      {"Centre", &cube, {0, 0, 0}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LaplaceResult r = laplaceCoordinates(*c.sites, c.q);
    EXPECT_EQ(r.coincident, c.coincident);
    EXPECT_EQ(r.bounded, c.bounded);
    if (c.coincident) {
      EXPECT_TRUE(r.neighbours.empty());
    } else {
      EXPECT_FALSE(r.neighbours.empty());
    }
    if (c.bounded && !c.coincident) {
      Vec3 centroid = {0, 0, 0};
      for (const LaplaceNeighbour& nb : r.neighbours) {
        centroid = add(centroid, mul((*c.sites)[nb.site], nb.weight));
      }
      EXPECT_LT(norm(sub(centroid, c.q)), 1e-10);
    }
  }
}

TEST(LaplaceOracleTest, EmptyAndInvalidInput) {
  const LaplaceResult empty = laplaceCoordinates({}, {0, 0, 0});
  EXPECT_FALSE(empty.bounded);
  EXPECT_FALSE(empty.coincident);
  EXPECT_TRUE(empty.neighbours.empty());

  std::vector<Vec3> duplicated = cubeCorners(1);
  duplicated.push_back(duplicated[3]);
  EXPECT_THROW(laplaceCoordinates(duplicated, {0, 0, 0}), std::invalid_argument);
  EXPECT_THROW(laplaceCoordinates(cubeCorners(1), {0, std::nan(""), 0}), std::invalid_argument);
  std::vector<Vec3> infinite = cubeCorners(1);
  infinite[2][1] = INFINITY;
  EXPECT_THROW(laplaceCoordinates(infinite, {0, 0, 0}), std::invalid_argument);
}

}  // namespace
}  // namespace zormesh_test
