// The mesh page's cost: a closed torus grid of about T triangles, its
// quality report (the census), the page written to a file, and the page's
// bytes per triangle beside the inlined three.js.
//
// Usage: zormesh_page_bench TRIANGLES PAGE.html [MESH.ply]
// With MESH.ply it also writes the mesh there (binary PLY), for timing
// `zormesh view` on it. Prints key=value fields, the median of 5 runs.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "io/mesh_writer.h"
#include "view/mesh_page.h"
#include "view/page_assets.h"

namespace {

zormesh::io::TriangleMesh torusGrid(std::size_t triangles) {
  // around * across quads, two triangles each, around = 2 * across.
  const auto across = static_cast<std::size_t>(std::sqrt(static_cast<double>(triangles) / 4.0));
  const std::size_t around = 2 * across;
  zormesh::io::TriangleMesh mesh;
  mesh.xyz.reserve(3 * around * across);
  for (std::size_t i = 0; i < around; ++i) {
    for (std::size_t j = 0; j < across; ++j) {
      const double u = 2 * M_PI * static_cast<double>(i) / static_cast<double>(around);
      const double v = 2 * M_PI * static_cast<double>(j) / static_cast<double>(across);
      mesh.xyz.insert(mesh.xyz.end(),
                      {(1 + 0.4 * std::cos(v)) * std::cos(u), (1 + 0.4 * std::cos(v)) * std::sin(u), 0.4 * std::sin(v)});
    }
  }
  auto at = [&](std::size_t i, std::size_t j) { return static_cast<int32_t>((i % around) * across + j % across); };
  for (std::size_t i = 0; i < around; ++i) {
    for (std::size_t j = 0; j < across; ++j) {
      mesh.triangles.insert(mesh.triangles.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      mesh.triangles.insert(mesh.triangles.end(), {at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  }
  return mesh;
}

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s TRIANGLES PAGE.html [MESH.ply]\n", argv[0]);
    return 2;
  }
  const zormesh::io::TriangleMesh mesh = torusGrid(std::strtoull(argv[1], nullptr, 10));
  if (argc > 3) zormesh::io::writeMesh(argv[3], mesh);
  std::vector<double> reportTimes, pageTimes;
  for (int run = 0; run < 5; ++run) {
    auto start = std::chrono::steady_clock::now();
    const zormesh::view::MeshPageInfo info = zormesh::view::meshPageInfo(mesh, "torus");
    reportTimes.push_back(since(start));
    start = std::chrono::steady_clock::now();
    zormesh::view::writeMeshPage(argv[2], mesh, info);
    pageTimes.push_back(since(start));
  }
  std::sort(reportTimes.begin(), reportTimes.end());
  std::sort(pageTimes.begin(), pageTimes.end());
  std::ifstream page(argv[2], std::ios::binary | std::ios::ate);
  const auto bytes = static_cast<double>(page.tellg());
  const zormesh::view::PageAssets& assets = zormesh::view::pageAssets();
  const double fixed = static_cast<double>(assets.three.size() + assets.orbitControls.size() + assets.page.size() +
                                           assets.viewer.size());
  const double triangles = static_cast<double>(mesh.triangleCount());
  std::printf("triangles=%zu vertices=%zu report_seconds=%.3f page_seconds=%.3f total_seconds=%.3f "
              "page_bytes=%.0f bytes_per_triangle=%.2f bytes_per_triangle_without_scripts=%.2f\n",
              mesh.triangleCount(), mesh.vertexCount(), reportTimes[2], pageTimes[2], reportTimes[2] + pageTimes[2],
              bytes, bytes / triangles, (bytes - fixed) / triangles);
  return 0;
}
