// Times the whole life of small Delaunay meshes through the exported
// interface, as a host that meshes many small neighbourhoods uses it: create
// a mesh of N points, list its tetrahedra, free the listing, delete the mesh.
//
// Usage: zormesh_small_mesh_bench N [REPETITIONS]
// The points are the first N of the cube distribution. Prints one line of
// key=value fields: microseconds per mesh (the median of 5 batches of
// REPETITIONS meshes, default 2000) and the peak resident growth of the
// first mesh alone, measured before any other.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "memory_probe.h"
#include "point_generator.h"
#include "zormesh/ZOR3DDelaunayMesh.h"

namespace {

/// One mesh's life; returns the number of tetrahedra listed.
int meshOnce(std::vector<float*>& pointers, std::vector<int>& ids) {
  ZOR3DDelaunayMesh* mesh =
      ZOR3DDelaunayMesh::ZORCreate3DDelaunayMesh(pointers.data(), ids.data(), static_cast<int>(ids.size()));
  int** tetrahedra = nullptr;
  int count = 0;
  mesh->GetTetrahedra(&tetrahedra, &count);
  for (int k = 0; k < count; ++k) std::free(tetrahedra[k]);
  std::free(tetrahedra);
  delete mesh;
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zormesh;
  size_t n = 0, repetitions = 2000;
  if (argc < 2 || argc > 3 || !bench::parseCount(argv[1], &n) || (argc == 3 && !bench::parseCount(argv[2], &repetitions))) {
    std::fprintf(stderr, "usage: %s N [REPETITIONS]\n", argv[0]);
    return 2;
  }
  std::vector<float> xyz = bench::generatePoints(bench::Distribution::Cube, n);
  std::vector<float*> pointers(n);
  std::vector<int> ids(n);
  for (size_t i = 0; i < n; ++i) {
    pointers[i] = &xyz[3 * i];
    ids[i] = static_cast<int>(i) + 1;
  }

  bench::PeakResidentMeter meter;
  meter.begin();
  const int tetrahedra = meshOnce(pointers, ids);
  meter.end();

  std::vector<double> batches;
  for (int batch = 0; batch < 5; ++batch) {
    const auto start = std::chrono::steady_clock::now();
    for (size_t r = 0; r < repetitions; ++r) meshOnce(pointers, ids);
    const auto stop = std::chrono::steady_clock::now();
    batches.push_back(std::chrono::duration<double, std::micro>(stop - start).count() / static_cast<double>(repetitions));
  }
  std::sort(batches.begin(), batches.end());
  std::printf("tool=zormesh n=%zu repetitions=%zu microseconds_per_mesh=%.2f first_mesh_peak_bytes=%lld tetrahedra=%d mem=%s\n",
              n, repetitions, batches[2], static_cast<long long>(meter.growth()), tetrahedra, meter.method());
  return 0;
}
