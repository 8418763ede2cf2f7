// Measures of a reconstructed surface against the true one: Chamfer distance,
// area and enclosed volume, shared by the tests and the benchmarks (this file
// does not need the test framework). The topology of a surface (components,
// border and non-manifold edges, pinched vertices, genus) is the shared
// surface checker's (surface_checker.h).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zormesh_test {

using Point3 = std::array<double, 3>;

/// A triangle surface: corner index triples into positions.
struct TriangleSurface {
  std::vector<Point3> positions;
  std::vector<std::array<int, 3>> triangles;

  /// Sum of the triangles' areas.
  double area() const;
  /// Sum of a . (b x c) / 6 over the triangles: the enclosed volume of a
  /// closed surface whose right-hand normals face out.
  double signedVolume() const;
  /// The length of the diagonal of the positions' bounding box (0 when empty).
  double boxDiagonal() const;
  /// `count` points uniform by area, from a generator seeded with `seed`
  /// (empty for a surface without area).
  std::vector<Point3> sample(int count, uint32_t seed) const;
};

/// Reads an OFF file of triangles (polygons with more corners are split into
/// fans). On failure returns false and says why in `error`.
bool readOff(const std::string& path, TriangleSurface& out, std::string& error);

/// Distance queries to a fixed triangle surface, through a bounding-volume
/// hierarchy of its triangles.
class SurfaceDistance {
 public:
  /// Keeps a copy of what the queries need; `surface` may be discarded after.
  explicit SurfaceDistance(const TriangleSurface& surface);
  /// The distance from p to the nearest point of the surface (infinity for
  /// a surface without triangles).
  double operator()(const Point3& p) const;

 private:
  struct Node {
    double lo[3], hi[3];
    int first, count;  ///< leaf: its triangles order_[first .. first + count); inner: count == 0
    int second;        ///< inner: the children are nodes first and second
  };
  std::vector<std::array<Point3, 3>> corners_;
  std::vector<int> order_;
  std::vector<Node> nodes_;
  int build(int first, int count);
};

/// The symmetric Chamfer distance between surfaces A and B: the mean distance
/// from `samples` points uniform on A to B and the mean from as many on B to
/// A, averaged. Infinity when one surface has no triangles.
double chamferDistance(const TriangleSurface& a, const TriangleSurface& b, int samples, uint32_t seed);

/// The same against a surface known by its exact distance function and by
/// points uniform on it (e.g. a sphere: | |p - c| - r |).
double chamferDistance(const TriangleSurface& a, const std::function<double(const Point3&)>& distanceToTruth,
                       const std::vector<Point3>& truthSamples, int samples, uint32_t seed);

}  // namespace zormesh_test
