// Times CGAL's natural-neighbour coordinates in 3D, as the yardstick for
// zormesh's: a Delaunay triangulation of N cube sites (exact-predicates
// kernel, Fast_location hierarchy) is built by range insertion, CGAL's
// usual construction (spatially sorted), and timed on its own; then
// CGAL::laplace_natural_neighbor_coordinates_3 is called for each of Q
// query points uniform in [-0.9, 0.9]^3, and only those calls are timed for
// the query rate.
//
// Location hint. The function takes an optional start cell but returns no
// cell, so the previous query's cell is not available as such. With
// `previous` (the default) the hint is a cell incident to the first natural
// neighbour the previous successful query returned (Vertex::cell()), the
// nearest thing to that query's cell the API hands out. Note that with
// Fast_location a hint makes CGAL walk from it in the finest triangulation
// and skip its hierarchy; with `hierarchy` no hint is passed and CGAL locates
// each query through the hierarchy instead.
//
// Usage: cgal_natural_neighbour_bench N Q [previous|hierarchy]
// Prints one line of key=value fields, the keys shared with
// zormesh_natural_neighbour_bench. peak_bytes_per_point is the peak resident
// growth over the build and the queries divided by N. failed counts the
// queries CGAL reports as failed (outside the convex hull), together with
// any that came back without neighbours or with a normaliser that is not
// positive (none is expected; they are not used in the checks). For each
// successful query the normalised coordinates are checked inside the timed
// loop (a few multiply-adds per neighbour, small next to CGAL's conflict
// search): max_sum_deviation is the largest |sum - 1| and
// max_reproduction_error the largest distance between the query and the
// coordinate-weighted sum of its neighbours (Laplace coordinates reproduce
// linear functions, so this is rounding only).

#include <CGAL/Delaunay_triangulation_3.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Random.h>
#include <CGAL/natural_neighbor_coordinates_3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "memory_probe.h"
#include "point_generator.h"

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Delaunay = CGAL::Delaunay_triangulation_3<Kernel, CGAL::Default, CGAL::Fast_location>;
using Point = Delaunay::Point;
using Clock = std::chrono::steady_clock;
using Neighbour = std::pair<Delaunay::Vertex_handle, Kernel::FT>;

/// The seed of CGAL's default random generator in every run.
constexpr unsigned kCgalSeed = 20240101;

/// Prints the usage line and returns the exit status for a bad command line.
int usage(const char* program) {
  std::fprintf(stderr, "usage: %s N Q [previous|hierarchy]\n", program);
  return 2;
}

/// Converts float triples to CGAL points (the same values, widened).
std::vector<Point> toPoints(const std::vector<float>& xyz) {
  std::vector<Point> points;
  points.reserve(xyz.size() / 3);
  for (size_t i = 0; i + 2 < xyz.size(); i += 3) {
    points.emplace_back(static_cast<double>(xyz[i]), static_cast<double>(xyz[i + 1]),
                        static_cast<double>(xyz[i + 2]));
  }
  return points;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zormesh;
  if (argc != 3 && argc != 4) return usage(argv[0]);
  // CGAL's default random generator is seeded from the clock; a fixed seed
  // makes its random choices, and so the output, the same in every run.
  CGAL::get_default_random() = CGAL::Random(kCgalSeed);
  size_t n = 0, q = 0;
  if (!bench::parseCount(argv[1], &n) || !bench::parseCount(argv[2], &q)) return usage(argv[0]);
  bool previousHint = true;
  if (argc == 4) {
    if (std::strcmp(argv[3], "hierarchy") == 0) {
      previousHint = false;
    } else if (std::strcmp(argv[3], "previous") != 0) {
      return usage(argv[0]);
    }
  }

  // Sites and queries are generated and converted before measuring.
  const std::vector<Point> sites = toPoints(bench::generatePoints(bench::Distribution::Cube, n));
  const std::vector<Point> queries = toPoints(bench::generateQueries(q));
  std::vector<Neighbour> neighbours;
  neighbours.reserve(256);

  bench::PeakResidentMeter meter;
  meter.begin();
  const auto buildStart = Clock::now();
  Delaunay triangulation(sites.begin(), sites.end());
  const auto buildStop = Clock::now();

  size_t failed = 0;
  size_t neighbourTotal = 0;
  double maxSumDeviation = 0;
  double maxReproductionError = 0;
  Delaunay::Cell_handle hint;
  const auto queryStart = Clock::now();
  for (const Point& query : queries) {
    neighbours.clear();
    Kernel::FT norm = 0;
    const auto result = CGAL::laplace_natural_neighbor_coordinates_3(
        triangulation, query, std::back_inserter(neighbours), norm, hint);
    if (!result.third || neighbours.empty() || !(norm > 0)) {
      ++failed;
      continue;
    }
    if (previousHint) hint = neighbours.front().first->cell();
    neighbourTotal += neighbours.size();
    double sum = 0, x = 0, y = 0, z = 0;
    for (const Neighbour& nb : neighbours) {
      const double w = nb.second / norm;
      const Point& p = nb.first->point();
      sum += w;
      x += w * p.x();
      y += w * p.y();
      z += w * p.z();
    }
    maxSumDeviation = std::max(maxSumDeviation, std::abs(sum - 1.0));
    const double dx = x - query.x(), dy = y - query.y(), dz = z - query.z();
    maxReproductionError = std::max(maxReproductionError, std::sqrt(dx * dx + dy * dy + dz * dz));
  }
  const auto queryStop = Clock::now();
  meter.end();

  const double buildSeconds = std::chrono::duration<double>(buildStop - buildStart).count();
  const double querySeconds = std::chrono::duration<double>(queryStop - queryStart).count();
  const size_t succeeded = q - failed;
  std::printf(
      "tool=cgal dist=cube n=%zu queries=%zu build_seconds=%.6f query_seconds=%.6f "
      "queries_per_second=%.0f mean_neighbours=%.3f peak_bytes_per_point=%.1f failed=%zu "
      "max_sum_deviation=%.3g max_reproduction_error=%.3g hint=%s vertices=%zu mem=%s\n",
      n, q, buildSeconds, querySeconds, static_cast<double>(q) / querySeconds,
      succeeded ? static_cast<double>(neighbourTotal) / static_cast<double>(succeeded) : 0.0,
      static_cast<double>(meter.growth()) / static_cast<double>(n), failed, maxSumDeviation,
      maxReproductionError, previousHint ? "previous" : "hierarchy",
      static_cast<size_t>(triangulation.number_of_vertices()), meter.method());
  return 0;
}
