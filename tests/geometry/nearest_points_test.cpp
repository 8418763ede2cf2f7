// Nearest-point searches on the grid against every pairwise distance: the
// same neighbours, in the same order (equal distances by rank), with the
// same squared distances, for any guess, on clouds that strain the grid
// (ties of a lattice and of shells about a point, duplicates, flat and
// line-shaped boxes, a far point across many empty cells, a dense knot in a
// sparse cloud, fewer points than asked for, thousands of candidates).

#include "geometry/nearest_points.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/random_points.h"
namespace zormesh {
namespace {

using Cloud = std::vector<float>;

void add(Cloud& c, double x, double y, double z) { zormesh_test::appendPoint(c, x, y, z); }

Cloud uniformCube() {
  std::mt19937 random(1);
  std::uniform_real_distribution<double> u(-1, 1);
  Cloud c;
  for (int i = 0; i < 600; ++i) add(c, u(random), u(random), u(random));
  return c;
}

Cloud sphereAndFarPoints() {
  std::mt19937 random(2);
  std::normal_distribution<double> g;
  Cloud c;
  for (int i = 0; i < 800; ++i) {
    const double v[3] = {g(random), g(random), g(random)};
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    add(c, v[0] / n, v[1] / n, v[2] / n);
  }
  for (int i = 0; i < 5; ++i) add(c, 40 + i, -30, 25 * i);
  return c;
}

Cloud latticeWithDuplicates() {
  Cloud c;
  for (int x = 0; x < 10; ++x)
    for (int y = 0; y < 10; ++y)
      for (int z = 0; z < 3; ++z) add(c, x, y, z);
  for (int d = 0; d < 20; ++d) add(c, 4, 4, 1);
  return c;
}

Cloud flatPatchAndLine() {
  std::mt19937 random(3);
  std::uniform_real_distribution<double> u(0, 10);
  Cloud c;
  for (int i = 0; i < 300; ++i) add(c, u(random), u(random), 0);
  for (int i = 0; i < 50; ++i) add(c, 20 + 0.1 * i, 5, 0);
  return c;
}

Cloud line() {
  Cloud c;
  for (int i = 0; i < 200; ++i) add(c, 0.37 * i, 0, 0);
  return c;
}

// A dense knot inside a sparse cloud: from a sparse point hundreds of
// candidates lie at nearly one distance, and a knot point's cell holds
// hundreds.
Cloud knotInSparseCloud() {
  std::mt19937 random(4);
  std::uniform_real_distribution<double> u(0, 10), knot(-1e-3, 1e-3);
  Cloud c;
  for (int i = 0; i < 150; ++i) add(c, u(random), u(random), u(random));
  for (int i = 0; i < 300; ++i) add(c, 5 + knot(random), 5 + knot(random), 5 + knot(random));
  for (int d = 0; d < 4; ++d) add(c, 5, 5, 5);
  return c;
}

// Shells of exactly equal distances about a few centres: up to 12 points
// tie at once, to be ordered by rank.
Cloud shellsOfEqualDistances() {
  Cloud c;
  for (int centre = 0; centre < 4; ++centre) {
    const double x0 = 10 * centre, y0 = 3 * centre, z0 = -2 * centre;
    for (int dx = -2; dx <= 2; ++dx)
      for (int dy = -2; dy <= 2; ++dy)
        for (int dz = -2; dz <= 2; ++dz)
          if (dx * dx + dy * dy + dz * dz <= 4) add(c, x0 + dx, y0 + dy, z0 + dz);
  }
  return c;
}

Cloud fewPoints() {
  Cloud c;
  add(c, 0, 0, 0);
  add(c, 1, 0, 0);
  add(c, 0, 2, 0);
  add(c, 0, 0, 3);
  add(c, 5, 5, 5);
  return c;
}

struct GridCase {
  const char* name;
  Cloud (*make)();
};

class NearestPointsOnClouds : public ::testing::TestWithParam<GridCase> {};

TEST_P(NearestPointsOnClouds, FindTheNearestOfEveryPairwiseDistanceForAnyGuess) {
  const Cloud xyz = GetParam().make();
  const int n = static_cast<int>(xyz.size() / 3);
  // All the points but the second, so that ranks differ from point
  // numbers.
  std::vector<int> points;
  for (int i = 0; i < n; ++i)
    if (i != 1) points.push_back(i);
  const NearestPoints grid(xyz.data(), points);
  ASSERT_EQ(grid.size(), points.size());
  const int m = static_cast<int>(points.size());
  std::vector<int> placeOfRank(m, -1);
  for (std::size_t at = 0; at < grid.size(); ++at) {
    const int r = grid.rankAt(at);
    ASSERT_GE(r, 0);
    ASSERT_LT(r, m);
    ASSERT_EQ(placeOfRank[r], -1) << "rank " << r << " twice";
    placeOfRank[r] = static_cast<int>(at);
    const float* p = grid.positionAt(at);
    for (int k = 0; k < 3; ++k) ASSERT_EQ(p[k], xyz[3 * points[r] + k]);
  }
  std::vector<NearPoint> best;
  for (int want : {1, 8, 16, 50}) {
    double previous = 0;
    for (int r = 0; r < m; ++r) {
      const float* p = &xyz[3 * points[r]];
      std::vector<std::pair<double, int>> all;
      for (int s = 0; s < m; ++s) {
        if (s == r) continue;
        const float* q = &xyz[3 * points[s]];
        const double dx = double(q[0]) - p[0], dy = double(q[1]) - p[1], dz = double(q[2]) - p[2];
        all.push_back({dx * dx + dy * dy + dz * dz, s});
      }
      std::sort(all.begin(), all.end());
      all.resize(std::min<std::size_t>(all.size(), static_cast<std::size_t>(want)));
      for (double guess : {0.0, 1e-12, previous, 1e30}) {
        grid.nearest(static_cast<std::size_t>(placeOfRank[r]), want, guess, best);
        ASSERT_EQ(best.size(), all.size()) << "rank " << r << " want " << want << " guess " << guess;
        for (std::size_t j = 0; j < all.size(); ++j) {
          ASSERT_EQ(best[j].d2, all[j].first) << "rank " << r << " neighbour " << j << " guess " << guess;
          ASSERT_EQ(grid.rankAt(best[j].at), all[j].second) << "rank " << r << " neighbour " << j << " guess " << guess;
        }
      }
      previous = 1.5 * all.back().first;
    }
  }
}

const GridCase kGridCases[] = {
    {"uniform_cube", uniformCube},         {"sphere_and_far_points", sphereAndFarPoints},
    {"lattice_with_duplicates", latticeWithDuplicates}, {"flat_patch_and_line", flatPatchAndLine},
    {"line", line},                        {"few_points", fewPoints},
    {"knot_in_sparse_cloud", knotInSparseCloud}, {"shells_of_equal_distances", shellsOfEqualDistances},
};

INSTANTIATE_TEST_SUITE_P(Clouds, NearestPointsOnClouds, ::testing::ValuesIn(kGridCases),
                         [](const ::testing::TestParamInfo<GridCase>& info) { return std::string(info.param.name); });

// Thousands of candidates at once (a guess holding every point, or a
// point of a knot whose cell holds thousands): more than the search sorts
// in buckets of about one each.
TEST(NearestPointsManyCandidates, FindTheNearestOfEveryPairwiseDistance) {
  std::mt19937 random(5);
  std::uniform_real_distribution<double> u(-4, 4), knot(-0.01, 0.01);
  Cloud xyz;
  for (int i = 0; i < 1000; ++i) add(xyz, u(random), u(random), u(random));
  for (int i = 0; i < 5000; ++i) add(xyz, 1 + knot(random), knot(random), knot(random));
  const int n = static_cast<int>(xyz.size() / 3);
  std::vector<int> points(n);
  for (int i = 0; i < n; ++i) points[i] = i;
  const NearestPoints grid(xyz.data(), points);
  std::vector<NearPoint> best;
  for (std::size_t at = 0; at < grid.size(); at += 37) {
    const float* p = grid.positionAt(at);
    const int r = grid.rankAt(at);
    std::vector<std::pair<double, int>> all;
    for (int s = 0; s < n; ++s) {
      if (s == r) continue;
      const float* q = &xyz[3 * s];
      const double dx = double(q[0]) - p[0], dy = double(q[1]) - p[1], dz = double(q[2]) - p[2];
      all.push_back({dx * dx + dy * dy + dz * dz, s});
    }
    std::sort(all.begin(), all.end());
    for (int want : {16, 300}) {
      for (double guess : {0.0, 1e30}) {
        grid.nearest(at, want, guess, best);
        ASSERT_EQ(best.size(), static_cast<std::size_t>(want));
        for (int j = 0; j < want; ++j) {
          ASSERT_EQ(best[j].d2, all[j].first) << "rank " << r << " neighbour " << j << " guess " << guess;
          ASSERT_EQ(grid.rankAt(best[j].at), all[j].second) << "rank " << r << " neighbour " << j << " guess " << guess;
        }
      }
    }
  }
}

}  // namespace
}  // namespace zormesh
