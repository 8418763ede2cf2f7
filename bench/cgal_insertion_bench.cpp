// Times the insertion of the same generated points into CGAL's 3D Delaunay
// triangulation, as the yardstick for zormesh's insertion, with CGAL's
// location hierarchy (Fast_location) and the exact-predicates kernel:
//  - by default, one insert(p) per point in input order (no spatial sort),
//    the yardstick of zormesh's input order;
//  - with the mode word `range`, one insert(points.begin(), points.end()):
//    CGAL's range insertion, which copies the points, sorts them spatially
//    (spatial_sort: BRIO rounds, Hilbert order within each) and inserts each
//    one from the vertex of the one before, the yardstick of zormesh's
//    sorted order. The copy and the sort count in the time and the memory.
//
// Usage: cgal_insertion_bench cube|sphere|torus|grid N [input|range]
// Prints one line of key=value fields, in the same form as
// zormesh_insertion_bench.

#include <CGAL/Delaunay_triangulation_3.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "memory_probe.h"
#include "point_generator.h"

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Delaunay = CGAL::Delaunay_triangulation_3<Kernel, CGAL::Default, CGAL::Fast_location>;
using Point = Delaunay::Point;

/// Prints the usage line and returns the exit status for a bad command line.
int usage(const char* program) {
  std::fprintf(stderr, "usage: %s cube|sphere|torus|grid N [input|range]\n", program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zormesh;
  if (argc < 3 || argc > 4) return usage(argv[0]);
  bench::Distribution distribution;
  size_t requested = 0;
  if (!bench::parseInsertionDistribution(argv[1], &distribution) || !bench::parseCount(argv[2], &requested)) {
    return usage(argv[0]);
  }
  bool range = false;
  if (argc == 4) {
    if (std::strcmp(argv[3], "range") == 0) {
      range = true;
    } else if (std::strcmp(argv[3], "input") != 0) {
      return usage(argv[0]);
    }
  }

  // The same float values as zormesh receives, widened to double, converted
  // before measuring so that neither the floats nor the CGAL points count.
  // The grid has about N points, the other distributions exactly N.
  const std::vector<float> xyz = bench::generatePoints(distribution, requested);
  const size_t n = xyz.size() / 3;
  std::vector<Point> points;
  points.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    points.emplace_back(static_cast<double>(xyz[3 * i]), static_cast<double>(xyz[3 * i + 1]),
                        static_cast<double>(xyz[3 * i + 2]));
  }

  bench::PeakResidentMeter meter;
  meter.begin();
  Delaunay triangulation;

  const auto start = std::chrono::steady_clock::now();
  if (range) {
    triangulation.insert(points.begin(), points.end());
  } else {
    for (const Point& p : points) triangulation.insert(p);
  }
  const auto stop = std::chrono::steady_clock::now();
  meter.end();

  const double seconds = std::chrono::duration<double>(stop - start).count();
  const double bytesPerPoint = static_cast<double>(meter.growth()) / static_cast<double>(n);
  const size_t vertices = triangulation.number_of_vertices();
  std::printf(
      "tool=cgal order=%s dist=%s n=%zu points=%zu seconds=%.6f points_per_second=%.0f "
      "peak_bytes_per_point=%.1f finite_cells=%zu cells=%zu inserted=%zu duplicates=%zu valid=%s mem=%s\n",
      range ? "range" : "input", bench::distributionName(distribution), requested, n, seconds,
      static_cast<double>(n) / seconds,
      bytesPerPoint, static_cast<size_t>(triangulation.number_of_finite_cells()),
      static_cast<size_t>(triangulation.number_of_cells()), vertices,
      n - vertices, n <= 100000 ? (triangulation.is_valid() ? "yes" : "NO") : "unchecked",
      meter.method());
  return 0;
}
