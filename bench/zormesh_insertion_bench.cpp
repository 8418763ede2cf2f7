// Times the insertion of generated points into a zormesh TetMesh, one point
// at a time in input order, and measures the memory the mesh takes.
//
// Usage: zormesh_insertion_bench cube|sphere N [legacy|queued]
// Without the third word the conflict search is the process's choice
// (environment variable CLD_LEGACY_3D_MESHER; legacy when unset).
// Prints one line of key=value fields.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "delaunay/insertion.h"
#include "delaunay/tet_mesh.h"
#include "memory_probe.h"
#include "point_generator.h"

namespace {

/// Prints the usage line and returns the exit status for a bad command line.
int usage(const char* program) {
  std::fprintf(stderr, "usage: %s cube|sphere N [legacy|queued]\n", program);
  return 2;
}

/// Number of tetrahedra in the level-0 list (the real tetrahedralisation,
/// including the tetrahedra that touch the bounding cube's corners).
size_t countLevelZero(const zormesh::TetMesh& mesh) {
  size_t count = 0;
  for (const zormesh::Tetrahedron* t = mesh.firstTetrahedron(0); t != mesh.levelEnd(0); t = t->next) {
    ++count;
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zormesh;
  if (argc < 3 || argc > 4) return usage(argv[0]);
  bench::Distribution distribution;
  size_t n = 0;
  if (!bench::parseDistribution(argv[1], &distribution) || !bench::parseCount(argv[2], &n)) {
    return usage(argv[0]);
  }
  ConflictSearch search = processConflictSearch();
  if (argc == 4) {
    if (std::strcmp(argv[3], "legacy") == 0) {
      search = ConflictSearch::Legacy;
    } else if (std::strcmp(argv[3], "queued") == 0) {
      search = ConflictSearch::Queued;
    } else {
      return usage(argv[0]);
    }
  }

  const std::vector<float> xyz = bench::generatePoints(distribution, n);

  // The meter starts before the mesh is built, so the first record blocks
  // the constructor allocates count as part of the mesh's footprint.
  bench::PeakResidentMeter meter;
  meter.begin();
  const float boxMin[3] = {-1.0f, -1.0f, -1.0f};
  const float boxMax[3] = {1.0f, 1.0f, 1.0f};
  TetMesh mesh(boxMin, boxMax);

  size_t inserted = 0, duplicates = 0, refused = 0;
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < n; ++i) {
    int status = 0;
    TetVertex* v = insertPoint(mesh, xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2], &status, search);
    if (v == nullptr) {
      ++refused;
    } else if (status == 2) {
      ++inserted;
    } else {
      ++duplicates;
    }
  }
  const auto stop = std::chrono::steady_clock::now();
  meter.end();

  const double seconds = std::chrono::duration<double>(stop - start).count();
  const double bytesPerPoint = static_cast<double>(meter.growth()) / static_cast<double>(n);
  std::printf(
      "tool=zormesh dist=%s n=%zu seconds=%.6f points_per_second=%.0f peak_bytes_per_point=%.1f "
      "level0_tets=%zu inserted=%zu duplicates=%zu refused=%zu search=%s mem=%s\n",
      bench::distributionName(distribution), n, seconds, static_cast<double>(n) / seconds,
      bytesPerPoint, countLevelZero(mesh), inserted, duplicates, refused,
      search == ConflictSearch::Legacy ? "legacy" : "queued", meter.method());
  return refused == 0 ? 0 : 1;
}
