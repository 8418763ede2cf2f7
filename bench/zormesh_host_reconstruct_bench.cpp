// The C++ side of the Python module's benchmark: reconstructs the points of a
// raw float32 file (x, y, z per point) through the shared library exactly as
// the module calls it: spatially sorted insertion, the given thread count,
// Init, Run, GetResult, and the corners divided into rows.
//
// Usage: zormesh_host_reconstruct_bench POINTS.f32 THREADS RUNS
// Prints one line per run: seconds=... triangles=...

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "zormesh/IFCmdlAnalyzerNoVisu.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s POINTS.f32 THREADS RUNS\n", argv[0]);
    return 2;
  }
  std::FILE* file = std::fopen(argv[1], "rb");
  if (file == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<float> xyz;
  float buffer[3 * 4096];
  for (std::size_t got; (got = std::fread(buffer, sizeof(float), 3 * 4096, file)) > 0;) {
    xyz.insert(xyz.end(), buffer, buffer + got);
  }
  std::fclose(file);
  const int count = static_cast<int>(xyz.size() / 3);
  const int threads = std::atoi(argv[2]);
  const int runs = std::atoi(argv[3]);

  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    // The box, as the module computes it from the array.
    float boxMin[3] = {xyz[0], xyz[1], xyz[2]};
    float boxMax[3] = {xyz[0], xyz[1], xyz[2]};
    for (int i = 0; i < count; ++i) {
      for (int c = 0; c < 3; ++c) {
        const float v = xyz[3 * static_cast<std::size_t>(i) + c];
        if (v < boxMin[c]) boxMin[c] = v;
        if (v > boxMax[c]) boxMax[c] = v;
      }
    }
    IFCmdlAnalyzerNoVisu analyzer;
    analyzer.SetInsertOrder(ZOR_INSERT_SPATIALLY_SORTED);
    analyzer.SetThreadCount(threads);
    if (!analyzer.Init(xyz.data(), count, boxMin, boxMax) || !analyzer.Run()) {
      std::fprintf(stderr, "the reconstruction failed\n");
      return 1;
    }
    int corners = 0;
    int* indices = nullptr;
    analyzer.GetResult(corners, indices);
    for (int k = 0; k < corners; ++k) indices[k] /= 3;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("seconds=%.4f triangles=%d\n", seconds, corners / 3);
    std::fflush(stdout);
    std::free(indices);
  }
  return 0;
}
