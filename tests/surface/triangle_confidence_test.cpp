// Triangle confidence against its definition, computed the slow way (every
// edge length at a vertex listed by a scan of all triangles, sorted, the
// middle one taken), on random soups and on a sampled sheet with one bridge
// across a hole.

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

/// min(1, 2 s / L) with s the mean over the corners of the median of the
/// edge lengths at that corner (each triangle's two edges at it), by a full
/// scan of the triangles for every vertex.
std::vector<float> bruteForce(const std::vector<float>& xyz, const std::vector<int32_t>& tri) {
  const std::size_t n = xyz.size() / 3, m = tri.size() / 3;
  std::vector<double> spacing(n, 0);
  for (std::size_t v = 0; v < n; ++v) {
    std::vector<float> at;
    for (std::size_t t = 0; t < m; ++t) {
      for (int e = 0; e < 3; ++e) {
        const int32_t a = tri[3 * t + e], b = tri[3 * t + (e + 1) % 3];
        // Stored in single precision, as the spacing is.
        if (a == int32_t(v)) at.push_back(static_cast<float>(lengthOf(xyz, a, b)));
        if (b == int32_t(v)) at.push_back(static_cast<float>(lengthOf(xyz, a, b)));
      }
    }
    if (at.empty()) continue;
    std::sort(at.begin(), at.end());
    spacing[v] = at[at.size() / 2];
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

TEST(TriangleConfidence, MarksOnlyTheBridgeAcrossAHole) {
  // A 16 x 16 grid of unit squares with a 6 x 6 block of cells replaced by
  // two triangles spanning the hole's corners.
  const int k = 17;
  std::vector<float> xyz;
  for (int j = 0; j < k; ++j) {
    for (int i = 0; i < k; ++i) xyz.insert(xyz.end(), {float(i), float(j), 0.0f});
  }
  auto at = [&](int i, int j) { return int32_t(j * k + i); };
  std::vector<int32_t> tri;
  for (int j = 0; j + 1 < k; ++j) {
    for (int i = 0; i + 1 < k; ++i) {
      if (i >= 5 && i < 11 && j >= 5 && j < 11) continue;
      tri.insert(tri.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  }
  const std::size_t bridgeFirst = tri.size() / 3;
  tri.insert(tri.end(), {at(5, 5), at(11, 5), at(11, 11), at(5, 5), at(11, 11), at(5, 11)});
  const std::vector<float> c = triangleConfidence(xyz.data(), xyz.size() / 3, tri.data(), tri.size() / 3);
  const std::vector<float> want = bruteForce(xyz, tri);
  for (std::size_t t = 0; t < c.size(); ++t) {
    ASSERT_EQ(c[t], want[t]) << t;
    if (t >= bridgeFirst) {
      EXPECT_LT(c[t], zormesh::kBridgedConfidence) << t;
    } else {
      EXPECT_GE(c[t], zormesh::kBridgedConfidence) << t;
    }
  }
  // The bridge spans the 36 units of the hole, of the sheet's 256.
  EXPECT_NEAR(zormesh::bridgedAreaFraction(xyz.data(), tri.data(), tri.size() / 3, c), 36.0 / 256.0, 1e-12);
}

}  // namespace
