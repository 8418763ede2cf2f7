// Times zormesh's natural-neighbour coordinates: simulated insertions of
// query points into the tetrahedralisation of N sites, the way the
// interpolator computes them.
//
// Usage: zormesh_natural_neighbour_bench N Q
// Sites: N points of the cube distribution, inserted (with the bounding
// shell) into an implicit function over [-1, 1]^3, timed apart; queries: Q
// points uniform in [-0.9, 0.9]^3. Prints one line of key=value fields, in
// the form of cgal_natural_neighbour_bench.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/message_stream.h"
#include "implicit/implicit_function.h"
#include "implicit/natural_neighbours.h"
#include "memory_probe.h"
#include "point_generator.h"

namespace {

using Clock = std::chrono::steady_clock;

int usage(const char* program) {
  std::fprintf(stderr, "usage: %s N Q\n", program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zormesh;
  size_t n = 0, q = 0;
  if (argc != 3 || !bench::parseCount(argv[1], &n) || !bench::parseCount(argv[2], &q)) return usage(argv[0]);
  const std::vector<float> sites = bench::generatePoints(bench::Distribution::Cube, n);
  const std::vector<float> queries = bench::generateQueries(q);
  std::vector<unsigned int> ids(n);
  for (size_t i = 0; i < n; ++i) ids[i] = static_cast<unsigned int>(i);

  bench::PeakResidentMeter meter;
  meter.begin();
  const float boxMin[3] = {-1.0f, -1.0f, -1.0f};
  const float boxMax[3] = {1.0f, 1.0f, 1.0f};
  const auto b0 = Clock::now();
  implicitFunc function(sites.data(), static_cast<int>(n), boxMin, boxMax, ids.data());
  const auto b1 = Clock::now();

  TetMesh& mesh = *function.mesh;
  size_t neighbours = 0, failed = 0;
  double worstSum = 0.0;
  const auto q0 = Clock::now();
  for (size_t i = 0; i < q; ++i) {
    const int status = simulateInsertion(mesh, &queries[3 * i]);
    if (status != 2) {
      ++failed;
      continue;
    }
    double sum = 0.0;
    for (TetVertex* v : mesh.recorder->naturalNeighbours) sum += vertexAttributes(v).nnWeight;
    neighbours += mesh.recorder->naturalNeighbours.size();
    worstSum = std::max(worstSum, std::fabs(sum - 1.0));
  }
  const auto q1 = Clock::now();
  meter.end();

  const double build = std::chrono::duration<double>(b1 - b0).count();
  const double query = std::chrono::duration<double>(q1 - q0).count();
  std::printf(
      "tool=zormesh dist=cube n=%zu queries=%zu build_seconds=%.6f query_seconds=%.6f queries_per_second=%.0f "
      "mean_neighbours=%.2f peak_bytes_per_point=%.1f failed=%zu max_sum_deviation=%.3g mem=%s\n",
      n, q, build, query, static_cast<double>(q) / query,
      q > failed ? static_cast<double>(neighbours) / static_cast<double>(q - failed) : 0.0,
      static_cast<double>(meter.growth()) / static_cast<double>(n), failed, worstSum, meter.method());
  return 0;
}
