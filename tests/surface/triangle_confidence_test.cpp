// Triangle confidence against its definition, computed the slow way (the
// distances from each vertex to every other, sorted, the 8 smallest
// averaged), on random soups, on a sampled sheet with one bridge across a
// hole, and on a fan of long triangles across an opening.

#include "surface/triangle_confidence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using zormesh::triangleConfidence;

double lengthOf(const std::vector<float>& xyz, int32_t a, int32_t b) {
  double d2 = 0;
  for (int k = 0; k < 3; ++k) {
    const double d = double(xyz[3 * a + k]) - xyz[3 * b + k];
    d2 += d * d;
  }
  return std::sqrt(d2);
}

/// min(1, 2 s / L) with s the mean over the corners of the mean distance to
/// the corner's 8 nearest other vertices of the triangles, by measuring
/// every pair.
std::vector<float> bruteForce(const std::vector<float>& xyz, const std::vector<int32_t>& tri) {
  const std::size_t n = xyz.size() / 3, m = tri.size() / 3;
  std::vector<bool> used(n, false);
  for (int32_t c : tri) used[c] = true;
  std::vector<double> spacing(n, 0);
  for (std::size_t v = 0; v < n; ++v) {
    if (!used[v]) continue;
    std::vector<double> d;
    for (std::size_t w = 0; w < n; ++w) {
      if (w != v && used[w]) d.push_back(lengthOf(xyz, int32_t(v), int32_t(w)));
    }
    if (d.empty()) continue;
    std::sort(d.begin(), d.end());
    const std::size_t k = std::min<std::size_t>(8, d.size());
    double sum = 0;
    for (std::size_t i = 0; i < k; ++i) sum += d[i];
    spacing[v] = sum / double(k);
  }
  std::vector<float> out(m, 1.0f);
  for (std::size_t t = 0; t < m; ++t) {
    double longest = 0, s = 0;
    for (int e = 0; e < 3; ++e) {
      longest = std::fmax(longest, lengthOf(xyz, tri[3 * t + e], tri[3 * t + (e + 1) % 3]));
      s += spacing[tri[3 * t + e]];
    }
    if (longest > 0) out[t] = static_cast<float>(std::fmin(1.0, 2.0 * (s / 3) / longest));
  }
  return out;
}

TEST(TriangleConfidence, MatchesTheDefinitionOnRandomSoups) {
  std::mt19937 rng(20261226);
  for (int round = 0; round < 200; ++round) {
    const int n = 3 + int(rng() % 40), m = int(rng() % 60);
    std::uniform_real_distribution<float> coordinate(-2, 2);
    std::vector<float> xyz(3 * n);
    for (float& c : xyz) c = coordinate(rng);
    // Repeated corners make degenerate triangles and zero-length edges;
    // some vertices are used by no triangle.
    if (n > 4) std::copy(xyz.begin(), xyz.begin() + 3, xyz.begin() + 3);
    std::vector<int32_t> tri(3 * m);
    for (int32_t& c : tri) c = int32_t(rng() % n);
    const std::vector<float> got = triangleConfidence(xyz.data(), n, tri.data(), m);
    const std::vector<float> want = bruteForce(xyz, tri);
    ASSERT_EQ(got.size(), want.size());
    for (int t = 0; t < m; ++t) ASSERT_EQ(got[t], want[t]) << "round " << round << " triangle " << t;
  }
}

/// A sheet of (k - 1) x (k - 1) unit squares in z = 0, two triangles a
/// cell, less the cells `skip` names; then the triangles `extra` adds (the
/// ones that must be marked as bridged).
struct Sheet {
  int k;
  std::vector<float> xyz;
  std::vector<int32_t> tri;
  std::size_t firstExtra = 0;
  int32_t at(int i, int j) const { return int32_t(j * k + i); }
  template <class Skip>
  Sheet(int size, Skip skip) : k(size) {
    for (int j = 0; j < k; ++j) {
      for (int i = 0; i < k; ++i) xyz.insert(xyz.end(), {float(i), float(j), 0.0f});
    }
    for (int j = 0; j + 1 < k; ++j) {
      for (int i = 0; i + 1 < k; ++i) {
        if (skip(i, j)) continue;
        tri.insert(tri.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j), at(i + 1, j + 1), at(i, j + 1)});
      }
    }
    firstExtra = tri.size() / 3;
  }
  /// The confidence, checked against the brute force, below the bridged
  /// bound exactly on the extra triangles.
  std::vector<float> checkedConfidence() const {
    const std::vector<float> c = triangleConfidence(xyz.data(), xyz.size() / 3, tri.data(), tri.size() / 3);
    const std::vector<float> want = bruteForce(xyz, tri);
    for (std::size_t t = 0; t < c.size(); ++t) {
      EXPECT_EQ(c[t], want[t]) << t;
      if (t >= firstExtra) {
        EXPECT_LT(c[t], zormesh::kBridgedConfidence) << t;
      } else {
        EXPECT_GE(c[t], zormesh::kBridgedConfidence) << t;
      }
    }
    return c;
  }
};

TEST(TriangleConfidence, MarksOnlyTheBridgeAcrossAHole) {
  // A 16 x 16 grid of unit squares with a 6 x 6 block of cells replaced by
  // two triangles spanning the hole's corners.
  Sheet s(17, [](int i, int j) { return i >= 5 && i < 11 && j >= 5 && j < 11; });
  s.tri.insert(s.tri.end(), {s.at(5, 5), s.at(11, 5), s.at(11, 11), s.at(5, 5), s.at(11, 11), s.at(5, 11)});
  const std::vector<float> c = s.checkedConfidence();
  // The bridge spans the 36 units of the hole, of the sheet's 256.
  EXPECT_NEAR(zormesh::bridgedAreaFraction(s.xyz.data(), s.tri.data(), s.tri.size() / 3, c), 36.0 / 256.0, 1e-12);
}

TEST(TriangleConfidence, MarksAFanOfLongTrianglesFromOneVertex) {
  // A 15 x 15 grid of unit squares and a fan from the middle of its top
  // row to every edge of its bottom row, as a closure spans an opening from
  // few vertices: most edges at the fan's apex are the fan's own, so the
  // lengths of the edges there are no measure of the spacing, while the
  // apex's nearest vertices are.
  Sheet s(16, [](int, int) { return false; });
  for (int i = 0; i + 1 < s.k; ++i) s.tri.insert(s.tri.end(), {s.at(i, 0), s.at(7, s.k - 1), s.at(i + 1, 0)});
  s.checkedConfidence();
}

}  // namespace
