// The outlier test of the robust mode: its marks equal those of a brute-force
// oracle (every pairwise distance, the rules applied as documented, the
// reach by repeated sweeps); stray points of each kind are caught where a
// comparison with the neighbours alone misses them (a loose cluster far
// above a surface, a point just above a dense patch); surfaces of uneven
// density, creased or noisy surfaces keep their points.

#include "surface/point_outliers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "geometry/symmetric_eigen.h"
#include "support/random_points.h"

namespace zormesh {
namespace {

using Cloud = std::vector<float>;

void add(Cloud& c, double x, double y, double z) { zormesh_test::appendPoint(c, x, y, z); }
int countOf(const Cloud& c) { return static_cast<int>(c.size() / 3); }

/// A patch of the plane z = 0 with `spacing` between samples, each moved at
/// random by up to a quarter spacing in x and y.
void addPatch(Cloud& c, double x0, double x1, double y0, double y1, double spacing, std::mt19937& random) {
  std::uniform_real_distribution<double> jitter(-0.25 * spacing, 0.25 * spacing);
  for (double x = x0; x < x1; x += spacing)
    for (double y = y0; y < y1; y += spacing) add(c, x + jitter(random), y + jitter(random), 0);
}

// ---------------------------------------------------------------------------
// The oracle: the documented rules on every pairwise distance.

/// The smallest eigenvalue of a symmetric 3 x 3 matrix, its unit
/// eigenvector and the middle eigenvalue, by Jacobi rotations (the test
/// itself solves the characteristic cubic).
void smallestEigen(const double a[3][3], double& lambda, double n[3], double& middle) {
  double copy[3][3], values[3], vectors[3][3];
  std::copy(&a[0][0], &a[0][0] + 9, &copy[0][0]);
  symmetricEigen(copy, values, vectors);
  int axis[3] = {0, 1, 2};
  std::sort(axis, axis + 3, [&](int x, int y) { return values[x] < values[y]; });
  lambda = values[axis[0]];
  middle = values[axis[1]];
  for (int k = 0; k < 3; ++k) n[k] = vectors[k][axis[0]];
}

/// x > y, or unknown (-1) when the two are too close for the oracle's
/// arithmetic (another eigen solver) to tell.
int above(double x, double y, double scale) {
  if (x == y) return 0;
  if (std::fabs(x - y) <= 1e-7 * std::max(std::fabs(x), std::fabs(y)) + 1e-9 * scale) return -1;
  return x > y ? 1 : 0;
}

struct OracleResult {
  std::vector<uint8_t> use;
  int marked = 0;
  double median = 0;
  int undecided = 0;  ///< points whose plane test the oracle cannot decide
  std::string why;    ///< which, and why
};

OracleResult oracle(const Cloud& xyz, std::vector<uint8_t> use, const OutlierSettings& s) {
  OracleResult out;
  const int count = countOf(xyz);
  std::vector<int> looked;
  for (int i = 0; i < count; ++i) {
    if (use[i] != 0 && std::isfinite(xyz[3 * i]) && std::isfinite(xyz[3 * i + 1]) && std::isfinite(xyz[3 * i + 2])) {
      looked.push_back(i);
    }
  }
  const int n = static_cast<int>(looked.size());
  const int k = s.neighbours;
  out.use = use;
  if (n < 2 * k) return out;
  // Every point's others, nearest first (equal distances by number).
  std::vector<std::vector<std::pair<double, int>>> order(n);
  for (int a = 0; a < n; ++a) {
    const float* p = &xyz[3 * looked[a]];
    for (int b = 0; b < n; ++b) {
      if (b == a) continue;
      const float* q = &xyz[3 * looked[b]];
      const double dx = double(q[0]) - p[0], dy = double(q[1]) - p[1], dz = double(q[2]) - p[2];
      order[a].push_back({dx * dx + dy * dy + dz * dz, b});
    }
    std::sort(order[a].begin(), order[a].end());
  }
  std::vector<double> iso(n);
  for (int a = 0; a < n; ++a) {
    double sum = 0;
    for (int j = 0; j < k; ++j) sum += std::sqrt(order[a][j].first);
    iso[a] = sum / k;
  }
  std::vector<double> sorted = iso;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[n / 2];
  out.median = median;
  enum { Ordinary, Lone, Above };
  std::vector<int> local(n, Ordinary);
  for (int a = 0; a < n; ++a) {
    std::vector<double> theirs;
    for (int j = 0; j < k; ++j) theirs.push_back(iso[order[a][j].second]);
    std::sort(theirs.begin(), theirs.end());
    const double around = theirs[k / 2];
    if (iso[a] > s.globalFactor * median && iso[a] > s.factor * around) {
      local[a] = Lone;
      continue;
    }
    const int m = std::min(n - 1, s.planeNeighbours);
    if (m < 3) continue;
    const float* p = &xyz[3 * looked[a]];
    double c[3] = {0, 0, 0};
    for (int j = 0; j < m; ++j) {
      const float* q = &xyz[3 * looked[order[a][j].second]];
      for (int t = 0; t < 3; ++t) c[t] += (double(q[t]) - p[t]) / m;
    }
    double cov[3][3] = {};
    for (int j = 0; j < m; ++j) {
      const float* q = &xyz[3 * looked[order[a][j].second]];
      double e[3];
      for (int t = 0; t < 3; ++t) e[t] = double(q[t]) - p[t] - c[t];
      for (int u = 0; u < 3; ++u)
        for (int v = 0; v < 3; ++v) cov[u][v] += e[u] * e[v] / m;
    }
    double lambda = 0, normal[3] = {1, 0, 0}, middle = 0;
    smallestEigen(cov, lambda, normal, middle);
    const double trace = cov[0][0] + cov[1][1] + cov[2][2];
    if (middle <= 1e-12 * trace) continue;  // a line: no plane
    const double off = std::fabs(c[0] * normal[0] + c[1] * normal[1] + c[2] * normal[2]);
    const double scatter = std::sqrt(std::max(lambda, 0.0));
    const int overSpacing = above(off, s.planeSpacing * around, median);
    const int overScatter = above(off, s.planeResidual * scatter, median);
    if (overSpacing == 0 || overScatter == 0) continue;
    // A smallest eigenvalue nearly repeated leaves the plane undetermined.
    if (overSpacing < 0 || overScatter < 0 || middle - lambda < 1e-6 * trace) {
      ++out.undecided;
      out.why += "point " + std::to_string(looked[a]) + ": off " + std::to_string(off) + " spacing " +
                 std::to_string(around) + " scatter " + std::to_string(scatter) + " eigenvalues " +
                 std::to_string(lambda) + " " + std::to_string(middle) + "\n";
      continue;
    }
    local[a] = Above;
  }
  // The reach, by sweeps until nothing changes.
  std::vector<char> reached(n, 0);
  const bool reach = median > 0;
  for (int a = 0; a < n; ++a) reached[a] = local[a] == Ordinary && iso[a] <= s.globalFactor * median;
  for (bool changed = reach; changed;) {
    changed = false;
    for (int a = 0; a < n; ++a) {
      if (reached[a] || local[a] != Ordinary) continue;
      int support = 0;
      for (int j = 0; j < k; ++j) {
        const int q = order[a][j].second;
        if (reached[q] && iso[a] <= s.reachFactor * iso[q]) ++support;
      }
      if (support >= s.reachSupport) reached[a] = changed = true;
    }
  }
  for (int a = 0; a < n; ++a) {
    if (local[a] != Ordinary || (reach && !reached[a] && iso[a] > s.unreachedFactor * median)) {
      out.use[looked[a]] = 0;
      ++out.marked;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Clouds.

/// A noisy sphere (radius 1, noise of 1 %), stray points uniform in its box,
/// points just outside it, and points the test must not look at.
Cloud sphereWithStrays(std::vector<uint8_t>& use) {
  std::mt19937 random(11);
  std::normal_distribution<double> gauss;
  std::uniform_real_distribution<double> box(-1.6, 1.6);
  Cloud c;
  for (int i = 0; i < 1200; ++i) {
    double v[3] = {gauss(random), gauss(random), gauss(random)};
    const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    const double r = 1 + 0.01 * gauss(random);
    add(c, r * v[0] / len, r * v[1] / len, r * v[2] / len);
  }
  for (int i = 0; i < 12; ++i) {
    double v[3] = {gauss(random), gauss(random), gauss(random)};
    const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    const double r = 1.08 + 0.01 * i;
    add(c, r * v[0] / len, r * v[1] / len, r * v[2] / len);
  }
  for (int i = 0; i < 40; ++i) add(c, box(random), box(random), box(random));
  use.assign(static_cast<std::size_t>(countOf(c)), 1);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  add(c, nan, 0, 0);
  use.push_back(1);
  add(c, 0.0, std::numeric_limits<float>::infinity(), 0);
  use.push_back(1);
  add(c, 9, 9, 9);  // far, but left out by the caller
  use.push_back(0);
  for (int i = 0; i < 20; ++i) use[static_cast<std::size_t>(37 * i)] = 0;
  return c;
}

/// A patch, dense on x < 0, ten times sparser on x > 0; a loose cluster far
/// above it; points at several heights above the dense half.
Cloud unevenPatchWithStrays(std::vector<uint8_t>& use) {
  std::mt19937 random(12);
  Cloud c;
  addPatch(c, -20, 0, -15, 15, 1.0, random);
  addPatch(c, 0, 20, -15, 15, std::sqrt(10.0), random);
  std::uniform_real_distribution<double> cube(-6, 6);
  for (int i = 0; i < 12; ++i) add(c, -10 + cube(random), cube(random), 40 + cube(random));
  for (int i = 0; i < 6; ++i) add(c, -10 + 2 * i, 5, 0.5 * (i + 1));
  use.assign(static_cast<std::size_t>(countOf(c)), 1);
  return c;
}

/// Exact ties everywhere: a lattice patch, lattice points above it, a line
/// of points, and duplicates.
Cloud latticeWithTies(std::vector<uint8_t>& use) {
  Cloud c;
  for (int x = 0; x < 24; ++x)
    for (int y = 0; y < 24; ++y) add(c, x, y, 0);
  for (int h = 1; h <= 4; ++h) add(c, 6 * h, 12, h);
  for (int x = 0; x < 30; ++x) add(c, 40 + 0.5 * x, 12, 0);
  for (int d = 0; d < 10; ++d) add(c, 5, 5, 0);
  use.assign(static_cast<std::size_t>(countOf(c)), 1);
  return c;
}

/// Fewer points than the plane fits ask for: every other point is a
/// neighbour.
Cloud fewPoints(std::vector<uint8_t>& use) {
  std::mt19937 random(14);
  std::uniform_real_distribution<double> unit(-1, 1);
  Cloud c;
  for (int i = 0; i < 14; ++i) add(c, std::cos(0.45 * i), std::sin(0.45 * i), 0.05 * unit(random));
  add(c, 0.1, 0.2, 0.9);
  add(c, 30, 30, 30);
  use.assign(static_cast<std::size_t>(countOf(c)), 1);
  return c;
}

/// A flat box: every point on the plane z = 0, in a line and a patch.
Cloud flatLineAndPatch(std::vector<uint8_t>& use) {
  std::mt19937 random(13);
  Cloud c;
  addPatch(c, 0, 20, 0, 20, 1.0, random);
  for (int x = 0; x < 40; ++x) add(c, 30 + 0.25 * x, 10, 0);
  add(c, 100, 100, 0);
  use.assign(static_cast<std::size_t>(countOf(c)), 1);
  return c;
}

struct OracleCase {
  const char* name;
  Cloud (*make)(std::vector<uint8_t>& use);
};

class OutlierOracle : public ::testing::TestWithParam<OracleCase> {};

TEST_P(OutlierOracle, MarksWhatTheRulesOnEveryPairwiseDistanceMark) {
  std::vector<uint8_t> use;
  const Cloud cloud = GetParam().make(use);
  const OutlierSettings settings;
  const OracleResult expected = oracle(cloud, use, settings);
  ASSERT_EQ(expected.undecided, 0) << "the cloud has points the oracle cannot decide:\n" << expected.why;
  std::vector<uint8_t> got = use;
  double spacing = -1;
  const int marked = markOutliers(cloud.data(), countOf(cloud), got, settings, &spacing);
  EXPECT_EQ(marked, expected.marked);
  EXPECT_EQ(spacing, expected.median);
  for (int i = 0; i < countOf(cloud); ++i) {
    EXPECT_EQ(got[i], expected.use[i]) << "point " << i << " at " << cloud[3 * i] << " " << cloud[3 * i + 1] << " "
                                       << cloud[3 * i + 2];
  }
  EXPECT_GT(expected.marked, 0) << "the case should have outliers to find";
}

const OracleCase kOracleCases[] = {
    {"noisy_sphere_with_strays", sphereWithStrays},
    {"uneven_patch_with_strays", unevenPatchWithStrays},
    {"lattice_with_ties", latticeWithTies},
    {"flat_line_and_patch", flatLineAndPatch},
    {"few_points", fewPoints},
};

INSTANTIATE_TEST_SUITE_P(Clouds, OutlierOracle, ::testing::ValuesIn(kOracleCases),
                         [](const ::testing::TestParamInfo<OracleCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The kinds of stray points, each against the settings without its test.

/// The marks of a run, as the numbers of the points marked.
std::vector<int> marks(const Cloud& c, const OutlierSettings& s) {
  std::vector<uint8_t> use(static_cast<std::size_t>(countOf(c)), 1);
  markOutliers(c.data(), countOf(c), use, s);
  std::vector<int> out;
  for (int i = 0; i < countOf(c); ++i)
    if (use[i] == 0) out.push_back(i);
  return out;
}

std::vector<int> range(int from, int to) {
  std::vector<int> r;
  for (int i = from; i < to; ++i) r.push_back(i);
  return r;
}

TEST(Outliers, ALooseClusterFarAboveASurfaceIsLeftOutThoughItsPointsAreEachOthersNeighbours) {
  std::mt19937 random(21);
  Cloud c;
  addPatch(c, 0, 40, 0, 40, 1.0, random);
  const int surface = countOf(c);
  // Twelve points some ten spacings apart, sixty above the patch: each
  // one's nearest are the others, as isolated as itself.
  std::uniform_real_distribution<double> cube(-12, 12);
  for (int i = 0; i < 12; ++i) add(c, 20 + cube(random), 20 + cube(random), 60 + cube(random));
  EXPECT_EQ(marks(c, OutlierSettings()), range(surface, countOf(c)));
  OutlierSettings neighboursOnly;
  neighboursOnly.planeSpacing = HUGE_VAL;
  neighboursOnly.unreachedFactor = HUGE_VAL;
  EXPECT_LT(marks(c, neighboursOnly).size(), 6u) << "the comparison with the neighbours alone should miss most";
}

TEST(Outliers, APointJustAboveADensePatchIsLeftOutAndOneWithinTheSpacingStays) {
  std::mt19937 random(22);
  Cloud c;
  addPatch(c, 0, 30, 0, 30, 1.0, random);
  const int surface = countOf(c);
  add(c, 10.1, 10.2, 2.5);  // above by two and a half spacings: a stray point
  add(c, 20.3, 20.1, 0.4);  // above by less than half a spacing: noise
  EXPECT_EQ(marks(c, OutlierSettings()), std::vector<int>{surface});
  OutlierSettings noPlane;
  noPlane.planeSpacing = HUGE_VAL;
  EXPECT_TRUE(marks(c, noPlane).empty()) << "its isolation alone should not tell";
}

TEST(Outliers, ATrailOfStrayPointsLeavingASurfaceIsLeftOutButItsFirstPoint) {
  // Points in a row away from the edge of a patch, eight spacings apart, the
  // first three spacings out: that one joins the patch; past the second,
  // each one's nearest are the others of the row, as isolated as itself.
  std::mt19937 random(25);
  Cloud c;
  addPatch(c, 0, 30, 0, 30, 1.0, random);
  const int trail = countOf(c);
  for (int i = 0; i < 8; ++i) add(c, 32 + 8 * i, 15, 0);
  EXPECT_EQ(marks(c, OutlierSettings()), range(trail + 1, countOf(c)));
  OutlierSettings neighboursOnly;
  neighboursOnly.planeSpacing = HUGE_VAL;
  neighboursOnly.unreachedFactor = HUGE_VAL;
  EXPECT_LT(marks(c, neighboursOnly).size(), 4u) << "the comparison with the neighbours alone should miss most";
}

TEST(Outliers, SurfacesOfUnevenDensityCreasedOrNoisyKeepTheirPoints) {
  struct Case {
    const char* name;
    Cloud cloud;
    std::size_t allowed;
  };
  std::mt19937 random(24);
  std::vector<Case> cases;
  {
    // Ten times denser on one half; a patch of its own sampled three times
    // sparser than the dense half, away from the rest.
    Cloud c;
    addPatch(c, -30, 0, -20, 20, 1.0, random);
    addPatch(c, 0, 30, -20, 20, std::sqrt(10.0), random);
    addPatch(c, 60, 90, -20, 20, 2.5, random);
    cases.push_back({"uneven density", c, 0});
  }
  {
    // A right-angled crease (two half-planes), and two sheets two spacings
    // apart.
    Cloud c;
    std::uniform_real_distribution<double> jitter(-0.25, 0.25);
    for (double u = 0; u < 20; u += 1)
      for (double v = 0; v < 30; v += 1) {
        add(c, u + jitter(random), v + jitter(random), 0);
        add(c, 0, v + jitter(random), u + 1 + jitter(random));
      }
    for (double u = 0; u < 20; u += 1)
      for (double v = 0; v < 30; v += 1) {
        add(c, 50 + u + jitter(random), v + jitter(random), 0);
        add(c, 50 + u + jitter(random), v + jitter(random), 2);
      }
    cases.push_back({"crease and two sheets", c, 0});
  }
  {
    // Gaussian noise of a full spacing across a patch: the points scatter
    // about their neighbours' plane as much as they do.
    Cloud c;
    std::normal_distribution<double> gauss;
    std::uniform_real_distribution<double> jitter(-0.25, 0.25);
    for (double x = 0; x < 60; x += 1)
      for (double y = 0; y < 60; y += 1) add(c, x + jitter(random), y + jitter(random), gauss(random));
    cases.push_back({"noisy patch", c, static_cast<std::size_t>(countOf(c) / 200)});
  }
  for (const Case& k : cases) {
    const std::vector<int> m = marks(k.cloud, OutlierSettings());
    EXPECT_LE(m.size(), k.allowed) << k.name << [&] {
      std::string s;
      for (int i : m) s += " " + std::to_string(i) + " (" + std::to_string(k.cloud[3 * i]) + " " + std::to_string(k.cloud[3 * i + 1]) + " " + std::to_string(k.cloud[3 * i + 2]) + ")";
      return s;
    }();
  }
}

TEST(Outliers, LooksAtNothingWithTooFewPointsAndLeavesTheIgnoredOnesAlone) {
  Cloud c;
  // Fifteen points, one of them far: fewer than twice the neighbours.
  for (int i = 0; i < 14; ++i) add(c, i, 0, 0);
  add(c, 1000, 1000, 1000);
  std::vector<uint8_t> use(15, 1);
  double spacing = -1;
  EXPECT_EQ(markOutliers(c.data(), 15, use, OutlierSettings(), &spacing), 0);
  EXPECT_EQ(use, std::vector<uint8_t>(15, 1));
  EXPECT_EQ(spacing, 0);
  // A point not looked at does not count towards them either.
  add(c, 14, 0, 0);
  use.push_back(0);
  EXPECT_EQ(markOutliers(c.data(), 16, use, OutlierSettings(), &spacing), 0);
  EXPECT_EQ(use[15], 0);
  // With it, the far point goes.
  use[15] = 1;
  EXPECT_EQ(markOutliers(c.data(), 16, use, OutlierSettings(), &spacing), 1);
  EXPECT_EQ(use[14], 0);

}

}  // namespace
}  // namespace zormesh
