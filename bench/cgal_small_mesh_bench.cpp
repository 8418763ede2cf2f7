// The CGAL side of zormesh_small_mesh_bench: the life of a small Delaunay
// triangulation of the same points (created, points inserted one by one with
// Fast_location, its cells listed as vertex identifiers, destroyed).
//
// Usage: cgal_small_mesh_bench N [REPETITIONS]

#include <CGAL/Delaunay_triangulation_3.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_vertex_base_with_info_3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "memory_probe.h"
#include "point_generator.h"

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using VertexBase = CGAL::Triangulation_vertex_base_with_info_3<int, Kernel>;
using Data = CGAL::Triangulation_data_structure_3<VertexBase, CGAL::Delaunay_triangulation_cell_base_3<Kernel>>;
using Delaunay = CGAL::Delaunay_triangulation_3<Kernel, Data, CGAL::Fast_location>;

/// One triangulation's life; returns the number of cells listed.
int meshOnce(const std::vector<Kernel::Point_3>& points) {
  Delaunay triangulation;
  int id = 1;
  // insert returns the vertex that holds the point, so the identifier can be stored at once. A
  // point equal to an earlier one yields the existing vertex, whose identifier is then overwritten
  // by the later one.
  for (const Kernel::Point_3& p : points) triangulation.insert(p)->info() = id++;
  std::vector<int> listing;
  listing.reserve(4 * triangulation.number_of_finite_cells());
  // With fewer than four points, or all of them coplanar, there are no finite cells, so the loop
  // is skipped and the result is 0.
  for (auto c = triangulation.finite_cells_begin(); c != triangulation.finite_cells_end(); ++c) {
    for (int k = 0; k < 4; ++k) listing.push_back(c->vertex(k)->info());
  }
  return static_cast<int>(listing.size() / 4);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zormesh;
  size_t n = 0, repetitions = 2000;
  // The length test comes first so that argv[1] and argv[2] are read only when present. A zero
  // count is refused, which keeps the division by repetitions below defined.
  if (argc < 2 || argc > 3 || !bench::parseCount(argv[1], &n) || (argc == 3 && !bench::parseCount(argv[2], &repetitions))) {
    std::fprintf(stderr, "usage: %s N [REPETITIONS]\n", argv[0]);
    return 2;
  }
  const std::vector<float> xyz = bench::generatePoints(bench::Distribution::Cube, n);
  std::vector<Kernel::Point_3> points;
  for (size_t i = 0; i < n; ++i) points.emplace_back(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]);

  bench::PeakResidentMeter meter;
  // The probe must precede the timed batches: memory the allocator keeps from earlier meshes would
  // already be in the baseline and hide the growth.
  meter.begin();
  const int cells = meshOnce(points);
  meter.end();

  std::vector<double> batches;
  for (int batch = 0; batch < 5; ++batch) {
    const auto start = std::chrono::steady_clock::now();
    // Each call also destroys its triangulation and listing, so their release is timed too.
    for (size_t r = 0; r < repetitions; ++r) meshOnce(points);
    const auto stop = std::chrono::steady_clock::now();
    batches.push_back(std::chrono::duration<double, std::micro>(stop - start).count() / static_cast<double>(repetitions));
  }
  // Sorting puts the median of the five batches at index 2: 12, 10, 50, 11, 30 gives 12, unmoved
  // by the slow 50.
  std::sort(batches.begin(), batches.end());
  std::printf("tool=cgal n=%zu repetitions=%zu microseconds_per_mesh=%.2f first_mesh_peak_bytes=%lld tetrahedra=%d mem=%s\n",
              n, repetitions, batches[2], static_cast<long long>(meter.growth()), cells, meter.method());
  return 0;
}
