// Deterministic test points shared by the insertion benchmarks, so that
// zormesh and the comparison triangulation receive exactly the same float
// coordinates in exactly the same order.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace zormesh {
namespace bench {

/// The point distributions the benchmarks know.
enum class Distribution {
  Cube,    ///< uniform in [-1, 1]^3
  Sphere,  ///< uniform on the surface of the unit sphere
};

/// Parses "cube" or "sphere".
/// @param name  the command-line word
/// @param out   receives the distribution when the word is known
/// @return false for any other word
inline bool parseDistribution(const char* name, Distribution* out) {
  if (std::strcmp(name, "cube") == 0) {
    *out = Distribution::Cube;
    return true;
  }
  if (std::strcmp(name, "sphere") == 0) {
    *out = Distribution::Sphere;
    return true;
  }
  return false;
}

/// The name printed for a distribution.
inline const char* distributionName(Distribution d) {
  return d == Distribution::Cube ? "cube" : "sphere";
}

/// SplitMix64: a tiny generator with a fixed, fully specified output
/// sequence. The standard library's engines are fixed too, but its
/// distributions are not, so the mapping to floats is done here by hand.
class SplitMix64 {
 public:
  /// @param seed  the starting state; the same seed gives the same sequence
  explicit SplitMix64(uint64_t seed) : state_(seed) {}

  /// The next 64 random bits.
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  /// A float uniform in [-1, 1): 24 random bits give k in [0, 2^24), and
  /// k * 2^-23 - 1 is computed exactly in float (every value is a multiple
  /// of 2^-23 of magnitude at most 1), so no rounding depends on the compiler.
  float symmetricUnit() {
    const uint32_t k = static_cast<uint32_t>(next() >> 40);
    return static_cast<float>(k) * 0x1p-23f - 1.0f;
  }

 private:
  uint64_t state_;
};

/// The seed every benchmark run uses.
constexpr uint64_t kPointSeed = 0x5EED2024C0FFEEull;

/// Generates n points of the distribution as x, y, z float triples.
///
/// Cube: three independent symmetricUnit() draws per point.
/// Sphere: rejection sampling of the unit ball (draws with squared radius
/// above 1 or below 1e-6 are retried), then projection to the surface in
/// double and rounding to float; the rounded coordinates are clamped to
/// [-1, 1] so that every point stays inside the box [-1, 1]^3 both
/// benchmarks build over.
///
/// @param d  distribution
/// @param n  number of points
/// @return 3n floats
inline std::vector<float> generatePoints(Distribution d, size_t n) {
  std::vector<float> xyz;
  xyz.reserve(3 * n);
  SplitMix64 rng(kPointSeed);
  for (size_t i = 0; i < n; ++i) {
    if (d == Distribution::Cube) {
      xyz.push_back(rng.symmetricUnit());
      xyz.push_back(rng.symmetricUnit());
      xyz.push_back(rng.symmetricUnit());
      continue;
    }
    double x, y, z, r2;
    do {
      x = rng.symmetricUnit();
      y = rng.symmetricUnit();
      z = rng.symmetricUnit();
      r2 = x * x + y * y + z * z;
    } while (r2 > 1.0 || r2 < 1e-6);
    const double r = std::sqrt(r2);
    for (double c : {x / r, y / r, z / r}) {
      float f = static_cast<float>(c);
      if (f > 1.0f) f = 1.0f;
      if (f < -1.0f) f = -1.0f;
      xyz.push_back(f);
    }
  }
  return xyz;
}

/// Parses the point count: a positive decimal integer.
/// @return false when the word is not one
inline bool parseCount(const char* word, size_t* out) {
  char* end = nullptr;
  const unsigned long long v = std::strtoull(word, &end, 10);
  if (end == word || *end != '\0' || v == 0) return false;
  *out = static_cast<size_t>(v);
  return true;
}

}  // namespace bench
}  // namespace zormesh
