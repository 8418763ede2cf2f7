// Times the insertion of generated points into a zormesh TetMesh, one point
// at a time in input order or in spatially sorted order, and measures the
// memory the mesh takes.
//
// Usage: zormesh_insertion_bench cube|sphere|torus|grid N [legacy|queued] [input|sorted]
//        zormesh_insertion_bench file PATH [legacy|queued] [input|sorted]
// The words after N may come in either order. `file` reads the points of a
// point file in zormesh's format (a count, the box, then x y z per point; the
// bunny samples of examples/bunny/ for one), into a mesh of the file's box. Without an order word the
// points are inserted in input order with insertPoint; `sorted` inserts them
// through the TetMesh functions behind the exported spatially sorted factory
// (sortedInsertionOrder, then insertInOrder: BRIO rounds in Hilbert order,
// each point located from the one before), the sort counted in the time and
// the memory. Without a search word the conflict search is the one the
// library uses for that order: for input order the process's choice
// (environment variable CLD_LEGACY_3D_MESHER; legacy when unset), for sorted
// order kSortedInsertionSearch (queued). The points are handed over as an array of pointers, as a host
// hands them to the factory; that array is made before measuring.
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
  std::fprintf(stderr, "usage: %s cube|sphere|torus|grid N [legacy|queued] [input|sorted]\n"
                       "       %s file PATH [legacy|queued] [input|sorted]\n", program, program);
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
  if (argc < 3 || argc > 5) return usage(argv[0]);
  const bool fromFile = std::strcmp(argv[1], "file") == 0;
  bench::Distribution distribution = bench::Distribution::Cube;
  size_t requested = 0;
  if (!fromFile &&
      (!bench::parseInsertionDistribution(argv[1], &distribution) || !bench::parseCount(argv[2], &requested))) {
    return usage(argv[0]);
  }
  ConflictSearch search = processConflictSearch();
  bool sorted = false;
  bool searchGiven = false, orderGiven = false;
  for (int a = 3; a < argc; ++a) {
    const bool isSearch = std::strcmp(argv[a], "legacy") == 0 || std::strcmp(argv[a], "queued") == 0;
    const bool isOrder = std::strcmp(argv[a], "input") == 0 || std::strcmp(argv[a], "sorted") == 0;
    if (isSearch && !searchGiven) {
      search = std::strcmp(argv[a], "legacy") == 0 ? ConflictSearch::Legacy : ConflictSearch::Queued;
      searchGiven = true;
    } else if (isOrder && !orderGiven) {
      sorted = std::strcmp(argv[a], "sorted") == 0;
      orderGiven = true;
    } else {
      return usage(argv[0]);
    }
  }
  if (sorted && !searchGiven) search = kSortedInsertionSearch;

  // The grid has about N points, the other distributions exactly N; a file
  // gives its box, the generated points lie in [-1, 1]^3.
  std::vector<float> xyz;
  float boxMin[3] = {-1.0f, -1.0f, -1.0f};
  float boxMax[3] = {1.0f, 1.0f, 1.0f};
  if (fromFile) {
    if (!bench::loadPointFile(argv[2], &xyz, boxMin, boxMax)) return 1;
    requested = xyz.size() / 3;
  } else {
    xyz = bench::generatePoints(distribution, requested);
  }
  const size_t n = xyz.size() / 3;
  std::vector<const float*> pointers;
  if (sorted) {
    pointers.resize(n);
    for (size_t i = 0; i < n; ++i) pointers[i] = &xyz[3 * i];
  }

  // The meter starts before the mesh is built, so the first record blocks
  // the constructor allocates count as part of the mesh's footprint.
  bench::PeakResidentMeter meter;
  meter.begin();
  TetMesh mesh(boxMin, boxMax);

  size_t inserted = 0, duplicates = 0, refused = 0;
  const auto start = std::chrono::steady_clock::now();
  if (sorted) {
    const std::vector<uint32_t> order = sortedInsertionOrder(mesh, pointers.data(), n);
    inserted = insertInOrder(mesh, pointers.data(), order, nullptr, search);
    duplicates = order.size() - inserted;
    refused = n - order.size();
  } else {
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
  }
  const auto stop = std::chrono::steady_clock::now();
  meter.end();

  const double seconds = std::chrono::duration<double>(stop - start).count();
  const double bytesPerPoint = static_cast<double>(meter.growth()) / static_cast<double>(n);
  std::printf(
      "tool=zormesh order=%s dist=%s n=%zu points=%zu seconds=%.6f points_per_second=%.0f "
      "peak_bytes_per_point=%.1f level0_tets=%zu inserted=%zu duplicates=%zu refused=%zu search=%s mem=%s\n",
      sorted ? "sorted" : "input", fromFile ? "file" : bench::distributionName(distribution), requested, n, seconds,
      static_cast<double>(n) / seconds, bytesPerPoint, countLevelZero(mesh), inserted, duplicates, refused,
      search == ConflictSearch::Legacy ? "legacy" : "queued", meter.method());
  return refused == 0 ? 0 : 1;
}
