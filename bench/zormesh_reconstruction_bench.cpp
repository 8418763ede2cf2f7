// Times zormesh's surface reconstruction of generated or file points, stage
// by stage, and measures its memory.
//
// Usage: zormesh_reconstruction_bench sphere|torus|file N|PATH [analyzer] [sorted] [threads=K]
//
// threads=K runs the stages that can use several threads (normal
// estimation, the orientation's tables, evaluation, extraction, the edge
// census) on K threads, 0 for one per hardware thread (default 1); the
// tetrahedralisation and the orientation's propagation stay on one.
//
// Stages (default): the tetrahedralisation of the points inside their
// bounding shell (the implicit function's construction), the normals
// (estimation from Voronoi poles, orientation), then the extraction: the
// evaluation of every tetrahedron, the first extraction, the repair of
// non-manifold edges and the second extraction, the way SurfaceMesher::run
// does them (the mesher's run reports the time of each). With "analyzer" the same reconstruction runs through the
// exported IFCmdlAnalyzerNoVisu (Init + Run + GetResult), as a host calls
// it, and only the total is timed. With "sorted" the points go into the
// tetrahedralisation in the spatially sorted order (the analyzer's
// SetInsertOrder(ZOR_INSERT_SPATIALLY_SORTED)) instead of input order.
//
// Prints one line of key=value fields; estimation_cores and
// extraction_cores are the processor time of those stages over their wall
// time: the cores they had (below the thread count on a busy machine).

#include <chrono>
#include <sys/resource.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/message_stream.h"
#include "implicit/implicit_function.h"
#include "implicit/normal_estimator.h"
#include "memory_probe.h"
#include "point_generator.h"
#include "surface/surface_mesher.h"
#include "zormesh/IFCmdlAnalyzerNoVisu.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

/// The processor time of the process so far (user and system, all threads):
/// over a stage, divided by its wall time, the number of cores it had.
double processorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

int usage(const char* program) {
  std::fprintf(stderr, "usage: %s sphere|torus|file N|PATH [analyzer] [sorted] [threads=K]\n", program);
  return 2;
}

/// Whether the triangles (corner index triples) form a closed, consistently
/// oriented surface: every edge in two triangles, once in each direction.
bool isClosed(const std::vector<int>& corners) {
  std::unordered_map<uint64_t, int> directed;
  directed.reserve(corners.size() * 2);
  for (size_t t = 0; t + 2 < corners.size(); t += 3) {
    for (int k = 0; k < 3; ++k) {
      const uint64_t a = static_cast<uint32_t>(corners[t + k]), b = static_cast<uint32_t>(corners[t + (k + 1) % 3]);
      ++directed[(a << 32) | b];
    }
  }
  for (const auto& [edge, uses] : directed) {
    if (uses != 1) return false;
    const auto back = directed.find((edge << 32) | (edge >> 32));
    if (back == directed.end() || back->second != 1) return false;
  }
  return !corners.empty();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zormesh;
  if (argc < 3 || argc > 6) return usage(argv[0]);
  bool analyzer = false, sorted = false;
  int threads = 1;
  for (int a = 3; a < argc; ++a) {
    if (std::strcmp(argv[a], "analyzer") == 0) {
      analyzer = true;
    } else if (std::strcmp(argv[a], "sorted") == 0) {
      sorted = true;
    } else if (std::strncmp(argv[a], "threads=", 8) == 0) {
      char* end = nullptr;
      const long value = std::strtol(argv[a] + 8, &end, 10);
      if (end == argv[a] + 8 || *end != '\0' || value < 0 || value > 4096) return usage(argv[0]);
      threads = value == 0 ? static_cast<int>(std::max(1u, std::thread::hardware_concurrency())) : static_cast<int>(value);
    } else {
      return usage(argv[0]);
    }
  }
  const char* order = sorted ? "sorted" : "input";

  std::vector<float> xyz;
  std::string distribution = argv[1];
  float boxMin[3], boxMax[3];
  if (distribution == "file") {
    if (!bench::loadPointFile(argv[2], &xyz, boxMin, boxMax)) return 1;
  } else {
    bench::Distribution d;
    size_t n = 0;
    if (!bench::parseDistribution(argv[1], &d) || d == bench::Distribution::Cube || !bench::parseCount(argv[2], &n)) {
      return usage(argv[0]);
    }
    xyz = bench::generatePoints(d, n);
    // The box a host would give: the points' bounding box.
    for (int k = 0; k < 3; ++k) boxMin[k] = boxMax[k] = xyz[k];
    for (size_t i = 0; i < xyz.size(); ++i) {
      boxMin[i % 3] = std::min(boxMin[i % 3], xyz[i]);
      boxMax[i % 3] = std::max(boxMax[i % 3], xyz[i]);
    }
  }
  const int n = static_cast<int>(xyz.size() / 3);
  // The benchmark's messages would only disturb the timing.
  std::FILE* quiet = std::fopen("/dev/null", "w");
  if (quiet != nullptr) MessageStream = quiet;

  bench::PeakResidentMeter meter;
  std::vector<int> corners;
  if (analyzer) {
    meter.begin();
    const auto start = Clock::now();
    IFCmdlAnalyzerNoVisu reconstruction;
    reconstruction.SetInsertOrder(sorted ? ZOR_INSERT_SPATIALLY_SORTED : ZOR_INSERT_IN_INPUT_ORDER);
    int count = 0;
    int* indices = nullptr;
    const bool ok = reconstruction.Init(xyz.data(), n, boxMin, boxMax) && reconstruction.Run() &&
                    reconstruction.GetResult(count, indices);
    const auto stop = Clock::now();
    meter.end();
    if (quiet != nullptr) MessageStream = stderr;
    if (ok && indices != nullptr) corners.assign(indices, indices + count);
    std::free(indices);
    std::printf("tool=zormesh_analyzer dist=%s n=%d order=%s seconds=%.6f peak_bytes_per_point=%.1f triangles=%zu "
                "closed=%s mem=%s\n",
                distribution.c_str(), n, order, seconds(start, stop),
                static_cast<double>(meter.growth()) / n, corners.size() / 3, isClosed(corners) ? "yes" : "no",
                meter.method());
    return ok ? 0 : 1;
  }

  meter.begin();
  const auto t0 = Clock::now();
  BuildOptions options;
  options.order = sorted ? InsertionOrder::SpatiallySorted : InsertionOrder::Input;
  implicitFunc function(xyz.data(), n, boxMin, boxMax, nullptr, options);
  const auto t1 = Clock::now();
  const double c1 = processorSeconds();
  function.threads = threads;
  function.estimator = new NormalEstimator(function.mesh, threads, function.progress);
  function.estimator->estimateNormals();
  const auto t2 = Clock::now();
  const double c2 = processorSeconds();
  function.estimator->propagateOrientation();
  function.estimator->orientOutward();
  function.estimator->finaliseNormals();
  const auto t3 = Clock::now();
  const double c3 = processorSeconds();
  SurfaceMesher mesher(&function, nullptr);
  mesher.run(false);
  const auto t7 = Clock::now();
  const double c7 = processorSeconds();
  meter.end();
  const SurfaceMesher::StageTimes& stages = mesher.lastRunTimes;
  if (quiet != nullptr) MessageStream = stderr;

  for (const SurfaceTriangle* t = mesher.triangulation.head->next; t != mesher.triangulation.tail; t = t->next) {
    for (const TetVertex* c : t->corner) corners.push_back(c->index);
  }
  size_t tetrahedra = 0;
  for (const Tetrahedron* t = function.mesh->firstTetrahedron(0); t != function.mesh->levelEnd(0); t = t->next) {
    ++tetrahedra;
  }
  std::printf(
      "tool=zormesh dist=%s n=%d order=%s threads=%d seconds=%.6f tetrahedralisation_seconds=%.6f compute_seconds=%.6f "
      "estimation_seconds=%.6f orientation_seconds=%.6f extraction_seconds=%.6f evaluation_seconds=%.6f "
      "first_extraction_seconds=%.6f repair_seconds=%.6f second_extraction_seconds=%.6f "
      "estimation_cores=%.2f extraction_cores=%.2f "
      "peak_bytes_per_point=%.1f tetrahedra=%zu triangles=%zu closed=%s mem=%s\n",
      distribution.c_str(), n, order, threads, seconds(t0, t7), seconds(t0, t1), seconds(t1, t3), seconds(t1, t2), seconds(t2, t3),
      seconds(t3, t7), stages.evaluation, stages.firstExtraction, stages.repair, stages.secondExtraction,
      (c2 - c1) / seconds(t1, t2), (c7 - c3) / seconds(t3, t7),
      static_cast<double>(meter.growth()) / n, tetrahedra, corners.size() / 3, isClosed(corners) ? "yes" : "no",
      meter.method());
  return 0;
}
