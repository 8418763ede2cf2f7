#include "surface/triangle_confidence.h"

#include <cmath>
#include <limits>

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
  std::vector<double> spacing(vertexCount, std::numeric_limits<double>::infinity());
  for (std::size_t t = 0; t < triangleCount; ++t) {
    const int32_t* c = corners + 3 * t;
    for (int e = 0; e < 3; ++e) {
      const double length = edgeLength(xyz, c[e], c[(e + 1) % 3]);
      if (length <= 0) continue;
      spacing[c[e]] = std::fmin(spacing[c[e]], length);
      spacing[c[(e + 1) % 3]] = std::fmin(spacing[c[(e + 1) % 3]], length);
    }
  }
  std::vector<float> confidence(triangleCount, 1.0f);
  for (std::size_t t = 0; t < triangleCount; ++t) {
    const int32_t* c = corners + 3 * t;
    double longest = 0, s = 0;
    for (int e = 0; e < 3; ++e) {
      longest = std::fmax(longest, edgeLength(xyz, c[e], c[(e + 1) % 3]));
      s += std::isfinite(spacing[c[e]]) ? spacing[c[e]] : 0;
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
