// Deterministic test points shared by the benchmarks, so that zormesh and
// the comparison tools receive exactly the same float coordinates in exactly
// the same order, and a reader for zormesh's point files.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zormesh {
namespace bench {

/// The point distributions the benchmarks know.
enum class Distribution {
  Cube,    ///< uniform in [-1, 1]^3
  Sphere,  ///< uniform on the surface of the unit sphere
  Torus,   ///< uniform on the surface of a torus around the z axis
  /// A regular grid of about N points in [-1, 1]^3 in scan order, x fastest
  /// (see generatePoints); only the insertion benchmarks take it.
  Grid,
};

/// Major radius (centre of the tube to the z axis) of the Torus distribution.
constexpr double kTorusMajorRadius = 0.7;
/// Minor radius (radius of the tube) of the Torus distribution.
constexpr double kTorusMinorRadius = 0.25;

/// Parses "cube", "sphere" or "torus".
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
  if (std::strcmp(name, "torus") == 0) {
    *out = Distribution::Torus;
    return true;
  }
  return false;
}

/// Parses the words of the insertion benchmarks: those of parseDistribution
/// and "grid".
/// @param name  the command-line word
/// @param out   receives the distribution when the word is known
/// @return false for any other word
inline bool parseInsertionDistribution(const char* name, Distribution* out) {
  if (std::strcmp(name, "grid") == 0) {
    *out = Distribution::Grid;
    return true;
  }
  return parseDistribution(name, out);
}

/// The name printed for a distribution.
inline const char* distributionName(Distribution d) {
  switch (d) {
    case Distribution::Cube:
      return "cube";
    case Distribution::Sphere:
      return "sphere";
    case Distribution::Torus:
      return "torus";
    case Distribution::Grid:
      return "grid";
  }
  return "unknown";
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

/// The seed of the query points, a stream independent of the sites'.
constexpr uint64_t kQuerySeed = 0x0E7A11C0DE5EEDull;

/// Clamps a coordinate rounded to float into [-1, 1].
inline float clampToUnitBox(double c) {
  float f = static_cast<float>(c);
  if (f > 1.0f) f = 1.0f;
  if (f < -1.0f) f = -1.0f;
  return f;
}

/// A unit vector of the plane with a uniformly distributed direction:
/// rejection sampling of the unit disc (draws with squared radius above 1 or
/// below 1e-6 are retried), then division by the radius in double. Only
/// exactly rounded operations are used (no trigonometry), so the result is
/// the same on every IEEE machine.
inline void uniformPlaneDirection(SplitMix64& rng, double* c, double* s) {
  double a, b, r2;
  do {
    a = rng.symmetricUnit();
    b = rng.symmetricUnit();
    r2 = a * a + b * b;
  } while (r2 > 1.0 || r2 < 1e-6);
  const double r = std::sqrt(r2);
  *c = a / r;
  *s = b / r;
}

/// Generates the Grid distribution: k^3 points, k = cbrt(n) rounded to the
/// nearest integer (at least 1), on the lattice of spacing h, the largest power
/// of two not above 2 with (k - 1) h <= 2, centred on the origin: point
/// (i, j, l) is ((2i - (k - 1)) h / 2, (2j - (k - 1)) h / 2,
/// (2l - (k - 1)) h / 2), listed with i fastest, then j, then l. Every
/// coordinate is a small multiple of a power of two, exact in float and on
/// the mesh grid of the box [-1, 1]^3, so the lattice stays exactly regular:
/// the corners of each of its cubes are exactly cospherical.
/// @param n  about the number of points wanted (1000000 gives 100^3)
/// @return 3 k^3 floats
inline std::vector<float> generateGrid(size_t n) {
  size_t k = static_cast<size_t>(std::llround(std::cbrt(static_cast<double>(n))));
  if (k < 1) k = 1;
  double h = 2.0;
  while (static_cast<double>(k - 1) * h > 2.0) h *= 0.5;
  std::vector<float> xyz;
  xyz.reserve(3 * k * k * k);
  auto coordinate = [&](size_t i) {
    return static_cast<float>((2.0 * static_cast<double>(i) - static_cast<double>(k - 1)) * h * 0.5);
  };
  for (size_t l = 0; l < k; ++l) {
    for (size_t j = 0; j < k; ++j) {
      for (size_t i = 0; i < k; ++i) {
        xyz.push_back(coordinate(i));
        xyz.push_back(coordinate(j));
        xyz.push_back(coordinate(l));
      }
    }
  }
  return xyz;
}

/// Generates n points of the distribution as x, y, z float triples (for
/// Grid, about n: see generateGrid).
///
/// Cube: three independent symmetricUnit() draws per point.
/// Sphere: rejection sampling of the unit ball (draws with squared radius
/// above 1 or below 1e-6 are retried), then projection to the surface in
/// double and rounding to float; the rounded coordinates are clamped to
/// [-1, 1] so that every point stays inside the box [-1, 1]^3 both
/// benchmarks build over.
/// Torus: the point (R + r cos v) (cos u, sin u), r sin v with R =
/// kTorusMajorRadius and r = kTorusMinorRadius. The direction (cos u, sin u)
/// and the direction (cos v, sin v) are each drawn by uniformPlaneDirection;
/// the pair is kept with probability (R + r cos v) / (R + r), by comparing
/// (t + 1) / 2 * (R + r) with R + r cos v for a further draw t, since the
/// torus' area element is proportional to R + r cos v; a rejected pair is
/// drawn again in full. The coordinates are computed in double and rounded
/// to float (and clamped like the sphere's, though the torus lies well
/// inside [-1, 1]^3: |x|, |y| <= 0.95 and |z| <= 0.25).
///
/// @param d  distribution
/// @param n  number of points
/// @return 3n floats (Grid: 3 k^3)
inline std::vector<float> generatePoints(Distribution d, size_t n) {
  if (d == Distribution::Grid) return generateGrid(n);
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
    if (d == Distribution::Torus) {
      const double major = kTorusMajorRadius;
      const double minor = kTorusMinorRadius;
      double cu, su, cv, sv, t;
      do {
        uniformPlaneDirection(rng, &cu, &su);
        uniformPlaneDirection(rng, &cv, &sv);
        t = (static_cast<double>(rng.symmetricUnit()) + 1.0) * 0.5;
      } while (t * (major + minor) > major + minor * cv);
      const double ring = major + minor * cv;
      xyz.push_back(clampToUnitBox(ring * cu));
      xyz.push_back(clampToUnitBox(ring * su));
      xyz.push_back(clampToUnitBox(minor * sv));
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

/// Generates q query points uniform in [-0.9, 0.9]^3 as x, y, z float
/// triples, from the kQuerySeed stream: each coordinate is symmetricUnit()
/// multiplied by 0.9f in float (one correctly rounded product, so the same
/// on every IEEE machine). The margin of 0.1 keeps the queries well inside
/// the convex hull of many cube sites.
/// @param q  number of query points
/// @return 3q floats
inline std::vector<float> generateQueries(size_t q) {
  std::vector<float> xyz;
  xyz.reserve(3 * q);
  SplitMix64 rng(kQuerySeed);
  for (size_t i = 0; i < 3 * q; ++i) xyz.push_back(rng.symmetricUnit() * 0.9f);
  return xyz;
}

/// White space between the values of a point file.
inline bool isPointFileBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

/// The contents of a point file.
struct PointFile {
  bool ok = false;      ///< true when the file was read in full
  std::string error;    ///< why reading failed, when !ok
  float lower[3] = {};  ///< lower corner of the file's box
  float upper[3] = {};  ///< upper corner of the file's box
  std::vector<float> xyz;  ///< the points as x, y, z float triples
};

/// Reads a point file in zormesh's format: text made of an integer count n,
/// six floats (the lower corner x y z, then the upper corner x y z of the box
/// the points lie in), then n lines of x y z, all separated by white space.
/// The values are parsed as floats (strtof, the "C" locale's decimal point).
/// Reading fails on a count that is not a positive integer, a missing or
/// malformed number, anything but white space after the last point, a box
/// whose lower corner is not below its upper corner on every axis, and a
/// point outside the closed box.
/// @param path  the file to read
/// @return the points, or ok == false with the reason in `error`
inline PointFile readPointFile(const std::string& path) {
  PointFile out;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    out.error = "cannot open " + path;
    return out;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  const char* cursor = text.c_str();

  while (isPointFileBlank(*cursor)) ++cursor;
  char* end = nullptr;
  errno = 0;
  // strtoull would take a sign; the count must start with a digit.
  const unsigned long long count =
      (*cursor >= '0' && *cursor <= '9') ? std::strtoull(cursor, &end, 10) : 0;
  if (count == 0 || errno != 0 || !isPointFileBlank(*end)) {
    out.error = path + ": the first value is not a positive point count";
    return out;
  }
  cursor = end;

  // Reads the next float into *value; false at the end of the text, on a
  // word that is not a number and on a value too large for a float (strtof
  // gives infinity then; a value too small to be normal is taken as rounded).
  auto nextFloat = [&cursor](float* value) {
    char* stop = nullptr;
    const float v = std::strtof(cursor, &stop);
    if (stop == cursor || !std::isfinite(v)) return false;
    if (*stop != '\0' && !isPointFileBlank(*stop)) return false;
    cursor = stop;
    *value = v;
    return true;
  };

  for (int a = 0; a < 3; ++a) {
    if (!nextFloat(&out.lower[a])) {
      out.error = path + ": malformed lower corner of the box";
      return out;
    }
  }
  for (int a = 0; a < 3; ++a) {
    if (!nextFloat(&out.upper[a])) {
      out.error = path + ": malformed upper corner of the box";
      return out;
    }
  }
  for (int a = 0; a < 3; ++a) {
    if (!(out.lower[a] < out.upper[a])) {
      out.error = path + ": the box's lower corner is not below its upper corner";
      return out;
    }
  }

  // Every value takes at least two characters (a digit and a separator), so
  // a count larger than the text allows is not reserved for in full.
  out.xyz.reserve(static_cast<size_t>(
      std::min<unsigned long long>(3 * count, text.size() / 2 + 3)));
  for (unsigned long long i = 0; i < count; ++i) {
    for (int a = 0; a < 3; ++a) {
      float v = 0.0f;
      if (!nextFloat(&v)) {
        out.error = path + ": point " + std::to_string(i) + " of " + std::to_string(count) +
                    " is missing or malformed";
        out.xyz.clear();
        return out;
      }
      if (v < out.lower[a] || v > out.upper[a]) {
        out.error = path + ": point " + std::to_string(i) + " lies outside the box";
        out.xyz.clear();
        return out;
      }
      out.xyz.push_back(v);
    }
  }
  while (isPointFileBlank(*cursor)) ++cursor;
  if (*cursor != '\0') {
    out.error = path + ": more values than the count announces";
    out.xyz.clear();
    return out;
  }
  out.ok = true;
  return out;
}

/// readPointFile for a benchmark's command line: the points into `xyz` and
/// the box into lower and upper, or the reason on the standard error.
/// @return whether the file was read
inline bool loadPointFile(const std::string& path, std::vector<float>* xyz, float lower[3], float upper[3]) {
  PointFile file = readPointFile(path);
  if (!file.ok) {
    std::fprintf(stderr, "%s\n", file.error.c_str());
    return false;
  }
  *xyz = std::move(file.xyz);
  for (int k = 0; k < 3; ++k) {
    lower[k] = file.lower[k];
    upper[k] = file.upper[k];
  }
  return true;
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
