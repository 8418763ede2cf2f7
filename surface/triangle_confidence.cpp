#include "surface/triangle_confidence.h"

#include <cmath>
#include <cstdint>

#include "geometry/nearest_points.h"
#include "platform/thread_pool.h"

namespace zormesh {

namespace {

/// Nearest vertices a vertex's spacing is measured over.
constexpr int kSpacingNeighbours = 8;

double edgeLength(const float* xyz, int32_t a, int32_t b) {
  double d2 = 0;
  for (int k = 0; k < 3; ++k) {
    const double d = double(xyz[3 * a + k]) - xyz[3 * b + k];
    d2 += d * d;
  }
  return std::sqrt(d2);
}

double triangleArea(const float* xyz, const int32_t* c) {
  double u[3], v[3];
  for (int k = 0; k < 3; ++k) {
    u[k] = double(xyz[3 * c[1] + k]) - xyz[3 * c[0] + k];
    v[k] = double(xyz[3 * c[2] + k]) - xyz[3 * c[0] + k];
  }
  const double x = u[1] * v[2] - u[2] * v[1], y = u[2] * v[0] - u[0] * v[2], z = u[0] * v[1] - u[1] * v[0];
  return 0.5 * std::sqrt(x * x + y * y + z * z);
}

}  // namespace

std::vector<float> triangleConfidence(const float* xyz, std::size_t vertexCount, const int32_t* corners,
                                      std::size_t triangleCount, int threads) {
  // The spacing at a vertex is that of the samples around it: the mean
  // distance to its kSpacingNeighbours nearest vertices of the surface.
  // Not the lengths of the surface's own edges there: at a vertex on the
  // rim of an unsampled region most edges may be the bridge's (a fan of
  // long triangles across the opening), and their median would take the
  // bridge's size for the spacing. (A one-sided scan of the bunny, smoothed:
  // the edges' medians marked 35 % of the area, while the triangles over
  // the unseen half, their longest edges over ten times the median edge,
  // are 48 % of it; the nearest vertices mark 49 %, and nothing of a
  // sampled surface.)
  std::vector<uint8_t> used(vertexCount, 0);
  for (std::size_t k = 0; k < 3 * triangleCount; ++k) used[corners[k]] = 1;
  std::vector<int> points;
  for (std::size_t v = 0; v < vertexCount; ++v) {
    const float* p = xyz + 3 * v;
    if (used[v] != 0 && std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])) {
      points.push_back(static_cast<int>(v));
    }
  }
  std::vector<double> spacing(vertexCount, 0);
  if (points.size() > 1) {
    const NearestPoints grid(xyz, points);
    ThreadPool pool(threads);
    // Each chunk writes the spacings of its own vertices: the same values
    // for any thread count.
    pool.forEachChunk(pool.plan(grid.size(), 1024), [&](std::size_t, std::size_t begin, std::size_t end) {
      std::vector<NearPoint> best;
      double guess = 0;
      for (std::size_t at = begin; at < end; ++at) {
        grid.nearest(at, kSpacingNeighbours, guess, best);
        double sum = 0;
        for (const NearPoint& n : best) sum += std::sqrt(n.d2);
        spacing[static_cast<std::size_t>(points[static_cast<std::size_t>(grid.rankAt(at))])] =
            sum / static_cast<double>(best.size());
        guess = best.back().d2;
      }
    });
  }
  std::vector<float> confidence(triangleCount, 1.0f);
  for (std::size_t t = 0; t < triangleCount; ++t) {
    const int32_t* c = corners + 3 * t;
    double longest = 0, s = 0;
    for (int e = 0; e < 3; ++e) {
      longest = std::fmax(longest, edgeLength(xyz, c[e], c[(e + 1) % 3]));
      s += spacing[c[e]];
    }
    s /= 3;
    if (longest > 0) confidence[t] = static_cast<float>(std::fmin(1.0, 2.0 * s / longest));
  }
  return confidence;
}

double bridgedAreaFraction(const float* xyz, const int32_t* corners, std::size_t triangleCount,
                           const std::vector<float>& confidence) {
  double total = 0, bridged = 0;
  for (std::size_t t = 0; t < triangleCount; ++t) {
    const double a = triangleArea(xyz, corners + 3 * t);
    total += a;
    if (confidence[t] < kBridgedConfidence) bridged += a;
  }
  return total > 0 ? bridged / total : 0;
}

}  // namespace zormesh
