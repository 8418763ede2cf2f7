// Tests of grid snapping and of the exact orientation and in-sphere
// predicates.
//
// Every geometric case is built from integer grid coordinates (multiples of
// the grid unit u) and judged by the exact integer arithmetic of
// support/exact_arithmetic.h, never by the predicates' own floating-point
// formulas. Corners of tested tetrahedra are multiples of u within
// [-2B, 2B] = [-2^24 u, 2^24 u] (the cube's corners reach that far); tested
// points e are multiples of 2u within [-B, B] = [-2^23 u, 2^23 u] (snapped
// points). Each case is evaluated on several grids, from the smallest bound
// 2^-126 to the largest 2^126: in grid units the answer must not depend on
// the scale.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "delaunay/predicates.h"
#include "delaunay/tet_mesh.h"
#include "support/exact_arithmetic.h"

namespace zormesh {
namespace {

using zormesh_test::ExactInt;
using zormesh_test::GridPoint;
using zormesh_test::exactConflict;
using zormesh_test::exactInSphere;
using zormesh_test::exactLiftedDeterminant;
using zormesh_test::exactOrientation;

using Rng = std::mt19937_64;
using Tet = std::array<GridPoint, 4>;

/// Largest absolute corner coordinate in grid units: 2B = 2^24 u.
constexpr int64_t kCornerLimit = int64_t(1) << 24;
/// Largest absolute coordinate of a tested point in grid units: B = 2^23 u.
constexpr int64_t kPointLimit = int64_t(1) << 23;

/// 2^k as a double, exactly.
double pow2(int k) { return std::ldexp(1.0, k); }

/// A grid together with the stamp counter its in-sphere test reads. Not
/// copyable: the constants point at the counter member.
struct Grid {
  GridPredicates g;
  uint32_t counter = 2;
  explicit Grid(float m) { initialiseGrid(g, m, &counter); }
  Grid(const Grid&) = delete;
  Grid& operator=(const Grid&) = delete;
};

/// Boxes whose grids the geometric cases are evaluated on: B = 4, 1, 1024,
/// 2^-99, and the two clamped extremes 2^126 and 2^-126, where the grid unit
/// is 2^103 and 2^-149 (the smallest float) and u^5 is 2^515 and 2^-745.
const float kBoxes[] = {3.0f, 1.0f, 1000.0f, 1e-30f, std::numeric_limits<float>::max(), 1e-45f};

/// The grids of kBoxes, built once.
const std::vector<std::unique_ptr<Grid>>& grids() {
  static const std::vector<std::unique_ptr<Grid>> all = [] {
    std::vector<std::unique_ptr<Grid>> v;
    for (float m : kBoxes) v.push_back(std::make_unique<Grid>(m));
    return v;
  }();
  return all;
}

/// A grid point as "(x, y, z)" in grid units, for failure messages.
std::string describe(const GridPoint& p) {
  std::ostringstream s;
  s << "(" << p.x << ", " << p.y << ", " << p.z << ")";
  return s.str();
}

/// The four corners of a tetrahedron in grid units, for failure messages.
std::string describe(const Tet& t) {
  return describe(t[0]) + " " + describe(t[1]) + " " + describe(t[2]) + " " + describe(t[3]);
}

/// A grid point as floats on grid g: k * u for each integer k. The product
/// is exact in double (u is a power of two) and, for |k| <= 2^24, in float;
/// a case that would not be exact is reported, since it would not be on the
/// grid.
struct FloatPoint {
  float v[3];
};
FloatPoint toFloat(const GridPredicates& g, const GridPoint& p) {
  const double exact[3] = {double(p.x) * g.unit, double(p.y) * g.unit, double(p.z) * g.unit};
  FloatPoint f{{float(exact[0]), float(exact[1]), float(exact[2])}};
  for (int k = 0; k < 3; ++k) {
    if (double(f.v[k]) != exact[k]) ADD_FAILURE() << "point not on the float grid: " << describe(p);
  }
  return f;
}

/// A tetrahedron record with its four vertex records, all other fields zero.
/// Not copyable: the record points at its own vertices.
struct TetRecord {
  TetVertex vertex[4] = {};
  Tetrahedron t = {};
  TetRecord(const GridPredicates& g, const Tet& corners, int32_t stamp) {
    for (int k = 0; k < 4; ++k) {
      const FloatPoint f = toFloat(g, corners[k]);
      vertex[k].x = f.v[0];
      vertex[k].y = f.v[1];
      vertex[k].z = f.v[2];
      t.vertex[k] = &vertex[k];
    }
    t.stamp = stamp;
  }
  TetRecord(const TetRecord&) = delete;
  TetRecord& operator=(const TetRecord&) = delete;
};

/// A uniform random integer of [lo, hi].
int64_t uniform(Rng& rng, int64_t lo, int64_t hi) {
  return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
}

/// A random grid point (any integers) within [-limit, limit].
GridPoint randomPoint(Rng& rng, int64_t limit) {
  return GridPoint{uniform(rng, -limit, limit), uniform(rng, -limit, limit), uniform(rng, -limit, limit)};
}

/// A random multiple of 2 (a snapped point) within [-limit, limit].
GridPoint randomEvenPoint(Rng& rng, int64_t limit) {
  const int64_t h = limit / 2;
  return GridPoint{2 * uniform(rng, -h, h), 2 * uniform(rng, -h, h), 2 * uniform(rng, -h, h)};
}

/// Vector sum, product by an integer and equality of grid points.
GridPoint add(const GridPoint& a, const GridPoint& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
GridPoint scale(int64_t s, const GridPoint& a) { return {s * a.x, s * a.y, s * a.z}; }
bool samePoint(const GridPoint& a, const GridPoint& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

/// True when `points` already holds p.
bool contains(const std::vector<GridPoint>& points, const GridPoint& p) {
  return std::any_of(points.begin(), points.end(), [&](const GridPoint& q) { return samePoint(p, q); });
}

/// True when every coordinate of p lies within [-limit, limit].
bool within(const GridPoint& p, int64_t limit) {
  return std::llabs(p.x) <= limit && std::llabs(p.y) <= limit && std::llabs(p.z) <= limit;
}

/// True when p is a multiple of 2u, as a snapped point is.
bool isEven(const GridPoint& p) { return p.x % 2 == 0 && p.y % 2 == 0 && p.z % 2 == 0; }

/// Makes the tetrahedron positively oriented by swapping its last two
/// corners if needed; false when it is flat (exact orientation 0).
bool orientPositively(Tet& t) {
  const int s = exactOrientation(t[0], t[1], t[2], t[3]);
  if (s == 0) return false;
  if (s < 0) std::swap(t[2], t[3]);
  return true;
}

/// The first lift (0 = squared length, 1..6 = tie-breaking terms) whose
/// exact determinant is non-zero; 7 when all are zero.
int decidingStage(const Tet& t, const GridPoint& e) {
  for (int kind = 0; kind <= 6; ++kind) {
    if (exactLiftedDeterminant(kind, t[0], t[1], t[2], t[3], e) != 0) return kind;
  }
  return 7;
}

/// True when e is one of the corners of t.
bool isCorner(const Tet& t, const GridPoint& e) {
  return samePoint(e, t[0]) || samePoint(e, t[1]) || samePoint(e, t[2]) || samePoint(e, t[3]);
}

// ---------------------------------------------------------------------------
// Comparison drivers. Each counts the disagreements and reports them with
// their grid integers (the in-sphere driver only the first few of a test).

/// Checks orientation on every grid against the exact sign; returns the
/// number of grids that disagree.
int checkOrientation(const GridPoint& a, const GridPoint& b, const GridPoint& c, const GridPoint& d,
                     int expected) {
  int wrong = 0;
  for (const auto& grid : grids()) {
    const FloatPoint fa = toFloat(grid->g, a), fb = toFloat(grid->g, b), fc = toFloat(grid->g, c),
                     fd = toFloat(grid->g, d);
    const int got = orientation(grid->g, fa.v, fb.v, fc.v, fd.v);
    if (got != expected) {
      ++wrong;
      ADD_FAILURE() << "orientation " << got << ", exact " << expected << " for " << describe(a) << " "
                    << describe(b) << " " << describe(c) << " " << describe(d) << " (grid unit "
                    << grid->g.unit << ")";
    }
  }
  return wrong;
}

/// The same against the exact sign of the quadruple itself.
int checkOrientation(const GridPoint& a, const GridPoint& b, const GridPoint& c, const GridPoint& d) {
  return checkOrientation(a, b, c, d, exactOrientation(a, b, c, d));
}

/// Tallies of the in-sphere cases of one test.
struct SphereTally {
  int cases = 0;
  int wrong = 0;
  int answers[3] = {};  // index answer + 1: undecidable, outside, inside
  int stages[8] = {};   // deciding stage by the exact lifts
};

/// Runs inSphereConflict on a fresh record (stamp 1, counter 2) on every grid
/// and checks the answer against exactConflict and the stamp it leaves:
/// the counter after "outside", 0 after "inside", unchanged after
/// "undecidable". t must be positively oriented.
void checkConflict(const Tet& t, const GridPoint& e, SphereTally& tally) {
  const int expected = exactConflict(t[0], t[1], t[2], t[3], e);
  ++tally.cases;
  ++tally.answers[expected + 1];
  ++tally.stages[decidingStage(t, e)];
  for (const auto& grid : grids()) {
    grid->counter = 2;
    TetRecord record(grid->g, t, kFreshStamp);
    const FloatPoint fe = toFloat(grid->g, e);
    const int got = inSphereConflict(grid->g, &record.t, fe.v);
    const int32_t wantStamp = expected == 1 ? kConflictStamp : expected == 0 ? 2 : kFreshStamp;
    if (got != expected || record.t.stamp != wantStamp) {
      if (++tally.wrong <= 8) {
        ADD_FAILURE() << "inSphereConflict " << got << " (stamp " << record.t.stamp << "), exact "
                      << expected << " (stamp " << wantStamp << ") for tetrahedron " << describe(t)
                      << " and point " << describe(e) << " (grid unit " << grid->g.unit << ")";
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The oracle itself.

// The oracle's sign conventions, checked on a case worked by hand. With
// a = 0, b = (2,0,0), c = (0,2,0), d = (0,0,2): det(b, c, d) = 8 > 0. The
// circumsphere has centre (1,1,1) and squared radius 3. For e = (1,1,1):
// L(e) = 3, det(b,c,e) = 4, det(b,d,e) = -4, det(c,d,e) = 4, L(b) = L(c) =
// L(d) = 4, so 3*8 - 4*4 + 4*(-4) - 4*4 = -24 < 0: inside is negative. For
// e = (10,10,10): 300*8 - 4*40 + 4*(-40) - 4*40 = 1920 > 0: outside.
TEST(ExactOracle, SignConventionsMatchAHandWorkedTetrahedron) {
  const GridPoint a{0, 0, 0}, b{2, 0, 0}, c{0, 2, 0}, d{0, 0, 2};
  EXPECT_EQ(exactOrientation(a, b, c, d), 1);
  EXPECT_EQ(exactOrientation(a, c, b, d), -1);
  EXPECT_EQ(exactOrientation(a, b, c, GridPoint{1, 1, 0}), 0);
  EXPECT_EQ(exactInSphere(a, b, c, d, GridPoint{1, 1, 1}), -1);
  EXPECT_EQ(exactInSphere(a, b, c, d, GridPoint{10, 10, 10}), 1);
  EXPECT_EQ(exactInSphere(a, b, c, d, GridPoint{2, 2, 0}), 0);  // |(1,1,-1)|^2 = 3: on the sphere
  EXPECT_EQ(exactConflict(a, b, c, d, GridPoint{1, 1, 1}), 1);
  EXPECT_EQ(exactConflict(a, b, c, d, GridPoint{10, 10, 10}), 0);
  EXPECT_EQ(exactConflict(a, b, c, d, c), -1);

  // The wide integers: 10^15 * 10^15 and a negative product beyond 128 bits.
  const ExactInt p = ExactInt(1000000000000000) * ExactInt(1000000000000000);
  EXPECT_EQ(p.toString(), "1" + std::string(30, '0'));
  EXPECT_EQ((-(p * p)).toString(), "-1" + std::string(60, '0'));
  EXPECT_EQ((p - p).sign(), 0);
  EXPECT_EQ((ExactInt(-3) * ExactInt(5)).toString(), "-15");
}

// ---------------------------------------------------------------------------
// Coordinate bound, grid constants and snapping.

// The bound B of a box whose largest absolute coordinate is m, and the grid
// constants derived from it. A box of zeros or a NaN gives the unit box (a
// deliberate choice, so that a degenerate box still has a usable grid); the
// bound is clamped to [2^-126, 2^126] so that the corners at +-2B and the
// unit B * 2^-23 stay finite, non-zero floats.
TEST(GridSnapping, CoordinateBoundIsTheSmallestPowerOfTwoNotBelowTheBox) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    float m;
    double bound;
  };
  const Case cases[] = {
      {"3", 3.0f, 4.0},
      {"4", 4.0f, 4.0},
      {"5", 5.0f, 8.0},
      {"0.3", 0.3f, 0.5},
      {"1", 1.0f, 1.0},
      {"0.5", 0.5f, 0.5},
      {"2^-20", float(pow2(-20)), pow2(-20)},
      {"2^100", float(pow2(100)), pow2(100)},
      {"largest float below 4", std::nextafter(4.0f, 0.0f), 4.0},
      {"largest float below 1", std::nextafter(1.0f, 0.0f), 1.0},
      {"largest float below 2^-100", std::nextafter(float(pow2(-100)), 0.0f), pow2(-100)},
      {"smallest float above 4", std::nextafter(4.0f, inf), 8.0},
      {"1000", 1000.0f, 1024.0},
      {"0 (unit box)", 0.0f, 1.0},
      {"-0 (unit box)", -0.0f, 1.0},
      {"NaN (unit box)", std::numeric_limits<float>::quiet_NaN(), 1.0},
      {"2^126", float(pow2(126)), pow2(126)},
      {"largest float below 2^126", std::nextafter(float(pow2(126)), 0.0f), pow2(126)},
      {"2^127 clamps", float(pow2(127)), pow2(126)},
      {"largest float clamps", std::numeric_limits<float>::max(), pow2(126)},
      {"infinity clamps", inf, pow2(126)},
      {"2^-125", float(pow2(-125)), pow2(-125)},
      {"largest float below 2^-125", std::nextafter(float(pow2(-125)), 0.0f), pow2(-125)},
      {"2^-126", float(pow2(-126)), pow2(-126)},
      {"2^-127 clamps", float(pow2(-127)), pow2(-126)},
      {"1e-40 (subnormal) clamps", 1e-40f, pow2(-126)},
      {"smallest float clamps", std::numeric_limits<float>::denorm_min(), pow2(-126)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(coordinateBound(c.m), c.bound);
    uint32_t counter = 2;
    GridPredicates g;
    initialiseGrid(g, c.m, &counter);
    const double u = c.bound * pow2(-23);
    EXPECT_EQ(g.unit, u);
    EXPECT_EQ(g.bound, c.bound);
    EXPECT_EQ(g.twiceBound, 2 * c.bound);
    EXPECT_EQ(g.stampSource, &counter);
    // The cube's corners at +-2B are finite floats and the unit is a float.
    EXPECT_TRUE(std::isfinite(float(g.twiceBound)));
    EXPECT_EQ(double(float(g.unit)), g.unit);
    // The remaining constants, as decimal multiples of powers of u.
    const double u2 = u * u, u3 = u2 * u, u5 = u3 * u2;
    EXPECT_EQ(g.snapSplitter, 1.0133099161583616e16 * u);
    EXPECT_EQ(g.splitter2, 4.5334718235548594e23 * u2);
    EXPECT_EQ(g.splitter3, 4.5334718235548594e23 * u3);
    EXPECT_EQ(g.splitter3High, 3.0423614405477506e31 * u3);
    // The filters' bounds cover the worst-case rounding error of the double
    // evaluations, counted at the largest magnitudes the grid allows: 2^26 u^3
    // for orientation, 108 * 2^74 u^5 for the in-sphere determinant, and
    // relative factors of 3 and 6 roundings.
    EXPECT_GT(g.orientStatic, pow2(26) * u3);
    EXPECT_GT(g.orientRelative, 3 * pow2(-53));
    EXPECT_EQ(g.orientFloor, 0.5 * u3);
    EXPECT_GT(g.sphereStatic, 108 * pow2(74) * u5);
    EXPECT_GT(g.sphereRelative, 6 * pow2(-53));
    EXPECT_EQ(g.sphereFloor, 0.5 * u5);
    EXPECT_GT(g.sphereFloor, 0.0);
    EXPECT_TRUE(std::isfinite(g.sphereStatic));
  }
}

// A box of largest coordinate 3: B = 4, u = 2^-21, snapped coordinates are
// multiples of 2^-20; outside [-4, 4] a coordinate becomes +infinity.
TEST(GridSnapping, BoxOfThreeSnapsOntoMultiplesOfTwoToTheMinusTwenty) {
  Grid grid(3.0f);
  ASSERT_EQ(grid.g.bound, 4.0);
  ASSERT_EQ(grid.g.unit, pow2(-21));
  const float inf = std::numeric_limits<float>::infinity();
  const float spacing = float(pow2(-20));
  struct Case {
    const char* what;
    float in;
    float out;
  };
  const Case cases[] = {
      {"1.0000001", 1.0000001f, 1.0f},
      {"4 stays", 4.0f, 4.0f},
      {"-4 stays", -4.0f, -4.0f},
      {"0 stays", 0.0f, 0.0f},
      {"largest float below 4", std::nextafter(4.0f, 0.0f), 4.0f},
      {"smallest float above -4", std::nextafter(-4.0f, 0.0f), -4.0f},
      {"4.5 is out of range", 4.5f, inf},
      {"-4.5 is out of range", -4.5f, inf},
      {"smallest float above 4", std::nextafter(4.0f, inf), inf},
      {"largest float below -4", std::nextafter(-4.0f, -inf), inf},
      {"+infinity", inf, inf},
      {"-infinity", -inf, inf},
      {"0.3", 0.3f, 314573.0f * spacing},  // 0.3 * 2^20 = 314572.8
      {"a multiple of the spacing stays", 12345.0f * spacing, 12345.0f * spacing},
      {"a quarter spacing rounds down", 7.25f * spacing, 7.0f * spacing},
      {"three quarters round up", 7.75f * spacing, 8.0f * spacing},
      // Ties (odd multiples of u) go to the even multiple of the spacing.
      {"tie at half the spacing", 0.5f * spacing, 0.0f},
      {"tie at 1.5 spacings", 1.5f * spacing, 2.0f * spacing},
      {"tie at 2.5 spacings", 2.5f * spacing, 2.0f * spacing},
      {"tie at -1.5 spacings", -1.5f * spacing, -2.0f * spacing},
      {"tie above 1", 1.0f + 0.5f * spacing, 1.0f},
      {"tie at 1 + 1.5 spacings", 1.0f + 1.5f * spacing, 1.0f + 2.0f * spacing},
      {"tie just below 4", 4.0f - 0.5f * spacing, 4.0f},
      {"tie at 4 - 1.5 spacings", 4.0f - 1.5f * spacing, 4.0f - 2.0f * spacing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    float v = c.in;
    snapCoordinate(grid.g, v);
    EXPECT_EQ(v, c.out);
  }
  float nan = std::numeric_limits<float>::quiet_NaN();
  snapCoordinate(grid.g, nan);
  EXPECT_TRUE(std::isnan(nan));
}

// On every grid, random coordinates of [-B, B] (and exact ties, the odd
// multiples of u) snap to the nearest multiple of 2u with ties to even, as
// computed by integer rounding of c / 2u; the result lies in [-B, B] and
// snapping it again changes nothing.
TEST(GridSnapping, RandomCoordinatesRoundToTheNearestEvenMultipleOnEveryGrid) {
  Rng rng(1201);
  for (const auto& grid : grids()) {
    const GridPredicates& g = grid->g;
    SCOPED_TRACE(g.bound);
    std::uniform_real_distribution<double> fraction(-1.0, 1.0);
    int wrong = 0;
    for (int k = 0; k < 3000; ++k) {
      float c = 0;
      if (k % 3 == 0) {
        // An exact tie: an odd multiple of u.
        c = float(double(2 * uniform(rng, -kPointLimit / 2, kPointLimit / 2 - 1) + 1) * g.unit);
      } else {
        c = float(fraction(rng) * g.bound);
      }
      const double multiples = double(c) / (2 * g.unit);  // exact: a power-of-two scaling
      const float expected = float(std::nearbyint(multiples) * 2 * g.unit);
      float v = c;
      snapCoordinate(g, v);
      float again = v;
      snapCoordinate(g, again);
      if (v != expected || again != v || std::fabs(double(v)) > g.bound) {
        if (++wrong <= 5) {
          ADD_FAILURE() << "snapping " << c << " gave " << v << ", expected " << expected
                        << " (again " << again << ")";
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// ---------------------------------------------------------------------------
// Orientation.

// Random quadruples of grid points against the exact sign: over the whole
// corner range (products far beyond 2^53, so the static filter alone cannot
// decide), over the range of snapped points, and in small boxes where flat
// and coincident quadruples are frequent.
TEST(Orientation, MatchesTheExactSignOnRandomGridPoints) {
  struct Source {
    const char* what;
    int64_t limit;
    bool even;
  };
  const Source sources[] = {
      {"corner range", kCornerLimit, false},
      {"snapped range", kPointLimit, true},
      {"box of 2^12", 1 << 12, false},
      {"box of 3", 3, false},
  };
  Rng rng(2203);
  for (const Source& s : sources) {
    SCOPED_TRACE(s.what);
    int wrong = 0, zeros = 0;
    for (int k = 0; k < 1500; ++k) {
      GridPoint p[4];
      for (GridPoint& q : p) q = s.even ? randomEvenPoint(rng, s.limit) : randomPoint(rng, s.limit);
      const int expected = exactOrientation(p[0], p[1], p[2], p[3]);
      zeros += expected == 0;
      wrong += checkOrientation(p[0], p[1], p[2], p[3], expected);
    }
    EXPECT_EQ(wrong, 0);
    if (s.limit == 3) {
      EXPECT_GT(zeros, 50);  // the small box must produce flat cases
    }
  }
}

// Four points of a random integer plane, P0 + i U + j V, are coplanar: the
// answer is 0, also when the coordinates span the whole corner range and
// the double evaluation is inexact.
TEST(Orientation, CoplanarGridPointsGiveZero) {
  struct Source {
    const char* what;
    int64_t base, direction, reach;
  };
  const Source sources[] = {
      {"small plane", 8, 3, 3},
      {"large plane", kCornerLimit / 2, 1 << 10, 1 << 12},
      {"far multiples of a small direction", kCornerLimit / 2, 3, 1 << 21},
      {"steep plane", kCornerLimit / 2, 1 << 20, 3},
  };
  Rng rng(3307);
  for (const Source& s : sources) {
    SCOPED_TRACE(s.what);
    int wrong = 0, checked = 0;
    while (checked < 800) {
      const GridPoint base = randomPoint(rng, s.base);
      const GridPoint u = randomPoint(rng, s.direction), v = randomPoint(rng, s.direction);
      GridPoint p[4];
      bool inRange = true;
      for (GridPoint& q : p) {
        q = add(base, add(scale(uniform(rng, -s.reach, s.reach), u), scale(uniform(rng, -s.reach, s.reach), v)));
        inRange = inRange && within(q, kCornerLimit);
      }
      if (!inRange) continue;
      ++checked;
      ASSERT_EQ(exactOrientation(p[0], p[1], p[2], p[3]), 0);
      wrong += checkOrientation(p[0], p[1], p[2], p[3], 0);
    }
    EXPECT_EQ(wrong, 0);
  }
}

// Two or three coincident points, in every position, give 0.
TEST(Orientation, CoincidentPointsGiveZero) {
  Rng rng(4409);
  // Which of the four slots take the repeated point (bit k = slot k).
  const int patterns[] = {0b0111, 0b1011, 0b1101, 0b1110, 0b0011, 0b0101, 0b1001, 0b0110, 0b1010, 0b1100};
  int wrong = 0;
  for (int k = 0; k < 300; ++k) {
    const int64_t limit = k % 2 ? kCornerLimit : 5;
    const GridPoint repeated = randomPoint(rng, limit);
    for (int pattern : patterns) {
      GridPoint p[4];
      for (int slot = 0; slot < 4; ++slot) p[slot] = (pattern >> slot) & 1 ? repeated : randomPoint(rng, limit);
      wrong += checkOrientation(p[0], p[1], p[2], p[3], 0);
    }
  }
  EXPECT_EQ(wrong, 0);
}

/// A random 3x3 integer matrix of determinant +-1 whose entries are as large
/// as `limit` allows, as columns: a product of random shears (column j +=
/// k * column i), each applied only while every entry stays within the
/// limit, and a random sign.
std::array<GridPoint, 3> unimodularColumns(Rng& rng, int64_t limit) {
  std::array<GridPoint, 3> col = {GridPoint{1, 0, 0}, GridPoint{0, 1, 0}, GridPoint{0, 0, 1}};
  for (int shear = 0; shear < 400; ++shear) {
    const int i = int(uniform(rng, 0, 2));
    const int j = (i + int(uniform(rng, 1, 2))) % 3;
    const int64_t k = uniform(rng, -7, 7);
    const GridPoint next = add(col[j], scale(k, col[i]));
    if (within(next, limit)) col[j] = next;
  }
  if (uniform(rng, 0, 1)) col[0] = scale(-1, col[0]);
  return col;
}

// Slivers whose exact orientation is tiny against huge terms: with M a
// unimodular matrix of entries near 2^21, the points a, a + M(1,0,0),
// a + M(0,1,0), a + M(i,j,h) have determinant +-h for h = 0, +-1, +-2,
// while the products of the determinant are near 2^64, so the double
// evaluation cannot settle the sign and the exact stage must. The same
// planes with a Cartesian offset of one or two units are checked as well.
TEST(Orientation, SliversOffALatticePlaneByOneOrTwoUnits) {
  Rng rng(5501);
  int wrong = 0, checked = 0;
  const GridPoint offsets[] = {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {2, 0, 0}, {0, 0, -2}, {1, 1, 0}};
  for (int k = 0; k < 600; ++k) {
    const std::array<GridPoint, 3> m = unimodularColumns(rng, int64_t(1) << 21);
    const GridPoint a = randomPoint(rng, kCornerLimit / 2);
    const GridPoint b = add(a, m[0]), c = add(a, m[1]);
    const int64_t i = uniform(rng, -1, 1), j = uniform(rng, -1, 1), h = uniform(rng, -2, 2);
    const GridPoint d = add(a, add(add(scale(i, m[0]), scale(j, m[1])), scale(h, m[2])));
    const int expected = exactOrientation(a, b, c, d);
    // det(M) = +-1, so the sign is that of +-h: a check of the construction.
    ASSERT_EQ(std::abs(expected), h != 0 ? 1 : 0);
    wrong += checkOrientation(a, b, c, d, expected);
    // Permuted as well, so that the large terms move between the products.
    wrong += checkOrientation(d, a, b, c, -expected);
    wrong += checkOrientation(c, d, a, b, expected);
    // A point of the plane displaced by a Cartesian offset.
    const GridPoint onPlane = add(a, add(scale(i, m[0]), scale(j, m[1])));
    const GridPoint off = add(onPlane, offsets[k % 6]);
    wrong += checkOrientation(a, b, c, off);
    checked += 4;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(checked, 2400);
}

/// Checks firstSeparatingFace for corners t and point e, for every face
/// skipped and none, on every grid, against the exact orientations of e
/// against each face; returns the number of disagreements.
int checkSeparatingFace(const Tet& t, const GridPoint& e) {
  int exact[4];
  for (int k = 0; k < 4; ++k) {
    Tet q = t;
    q[k] = e;
    exact[k] = exactOrientation(q[0], q[1], q[2], q[3]);
  }
  int wrong = 0;
  for (const auto& grid : grids()) {
    FloatPoint f[4];
    for (int k = 0; k < 4; ++k) f[k] = toFloat(grid->g, t[k]);
    const FloatPoint fe = toFloat(grid->g, e);
    const float* w[4] = {f[0].v, f[1].v, f[2].v, f[3].v};
    for (int skip = -1; skip < 4; ++skip) {
      int expectedFace = -1;
      for (int k = 0; k < 4 && expectedFace < 0; ++k) {
        if (k != skip && exact[k] < 0) expectedFace = k;
      }
      int o[4] = {7, 7, 7, 7};
      const int got = firstSeparatingFace(grid->g, w, fe.v, skip, o);
      bool same = got == expectedFace;
      const int last = expectedFace < 0 ? 3 : expectedFace;
      for (int k = 0; k <= last; ++k) same = same && o[k] == (k == skip ? 1 : exact[k]);
      if (!same) {
        ++wrong;
        ADD_FAILURE() << "face " << got << ", exact " << expectedFace << " (skipping " << skip << ") for "
                      << describe(t[0]) << " " << describe(t[1]) << " " << describe(t[2]) << " "
                      << describe(t[3]) << " and " << describe(e) << " (grid unit " << grid->g.unit << ")";
      }
    }
  }
  return wrong;
}

// The walk's test of a tetrahedron gives, face by face in the order 0-3,
// the exact orientation of the point against the face, and stops at the
// first face with the point strictly outside: on random corners, on points
// in the plane of a face or on an edge or a corner, and on slivers whose
// terms are near 2^64 while the determinant is one or two units.
TEST(WalkStep, FaceSignsAreTheExactOrientationsUpToTheFirstSeparatingFace) {
  Rng rng(7711);
  int wrong = 0;
  int flat = 0, crossed = 0, inside = 0;
  auto tally = [&](const Tet& t, const GridPoint& e) {
    wrong += checkSeparatingFace(t, e);
    bool anyNegative = false;
    for (int k = 0; k < 4; ++k) {
      Tet q = t;
      q[k] = e;
      const int s = exactOrientation(q[0], q[1], q[2], q[3]);
      flat += s == 0;
      anyNegative = anyNegative || s < 0;
    }
    (anyNegative ? crossed : inside) += 1;
  };
  for (int k = 0; k < 400; ++k) {
    // Random corners over the corner range, a snapped point.
    Tet t = {randomPoint(rng, kCornerLimit), randomPoint(rng, kCornerLimit), randomPoint(rng, kCornerLimit),
             randomPoint(rng, kCornerLimit)};
    if (!orientPositively(t)) continue;
    tally(t, randomEvenPoint(rng, kPointLimit));
    // Small even corners around the point: often inside, with flat faces.
    Tet small = {randomEvenPoint(rng, 6), randomEvenPoint(rng, 6), randomEvenPoint(rng, 6), randomEvenPoint(rng, 6)};
    if (orientPositively(small)) {
      tally(small, randomEvenPoint(rng, 4));
      tally(small, small[k % 4]);  // a corner
      // The midpoint of an edge, when it is a snapped point too.
      const GridPoint sum = add(small[0], small[1]);
      if (sum.x % 4 == 0 && sum.y % 4 == 0 && sum.z % 4 == 0) tally(small, GridPoint{sum.x / 2, sum.y / 2, sum.z / 2});
    }
    // A sliver: the point off the plane of a unimodular lattice by 0, 1 or 2 units.
    const std::array<GridPoint, 3> m = unimodularColumns(rng, int64_t(1) << 20);
    const GridPoint a = randomEvenPoint(rng, kPointLimit / 2);
    Tet sliver = {a, add(a, scale(2, m[0])), add(a, scale(2, m[1])), add(a, scale(2, m[2]))};
    if (!orientPositively(sliver)) continue;
    const int64_t i = uniform(rng, -1, 1), j = uniform(rng, -1, 1), h = uniform(rng, -1, 1);
    const GridPoint e = add(a, add(add(scale(2 * i, m[0]), scale(2 * j, m[1])), scale(2 * h, m[2])));
    if (within(e, kPointLimit)) tally(sliver, e);
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(flat, 200) << "points on face planes are tested";
  EXPECT_GT(crossed, 300);
  EXPECT_GT(inside, 100);
}

/// Parity of a permutation of four: +1 for even, -1 for odd.
int parity(const std::array<int, 4>& p) {
  int inversions = 0;
  for (int i = 0; i < 4; ++i) {
    for (int j = i + 1; j < 4; ++j) inversions += p[i] > p[j];
  }
  return inversions % 2 ? -1 : 1;
}

// All 24 orders of a quadruple: even permutations keep the sign, odd ones
// (a swap of two points) flip it; flat quadruples stay 0.
TEST(Orientation, PermutationsFollowTheirParity) {
  Rng rng(6607);
  int wrong = 0, nonzero = 0;
  for (int k = 0; k < 200; ++k) {
    const int64_t limit = k % 3 == 0 ? 2 : k % 3 == 1 ? 1 << 10 : kCornerLimit;
    GridPoint p[4];
    for (GridPoint& q : p) q = randomPoint(rng, limit);
    const int base = exactOrientation(p[0], p[1], p[2], p[3]);
    nonzero += base != 0;
    std::array<int, 4> order = {0, 1, 2, 3};
    do {
      const int expected = parity(order) * base;
      ASSERT_EQ(exactOrientation(p[order[0]], p[order[1]], p[order[2]], p[order[3]]), expected);
      wrong += checkOrientation(p[order[0]], p[order[1]], p[order[2]], p[order[3]], expected);
    } while (std::next_permutation(order.begin(), order.end()));
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(nonzero, 100);
}

// ---------------------------------------------------------------------------
// In-sphere test: hand-worked cases.

// Cases worked by hand on the tetrahedron a = 0, b = (4,0,0), c = (0,4,0),
// d = (0,0,4) (orientation det = 64), circumcentre (2,2,2), squared radius
// 12, and on its mirror image in x (reordered to stay positive). With all
// corners at the origin or on an axis, the tie-breaking lift Q vanishes at
// b', c', d' except for Q = x^2 at b', y^2 at c', z^2 at d'.
//  - (4,4,0) lies on the sphere; stage 1 (Q = xy) gives 64 * 16 > 0: outside.
//  - (4,0,4) lies on the sphere; xy, y^2 and yz give 0 (for y^2 the only
//    term is det(b', d', e') * 16, and b', d', e' all lie in y = 0), stage 4
//    (Q = xz) gives 64 * 16 > 0: outside.
//  - mirrored: e' = (-4,4,0) on the sphere; stage 1 gives 64 * (-16) < 0:
//    inside.
// And on the square a = 0, b = (2,0,2), c = (2,0,-2), d = (0,2,0), with
// e = (4,0,0) its fourth vertex in the plane y = 0: det(b',c',d') = 16,
// det(b',d',e') = -16, det(c',d',e') = 16, det(b',c',e') = 0; the stages
// |v|^2, xy, y^2, yz, xz give 256 - 128 - 128, 0, 0, 0, 64 - 64, all 0, and
// z^2 gives -16*4 - 16*4 = -128: inside, at stage 5. The same square turned
// (a, b, (0,2,0), (-2,0,2)) with e = (0,0,4) gives 256 - 64 - 64 = 128 at
// stage 5: outside.
TEST(InSphere, HandWorkedCasesAndTieBreaks) {
  const Tet cube = {GridPoint{0, 0, 0}, GridPoint{4, 0, 0}, GridPoint{0, 4, 0}, GridPoint{0, 0, 4}};
  const Tet mirrored = {GridPoint{0, 0, 0}, GridPoint{0, 4, 0}, GridPoint{-4, 0, 0}, GridPoint{0, 0, 4}};
  const Tet square = {GridPoint{0, 0, 0}, GridPoint{2, 0, 2}, GridPoint{2, 0, -2}, GridPoint{0, 2, 0}};
  const Tet turned = {GridPoint{0, 0, 0}, GridPoint{2, 0, 2}, GridPoint{0, 2, 0}, GridPoint{-2, 0, 2}};
  for (const Tet* t : {&cube, &mirrored, &square, &turned}) {
    ASSERT_EQ(exactOrientation((*t)[0], (*t)[1], (*t)[2], (*t)[3]), 1);
  }
  struct Case {
    const char* what;
    const Tet* t;
    GridPoint e;
    int answer;
    int stage;
  };
  const Case cases[] = {
      {"centre", &cube, {2, 2, 2}, 1, 0},
      {"far away", &cube, {20, 20, 20}, 0, 0},
      {"just inside", &cube, {4, 2, 2}, 1, 0},
      {"just outside", &cube, {6, 2, 2}, 0, 0},
      {"on the sphere, xy decides", &cube, {4, 4, 0}, 0, 1},
      {"on the sphere, xz decides", &cube, {4, 0, 4}, 0, 4},
      {"on the sphere, opposite corner", &cube, {4, 4, 4}, 0, 1},
      {"mirrored, xy decides inside", &mirrored, {-4, 4, 0}, 1, 1},
      {"square, z^2 decides inside", &square, {4, 0, 0}, 1, 5},
      {"turned square, z^2 decides outside", &turned, {0, 0, 4}, 0, 5},
      {"corner a", &cube, {0, 0, 0}, -1, 7},
      {"corner d", &cube, {0, 0, 4}, -1, 7},
  };
  SphereTally tally;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(exactConflict((*c.t)[0], (*c.t)[1], (*c.t)[2], (*c.t)[3], c.e), c.answer);
    EXPECT_EQ(decidingStage(*c.t, c.e), c.stage);
    checkConflict(*c.t, c.e, tally);
  }
  EXPECT_EQ(tally.wrong, 0);
}

// ---------------------------------------------------------------------------
// In-sphere test: random tetrahedra.

/// The circumcentre of a tetrahedron of grid points, approximately, in long
/// double; false when the tetrahedron is flat. Used only to place test
/// points near the sphere, never as an oracle.
bool approximateCircumsphere(const Tet& t, long double centre[3], long double& radius) {
  long double v[3][3];
  long double rhs[3];
  for (int k = 0; k < 3; ++k) {
    v[k][0] = t[k + 1].x - t[0].x;
    v[k][1] = t[k + 1].y - t[0].y;
    v[k][2] = t[k + 1].z - t[0].z;
    rhs[k] = 0.5L * (v[k][0] * v[k][0] + v[k][1] * v[k][1] + v[k][2] * v[k][2]);
  }
  auto det = [](long double m[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  };
  const long double d = det(v);
  if (d == 0) return false;
  long double x[3];
  for (int col = 0; col < 3; ++col) {
    long double m[3][3];
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) m[r][c] = c == col ? rhs[r] : v[r][c];
    }
    x[col] = det(m) / d;
  }
  centre[0] = t[0].x + x[0];
  centre[1] = t[0].y + x[1];
  centre[2] = t[0].z + x[2];
  radius = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
  return std::isfinite(double(radius));
}

/// The even grid point nearest to a long double position.
GridPoint nearestEven(const long double p[3]) {
  return GridPoint{2 * std::llround(p[0] / 2), 2 * std::llround(p[1] / 2), 2 * std::llround(p[2] / 2)};
}

/// A random positively oriented tetrahedron: corners within `spread` of a
/// random centre within `offset`, clipped to the corner range.
bool randomTetrahedron(Rng& rng, int64_t offset, int64_t spread, Tet& t) {
  const GridPoint centre = randomPoint(rng, offset);
  for (GridPoint& c : t) {
    c = add(centre, randomPoint(rng, spread));
    c.x = std::clamp(c.x, -kCornerLimit, kCornerLimit);
    c.y = std::clamp(c.y, -kCornerLimit, kCornerLimit);
    c.z = std::clamp(c.z, -kCornerLimit, kCornerLimit);
  }
  return orientPositively(t);
}

// Random tetrahedra and points against exactConflict, with the stamp each
// answer leaves. Point sources: uniform over the snapped range; near the
// (approximate) circumsphere, give or take one snapping unit 2u, which makes
// the stage-0 determinant tiny against its terms; next to a corner; small
// boxes where exact ties and coincidences are frequent; and slivers.
TEST(InSphere, MatchesExactConflictOnRandomTetrahedra) {
  struct Source {
    const char* what;
    int64_t offset, spread;
    enum { Uniform, NearSphere, NearCorner, SmallBox, Sliver } point;
  };
  const Source sources[] = {
      {"whole range, uniform point", 0, kCornerLimit, Source::Uniform},
      {"whole range, point near the sphere", 0, kCornerLimit, Source::NearSphere},
      {"large tetrahedra, point near the sphere", kPointLimit / 2, kPointLimit / 2, Source::NearSphere},
      {"medium tetrahedra, point near the sphere", kPointLimit / 2, 1 << 12, Source::NearSphere},
      {"small tetrahedra, point near the sphere", kPointLimit / 2, 16, Source::NearSphere},
      {"large tetrahedra, point next to a corner", 0, kPointLimit, Source::NearCorner},
      {"small box", 0, 4, Source::SmallBox},
      {"slivers of determinant 1 or 2, point nearby", 0, 0, Source::Sliver},
  };
  Rng rng(7703);
  for (const Source& s : sources) {
    SCOPED_TRACE(s.what);
    SphereTally tally;
    int attempts = 0;
    while (tally.cases < 600 && ++attempts < 20000) {
      Tet t;
      if (s.point == Source::Sliver) {
        // Flat tetrahedra with entries near 2^21: the orientation
        // determinant is 1 or 2 while the other three determinants and
        // the lifts are huge, the worst case for the error bounds.
        const std::array<GridPoint, 3> m = unimodularColumns(rng, int64_t(1) << 21);
        const GridPoint a = randomPoint(rng, kPointLimit / 2);
        t = {a, add(a, m[0]), add(a, m[1]), add(a, add(add(m[0], m[1]), scale(uniform(rng, 1, 2), m[2])))};
      } else if (!randomTetrahedron(rng, s.offset, s.spread, t)) {
        continue;
      }
      if (!orientPositively(t)) continue;
      GridPoint e{0, 0, 0};
      if (s.point == Source::Sliver) {
        const GridPoint& corner = t[uniform(rng, 0, 3)];
        e = add(GridPoint{corner.x & ~int64_t(1), corner.y & ~int64_t(1), corner.z & ~int64_t(1)},
                randomEvenPoint(rng, uniform(rng, 0, 1) ? 8 : int64_t(1) << 21));
      } else if (s.point == Source::Uniform) {
        e = randomEvenPoint(rng, kPointLimit);
      } else if (s.point == Source::NearSphere) {
        long double centre[3], radius = 0;
        if (!approximateCircumsphere(t, centre, radius)) continue;
        std::normal_distribution<double> gauss;
        long double dir[3] = {gauss(rng), gauss(rng), gauss(rng)};
        const long double norm = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
        if (!(norm > 0)) continue;
        long double p[3];
        for (int k = 0; k < 3; ++k) p[k] = centre[k] + radius * dir[k] / norm;
        e = nearestEven(p);
        e.x += 2 * uniform(rng, -1, 1);
      } else if (s.point == Source::NearCorner) {
        const GridPoint& corner = t[uniform(rng, 0, 3)];
        e = GridPoint{corner.x & ~int64_t(1), corner.y & ~int64_t(1), corner.z & ~int64_t(1)};
        e = add(e, randomEvenPoint(rng, 4));
      } else {
        e = randomEvenPoint(rng, 6);
      }
      if (!within(e, kPointLimit)) continue;
      checkConflict(t, e, tally);
    }
    EXPECT_EQ(tally.cases, 600);
    EXPECT_EQ(tally.wrong, 0);
    EXPECT_GT(tally.answers[1], 0);  // some outside
    EXPECT_GT(tally.answers[2], 0);  // some inside
  }
}

// ---------------------------------------------------------------------------
// In-sphere test: exactly cospherical points.

/// Every integer point of the sphere x^2 + y^2 + z^2 = r^2 (for instance
/// r = 9: the signed permutations of (0,0,9), (1,4,8), (4,4,7), (3,6,6)).
std::vector<GridPoint> latticeSphere(int64_t r) {
  std::vector<GridPoint> points;
  for (int64_t x = -r; x <= r; ++x) {
    for (int64_t y = -r; y <= r; ++y) {
      const int64_t rest = r * r - x * x - y * y;
      if (rest < 0) continue;
      const int64_t z = std::llround(std::sqrt(double(rest)));
      if (z * z != rest) continue;
      points.push_back({x, y, z});
      if (z != 0) points.push_back({x, y, -z});
    }
  }
  return points;
}

int64_t integerSqrt(int64_t n) {
  int64_t s = std::llround(std::sqrt(double(n)));
  while (s * s > n) --s;
  while ((s + 1) * (s + 1) <= n) ++s;
  return s;
}

/// Distinct integer points of the sphere of radius n about the origin, from
/// random quaternions (m, p, q, w) of norm n: the point
/// (m^2 + p^2 - q^2 - w^2, 2(m w + p q), 2(p w - m q)) is the image of
/// (n, 0, 0) under the rotation of the quaternion, so it has length n. With
/// n = 2 mod 4 all its coordinates are even. Such points are far from any
/// scaled small sphere, so their determinants have no special structure.
///
/// With `near` null, m, p, q are uniform; otherwise they lie within
/// `window` of sqrt(n) times the unit quaternion `near` (and w has its
/// sign), so that the points lie near the image of the x axis under it.
std::vector<GridPoint> quaternionSphere(int64_t n, size_t count, Rng& rng, const double* near = nullptr,
                                        int64_t window = 0) {
  std::vector<GridPoint> points;
  const int64_t limit = integerSqrt(n);
  const double root = std::sqrt(double(n));
  for (int attempt = 0; attempt < 20000000 && points.size() < count; ++attempt) {
    int64_t c[3];
    for (int k = 0; k < 3; ++k) {
      c[k] = near ? std::llround(root * near[k]) + uniform(rng, -window, window) : uniform(rng, -limit, limit);
    }
    const int64_t m = c[0], p = c[1], q = c[2];
    const int64_t rest = n - m * m - p * p - q * q;
    if (rest < 0) continue;
    const bool positive = near ? near[3] >= 0 : uniform(rng, 0, 1) == 1;
    const int64_t w = integerSqrt(rest) * (positive ? 1 : -1);
    if (w * w != rest) continue;
    const GridPoint point{m * m + p * p - q * q - w * w, 2 * (m * w + p * q), 2 * (p * w - m * q)};
    if (!contains(points, point)) points.push_back(point);
  }
  return points;
}

/// The 48 signed permutations of the coordinates of each point (lengths
/// and parities are kept), without repetitions.
std::vector<GridPoint> signedPermutations(const std::vector<GridPoint>& points) {
  std::vector<GridPoint> out;
  for (const GridPoint& p : points) {
    std::array<int64_t, 3> c = {p.x, p.y, p.z};
    std::sort(c.begin(), c.end());
    do {
      for (int signs = 0; signs < 8; ++signs) {
        const GridPoint q{signs & 1 ? -c[0] : c[0], signs & 2 ? -c[1] : c[1], signs & 4 ? -c[2] : c[2]};
        if (!contains(out, q)) out.push_back(q);
      }
    } while (std::next_permutation(c.begin(), c.end()));
  }
  return out;
}

/// A set of cospherical grid points: a sphere's points, scaled and moved by
/// an even centre; `pointIndices` lists those usable as a tested point (even
/// and in the snapped range). `large` sets have coordinates of 2^20 and
/// more, beyond exact double evaluation.
struct CosphericalSet {
  std::string what;
  bool large = false;
  std::vector<GridPoint> points;
  std::vector<size_t> pointIndices;
};

CosphericalSet makeSet(std::string what, const std::vector<GridPoint>& sphere, int64_t scaleBy,
                       const GridPoint& centre) {
  CosphericalSet set{std::move(what), scaleBy > 2, {}, {}};
  for (const GridPoint& p : sphere) {
    const GridPoint q = add(centre, scale(scaleBy, p));
    if (!within(q, kCornerLimit)) continue;
    if (isEven(q) && within(q, kPointLimit)) set.pointIndices.push_back(set.points.size());
    set.points.push_back(q);
  }
  return set;
}

/// The cospherical sets of the tests: small lattice spheres scaled by 2 (the
/// double evaluation is exact and the tie-breaking runs on exact zeros) or by
/// 2^17 (the terms reach 2^100 and the exact stages decide), and two large
/// quaternion spheres. The second has radius 0.8 * 2^24, so its corners span
/// nearly the whole corner range; since its tested points must lie within
/// 2^23 = 0.625 * radius in every coordinate, it adds points near the
/// diagonals (rotations of the x axis onto (1,1,1), turned about it, with
/// their signed permutations).
const std::vector<CosphericalSet>& cosphericalSets() {
  static const std::vector<CosphericalSet> sets = [] {
    std::vector<CosphericalSet> v;
    Rng rng(8803);
    for (int64_t r : {3, 7, 9, 11, 15}) {
      const std::vector<GridPoint> sphere = latticeSphere(r);
      v.push_back(makeSet("radius " + std::to_string(r) + " scaled by 2", sphere, 2, randomEvenPoint(rng, 64)));
      v.push_back(makeSet("radius " + std::to_string(r) + " scaled by 2^17", sphere, int64_t(1) << 17,
                          randomEvenPoint(rng, int64_t(1) << 21)));
    }
    // 524290 and 13421774 are 2 mod 4: the points are even.
    CosphericalSet medium = makeSet("quaternion sphere of radius 524290", quaternionSphere(524290, 60, rng), 1,
                                    randomEvenPoint(rng, int64_t(1) << 21));
    medium.large = true;
    v.push_back(medium);
    std::vector<GridPoint> wide = quaternionSphere(13421774, 100, rng);
    // The unit quaternion turning the x axis onto (1,1,1)/sqrt(3): angle
    // acos(1/sqrt(3)) about (0,-1,1)/sqrt(2); composed with turns about x.
    const double half = 0.5 * std::acos(1.0 / std::sqrt(3.0));
    const double q0[4] = {std::cos(half), 0.0, -std::sin(half) / std::sqrt(2.0), std::sin(half) / std::sqrt(2.0)};
    std::vector<GridPoint> diagonal;
    for (double turn : {0.3, 1.4, 2.9, 4.1}) {
      const double a2 = std::cos(turn / 2), b2 = std::sin(turn / 2);
      const double q[4] = {q0[0] * a2 - q0[1] * b2, q0[0] * b2 + q0[1] * a2, q0[2] * a2 + q0[3] * b2,
                           q0[3] * a2 - q0[2] * b2};
      const std::vector<GridPoint> found = quaternionSphere(13421774, 3, rng, q, 40);
      diagonal.insert(diagonal.end(), found.begin(), found.end());
    }
    for (const GridPoint& p : signedPermutations(diagonal)) wide.push_back(p);
    CosphericalSet far = makeSet("quaternion sphere of radius 13421774", wide, 1, GridPoint{0, 0, 0});
    far.large = true;
    v.push_back(far);
    return v;
  }();
  return sets;
}

// The sets really are cospherical, and each offers tested points.
TEST(InSphere, CosphericalSetsAreExact) {
  for (const CosphericalSet& set : cosphericalSets()) {
    SCOPED_TRACE(set.what);
    EXPECT_GE(set.points.size(), 20u);
    EXPECT_GE(set.pointIndices.size(), 8u);
    // Any five points of the set: the in-sphere determinant is 0.
    for (size_t k = 0; k + 4 < set.points.size() && k < 40; ++k) {
      const Tet t = {set.points[k], set.points[k + 1], set.points[k + 2], set.points[k + 3]};
      EXPECT_EQ(exactInSphere(t[0], t[1], t[2], t[3], set.points[k + 4]), 0);
    }
  }
}

// For a point exactly on the circumsphere the true determinant is zero and
// the tie-breaking terms decide: the answer agrees with exactConflict, is
// inside or outside (never undecidable) unless the point is a corner, and
// undecidable (stamp unchanged) when it is one.
TEST(InSphere, CosphericalPointsAreDecidedByTieBreaking) {
  Rng rng(9901);
  for (const CosphericalSet& set : cosphericalSets()) {
    SCOPED_TRACE(set.what);
    SphereTally tally;
    int undecidableOffCorner = 0, cornerCases = 0;
    int attempts = 0;
    while (tally.cases < 250 && ++attempts < 20000) {
      Tet t;
      for (GridPoint& c : t) c = set.points[uniform(rng, 0, int64_t(set.points.size()) - 1)];
      if (!orientPositively(t)) continue;
      const GridPoint e = set.points[set.pointIndices[uniform(rng, 0, int64_t(set.pointIndices.size()) - 1)]];
      ASSERT_EQ(exactInSphere(t[0], t[1], t[2], t[3], e), 0) << describe(t) << " " << describe(e);
      const int expected = exactConflict(t[0], t[1], t[2], t[3], e);
      if (isCorner(t, e)) {
        ++cornerCases;
        EXPECT_EQ(expected, -1);
      } else if (expected == -1) {
        ++undecidableOffCorner;
      }
      checkConflict(t, e, tally);
    }
    EXPECT_EQ(tally.cases, 250);
    EXPECT_EQ(tally.wrong, 0);
    EXPECT_EQ(undecidableOffCorner, 0);
    EXPECT_EQ(tally.answers[0], cornerCases);
    EXPECT_EQ(tally.stages[0], 0);
    EXPECT_GT(tally.stages[1], 0);
    EXPECT_GT(tally.answers[1], 0);
    EXPECT_GT(tally.answers[2], 0);
  }
}

/// The twelve even permutations of four corners: the orders that keep a
/// positive orientation.
std::vector<std::array<int, 4>> evenPermutations() {
  std::vector<std::array<int, 4>> out;
  std::array<int, 4> order = {0, 1, 2, 3};
  do {
    int inversions = 0;
    for (int i = 0; i < 4; ++i) {
      for (int j = i + 1; j < 4; ++j) inversions += order[i] > order[j];
    }
    if (inversions % 2 == 0) out.push_back(order);
  } while (std::next_permutation(order.begin(), order.end()));
  return out;
}

// Later tie-breaking stages. Write the stage value as <W, Q> for a
// symmetric matrix W; with e' = b' + c' (e the fourth vertex of a rectangle
// a, b, e, c), W is proportional to b' c'^T + c' b'^T, whatever d is. For the
// rectangle with sides b' = (s, 0, s) and c' = (t, 0, -t) this is
// proportional to diag(1, 0, -1): the lifts |v|^2, xy, y^2, yz and xz all
// give 0 and z^2 decides (stage 5). Stage 6 (x^2) can never decide, since
// x^2 = |v|^2 - y^2 - z^2 and the stages of those three come first.
//
// Draws: tetrahedra and points from the radius-9 lattice sphere restricted to
// points with a zero coordinate or two coordinates equal in absolute value
// (which zero out the first lifts), and random such rectangles with a random
// fourth corner d, each at scale 2 and 2^17. Every order of the corners that
// keeps the orientation must give the same answer: the lifted determinants
// do not depend on which corner the differences are taken from.
TEST(InSphere, LaterTieBreakingStagesDecideAsTheExactLiftsDo) {
  Rng rng(10007);
  std::vector<GridPoint> special;
  for (const GridPoint& p : latticeSphere(9)) {
    if (p.x == 0 || p.y == 0 || p.z == 0 || std::llabs(p.x) == std::llabs(p.y) ||
        std::llabs(p.y) == std::llabs(p.z) || std::llabs(p.x) == std::llabs(p.z)) {
      special.push_back(p);
    }
  }
  ASSERT_GE(special.size(), 20u);
  const std::vector<std::array<int, 4>> orders = evenPermutations();
  ASSERT_EQ(orders.size(), 12u);
  SphereTally tally;
  int orderChanges = 0;
  for (int64_t s : {int64_t(2), int64_t(1) << 17}) {
    for (int k = 0; k < 1200; ++k) {
      Tet t;
      GridPoint e;
      if (k % 2 == 0) {
        for (GridPoint& c : t) c = scale(s, special[uniform(rng, 0, int64_t(special.size()) - 1)]);
        e = scale(s, special[uniform(rng, 0, int64_t(special.size()) - 1)]);
      } else {
        const int64_t unit = s == 2 ? 2 : 2 * uniform(rng, 1, int64_t(1) << 16);
        const int64_t side1 = unit * uniform(rng, 1, 3) * (uniform(rng, 0, 1) ? 1 : -1);
        const int64_t side2 = unit * uniform(rng, 1, 3) * (uniform(rng, 0, 1) ? 1 : -1);
        const GridPoint a = randomEvenPoint(rng, s == 2 ? 16 : int64_t(1) << 21);
        const GridPoint b = add(a, GridPoint{side1, 0, side1}), c = add(a, GridPoint{side2, 0, -side2});
        t = {a, b, c, add(a, randomEvenPoint(rng, s == 2 ? 16 : int64_t(1) << 20))};
        e = add(add(b, c), scale(-1, a));
      }
      if (!orientPositively(t)) continue;
      checkConflict(t, e, tally);
      // A random order of the corners that keeps the orientation.
      const std::array<int, 4>& order = orders[uniform(rng, 1, 11)];
      const Tet turned = {t[order[0]], t[order[1]], t[order[2]], t[order[3]]};
      orderChanges += exactConflict(turned[0], turned[1], turned[2], turned[3], e) !=
                      exactConflict(t[0], t[1], t[2], t[3], e);
      checkConflict(turned, e, tally);
    }
  }
  EXPECT_EQ(tally.wrong, 0);
  EXPECT_EQ(orderChanges, 0);
  for (int stage = 1; stage <= 5; ++stage) EXPECT_GT(tally.stages[stage], 0) << "stage " << stage;
  EXPECT_EQ(tally.stages[6], 0);
}

// Cospherical sets perturbed by one grid unit: a corner moved by +-1 in one
// coordinate, or the point moved by one snapping unit (2u). The true
// determinant is then a small non-zero multiple of u^5 against terms of up
// to 2^130 u^5, which only the exact stage can sign.
TEST(InSphere, PerturbedLargeCosphericalSetsMatchExactConflict) {
  Rng rng(11003);
  for (const CosphericalSet& set : cosphericalSets()) {
    if (!set.large) continue;  // a unit is not a small perturbation of a small set
    SCOPED_TRACE(set.what);
    SphereTally tally;
    int attempts = 0;
    while (tally.cases < 400 && ++attempts < 20000) {
      Tet t;
      for (GridPoint& c : t) c = set.points[uniform(rng, 0, int64_t(set.points.size()) - 1)];
      GridPoint e = set.points[set.pointIndices[uniform(rng, 0, int64_t(set.pointIndices.size()) - 1)]];
      const int64_t delta = uniform(rng, 0, 1) ? 1 : -1;
      const int axis = int(uniform(rng, 0, 2));
      if (uniform(rng, 0, 1)) {
        GridPoint& c = t[uniform(rng, 0, 3)];
        (axis == 0 ? c.x : axis == 1 ? c.y : c.z) += delta;
      } else {
        (axis == 0 ? e.x : axis == 1 ? e.y : e.z) += 2 * delta;
      }
      if (!within(e, kPointLimit) || !orientPositively(t)) continue;
      checkConflict(t, e, tally);
    }
    EXPECT_EQ(tally.cases, 400);
    EXPECT_EQ(tally.wrong, 0);
    EXPECT_GT(tally.answers[1], 0);
    EXPECT_GT(tally.answers[2], 0);
  }
}

// A point equal to any corner is undecidable (-1) and leaves the stamp as it
// was, whatever the tetrahedron's size.
TEST(InSphere, PointOnACornerIsUndecidableAndKeepsTheStamp) {
  Rng rng(12007);
  int wrong = 0, checked = 0;
  while (checked < 400) {
    Tet t;
    const int64_t spread = checked % 2 ? kPointLimit : 6;
    for (GridPoint& c : t) c = randomEvenPoint(rng, spread);
    if (!orientPositively(t)) continue;
    ++checked;
    for (int k = 0; k < 4; ++k) {
      for (const auto& grid : grids()) {
        grid->counter = 9;
        const int32_t before = checked % 3 == 0 ? kFreshStamp : 5;
        TetRecord record(grid->g, t, before);
        const FloatPoint e = toFloat(grid->g, t[k]);
        const int got = inSphereConflict(grid->g, &record.t, e.v);
        if (got != -1 || record.t.stamp != before) {
          if (++wrong <= 5) {
            ADD_FAILURE() << "corner " << k << " of " << describe(t) << ": " << got << ", stamp "
                          << record.t.stamp;
          }
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

// ---------------------------------------------------------------------------
// In-sphere test: the stamp protocol.

// Shortcuts and writes of the stamp, with the counter at 7. The geometry is
// chosen against each shortcut: a record already found outside (stamp 7),
// or outer (stamp -1), is answered 0 with e at the centre of its sphere or
// on one of its corners, which an evaluation would answer 1 or -1; a record
// already in conflict (stamp 0) is answered 1 with e far outside. None of
// the shortcuts changes the stamp.
TEST(InSphereStamps, ShortcutsAnswerWithoutEvaluatingAndDecisionsWriteTheStamp) {
  Grid grid(3.0f);
  grid.counter = 7;
  const Tet t = {GridPoint{0, 0, 0}, GridPoint{4, 0, 0}, GridPoint{0, 4, 0}, GridPoint{0, 0, 4}};
  const GridPoint inside{2, 2, 2}, outside{20, 20, 20}, corner{4, 0, 0};
  struct Case {
    const char* what;
    int32_t stamp;
    GridPoint e;
    int answer;
    int32_t stampAfter;
  };
  const Case cases[] = {
      {"already outside, point inside", 7, inside, 0, 7},
      {"already outside, point on a corner", 7, corner, 0, 7},
      {"already in conflict, point outside", kConflictStamp, outside, 1, kConflictStamp},
      {"already in conflict, point on a corner", kConflictStamp, corner, 1, kConflictStamp},
      {"outer, point inside", kOuterStamp, inside, 0, kOuterStamp},
      {"outer, point on a corner", kOuterStamp, corner, 0, kOuterStamp},
      {"fresh, point inside", kFreshStamp, inside, 1, kConflictStamp},
      {"fresh, point outside", kFreshStamp, outside, 0, 7},
      {"fresh, point on a corner", kFreshStamp, corner, -1, kFreshStamp},
      {"older stamp, point inside", 6, inside, 1, kConflictStamp},
      {"older stamp, point outside", 6, outside, 0, 7},
      {"newer stamp, point inside", 8, inside, 1, kConflictStamp},
      {"older stamp, point on a corner", 5, corner, -1, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TetRecord record(grid.g, t, c.stamp);
    const FloatPoint e = toFloat(grid.g, c.e);
    EXPECT_EQ(inSphereConflict(grid.g, &record.t, e.v), c.answer);
    EXPECT_EQ(record.t.stamp, c.stampAfter);
    // The corners are left alone.
    EXPECT_EQ(record.t.vertex[1], &record.vertex[1]);
    EXPECT_EQ(record.vertex[1].x, float(pow2(-19)));  // 4 u with u = 2^-21
  }
  const FloatPoint e = toFloat(grid.g, inside);
  EXPECT_EQ(inSphereConflict(grid.g, nullptr, e.v), 0);
}

// The counter is read through the grid at every call: an "outside" answer
// is remembered only until the counter moves on (the next insertion), after
// which the record is evaluated again.
TEST(InSphereStamps, TheCounterIsReadAtEachCall) {
  Grid grid(3.0f);
  const Tet t = {GridPoint{0, 0, 0}, GridPoint{4, 0, 0}, GridPoint{0, 4, 0}, GridPoint{0, 0, 4}};
  const FloatPoint inside = toFloat(grid.g, GridPoint{2, 2, 2});
  const FloatPoint outside = toFloat(grid.g, GridPoint{-8, 2, 2});
  TetRecord record(grid.g, t, kFreshStamp);
  grid.counter = 40;
  EXPECT_EQ(inSphereConflict(grid.g, &record.t, outside.v), 0);
  EXPECT_EQ(record.t.stamp, 40);
  // Same insertion: answered from the stamp, although this point is inside.
  EXPECT_EQ(inSphereConflict(grid.g, &record.t, inside.v), 0);
  EXPECT_EQ(record.t.stamp, 40);
  // Next insertion: evaluated again.
  grid.counter = 41;
  EXPECT_EQ(inSphereConflict(grid.g, &record.t, inside.v), 1);
  EXPECT_EQ(record.t.stamp, kConflictStamp);
  // In conflict for the rest of this insertion, even for a point outside.
  EXPECT_EQ(inSphereConflict(grid.g, &record.t, outside.v), 1);
  EXPECT_EQ(record.t.stamp, kConflictStamp);
}

}  // namespace
}  // namespace zormesh
