#include "surface/triangle_confidence.h"

#include <algorithm>
#include <cmath>

namespace zormesh {

namespace {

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
                                      std::size_t triangleCount) {
  // The median of the edges at a vertex: the few long edges of a bridge
  // that reach a vertex on the border of an unsampled region do not move
  // it, and neither does one very short edge between two samples that
  // happen to lie close together. Each edge is seen from both triangles.
  //
  // The lengths are grouped by vertex with a counting sort (a prefix sum of
  // the corners' degrees), and only each vertex's dozen lengths are sorted:
  // one global sort of 6 lengths per triangle cost more than the rest of
  // the pass.
  std::vector<std::size_t> first(vertexCount + 1, 0);
  for (std::size_t t = 0; t < triangleCount; ++t) {
    for (int e = 0; e < 3; ++e) first[corners[3 * t + e] + 1] += 2;
  }
  for (std::size_t v = 0; v < vertexCount; ++v) first[v + 1] += first[v];
  std::vector<float> lengths(first[vertexCount]);
  std::vector<std::size_t> cursor(first.begin(), first.end() - 1);
  for (std::size_t t = 0; t < triangleCount; ++t) {
    const int32_t* c = corners + 3 * t;
    for (int e = 0; e < 3; ++e) {
      const float length = static_cast<float>(edgeLength(xyz, c[e], c[(e + 1) % 3]));
      lengths[cursor[c[e]]++] = length;
      lengths[cursor[c[(e + 1) % 3]]++] = length;
    }
  }
  std::vector<double> spacing(vertexCount, 0);
  for (std::size_t v = 0; v < vertexCount; ++v) {
    if (first[v] == first[v + 1]) continue;
    float* begin = lengths.data() + first[v];
    float* end = lengths.data() + first[v + 1];
    std::sort(begin, end);
    spacing[v] = begin[(end - begin) / 2];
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
